// Whole runs with the observation options: they change nothing that a run prints, refuse bad
// input before any step, report a write that fails, and write their rows, group sizes and
// pictures when and as they should.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/headers.h"
#include "programs/observation_files.h"
#include "support/run_program.h"

namespace {

using Args = std::vector<std::string>;

struct Line {
  Culture program;
  Args args;
};

Args joined(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Whether a small-world command line makes the two-dimensional lattice (drawn as a grid).
bool isGrid(const Line& l) { return l.program == Culture::smallworld && l.args[3] == "2"; }

// Steps the run makes when nothing ends it early: simT + tranT.
int64_t fullLength(const Args& args) { return std::stoll(args[0]) + std::stoll(args[1]); }

// ---- observation never perturbs ---------------------------------------------------------

// Small random command lines of each program, all of them complete and valid.
std::vector<Line> randomLines(std::mt19937_64& pick) {
  auto num = [&](uint64_t lo, uint64_t hi) { return std::to_string(lo + pick() % (hi - lo + 1)); };
  auto of = [&](const std::vector<std::string>& v) { return v[pick() % v.size()]; };
  const std::vector<std::string> fields = {"0", "0.1", "0.5", "0.9", "1"};
  auto times = [&]() { return Args{pick() % 8 == 0 ? "0" : num(1, 3000), pick() % 3 == 0 ? "0" : num(1, 400)}; };
  auto culture = [&]() { return Args{num(0, 4), num(1, 5), of(fields)}; };
  auto joined = [](Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Line> lines;
  for (int i = 0; i < 6; ++i) {
    lines.push_back({Culture::nolattice, joined(joined(times(), {num(1, 40)}), culture())});
    // Two-dimensional lattices of side 2 or more (drawn as grids), and the column topologies.
    const auto dimension = static_cast<int>(pick() % 4);
    const std::string side = dimension == 2 ? num(2, 10) : dimension == 3 ? num(1, 4) : num(1, 30);
    lines.push_back({Culture::smallworld,
                     joined(joined(times(), {side, std::to_string(dimension), num(1, 3), of({"0", "0.1", "0.5"}),
                                             of({"P", "O"})}),
                            culture())});
    lines.push_back({Culture::deltarandom,
                     joined(joined(times(), {num(8, 40), of({"1", "2", "3", "1.5"}), of({"0", "0.5", "1"}),
                                             of({"D", "J"})}),
                            culture())});
  }
  return lines;
}

// Command lines for the ways a run can end.
const std::vector<Line> chosenLines = {
    // One trait: the first step's check ends the run (frozen), the measured phase or the transient.
    {Culture::smallworld, {"1000000000000", "0", "3", "2", "1", "0.5", "P", "2", "1", "0.5"}},
    {Culture::smallworld, {"5", "1000000000000", "3", "2", "1", "0.5", "O", "2", "1", "0.5"}},
    {Culture::smallworld, {"0", "1000000000000", "3", "2", "1", "0.5", "P", "2", "1", "0.5"}},
    {Culture::deltarandom, {"1000000000000", "0", "20", "2", "0.5", "D", "2", "1", "0.5"}},
    // The check at step 4000002 finds every agent settled, once with the field always on.
    {Culture::smallworld, {"5000000", "0", "3", "2", "1", "0", "P", "2", "2", "0"}},
    {Culture::smallworld, {"4500000", "0", "4", "2", "1", "0.1", "P", "2", "3", "1"}},
    // The unstructured population's first check, at step 10000001.
    {Culture::nolattice, {"10000005", "0", "3", "2", "1", "0.5"}},
    // No step at all; only a transient; a wrapped simT (2^64 - 2) that t meets in the transient.
    {Culture::smallworld, {"0", "0", "4", "2", "1", "0", "P", "2", "2", "0.5"}},
    {Culture::nolattice, {"0", "0", "6", "2", "3", "0.3"}},
    {Culture::deltarandom, {"0", "0", "20", "2", "0.5", "D", "2", "2", "0.5"}},
    {Culture::nolattice, {"0", "20", "6", "2", "3", "0.3"}},
    {Culture::nolattice, {"-2", "12", "4", "2", "2", "0.25"}},
    // Runs that end with a fatal error: no nodes, a negative size, a network that cannot be built.
    {Culture::smallworld, {"10", "0", "0", "2", "1", "0", "P", "3", "3", "0.1"}},
    {Culture::nolattice, {"10", "0", "-3", "2", "2", "0.5"}},
    {Culture::deltarandom, {"10", "0", "1", "1", "0", "D", "2", "2", "0.5"}},
};

// Every option that applies to the line, with a random row schedule: --frames only on grids,
// and few enough rows there to keep the frames quick; --network where there is a network.
Args allOptions(const Line& l, const Scratch& files, std::mt19937_64& pick) {
  Args o = {"--trace", files.path("t.tsv"), "--groups", files.path("g.tsv"), "--picture", files.path("p.png")};
  const int64_t steps = std::max<int64_t>(fullLength(l.args), 1);
  const bool grid = isGrid(l);
  switch (pick() % 3) {
    case 0:
      o.push_back("--trace-every=" + std::to_string(grid || steps > 100000 ? std::max<int64_t>(steps / 40, 1)
                                                                          : 1 + static_cast<int64_t>(pick() % 50)));
      break;
    case 1:
      o.insert(o.end(), {"--trace-log", std::to_string(1 + pick() % (grid ? 10 : 30))});
      break;
    default:
      break;  // the default schedule
  }
  if (grid) o.insert(o.end(), {"--frames", files.path("frames")});
  o.insert(o.end(), {"--domains", files.path("d.tsv"), "--cultures", files.path("c.tsv")});
  if (l.program != Culture::nolattice) o.insert(o.end(), {"--network", files.path("n.tsv")});
  if (pick() % 2 == 0) o.insert(o.end(), {"--picture-by", "domain"});
  return o;
}

TEST(ObservationProgram, OptionsChangeNothingPrinted) {
  std::mt19937_64 pick(4242);
  std::vector<Line> lines = chosenLines;
  for (const Line& l : randomLines(pick)) lines.push_back(l);
  int64_t seed = 600;
  for (const Line& l : lines) {
    ++seed;
    Scratch files;
    const Args options = allOptions(l, files, pick);
    SCOPED_TRACE(programName(l.program) + " " + describe(seed, options, l.args));
    const ProgramRun plain = runObserved(l.program, {}, l.args, seed);
    const ProgramRun observed = runObserved(l.program, options, l.args, seed);
    EXPECT_EQ(observed.out, plain.out);
    EXPECT_EQ(observed.err, plain.err);
    EXPECT_EQ(observed.status, plain.status);
    if (plain.status == 0) {
      EXPECT_EQ(plain.err, "");
      // The options did their work: the trace ends with the run's end.
      const std::vector<TraceRow> rows = readTrace(files.path("t.tsv"));
      ASSERT_FALSE(rows.empty());
      EXPECT_NE(rows.back().end, "");
    }
  }
}

// ---- refusals ---------------------------------------------------------------------------

const Args latticeLine = {"10", "0", "5", "2", "1", "0", "P", "2", "2", "0.5"};
const Args chainLine = {"10", "0", "6", "1", "1", "0", "P", "2", "2", "0.5"};
const Args cubeLine = {"10", "0", "2", "3", "1", "0", "P", "2", "2", "0.5"};
const Args populationLine = {"10", "0", "5", "2", "2", "0.5"};
const Args networkLine = {"10", "0", "20", "2", "0.5", "D", "2", "2", "0.5"};

std::string headerOf(const Args& a, const std::string& space) {
  return timeHeader(a[0], a[1]) + space + cultureHeader("2", "2", "0.500000") + staticHeader;
}

// Input the options refuse, each with one line on standard output and status 1, before any
// step. The checks of the options alone come before anything is printed; those that need the
// topology or the file system come right after the header lines.
TEST(ObservationProgram, RefusalsNameTheOptionAndRunNoStep) {
  Scratch files;
  const std::string trace = files.path("t.tsv");
  const std::string missing = files.path("none");  // a directory that does not exist
  const std::string aFile = files.path("afile");
  const std::string lattice = headerOf(latticeLine, latticeHeader("5^2", "1", "0.000000", 'P'));
  const std::string chain = headerOf(chainLine, latticeHeader("6^1", "1", "0.000000", 'P'));
  const std::string cube = headerOf(cubeLine, latticeHeader("2^3", "1", "0.000000", 'P'));
  const std::string population = headerOf(populationLine, sizeHeader("5"));
  const std::string network = headerOf(networkLine, networkHeader("20", "2.000000", "0.500000", false));
  struct Case {
    const char* what;
    Culture program;
    Args options;
    Args args;
    std::string before;              // what precedes the refusal
    std::vector<std::string> names;  // what the refusal line must contain
    std::string exact = "";          // the whole line, where its wording is fixed
  };
  const Case cases[] = {
      {"every 0", Culture::smallworld, {"--trace", trace, "--trace-every", "0"}, latticeLine, "", {"--trace-every"},
       "Error: --trace-every needs a whole number, 1 or more, not \"0\""},
      {"every negative", Culture::smallworld, {"--trace", trace, "--trace-every=-3"}, latticeLine, "", {"--trace-every", "-3"}},
      {"every with a tail", Culture::nolattice, {"--trace", trace, "--trace-every", "2x"}, populationLine, "", {"--trace-every", "2x"}},
      {"every empty", Culture::nolattice, {"--trace", trace, "--trace-every="}, populationLine, "", {"--trace-every"}},
      // A value or a name with a line break in it stays on the refusal's one line, escaped.
      {"every with a line break", Culture::nolattice, {"--trace", trace, "--trace-every", "2\n3"}, populationLine, "",
       {"--trace-every"}, "Error: --trace-every needs a whole number, 1 or more, not \"2\\x0a3\""},
      {"log 0", Culture::deltarandom, {"--trace", trace, "--trace-log", "0"}, networkLine, "", {"--trace-log"}},
      {"log fractional", Culture::nolattice, {"--trace", trace, "--trace-log=1.5"}, populationLine, "", {"--trace-log", "1.5"}},
      {"trace empty", Culture::nolattice, {"--trace", ""}, populationLine, "", {"--trace"}},
      {"trace= empty", Culture::smallworld, {"--trace="}, latticeLine, "", {"--trace"}},
      {"trace without a value, last", Culture::nolattice, {"--trace"}, {}, "", {"--trace"}},
      {"groups empty", Culture::deltarandom, {"--groups="}, networkLine, "", {"--groups"}},
      {"picture empty", Culture::smallworld, {"--picture", ""}, latticeLine, "", {"--picture"}},
      {"frames empty", Culture::smallworld, {"--trace", trace, "--frames="}, latticeLine, "", {"--frames"}},
      {"trace twice", Culture::nolattice, {"--trace", trace, "--trace=" + trace}, populationLine, "", {"--trace"},
       "Error: --trace is given twice"},
      {"log twice", Culture::nolattice, {"--trace", trace, "--trace-log=2", "--trace-log=3"}, populationLine, "", {"--trace-log", "twice"}},
      {"picture twice", Culture::smallworld, {"--picture", files.path("p.png"), "--picture", files.path("q.png")}, latticeLine, "",
       {"--picture", "twice"}},
      {"every and log", Culture::smallworld, {"--trace", trace, "--trace-every", "5", "--trace-log", "5"}, latticeLine, "",
       {"--trace-every", "--trace-log"}},
      {"every without trace", Culture::nolattice, {"--trace-every", "5"}, populationLine, "", {"--trace-every", "--trace"}},
      {"log without trace", Culture::deltarandom, {"--trace-log", "5"}, networkLine, "", {"--trace-log", "--trace"}},
      {"frames without trace", Culture::smallworld, {"--frames", files.path("frames")}, latticeLine, "", {"--frames", "--trace"}},
      // After the header lines: what depends on the topology.
      {"picture of a population without trace", Culture::nolattice, {"--picture", files.path("p.png")}, populationLine,
       population, {"--picture", "--trace"}},
      {"picture of a network without trace", Culture::deltarandom, {"--picture", files.path("p.png")}, networkLine, network,
       {"--picture", "--trace"}},
      {"picture of a chain without trace", Culture::smallworld, {"--picture", files.path("p.png")}, chainLine, chain,
       {"--picture", "--trace"}},
      {"frames of a population", Culture::nolattice, {"--trace", trace, "--frames", files.path("frames")}, populationLine,
       population, {"--frames"}},
      {"frames of a chain", Culture::smallworld, {"--trace", trace, "--frames", files.path("frames")}, chainLine, chain,
       {"--frames"}},
      {"frames of a cube", Culture::smallworld, {"--trace", trace, "--frames", files.path("frames")}, cubeLine, cube,
       {"--frames"}},
      {"frames of a network", Culture::deltarandom, {"--trace", trace, "--frames", files.path("frames")}, networkLine,
       network, {"--frames"}},
      // After the header lines: files and directories that cannot be made.
      {"trace in a missing directory", Culture::nolattice, {"--trace", missing + "/t.tsv"}, populationLine, population,
       {"--trace"}, "Error: --trace: cannot create \"" + missing + "/t.tsv\": No such file or directory"},
      {"trace on a directory", Culture::smallworld, {"--trace", files.dir()}, latticeLine, lattice, {"--trace"}},
      {"trace with a line break, in a missing directory", Culture::nolattice, {"--trace", missing + "/t\n\\.tsv"},
       populationLine, population, {"--trace"},
       "Error: --trace: cannot create \"" + missing + "/t\\x0a\\\\.tsv\": No such file or directory"},
      {"groups in a missing directory", Culture::deltarandom, {"--groups", missing + "/g.tsv"}, networkLine, network,
       {"--groups", "No such file or directory"}},
      {"groups on a directory", Culture::nolattice, {"--groups", files.dir()}, populationLine, population, {"--groups"}},
      {"picture in a missing directory", Culture::smallworld, {"--picture", missing + "/p.png"}, latticeLine, lattice,
       {"--picture", "No such file or directory"}},
      {"frames under a missing directory", Culture::smallworld, {"--trace", trace, "--frames", missing + "/frames"},
       latticeLine, lattice, {"--frames"}},
      {"frames on a file", Culture::smallworld, {"--trace", trace, "--frames", aFile}, latticeLine, lattice, {"--frames"}},
      // The trace refused after the other files were checked: no frame is written either.
      {"trace refused with frames", Culture::smallworld,
       {"--trace", missing + "/t.tsv", "--frames", files.path("frames"), "--groups", files.path("g.tsv")}, latticeLine,
       lattice, {"--trace"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + describe(1, c.options, c.args));
    files.clear();
    std::ofstream(aFile) << "not a directory\n";
    const ProgramRun r = runObserved(c.program, c.options, c.args, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.substr(0, c.before.size()), c.before);
    const std::string rest = r.out.substr(c.before.size());
    // Exactly one line after the headers: the refusal, and no result line.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
    const std::string line = rest.substr(0, rest.size() - 1);
    EXPECT_EQ(line.rfind("Error: ", 0), 0u) << line;
    for (const std::string& n : c.names) EXPECT_NE(line.find(n), std::string::npos) << "'" << n << "' in " << line;
    if (!c.exact.empty()) {
      EXPECT_EQ(line, c.exact);
    }
    // No step ran: no trace row, no group sizes, no picture, no frame, no file left over. An
    // empty frames directory or a trace of its header alone would say no more than that.
    for (const std::string& name : files.names()) {
      if (name == "afile") continue;
      if (name == "frames") {
        EXPECT_TRUE(files.names(name).empty()) << "frames written";
        continue;
      }
      EXPECT_EQ(name, "t.tsv") << "a file appeared";
      EXPECT_EQ(readText(files.path(name)), traceHeader + "\n") << "trace rows written";
    }
  }
}

// ---- a write that fails during the run --------------------------------------------------

// Runs the program with files limited to `bytes` (writes past it fail as on a full disk, with
// SIGXFSZ ignored); the limit and the signal's disposition survive the exec.
ProgramRun runWithFileLimit(Culture program, const Args& options, const Args& args, rlim_t bytes) {
  std::vector<std::string> argv = {programName(program), "--seed", "9"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string path = programPath(program);
  return runInChild([&]() -> std::string {
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit: ") + std::strerror(errno);
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execv(path.c_str(), pointers.data());
    return "cannot run " + path + ": " + std::strerror(errno);
  });
}

TEST(ObservationProgram, WriteFailingInTheRunIsReportedAfterTheResult) {
  Scratch files;
  const std::string trace = files.path("t.tsv"), groups = files.path("g.tsv"), picture = files.path("p.png");
  struct Case {
    const char* what;
    Culture program;
    Args options;
    Args args;
    rlim_t limit;
    std::string message;  // the one line on standard error begins with this
    std::vector<std::string> absent;   // files written whole or not at all, not there
    std::vector<std::string> present;  // files that were written in spite of the failure
  };
  const Case cases[] = {
      // 3000 rows of some 40 bytes pass 8 KB long before the end.
      {"trace", Culture::nolattice, {"--trace", trace, "--trace-every", "1"}, {"3000", "0", "10", "3", "3", "0.3"}, 8192,
       "Error: --trace: cannot write \"" + trace + "\": File too large", {}, {}},
      // The trace fails first; the group sizes, far below the limit, are still written.
      {"trace, with groups", Culture::smallworld, {"--trace", trace, "--trace-every=1", "--groups", groups},
       {"3000", "0", "5", "2", "1", "0.1", "P", "3", "3", "0.2"}, 8192,
       "Error: --trace: cannot write \"" + trace + "\": File too large", {}, {groups}},
      {"groups", Culture::deltarandom, {"--groups", groups}, {"200", "0", "20", "2", "0.5", "D", "3", "3", "0.2"}, 12,
       "Error: --groups: ", {groups}, {}},
      {"picture", Culture::smallworld, {"--picture", picture}, {"200", "0", "5", "2", "1", "0.1", "P", "3", "3", "0.2"},
       200, "Error: --picture: ", {picture}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + describe(9, c.options, c.args));
    files.clear();
    const ProgramRun plain = runObserved(c.program, {}, c.args, 9);
    ASSERT_EQ(plain.status, 0);
    const ProgramRun r = runWithFileLimit(c.program, c.options, c.args, c.limit);
    EXPECT_EQ(r.report, "");
    EXPECT_EQ(r.out, plain.out);  // the result line is printed
    EXPECT_EQ(r.status, 74);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    for (const std::string& f : c.absent) EXPECT_FALSE(exists(f)) << f;
    for (const std::string& f : c.present) EXPECT_TRUE(exists(f)) << f;
    // A row that could not be written whole is cut back: the trace ends with a whole row.
    if (exists(trace)) {
      const std::string written = readText(trace);
      ASSERT_FALSE(written.empty());
      EXPECT_EQ(written.back(), '\n');
      EXPECT_GT(readTrace(trace).size(), 10u);
    }
    // No temporary file is left beside the files written whole.
    for (const std::string& name : files.names()) EXPECT_TRUE(name == "t.tsv" || name == "g.tsv") << name;
  }
}

// ---- files that are not the run's own ------------------------------------------------------

// A scratch character device with the numbers of the machine's full (7) or null (3) device;
// only root can make one.
bool makeDevice(const std::string& path, unsigned minorNumber) {
  return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, minorNumber)) == 0;
}

bool isCharDevice(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The one line a refused run prints after its header lines.
std::string refusalLine(const ProgramRun& r) {
  const std::size_t end = r.out.rfind('\n', r.out.size() - 2);
  return r.out.substr(end == std::string::npos ? 0 : end + 1, r.out.size() - (end == std::string::npos ? 1 : end + 2));
}

TEST(ObservationProgram, WholeFileOutputsNeverReplaceWhatIsNotARegularFile) {
  Scratch files;
  if (!makeDevice(files.path("full"), 7)) GTEST_SKIP() << "device nodes need root";
  ASSERT_EQ(mkfifo(files.path("fifo").c_str(), 0644), 0);
  const std::string device = files.path("full"), fifo = files.path("fifo");
  struct Case {
    const char* what;
    Args options;
    std::string path;
  };
  const Case cases[] = {
      {"groups on a device", {"--groups", device}, device},
      {"picture on a device", {"--picture", device}, device},
      {"checkpoint on a device", {"--checkpoint", device}, device},
      {"groups on a FIFO", {"--groups", fifo}, fifo},
      {"checkpoint on a FIFO", {"--checkpoint", fifo}, fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun r = runObserved(Culture::smallworld, c.options, latticeLine, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(refusalLine(r), "Error: " + c.options[0] + ": cannot replace " + c.path + ": it is " +
                                  (c.path == device ? "a character device" : "a FIFO") + ", not a regular file");
  }
  // A frame whose name is taken by a device fails the run when it is due, and the device stays.
  ASSERT_EQ(mkdir(files.path("F").c_str(), 0755), 0);
  ASSERT_TRUE(makeDevice(files.path("F/step-01.png"), 7));
  const ProgramRun plain = runObserved(Culture::smallworld, {}, latticeLine, 1);
  const ProgramRun framed =
      runObserved(Culture::smallworld, {"--trace", files.path("t.tsv"), "--frames", files.path("F")}, latticeLine, 1);
  EXPECT_EQ(framed.out, plain.out);
  EXPECT_EQ(framed.status, 74);
  EXPECT_EQ(framed.err, "Error: --frames: cannot replace " + files.path("F/step-01.png") +
                            ": it is a character device, not a regular file\n");
  EXPECT_TRUE(isCharDevice(device));
  EXPECT_TRUE(isCharDevice(files.path("F/step-01.png")));
  struct stat st {};
  EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

TEST(ObservationProgram, TraceGoesToAFifoOrTheNullDeviceButNoOtherDevice) {
  Scratch files;
  const std::string fifo = files.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const ProgramRun plain = runObserved(Culture::smallworld, {"--trace", files.path("t.tsv")}, latticeLine, 1);
  ASSERT_EQ(plain.status, 0);
  // Rows piped into a reader, as into a live plot, are the rows of the trace file.
  {
    std::string read;
    std::thread reader([&] { read = readText(fifo); });
    const ProgramRun piped = runObserved(Culture::smallworld, {"--trace", fifo}, latticeLine, 1);
    reader.join();
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, plain.out);
    EXPECT_TRUE(read == readText(files.path("t.tsv")));
  }
  // A checkpoint needs a trace it can cut back: refused before the FIFO is opened.
  const ProgramRun checkpointed =
      runObserved(Culture::smallworld, {"--trace", fifo, "--checkpoint", files.path("c.ckpt")}, latticeLine, 1);
  EXPECT_EQ(checkpointed.status, 1);
  EXPECT_EQ(refusalLine(checkpointed), "Error: --trace: \"" + fifo +
                                           "\" is a FIFO, which cannot be cut back to a checkpoint: --checkpoint "
                                           "needs the trace in a regular file");
  if (!makeDevice(files.path("full"), 7) || !makeDevice(files.path("null"), 3)) GTEST_SKIP() << "device nodes need root";
  const ProgramRun toNull = runObserved(Culture::smallworld, {"--trace", files.path("null")}, latticeLine, 1);
  EXPECT_EQ(toNull.status, 0) << toNull.out << toNull.err;
  EXPECT_EQ(toNull.out, plain.out);
  const ProgramRun toFull = runObserved(Culture::smallworld, {"--trace", files.path("full")}, latticeLine, 1);
  EXPECT_EQ(toFull.status, 1);
  EXPECT_EQ(refusalLine(toFull), "Error: --trace: \"" + files.path("full") +
                                     "\" is a character device, not a regular file, a FIFO, a terminal or the null device");
  EXPECT_TRUE(isCharDevice(files.path("full")));
  EXPECT_TRUE(isCharDevice(files.path("null")));
}

TEST(ObservationProgram, OutputsThroughLinksReplaceTheLinksTargets) {
  Scratch files, direct;
  const Args args = {"300", "0", "5", "2", "1", "0.1", "P", "3", "3", "0.2"};
  const ProgramRun plain = runObserved(
      Culture::smallworld,
      {"--groups", direct.path("g.tsv"), "--picture", direct.path("p.png"), "--trace", direct.path("t.tsv")}, args,
      1);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(mkdir(files.path("store").c_str(), 0755), 0);
  writeText(files.path("store/g.tsv"), "old");
  writeText(files.path("store/t.tsv"), "old");
  std::filesystem::create_symlink("store/g.tsv", files.path("g.tsv"));
  std::filesystem::create_symlink(files.path("store/p.png"), files.path("p.png"));  // dangling until written
  std::filesystem::create_symlink("store/t.tsv", files.path("t.tsv"));
  const ProgramRun linked = runObserved(
      Culture::smallworld, {"--groups", files.path("g.tsv"), "--picture", files.path("p.png"), "--trace", files.path("t.tsv")},
      args, 1);
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out, plain.out);
  for (const char* name : {"g.tsv", "p.png", "t.tsv"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::is_symlink(files.path(name)));
    EXPECT_TRUE(readText(files.path(std::string("store/") + name)) == readText(direct.path(name)));
  }
  EXPECT_EQ(files.names("store"), (std::set<std::string>{"g.tsv", "p.png", "t.tsv"}));
}

TEST(ObservationProgram, TwoOptionsThatNameOneFileAreRefused) {
  Scratch files;
  const std::string x = files.path("x");
  struct Case {
    const char* what;
    Args options;
    std::string refusal;
  };
  const Case cases[] = {
      {"trace and groups", {"--trace", x, "--groups", x}, "Error: --trace \"" + x + "\" and --groups \"" + x + "\" are one file"},
      {"trace and picture", {"--trace", x, "--picture", x}, "Error: --trace \"" + x + "\" and --picture \"" + x + "\" are one file"},
      {"checkpoint and trace", {"--checkpoint", x, "--trace", x},
       "Error: --trace \"" + x + "\" and --checkpoint \"" + x + "\" are one file"},
      {"a hard link", {"--trace", x, "--groups", files.path("hard")},
       "Error: --trace \"" + x + "\" and --groups \"" + files.path("hard") + "\" are one file"},
      {"a symbolic link", {"--groups", files.path("soft"), "--picture", x},
       "Error: --groups \"" + files.path("soft") + "\" and --picture \"" + x + "\" are one file"},
      {"a frame", {"--trace", files.path("F/step-01.png"), "--frames", files.path("F")},
       "Error: --trace \"" + files.path("F/step-01.png") + "\" is one of the files of --frames \"" + files.path("F") + "\""},
      {"trace over the checkpoint resumed from", {"--trace", x, "--resume", x},
       "Error: --trace \"" + x + "\" and --resume \"" + x + "\" are one file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files.clear();
    writeText(x, "mine\n");
    ASSERT_EQ(link(x.c_str(), files.path("hard").c_str()), 0);
    std::filesystem::create_symlink("x", files.path("soft"));
    const ProgramRun r = runObserved(Culture::smallworld, c.options, latticeLine, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.refusal + "\n");  // before anything else is printed
    EXPECT_EQ(readText(x), "mine\n");
    EXPECT_EQ(files.names(), (std::set<std::string>{"hard", "soft", "x"}));
  }
  // The file that standard output goes to, named again as the trace.
  const std::string out = files.path("out.txt");
  Args shell = {"-c", "exec \"$0\" \"$@\" > \"$OUT\"", programPath(Culture::smallworld), "--seed", "1", "--trace",
                "/dev/stdout"};
  shell.insert(shell.end(), latticeLine.begin(), latticeLine.end());
  setenv("OUT", out.c_str(), 1);
  const ProgramRun r = runProgram("/bin/sh", shell);
  unsetenv("OUT");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readText(out), "Error: --trace \"/dev/stdout\" is the file that standard output goes to\n");
}

// ---- the trace: schedule, phases and the end --------------------------------------------

// Rows of --trace-every n in a run of `last` steps: 1, n, 2n, ... and the last step.
std::vector<int64_t> everySteps(int64_t n, int64_t last) {
  std::set<int64_t> s{1, last};
  for (int64_t k = n; k <= last; k += n) s.insert(k);
  return {s.begin(), s.end()};
}

// Rows of --trace-log k: round(10^(j/k)) for j = 0, 1, ... up to the last step, and the last,
// computed in long double.
std::vector<int64_t> logSteps(int64_t k, int64_t last) {
  std::set<int64_t> s{last};
  for (int64_t j = 0;; ++j) {
    const long double v = std::pow(10.0L, static_cast<long double>(j) / static_cast<long double>(k));
    const int64_t step = std::llround(v);
    if (step > last) break;
    s.insert(step);
  }
  return {s.begin(), s.end()};
}

std::vector<int64_t> with(std::vector<int64_t> v, int64_t last) {
  v.push_back(last);
  return v;
}

TEST(ObservationProgram, TraceRowsFollowTheScheduleToTheEnd) {
  // Ten rows per decade, worked out by hand from 10^(j/10) up to 10^3.
  const std::vector<int64_t> decades = {1,   2,   3,   4,   5,   6,   8,   10,  13,  16,  20,  25,  32,  40,
                                        50,  63,  79,  100, 126, 158, 200, 251, 316, 398, 501, 631, 794};
  // Three per decade by hand: 1, 2.15, 4.64, 10, 21.5, 46.4, ...
  const std::vector<int64_t> thirds = {1, 2, 5, 10, 22, 46, 100, 215, 464, 1000};
  struct Case {
    const char* what;
    Culture program;
    Args options;  // after --trace
    Args args;
    std::vector<int64_t> steps;
    std::size_t transientRows;  // the first rows that are in the transient
    std::string end;
  };
  const Case cases[] = {
      {"every 7, transient of 5", Culture::smallworld, {"--trace-every", "7"},
       {"30", "5", "5", "2", "1", "0.1", "P", "3", "3", "0.2"}, everySteps(7, 35), 1, "limit"},
      {"every step", Culture::nolattice, {"--trace-every=1"}, {"12", "3", "6", "2", "3", "0.3"}, everySteps(1, 15), 3,
       "limit"},
      {"every beyond the run", Culture::deltarandom, {"--trace-every", "1000"},
       {"50", "0", "20", "2", "0.5", "D", "2", "3", "0.2"}, {1, 50}, 0, "limit"},
      {"default schedule", Culture::nolattice, {}, {"900", "0", "8", "3", "3", "0.2"}, with(decades, 900), 0, "limit"},
      {"three per decade", Culture::smallworld, {"--trace-log", "3"}, {"2000", "100", "4", "1", "1", "0", "P", "3", "3", "0.1"},
       with(thirds, 2100), 7, "limit"},
      {"one per decade", Culture::nolattice, {"--trace-log=1"}, {"5000", "0", "5", "2", "2", "0.5"}, {1, 10, 100, 1000, 5000},
       0, "limit"},
      {"forty per decade", Culture::deltarandom, {"--trace-log", "40"}, {"300", "0", "20", "2", "0.5", "D", "2", "3", "0.2"},
       logSteps(40, 300), 0, "limit"},
      {"seven per decade, ending on a scheduled step", Culture::nolattice, {"--trace-log", "7"},
       {"1000", "0", "5", "2", "2", "0.5"}, logSteps(7, 1000), 0, "limit"},
      // Ended by the check: at step 1 with one trait, at step 4000002 and at step 10000001.
      {"frozen at the first step", Culture::smallworld, {}, {"1000000000000", "0", "3", "2", "1", "0.5", "P", "2", "1", "0.5"},
       {1}, 0, "frozen"},
      {"network frozen at the first step", Culture::deltarandom, {},
       {"1000000000000", "0", "20", "2", "0.5", "D", "2", "1", "0.5"}, {1}, 0, "frozen"},
      {"frozen at the second check", Culture::smallworld, {}, {"5000000", "0", "3", "2", "1", "0", "P", "2", "2", "0"},
       logSteps(10, 4000002), 0, "frozen"},
      {"population frozen at the first check", Culture::nolattice, {}, {"10000005", "0", "3", "2", "1", "0.5"},
       logSteps(10, 10000001), 0, "frozen"},
      // No step: one row at step 0.
      {"no step", Culture::smallworld, {}, {"0", "0", "4", "2", "1", "0", "P", "2", "2", "0.5"}, {0}, 0, "none"},
      {"no step, every 5", Culture::nolattice, {"--trace-every", "5"}, {"0", "0", "6", "2", "3", "0.3"}, {0}, 0, "none"},
      // Only a transient: its last row ends the run.
      {"transient only", Culture::nolattice, {}, {"0", "20", "6", "2", "3", "0.3"}, logSteps(10, 20), 11, "limit"},
      // An early end in the transient ends the transient only; the measured steps follow.
      {"early end in the transient", Culture::smallworld, {}, {"5", "1000000000000", "3", "2", "1", "0.5", "O", "2", "1", "0.5"},
       {1, 2, 3, 4, 5, 6}, 1, "limit"},
      {"early end in the transient, nothing measured", Culture::smallworld, {},
       {"0", "1000000000000", "3", "2", "1", "0.5", "P", "2", "1", "0.5"}, {1}, 1, "frozen"},
  };
  for (const Case& c : cases) {
    Scratch files;
    Args options = {"--trace", files.path("t.tsv")};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(std::string(c.what) + ": " + describe(5, options, c.args));
    const ProgramRun r = runObserved(c.program, options, c.args, 5);
    ASSERT_EQ(r.status, 0);
    const std::vector<TraceRow> rows = readTrace(files.path("t.tsv"));
    std::vector<int64_t> steps;
    for (const TraceRow& row : rows) steps.push_back(row.step);
    EXPECT_EQ(steps, c.steps);
    ASSERT_FALSE(rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].phase, i < c.transientRows ? "transient" : "measured") << "row at step " << rows[i].step;
      EXPECT_EQ(rows[i].end, i + 1 == rows.size() ? c.end : "") << "row at step " << rows[i].step;
      if (i > 0) {
        EXPECT_GE(rows[i].copies, rows[i - 1].copies) << "row at step " << rows[i].step;
      }
      if (c.args.back() == "0") {  // a field never met changes no agent
        EXPECT_EQ(rows[i].fieldActive, "0") << "row at step " << rows[i].step;
      }
    }
    const std::string& traits = c.args[c.args.size() - 2];
    if (c.end == "frozen" && c.args.back() != "1") {
      // The check ended the run: no link (or pair) joins agents that could still interact.
      EXPECT_EQ(rows.back().activeLinks, "0");
    }
    if (traits == "1") {  // one trait: one culture, a single group of everybody
      for (const TraceRow& row : rows) {
        EXPECT_EQ(row.groups, 1);
        EXPECT_EQ(row.largest, "1");
        EXPECT_EQ(row.second, "0");
      }
    }
    if (c.end == "none") {
      EXPECT_EQ(rows.back().copies, 0);
    }
  }
}

// Counting the active pairs of 300 distinct cultures of 8 features would take far more
// comparisons than a first row may spend (300 * 8): the column is left empty there, and
// filled again once the population has settled into few cultures.
TEST(ObservationProgram, UncountedActivePairsLeaveTheColumnEmpty) {
  Scratch files;
  const Args args = {"3000000", "0", "300", "8", "3", "0"};
  const ProgramRun r = runObserved(Culture::nolattice, {"--trace", files.path("t.tsv")}, args, 3);
  ASSERT_EQ(r.status, 0);
  const std::vector<TraceRow> rows = readTrace(files.path("t.tsv"));
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows.front().activeLinks, "");
  EXPECT_GT(rows.front().groups, 250);
  EXPECT_NE(rows.back().activeLinks, "");
  EXPECT_LT(rows.back().groups, 10);
}

// ---- group sizes ------------------------------------------------------------------------

TEST(ObservationProgram, GroupSizesAgreeWithTheTraceAndTheResultLine) {
  struct Case {
    Culture program;
    Args args;
    int64_t agents;
  };
  const Case cases[] = {
      {Culture::nolattice, {"2000", "0", "30", "3", "5", "0.1"}, 30},
      {Culture::nolattice, {"300", "50", "12", "2", "4", "0"}, 12},
      {Culture::nolattice, {"100", "0", "40", "0", "3", "0.5"}, 40},  // no features: one culture
      {Culture::smallworld, {"3000", "0", "6", "2", "1", "0.1", "P", "3", "4", "0.2"}, 36},
      {Culture::smallworld, {"2000", "10", "30", "1", "2", "0.3", "O", "4", "6", "0"}, 30},
      {Culture::smallworld, {"5000000", "0", "3", "2", "1", "0", "P", "2", "2", "0"}, 9},  // settled at 4000002
      {Culture::smallworld, {"1000000000000", "0", "3", "2", "1", "0.5", "P", "2", "1", "0.5"}, 9},
      {Culture::deltarandom, {"2000", "0", "40", "2", "0.5", "D", "3", "3", "0.2"}, 40},
      {Culture::deltarandom, {"1000", "0", "25", "3", "0.5", "D", "5", "10", "0.5"}, 25},
  };
  int64_t seed = 70;
  for (const Case& c : cases) {
    ++seed;
    Scratch files;
    const Args options = {"--trace", files.path("t.tsv"), "--groups", files.path("g.tsv")};
    SCOPED_TRACE(programName(c.program) + " " + describe(seed, options, c.args));
    const ProgramRun r = runObserved(c.program, options, c.args, seed);
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> lines = linesOf(readText(files.path("g.tsv")));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "size\tcount");
    int64_t agents = 0, groups = 0, lastSize = 0;
    std::vector<int64_t> sizes;  // every group's size, in increasing order
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> f = fieldsOf(lines[i]);
      ASSERT_EQ(f.size(), 2u) << lines[i];
      const int64_t size = std::stoll(f[0]), count = std::stoll(f[1]);
      EXPECT_GT(size, lastSize) << lines[i];
      EXPECT_GE(count, 1) << lines[i];
      lastSize = size;
      agents += size * count;
      groups += count;
      sizes.insert(sizes.end(), static_cast<std::size_t>(count), size);
    }
    EXPECT_EQ(agents, c.agents);
    const int64_t largest = sizes.back();
    const int64_t second = sizes.size() > 1 ? sizes[sizes.size() - 2] : 0;
    const std::vector<TraceRow> rows = readTrace(files.path("t.tsv"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().largest, share(largest, c.agents));
    EXPECT_EQ(rows.back().second, share(second, c.agents));
    EXPECT_EQ(rows.back().groups, groups);
    const std::vector<std::string> result = fieldsOf(linesOf(r.out).back());
    ASSERT_EQ(result.size(), 5u) << r.out;
    if (c.program != Culture::nolattice) {
      // The result line's fractions: single-precision quotients, a lone largest agent as 0.
      char text[32];
      const float nnf = static_cast<float>(c.agents);
      std::snprintf(text, sizeof text, "%f", largest == 1 ? 0.0 : static_cast<double>(static_cast<float>(largest) / nnf));
      EXPECT_EQ(result[3], text);
      std::snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(second) / nnf));
      EXPECT_EQ(result[4], text);
    }
    if (groups == 1) {
      EXPECT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1], std::to_string(c.agents) + "\t1");
    }
  }
}

// ---- connected domains, the last copy, the state written out ------------------------------

// A size distribution as --groups and --domains write it: size -> count.
std::map<int64_t, int64_t> sizeFile(const std::string& path) {
  std::map<int64_t, int64_t> countOf;
  const std::vector<std::string> lines = linesOf(readText(path));
  EXPECT_FALSE(lines.empty()) << path;
  if (lines.empty()) return countOf;
  EXPECT_EQ(lines[0], "size\tcount") << path;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = fieldsOf(lines[i]);
    if (f.size() != 2) {
      ADD_FAILURE() << path << ": " << lines[i];
      continue;
    }
    countOf[std::stoll(f[0])] = std::stoll(f[1]);
  }
  return countOf;
}

// A plain union-find, sharing no code with the programs.
struct PlainSets {
  std::vector<int64_t> up;
  explicit PlainSets(int64_t n) : up(static_cast<std::size_t>(n)) {
    for (int64_t i = 0; i < n; ++i) up[static_cast<std::size_t>(i)] = i;
  }
  int64_t root(int64_t a) {
    while (up[static_cast<std::size_t>(a)] != a) a = up[static_cast<std::size_t>(a)];
    return a;
  }
  void join(int64_t a, int64_t b) { up[static_cast<std::size_t>(root(a))] = root(b); }
  std::map<int64_t, int64_t> sizes() {
    std::map<int64_t, int64_t> sizeOfRoot, countOf;
    for (int64_t i = 0; i < static_cast<int64_t>(up.size()); ++i) ++sizeOfRoot[root(i)];
    for (const auto& [r, size] : sizeOfRoot) ++countOf[size];
    return countOf;
  }
};

int64_t largestOf(const std::map<int64_t, int64_t>& countOf) { return countOf.empty() ? 0 : countOf.rbegin()->first; }
int64_t countOf(const std::map<int64_t, int64_t>& sizes) {
  int64_t n = 0;
  for (const auto& [size, count] : sizes) n += count;
  return n;
}

// Domains counted by a plain union-find over the --network rows and the --cultures rows agree
// with --domains and the trace's last row; groups from the cultures agree with --groups, the
// trace and the result line; on many seeds of every topology.
TEST(ObservationProgram, DomainsAgreeWithAPlainCountOverTheWrittenNetworkAndCultures) {
  struct Case {
    Culture program;
    Args args;
    bool grid;  // the cultures carry x and y
  };
  const Case cases[] = {
      {Culture::smallworld, {"3000", "0", "8", "2", "1", "0", "P", "3", "3", "0.1"}, true},
      {Culture::smallworld, {"20000", "0", "10", "2", "2", "0.1", "O", "2", "4", "0.3"}, true},
      {Culture::smallworld, {"5000", "100", "40", "1", "3", "0", "O", "2", "3", "0"}, false},
      {Culture::smallworld, {"5000", "0", "4", "3", "1", "0.2", "P", "3", "2", "0.2"}, false},
      {Culture::deltarandom, {"4000", "0", "50", "2", "0.5", "D", "3", "3", "0.2"}, false},
      {Culture::deltarandom, {"4000", "0", "40", "3", "0", "J", "2", "2", "0"}, false},
      {Culture::nolattice, {"2000", "0", "30", "3", "3", "0.1"}, false},
      {Culture::nolattice, {"200", "0", "12", "0", "3", "0.5"}, false},  // no features: one culture
  };
  for (const Case& c : cases) {
    for (int64_t seed = 1; seed <= 12; ++seed) {
      Scratch files;
      const Args options = {"--trace",    files.path("t.tsv"), "--domains", files.path("d.tsv"),
                            "--groups",   files.path("g.tsv"), "--cultures", files.path("c.tsv")};
      const bool withNetwork = c.program != Culture::nolattice;
      Args all = options;
      if (withNetwork) all.insert(all.end(), {"--network", files.path("n.tsv")});
      SCOPED_TRACE(programName(c.program) + " " + describe(seed, all, c.args));
      const ProgramRun r = runObserved(c.program, all, c.args, seed);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // The cultures: a header, then one row per agent in order.
      const std::vector<std::string> rows = linesOf(readText(files.path("c.tsv")));
      ASSERT_GE(rows.size(), 2u);
      const int64_t features = std::stoll(c.args[c.program == Culture::nolattice ? 3 : c.program == Culture::smallworld ? 7 : 6]);
      std::string header = c.grid ? "agent\tx\ty" : "agent";
      for (int64_t f = 0; f < features; ++f) header += "\tf" + std::to_string(f);
      EXPECT_EQ(rows[0], header);
      const auto agents = static_cast<int64_t>(rows.size()) - 1;
      std::vector<std::vector<std::string>> culture(static_cast<std::size_t>(agents));
      const std::size_t skip = c.grid ? 3 : 1;
      const int64_t side = c.grid ? std::stoll(c.args[2]) : 0;
      for (int64_t n = 0; n < agents; ++n) {
        const std::vector<std::string> f = fieldsOf(rows[static_cast<std::size_t>(n) + 1]);
        ASSERT_EQ(static_cast<int64_t>(f.size()), static_cast<int64_t>(skip) + features) << rows[static_cast<std::size_t>(n) + 1];
        EXPECT_EQ(f[0], std::to_string(n));
        if (c.grid) {
          EXPECT_EQ(f[1], std::to_string(n % side));
          EXPECT_EQ(f[2], std::to_string(n / side));
        }
        culture[static_cast<std::size_t>(n)].assign(f.begin() + static_cast<std::ptrdiff_t>(skip), f.end());
      }
      // Groups: equal cultures anywhere. Domains: equal cultures joined by a link, either way.
      PlainSets groups(agents), domains(agents);
      std::map<std::vector<std::string>, int64_t> firstOf;
      for (int64_t n = 0; n < agents; ++n) {
        const auto [at, fresh] = firstOf.emplace(culture[static_cast<std::size_t>(n)], n);
        if (!fresh) groups.join(n, at->second);
      }
      if (withNetwork) {
        for (const std::string& line : linesOf(readText(files.path("n.tsv")))) {
          const std::vector<std::string> f = fieldsOf(line);
          ASSERT_EQ(f.size(), 2u) << line;
          const int64_t a = std::stoll(f[0]), b = std::stoll(f[1]);
          ASSERT_TRUE(a >= 0 && a < agents && b >= 0 && b < agents) << line;
          if (culture[static_cast<std::size_t>(a)] == culture[static_cast<std::size_t>(b)]) domains.join(a, b);
        }
      } else {
        domains = groups;  // every pair is linked
      }
      const std::map<int64_t, int64_t> groupSizes = groups.sizes(), domainSizes = domains.sizes();
      EXPECT_EQ(sizeFile(files.path("g.tsv")), groupSizes);
      EXPECT_EQ(sizeFile(files.path("d.tsv")), domainSizes);
      const std::vector<TraceRow> trace = readTrace(files.path("t.tsv"));
      ASSERT_FALSE(trace.empty());
      const TraceRow& last = trace.back();
      EXPECT_EQ(last.largest, share(largestOf(groupSizes), agents));
      EXPECT_EQ(last.groups, countOf(groupSizes));
      EXPECT_EQ(last.domainLargest, share(largestOf(domainSizes), agents));
      EXPECT_EQ(last.domains, countOf(domainSizes));
      EXPECT_EQ(last.sweeps, share(last.step, agents));
      if (c.program != Culture::nolattice) {
        char text[32];
        const int64_t largest = largestOf(groupSizes);
        std::snprintf(text, sizeof text, "%f",
                      largest == 1 ? 0.0 : static_cast<double>(static_cast<float>(largest) / static_cast<float>(agents)));
        EXPECT_EQ(fieldsOf(linesOf(r.out).back())[3], text);
      }
    }
  }
}

// Under the field, one culture spreads over scattered agents: one large group, small domains.
TEST(ObservationProgram, GroupsAndDomainsDifferUnderTheField) {
  Scratch files;
  const Args args = {"200000", "0", "30", "2", "1", "0", "P", "5", "20", "0.2"};
  const ProgramRun r = runObserved(Culture::smallworld, {"--trace", files.path("t.tsv")}, args, 4);
  ASSERT_EQ(r.status, 0);
  const TraceRow last = readTrace(files.path("t.tsv")).back();
  const double group = std::stod(last.largest), domain = std::stod(last.domainLargest);
  EXPECT_GT(group, 3 * domain) << "largest group " << group << ", largest domain " << domain;
  EXPECT_GT(last.domains, last.groups);
}

// last_copy is the step of the latest row whose copies grew, with a row at every step; a
// frozen run's last row gives its freezing time, whatever the cadence of the check.
TEST(ObservationProgram, LastCopyIsTheStepOfTheMostRecentCopy) {
  struct LastCopyCase {
    Line line;
    const char* every;  // rows every so many steps: 1 shows every copy's own step
  };
  const LastCopyCase cases[] = {
      {{Culture::smallworld, {"3000", "200", "5", "2", "1", "0.1", "P", "3", "3", "0.2"}}, "1"},
      {{Culture::nolattice, {"3000", "0", "20", "3", "4", "0.1"}}, "1"},
      {{Culture::deltarandom, {"3000", "0", "30", "2", "0.5", "D", "3", "3", "0"}}, "1"},
      // Frozen long before the check of step 4000001 ends the run.
      {{Culture::smallworld, {"6000000", "0", "3", "2", "1", "0", "P", "2", "2", "0"}}, "20000"},
  };
  for (const auto& [l, every] : cases) {
    Scratch files;
    SCOPED_TRACE(programName(l.program) + " " + describe(5, {}, l.args));
    const ProgramRun r = runObserved(l.program, {"--trace", files.path("t.tsv"), "--trace-every", every}, l.args, 5);
    ASSERT_EQ(r.status, 0);
    const std::vector<TraceRow> rows = readTrace(files.path("t.tsv"));
    ASSERT_GT(rows.size(), 100u);
    // Between two rows whose copies differ, the last copy falls after the first row's step and
    // at or before the second's; where they are equal, it stays. Row by row, that is its step.
    int64_t copies = 0, lastCopy = 0, step = 0;
    for (const TraceRow& row : rows) {
      if (row.copies > copies) {
        EXPECT_GT(row.lastCopy, step) << "row at step " << row.step;
        EXPECT_LE(row.lastCopy, row.step) << "row at step " << row.step;
        if (std::string(every) == "1") {
          EXPECT_EQ(row.lastCopy, row.step);
        }
      } else {
        EXPECT_EQ(row.lastCopy, lastCopy) << "row at step " << row.step;
      }
      copies = row.copies;
      lastCopy = row.lastCopy;
      step = row.step;
    }
    EXPECT_GT(lastCopy, 0);
    if (rows.back().end == "frozen") {
      EXPECT_LT(lastCopy, 4000002);
    }
  }
}

TEST(ObservationProgram, PicturesByDomainColourEachDomain) {
  Scratch files;
  const Args args = {"200000", "0", "20", "2", "1", "0", "P", "5", "20", "0.2"};
  const ProgramRun byGroup = runObserved(Culture::smallworld, {"--picture", files.path("g.png")}, args, 4);
  const ProgramRun byDomain =
      runObserved(Culture::smallworld, {"--picture", files.path("d.png"), "--picture-by", "domain"}, args, 4);
  EXPECT_EQ(byGroup.status, 0);
  EXPECT_EQ(byDomain.out, byGroup.out);
  EXPECT_FALSE(readText(files.path("g.png")) == readText(files.path("d.png")));
  // Where every domain is a group, the two pictures are one.
  const Args population = {"2000", "0", "30", "3", "3", "0.1"};
  const Args traced = {"--trace", files.path("t.tsv")};
  runObserved(Culture::nolattice, joined(traced, {"--picture", files.path("pg.png")}), population, 4);
  runObserved(Culture::nolattice, joined(traced, {"--picture", files.path("pd.png"), "--picture-by", "domain"}), population, 4);
  EXPECT_TRUE(readText(files.path("pg.png")) == readText(files.path("pd.png")));
  const ProgramRun alone = runObserved(Culture::smallworld, {"--picture-by", "domain"}, args, 4);
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.out, "Error: --picture-by colours the pictures of --picture or --frames, neither of which is given\n");
  const ProgramRun other = runObserved(Culture::smallworld, {"--picture", files.path("x.png"), "--picture-by", "groups"}, args, 4);
  EXPECT_EQ(other.out, "Error: --picture-by needs group or domain, not \"groups\"\n");
  const ProgramRun network = runObserved(Culture::nolattice, {"--network", files.path("n.tsv")}, population, 4);
  EXPECT_EQ(network.status, 1);
  EXPECT_EQ(refusalLine(network), "Error: --network: this population has no network: every agent meets every other");
}

// ---- pictures and frames ----------------------------------------------------------------

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The grid picture of a side x side lattice: cells of ceil(512 / side) pixels.
TEST(ObservationProgram, GridPictureHasSquareCellsAtLeast512Wide) {
  for (const int64_t side : {1, 2, 3, 7, 256, 257, 600}) {
    Scratch files;
    const Args args = {"1", "0", std::to_string(side), "2", "1", "0", "P", "2", "3", "0.2"};
    SCOPED_TRACE(describe(2, {"--picture"}, args));
    const ProgramRun r = runObserved(Culture::smallworld, {"--picture", files.path("p.png")}, args, 2);
    EXPECT_EQ(r.status, 0) << r.out;
    if (r.status != 0) continue;
    const int64_t pixels = side * ceilDiv(512, side);
    const PngSize s = pngSize(files.path("p.png"));
    EXPECT_EQ(s.width, pixels);
    EXPECT_EQ(s.height, pixels);
  }
}

// The space-time diagram: one column per trace row (every 2^k-th beyond 4096), widened to
// at least 512 pixels, one row per node up to 2048.
TEST(ObservationProgram, SpaceTimePictureHasAColumnPerTraceRow) {
  struct Case {
    Culture program;
    Args options;
    Args args;
    int64_t nodes;
  };
  const Case cases[] = {
      {Culture::nolattice, {}, {"40", "0", "5", "2", "2", "0.3"}, 5},
      {Culture::nolattice, {}, {"5", "0", "3000", "2", "2", "0.3"}, 3000},
      {Culture::nolattice, {"--trace-every", "1"}, {"600", "0", "4", "2", "2", "0.3"}, 4},
      {Culture::nolattice, {"--trace-every", "1"}, {"5000", "0", "3", "2", "2", "0.3"}, 3},
      {Culture::nolattice, {}, {"0", "0", "7", "2", "2", "0.3"}, 7},  // the one row at step 0
      {Culture::deltarandom, {"--trace-every=3"}, {"100", "10", "20", "2", "0.5", "D", "2", "3", "0.2"}, 20},
      {Culture::smallworld, {}, {"300", "0", "30", "1", "2", "0.1", "P", "3", "3", "0.2"}, 30},
      {Culture::smallworld, {"--trace-log", "4"}, {"300", "0", "3", "3", "1", "0.1", "P", "3", "3", "0.2"}, 27},
      {Culture::smallworld, {}, {"300", "0", "6", "0", "1", "0.1", "P", "3", "3", "0.2"}, 6},
  };
  for (const Case& c : cases) {
    Scratch files;
    Args options = {"--trace", files.path("t.tsv"), "--picture", files.path("p.png")};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(programName(c.program) + " " + describe(4, options, c.args));
    const ProgramRun r = runObserved(c.program, options, c.args, 4);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto rows = static_cast<int64_t>(readTrace(files.path("t.tsv")).size());
    int64_t stride = 1;
    while (ceilDiv(rows, stride) > 4096) stride *= 2;
    const int64_t columns = ceilDiv(rows, stride);
    const PngSize s = pngSize(files.path("p.png"));
    EXPECT_EQ(s.width, columns * ceilDiv(512, columns)) << rows << " rows";
    EXPECT_EQ(s.height, std::min<int64_t>(c.nodes, 2048));
  }
}

// One frame per trace row, named by its step padded to the digits of simT + tranT, each the
// grid picture.
TEST(ObservationProgram, FramesOnePerTraceRowNamedByTheStep) {
  struct Case {
    Args options;
    Args args;
    int64_t side;
    int digits;
  };
  const Case cases[] = {
      {{"--trace-every", "7"}, {"30", "5", "5", "2", "1", "0.1", "P", "3", "3", "0.2"}, 5, 2},
      {{}, {"1000", "0", "4", "2", "1", "0.1", "O", "3", "3", "0.2"}, 4, 4},
      {{}, {"1000000000000", "0", "3", "2", "1", "0.5", "P", "2", "1", "0.5"}, 3, 13},  // frozen at step 1
      {{}, {"0", "0", "6", "2", "1", "0", "P", "2", "2", "0.5"}, 6, 1},                 // the row at step 0
  };
  for (const Case& c : cases) {
    Scratch files;
    // The directory is made by the run.
    Args options = {"--trace", files.path("t.tsv"), "--frames", files.path("frames")};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(describe(6, options, c.args));
    const ProgramRun r = runObserved(Culture::smallworld, options, c.args, 6);
    ASSERT_EQ(r.status, 0) << r.out;
    std::set<std::string> expected;
    for (const TraceRow& row : readTrace(files.path("t.tsv"))) {
      std::string step = std::to_string(row.step);
      step.insert(0, static_cast<std::size_t>(std::max<int>(c.digits - static_cast<int>(step.size()), 0)), '0');
      expected.insert("step-" + step + ".png");
    }
    EXPECT_EQ(files.names("frames"), expected);
    const int64_t pixels = c.side * ceilDiv(512, c.side);
    for (const std::string& name : files.names("frames")) {
      const PngSize s = pngSize(files.path("frames/" + name));
      EXPECT_EQ(s.width, pixels) << name;
      EXPECT_EQ(s.height, pixels) << name;
    }
  }
}

}  // namespace
