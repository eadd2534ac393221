// culture_sweep and the programs' model options: --field, --noise and --initial gridded like the
// positional parameters, --field-culture and --initial-file passed on, their columns, seeds,
// kept file names and summaries, and files made without them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"
#include "sweep/sweep_support.h"

namespace {

using SweepOptions = SweepDir;

// The positional grid of every case: one point of a small lattice with a field.
const std::vector<std::string> lattice = {"2000", "0", "6", "2", "1", "0", "P", "3", "3", "0.1"};

std::vector<std::string> runArgs(const std::string& out, const std::vector<std::string>& before,
                                 const std::vector<std::string>& after, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"run", "--out", out, "--jobs", "4"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), before.begin(), before.end());
  args.push_back("culture_smallworld");
  args.insert(args.end(), after.begin(), after.end());
  args.insert(args.end(), lattice.begin(), lattice.end());
  return args;
}

// The last line of a run's standard output: its result line.
std::string resultLine(const std::string& out) {
  const std::vector<std::string> lines = linesOf(out);
  return lines.empty() ? "" : lines.back();
}

TEST_F(SweepOptions, GriddedLikeParametersWithTheirDefaultsAsThePointWithout) {
  const std::string file = path("o.tsv"), plain = path("p.tsv"), traces = path("t");
  // --initial before the program, --field and --noise after it, as the program takes them.
  const std::vector<std::string> args =
      runArgs(file, {"--initial", "uniform"}, {"--field", "external,mode", "--noise", "0,0.001"},
              {"--trace-dir", traces});
  const ProgramRun r = runProgram(tool, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(readText(file));
  const std::vector<std::string> start(t.header.begin(), t.header.begin() + 15);
  EXPECT_EQ(start, split("program\tsimT\ttranT\tside\tdim\tkDegree\tp\tboundary\tFeatures\tTraits\tB\tfield\tnoise\t"
                         "initial\treplica",
                         '\t'));
  ASSERT_EQ(t.rows.size(), 4u);
  std::map<std::string, Row> byPoint;  // "field noise" -> row
  for (const Row& row : t.rows) {
    EXPECT_EQ(t.at(row, "initial"), "uniform");
    EXPECT_EQ(t.at(row, "status"), "0");
    byPoint[t.at(row, "field") + " " + t.at(row, "noise")] = row;
  }
  ASSERT_EQ(byPoint.size(), 4u);

  // Every row is the program's run with that seed and those options, given as options where
  // they are not at their default.
  const std::map<std::string, std::vector<std::string>> optionsOf = {
      {"external 0", {"--field", "external"}},
      {"external 0.001", {"--field", "external", "--noise", "0.001"}},
      {"mode 0", {}},
      {"mode 0.001", {"--noise", "0.001"}}};
  for (const auto& [point, options] : optionsOf) {
    SCOPED_TRACE(point);
    const Row& row = byPoint.at(point);
    std::vector<std::string> by = {"--seed", t.at(row, "seed")};
    by.insert(by.end(), options.begin(), options.end());
    by.insert(by.end(), lattice.begin(), lattice.end());
    const ProgramRun hand = runProgram(binDir + "/culture_smallworld", by);
    ASSERT_EQ(hand.status, 0) << hand.out;
    EXPECT_EQ(resultLine(hand.out), t.at(row, "out_Features") + "\t" + t.at(row, "out_B") + "\t" +
                                        t.at(row, "out_Traits") + "\t" + t.at(row, "largest") + "\t" +
                                        t.at(row, "second"));
  }
  // Four points, four seeds.
  std::set<std::string> seeds;
  for (const Row& row : t.rows) seeds.insert(t.at(row, "seed"));
  EXPECT_EQ(seeds.size(), 4u);
  // The kept files of a point at the defaults are named as without the options; the others
  // carry the options that differ.
  const std::string stem = "2000_0_6_2_1_0_P_3_3_0.1_";
  EXPECT_EQ(namesEndingWith(scratch_, "t", ".trace.tsv"),
            (std::set<std::string>{stem + "r1_s" + t.at(byPoint.at("mode 0"), "seed") + ".trace.tsv",
                                   stem + "noise-0.001_r1_s" + t.at(byPoint.at("mode 0.001"), "seed") + ".trace.tsv",
                                   stem + "field-external_r1_s" + t.at(byPoint.at("external 0"), "seed") +
                                       ".trace.tsv",
                                   stem + "field-external_noise-0.001_r1_s" +
                                       t.at(byPoint.at("external 0.001"), "seed") + ".trace.tsv"}));

  // A sweep without the options writes the columns it always wrote, and its run is the point
  // at the defaults: the same seed and the same outcome.
  const ProgramRun p = runProgram(tool, runArgs(plain, {}, {}));
  ASSERT_EQ(p.status, 0) << p.err;
  const Table pt = tableOf(readText(plain));
  ASSERT_GT(pt.header.size(), 11u);
  EXPECT_EQ(pt.header[10], "B");
  EXPECT_EQ(pt.header[11], "replica");
  EXPECT_EQ(std::find(pt.header.begin(), pt.header.end(), "noise"), pt.header.end());
  ASSERT_EQ(pt.rows.size(), 1u);
  for (const char* column : {"seed", "largest", "second", "groups", "end_step"})
    EXPECT_EQ(pt.at(pt.rows[0], column), t.at(byPoint.at("mode 0"), column)) << column;

  // The same sweep again finds its runs; one at the defaults adds nothing to the plain file.
  const ProgramRun again = runProgram(tool, args);
  EXPECT_NE(again.err.find("0 runs done (0 failed), 4 already there"), std::string::npos) << again.err;
  const ProgramRun defaults = runProgram(tool, runArgs(plain, {"--noise", "0.0"}, {"--field", "mode"}));
  EXPECT_NE(defaults.err.find("0 runs done (0 failed), 1 already there"), std::string::npos) << defaults.err;

  // Summaries: the options are parameters; the plain file's rows are at their defaults, so its
  // run repeats the one at mode and 0.
  const ProgramRun s = runProgram(tool, {"summarize", file, plain});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.err.find("1 row repeats a run already read and is not counted"), std::string::npos) << s.err;
  const Table st = tableOf(s.out);
  const std::vector<std::string> shown(st.header.begin(), st.header.begin() + 14);
  EXPECT_EQ(shown, split("simT\ttranT\tside\tdim\tkDegree\tp\tboundary\tFeatures\tTraits\tB\tfield\tnoise\tinitial\t"
                         "replicas",
                         '\t'));
  EXPECT_EQ(st.rows.size(), 4u);
  const ProgramRun alone = runProgram(tool, {"summarize", plain});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(tableOf(alone.out).header[10], "replicas");

  const ProgramRun where = runProgram(tool, {"summarize", "--where", "noise=0.0010", file});
  ASSERT_EQ(where.status, 0) << where.err;
  const Table wt = tableOf(where.out);
  ASSERT_EQ(wt.rows.size(), 2u);
  for (const Row& row : wt.rows) EXPECT_EQ(wt.at(row, "noise"), "0.001");
  const ProgramRun plot = runProgram(tool, {"summarize", "--plot", "noise", "--by", "field", "--plot-out",
                                            path("noise"), file, plain});
  ASSERT_EQ(plot.status, 0) << plot.err;
  const std::string script = readText(path("noise.gp"));
  for (const char* expected :
       {"set xlabel 'noise'\n", "title 'field=external", "title 'field=mode", "B=0.1 initial=uniform'\n"})
    EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;

  // The kept traces are found under the names the runs gave them: every point has its one.
  const ProgramRun averaged = runProgram(tool, {"summarize", "--traces", traces, file});
  ASSERT_EQ(averaged.status, 0) << averaged.err;
  EXPECT_EQ(averaged.err.find("no trace there"), std::string::npos) << averaged.err;
  std::set<std::string> traced;
  const Table at = tableOf(averaged.out);
  for (const Row& row : at.rows) {
    EXPECT_EQ(at.at(row, "replicas"), "1");
    traced.insert(at.at(row, "field") + " " + at.at(row, "noise"));
  }
  EXPECT_EQ(traced.size(), 4u);
}

TEST_F(SweepOptions, ValuesRefusedBeforeAnyRun) {
  struct Case {
    std::vector<std::string> after;
    std::string message;
  };
  const Case cases[] = {
      {{"--noise", "2"}, "--noise: \"2\": the programs take a rate from 0 to 1"},
      {{"--noise", "-0.1"}, "--noise: \"-0.1\": the programs take a rate from 0 to 1"},
      {{"--noise", "0:0.002:0.001,0.05,abc"},
       "--noise: \"abc\": the program would not read a number in it; write a decimal number"},
      {{"--noise", "0,0.0"}, "--noise: 0 and 0.0 are the same value to culture_smallworld"},
      {{"--noise", "0.1,0.1"}, "--noise: value 0.1 appears twice in \"0.1,0.1\""},
      {{"--field", "global"}, "--field: \"global\": the programs take mode, external or local"},
      {{"--field", "mode:external"}, "--field: \"mode:external\": the programs take mode, external or local"},
      {{"--initial", "gauss"}, "--initial: \"gauss\": the programs take uniform or poisson"},
      {{"--noise", "0", "--noise", "0.1"}, "--noise is given twice; give all its values in one"},
      {{"--noise", ""}, "--noise needs values"},
      {{"--field", "mode", "--field-culture", "0,1,2"},
       "--field-culture gives the culture of --field external, which no point has"},
      {{"--initial", "poisson", "--initial-file", "c.tsv"},
       "--initial-file gives the initial cultures; --initial cannot be given with it"},
      {{"--seed", "3"},
       "unknown option --seed of culture_smallworld (a sweep grids --field, --noise and --initial and passes on "
       "--field-culture and --initial-file)"},
  };
  const std::string out = path("r.tsv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramRun r = runProgram(tool, runArgs(out, {}, c.after));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "culture_sweep: " + c.message + "\n(culture_sweep --help lists the options)\n");
    EXPECT_NE(access(out.c_str(), F_OK), 0);
  }
  // culture_nolattice has no local field.
  const ProgramRun local = runProgram(tool, {"run", "--out", out, "culture_nolattice", "--field", "mode,local", "100",
                                             "0", "10", "3", "3", "0.1"});
  EXPECT_EQ(local.status, 1);
  EXPECT_EQ(local.err,
            "culture_sweep: --field: \"local\": culture_nolattice takes mode or external: every agent is every "
            "other's neighbour, so it has no local field\n(culture_sweep --help lists the options)\n");
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(SweepOptions, PassedOptionsReachTheirRuns) {
  // --field-culture goes to the runs of the external field only: with it the external field is
  // the culture given, so the two seeds' runs are those of the program given it.
  const std::string file = path("c.tsv");
  const ProgramRun r = runProgram(tool, runArgs(file, {"--field-culture", "1,2,0"}, {"--field", "mode,external"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(readText(file));
  ASSERT_EQ(t.rows.size(), 2u);
  for (const Row& row : t.rows) {
    SCOPED_TRACE(t.at(row, "field"));
    std::vector<std::string> by = {"--seed", t.at(row, "seed")};
    if (t.at(row, "field") == "external") by.insert(by.end(), {"--field", "external", "--field-culture", "1,2,0"});
    by.insert(by.end(), lattice.begin(), lattice.end());
    const ProgramRun hand = runProgram(binDir + "/culture_smallworld", by);
    ASSERT_EQ(hand.status, 0) << hand.out;
    EXPECT_EQ(resultLine(hand.out), t.at(row, "out_Features") + "\t" + t.at(row, "out_B") + "\t" +
                                        t.at(row, "out_Traits") + "\t" + t.at(row, "largest") + "\t" +
                                        t.at(row, "second"));
  }
}

TEST_F(SweepOptions, AFileWithoutTheirColumnsTakesOnlyTheDefaults) {
  const std::string file = path("old.tsv");
  ASSERT_EQ(runProgram(tool, runArgs(file, {}, {})).status, 0);
  const std::string before = readText(file);
  const ProgramRun refused = runProgram(tool, runArgs(file, {}, {"--noise", "0,0.001"}));
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "culture_sweep: " + file +
                             " has no columns field, noise and initial: only their defaults can be added to it; give "
                             "another --out for the other values\n");
  EXPECT_EQ(readText(file), before);
  // At the defaults the file goes on in its own columns.
  const std::vector<std::string> more = {"run", "--out", file, "--jobs", "2", "--noise", "0", "culture_smallworld",
                                         "2000", "0", "6", "2", "1", "0", "P", "3", "3,4", "0.1"};
  const ProgramRun r = runProgram(tool, more);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 run done (0 failed), 1 already there"), std::string::npos) << r.err;
  const Table t = tableOf(readText(file));
  EXPECT_EQ(t.header, tableOf(before).header);
  EXPECT_EQ(t.rows.size(), 2u);
}

// Under drift no run is frozen, even one whose last row has nothing left to change: a lattice
// of one feature freezes at the first check without drift, and runs on to simT with it.
TEST_F(SweepOptions, DriftingRunsNeverFroze) {
  const std::string file = path("d.tsv");
  const ProgramRun r = runProgram(tool, {"run", "--out", file, "culture_smallworld", "--noise", "0,0.000000001",
                                         "200", "0", "3", "1", "1", "0", "P", "1", "2", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(readText(file));
  ASSERT_EQ(t.rows.size(), 2u);
  for (const Row& row : t.rows) {
    const bool drift = t.at(row, "noise") != "0";
    SCOPED_TRACE(t.at(row, "noise"));
    EXPECT_EQ(t.at(row, "end"), drift ? "limit" : "frozen");
    EXPECT_EQ(t.at(row, "froze"), drift ? "no" : "yes");
    EXPECT_EQ(t.at(row, "freeze_step").empty(), drift);
  }
  // The summary says so once, not as runs cut short.
  const ProgramRun summary = runProgram(tool, {"summarize", file});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(summary.err,
            "culture_sweep: 1 point with drift (noise above 0), whose runs never freeze: its fractions are those at "
            "simT\n");
}

}  // namespace
