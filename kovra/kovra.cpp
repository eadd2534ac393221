// Run driver: leading options, command line, node store, time loop.
#include "kovra/kovra.h"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kovra/checkpoint.h"
#include "kovra/error.h"
#include "kovra/files.h"
#include "kovra/func_tk.h"
#include "kovra/observe.h"
#include "kovra/scan.h"

int64_t t = 0;
int64_t t_sim = 0;
int64_t t_trans = 0;
int64_t nn = 0;
std::vector<t_node, HugePageAllocator<t_node>> node;
int dynamicNetwork = 1;
uint32_t dim = 0;
std::vector<std::vector<float>> pos;
std::vector<std::array<float, 2>> hv;
std::array<float, 4> poly_h{};
std::array<float, 4> poly_v{};

namespace {

// The positional parameters in command-line order: the step counts, then the two modules'.
std::vector<programs::Parameter> positionalParameters() {
  std::vector<programs::Parameter> all(programs::timeParameters.begin(), programs::timeParameters.end());
  for (const std::span<const programs::Parameter> module : {spaceParameters(), dynParameters()})
    all.insert(all.end(), module.begin(), module.end());
  return all;
}

void printUsage(const char* programName) {
  const std::vector<programs::Parameter> parameters = positionalParameters();
  std::printf("Usage: %s [options]%s", programName, programs::namesOf(parameters).c_str());
  std::printf("\n\nSimulates cultural dissemination under a global mass-media field and prints\n"
              "a commented header and one result line on standard output.\n\nArguments:\n");
  for (const programs::Parameter& a : parameters)
    std::printf("  %-10.*s %.*s\n", static_cast<int>(a.name.size()), a.name.data(), static_cast<int>(a.meaning.size()),
                a.meaning.data());
  std::printf("\nOptions, recognised only before simT, each as --option VALUE or --option=VALUE, each at most\n"
              "once (a repeated --seed replaces the one before):\n"
              "  --seed N           seed the random stream with N (signed 64-bit decimal) instead of\n"
              "                     the process identifier, so that the run can be repeated exactly\n"
              "  --trace FILE       write a tab-separated row of observables at the first step, on a\n"
              "                     schedule, and at the end of the run (how and when it ended)\n"
              "  --trace-every N    a row every N steps (N of 1 or more)\n"
              "  --trace-log K      K rows per decade of the step count, log-spaced (1 to 1000000,\n"
              "                     default 10)\n"
              "  --groups FILE      write the sizes of the cultural groups at the end: size, count\n"
              "  --picture FILE     draw the groups as a PNG: the final grid of a two-dimensional\n"
              "                     lattice, or else a space-time diagram of the trace rows\n"
              "  --frames DIR       one PNG of the grid per trace row (two-dimensional lattice)\n"
              "  --picture-by KIND  colour the pictures and frames by group (the default) or by\n"
              "                     domain (agents joined through links of equal cultures)\n"
              "  --domains FILE     write the sizes of the connected domains at the end: size, count\n"
              "  --cultures FILE    write every agent's final culture: agent, grid column and row\n"
              "                     (two-dimensional lattice), then its traits as drawn\n"
              "  --network FILE     write the built network as an edge list, one row per entry of\n"
              "                     each node's list: from, to (not culture_nolattice)\n"
              "  --field KIND       the field an agent meets with probability B: mode (the population's\n"
              "                     mode, the default), external (a fixed culture) or local (the mode\n"
              "                     of the agent's own neighbours; not culture_nolattice)\n"
              "  --field-culture T1,...,TF\n"
              "                     the traits of --field external, one per feature, each below Traits\n"
              "                     (without it they are drawn right after the initial cultures)\n"
              "  --noise R          cultural drift: after every step, with probability R (0 to 1), one\n"
              "                     feature of one agent takes a trait drawn anew; with R above 0 no\n"
              "                     run ends frozen\n"
              "  --initial KIND     the initial traits: uniform below Traits (the default) or poisson,\n"
              "                     of mean Traits\n"
              "  --initial-file FILE\n"
              "                     start from the cultures in FILE, in the format --cultures writes\n"
              "  --checkpoint FILE  write the whole state of the run to FILE every --checkpoint-every\n"
              "                     seconds, on SIGUSR1, and on SIGTERM or SIGINT, which then stop\n"
              "                     the run with status %d\n"
              "  --checkpoint-every S\n"
              "                     seconds of wall time between two checkpoints (default %g)\n"
              "  --resume FILE      go on with the run that FILE holds; the rest of the command line\n"
              "                     must be the run's own\n"
              "  --help             print this text and exit\n"
              "  --version          print the version and exit\n"
              "\nThe options watch a run and never change what it computes or prints.\n",
              programs::stoppedStatus, programs::checkpointEvery.byDefault);
}

// Text as one line: control characters, the quote and the backslash escaped C-style.
std::string oneLine(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      shown += '\\';
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

// One line on standard error for every positional argument that was read only in part
// ("1e5" read as 1): what was read and what was not. Nothing else changes.
void warnPartialReads(const std::vector<char*>& args) {
  const std::vector<programs::Parameter> parameters = positionalParameters();
  for (std::size_t k = 1; k < args.size() && args[k] != nullptr; ++k)
    for (const PartialRead& p : partialReads())
      if (p.text == args[k]) {
        const std::string text = p.text;
        const std::string name = k - 1 < parameters.size() ? std::string(parameters[k - 1].name) : "argument";
        std::fprintf(stderr, "Warning: %s \"%s\" is read as \"%s\"; \"%s\" is ignored\n", name.c_str(),
                     oneLine(text).c_str(), oneLine(text.substr(0, p.used)).c_str(),
                     oneLine(text.substr(p.used)).c_str());
        break;
      }
}

}  // namespace

int readArgs(int argc, char** argv) {
  const char* name = argc > 0 && argv[0] ? argv[0] : "";
  std::string errorStr = std::string("Syntax error:\t") + name + programs::namesOf(programs::timeParameters);
  if (argc < 4) {
    std::printf("Error: %s simTime tranTime spaceParams dynParams\n", name);
    return 0;
  }
  uint64_t simTime = 0, tranTime = 0;
  if (!scanULL(argv[1], simTime)) {
    std::printf("Error: First argument doesn't looks like a time\n");
    return 0;
  }
  if (!scanULL(argv[2], tranTime)) {
    std::printf("Error: Second argument doesn't looks like a time\n");
    return 0;
  }
  // Counts of 2^63 or more wrap to negative values, whose phase then runs no step.
  t_sim = static_cast<int64_t>(simTime);
  t_trans = static_cast<int64_t>(tranTime);
  std::printf("# Temporal Parameters\n");
  std::printf("#\tSimulation Time:\t%llu\n#\tTransient  Time:\t%llu\n",
              static_cast<unsigned long long>(simTime), static_cast<unsigned long long>(tranTime));

  int last = readSpaceParameters(argc, argv, 2, errorStr);
  if (last == -1) {
    std::printf("Error reading space parameters\n");
    std::printf("%s dynParams\n", errorStr.c_str());
    return 0;
  }
  nn = systemSize();
  last = readDynParameters(argc, argv, last, errorStr);
  if (last == refusedParameters) return 0;  // its one line is printed
  if (last == -1) {
    std::printf("Error reading dynamic parameters\n");
    std::printf("%s\n", errorStr.c_str());
    return 0;
  }
  last = readNetDynParams(argc, argv, last, errorStr);
  if (last == -1) {
    std::printf("Error reading network dynamic parameters\n");
    std::printf("%s\n", errorStr.c_str());
    return 0;
  }
  if (last + 1 == argc) return 1;
  std::printf("Error: To many parameters\n");
  std::printf("%s\n", errorStr.c_str());
  return 0;
}

void allocate_lattice() {
  links32 = {};
  links64 = {};
  linksFrozen = false;
  wideLinks = false;
  requireMemory(nn, sizeof(t_node));
  node = std::vector<t_node, HugePageAllocator<t_node>>(static_cast<std::size_t>(nn));
  // An empty record is all zero bytes (a null pointer is zero bytes on every platform this
  // builds on): the records take memory only as the lists are stored.
  releaseZeroPages(node.data(), node.size() * sizeof(t_node));
}

void runLoop() { runLoopFrom(nullptr); }

namespace {

// The transient, from step `start` (negative) up to step 0, unless an early end cuts it short.
void runTransient(int64_t start, bool measures) {
  const bool withNetDynamic = dynamicNetwork != 0;
  for (t = start; t < 0;) {
    const int64_t before = t;
    dynamic();
    if (withNetDynamic) netDynamic();
    afterStep(true, !measures && (t != before || before == -1));
    if (t != before) {
      // An early end moved t to t_sim, which ends the transient: the step after it lies
      // past t_sim, so the statistics call after the transient prints nothing. INT64_MIN
      // stands in when t_sim + 1 does not exist.
      t = t_sim == std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::min() : t_sim + 1;
      break;
    }
    ++t;
    // Between two steps the state is whole: a checkpoint asked for by a signal or the
    // timer is taken here.
    if (checkpointRequest.load(std::memory_order_relaxed) != 0) [[unlikely]]
      serveCheckpointRequest({true, t});
  }
}

// The measured phase, from step `start` to t_sim, the statistics after every step.
void runMeasured(int64_t start) {
  const bool withNetDynamic = dynamicNetwork != 0;
  for (t = start; t <= t_sim;) {
    dynamic();
    if (withNetDynamic) netDynamic();
    statistics();
    afterStep(false, t >= t_sim);
    // t is t_sim after the last step or an early end; stopping here spares t_sim + 1.
    if (t >= t_sim) break;
    ++t;
    if (checkpointRequest.load(std::memory_order_relaxed) != 0) [[unlikely]]
      serveCheckpointRequest({false, t});
  }
}

}  // namespace

void runLoopFrom(const LoopPosition* from) {
  const bool measures = t_sim >= 1;  // the measured phase runs a step
  const bool inMeasured = from != nullptr && !from->transient;
  t = 0;  // where a transient of 2^63 steps or more, which runs no step, leaves the clock
  if (t_trans >= 0 && !inMeasured) runTransient(from != nullptr ? from->t : -t_trans, measures);
  if (!inMeasured) {
    statistics();
    if (measures) endedFrozen = 0;  // an early end in the transient ends only the transient
  }
  runMeasured(inMeasured ? from->t : 1);
}

namespace {

// What the leading options asked for, beyond what the observation and checkpoint modules keep.
struct LeadingOptions {
  bool seeded = false;  // --seed was given
  int64_t seed = 0;
  std::vector<std::string> identityArgs;  // the observation options as name=value, in order
  int first = 1;  // argv index of the first positional argument
};

// No two of the run's files (those of the options, and the extra ones) may be one file: the
// second writer would destroy the first. "" or the line that refuses the first pair found.
std::string runFilesRefusal(std::vector<NamedFile> extra) {
  std::vector<NamedFile> files = observationFiles();
  for (NamedFile& f : checkpointFiles()) files.push_back(std::move(f));
  for (NamedFile& f : extra) files.push_back(std::move(f));
  return sharedFileRefusal(files);
}

// Reads the options before simT, and checks them as a whole. The exit status when the process
// ends here (--help, --version, a refusal); nothing when the run goes on.
std::optional<int> readLeadingOptions(int argc, char** argv, const char* programName, const char* version,
                                      LeadingOptions& asked) {
  std::set<std::string> given;
  int& i = asked.first;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      printUsage(programName);
      return 0;
    }
    if (a == "--version") {
      std::printf("%s %s\n", programName, version);
      return 0;
    }
    // "--name value" or "--name=value".
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    if (name != "--seed" && !isObservationOption(name) && !isCheckpointOption(name) && !isModelOption(name)) break;
    std::string value;
    if (eq != std::string::npos)
      value = a.substr(eq + 1);
    else if (i + 1 < argc)
      value = argv[++i];
    // A repeated seed replaces the one before; any other option is given once.
    if (name != "--seed" && !given.insert(name).second) {
      std::printf("Error: %s is given twice\n", name.c_str());
      return 1;
    }
    if (name == "--seed") {
      if (!scanSeed(value.c_str(), asked.seed)) {
        std::printf("Error: --seed needs a signed 64-bit decimal number, not %s\n", inQuotes(value).c_str());
        return 1;
      }
      asked.seeded = true;
      continue;
    }
    const bool checkpointOption = isCheckpointOption(name);
    const std::string refusal = checkpointOption      ? takeCheckpointOption(name, value)
                                : isModelOption(name) ? takeModelOption(name, value)
                                                      : takeObservationOption(name, value);
    if (!refusal.empty()) {
      std::printf("%s\n", refusal.c_str());
      return 1;
    }
    // What the run computes and writes: a resumed run must be given the same.
    if (!checkpointOption) asked.identityArgs.push_back(name + "=" + value);
  }
  for (const std::string& refusal : {checkModelOptions(), checkObservationOptions(), checkCheckpointOptions()})
    if (!refusal.empty()) {
      std::printf("%s\n", refusal.c_str());
      return 1;
    }
  if (const std::string refusal = runFilesRefusal({}); !refusal.empty()) {
    std::printf("%s\n", refusal.c_str());
    return 1;
  }
  return std::nullopt;
}

// The network and the cultures, built from the arguments read; the header is then out whole.
void setUpRun() {
  allocate_lattice();
  setNeighbourhood();
  if (nn == 0) error_message(7);
  // The steps read the lists from one table; a link operation later moves them back.
  freezeLinks();
  networkBuilt();
  // Every header line is out: a long run's output file shows them at once.
  std::fflush(stdout);
}

// After the result line: a file that could not be written still fails the run.
int endRun() {
  const std::string failed = finishObservation();
  for (const std::string& f : {failed, checkpointFailure()})
    if (!f.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", f.c_str());
      return programs::writeFailedStatus;
    }
  return 0;
}

// The run the command line asks for, its leading options read: seeding, arguments, set-up, the
// steps (from the checkpoint of --resume) and the end. Returns the status.
int runCommandLine(int argc, char** argv, const char* programName, const LeadingOptions& asked) {
  // The leading options are taken out, so the positional indices stay those of the plain form.
  std::vector<char*> args;
  if (argc > 0) args.push_back(argv[0]);
  // The command line without the seed and checkpoint options, which a checkpoint records.
  std::vector<std::string> identityArgs = asked.identityArgs;
  for (std::string& id : modelIdentity()) identityArgs.push_back(std::move(id));
  for (int k = asked.first; k < argc; ++k) {
    identityArgs.push_back(argv[k]);
    args.push_back(argv[k]);
  }
  args.push_back(nullptr);
  const int count = static_cast<int>(args.size()) - 1;
  // A file the space reads may not be one the run writes: the run would destroy it.
  if (std::vector<NamedFile> inputs = spaceFiles(count, args.data(), 2); !inputs.empty())
    if (const std::string refusal = runFilesRefusal(std::move(inputs)); !refusal.empty()) {
      std::printf("%s\n", refusal.c_str());
      return 1;
    }

  // With --resume the checkpoint's seed replaces this one.
  int64_t seed = asked.seeded ? asked.seed : static_cast<int64_t>(getpid());
  if (const std::string refusal = startCheckpoints(programName, asked.seeded, seed, identityArgs); !refusal.empty()) {
    std::printf("%s\n", refusal.c_str());
    return 1;
  }
  set_rand_seed(seed);
  forgetPartialReads();
  if (!readArgs(count, args.data())) return 1;
  warnPartialReads(args);
  if (const std::string refusal = startObservation(); !refusal.empty()) {
    std::printf("%s\n", refusal.c_str());
    return 1;
  }
  setUpRun();
  if (resuming()) {
    // The set-up replayed the build from the seed; the checkpoint holds the rest.
    LoopPosition next;
    if (const std::string refusal = restoreCheckpoint(next); !refusal.empty()) {
      std::printf("%s\n", refusal.c_str());
      return 1;
    }
    runLoopFrom(&next);
  } else {
    runLoop();
  }
  return endRun();
}

}  // namespace

int kovraMain(int argc, char** argv, const char* programName, const char* version) {
  installMemoryHandler();
  try {
    LeadingOptions asked;
    if (const std::optional<int> status = readLeadingOptions(argc, argv, programName, version, asked)) return *status;
    return runCommandLine(argc, argv, programName, asked);
  } catch (const std::bad_alloc&) {
    error_message(2);
  } catch (const std::length_error&) {
    error_message(2);
  }
}

void setHVInOneColumn() {
  for (int64_t n = 0; n < nn; ++n) hv[n] = {0.0f, static_cast<float>(n)};
}

void setDisplayFrame(int& corners, int& b, int& c, float& extentH, float& extentV, float extent) {
  corners = 4;
  b = 0;
  c = 0;
  extentH = extent;
  extentV = extent;
  poly_h = {1, 1, 0, 0};
  poly_v = {1, 0, 0, 1};
}
