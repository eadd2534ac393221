// libFuzzer target: the state of a checkpoint, read back into a run and run on, in process.
//
// The inputs are checkpoint files that culture_nolattice wrote for small runs. The mutator
// changes only the state inside a file and makes the file again around it with checkpointFile
// (in the file's own format version), so that every input passes the checksum and reaches the
// checks behind it. Each input is then resumed as kovraMain resumes a run: the identity read
// back (startCheckpoints), the set-up replayed from its seed and arguments, the state put back
// (restoreCheckpoint). A state that is refused ends the input. An accepted one must be exactly
// what the run then holds, written again, and the run goes on for some steps, under the address
// and undefined-behaviour sanitizers: whatever a file holds, a state the checks let through is
// safe to run. A violation aborts, which makes the fuzzer save the input.
//
// The set-up prints the run's header on standard output: run it with -close_fd_mask=1.
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dynamics/census.h"
#include "kovra/checkpoint.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "kovra/observe.h"

extern "C" {
const char* __asan_default_options() { return "detect_leaks=0"; }
const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
std::size_t LLVMFuzzerMutate(uint8_t* data, std::size_t size, std::size_t maxSize);
}

namespace {

constexpr int64_t mostAgents = 4096;  // runs small enough to set up for every input
constexpr int64_t mostFeatures = 128;
constexpr int stepsAfter = 2000;  // steps run after a state is put back

std::string scratchDir, resumePath;

void removeScratch() {
  std::remove(resumePath.c_str());
  rmdir(scratchDir.c_str());
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "checkpoint state: %s\n", what);
  removeScratch();
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The file that --resume names, in a directory of the fuzzer's own.
void makeScratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_checkpoint_state.XXXXXX";
  if (!mkdtemp(pattern.data())) fail("cannot make a scratch directory");
  scratchDir = pattern;
  resumePath = scratchDir + "/resume.ckp";
  // Gone at the end, after a sanitizer report too.
  std::atexit(removeScratch);
  __sanitizer_set_death_callback(removeScratch);
  require(takeCheckpointOption("--resume", resumePath).empty(), "--resume is refused");
}

void writeResumeFile(const std::string& bytes) {
  std::FILE* f = std::fopen(resumePath.c_str(), "wb");
  require(f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fclose(f) == 0,
          "cannot write the scratch checkpoint");
}

// A run of this program with positional arguments only (simT tranT size Features Traits B)
// and a population small enough.
bool smallRun(const CheckpointIdentity& id) {
  if (id.program != KOVRA_PROGRAM || id.args.size() != 6) return false;
  for (const std::string& a : id.args)
    if (a.empty() || a[0] == '-') return false;
  char* end = nullptr;
  const long long agents = std::strtoll(id.args[2].c_str(), &end, 10);
  if (*end != '\0' || agents < 1 || agents > mostAgents) return false;
  const long long features = std::strtoll(id.args[3].c_str(), &end, 10);
  return *end == '\0' && features >= 0 && features <= mostFeatures;
}

// The run loop of runLoopFrom from `from`, stopped after `budget` steps: the rest of the
// transient, the statistics call between the phases, then the measured steps.
void runSteps(const LoopPosition& from, int budget) {
  const bool withNetDynamic = dynamicNetwork != 0;
  const bool measures = t_sim >= 1;
  if (from.transient) {
    bool ended = false;  // the transient is over: all its steps run, or an early end
    for (t = from.t; budget > 0; --budget) {
      if (t >= 0) {
        ended = true;
        break;
      }
      const int64_t before = t;
      dynamic();
      if (withNetDynamic) netDynamic();
      afterStep(true, !measures && (t != before || before == -1));
      if (t != before) {
        t = t_sim == std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::min() : t_sim + 1;
        ended = true;
        break;
      }
      ++t;
    }
    if (!ended) return;
    statistics();
    if (measures) endedFrozen = 0;
  }
  for (t = from.transient ? 1 : from.t; t <= t_sim && budget > 0; --budget) {
    dynamic();
    if (withNetDynamic) netDynamic();
    statistics();
    afterStep(false, t >= t_sim);
    if (t >= t_sim) break;
    ++t;
  }
}

// Where the random stream's state ends in a state (after the loop position), as saveStream
// writes it; the whole state when that cannot be read.
std::size_t afterStream(const std::string& state) {
  constexpr std::size_t aheadCount = 1 + 8 + 1 + 8 + 8 + 55 * 4;  // position, flag, count, history
  uint64_t ahead = 0;
  if (state.size() < aheadCount + 8) return 0;
  std::memcpy(&ahead, state.data() + aheadCount, sizeof ahead);
  const std::size_t end = aheadCount + 8 + 8 * static_cast<std::size_t>(std::min<uint64_t>(ahead, 1 << 20)) + 4 + 8;
  return end <= state.size() ? end : 0;
}

// The format version of a checkpoint file, after its magic number.
uint32_t versionOf(const std::string& file) {
  uint32_t version = 0;
  std::memcpy(&version, file.data() + 8, sizeof version);
  return version;
}

// The file checkpointFile makes of id and state, in the format version of `like`: a file of an
// earlier version keeps its version, and its CRC-32 is made again to match.
std::string fileLike(const std::string& like, const CheckpointIdentity& id, const std::string& state) {
  std::string file = checkpointFile(id, state);
  const uint32_t version = versionOf(like);
  if (versionOf(file) == version) return file;
  std::memcpy(file.data() + 8, &version, sizeof version);
  const std::size_t body = file.size() - 4;
  const auto crc = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(file.data()), static_cast<uInt>(body)));
  std::memcpy(file.data() + body, &crc, sizeof crc);
  return file;
}

// LLVMFuzzerMutate on bytes [from, from + length) of s, which may grow by `grow` bytes.
std::string mutatedPart(const std::string& s, std::size_t from, std::size_t length, std::size_t grow) {
  std::vector<uint8_t> part(length + grow);
  std::memcpy(part.data(), s.data() + from, length);
  const std::size_t n = LLVMFuzzerMutate(part.data(), length, part.size());
  return s.substr(0, from) + std::string(reinterpret_cast<const char*>(part.data()), n) + s.substr(from + length);
}

}  // namespace

// The state inside the file is mutated, and the file made again around it. Most mutations
// change a few bytes past the stream's state: the numbers not yet drawn take most of its bytes,
// and the values of the dynamics and the observation, each checked against the others, few.
extern "C" std::size_t LLVMFuzzerCustomMutator(uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckpointIdentity id;
  std::string state;
  if (!readCheckpointFile(bytes, id, state).empty()) return LLVMFuzzerMutate(data, size, maxSize);
  const std::size_t around = size - state.size();  // magic, version, identity, lengths, CRC
  if (maxSize <= around) return size;
  const std::size_t room = maxSize - around - state.size();
  std::minstd_rand pick(seed);
  std::string mutated;
  const std::size_t from = pick() % 4 == 0 ? 0 : afterStream(state);
  if (pick() % 3 == 0 || from >= state.size()) {
    mutated = mutatedPart(state, 0, state.size(), room);
  } else {
    const std::size_t at = from + pick() % (state.size() - from);
    const std::size_t length = std::min<std::size_t>(1 + pick() % 16, state.size() - at);
    mutated = mutatedPart(state, at, length, std::min<std::size_t>(room, 8));
  }
  const std::string file = fileLike(bytes, id, mutated);
  require(file.size() <= maxSize, "a file made again outgrows the room for it");
  std::memcpy(data, file.data(), file.size());
  return file.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (resumePath.empty()) makeScratch();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckpointIdentity id;
  std::string state;
  if (!readCheckpointFile(bytes, id, state).empty() || !smallRun(id)) return 0;
  writeResumeFile(bytes);
  int64_t seed = id.seed;
  if (!startCheckpoints(KOVRA_PROGRAM, true, seed, id.args).empty()) return 0;

  // The set-up of kovraMain, replayed from the checkpoint's seed and arguments. Without
  // features it builds no census: a fresh process has none, this one an earlier input's.
  census_detail::count.clear();
  census_detail::flagged.clear();
  set_rand_seed(seed);
  std::vector<std::string> strings = {KOVRA_PROGRAM};
  strings.insert(strings.end(), id.args.begin(), id.args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  require(readArgs(static_cast<int>(strings.size()), argv.data()) == 1, "the arguments of a checkpoint are refused");
  require(startObservation().empty(), "a run without observation options is refused");
  allocate_lattice();
  setNeighbourhood();
  freezeLinks();

  LoopPosition next;
  if (!restoreCheckpoint(next).empty()) return 0;
  StateWriter w;
  w.put<uint8_t>(next.transient ? 1 : 0);
  w.put(next.t);
  saveStream(w);
  saveDynamics(w);
  const std::size_t observationAt = w.bytes().size();
  require(state.compare(0, observationAt, w.bytes()) == 0,
          "an accepted state is not the one the run then holds: the stream's or the dynamics'");
  // A file of an earlier version holds less of the observation than a checkpoint written now.
  saveObservation(w);
  require(versionOf(bytes) != versionOf(checkpointFile(id, "")) || w.bytes() == state,
          "an accepted state is not the one the run then holds: the observation's");
  runSteps(next, stepsAfter);
  return 0;
}
