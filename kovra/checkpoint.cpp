// Checkpoints: the file format, the options, the signals and timer that ask for one, and the
// writing and reading of the modules' state.
#include "kovra/checkpoint.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kovra/files.h"
#include "kovra/kovra.h"
#include "kovra/observe.h"
#include "programs/description.h"

std::atomic<int> checkpointRequest{0};

namespace {

constexpr char kMagic[8] = {'K', 'O', 'V', 'R', 'A', 'C', 'K', 'P'};
// Version 2 adds the step of the last copy to the observation state; version 3 a checksum of
// the links after the state, so that a run whose network came out otherwise (a network file
// that changed) is not resumed. Versions 1 and 2 are still read, without these.
constexpr uint32_t kVersion = 3;
uint32_t versionRead = kVersion;  // of the file --resume read
constexpr std::size_t kMostName = 256;        // bytes of a program name
constexpr std::size_t kMostArgs = 1 << 16;    // arguments of a command line
constexpr std::size_t kMostArg = 1 << 20;     // bytes of one argument

struct Options {
  std::string checkpoint, resume;
  double every = programs::checkpointEvery.byDefault;  // seconds of wall time between two checkpoints
  bool everyGiven = false;
};
Options opt;

CheckpointIdentity identity;  // of this run
std::string resumed;          // the state read from --resume
std::string failure;          // a periodic checkpoint that could not be written

extern "C" void onStopSignal(int) { checkpointRequest.fetch_or(stopAsked); }
extern "C" void onCheckpointSignal(int) { checkpointRequest.fetch_or(checkpointAsked); }

uint32_t crcOf(const char* data, std::size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 2^32 - 1 bytes a call.
  while (size > 0) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

constexpr int requestSignals[] = {SIGTERM, SIGINT, SIGUSR1, SIGALRM};

// Interrupted system calls go on (SA_RESTART): a checkpoint asked for while one is written
// does not break the write. The other request signals wait while a handler runs.
void handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int other : requestSignals) sigaddset(&action.sa_mask, other);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// The timer's next checkpoint a whole period from now.
void armTimer() {
  itimerval period{};
  const double whole = std::floor(opt.every);
  period.it_interval.tv_sec = static_cast<time_t>(whole);
  period.it_interval.tv_usec = static_cast<suseconds_t>((opt.every - whole) * 1e6);
  period.it_value = period.it_interval;
  setitimer(ITIMER_REAL, &period, nullptr);
}

bool signalsInstalled = false;

void installSignals() {
  signalsInstalled = true;
  handle(SIGTERM, onStopSignal);
  handle(SIGINT, onStopSignal);
  handle(SIGUSR1, onCheckpointSignal);
  handle(SIGALRM, onCheckpointSignal);
  armTimer();
}

}  // namespace

std::string checkpointFile(const CheckpointIdentity& id, const std::string& state) {
  StateWriter w;
  for (const char c : kMagic) w.put(c);
  w.put(kVersion);
  w.putString(id.program);
  w.put(id.seed);
  w.put<uint64_t>(id.args.size());
  for (const std::string& a : id.args) w.putString(a);
  w.put(id.traceBytes);
  w.putString(state);
  std::string bytes = w.bytes();
  const uint32_t crc = crcOf(bytes.data(), bytes.size());
  bytes.append(reinterpret_cast<const char*>(&crc), sizeof crc);
  return bytes;
}

std::string readCheckpointFile(const std::string& bytes, CheckpointIdentity& id, std::string& state) {
  if (bytes.size() < sizeof kMagic || bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0)
    return "is not a checkpoint";
  uint32_t version = 0;
  if (bytes.size() < sizeof kMagic + sizeof version + sizeof(uint32_t)) return "is cut short";
  std::memcpy(&version, bytes.data() + sizeof kMagic, sizeof version);
  if (version < 1 || version > kVersion)
    return "is a checkpoint of format version " + std::to_string(version) + ", which this program does not read";
  const std::size_t body = bytes.size() - sizeof(uint32_t);
  uint32_t crc = 0;
  std::memcpy(&crc, bytes.data() + body, sizeof crc);
  if (crc != crcOf(bytes.data(), body)) return "is damaged or cut short: its checksum does not match";
  const std::string inside = bytes.substr(sizeof kMagic + sizeof version, body - sizeof kMagic - sizeof version);
  StateReader r(inside);
  id = CheckpointIdentity{};
  uint64_t count = 0;
  r.getString(id.program, kMostName);
  r.get(id.seed);
  if (r.get(count) && count <= kMostArgs) {
    id.args.resize(static_cast<std::size_t>(count));
    for (std::string& a : id.args) r.getString(a, kMostArg);
  } else {
    return "is damaged: its arguments cannot be read";
  }
  r.get(id.traceBytes);
  r.getString(state, inside.size());
  if (!r.ok() || !r.atEnd()) return "is damaged: its parts do not add up";
  versionRead = version;
  return "";
}

bool isCheckpointOption(const std::string& name) {
  return name == "--checkpoint" || name == "--checkpoint-every" || name == "--resume";
}

std::string takeCheckpointOption(const std::string& name, const std::string& value) {
  if (name == "--checkpoint-every") {
    if (!programs::readsCheckpointEvery(value, opt.every))
      return "Error: --checkpoint-every needs " + std::string(programs::checkpointEvery.wanted) + ", not " +
             inQuotes(value);
    opt.everyGiven = true;
    return "";
  }
  if (value.empty()) return "Error: " + name + " needs a file name";
  (name == "--checkpoint" ? opt.checkpoint : opt.resume) = value;
  return "";
}

std::string checkCheckpointOptions() {
  if (opt.everyGiven && opt.checkpoint.empty())
    return "Error: --checkpoint-every times the checkpoints of --checkpoint, which is not given";
  return "";
}

bool resuming() { return !opt.resume.empty(); }

const std::string& checkpointPath() { return opt.checkpoint; }

uint32_t resumedVersion() { return versionRead; }

std::vector<NamedFile> checkpointFiles() {
  std::vector<NamedFile> files;
  if (!opt.checkpoint.empty()) files.push_back({"--checkpoint", opt.checkpoint, false, nullptr, true, "--resume"});
  if (!opt.resume.empty()) files.push_back({"--resume", opt.resume, false, nullptr, false, "--checkpoint"});
  return files;
}

std::string startCheckpoints(const std::string& program, bool seeded, int64_t& seed,
                             const std::vector<std::string>& args) {
  identity = CheckpointIdentity{program, seed, args, -1};
  if (resuming()) {
    const std::string refuse = "Error: --resume: " + inQuotes(opt.resume) + " ";
    std::string bytes, err;
    if (!readRegularFile(opt.resume, bytes, err)) return "Error: --resume: " + err;
    CheckpointIdentity saved;
    if (const std::string why = readCheckpointFile(bytes, saved, resumed); !why.empty()) return refuse + why;
    if (saved.program != program)
      return refuse + "is a checkpoint of " + saved.program + ", not of " + program;
    if (saved.args != args)
      return refuse + "was written for the arguments " + inQuotes(joined(saved.args)) + ", not " + inQuotes(joined(args));
    if (seeded && saved.seed != seed)
      return refuse + "was written with --seed " + std::to_string(saved.seed) + ", not " + std::to_string(seed);
    if (saved.traceBytes >= 0) {
      struct stat st {};
      if (stat(tracePath().c_str(), &st) != 0 || st.st_size < saved.traceBytes)
        return "Error: --resume: the trace " + inQuotes(tracePath()) + " is shorter than when " + inQuotes(opt.resume) +
               " was written";
    }
    seed = saved.seed;
    identity.seed = seed;
  }
  if (!opt.checkpoint.empty()) {
    std::string err;
    if (!canCreate(opt.checkpoint, err)) return "Error: --checkpoint: " + err;
    removeStaleTemporaries(opt.checkpoint);
    installSignals();
  }
  return "";
}

namespace {

// CRC-32 of the network as the steps read it: nn, then every node's out-degree and list.
uint32_t networkChecksum() {
  std::vector<int64_t> chunk;
  uLong crc = crc32(0L, Z_NULL, 0);
  auto flush = [&] {
    // At most 4096 entries: well within one call of zlib's.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size() * sizeof(int64_t)));
    chunk.clear();
  };
  chunk.push_back(nn);
  for (int64_t n = 0; n < nn; ++n) {
    const int64_t degree = degreeOf(n);
    chunk.push_back(degree);
    for (int64_t k = 0; k < degree; ++k) {
      chunk.push_back(neighbourAt(n, k));
      if (chunk.size() >= 4096) flush();
    }
  }
  flush();
  return static_cast<uint32_t>(crc);
}

}  // namespace

void serveCheckpointRequest(const LoopPosition& next) {
  const bool stop = (checkpointRequest.exchange(0) & stopAsked) != 0;
  StateWriter w;
  w.put<uint8_t>(next.transient ? 1 : 0);
  w.put(next.t);
  saveStream(w);
  saveDynamics(w);
  saveObservation(w);
  w.put(networkChecksum());
  identity.traceBytes = traceLength();
  std::string err;
  const bool written = writeWhole(opt.checkpoint, checkpointFile(identity, w.bytes()), err);
  if (!written && failure.empty()) failure = "Error: --checkpoint: " + err;
  if (!stop) {
    // A request made while this checkpoint was written is served by it; a stop is kept. The
    // next periodic one comes a whole period after this one, even when writing takes longer
    // than the period.
    checkpointRequest.fetch_and(~checkpointAsked);
    if (signalsInstalled) armTimer();
    return;
  }
  std::fflush(stdout);
  if (!written) {
    std::fprintf(stderr, "%s; the run stops without a checkpoint\n", failure.c_str());
    std::exit(programs::writeFailedStatus);
  }
  // A file that could not be written is named now too; the resumed run keeps the failure
  // and ends with it.
  for (const std::string& f : {observationFailure(), failure})
    if (!f.empty()) std::fprintf(stderr, "%s\n", f.c_str());
  std::exit(programs::stoppedStatus);
}

std::string restoreCheckpoint(LoopPosition& next) {
  StateReader r(resumed);
  uint8_t transient = 0;
  int64_t at = 0;
  r.get(transient);
  r.get(at);
  bool fits = loadStream(r) && loadDynamics(r) && loadObservation(r);
  uint32_t links = 0;
  const bool withLinks = versionRead >= 3;
  if (withLinks) fits = r.get(links) && fits;
  fits = fits && r.atEnd() && transient <= 1 &&
         (transient ? t_trans >= 0 && at >= -t_trans && at <= 0 : at >= 1 && at <= t_sim);
  if (!fits) return "Error: --resume: " + inQuotes(opt.resume) + " holds a state that does not fit this run";
  if (withLinks && links != networkChecksum())
    return "Error: --resume: " + inQuotes(opt.resume) +
           " is a checkpoint of a run on other links: the network built now differs from the checkpoint's";
  next = {transient == 1, at};
  resumed.clear();
  return "";
}

const std::string& checkpointFailure() { return failure; }
