// culture_sweep: grids and seeds in process, whole sweeps of the real programs end to end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "run_program.h"
#include "scratch.h"
#include "sweep.h"

extern char** environ;

namespace {

const std::string binDir = KOVRA_BIN_DIR;
const std::string tool = binDir + "/culture_sweep";
const std::string nolatticeHeader =
    "program\tsimT\ttranT\tsize\tFeatures\tTraits\tB\treplica\tseed\tout_Features\tout_B\t"
    "out_Traits\tlargest\tsecond\tstatus\tseconds\tstderr\n";

using Row = std::vector<std::string>;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

// The rows of a result file after its header, each split into cells.
std::vector<Row> rowsOf(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) rows.push_back(split(line, '\t'));
  return rows;
}

// Rows without their wall seconds (column 15 of a culture_nolattice file), sorted: what two
// runs of the same sweep must agree on.
std::vector<Row> comparable(std::vector<Row> rows, size_t secondsCell = 15) {
  for (Row& r : rows)
    if (r.size() > secondsCell) r.erase(r.begin() + static_cast<std::ptrdiff_t>(secondsCell));
  std::sort(rows.begin(), rows.end());
  return rows;
}

class SweepDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }
  Scratch scratch_{"sweep"};
};

// Starts path with args (and env when not empty), standard output and error into files;
// in a process group of its own when newGroup is set.
pid_t start(const std::string& path, const std::vector<std::string>& args,
            const std::string& outFile, const std::string& errFile, bool newGroup = false,
            const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (newGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  std::vector<std::string> strings = {path};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env;
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                             env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

int waitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// This process's environment with PATH replaced.
std::vector<std::string> environmentWithPath(const std::string& pathValue) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
  env.push_back("PATH=" + pathValue);
  return env;
}

bool gnuplotInstalled() {
  for (const std::string& dir : split(std::getenv("PATH") ? std::getenv("PATH") : "", ':'))
    if (!dir.empty() && access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
  return false;
}

// ---------------------------------------------------------------------------------------

struct GridCase {
  const char* arg;
  std::vector<std::string> values;  // empty: the argument is rejected
};

TEST(SweepGrid, ValuesListsAndRanges) {
  const GridCase cases[] = {
      // A plain value is passed on as written, also when it looks like a number.
      {"1.50", {"1.50"}},
      {"P", {"P"}},
      {"10,20,30", {"10", "20", "30"}},
      // Decimal steps without drift: 3 * 0.1 in binary prints 0.30000000000000004.
      {"0:0.5:0.05",
       {"0", "0.05", "0.1", "0.15", "0.2", "0.25", "0.3", "0.35", "0.4", "0.45", "0.5"}},
      {"0:1:0.1", {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
      // Inclusive when the step lands on hi; stops below hi otherwise.
      {"1:10:3", {"1", "4", "7", "10"}},
      {"1:9:3", {"1", "4", "7"}},
      {"0.5:0.1:-0.2", {"0.5", "0.3", "0.1"}},
      {"-1:1:0.5", {"-1", "-0.5", "0", "0.5", "1"}},
      {"2:2:1", {"2"}},
      {"1,5:7:1,0.25", {"1", "5", "6", "7", "0.25"}},
      // Rejected: not a range, no value, malformed numbers, empty items, repeats.
      {"1:2", {}},
      {"1:2:3:4", {}},
      {"1:2:0", {}},
      {"2:1:1", {}},
      {"1:2:-1", {}},
      {"a:2:1", {}},
      {"1e-3:1:1", {}},
      {"1,,2", {}},
      {"", {}},
      {"1,1", {}},
      {"1:3:1,2", {}},
      {"0:1000000:0.000001", {}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.arg);
    std::vector<std::string> values;
    std::string err;
    const bool ok = sweep::expandValues(c.arg, values, err);
    EXPECT_EQ(ok, !c.values.empty()) << err;
    if (ok) {
      EXPECT_EQ(values, c.values);
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
}

TEST(SweepSeeds, PermutationIsABijection) {
  for (const uint64_t n : {1ull, 2ull, 3ull, 1000ull, 4097ull, 65536ull})
    for (const uint64_t key : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
      SCOPED_TRACE("n " + std::to_string(n) + " key " + std::to_string(key));
      std::vector<bool> hit(n, false);
      for (uint64_t x = 0; x < n; ++x) {
        const uint64_t y = sweep::permuteBelow(key, x, n);
        ASSERT_LT(y, n);
        ASSERT_FALSE(hit[y]) << "x " << x;
        hit[y] = true;
      }
    }
  // Another key gives another order.
  size_t moved = 0;
  for (uint64_t x = 0; x < 1000; ++x)
    moved += sweep::permuteBelow(1, x, 1000) != sweep::permuteBelow(2, x, 1000);
  EXPECT_GT(moved, 900u);
}

TEST(SweepSeeds, RunSeedsAreDistinctStreams) {
  // The programs' stream tells seeds apart by magnitude modulo 10^9: seeds must lie in
  // 0..999999999 and differ for every run of a sweep.
  for (const int64_t base : {int64_t{1}, int64_t{-7}, INT64_MIN}) {
    SCOPED_TRACE(base);
    std::set<int64_t> seen;
    for (uint64_t i = 0; i < 100000; ++i) {
      const int64_t s = sweep::runSeed(base, i);
      ASSERT_GE(s, 0);
      ASSERT_LT(s, 1000000000);
      ASSERT_TRUE(seen.insert(s).second) << "index " << i;
    }
  }
}

// ---------------------------------------------------------------------------------------

// The sweep keeps its own copy of every program's positional arguments (for the header and the
// argument count): it must be the names of the program's usage line, "Usage: <program>
// [options] <names...>", in order, or rows would file values under the wrong names.
TEST(SweepPrograms, ParameterNamesAreTheUsageLineOfEveryProgram) {
  for (const std::string program :
       {"culture_smallworld", "culture_deltarandom", "culture_nolattice"}) {
    SCOPED_TRACE(program);
    const ProgramRun r = runProgram(binDir + "/" + program, {"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string usage = r.out.substr(0, r.out.find('\n'));
    const std::string prefix = "Usage: " + program + " [options] ";
    if (usage.compare(0, prefix.size(), prefix) != 0) {
      ADD_FAILURE() << "usage line does not start with \"" << prefix << "\": " << usage;
      continue;
    }
    EXPECT_EQ(split(usage.substr(prefix.size()), ' '), sweep::parameterNames(program)) << usage;
  }
}

TEST(SweepPrograms, OnlyTheThreeProgramsHaveParameters) {
  // No parameters is how the sweep refuses a program: near misses must not match one.
  for (const char* program : {"culture_nowhere", "", "culture_sweep", "Culture_nolattice",
                              "culture_nolattice ", "./culture_nolattice", "culture_small"}) {
    SCOPED_TRACE(std::string("\"") + program + "\"");
    EXPECT_EQ(sweep::parameterNames(program), std::vector<std::string>());
  }
}

// ---------------------------------------------------------------------------------------

using SweepRun = SweepDir;

TEST_F(SweepRun, RowsAndSeedsOfASmallSweep) {
  const std::string file = path("b.tsv");
  const std::vector<std::string> grid = {"culture_nolattice", "2000", "0", "12", "3", "4", "0,0.5"};
  auto sweepArgs = [&](const std::string& out, const std::string& base) {
    std::vector<std::string> a = {"run", "--out", out, "--replicas", "2", "--seed-base", base,
                                  "--jobs", "3"};
    a.insert(a.end(), grid.begin(), grid.end());
    return a;
  };
  const ProgramRun r = runProgram(tool, sweepArgs(file, "7"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string text = readText(file);
  ASSERT_EQ(text.substr(0, nolatticeHeader.size()), nolatticeHeader);
  const std::vector<Row> rows = rowsOf(text);
  ASSERT_EQ(rows.size(), 4u);

  // Run i is replica i / 2 + 1 of the i mod 2-th value of B.
  const std::map<std::pair<std::string, std::string>, uint64_t> index = {
      {{"0", "1"}, 0}, {{"0.5", "1"}, 1}, {{"0", "2"}, 2}, {{"0.5", "2"}, 3}};
  std::set<std::pair<std::string, std::string>> seenRuns;
  std::set<std::string> seeds;
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), 17u);
    const std::string b = row[6], replica = row[7], seed = row[8];
    SCOPED_TRACE("B " + b + " replica " + replica + " seed " + seed);
    EXPECT_EQ(Row(row.begin(), row.begin() + 6),
              Row({"culture_nolattice", "2000", "0", "12", "3", "4"}));
    ASSERT_TRUE(index.count({b, replica}));
    EXPECT_TRUE(seenRuns.insert({b, replica}).second);
    EXPECT_EQ(seed, std::to_string(sweep::runSeed(7, index.at({b, replica}))));
    seeds.insert(seed);
    EXPECT_EQ(row[14], "0");
    EXPECT_GE(std::stod(row[15]), 0.0);
    EXPECT_EQ(row[16], "");
    // The row holds what the program prints for that seed.
    const ProgramRun direct = runProgram(binDir + "/culture_nolattice",
                                         {"--seed", seed, "2000", "0", "12", "3", "4", b});
    ASSERT_EQ(direct.status, 0);
    const std::vector<std::string> lines = split(direct.out, '\n');  // ends with ""
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Row(row.begin() + 9, row.begin() + 14), split(lines[lines.size() - 2], '\t'));
  }
  EXPECT_EQ(seeds.size(), 4u);

  // The same command reproduces the sweep; another base gives other seeds.
  const std::string again = path("again.tsv"), other = path("other.tsv");
  ASSERT_EQ(runProgram(tool, sweepArgs(again, "7")).status, 0);
  EXPECT_EQ(comparable(rowsOf(readText(again))), comparable(rows));
  ASSERT_EQ(runProgram(tool, sweepArgs(other, "8")).status, 0);
  for (const Row& row : rowsOf(readText(other))) EXPECT_EQ(seeds.count(row[8]), 0u) << row[8];

  // summarize: two replicas a, b have mean (a + b) / 2 and standard error |a - b| / 2.
  const ProgramRun s = runProgram(tool, {"summarize", file});
  ASSERT_EQ(s.status, 0) << s.err;
  const std::vector<std::string> lines = split(s.out, '\n');
  ASSERT_EQ(lines.size(), 4u);  // header, two points, the empty piece after the last newline
  EXPECT_EQ(lines[0],
            "simT\ttranT\tsize\tFeatures\tTraits\tB\treplicas\tfailed\tlargest_mean\t"
            "largest_se\tsecond_mean\tsecond_se");
  for (size_t k = 1; k <= 2; ++k) {
    const Row point = split(lines[k], '\t');
    ASSERT_EQ(point.size(), 12u);
    const std::string b = k == 1 ? "0" : "0.5";
    EXPECT_EQ(point[5], b);
    EXPECT_EQ(point[6], "2");
    EXPECT_EQ(point[7], "0");
    std::vector<double> largest, second;
    for (const Row& row : rows)
      if (row[6] == b) {
        largest.push_back(std::stod(row[12]));
        second.push_back(std::stod(row[13]));
      }
    EXPECT_NEAR(std::stod(point[8]), (largest[0] + largest[1]) / 2, 1e-6);
    EXPECT_NEAR(std::stod(point[9]), std::fabs(largest[0] - largest[1]) / 2, 1e-6);
    EXPECT_NEAR(std::stod(point[10]), (second[0] + second[1]) / 2, 1e-6);
    EXPECT_NEAR(std::stod(point[11]), std::fabs(second[0] - second[1]) / 2, 1e-6);
  }
}

TEST_F(SweepRun, HeaderNamesEveryProgramsParameters) {
  struct Case {
    std::vector<std::string> args;  // program and its grid
    std::string parameters;         // header columns between program and replica
  };
  const Case cases[] = {
      {{"culture_smallworld", "1000", "0", "5", "2", "1", "0.1", "P", "3", "4", "0.1"},
       "simT\ttranT\tside\tdim\tkDegree\tp\tboundary\tFeatures\tTraits\tB"},
      // Its build report adds a line without "#" before the result line.
      {{"culture_deltarandom", "1000", "0", "20", "2", "0.3", "D", "3", "4", "0.1"},
       "simT\ttranT\tnn\tk\tp\tJ/D\tFeatures\tTraits\tB"},
      {{"culture_nolattice", "1000", "0", "10", "3", "4", "0.1"},
       "simT\ttranT\tsize\tFeatures\tTraits\tB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string file = path(c.args[0] + ".tsv");
    std::vector<std::string> args = {"run", "--out", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(runProgram(tool, args).status, 0);
    const std::string text = readText(file);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "program\t" + c.parameters +
                  "\treplica\tseed\tout_Features\tout_B\tout_Traits\tlargest\tsecond\tstatus\t"
                  "seconds\tstderr\n");
    const std::vector<Row> rows = rowsOf(text);
    ASSERT_EQ(rows.size(), 1u);
    const size_t n = rows[0].size();
    EXPECT_EQ(Row(rows[0].begin() + 1, rows[0].begin() + static_cast<std::ptrdiff_t>(c.args.size())),
              Row(c.args.begin() + 1, c.args.end()));
    // out_Features, out_B (three decimals), out_Traits, then status 0.
    EXPECT_EQ(rows[0][n - 8], "3");
    EXPECT_EQ(rows[0][n - 7], "0.100");
    EXPECT_EQ(rows[0][n - 6], "4");
    EXPECT_EQ(rows[0][n - 3], "0");
  }
}

TEST_F(SweepRun, FailingRunsAreRecordedAndTheSweepGoesOn) {
  const std::string file = path("f.tsv");
  // size 0 ends with error 7; Traits 0 is a command-line error (status 1, reason on stdout).
  const std::vector<std::string> args = {"run", "--out", file, "--jobs", "2", "culture_nolattice",
                                         "1000", "0", "0,10", "3", "0,4", "0.1"};
  const ProgramRun r = runProgram(tool, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("4 runs done (3 failed)"), std::string::npos) << r.err;
  std::map<std::pair<std::string, std::string>, Row> bySizeTraits;
  for (const Row& row : rowsOf(readText(file))) bySizeTraits[{row[3], row[5]}] = row;
  ASSERT_EQ(bySizeTraits.size(), 4u);
  struct Expected {
    const char* size;
    const char* traits;
    const char* status;
    const char* err;
    bool result;
  };
  const Expected expected[] = {
      {"0", "0", "1", "", false},  // the command line is rejected before the size matters
      {"0", "4", "7", "Error 7: There is no nodes in the lattice\\n", false},
      {"10", "0", "1", "", false},
      {"10", "4", "0", "", true},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string("size ") + e.size + " Traits " + e.traits);
    const Row& row = bySizeTraits[{e.size, e.traits}];
    ASSERT_EQ(row.size(), 17u);
    EXPECT_EQ(row[14], e.status);
    EXPECT_EQ(row[16], e.err);
    for (size_t k = 9; k < 14; ++k) EXPECT_EQ(row[k].empty(), !e.result) << "cell " << k;
  }

  // Resuming skips failed runs too; --retry-failed runs them again, and summarize counts each
  // run once.
  ProgramRun again = runProgram(tool, args);
  EXPECT_NE(again.err.find("0 runs done (0 failed), 4 already there"), std::string::npos)
      << again.err;
  std::vector<std::string> retry = args;
  retry.insert(retry.begin() + 1, "--retry-failed");
  again = runProgram(tool, retry);
  EXPECT_NE(again.err.find("3 runs done (3 failed), 1 already there"), std::string::npos)
      << again.err;
  EXPECT_EQ(rowsOf(readText(file)).size(), 7u);
  const ProgramRun s = runProgram(tool, {"summarize", file});
  const Row& good = bySizeTraits[{"10", "4"}];
  const std::string expectedSummary =
      "simT\ttranT\tsize\tFeatures\tTraits\tB\treplicas\tfailed\tlargest_mean\t"
      "largest_se\tsecond_mean\tsecond_se\n"
      "1000\t0\t0\t3\t0\t0.1\t0\t1\tnan\tnan\tnan\tnan\n"
      "1000\t0\t0\t3\t4\t0.1\t0\t1\tnan\tnan\tnan\tnan\n"
      "1000\t0\t10\t3\t0\t0.1\t0\t1\tnan\tnan\tnan\tnan\n"
      "1000\t0\t10\t3\t4\t0.1\t1\t0\t" + good[12] + "\tnan\t" + good[13] + "\tnan\n";
  EXPECT_EQ(s.out, expectedSummary);
  EXPECT_EQ(s.err, "culture_sweep: 3 rows repeat a run already read and are not counted\n");
}

struct KillCase {
  const char* what;
  int signal;
  bool wholeGroup;  // the sweep and its runs, as a job scheduler or a terminal does
  int status;       // exit status of the killed sweep
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.what; }

class SweepKill : public SweepDir, public ::testing::WithParamInterface<KillCase> {};

TEST_P(SweepKill, RerunResumesWhereTheSweepStopped) {
  const KillCase& c = GetParam();
  const std::string file = path("k.tsv");
  // Six runs of about half a second, two at a time.
  const std::vector<std::string> args = {"run", "--out", file, "--replicas", "3", "--jobs", "2",
                                         "culture_nolattice", "3000000", "0", "12", "3", "4",
                                         "0,0.5"};
  const pid_t pid = start(tool, args, path("out"), path("err"), true);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rowsOf(readText(file)).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(c.wholeGroup ? -pid : pid, c.signal);
  EXPECT_EQ(waitStatus(pid), c.status);
  const std::string before = readText(file);
  const size_t kept = rowsOf(before).size();
  ASSERT_GE(kept, 1u);
  ASSERT_LT(kept, 6u) << "the sweep ended before the kill; the test proves nothing";
  for (const Row& row : rowsOf(before)) EXPECT_EQ(row[14], "0") << "a killed run was recorded";

  // A row cut short, as a kill in the middle of a write would leave it.
  writeText(file, before + "culture_nolattice\t3000000\t0\t12");
  const ProgramRun r = runProgram(tool, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("dropping an incomplete last row"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::to_string(6 - kept) + " runs done (0 failed), " +
                       std::to_string(kept) + " already there"),
            std::string::npos)
      << r.err;
  const std::string after = readText(file);
  EXPECT_EQ(after.substr(0, before.size()), before);
  // The resumed file holds what one uninterrupted sweep holds.
  const std::string whole = path("whole.tsv");
  std::vector<std::string> wholeArgs = args;
  wholeArgs[2] = whole;
  ASSERT_EQ(runProgram(tool, wholeArgs).status, 0);
  EXPECT_EQ(comparable(rowsOf(after)), comparable(rowsOf(readText(whole))));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SweepKill,
    ::testing::Values(KillCase{"sigkill_group", SIGKILL, true, 128 + SIGKILL},
                      KillCase{"sigterm_sweep", SIGTERM, false, 128 + SIGTERM}),
    [](const ::testing::TestParamInfo<KillCase>& test) { return std::string(test.param.what); });

TEST_F(SweepRun, RefusesAFileOfAnotherProgram) {
  const std::string file = path("n.tsv");
  ASSERT_EQ(runProgram(tool, {"run", "--out", file, "culture_nolattice", "100", "0", "5", "2", "2",
                              "0"})
                .status,
            0);
  const std::string before = readText(file);
  const ProgramRun r = runProgram(tool, {"run", "--out", file, "culture_smallworld", "100", "0",
                                         "5", "2", "1", "0", "P", "2", "2", "0"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "culture_sweep: " + file + " holds a sweep of another program\n");
  EXPECT_EQ(readText(file), before);
}

TEST_F(SweepRun, CommandLineErrors) {
  const std::string file = path("never.tsv");
  const std::string hint = "(culture_sweep --help lists the options)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"run", "--out", file, "culture_nowhere", "1"},
       "culture_sweep: unknown program culture_nowhere (culture_smallworld, culture_deltarandom "
       "or culture_nolattice)\n"},
      {{"run", "--out", file, "culture_nolattice", "100", "0", "10"},
       "culture_sweep: culture_nolattice takes 6 arguments: simT tranT size Features Traits B; "
       "got 3\n"},
      {{"run", "--out", file, "culture_nolattice", "100", "0", "10", "3", "4", "0:1:0"},
       "culture_sweep: B: range \"0:1:0\" holds no value: the step must lead from lo towards "
       "hi\n"},
      {{"run", "culture_nolattice", "100", "0", "10", "3", "4", "0"},
       "culture_sweep: run needs --out FILE\n"},
      {{"run", "--out", file, "--slice", "3/2", "culture_nolattice", "100", "0", "10", "3", "4",
        "0"},
       "culture_sweep: --slice K needs a whole number from 1 to 2, not \"3\"\n"},
      {{"run", "--out", file, "--replicas", "0", "culture_nolattice", "100", "0", "10", "3", "4",
        "0"},
       "culture_sweep: --replicas needs a whole number from 1 to 1000000000, not \"0\"\n"},
      {{"summarize"}, "culture_sweep: summarize needs at least one result file\n"},
      {{"rerun"}, "culture_sweep: unknown command rerun (run or summarize)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramRun r = runProgram(tool, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + hint);
    EXPECT_FALSE(exists(file));
  }
}

// ---------------------------------------------------------------------------------------

using SweepSummary = SweepDir;

// A culture_nolattice row with the given size, B, replica and outcome.
std::string handRow(const std::string& size, const std::string& b, const std::string& replica,
                    const std::string& largest, const std::string& second,
                    const std::string& status, const std::string& traits = "4") {
  const bool ok = status == "0";
  return "culture_nolattice\t100\t0\t" + size + "\t3\t" + traits + "\t" + b + "\t" + replica +
         "\t1\t" + (ok ? "3\t" + b + "\t" + traits + "\t" + largest + "\t" + second : "\t\t\t\t") +
         "\t" + status + "\t0.010\t\n";
}

TEST_F(SweepSummary, FiguresMatchAHandComputation) {
  const std::string one = path("one.tsv"), two = path("two.tsv");
  writeText(one, nolatticeHeader +
                     handRow("10", "0.2", "1", "0.500000", "0.100000", "0") +
                     handRow("10", "0.2", "2", "0.700000", "0.100000", "0") +
                     handRow("10", "0.2", "3", "0.900000", "0.400000", "0") +
                     handRow("9", "0.2", "1", "0.250000", "0.000000", "0") +
                     handRow("9", "0.2", "2", "", "", "7") +
                     handRow("10", "0.3", "1", "", "", "1"));
  // A second file repeating replica 1 of size 10 (not counted again) and holding a successful
  // replica 2 of size 9 (which wins over the failed row of the first file).
  writeText(two, nolatticeHeader + handRow("10", "0.2", "1", "0.100000", "0.900000", "0") +
                     handRow("9", "0.2", "2", "0.750000", "0.050000", "0"));
  const std::string header =
      "simT\ttranT\tsize\tFeatures\tTraits\tB\treplicas\tfailed\tlargest_mean\tlargest_se\t"
      "second_mean\tsecond_se\n";
  struct Case {
    std::vector<std::string> files;
    std::string out, err;
  };
  const Case cases[] = {
      {{one},
       header +
           // size 9 sorts before 10 as a number; one replica has no standard error.
           "100\t0\t9\t3\t4\t0.2\t1\t1\t0.250000\tnan\t0.000000\tnan\n"
           // mean 0.7; deviations -0.2, 0, 0.2: sqrt(0.08 / 2 / 3) = 0.115470.
           // second: mean 0.2; deviations -0.1, -0.1, 0.2: sqrt(0.06 / 2 / 3) = 0.1.
           "100\t0\t10\t3\t4\t0.2\t3\t0\t0.700000\t0.115470\t0.200000\t0.100000\n"
           "100\t0\t10\t3\t4\t0.3\t0\t1\tnan\tnan\tnan\tnan\n",
       ""},
      {{one, two},
       header +
           // 0.25 and 0.75: mean 0.5, standard error |0.75 - 0.25| / 2; 0 and 0.05 likewise.
           "100\t0\t9\t3\t4\t0.2\t2\t0\t0.500000\t0.250000\t0.025000\t0.025000\n"
           "100\t0\t10\t3\t4\t0.2\t3\t0\t0.700000\t0.115470\t0.200000\t0.100000\n"
           "100\t0\t10\t3\t4\t0.3\t0\t1\tnan\tnan\tnan\tnan\n",
       "culture_sweep: 2 rows repeat a run already read and are not counted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.size());
    std::vector<std::string> args = {"summarize"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }

  // Files of different programs, or not made by the tool, are refused.
  writeText(path("bad.tsv"), "program\tx\n");
  const ProgramRun bad = runProgram(tool, {"summarize", one, path("bad.tsv")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "culture_sweep: " + path("bad.tsv") +
                         " does not start with the header row of a sweep\n");
}

TEST_F(SweepSummary, PlotScriptAndImage) {
  const std::string file = path("p.tsv");
  // B 0.1 before 0 in the file: the curves are sorted along B.
  writeText(file, nolatticeHeader + handRow("10", "0.1", "1", "0.800000", "0", "0", "10") +
                      handRow("10", "0.1", "2", "0.900000", "0", "0", "10") +
                      handRow("10", "0", "1", "0.400000", "0", "0", "10") +
                      handRow("10", "0", "2", "0.600000", "0", "0", "10") +
                      handRow("10", "0", "1", "0.200000", "0", "0", "20") +
                      handRow("10", "0", "2", "0.200000", "0", "0", "20") +
                      handRow("10", "0.1", "1", "0.300000", "0", "0", "20") +
                      handRow("10", "0.1", "2", "0.500000", "0", "0", "20"));
  // Means and standard errors by hand: (0.4, 0.6) -> 0.5, 0.1; (0.8, 0.9) -> 0.85, 0.05;
  // (0.2, 0.2) -> 0.2, 0; (0.3, 0.5) -> 0.4, 0.1. One curve per value of Traits.
  const std::string data =
      "$curve0 << EOD\n0\t0.500000\t0.100000\n0.1\t0.850000\t0.050000\nEOD\n"
      "$curve1 << EOD\n0\t0.200000\t0.000000\n0.1\t0.400000\t0.100000\nEOD\n"
      "plot $curve0 using 1:2:3 with yerrorlines title 'Traits=10', \\\n"
      "    $curve1 using 1:2:3 with yerrorlines title 'Traits=20'\n";
  const std::string title =
      "set title 'culture_nolattice, 2 replicas per point' . \"\\n\" . 'simT=100 tranT=0 size=10 "
      "Features=3'\n";

  // Without gnuplot the script is still written and the missing image explained.
  const std::string base = path("nognuplot");
  const pid_t pid = start(tool, {"summarize", "--plot", "B", "--plot-out", base, file},
                          path("out"), path("err"), false, environmentWithPath(path("empty")));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitStatus(pid), 0);
  const std::string script = readText(base + ".gp");
  EXPECT_NE(script.find(data), std::string::npos) << script;
  EXPECT_NE(script.find(title), std::string::npos) << script;
  EXPECT_NE(script.find("set output '" + base + ".png'\n"), std::string::npos) << script;
  EXPECT_FALSE(exists(base + ".png"));
  EXPECT_NE(readText(path("err")).find("gnuplot could not be started"), std::string::npos);

  // An unknown or non-numeric parameter is refused.
  ProgramRun r = runProgram(tool, {"summarize", "--plot", "side", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "culture_sweep: --plot side: culture_nolattice has the parameters simT tranT "
                   "size Features Traits B\n");

  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not installed: no image to check";
  // The default name: the file's name without .tsv, then the parameter.
  r = runProgram(tool, {"summarize", "--plot", "B", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readText(path("p_B.gp")).find(data) != std::string::npos, true);
  const std::string png = readText(path("p_B.png"));
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// ---------------------------------------------------------------------------------------

using SweepSlices = SweepDir;

TEST_F(SweepSlices, SlicesAndTheSlurmScriptMakeTheWholeSweep) {
  const std::vector<std::string> grid = {"--replicas", "2", "--seed-base", "11",
                                         "culture_nolattice", "2000", "0", "12", "3", "4",
                                         "0,0.5,1"};
  auto runArgs = [&](const std::string& out, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"run", "--out", out};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), grid.begin(), grid.end());
    return a;
  };
  const std::string whole = path("whole.tsv");
  ASSERT_EQ(runProgram(tool, runArgs(whole, {})).status, 0);
  const std::vector<Row> all = rowsOf(readText(whole));
  ASSERT_EQ(all.size(), 6u);

  // Four slices of six runs: indices 0 and 4, 1 and 5, 2, 3.
  std::vector<Row> joined;
  std::vector<std::string> sliceFiles;
  for (int k = 1; k <= 4; ++k) {
    const std::string f = path("slice." + std::to_string(k));
    sliceFiles.push_back(f);
    ASSERT_EQ(runProgram(tool, runArgs(f, {"--slice", std::to_string(k) + "/4"})).status, 0);
    const std::vector<Row> rows = rowsOf(readText(f));
    EXPECT_EQ(rows.size(), k <= 2 ? 2u : 1u) << "slice " << k;
    joined.insert(joined.end(), rows.begin(), rows.end());
  }
  EXPECT_EQ(comparable(joined), comparable(all));
  std::vector<std::string> summarizeSlices = {"summarize"};
  summarizeSlices.insert(summarizeSlices.end(), sliceFiles.begin(), sliceFiles.end());
  EXPECT_EQ(runProgram(tool, summarizeSlices).out, runProgram(tool, {"summarize", whole}).out);

  // The array-job script: task 3 of 4 makes the third slice into its own file.
  const std::string out = path("array.tsv");
  const ProgramRun script = runProgram(
      tool, runArgs(out, {"--slurm", "4", "--slurm-cpus", "2", "--sbatch", "--time=00:05:00"}));
  ASSERT_EQ(script.status, 0) << script.err;
  EXPECT_FALSE(exists(out));
  for (const char* line : {"#!/bin/bash\n", "#SBATCH --array=1-4\n",
                                 "#SBATCH --cpus-per-task=2\n", "#SBATCH --time=00:05:00\n",
                                 "--slice \"$SLURM_ARRAY_TASK_ID\"/4 "})
    EXPECT_NE(script.out.find(line), std::string::npos) << line << " in\n" << script.out;
  writeText(path("job.sh"), script.out);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back("SLURM_ARRAY_TASK_ID=3");
  const pid_t pid = start("/bin/bash", {path("job.sh")}, path("job.out"), path("job.err"), false, env);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitStatus(pid), 0) << readText(path("job.err"));
  EXPECT_EQ(comparable(rowsOf(readText(out + ".3"))), comparable(rowsOf(readText(sliceFiles[2]))));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------

// The path of a program in PATH or /usr/sbin (where the cluster daemons live), or "".
std::string findProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const std::string& dir : split(path + ":/usr/sbin:/sbin", ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

// A single-node cluster of its own: munge on a private socket, the controller and the node
// daemon on ports of their own, all stopped by their process ids at the end.
class SweepSlurm : public SweepDir {
 protected:
  void TearDown() override {
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
      kill(*it, SIGTERM);
      waitStatus(*it);
    }
    SweepDir::TearDown();
  }
  std::vector<pid_t> daemons_;
};

TEST_F(SweepSlurm, ArrayJobOnASingleNodeCluster) {
  std::map<std::string, std::string> bin;
  for (const char* p : {"munged", "slurmctld", "slurmd", "sbatch", "sinfo"}) bin[p] = findProgram(p);
  for (const auto& [name, where] : bin)
    if (where.empty()) GTEST_SKIP() << name << " is not installed (Debian: slurm-wlm, munge)";
  if (getuid() != 0) GTEST_SKIP() << "the cluster daemons run as root here";

  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  std::string key;
  {
    std::ifstream random("/dev/urandom", std::ios::binary);
    key.resize(128);
    random.read(key.data(), 128);
  }
  writeText(path("munge.key"), key);
  chmod(path("munge.key").c_str(), 0600);
  for (const char* d : {"state", "spool"}) mkdir(path(d).c_str(), 0700);
  const std::string conf = path("slurm.conf");
  writeText(conf, "ClusterName=sweeptest\n"
                  "SlurmctldHost=" + std::string(host) + "(127.0.0.1)\n"
                  "SlurmctldPort=" + std::to_string(port) + "\n"
                  "SlurmdPort=" + std::to_string(port + 1) + "\n"
                  "SlurmUser=root\nSlurmdUser=root\n"
                  "AuthType=auth/munge\nAuthInfo=socket=" + path("munge.sock") + "\n"
                  "StateSaveLocation=" + path("state") + "\n"
                  "SlurmdSpoolDir=" + path("spool") + "\n"
                  "SlurmctldPidFile=" + path("slurmctld.pid") + "\n"
                  "SlurmdPidFile=" + path("slurmd.pid") + "\n"
                  "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                  "JobAcctGatherType=jobacct_gather/none\n"
                  "AccountingStorageType=accounting_storage/none\n"
                  "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
                  "ReturnToService=2\n"
                  "NodeName=" + std::string(host) + " NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN\n"
                  "PartitionName=sweep Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back("SLURM_CONF=" + conf);

  daemons_.push_back(start(bin["munged"],
                           {"-F", "--force", "-S", path("munge.sock"), "--key-file",
                            path("munge.key"), "--log-file", path("munged.log"), "--pid-file",
                            path("munged.pid"), "--seed-file", path("munged.seed")},
                           path("munged.out"), path("munged.err"), true, env));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  daemons_.push_back(start(bin["slurmctld"], {"-D", "-f", conf, "-L", path("ctld.log")},
                           path("ctld.out"), path("ctld.err"), true, env));
  daemons_.push_back(start(bin["slurmd"], {"-D", "-f", conf, "-L", path("slurmd.log")},
                           path("slurmd.out"), path("slurmd.err"), true, env));
  bool idle = false;
  for (int k = 0; k < 150 && !idle; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t p = start(bin["sinfo"], {"-h", "-o", "%t"}, path("sinfo.out"), path("sinfo.err"),
                          false, env);
    waitStatus(p);
    idle = readText(path("sinfo.out")).find("idle") != std::string::npos;
  }
  if (!idle) GTEST_SKIP() << "the single-node cluster did not come up; controller log:\n"
                          << readText(path("ctld.log"));

  const std::vector<std::string> grid = {"--replicas", "2", "--seed-base", "5",
                                         "culture_nolattice", "2000", "0", "12", "3", "4", "0,1"};
  std::vector<std::string> slurmArgs = {"run", "--out", path("c.tsv"), "--slurm", "3",
                                        "--sbatch", "--time=5"};
  slurmArgs.insert(slurmArgs.end(), grid.begin(), grid.end());
  const ProgramRun script = runProgram(tool, slurmArgs);
  ASSERT_EQ(script.status, 0) << script.err;
  writeText(path("job.sh"), script.out);
  const pid_t job = start(bin["sbatch"], {"--wait", path("job.sh")}, path("sbatch.out"),
                          path("sbatch.err"), false, env);
  ASSERT_EQ(waitStatus(job), 0) << readText(path("sbatch.err"));

  std::vector<std::string> localArgs = {"run", "--out", path("local.tsv")};
  localArgs.insert(localArgs.end(), grid.begin(), grid.end());
  ASSERT_EQ(runProgram(tool, localArgs).status, 0);
  std::vector<Row> joined;
  for (int k = 1; k <= 3; ++k) {
    const std::vector<Row> rows = rowsOf(readText(path("c.tsv." + std::to_string(k))));
    joined.insert(joined.end(), rows.begin(), rows.end());
  }
  EXPECT_EQ(comparable(joined), comparable(rowsOf(readText(path("local.tsv")))));
}

}  // namespace
