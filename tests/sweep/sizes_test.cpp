// culture_sweep summarize --sizes: the kept group and domain sizes pooled per point in
// logarithmic bins, their densities and plot, and the files and options it refuses.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"
#include "sweep/sweep_support.h"

namespace {

// A culture_nolattice run of 10 agents that froze (Traits 4, B as given), in a file with the
// domains, and the stem of its kept files.
struct SizeRun {
  std::string b = "0", replica = "1", seed = "1";
};

std::string sizeRow(const SizeRun& r) {
  return "culture_nolattice\t100000000\t0\t10\t3\t4\t" + r.b + "\t" + r.replica + "\t" + r.seed + "\tpoint\t3\t" +
         r.b + "\t4\t0.500000\t0.100000\tfrozen\t4000002\t2\t0\tyes\t0\t0.010\t\t\t0.5\t2\t40\n";
}

std::string stemOf(const SizeRun& r) { return "100000000_0_10_3_4_" + r.b + "_r" + r.replica + "_s" + r.seed; }

class SweepSizes : public SweepDir {
 protected:
  void SetUp() override {
    writeText(file, nolatticeHeader + sizeRow(b0r1) + sizeRow(b0r2) + sizeRow(b0r3) + sizeRow(b5r1));
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    // Each adds up to the 10 agents of the point. Replica 3 of B 0 kept no file.
    writeText(dir + "/" + stemOf(b0r1) + ".groups.tsv", "size\tcount\n1\t2\n8\t1\n");
    writeText(dir + "/" + stemOf(b0r2) + ".groups.tsv", "size\tcount\n2\t1\n3\t1\n5\t1\n");
    writeText(dir + "/" + stemOf(b5r1) + ".groups.tsv", "size\tcount\n10\t1\n");
  }

  const SizeRun b0r1{"0", "1", "11"}, b0r2{"0", "2", "12"}, b0r3{"0", "3", "13"}, b5r1{"0.5", "1", "21"};
  const std::string file = path("res.tsv"), dir = path("groups");
  const std::string missingLine = "culture_sweep: --sizes " + dir +
                                  ": 1 of 4 successful runs has no group file there; each point pools the runs "
                                  "that have one\n";
};

TEST_F(SweepSizes, PooledPerPointInLogarithmicBins) {
  const ProgramRun r = runProgram(tool, {"summarize", "--sizes", dir, file});
  ASSERT_EQ(r.status, 0) << r.err;
  // B 0 pools replicas 1 and 2: sizes 1 x2, 2, 3, 5 and 8, 6 groups. Bin [1,2) holds 2 of
  // them, [2,4) 2 (sizes 2 and 3), [4,8) 1, [8,16) 1; the densities are count / (6 x width):
  // 2/6 = 0.333333, 2/12 = 0.166667, 1/24 = 0.0416667, 1/48 = 0.0208333, and times the widths
  // they add up to 1/3 + 1/3 + 1/6 + 1/6 = 1. B 0.5 has its one group of 10 in [8,16), density
  // 1/8; the bins below it are empty.
  const std::string b0 = "100000000\t0\t10\t3\t4\t0\t2\t", b5 = "100000000\t0\t10\t3\t4\t0.5\t1\t";
  EXPECT_EQ(r.out, "simT\ttranT\tsize\tFeatures\tTraits\tB\treplicas\tbin_low\tbin_high\tcount\tdensity\n" + b0 +
                       "1\t2\t2\t0.333333\n" + b0 + "2\t4\t2\t0.166667\n" + b0 + "4\t8\t1\t0.0416667\n" + b0 +
                       "8\t16\t1\t0.0208333\n" + b5 + "1\t2\t0\t0\n" + b5 + "2\t4\t0\t0\n" + b5 +
                       "4\t8\t0\t0\n" + b5 + "8\t16\t1\t0.125\n");
  EXPECT_EQ(r.err, missingLine);

  // --where keeps the points as in the table.
  const ProgramRun chosen = runProgram(tool, {"summarize", "--sizes", dir, "--where", "B=0.5", file});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(tableOf(chosen.out).rows.size(), 4u);

  // The plot: log-log, one curve per point, each non-empty bin at the geometric mean of its
  // least and greatest size (1, sqrt(6), sqrt(28), sqrt(120)), its error bar the root of its
  // count as a density (sqrt(2)/6, sqrt(2)/12, 1/24, 1/48).
  const std::string base = path("sizes");
  const ProgramRun plot = runProgram(tool, {"summarize", "--sizes", dir, "--plot-sizes", "--plot-out", base, file});
  ASSERT_EQ(plot.status, 0) << plot.err;
  EXPECT_EQ(plot.out, r.out);
  const std::string script = readText(base + ".gp");
  for (const char* expected :
       {"set logscale x\n", "set logscale y\n", "set xlabel 'group size'\n",
        "set ylabel 'density of the groups per unit of size'\n",
        "$curve0 << EOD\n1\t0.333333\t0.235702\n2.44949\t0.166667\t0.117851\n5.2915\t0.0416667\t0.0416667\n"
        "10.9545\t0.0208333\t0.0208333\nEOD\n",
        "$curve1 << EOD\n10.9545\t0.125\t0.125\nEOD\n", "title 'B=0'", "title 'B=0.5'",
        "set title 'culture_nolattice, 1 to 2 replicas per point' . \"\\n\" . 'tranT=0 size=10 Features=3 "
        "Traits=4'\n"})
    EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
  // Without --plot-out the files are named after the first file.
  const ProgramRun named = runProgram(tool, {"summarize", "--sizes", dir, "--plot-sizes", file});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(readText(path("res_sizes.gp")).find("$curve1"), std::string::npos);
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not installed: no image to check";
  EXPECT_EQ(readText(base + ".png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(SweepSizes, GroupAndDomainFilesAlike) {
  // A directory with the domain files alone reads them; one with both kinds asks which.
  const std::string domains = path("domains");
  ASSERT_EQ(mkdir(domains.c_str(), 0777), 0);
  writeText(domains + "/" + stemOf(b0r1) + ".domains.tsv", "size\tcount\n4\t1\n6\t1\n");
  const ProgramRun alone = runProgram(tool, {"summarize", "--sizes", domains, file});
  ASSERT_EQ(alone.status, 0) << alone.err;
  // Sizes 4 and 6 are both in [4,8): density 2 / (2 x 4) = 0.25.
  const std::string b0 = "100000000\t0\t10\t3\t4\t0\t1\t";
  EXPECT_EQ(alone.out, "simT\ttranT\tsize\tFeatures\tTraits\tB\treplicas\tbin_low\tbin_high\tcount\tdensity\n" +
                           b0 + "1\t2\t0\t0\n" + b0 + "2\t4\t0\t0\n" + b0 + "4\t8\t2\t0.25\n");
  EXPECT_EQ(alone.err, "culture_sweep: --sizes " + domains +
                           ": 3 of 4 successful runs have no domain file there; each point pools the runs that "
                           "have one\n");
  const ProgramRun plot = runProgram(tool, {"summarize", "--sizes", domains, "--plot-sizes", "--plot-out",
                                            path("d"), file});
  ASSERT_EQ(plot.status, 0) << plot.err;
  EXPECT_NE(readText(path("d.gp")).find("set xlabel 'domain size'\n"), std::string::npos);

  writeText(dir + "/" + stemOf(b0r2) + ".domains.tsv", "size\tcount\n10\t1\n");
  const ProgramRun both = runProgram(tool, {"summarize", "--sizes", dir, file});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(both.err, "culture_sweep: --sizes " + dir +
                          ": it holds both group and domain files of the runs; choose one with --sizes-of groups "
                          "or --sizes-of domains\n");
  const ProgramRun groups = runProgram(tool, {"summarize", "--sizes", dir, "--sizes-of", "groups", file});
  ASSERT_EQ(groups.status, 0) << groups.err;
  EXPECT_EQ(tableOf(groups.out).rows.size(), 8u);
  const ProgramRun chosen = runProgram(tool, {"summarize", "--sizes", dir, "--sizes-of", "domains", file});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(tableOf(chosen.out).rows.size(), 4u);  // B 0, replica 2: one domain of 10 in [8,16)

  // A directory with neither kind, or none at all.
  const std::string empty = path("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0777), 0);
  for (const std::string& d : {empty, path("absent")}) {
    const ProgramRun r = runProgram(tool, {"summarize", "--sizes", d, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "culture_sweep: --sizes " + d +
                         ": no group or domain file of any run of the files there (make them with culture_sweep run "
                         "--groups-dir " + d + " or --domains-dir " + d + ")\n");
  }
  const ProgramRun none = runProgram(tool, {"summarize", "--sizes", empty, "--sizes-of", "domains", file});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "culture_sweep: --sizes " + empty +
                          ": no domain file of any run of the files there (make them with culture_sweep run "
                          "--domains-dir " + empty + ")\n");
}

TEST_F(SweepSizes, BrokenFilesAreRefusedByName) {
  const std::string broken = dir + "/" + stemOf(b0r2) + ".groups.tsv";
  struct Case {
    const char* what;
    std::string text, reason;
  };
  const Case cases[] = {
      {"another header", "size\tgroups\n10\t1\n", "line 1 is not the header size, count"},
      {"a cell missing", "size\tcount\n2\t1\n8\n", "line 3 has 1 cell, not 2"},
      {"a cell too many", "size\tcount\n10\t1\t0\n", "line 2 has 3 cells, not 2"},
      {"a word for a size", "size\tcount\nten\t1\n", "line 2: \"ten\" is not a whole number of at least 1"},
      {"a count of 0", "size\tcount\n2\t0\n10\t1\n", "line 2: \"0\" is not a whole number of at least 1"},
      {"a size of 0", "size\tcount\n0\t1\n10\t1\n", "line 2: \"0\" is not a whole number of at least 1"},
      {"a negative count", "size\tcount\n10\t-1\n", "line 2: \"-1\" is not a whole number of at least 1"},
      {"a fractional size", "size\tcount\n2.5\t4\n", "line 2: \"2.5\" is not a whole number of at least 1"},
      {"sizes out of order", "size\tcount\n5\t1\n2\t1\n3\t1\n", "line 3: size 2 does not come after size 5"},
      {"a size twice", "size\tcount\n5\t1\n5\t1\n", "line 3: size 5 does not come after size 5"},
      {"no row", "size\tcount\n", "has no row"},
      {"empty", "", "is empty"},
      {"cut in a line", "size\tcount\n10\t1", "ends in the middle of a line"},
      {"too few agents", "size\tcount\n2\t1\n3\t1\n",
       "its sizes times their counts add up to 5, not the 10 agents of its point"},
      {"too many agents", "size\tcount\n1\t3\n4\t2\n",
       "its sizes times their counts add up to 11, not the 10 agents of its point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(broken, c.text);
    const ProgramRun r = runProgram(tool, {"summarize", "--sizes", dir, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "culture_sweep: --sizes: " + broken + ": " + c.reason + "\n");
  }
  // A directory where the file should be is no size file.
  std::remove(broken.c_str());
  ASSERT_EQ(mkdir(broken.c_str(), 0777), 0);
  const ProgramRun r = runProgram(tool, {"summarize", "--sizes", dir, file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "culture_sweep: --sizes: " + broken + ": is a directory\n");
}

TEST_F(SweepSizes, OptionsWithoutMeaningAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--plot-sizes"}, "--plot-sizes needs --sizes DIR"},
      {{"--sizes-of", "groups"}, "--sizes-of chooses the files of --sizes, which is not given"},
      {{"--sizes", dir, "--sizes-of", "agents"}, "--sizes-of needs groups or domains, not \"agents\""},
      {{"--sizes", ""}, "--sizes needs a directory"},
      {{"--sizes", dir, "--traces", dir}, "--sizes and --traces each print instead of the table; give one of them"},
      {{"--sizes", dir, "--histogram", "largest"},
       "--sizes and --histogram each print instead of the table; give one of them"},
      {{"--sizes", dir, "--plot", "B"}, "--plot draws the table of points; with --sizes use --plot-sizes"},
      {{"--sizes", dir, "--fluctuations"},
       "--fluctuations adds columns to the table of points, which --sizes replaces"},
      {{"--sizes", dir, "--plot-sizes", "--logy"}, "--logy: --plot-sizes draws both axes logarithmic"},
      {{"--sizes", dir, "--by", "B"},
       "--by styles the curves of --plot, --plot-trace or --plot-sizes, none of which is given"},
      {{"--sizes", dir, "--plot-out", "x"},
       "--plot-out names the files of --plot, --plot-trace or --plot-sizes, none of which is given"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"summarize"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file);
    SCOPED_TRACE(c.message);
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "culture_sweep: " + c.message + "\n(culture_sweep --help lists the options)\n");
  }
  // --by must name a parameter, as for the other plots.
  const ProgramRun by = runProgram(tool, {"summarize", "--sizes", dir, "--plot-sizes", "--by", "k", file});
  EXPECT_EQ(by.status, 1);
  EXPECT_EQ(by.err, "culture_sweep: --by k: culture_nolattice has the parameters simT tranT size Features Traits B\n");
}

using SweepSizesOfRuns = SweepDir;

// A real sweep that keeps its group files: per point, the pooled counts are the groups of its
// rows, and the densities times the widths of their bins add up to 1.
TEST_F(SweepSizesOfRuns, OfARealSweep) {
  const std::string out = path("real.tsv"), groups = path("g");
  const ProgramRun run =
      runProgram(tool, {"run", "--out", out, "--replicas", "3", "--jobs", "4", "--groups-dir", groups,
                        "culture_smallworld", "100000", "0", "8", "2", "1", "0", "P", "3", "3,12", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Table rows = tableOf(readText(out));
  std::map<std::string, int64_t> groupsOf;  // Traits -> groups of its three runs
  for (const Row& row : rows.rows) groupsOf[rows.at(row, "Traits")] += std::stoll(rows.at(row, "groups"));
  ASSERT_EQ(groupsOf.size(), 2u);
  const ProgramRun r = runProgram(tool, {"summarize", "--sizes", groups, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Table t = tableOf(r.out);
  std::map<std::string, int64_t> counted;
  std::map<std::string, double> mass;
  for (const Row& row : t.rows) {
    const std::string traits = t.at(row, "Traits");
    EXPECT_EQ(t.at(row, "replicas"), "3");
    const double low = std::stod(t.at(row, "bin_low")), high = std::stod(t.at(row, "bin_high"));
    EXPECT_EQ(high, 2 * low);
    counted[traits] += std::stoll(t.at(row, "count"));
    mass[traits] += std::stod(t.at(row, "density")) * (high - low);
  }
  for (const auto& [traits, n] : groupsOf) {
    SCOPED_TRACE("Traits " + traits);
    EXPECT_EQ(counted[traits], n);
    EXPECT_NEAR(mass[traits], 1.0, 1e-5);
  }
  const ProgramRun plot = runProgram(tool, {"summarize", "--sizes", groups, "--plot-sizes", "--plot-out",
                                            path("real_sizes"), out});
  ASSERT_EQ(plot.status, 0) << plot.err;
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not installed: no image to check";
  EXPECT_EQ(readText(path("real_sizes.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
