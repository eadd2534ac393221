// Observation of a run: options, the row schedule, trace rows, group sizes, pictures, frames.
#include "kovra/observe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "kovra/checkpoint.h"
#include "kovra/files.h"
#include "kovra/kovra.h"
#include "kovra/picture.h"
#include "kovra/scan.h"

int64_t stepsRun = 0;
int64_t nextObservation = std::numeric_limits<int64_t>::max();
bool observing = false;

namespace {

constexpr int64_t never = std::numeric_limits<int64_t>::max();

struct Options {
  std::string trace, groups, picture, frames, domains, cultures, network;
  bool pictureByDomain = false;  // --picture-by domain: pictures and frames colour the domains
  int64_t every = 0;       // rows every so many steps; 0: log-spaced
  int64_t perDecade = 10;  // rows per decade of the step count when log-spaced
  bool everyGiven = false, logGiven = false;
};
Options opt;

constexpr char kTraceHeader[] =
    "step\tphase\tlargest\tsecond\tgroups\tactive_links\tfield_same\tfield_active\tcopies\tend\t"
    "domain_largest\tdomains\tlast_copy\tsweeps\n";

int traceFd = -1;          // the trace while rows are written to it
int64_t traceBytes = -1;   // bytes of whole rows in the trace; -1 without a trace
bool traceInPlace = true;  // a regular file, which a failed row or a resume cuts back
std::string failure;       // the first write that failed, as its report; no row or frame after it
int64_t lastRowStep = 0;  // step of the previous observation
bool grid = false;        // the topology places its nodes on a square grid
int64_t gridExtent = 0;
int frameDigits = 1;
std::unique_ptr<SpaceTime> spaceTime;

void fail(const std::string& what) {
  if (failure.empty()) failure = "Error: " + what;
}

constexpr int64_t mostPerDecade = 1000000;

// round(10^(j / perDecade)), or `never` beyond the step counter.
int64_t logStep(int64_t j) {
  const double v = std::round(std::pow(10.0, static_cast<double>(j) / static_cast<double>(opt.perDecade)));
  return v < 9.2e18 ? static_cast<int64_t>(v) : never;
}

// The first scheduled step after `after`.
int64_t scheduledAfter(int64_t after) {
  if (opt.every > 0) {
    const int64_t k = after / opt.every + 1;
    return k > never / opt.every ? never : k * opt.every;
  }
  // round(10^(j / K)) > after exactly when j / K >= log10(after + 0.5): start there, and let
  // the rounding of the logarithm cost a step either way.
  const double first = std::ceil(static_cast<double>(opt.perDecade) * std::log10(static_cast<double>(after) + 0.5));
  int64_t j = std::max<int64_t>(0, static_cast<int64_t>(first) - 1);
  while (logStep(j) <= after) ++j;
  return logStep(j);
}

// Every node's colour: its group's (or with --picture-by domain, its domain's) place by size,
// ties to the lower first member, and for the smaller ones its culture's hash. A second
// domain of one culture mixes in how many came before it, so that two patches of one culture
// differ, while domains that are whole groups keep their group's colour.
std::vector<Rgb> nodeColours() {
  std::vector<int64_t> first, size;
  if (opt.pictureByDomain)
    cultureDomains(first, size);
  else
    cultureGroups(first, size);
  std::vector<int64_t> reps;
  for (int64_t i = 0; i < nn; ++i)
    if (size[static_cast<std::size_t>(i)] > 0) reps.push_back(i);
  std::stable_sort(reps.begin(), reps.end(), [&](int64_t a, int64_t b) {
    return size[static_cast<std::size_t>(a)] > size[static_cast<std::size_t>(b)];
  });
  std::vector<Rgb> colourOfRep(static_cast<std::size_t>(nn));
  std::map<uint64_t, uint64_t> earlier;  // domains of each culture hash placed so far
  for (std::size_t r = 0; r < reps.size(); ++r) {
    uint64_t h = cultureHash(reps[r]);
    if (opt.pictureByDomain) h ^= earlier[h]++ * 0x9E3779B97F4A7C15ull;
    colourOfRep[static_cast<std::size_t>(reps[r])] = groupColour(static_cast<int64_t>(r), h);
  }
  std::vector<Rgb> colour(static_cast<std::size_t>(nn));
  for (int64_t n = 0; n < nn; ++n) colour[static_cast<std::size_t>(n)] = colourOfRep[static_cast<std::size_t>(first[n])];
  return colour;
}

// The node positions that the topology's display hook gives, and whether they form a grid.
void placeNodes() {
  hv.assign(static_cast<std::size_t>(nn), {0.0f, 0.0f});
  int corners = 0, b = 0, c = 0;
  float extentH = 0, extentV = 0;
  setup_display(corners, b, c, extentH, extentV);
  // A grid places node n at column n % extent, row n / extent, extent^2 nodes in all; a
  // single node is a grid of one cell.
  gridExtent = static_cast<int64_t>(extentH);
  grid = gridExtent > 0 && gridExtent <= nn / gridExtent && gridExtent * gridExtent == nn;
  for (int64_t n = 0; grid && n < nn; ++n)
    grid = hv[static_cast<std::size_t>(n)][0] == static_cast<float>(n % gridExtent) &&
           hv[static_cast<std::size_t>(n)][1] == static_cast<float>(n / gridExtent);
}

std::string frameName(int64_t step) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*" PRId64, frameDigits, step);
  return opt.frames + "/step-" + digits + ".png";
}

void writePicture(const std::string& option, const std::string& path, const Image& img) {
  std::string err;
  if (!writePng(path, img, err)) fail(option + ": " + err);
}

std::string fraction(int64_t count, int64_t whole) {
  if (whole <= 0) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", static_cast<double>(count) / static_cast<double>(whole));
  return text;
}

// Appends text to the trace. A write that fails is cut back to the rows before it, so that
// the trace never ends inside a row, and ends the trace.
void appendToTrace(const char* text, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(traceFd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n == 0 ? EIO : errno;
      if (traceInPlace && ftruncate(traceFd, static_cast<off_t>(traceBytes)) == 0)
        lseek(traceFd, static_cast<off_t>(traceBytes), SEEK_SET);
      close(traceFd);
      traceFd = -1;
      fail("--trace: cannot write " + inQuotes(opt.trace) + ": " + std::strerror(code));
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  traceBytes += static_cast<int64_t>(size);
}

void writeRow(int64_t step, const char* phase, const char* end) {
  if (traceFd < 0 || !failure.empty()) return;
  StateView v;
  const int64_t perRow = nn * std::max<int64_t>(features, 1);
  const int64_t budget = std::max(step - lastRowStep, perRow);
  observeState(v, budget);
  const std::string active = v.activeLinks < 0 ? "" : fraction(v.activeLinks, v.links);
  // The domains under the same budget, and always in the last row.
  DomainView d;
  std::string domainLargest, domains;
  if (observeDomains(d, *end != '\0' ? never : budget)) {
    domainLargest = fraction(d.largest, nn);
    domains = std::to_string(d.count);
  }
  const std::string lastCopyCell = lastCopy < 0 ? "" : std::to_string(lastCopy);
  char row[640];
  const int n = std::snprintf(row, sizeof row,
                              "%" PRId64 "\t%s\t%s\t%s\t%" PRId64 "\t%s\t%s\t%s\t%" PRId64 "\t%s\t%s\t%s\t%s\t%s\n", step,
                              phase, fraction(v.largest, nn).c_str(), fraction(v.second, nn).c_str(), v.groups,
                              active.c_str(), fraction(v.fieldSame, nn).c_str(), fraction(v.fieldActive, nn).c_str(),
                              copies, end, domainLargest.c_str(), domains.c_str(), lastCopyCell.c_str(),
                              fraction(step, nn).c_str());
  // Row by row on disk (one write a row, no buffer): a run that is stopped keeps every row
  // written so far.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof row) appendToTrace(row, static_cast<std::size_t>(n));
}

void observeAt(int64_t step, const char* phase, const char* end) {
  writeRow(step, phase, end);
  if (!opt.frames.empty() || spaceTime) {
    const std::vector<Rgb> colour = nodeColours();
    if (!opt.frames.empty() && failure.empty())
      writePicture("--frames", frameName(step), gridImage(hv, gridExtent, colour));
    if (spaceTime) spaceTime->addColumn(colour);
  }
  lastRowStep = step;
}

// The sizes of the groups (or the domains) at the end: how many there are of each size.
void writeSizes(const char* option, const std::string& path, bool domains) {
  std::vector<int64_t> first, size;
  if (domains)
    cultureDomains(first, size);
  else
    cultureGroups(first, size);
  std::map<int64_t, int64_t> countOf;
  for (const int64_t s : size)
    if (s > 0) ++countOf[s];
  std::string text = "size\tcount\n";
  for (const auto& [s, c] : countOf) text += std::to_string(s) + "\t" + std::to_string(c) + "\n";
  std::string err;
  if (!writeWhole(path, text, err)) fail(std::string(option) + ": " + err);
}

// The final cultures, one row per agent: its index, its column and row on a grid, and its
// traits as drawn (the values, not the ranks the census keeps).
void writeCultures() {
  std::string text = "agent";
  if (grid) text += "\tx\ty";
  for (int64_t f = 0; f < static_cast<int64_t>(features); ++f) text += "\tf" + std::to_string(f);
  text += '\n';
  std::vector<int32_t> values(features);
  for (int64_t n = 0; n < nn; ++n) {
    text += std::to_string(n);
    if (grid) text += "\t" + std::to_string(n % gridExtent) + "\t" + std::to_string(n / gridExtent);
    cultureValues(n, values.data());
    for (const int32_t v : values) {
      text += '\t';
      text += std::to_string(v);
    }
    text += '\n';
  }
  std::string err;
  if (!writeWhole(opt.cultures, text, err)) fail("--cultures: " + err);
}

// Terminals (virtual consoles, serial lines, /dev/tty and the console, pseudo-terminals) and
// the null device: the character devices a trace may be written to, told by their device
// numbers so that no other device is opened to find out.
bool isTerminalOrNull(dev_t device) {
  const unsigned kind = major(device);
  return kind == 4 || kind == 5 || (kind >= 136 && kind <= 143) || (kind == 1 && minor(device) == 3);
}

std::string traceKind(mode_t mode) { return S_ISFIFO(mode) ? "a FIFO" : "a terminal or the null device"; }

// Opens the trace: a fresh one with its header, or on a resume the one the checkpoint's rows
// are in. A FIFO or a terminal takes the rows as they come, but cannot be cut back to a
// checkpoint.
std::string openTrace() {
  const std::string quoted = inQuotes(opt.trace);
  struct stat st {};
  if (stat(opt.trace.c_str(), &st) == 0) {
    const bool streamed = S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isTerminalOrNull(st.st_rdev));
    if (!S_ISREG(st.st_mode) && !streamed)
      return "Error: --trace: " + quoted + " is " + kindOf(st.st_mode) +
             ", not a regular file, a FIFO, a terminal or the null device";
    if (streamed && (resuming() || !checkpointPath().empty()))
      return "Error: --trace: " + quoted + " is " + traceKind(st.st_mode) + ", which cannot be cut back to a checkpoint: " +
             (resuming() ? "--resume" : "--checkpoint") + " needs the trace in a regular file";
  }
  // A FIFO's open waits for its reader.
  traceFd = open(opt.trace.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (resuming() ? 0 : O_CREAT), 0666);
  if (traceFd < 0 || fstat(traceFd, &st) != 0) {
    const int code = errno;
    return "Error: --trace: cannot " + std::string(resuming() ? "open " : "create ") + quoted + ": " + std::strerror(code);
  }
  traceInPlace = S_ISREG(st.st_mode);
  if (!traceInPlace && !(S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isTerminalOrNull(st.st_rdev))))
    return "Error: --trace: " + quoted + " is " + kindOf(st.st_mode) +
           ", not a regular file, a FIFO, a terminal or the null device";
  if (!traceInPlace && (resuming() || !checkpointPath().empty()))
    return "Error: --trace: " + quoted + " is " + traceKind(st.st_mode) + ", which cannot be cut back to a checkpoint";
  // The rows up to the checkpoint are in the file already; the state read back says where
  // they end.
  if (resuming()) {
    traceBytes = 0;
    return "";
  }
  if (traceInPlace && ftruncate(traceFd, 0) != 0) {
    const int code = errno;
    return "Error: --trace: cannot write " + quoted + ": " + std::strerror(code);
  }
  traceBytes = 0;
  appendToTrace(kTraceHeader, sizeof kTraceHeader - 1);
  if (traceFd < 0) {
    const std::string refusal = failure;
    failure.clear();
    return refusal;
  }
  return "";
}

}  // namespace

bool isObservationOption(const std::string& name) {
  return name == "--trace" || name == "--trace-every" || name == "--trace-log" || name == "--groups" ||
         name == "--picture" || name == "--frames" || name == "--domains" || name == "--cultures" ||
         name == "--network" || name == "--picture-by";
}

std::string takeObservationOption(const std::string& name, const std::string& value) {
  if (name == "--trace-every" || name == "--trace-log") {
    int64_t v = 0;
    if (name == "--trace-log" && (!scanSeed(value.c_str(), v) || v < 1 || v > mostPerDecade))
      return "Error: --trace-log needs a whole number of rows per decade, 1 to " + std::to_string(mostPerDecade) +
             ", not " + inQuotes(value);
    if (!scanSeed(value.c_str(), v) || v < 1)
      return "Error: " + name + " needs a whole number, 1 or more, not " + inQuotes(value);
    if (name == "--trace-every") {
      opt.every = v;
      opt.everyGiven = true;
    } else {
      opt.perDecade = v;
      opt.logGiven = true;
    }
    return "";
  }
  if (name == "--picture-by") {
    if (value != "group" && value != "domain")
      return "Error: --picture-by needs group or domain, not " + inQuotes(value);
    opt.pictureByDomain = value == "domain";
    return "";
  }
  if (value.empty()) return "Error: " + name + " needs a " + (name == "--frames" ? "directory" : "file") + " name";
  if (name == "--trace") opt.trace = value;
  if (name == "--domains") opt.domains = value;
  if (name == "--cultures") opt.cultures = value;
  if (name == "--network") opt.network = value;
  if (name == "--groups") opt.groups = value;
  if (name == "--picture") opt.picture = value;
  if (name == "--frames") opt.frames = value;
  return "";
}

std::string checkObservationOptions() {
  if (opt.everyGiven && opt.logGiven) return "Error: --trace-every and --trace-log exclude each other";
  if ((opt.everyGiven || opt.logGiven) && opt.trace.empty())
    return std::string("Error: ") + (opt.everyGiven ? "--trace-every" : "--trace-log") +
           " spaces the rows of --trace, which is not given";
  if (!opt.frames.empty() && opt.trace.empty())
    return "Error: --frames draws one picture per row of --trace, which is not given";
  if (opt.pictureByDomain && opt.picture.empty() && opt.frames.empty())
    return "Error: --picture-by colours the pictures of --picture or --frames, neither of which is given";
  return "";
}

std::string startObservation() {
  std::string err;
  // A run without agents ends through its own error as soon as the lattice is built.
  if (nn <= 0) return "";
  if (!opt.picture.empty() || !opt.frames.empty() || !opt.cultures.empty()) placeNodes();
  if (!opt.network.empty() && !partnersFromLinks())
    return "Error: --network: this population has no network: every agent meets every other";
  if (!opt.frames.empty() && !grid)
    return "Error: --frames needs a topology drawn as a grid (the two-dimensional lattice)";
  if (!opt.picture.empty()) {
    if (!grid && opt.trace.empty())
      return "Error: --picture of a topology drawn as a column of nodes is a space-time diagram of the "
             "rows of --trace, which is not given";
    if (!canCreate(opt.picture, err)) return "Error: --picture: " + err;
  }
  for (const auto& [option, path] : {std::pair<const char*, const std::string&>{"--groups", opt.groups},
                                     {"--domains", opt.domains},
                                     {"--cultures", opt.cultures},
                                     {"--network", opt.network}})
    if (!path.empty() && !canCreate(path, err)) return std::string("Error: ") + option + ": " + err;
  if (!opt.frames.empty()) {
    struct stat st {};
    if (stat(opt.frames.c_str(), &st) != 0 && mkdir(opt.frames.c_str(), 0777) != 0)
      return "Error: --frames: cannot create the directory " + inQuotes(opt.frames) + ": " + std::strerror(errno);
    if (stat(opt.frames.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return "Error: --frames: " + inQuotes(opt.frames) + " is not a directory";
    if (access(opt.frames.c_str(), W_OK | X_OK) != 0)
      return "Error: --frames: cannot write in " + inQuotes(opt.frames) + ": " + std::strerror(errno);
    // Names of one width, so that the frames sort by step.
    const int64_t most = t_sim > 0 && t_trans > 0 && t_sim <= never - t_trans ? t_sim + t_trans
                                                                               : std::max<int64_t>({t_sim, t_trans, 1});
    frameDigits = static_cast<int>(std::to_string(most).size());
  }
  if (!opt.trace.empty()) {
    if (const std::string refusal = openTrace(); !refusal.empty()) return refusal;
    if (!opt.picture.empty() && !grid) spaceTime = std::make_unique<SpaceTime>(nn);
    observing = true;
    if (!resuming()) nextObservation = 1;
  }
  // What a run killed in the middle of a write left under the names this one writes.
  for (const std::string* path : {&opt.groups, &opt.domains, &opt.cultures, &opt.network})
    if (!path->empty()) removeStaleTemporaries(*path);
  if (!opt.picture.empty()) removeStaleTemporaries(opt.picture);
  if (!opt.frames.empty()) removeStaleTemporariesIn(opt.frames, isFrameName);
  return "";
}

void observe(bool transient, bool last) {
  const char* end = !last ? "" : endedFrozen ? "frozen" : "limit";
  observeAt(stepsRun, transient ? "transient" : "measured", end);
  nextObservation = scheduledAfter(stepsRun);
}

std::string finishObservation() {
  if (observing && stepsRun == 0) observeAt(0, "measured", "none");
  if (!opt.groups.empty()) writeSizes("--groups", opt.groups, false);
  if (!opt.domains.empty()) writeSizes("--domains", opt.domains, true);
  if (!opt.cultures.empty()) writeCultures();
  if (!opt.picture.empty()) {
    if (grid)
      writePicture("--picture", opt.picture, gridImage(hv, gridExtent, nodeColours()));
    else if (spaceTime)
      writePicture("--picture", opt.picture, spaceTime->image());
  }
  // Every row is written already: a failure to close loses nothing.
  if (traceFd >= 0) close(traceFd);
  traceFd = -1;
  return failure;
}

void networkBuilt() {
  if (opt.network.empty() || nn <= 0) return;
  // Every entry of every node's list, in list order: a symmetric link is two rows.
  std::string text;
  for (int64_t n = 0; n < nn; ++n) {
    const int64_t degree = degreeOf(n);
    for (int64_t k = 0; k < degree; ++k) {
      text += std::to_string(n);
      text += '\t';
      text += std::to_string(neighbourAt(n, k));
      text += '\n';
    }
  }
  std::string err;
  if (!writeWhole(opt.network, text, err)) fail("--network: " + err);
}

const std::string& tracePath() { return opt.trace; }

int64_t traceLength() { return traceBytes; }

const std::string& observationFailure() { return failure; }

bool isFrameName(const std::string& name) {
  const std::size_t digits = name.size() > 9 ? name.size() - 9 : 0;
  if (digits == 0 || name.compare(0, 5, "step-") != 0 || name.compare(5 + digits, 4, ".png") != 0) return false;
  for (std::size_t i = 5; i < 5 + digits; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

std::vector<NamedFile> observationFiles() {
  std::vector<NamedFile> files;
  if (!opt.trace.empty()) files.push_back({"--trace", opt.trace, false, nullptr, true, ""});
  if (!opt.groups.empty()) files.push_back({"--groups", opt.groups, false, nullptr, true, ""});
  if (!opt.picture.empty()) files.push_back({"--picture", opt.picture, false, nullptr, true, ""});
  if (!opt.domains.empty()) files.push_back({"--domains", opt.domains, false, nullptr, true, ""});
  if (!opt.cultures.empty()) files.push_back({"--cultures", opt.cultures, false, nullptr, true, ""});
  if (!opt.network.empty()) files.push_back({"--network", opt.network, false, nullptr, true, ""});
  if (!opt.frames.empty()) files.push_back({"--frames", opt.frames, true, isFrameName, true, ""});
  return files;
}

void saveObservation(StateWriter& w) {
  w.put(stepsRun);
  w.put(nextObservation);
  w.put(lastRowStep);
  w.putString(failure);
  w.put(traceLength());
  w.put(lastCopy);
  w.put<uint8_t>(spaceTime ? 1 : 0);
  if (spaceTime) spaceTime->save(w);
}

bool loadObservation(StateReader& r) {
  int64_t length = -1;
  uint8_t withSpaceTime = 0;
  if (!r.get(stepsRun) || !r.get(nextObservation) || !r.get(lastRowStep) || !r.getString(failure, 1 << 16) ||
      !r.get(length))
    return false;
  // Version 1 did not keep the last copy's step: known only when no copy was made.
  lastCopy = copies == 0 ? 0 : -1;
  if (resumedVersion() >= 2 && !r.get(lastCopy)) return false;
  if (!r.get(withSpaceTime) || (withSpaceTime != 0) != (spaceTime != nullptr) || (spaceTime && !spaceTime->load(r)) ||
      (length >= 0) != !opt.trace.empty() || length < -1)
    return false;
  // Steps as the run's two phases allow (a phase of 2^63 steps or more runs none), rows at
  // steps already run, the next one after them.
  const int64_t transientSteps = std::max<int64_t>(t_trans, 0), measuredSteps = std::max<int64_t>(t_sim, 0);
  const int64_t mostSteps = transientSteps > never - measuredSteps ? never : transientSteps + measuredSteps;
  if (stepsRun < 0 || stepsRun > mostSteps || lastRowStep < 0 || lastRowStep > stepsRun ||
      nextObservation <= stepsRun || copies < 0 || copies > stepsRun || lastCopy < -1 || lastCopy > stepsRun ||
      (lastCopy == 0) != (copies == 0) || (spaceTime && spaceTime->observations() > stepsRun + 1))
    return false;
  if (traceFd >= 0) {
    // The rows written after the checkpoint are dropped; the run writes them again. The
    // header is always there, and the rows cannot be longer than the file.
    struct stat st {};
    if (length < static_cast<int64_t>(sizeof kTraceHeader - 1) || fstat(traceFd, &st) != 0 || length > st.st_size)
      return false;
    traceBytes = length;
    if (ftruncate(traceFd, static_cast<off_t>(length)) != 0 || lseek(traceFd, static_cast<off_t>(length), SEEK_SET) < 0) {
      const int code = errno;
      fail("--trace: cannot write " + inQuotes(opt.trace) + ": " + std::strerror(code));
      close(traceFd);
      traceFd = -1;
    } else if (!failure.empty()) {
      // A write failed before the checkpoint: the trace ends where it was cut back.
      close(traceFd);
      traceFd = -1;
    }
  }
  return true;
}
