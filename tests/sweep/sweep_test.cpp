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
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/run_program.h"
#include "support/scratch.h"
#include "sweep/sweep.h"
#include "sweep/sweep_support.h"

namespace {
// ---------------------------------------------------------------------------------------

struct GridCase {
  // The text of one grid argument as a user would type it. It doubles as the trace label, so a
  // failing case names its own input.
  const char* arg;
  std::vector<std::string> values;  // empty: the argument is rejected
};

// Expected results are text, not numbers, because the expanded strings are what a run receives as
// arguments. A case such as "0.5:0.1:-0.2" must therefore print exactly 0.5, 0.3 and 0.1, with no
// rounding tail, and "1.50" must keep its last zero.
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
    // One field carries both expectations: a non-empty list means acceptance and an empty list
    // means refusal. A case that is accepted but yields no values cannot be written in this table.
    EXPECT_EQ(ok, !c.values.empty()) << err;
    if (ok) {
      EXPECT_EQ(values, c.values);
    } else {
      // The message starts empty in each pass, so text found here was set by this call. A refusal
      // without a reason would leave the user with a bare failure.
      EXPECT_FALSE(err.empty());
    }
  }
}

// A map from 0..n-1 that stays below n and hits no value twice must hit all n values, so the two
// assertions in the loop are enough to prove a bijection. The sizes include 1, where 0 can go only
// to 0, the power of two 65536, and 4097, one above a power of two.
TEST(SweepSeeds, PermutationIsABijection) {
  for (const uint64_t n : {1ull, 2ull, 3ull, 1000ull, 4097ull, 65536ull})
    for (const uint64_t key : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
      SCOPED_TRACE("n " + std::to_string(n) + " key " + std::to_string(key));
      // One flag per possible result. The range check on y has to come before the lookup, since an
      // index of n or more would read past the end of the vector; ASSERT stops the test there,
      // where EXPECT would go on.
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
  // Two unrelated orders of 1000 items agree in about one place on average, so well over 900
  // places should differ. The wide margin keeps the check free of the exact mixing, while a key
  // that is ignored would give 0.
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
      // insert reports in second whether the value was new, so a repeat fails at the first index
      // that collides. The set starts afresh for each base: seeds of different bases are allowed
      // to meet.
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
    // The first line ends at the first line feed. If the help text had none, find would give npos
    // and substr would take the whole text, which is still well defined.
    const std::string usage = r.out.substr(0, r.out.find('\n'));
    const std::string prefix = "Usage: " + program + " [options] ";
    if (usage.compare(0, prefix.size(), prefix) != 0) {
      ADD_FAILURE() << "usage line does not start with \"" << prefix << "\": " << usage;
      // The next statement cuts the prefix off by its length, and substr throws when the line is
      // shorter than that. Going on to the next program avoids the exception and still checks the
      // remaining ones.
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
    // The list holds a wrong capital, a trailing blank, a leading path, a cut-off name and the
    // empty string, so the lookup has to compare the full text. Matching by prefix or without
    // regard to case would fail here.
    EXPECT_EQ(sweep::parameterNames(program), std::vector<std::string>());
  }
}

// ---------------------------------------------------------------------------------------

using SweepRun = SweepDir;

// The sweep runs once, then its file is checked from four sides: against the seed function,
// against the program run by hand with the recorded seed, against repeated sweeps, and against the
// summary. All of these read the one table t, so the early checks on its shape are assertions that
// stop the test.
TEST_F(SweepRun, RowsAndSeedsOfASmallSweep) {
  const std::string file = path("b.tsv");
  const std::vector<std::string> grid = {"culture_nolattice", "2000", "0", "12", "3", "4", "0,0.5"};
  // Builds the same command with just the output file and the seed base exchanged, so that any
  // difference between two sweeps below comes from the base alone.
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
  const Table t = tableOf(text);
  // Five arguments have one value and B has two, which makes two points; two replicas of each give
  // four rows.
  ASSERT_EQ(t.rows.size(), 4u);

  std::set<std::pair<std::string, std::string>> seenRuns;
  std::set<std::string> seeds;
  for (const Row& row : t.rows) {
    ASSERT_EQ(row.size(), t.header.size());
    const std::string b = t.at(row, "B"), replica = t.at(row, "replica"), seed = t.at(row, "seed");
    SCOPED_TRACE("B " + b + " replica " + replica + " seed " + seed);
    // Column 0 is the program and columns 1 to 5 are the arguments that do not vary. B, the sixth
    // argument, is checked on its own because it differs between rows.
    EXPECT_EQ(Row(row.begin(), row.begin() + 6),
              Row({"culture_nolattice", "2000", "0", "12", "3", "4"}));
    EXPECT_TRUE(b == "0" || b == "0.5");
    EXPECT_TRUE(replica == "1" || replica == "2");
    // B and the replica have two permitted values each, so four rows without a repeated pair are
    // exactly the four combinations. The order of the rows does not matter, which it must not with
    // three jobs at once.
    EXPECT_TRUE(seenRuns.insert({b, replica}).second);
    // The seed comes from the point's values and the replica.
    EXPECT_EQ(t.at(row, "seed_rule"), "point");
    // The seed is computed again from the base, the values as text and the replica number. The
    // value list leaves the program name out and keeps the order of the arguments.
    EXPECT_EQ(seed, std::to_string(sweep::pointSeed(7, {"2000", "0", "12", "3", "4", b == "0" ? "0" : "0.5"},
                                                    std::stoll(replica))));
    seeds.insert(seed);
    EXPECT_EQ(t.at(row, "status"), "0");
    EXPECT_GE(std::stod(t.at(row, "seconds")), 0.0);
    EXPECT_EQ(t.at(row, "stderr"), "");
    EXPECT_EQ(t.at(row, "output"), "");
    // The row holds what the program prints for that seed, and its trace's last row.
    Scratch by{"by-hand"};
    // The run by hand uses the seed from the row, not one computed here, so it also proves that
    // the seed column is enough to repeat a single run outside the sweep.
    const ProgramRun direct = runProgram(binDir + "/culture_nolattice",
                                         {"--seed", seed, "--trace", by.path("t.tsv"), "2000", "0", "12", "3", "4", b});
    ASSERT_EQ(direct.status, 0);
    const std::vector<std::string> lines = split(direct.out, '\n');  // ends with ""
    // Guards the index size() - 2 below. The text ends with a line feed, so the last piece is
    // empty and the result line is the one before it; with fewer than two pieces the unsigned
    // subtraction would wrap around.
    ASSERT_GE(lines.size(), 2u);
    const size_t result = t.column("out_Features");
    // The program's result line has five fields, stored in the same order from out_Features to
    // second. They are compared as text, so a value reformatted on its way into the file would
    // show up.
    EXPECT_EQ(Row(row.begin() + static_cast<std::ptrdiff_t>(result), row.begin() + static_cast<std::ptrdiff_t>(result) + 5),
              split(lines[lines.size() - 2], '\t'));
    const Table trace = tableOf(readText(by.path("t.tsv")));
    ASSERT_FALSE(trace.rows.empty());
    // The end state stands in the trace's last row. Comparing end, step, groups and links with it
    // ties the sweep's columns to what the program itself reported when it stopped.
    const Row& last = trace.rows.back();
    EXPECT_EQ(t.at(row, "end"), trace.at(last, "end"));
    EXPECT_EQ(t.at(row, "end_step"), trace.at(last, "step"));
    EXPECT_EQ(t.at(row, "groups"), trace.at(last, "groups"));
    EXPECT_EQ(t.at(row, "active_links"), trace.at(last, "active_links"));
    EXPECT_EQ(t.at(row, "end"), "limit");  // 2000 steps are too few to freeze 12 agents
  }
  // The seeds must differ across B as well as across replicas: two points sharing a seed would
  // have this set come out smaller than four.
  EXPECT_EQ(seeds.size(), 4u);

  // The same command reproduces the sweep; another base gives other seeds.
  const std::string again = path("again.tsv"), other = path("other.tsv");
  ASSERT_EQ(runProgram(tool, sweepArgs(again, "7")).status, 0);
  EXPECT_EQ(comparable(readText(again)), comparable(text));
  ASSERT_EQ(runProgram(tool, sweepArgs(other, "8")).status, 0);
  const Table o = tableOf(readText(other));
  // None of the seeds under base 8 may occur under base 7, so the two sweeps can be pooled as
  // independent samples.
  for (const Row& row : o.rows) EXPECT_EQ(seeds.count(o.at(row, "seed")), 0u) << o.at(row, "seed");

  // summarize: two replicas a, b have mean (a + b) / 2 and standard error |a - b| / 2.
  const ProgramRun s = runProgram(tool, {"summarize", file});
  ASSERT_EQ(s.status, 0) << s.err;
  const Table summary = tableOf(s.out);
  ASSERT_EQ(summary.rows.size(), 2u);
  for (const Row& point : summary.rows) {
    const std::string b = summary.at(point, "B");
    SCOPED_TRACE("B " + b);
    EXPECT_EQ(summary.at(point, "replicas"), "2");
    EXPECT_EQ(summary.at(point, "failed"), "0");
    std::vector<double> largest, second;
    for (const Row& row : t.rows)
      if (t.at(row, "B") == b) {
        largest.push_back(std::stod(t.at(row, "largest")));
        second.push_back(std::stod(t.at(row, "second")));
      }
    // Both replicas must have been found under the text of B that the summary prints. If the
    // summary wrote B in another form, the lists would stay empty and the indexing below would be
    // invalid.
    ASSERT_EQ(largest.size(), 2u);
    // The means pass through decimal text in the summary, so they are compared within 1e-6 rather
    // than exactly.
    EXPECT_NEAR(std::stod(summary.at(point, "largest_mean")), (largest[0] + largest[1]) / 2, 1e-6);
    EXPECT_NEAR(std::stod(summary.at(point, "largest_se")), std::fabs(largest[0] - largest[1]) / 2, 1e-6);
    EXPECT_NEAR(std::stod(summary.at(point, "second_mean")), (second[0] + second[1]) / 2, 1e-6);
    EXPECT_NEAR(std::stod(summary.at(point, "second_se")), std::fabs(second[0] - second[1]) / 2, 1e-6);
  }
}

TEST_F(SweepRun, HeaderNamesEveryProgramsParameters) {
  struct Case {
    std::vector<std::string> args;  // program and its grid
    std::string parameters;         // header columns between program and replica
  };
  // The grids hold one value per argument, and no replica count is given. Each sweep is then a
  // single run, and the row to check is simply the first.
  const Case cases[] = {
      {{"culture_smallworld", "1000", "0", "5", "2", "1", "0.1", "P", "3", "4", "0.1"},
       "simT\ttranT\tside\tdim\tkDegree\tp\tboundary\tFeatures\tTraits\tB"},
      // Its build report adds a line without "#" before the result line.
      {{"culture_deltarandom", "1000", "0", "40", "4", "0.3", "D", "3", "4", "0.1"},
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
    // The whole first line is compared, its line feed included, so an added, lost or moved column
    // fails. Without any line feed, npos + 1 wraps to 0 and the empty string fails the comparison
    // as well.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "program\t" + c.parameters +
                  "\treplica\tseed\tseed_rule\tout_Features\tout_B\tout_Traits\tlargest\tsecond\t"
                  "end\tend_step\tgroups\tactive_links\tfroze\tstatus\tseconds\tstderr\toutput\t"
                  "domain_largest\tdomains\tfreeze_step\n");
    const Table t = tableOf(text);
    ASSERT_EQ(t.rows.size(), 1u);
    const Row& row = t.rows[0];
    // c.args holds the program first and then its arguments, just as the row does, so both ranges
    // skip one item and end at the same index. For culture_nolattice, seven items mean columns 1
    // to 6.
    EXPECT_EQ(Row(row.begin() + 1, row.begin() + static_cast<std::ptrdiff_t>(c.args.size())),
              Row(c.args.begin() + 1, c.args.end()));
    // out_Features, out_B (three decimals), out_Traits; the run ran out of steps.
    EXPECT_EQ(t.at(row, "out_Features"), "3");
    EXPECT_EQ(t.at(row, "out_B"), "0.100");
    EXPECT_EQ(t.at(row, "out_Traits"), "4");
    EXPECT_EQ(t.at(row, "end"), "limit");
    EXPECT_EQ(t.at(row, "end_step"), "1000");
    EXPECT_EQ(t.at(row, "status"), "0");
  }
}

TEST_F(SweepRun, FailingRunsAreRecordedAndTheSweepGoesOn) {
  const std::string file = path("f.tsv");
  // 10^15 agents are more than the memory holds: such a run ends with error 2, its reason on
  // standard error after its header lines on standard output.
  const std::string huge = "1000000000000000";
  // Two sizes times two values of Traits make four runs, of which the two with the huge size fail.
  // The failures have to leave the two small runs untouched for the counts below to hold.
  const std::vector<std::string> args = {"run", "--out", file, "--jobs", "2", "culture_nolattice",
                                         "1000", "0", "10," + huge, "3", "1,4", "0.1"};
  // Kept as a variable because it must appear twice: after the first sweep, and again after a
  // resume that runs nothing.
  const std::string failedLine = "culture_sweep: 2 runs of the sweep failed; their rows are in " + file +
                                 " (--retry-failed makes them again)\n";
  const ProgramRun r = runProgram(tool, args);
  // Every run is in the file, but not every run succeeded.
  ASSERT_EQ(r.status, sweep::failedRunsStatus) << r.err;
  EXPECT_NE(r.err.find("4 runs done (2 failed)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(failedLine), std::string::npos) << r.err;
  const Table t = tableOf(readText(file));
  std::map<std::pair<std::string, std::string>, Row> bySizeTraits;
  // Rows are looked up by their values because two jobs may finish in either order. A repeated run
  // would overwrite its entry, so the size check that follows would show that another combination
  // is absent.
  for (const Row& row : t.rows) bySizeTraits[{t.at(row, "size"), t.at(row, "Traits")}] = row;
  ASSERT_EQ(bySizeTraits.size(), 4u);
  struct Expected {
    std::string size;
    const char* traits;
    const char* status;
    const char* err;
    const char* output;  // in the end of standard output, kept for failed runs
    // True for a run that succeeded. It then decides two opposite things: the result columns are
    // filled, and the output column is empty.
    bool result;
  };
  const Expected expected[] = {
      {huge, "1", "2", "Error 2: No enougth memory\\n", "#\\tCampo:  0.100000", false},
      {huge, "4", "2", "Error 2: No enougth memory\\n", "#\\tCampo:  0.100000", false},
      {"10", "1", "0", "", "", true},
      {"10", "4", "0", "", "", true},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE("size " + e.size + " Traits " + e.traits);
    const Row& row = bySizeTraits[{e.size, e.traits}];
    // A combination missing from the map would be inserted as an empty row by the lookup above.
    // This check catches it before a column is read.
    ASSERT_EQ(row.size(), t.header.size());
    EXPECT_EQ(t.at(row, "status"), e.status);
    EXPECT_EQ(t.at(row, "stderr"), e.err);
    EXPECT_NE(t.at(row, "output").find(e.output), std::string::npos) << t.at(row, "output");
    EXPECT_EQ(t.at(row, "output").empty(), e.result);
    // A failed run leaves these fields empty instead of writing zeros, so its row cannot be
    // mistaken for a measured result.
    for (const char* c : {"out_Features", "out_B", "out_Traits", "largest", "second"})
      EXPECT_EQ(t.at(row, c).empty(), !e.result) << c;
  }

  // Resuming skips failed runs too, and says again that the sweep holds failures;
  // --retry-failed runs them again, and summarize counts each run once.
  ProgramRun again = runProgram(tool, args);
  EXPECT_EQ(again.status, sweep::failedRunsStatus) << again.err;
  EXPECT_NE(again.err.find("0 runs done (0 failed), 4 already there"), std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find(failedLine), std::string::npos) << again.err;
  std::vector<std::string> retry = args;
  // The option goes in right after the command word, ahead of the program name, because what
  // follows the program name is its grid.
  retry.insert(retry.begin() + 1, "--retry-failed");
  again = runProgram(tool, retry);
  EXPECT_EQ(again.status, sweep::failedRunsStatus) << again.err;
  EXPECT_NE(again.err.find("2 runs done (2 failed), 2 already there"), std::string::npos)
      << again.err;
  // Retried runs are appended and the old failures stay: four rows from the first sweep and two
  // more from the retry make six. Nothing in the file is rewritten.
  EXPECT_EQ(tableOf(readText(file)).rows.size(), 6u);
  const ProgramRun s = runProgram(tool, {"summarize", file});
  EXPECT_EQ(s.status, 0) << s.err;
  const Table summary = tableOf(s.out);
  ASSERT_EQ(summary.rows.size(), 4u);
  for (const Row& point : summary.rows) {
    const std::string size = summary.at(point, "size"), traits = summary.at(point, "Traits");
    SCOPED_TRACE("size " + size + " Traits " + traits);
    const bool ok = size == "10";
    EXPECT_EQ(summary.at(point, "replicas"), ok ? "1" : "0");
    EXPECT_EQ(summary.at(point, "failed"), ok ? "0" : "1");
    // A point without a successful run has no mean and shows nan. A point with a single success
    // has that run's own value as its mean, so the text can be compared directly.
    EXPECT_EQ(summary.at(point, "largest_mean"), ok ? t.at(bySizeTraits[{size, traits}], "largest") : "nan");
  }
  // Six rows describe four different runs, so two of them repeat one. The note keeps the user from
  // wondering why the counts are smaller than the file.
  EXPECT_NE(s.err.find("culture_sweep: 2 rows repeat a run already read and are not counted\n"),
            std::string::npos) << s.err;
}

// A value the program would refuse, or with which it would fail at once, is refused before any
// run: every run of a bad value would only be recorded as failed.
TEST_F(SweepRun, ValuesOutsideTheProgramsRangesAreRefused) {
  // The refused cases share this one path. That works because none of them may create the file,
  // which is checked after each command.
  const std::string file = path("never.tsv");
  const std::string hint = "(culture_sweep --help lists the options)\n";
  struct Case {
    std::vector<std::string> grid;  // a program and its arguments
    std::string err;
  };
  const Case cases[] = {
      {{"culture_nolattice", "100", "0", "5", "2", "2", "0:1.5:0.5"},
       "B: \"1.5\": the program takes a probability from 0 to 1"},
      {{"culture_nolattice", "100", "0", "5", "2", "2", "nan"}, "B: \"nan\": the program takes a probability from 0 to 1"},
      {{"culture_nolattice", "100", "0", "0,5", "2", "2", "0"},
       "size: \"0\": the program needs at least one agent: size 1 or more"},
      {{"culture_nolattice", "100", "0", "-3", "2", "2", "0"},
       "size: \"-3\": the program needs at least one agent: size 1 or more"},
      {{"culture_nolattice", "100", "0", "5", "10001", "2", "0"}, "Features: \"10001\": the program takes 0 to 10000 features"},
      {{"culture_nolattice", "100", "0", "5", "2", "0", "0"}, "Traits: \"0\": the program takes 1 to 2147483647 traits"},
      {{"culture_nolattice", "100", "0", "5", "2", "2147483648", "0"},
       "Traits: \"2147483648\": the program takes 1 to 2147483647 traits"},
      {{"culture_smallworld", "100", "0", "0", "2", "1", "0", "P", "2", "2", "0"},
       "side: \"0\": the program needs at least one agent: side 1 or more"},
      {{"culture_smallworld", "100", "0", "5", "2", "0", "0", "P", "2", "2", "0"},
       "kDegree: \"0\": the program needs at least one distance shell: kDegree 1 or more"},
      {{"culture_smallworld", "100", "0", "5", "2", "1", "1.5", "P", "2", "2", "0"},
       "p: \"1.5\": the program takes a probability from 0 to 1"},
      {{"culture_smallworld", "100", "0", "5", "2", "1", "0", "X", "2", "2", "0"},
       "boundary: \"X\": the program takes O (open) or P (periodic)"},
      {{"culture_deltarandom", "100", "0", "0", "4", "0.3", "D", "2", "2", "0"},
       "nn: \"0\": the program needs at least one agent: nn 1 or more"},
      {{"culture_deltarandom", "100", "0", "40", "0.5", "0.3", "D", "2", "2", "0"},
       "k: \"0.5\": the program takes a number of links of 1 or more"},
      {{"culture_deltarandom", "100", "0", "40", "inf", "0.3", "D", "2", "2", "0"},
       "k: \"inf\": the program takes a number of links of 1 or more"},
      {{"culture_deltarandom", "100", "0", "40", "4", "-0.1", "D", "2", "2", "0"},
       "p: \"-0.1\": the program takes a probability from 0 to 1"},
      {{"culture_deltarandom", "100", "0", "40", "4", "0.3", "X", "2", "2", "0"},
       "J/D: \"X\": the program takes J (a joined graph) or D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"run", "--out", file};
    args.insert(args.end(), c.grid.begin(), c.grid.end());
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 1);
    // Standard error is compared in full, so a sweep that had started its runs and printed
    // progress before refusing would fail here too.
    EXPECT_EQ(r.err, "culture_sweep: " + c.err + "\n" + hint);
    // The output file is not even created. A leftover header would make a corrected command find
    // an existing file of a sweep that had not begun.
    EXPECT_FALSE(exists(file));
  }
  // The bounds themselves are taken, as the programs take them (p as a float: 1.00000001 is 1).
  for (const std::vector<std::string>& grid :
       {std::vector<std::string>{"culture_nolattice", "10", "0", "1", "0,10000", "1", "0,1"},
        std::vector<std::string>{"culture_smallworld", "10", "0", "1", "0", "1", "0,1.00000001", "o,p", "2", "2", "0"},
        std::vector<std::string>{"culture_deltarandom", "10", "0", "3", "1", "0,1", "d", "2", "2", "0"}}) {
    SCOPED_TRACE(grid[0]);
    const std::string out = path(grid[0] + ".tsv");
    std::vector<std::string> args = {"run", "--out", out, "--jobs", "4"};
    args.insert(args.end(), grid.begin(), grid.end());
    const ProgramRun r = runProgram(tool, args);
    // Status 1 is the refusal of the command line. Other codes are left open, since this part is
    // about values being let through and not about how such extreme runs turn out.
    EXPECT_NE(r.status, 1) << r.err;
    const Table t = tableOf(readText(out));
    EXPECT_FALSE(t.rows.empty());
    // The same question asked of the programs: a row with status 1 would mean that the sweep let a
    // value pass which the program then turned down itself.
    for (const Row& row : t.rows) EXPECT_NE(t.at(row, "status"), "1") << t.at(row, "output");
  }
}

// One way to stop a sweep. SIGKILL gives the sweep no chance to tidy up, while SIGTERM can be
// handled, so the two cases cover a sudden and an orderly end.
struct KillCase {
  const char* what;
  int signal;
  bool wholeGroup;  // the sweep and its runs, as a job scheduler or a terminal does
  // Written as 128 plus the signal number, the shell's convention: 137 for SIGKILL and 143 for
  // SIGTERM.
  int status;       // exit status of the killed sweep
};

// GoogleTest finds this function by its name and the type of its argument and uses it to show the
// parameter. Otherwise it would print the bytes of the struct, pointers included.
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.what; }

// Joins the scratch directory fixture with a parameter, so that the same test body runs once for
// each way of stopping the sweep.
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
  // Waits for the first complete row, so the kill falls in the middle of the sweep: one run is
  // recorded and others are still to come. The deadline keeps a sweep that writes nothing from
  // hanging the test.
  while (rowsOf(readText(file)).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A negative number sends the signal to the whole process group of that id, and so to the sweep
  // and the runs inside the group. A positive one reaches the sweep alone, which then has to deal
  // with its runs itself.
  kill(c.wholeGroup ? -pid : pid, c.signal);
  EXPECT_EQ(waitStatus(pid), c.status);
  // Read after the wait, not before: the sweep may still have added a row between the polling loop
  // and its end, and the counts below must match the final file.
  const std::string before = readText(file);
  const size_t kept = rowsOf(before).size();
  ASSERT_GE(kept, 1u);
  // With six rows there would be nothing left to resume, and with none nothing to skip. The test
  // is meaningful just for 1 to 5 kept rows.
  ASSERT_LT(kept, 6u) << "the sweep ended before the kill; the test proves nothing";
  const Table kept_ = tableOf(before);
  for (const Row& row : kept_.rows) EXPECT_EQ(kept_.at(row, "status"), "0") << "a killed run was recorded";

  // A row cut short, as a kill in the middle of a write would leave it.
  writeText(file, before + "culture_nolattice\t3000000\t0\t12");
  const ProgramRun r = runProgram(tool, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("dropping an incomplete last row"), std::string::npos) << r.err;
  // The number of kept rows depends on timing, so the expected text is built from it. With 2 kept
  // it reads "4 runs done (0 failed), 2 already there"; with 5 kept the singular "1 run" is
  // expected.
  EXPECT_NE(r.err.find((kept == 5 ? std::string("1 run") : std::to_string(6 - kept) + " runs") + " done (0 failed), " +
                       std::to_string(kept) + " already there"),
            std::string::npos)
      << r.err;
  const std::string after = readText(file);
  // The finished rows must survive byte for byte at the front, which shows that the resume cut off
  // just the torn tail and appended after it.
  EXPECT_EQ(after.substr(0, before.size()), before);
  // The resumed file holds what one uninterrupted sweep holds.
  const std::string whole = path("whole.tsv");
  std::vector<std::string> wholeArgs = args;
  // Index 2 is the file after "run" and "--out". Everything else stays the same, so both files
  // describe the same six runs.
  wholeArgs[2] = whole;
  ASSERT_EQ(runProgram(tool, wholeArgs).status, 0);
  EXPECT_EQ(comparable(after), comparable(readText(whole)));
}

// The last argument turns a parameter into part of the test's name. GoogleTest accepts only
// letters, digits and underscores there, which limits what the field what may contain.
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
  // A copy of the file before the refused command. The test ends by comparing with it, since
  // refusing is worth little if the header or a row had been touched first.
  const std::string before = readText(file);
  const ProgramRun r = runProgram(tool, {"run", "--out", file, "culture_smallworld", "100", "0",
                                         "5", "2", "1", "0", "P", "2", "2", "0"});
  // Status 2 sets this apart from the status 1 of a faulty command line: the command is well
  // formed, but the file it names does not fit it.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "culture_sweep: " + file + " holds a sweep of another program\n");
  EXPECT_EQ(readText(file), before);
}

// Each command breaks one rule and must give one message, the hint line and nothing on standard
// output. Because the text is compared exactly, changing the wording of a message means changing
// this table as well.
TEST_F(SweepRun, CommandLineErrors) {
  const std::string file = path("never.tsv");
  const std::string hint = "(culture_sweep --help lists the options)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"run", "--out", file, "culture_nowhere", "1"},
       "culture_sweep: unknown program culture_nowhere (culture_smallworld, culture_deltarandom, "
       "culture_nolattice or culture_network)\n"},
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

TEST(SweepValues, TheProgramsReadingDecidesWhatAValueIs) {
  using K = sweep::ValueKind;
  // canonical plays two parts: as text it is the expected normal form, and as nullptr it marks a
  // refusal whose message must contain reason.
  struct Case {
    K kind;
    const char* text;
    const char* canonical;  // nullptr: refused, with this part in the reason
    const char* reason;
  };
  // The refused numbers follow from how C reads integers. "1e9" stops at the e and gives 1, "-5"
  // wraps to 2^64 - 5, a number too large is held at 2^64 - 1, and 4294967297 is 2^32 + 1, which
  // leaves 1 in 32 bits.
  const Case cases[] = {
      {K::Count, "1000000000", "1000000000", ""},
      {K::Count, "1e9", nullptr, "would read it as 1; write it plainly, as 1000000000"},
      {K::Count, "2.5e3", nullptr, "would read it as 2; write it plainly, as 2500"},
      {K::Count, "100.5", nullptr, "would read it as 100; write a whole number"},
      {K::Count, "-5", nullptr, "would read it as 18446744073709551611"},
      {K::Count, "99999999999999999999", nullptr, "would read it as 18446744073709551615"},
      {K::Count, "x", nullptr, "would not read a number"},
      {K::Unsigned, "4294967297", nullptr, "would read it as 1"},
      {K::Unsigned, "+7", "7", ""},
      {K::Long, "-3", "-3", ""},
      {K::Float, "0.0", "0", ""},
      {K::Float, "-0", "0", ""},
      {K::Float, "1e-3", "0.00100000005", ""},  // as the float the program holds
      {K::Float, "0.1x", nullptr, "would read it as 0.100000001"},
      {K::Float, "1e-60", nullptr, "would read it as 0"},
      {K::Float, "0x", nullptr, "would not read a number"},
      {K::Double, "0.10", "0.10000000000000001", ""},
      {K::Double, ".1", "0.10000000000000001", ""},
      {K::Char, "P", "P", ""},
      {K::Char, "Periodic", nullptr, "only its first character, P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    EXPECT_EQ(sweep::readsWhole(c.kind, c.text, err), c.canonical != nullptr);
    if (c.canonical) {
      // The normal form is what makes two spellings equal: "0.10" and ".1" give the same text as a
      // double, with 17 significant digits. Different values therefore stay different and equal
      // ones can be recognised as repeats.
      EXPECT_EQ(sweep::canonicalValue(c.kind, c.text), c.canonical);
    } else {
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      // A text that is refused comes back unchanged, so canonicalValue can be called without
      // checking the text first.
      EXPECT_EQ(sweep::canonicalValue(c.kind, c.text), c.text);
    }
  }
}

// The seed is a function of the base, the values and the replica, with no run index among its
// inputs. That is what allows a grid to grow later without changing the seeds of its older runs.
TEST(SweepSeeds, PointSeedsDependOnTheValuesAndTheReplicaOnly) {
  const std::vector<std::string> a = {"1000", "0", "12", "3", "4", "0.5"};
  std::set<int64_t> seeds;
  for (int64_t r = 1; r <= 2000; ++r) {
    const int64_t s = sweep::pointSeed(1, a, r);
    EXPECT_GE(s, 0);
    EXPECT_LT(s, 1000000000);
    seeds.insert(s);
  }
  // All 2000 replicas must differ although the range holds just 10^9 numbers. Independent random
  // draws would give about 0.2% odds of a repeat here, and for much larger counts a repeat would
  // become likely.
  EXPECT_EQ(seeds.size(), 2000u) << "replicas of one point share a seed";
  // Values are told apart as a whole, not by their concatenation; the base matters.
  EXPECT_NE(sweep::pointSeed(1, {"1", "23"}, 1), sweep::pointSeed(1, {"12", "3"}, 1));
  EXPECT_NE(sweep::pointSeed(1, a, 1), sweep::pointSeed(2, a, 1));
  // The same inputs give the same seed again within one process, so no hidden counter or state
  // takes part.
  EXPECT_EQ(sweep::pointSeed(1, a, 3), sweep::pointSeed(1, a, 3));
}

TEST_F(SweepRun, GridValuesTheProgramWouldMisreadAreRefused) {
  const std::string file = path("never.tsv");
  const std::string hint = "(culture_sweep --help lists the options)\n";
  struct Case {
    std::vector<std::string> grid;  // culture_smallworld's arguments
    std::string err;
  };
  // The last two cases differ as text but not as values. If both spellings were let through, the
  // grid would hold the same point twice and count it as two.
  const Case cases[] = {
      {{"1e9", "0", "5", "2", "1", "0", "P", "2", "2", "0"},
       "culture_sweep: simT: \"1e9\": the program would read it as 1; write it plainly, as 1000000000\n"},
      {{"100", "0", "5", "2", "1", "0", "Periodic", "2", "2", "0"},
       "culture_sweep: boundary: \"Periodic\": the program would read only its first character, P\n"},
      {{"100", "0", "5", "2", "1", "0,0.0", "P", "2", "2", "0"},
       "culture_sweep: p: 0 and 0.0 are the same value to culture_smallworld\n"},
      {{"100", "0", "5", "2", "1", "0", "P", "2", "2", "0.1,0.10"},
       "culture_sweep: B: 0.1 and 0.10 are the same value to culture_smallworld\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"run", "--out", file, "culture_smallworld"};
    args.insert(args.end(), c.grid.begin(), c.grid.end());
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err + hint);
    EXPECT_FALSE(exists(file));
  }
  // A directory that cannot be made or written is refused before any run.
  for (const char* option : {"--trace-dir", "--groups-dir", "--picture-dir"}) {
    // The kernel does not let anyone create directories under /proc, not even root, so this path
    // fails on any account. An ordinary directory without write permission would not stop root.
    const ProgramRun r = runProgram(tool, {"run", "--out", file, option, "/proc/no/such", "culture_nolattice",
                                           "100", "0", "5", "2", "2", "0"});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, std::string("culture_sweep: ") + option +
                         ": cannot create /proc/no/such: No such file or directory\n");
    EXPECT_FALSE(exists(file));
  }
}

// Adding values to a list keeps the seed, and so the row, of every run already made: the rerun
// makes only the new points.
TEST_F(SweepRun, RefiningAGridKeepsTheRunsAlreadyMade) {
  const std::string file = path("r.tsv");
  // Just the list for Traits changes between the commands; file, replicas and the other values
  // stay, as when a user refines a grid and runs the command again.
  auto sweepArgs = [&](const std::string& traits) {
    return std::vector<std::string>{"run", "--out", file, "--replicas", "2", "culture_nolattice",
                                    "500", "0", "8", "3", traits, "0.2"};
  };
  ASSERT_EQ(runProgram(tool, sweepArgs("2,4")).status, 0);
  const std::string before = readText(file);
  // The new value 3 goes between 2 and 4, which moves 4 to a later place in the grid. Seeds taken
  // from the place would change for its two runs; seeds taken from the values do not.
  const ProgramRun r = runProgram(tool, sweepArgs("2,3,4"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Three values with two replicas are six runs, of which four are in the file from the first
  // command, leaving the two runs of Traits 3.
  EXPECT_NE(r.err.find("2 runs done (0 failed), 4 already there"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("other seeds"), std::string::npos) << r.err;
  // A fresh sweep of the refined grid gives the same rows.
  const std::string fresh = path("fresh.tsv");
  std::vector<std::string> args = sweepArgs("2,3,4");
  args[2] = fresh;
  ASSERT_EQ(runProgram(tool, args).status, 0);
  EXPECT_EQ(comparable(readText(file)), comparable(readText(fresh)));
  // The older rows keep their bytes and their place at the start. New runs are appended even
  // though their value belongs in the middle of the grid.
  EXPECT_EQ(readText(file).substr(0, before.size()), before);
}

// A file written before the seed rule and the end state were recorded resumes with its own
// columns and its seeds by run index.
TEST_F(SweepRun, AnEarlierFileResumesInItsOwnFormat) {
  const std::string file = path("old.tsv");
  // Run 0 of base 1 (B 0, replica 1) as an earlier sweep recorded it.
  const std::string seed0 = std::to_string(sweep::runSeed(1, 0));
  // The recorded result comes from a real run with that seed, so the handmade row is one an actual
  // sweep could have written.
  const ProgramRun direct = runProgram(binDir + "/culture_nolattice", {"--seed", seed0, "500", "0", "8", "3", "4", "0"});
  ASSERT_EQ(direct.status, 0);
  const std::vector<std::string> lines = split(direct.out, '\n');
  // The row is put together in the order of the earlier header: program, six arguments, replica,
  // seed, the program's result line, then status, seconds and an empty standard error. A wrong
  // number of tabs would make it look like a broken row.
  writeText(file, earlierNolatticeHeader + "culture_nolattice\t500\t0\t8\t3\t4\t0\t1\t" + seed0 + "\t" +
                      lines[lines.size() - 2] + "\t0\t0.010\t\n");
  const std::vector<std::string> args = {"run", "--out", file, "culture_nolattice", "500", "0", "8", "3", "4", "0,0.5"};
  const ProgramRun r = runProgram(tool, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("was made by an earlier culture_sweep"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 run done (0 failed), 1 already there"), std::string::npos) << r.err;
  const Table t = tableOf(readText(file));
  // The header constant ends with a line feed, which is cut off before splitting. The resumed file
  // must keep the old columns, because rows of two widths under one header could not be read back.
  EXPECT_EQ(t.header, split(earlierNolatticeHeader.substr(0, earlierNolatticeHeader.size() - 1), '\t'));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[1].size(), t.header.size());
  EXPECT_EQ(t.at(t.rows[1], "B"), "0.5");
  // B 0.5 is the second run of the grid, so its index is 1, and the command leaves the base at its
  // default of 1. A seed by point values here would mix two rules in one file.
  EXPECT_EQ(t.at(t.rows[1], "seed"), std::to_string(sweep::runSeed(1, 1)));
}

// --trace-dir, --groups-dir and --picture-dir keep each run's files under the name of its row;
// the trace options reach the runs.
TEST_F(SweepRun, KeptFilesAreNamedAfterTheirRows) {
  const std::string file = path("k.tsv"), traces = path("traces"), groups = path("groups"), pictures = path("pictures");
  const ProgramRun r = runProgram(tool, {"run", "--out", file, "--replicas", "2", "--trace-dir", traces,
                                         "--groups-dir", groups, "--picture-dir", pictures, "--trace-every", "100",
                                         "culture_smallworld", "1000", "0", "6", "2", "1", "0", "P", "3", "3", "0.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(readText(file));
  ASSERT_EQ(t.rows.size(), 2u);
  for (const Row& row : t.rows) {
    // The name joins the argument values as given, then the replica after r and the seed after s.
    // With these parts a file can be matched to its row by eye, and replicas of one point do not
    // overwrite each other.
    const std::string stem = "1000_0_6_2_1_0_P_3_3_0.1_r" + t.at(row, "replica") + "_s" + t.at(row, "seed");
    SCOPED_TRACE(stem);
    const Table trace = tableOf(readText(traces + "/" + stem + ".trace.tsv"));
    ASSERT_EQ(trace.rows.size(), 11u);  // step 1, then every 100 steps to 1000
    // The second row at step 100 shows that --trace-every reached the program.
    EXPECT_EQ(trace.at(trace.rows[1], "step"), "100");
    EXPECT_EQ(trace.at(trace.rows.back(), "end"), t.at(row, "end"));
    EXPECT_EQ(trace.at(trace.rows.back(), "groups"), t.at(row, "groups"));
    // The heading is 11 characters long: size, a tab, count and a line feed. Comparing the start
    // is enough to tell that this is the groups table and not another kept file.
    EXPECT_EQ(readText(groups + "/" + stem + ".groups.tsv").substr(0, 11), "size\tcount\n");
    // These eight bytes are the fixed signature at the start of a PNG file, so the picture was
    // really written as one and is not empty.
    EXPECT_EQ(readText(pictures + "/" + stem + ".png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  // Nothing is left half-made.
  for (const std::string& dir : {traces, groups, pictures}) {
    // The option -A also lists names that begin with a dot. Just the standard output is compared,
    // so a .partial directory that has been removed passes as well as an empty one.
    const ProgramRun ls = runProgram("/bin/ls", {"-A", dir + "/.partial"});
    EXPECT_EQ(ls.out, "") << dir;
  }
}

// A trace in the kept directory always belongs to a row: a run stopped with the sweep leaves
// its trace among the partial files, which the resumed run replaces.
TEST_F(SweepRun, AStoppedSweepLeavesNoTraceOfAnUnfinishedRun) {
  const std::string file = path("s.tsv"), traces = path("traces");
  // One run is short and one long, and two jobs start them together. The short one gives the row
  // to wait for while the long one is still running when the signal arrives.
  const std::vector<std::string> args = {"run", "--out", file, "--jobs", "2", "--trace-dir", traces,
                                         "culture_nolattice", "1000,3000000", "0", "12", "3", "4", "0.5"};
  const pid_t pid = start(tool, args, path("out"), path("err"));
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tableOf(readText(file)).rows.empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGTERM);
  EXPECT_EQ(waitStatus(pid), 128 + SIGTERM);
  const Table t = tableOf(readText(file));
  // Exactly one row: the short run is recorded and the stopped one is not. Its seed is needed
  // below to build the one file name that may exist.
  ASSERT_EQ(t.rows.size(), 1u) << "the long run ended before the stop; the test proves nothing";
  const ProgramRun ls = runProgram("/bin/ls", {traces});
  // Plain ls leaves out names that begin with a dot, so .partial does not appear. The output is
  // compared whole, which means that a trace of the stopped run under its final name would fail.
  EXPECT_EQ(ls.out, "1000_0_12_3_4_0.5_r1_s" + t.at(t.rows[0], "seed") + ".trace.tsv\n");
}

// Without a terminal the sweep still says how far it is, at every tenth of the runs.
TEST_F(SweepRun, ProgressLinesWithoutATerminal) {
  const std::string file = path("p.tsv");
  // With ten runs each tenth is one run, so the number of progress lines can be predicted exactly.
  const ProgramRun r = runProgram(tool, {"run", "--out", file, "--replicas", "10", "--jobs", "4",
                                         "culture_nolattice", "100", "0", "5", "2", "2", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> progress;
  // The blank and comma in " runs, " pick out progress lines such as "10/10 runs, 0 failed". The
  // closing line says "runs done" and is not counted.
  for (const std::string& line : split(r.err, '\n'))
    if (line.find(" runs, ") != std::string::npos) progress.push_back(line);
  ASSERT_EQ(progress.size(), 10u) << r.err;
  EXPECT_EQ(progress.back().substr(0, 40), "culture_sweep: 10/10 runs, 0 failed, 0s ");
  // A resumed sweep estimates from the rows already there before its first run ends.
  const ProgramRun more = runProgram(tool, {"run", "--out", file, "--replicas", "20", "--jobs", "1",
                                            "culture_nolattice", "100", "0", "5", "2", "2", "0"});
  ASSERT_EQ(more.status, 0) << more.err;
  // Ten rows are already there, so the first new run is number 11 of 20. The count includes
  // earlier work and does not start again from 1.
  EXPECT_NE(more.err.find("culture_sweep: 11/20 runs"), std::string::npos) << more.err;
}

// ---------------------------------------------------------------------------------------

using SweepSlices = SweepDir;

TEST_F(SweepSlices, SlicesAndTheSlurmScriptMakeTheWholeSweep) {
  const std::vector<std::string> grid = {"--replicas", "2", "--seed-base", "11",
                                         "culture_nolattice", "2000", "0", "12", "3", "4",
                                         "0,0.5,1"};
  // The extra options go between the output file and the shared part, so the whole sweep, its
  // slices and the script all come from the same grid and seed base.
  auto runArgs = [&](const std::string& out, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"run", "--out", out};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), grid.begin(), grid.end());
    return a;
  };
  const std::string whole = path("whole.tsv");
  ASSERT_EQ(runProgram(tool, runArgs(whole, {})).status, 0);
  const Table all = tableOf(readText(whole));
  ASSERT_EQ(all.rows.size(), 6u);

  // Four slices of six runs: indices 0 and 4, 1 and 5, 2, 3.
  Table joined{all.header, {}};
  std::vector<std::string> sliceFiles;
  for (int k = 1; k <= 4; ++k) {
    const std::string f = path("slice." + std::to_string(k));
    sliceFiles.push_back(f);
    ASSERT_EQ(runProgram(tool, runArgs(f, {"--slice", std::to_string(k) + "/4"})).status, 0);
    const std::vector<Row> rows = rowsOf(readText(f));
    // Slice k takes the runs whose index leaves k - 1 when divided by 4. Of the indices 0 to 5 the
    // first two slices get two and the others one; dealing in turn keeps slice sizes within one of
    // each other.
    EXPECT_EQ(rows.size(), k <= 2 ? 2u : 1u) << "slice " << k;
    joined.rows.insert(joined.rows.end(), rows.begin(), rows.end());
  }
  EXPECT_EQ(comparable(joined), comparable(all));
  std::vector<std::string> summarizeSlices = {"summarize"};
  summarizeSlices.insert(summarizeSlices.end(), sliceFiles.begin(), sliceFiles.end());
  // The printed summaries must be the same text, so it makes no difference to the user whether a
  // sweep was split up or in how many files its rows lie.
  EXPECT_EQ(runProgram(tool, summarizeSlices).out, runProgram(tool, {"summarize", whole}).out);

  // The array-job script: task 3 of 4 makes the third slice into its own file.
  const std::string out = path("array.tsv");
  const ProgramRun script = runProgram(
      tool, runArgs(out, {"--slurm", "4", "--slurm-cpus", "2", "--sbatch", "--time=00:05:00"}));
  ASSERT_EQ(script.status, 0) << script.err;
  // With --slurm the command prints a script and runs nothing itself, so no result file may exist
  // yet.
  EXPECT_FALSE(exists(out));
  for (const char* line : {"#!/bin/bash\n", "#SBATCH --array=1-4\n",
                                 "#SBATCH --cpus-per-task=2\n", "#SBATCH --time=00:05:00\n",
                                 "--slice \"$SLURM_ARRAY_TASK_ID\"/4 "})
    EXPECT_NE(script.out.find(line), std::string::npos) << line << " in\n" << script.out;
  writeText(path("job.sh"), script.out);
  // The script needs the usual environment, PATH for one, so the task number is added to a copy of
  // it. Setting it in the test process instead would leak into later tests.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back("SLURM_ARRAY_TASK_ID=3");
  // Bash runs the script as the scheduler would on a node, so the expansion of the task number is
  // tested without a cluster.
  const pid_t pid = start("/bin/bash", {path("job.sh")}, path("job.out"), path("job.err"), false, env);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitStatus(pid), 0) << readText(path("job.err"));
  // Task 3 writes to the output name with .3 added, which keeps tasks of one array from writing to
  // the same file. Its rows must be those of --slice 3/4 made by hand.
  EXPECT_EQ(comparable(readText(out + ".3")), comparable(readText(sliceFiles[2])));
}

// Every --sbatch value becomes one "#SBATCH" line of the script: a line end would add a line
// of shell to it, another control character would hide what follows, an empty value makes a
// bare "#SBATCH". Each is refused before anything is printed.
TEST_F(SweepSlices, SbatchValuesAreOneLineEach) {
  const std::string hint = "(culture_sweep --help lists the options)\n";
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  // Positions count from 1: "--time=1:00:00" has 14 characters, so the line feed after it is byte
  // 15. In "--mail-user=a" the escape follows 13 characters and is byte 14.
  const Case cases[] = {
      {{"--slurm", "2", "--sbatch", "--time=1:00:00\ntouch INJECTED"},
       "--sbatch: the value holds a control character (a line end, 0x0A at byte 15); each option is one "
       "line of the script"},
      {{"--slurm", "2", "--sbatch", "--time=1:00:00\r"},
       "--sbatch: the value holds a control character (0x0D at byte 15); each option is one line of the "
       "script"},
      {{"--slurm", "2", "--sbatch", "--mail-user=a\x1b[8mb"},
       "--sbatch: the value holds a control character (0x1B at byte 14); each option is one line of the "
       "script"},
      {{"--slurm", "2", "--sbatch", "--time=1\x7f"},
       "--sbatch: the value holds a control character (0x7F at byte 9); each option is one line of the "
       "script"},
      {{"--slurm", "2", "--sbatch", ""}, "--sbatch needs an option for sbatch, such as --time=01:00:00"},
      {{"--slurm", "2", "--sbatch="}, "--sbatch needs an option for sbatch, such as --time=01:00:00"},
      {{"--sbatch", "--time=5"}, "--sbatch shapes the script of --slurm, which is not given"},
      {{"--slurm-cpus", "2"}, "--slurm-cpus shapes the script of --slurm, which is not given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"run", "--out", path("s.tsv")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"culture_nolattice", "100", "0", "5", "2", "2", "0,1"});
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 1);
    // Nothing may reach standard output, because users redirect it into a script file. Half a
    // script followed by an error could otherwise be submitted.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "culture_sweep: " + c.err + "\n" + hint);
    EXPECT_FALSE(exists(path("s.tsv")));
  }
  // A value with blanks and quotes is one line as it is.
  const ProgramRun r = runProgram(tool, {"run", "--out", path("s.tsv"), "--slurm", "2", "--sbatch",
                                         "--comment=a 'quoted' \"note\"", "culture_nolattice", "100", "0", "5",
                                         "2", "2", "0,1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The line feeds on both sides prove that the option fills a line by itself, with its blanks and
  // quotes unaltered.
  EXPECT_NE(r.out.find("\n#SBATCH --comment=a 'quoted' \"note\"\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------

// The path of a program in PATH or /usr/sbin (where the cluster daemons live), or "".
std::string findProgram(const std::string& name) {
  // getenv gives a null pointer when PATH is not set, and building a string from that is
  // undefined, so the empty text takes its place.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The two system directories come after those of PATH, so a program in PATH wins. Empty entries
  // are skipped; they would otherwise turn into a path directly under the root directory.
  for (const std::string& dir : split(path + ":/usr/sbin:/sbin", ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

// A single-node cluster of its own: munge on a private socket, the controller and the node
// daemon on ports of their own, all stopped by their process ids at the end.
class SweepSlurm : public SweepDir {
 protected:
  void TearDown() override {
    // The daemons stop in the reverse of their starting order, each awaited before the next: the
    // node daemon, the controller, then munge, on which both depend. The base class tidies up
    // last, when none of them can still write to the scratch directory.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
      kill(*it, SIGTERM);
      waitStatus(*it);
    }
    SweepDir::TearDown();
  }

  // Starts the cluster and waits until its node is idle; skips the test where it cannot.
  void startCluster();

  // Runs a SLURM client with the cluster's configuration; its standard output.
  std::string client(const std::string& name, const std::vector<std::string>& args) {
    // Needs startCluster to have run, since that fills both the program paths and the environment.
    // The output goes to files named after the client, so a later call of the same client uses the
    // same names.
    const pid_t p = start(bin_[name], args, path(name + ".out"), path(name + ".err"), false, env_);
    const int status = waitStatus(p);
    // EXPECT and not ASSERT, because ASSERT leaves the function with a plain return, which a
    // function with a result does not allow. The caller gets the output even after a failure.
    EXPECT_EQ(status, 0) << name << ": " << readText(path(name + ".err"));
    return readText(path(name + ".out"));
  }

  // Process ids in the order of starting. TearDown relies on that order, and on an id being
  // entered as soon as its daemon is started, so that a skipped test still stops what is running.
  std::vector<pid_t> daemons_;
  std::map<std::string, std::string> bin_;
  std::vector<std::string> env_;  // this process's, with SLURM_CONF
};

// Each skip in here leaves just this function, not the test that called it. Tests therefore have
// to ask IsSkipped right after the call, or they would go on without a cluster.
void SweepSlurm::startCluster() {
  std::map<std::string, std::string>& bin = bin_;
  for (const char* p : {"munged", "slurmctld", "slurmd", "sbatch", "sinfo", "scontrol"}) bin[p] = findProgram(p);
  for (const auto& [name, where] : bin)
    if (where.empty()) GTEST_SKIP() << name << " is not installed (Debian: slurm-wlm, munge)";
  if (getuid() != 0) GTEST_SKIP() << "the cluster daemons run as root here";

  char host[256] = {};
  // One byte less than the buffer is offered, so the last zero from the initialisation stays and
  // ends the string even when a long name is cut off.
  gethostname(host, sizeof host - 1);
  // Two ports a cluster: clusters of tests run side by side (consecutive process ids) never share one.
  const int port = 20000 + 2 * static_cast<int>(getpid() % 10000);
  std::string key;
  {
    // A fresh random key for each cluster, so its daemons and clients accept credentials from one
    // another and not from a munge that is already running on the machine.
    std::ifstream random("/dev/urandom", std::ios::binary);
    key.resize(128);
    random.read(key.data(), 128);
  }
  writeText(path("munge.key"), key);
  // Limits the key to its owner, as munge expects of a key file.
  chmod(path("munge.key").c_str(), 0600);
  for (const char* d : {"state", "spool"}) mkdir(path(d).c_str(), 0700);
  const std::string conf = path("slurm.conf");
  // State, spool, process id files and the munge socket all lie in the scratch directory, and both
  // daemons are reached through 127.0.0.1. Accounting is off, so no database is needed.
  // ReturnToService=2 lets the node become available once it registers, without an administrator's
  // help.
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
  std::vector<std::string>& env = env_;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  // Clients and daemons find this configuration through SLURM_CONF. Without it they would look for
  // the one installed on the machine.
  env.push_back("SLURM_CONF=" + conf);

  // The option -F here and -D below keep the daemons in the foreground. A daemon that put itself
  // in the background would do so under another process id, and TearDown could not stop it.
  daemons_.push_back(start(bin["munged"],
                           {"-F", "--force", "-S", path("munge.sock"), "--key-file",
                            path("munge.key"), "--log-file", path("munged.log"), "--pid-file",
                            path("munged.pid"), "--seed-file", path("munged.seed")},
                           path("munged.out"), path("munged.err"), true, env));
  // Gives munge a moment to open its socket, since the controller authenticates through it from
  // the start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  daemons_.push_back(start(bin["slurmctld"], {"-D", "-f", conf, "-L", path("ctld.log")},
                           path("ctld.out"), path("ctld.err"), true, env));
  daemons_.push_back(start(bin["slurmd"], {"-D", "-f", conf, "-L", path("slurmd.log")},
                           path("slurmd.out"), path("slurmd.err"), true, env));
  bool idle = false;
  // Looks up to 150 times with 200 milliseconds between, so it waits about 30 seconds at most.
  // Early calls of sinfo may fail while the controller starts; their status is ignored and just
  // the printed state counts.
  for (int k = 0; k < 150 && !idle; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t p = start(bin["sinfo"], {"-h", "-o", "%t"}, path("sinfo.out"), path("sinfo.err"),
                          false, env);
    waitStatus(p);
    idle = readText(path("sinfo.out")).find("idle") != std::string::npos;
  }
  // A cluster that does not come up says nothing about the sweep, so the test is skipped rather
  // than failed, with the controller's log as the reason. TearDown still runs and stops the
  // daemons.
  if (!idle) GTEST_SKIP() << "the single-node cluster did not come up; controller log:\n"
                          << readText(path("ctld.log"));
}

TEST_F(SweepSlurm, ArrayJobOnASingleNodeCluster) {
  startCluster();
  if (IsSkipped()) return;
  const std::vector<std::string> env = env_;
  std::map<std::string, std::string>& bin = bin_;

  const std::vector<std::string> grid = {"--replicas", "2", "--seed-base", "5",
                                         "culture_nolattice", "2000", "0", "12", "3", "4", "0,1"};
  // Two values of B with two replicas are four runs for three tasks, so the tasks have unequal
  // shares and a lost or doubled run would show.
  std::vector<std::string> slurmArgs = {"run", "--out", path("c.tsv"), "--slurm", "3",
                                        "--sbatch", "--time=5"};
  slurmArgs.insert(slurmArgs.end(), grid.begin(), grid.end());
  const ProgramRun script = runProgram(tool, slurmArgs);
  ASSERT_EQ(script.status, 0) << script.err;
  writeText(path("job.sh"), script.out);
  // With --wait, sbatch returns when the whole array has ended and passes on a failure of its
  // tasks. The result files are therefore complete when they are read below.
  const pid_t job = start(bin["sbatch"], {"--wait", path("job.sh")}, path("sbatch.out"),
                          path("sbatch.err"), false, env);
  ASSERT_EQ(waitStatus(job), 0) << readText(path("sbatch.err"));

  std::vector<std::string> localArgs = {"run", "--out", path("local.tsv")};
  localArgs.insert(localArgs.end(), grid.begin(), grid.end());
  ASSERT_EQ(runProgram(tool, localArgs).status, 0);
  const Table local = tableOf(readText(path("local.tsv")));
  Table joined{local.header, {}};
  // Each task has written its own file, with the task number after the output name. Joined, they
  // must hold what one local sweep of the same grid holds.
  for (int k = 1; k <= 3; ++k) {
    const std::vector<Row> rows = rowsOf(readText(path("c.tsv." + std::to_string(k))));
    joined.rows.insert(joined.rows.end(), rows.begin(), rows.end());
  }
  EXPECT_EQ(comparable(joined), comparable(local));
}

// A task requeued while it runs (as after a preemption, or by hand after a time-limit warning)
// is stopped with SIGTERM, its runs write their checkpoints, and the task started again goes on
// from them: its file ends with the rows of an uninterrupted sweep.
TEST_F(SweepSlurm, RequeuedTaskGoesOnFromItsCheckpoints) {
  startCluster();
  if (IsSkipped()) return;
  const std::string ck = path("ck"), log = path("r.tsv.1.log");
  // Two runs of about three seconds in the sanitizer build, side by side in one task.
  const std::vector<std::string> grid = {"--replicas", "2", "culture_nolattice", "40000000", "0",
                                         "5000", "3", "10", "0"};
  // One array task holds both runs, and two CPUs let them run side by side, so that a single
  // requeue interrupts both. Checkpoints every 0.2 seconds come well before the runs end.
  std::vector<std::string> slurmArgs = {"run", "--out", path("r.tsv"), "--slurm", "1", "--slurm-cpus", "2",
                                        "--checkpoint-dir", ck, "--checkpoint-every", "0.2",
                                        "--sbatch", "--time=5"};
  slurmArgs.insert(slurmArgs.end(), grid.begin(), grid.end());
  const ProgramRun script = runProgram(tool, slurmArgs);
  ASSERT_EQ(script.status, 0) << script.err;
  writeText(path("job.sh"), script.out);
  const std::string submitted = client("sbatch", {"--parsable", path("job.sh")});
  // With --parsable the answer is the job number, followed by a semicolon and the cluster's name
  // where there is one. Both "17" and "17;name" give 17.
  const std::string job = submitted.substr(0, submitted.find_first_of(";\n"));
  ASSERT_FALSE(job.empty()) << submitted;

  auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The condition is asked once more after the loop, so a change during the last pause still
    // counts and the result tells success from a timeout.
    return done();
  };
  auto checkpoints = [&] {
    size_t n = 0;
    for (const std::string& name : scratch_.names("ck"))
      n += name.size() > 5 && name.substr(name.size() - 5) == ".ckpt";
    return n;
  };
  auto state = [&] { return client("scontrol", {"show", "job", job}); };
  auto inState = [&](const std::string& s) {
    // The blank after the state makes the match end there, so a longer state name with the same
    // beginning is not accepted.
    return state().find("JobState=" + s + " ") != std::string::npos;
  };
  // Both runs must have a checkpoint before the requeue. With one missing, that run would start
  // from the beginning and the message about two resumed runs could not appear.
  ASSERT_TRUE(waitFor([&] { return checkpoints() == 2; })) << state() << readText(log);
  client("scontrol", {"requeue", job});
  ASSERT_TRUE(waitFor([&] { return inState("PENDING"); })) << state();
  // The stopped task recorded none of its runs.
  ASSERT_EQ(rowsOf(readText(path("r.tsv.1"))).size(), 0u)
      << "the runs ended before the requeue; the test proves nothing";
  // The checkpoints outlast the stopped task. They are all that carries the work over, since the
  // result file holds no rows at this point.
  EXPECT_EQ(checkpoints(), 2u);
  // The controller holds a requeued job back for two minutes; it may start at once.
  client("scontrol", {"update", "JobId=" + job, "StartTime=now"});
  // Any final state ends the wait, so a failed job is reported at once with its log instead of
  // after the full 40 seconds. Which state it was is checked next.
  ASSERT_TRUE(waitFor([&] { return inState("COMPLETED") || inState("FAILED") || inState("CANCELLED"); }))
      << state();
  const std::string last = state();
  EXPECT_NE(last.find("JobState=COMPLETED "), std::string::npos) << last << readText(log);
  // The controller itself must count one restart. Otherwise the job could have completed without
  // having been interrupted.
  EXPECT_NE(last.find("Restarts=1 "), std::string::npos) << last;
  // The log goes on across the requeue.
  const std::string text = readText(log);
  const size_t stopped = text.find("culture_sweep: stopped by signal 15; rerun the command to resume");
  const size_t resumed = text.find("culture_sweep: 2 runs go on from their checkpoints in " + ck + "\n");
  EXPECT_NE(stopped, std::string::npos) << text;
  EXPECT_NE(resumed, std::string::npos) << text;
  // Both messages stand in one log, the stop before the resume, so the second start added to the
  // file and did not replace it.
  EXPECT_LT(stopped, resumed) << text;

  std::vector<std::string> localArgs = {"run", "--out", path("local.tsv")};
  localArgs.insert(localArgs.end(), grid.begin(), grid.end());
  ASSERT_EQ(runProgram(tool, localArgs).status, 0);
  // The reference sweep runs without checkpoints or interruption. Equal rows mean that stopping
  // and going on changed neither the random stream nor the result.
  EXPECT_EQ(comparable(readText(path("r.tsv.1"))), comparable(readText(path("local.tsv"))));
  // Finished runs leave no checkpoint behind, so a later start cannot pick up an outdated one.
  EXPECT_EQ(scratch_.names("ck"), std::set<std::string>());
}

}  // namespace
