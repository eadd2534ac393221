// culture_sweep summarize: tables of points, warnings, plots and averaged traces.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"
#include "sweep/sweep_support.h"

namespace {

// ---------------------------------------------------------------------------------------

using SweepSummary = SweepDir;

// The header of a summary of culture_nolattice files.
const std::string summaryHeader =
    "simT\ttranT\tsize\tFeatures\tTraits\tB\treplicas\tfailed\tfroze\tlargest_mean\t"
    "largest_se\tsecond_mean\tsecond_se\tgroups_mean\tgroups_se\tend_step_mean\tfinal\n";
// The end of the line about a file's runs whose end is not recorded, for more runs than one and
// for one.
const std::string endUnknown =
    " were recorded without their end state; whether they froze is unknown\n";
const std::string endUnknownOfOne = " was recorded without its end state; whether it froze is unknown\n";

// How a plot script draws each curve: colour, point type and title ("" for none), in the order of
// its plot command.
struct CurveStyle {
  std::string colour, pointType, title;
};
std::vector<CurveStyle> curveStyles(const std::string& script) {
  // The text after the first `open` of the line, up to the next `close`.
  auto between = [](const std::string& line, const std::string& open, char close) {
    const size_t at = line.find(open);
    if (at == std::string::npos) return std::string("<none>");
    const size_t start = at + open.size();
    return line.substr(start, line.find(close, start) - start);
  };
  std::vector<CurveStyle> styles;
  for (const std::string& line : linesOf(script))
    if (line.find(" using 1:2:3 with yerrorlines") != std::string::npos)
      styles.push_back(
          {between(line, "lc rgb '", '\''), between(line, " pt ", ' '),
           line.find("notitle") != std::string::npos ? "" : between(line, "title '", '\'')});
  return styles;
}

// A culture_nolattice row with the given size, B, replica and outcome, in the columns of files
// made before the end state was recorded: summarize still reads them.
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
  writeText(one, earlierNolatticeHeader + handRow("10", "0.2", "1", "0.500000", "0.100000", "0") +
                     handRow("10", "0.2", "2", "0.700000", "0.100000", "0") +
                     handRow("10", "0.2", "3", "0.900000", "0.400000", "0") +
                     handRow("9", "0.2", "1", "0.250000", "0.000000", "0") +
                     handRow("9", "0.2", "2", "", "", "7") +
                     handRow("10", "0.3", "1", "", "", "1"));
  // A second file repeating replica 1 of size 10 (not counted again) and holding a successful
  // replica 2 of size 9 (which wins over the failed row of the first file).
  writeText(two, earlierNolatticeHeader + handRow("10", "0.2", "1", "0.100000", "0.900000", "0") +
                     handRow("9", "0.2", "2", "0.750000", "0.050000", "0"));
  const std::string header = summaryHeader;
  struct Case {
    std::vector<std::string> files;
    std::string out, err;
  };
  // Files of this format have no end state: whether the runs froze is unknown, and so are the
  // groups per agent and the end step.
  const Case cases[] = {
      {{one},
       header +
           // size 9 sorts before 10 as a number; one replica has no standard error.
           "100\t0\t9\t3\t4\t0.2\t1\t1\tunknown\t0.250000\tnan\t0."
           "000000\tnan\tnan\tnan\tnan\tunknown\n"
           // mean 0.7; deviations -0.2, 0, 0.2: sqrt(0.08 / 2 / 3) = 0.115470.
           // second: mean 0.2; deviations -0.1, -0.1, 0.2: sqrt(0.06 / 2 / 3) = 0.1.
           "100\t0\t10\t3\t4\t0.2\t3\t0\tunknown\t0.700000\t0.115470\t0.200000\t0."
           "100000\tnan\tnan\t"
           "nan\tunknown\n"
           "100\t0\t10\t3\t4\t0.3\t0\t1\t0\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tunknown\n",
       "culture_sweep: 4 runs in " + one + endUnknown},
      {{one, two},
       header +
           // 0.25 and 0.75: mean 0.5, standard error |0.75 - 0.25| / 2; 0 and 0.05 likewise.
           "100\t0\t9\t3\t4\t0.2\t2\t0\tunknown\t0.500000\t0.250000\t0.025000\t0.025000\tnan\tnan\t"
           "nan\tunknown\n"
           "100\t0\t10\t3\t4\t0.2\t3\t0\tunknown\t0.700000\t0.115470\t0.200000\t0."
           "100000\tnan\tnan\t"
           "nan\tunknown\n"
           "100\t0\t10\t3\t4\t0.3\t0\t1\t0\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tunknown\n",
       // The kept rows: four of the first file, the successful replica 2 of size 9 of the second.
       "culture_sweep: 2 rows repeat a run already read and are not counted\n"
       "culture_sweep: 4 runs in " +
           one + endUnknown + "culture_sweep: 1 run in " + two + endUnknownOfOne},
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
  writeText(file, earlierNolatticeHeader + handRow("10", "0.1", "1", "0.800000", "0", "0", "10") +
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
      "plot $curve0 using 1:2:3 with yerrorlines ";
  const std::string title =
      "set title 'culture_nolattice, 2 replicas per point' . \"\\n\" . 'simT=100 tranT=0 size=10 "
      "Features=3'\n";

  // Without gnuplot the script is still written and the missing image explained.
  const std::string base = path("nognuplot");
  const pid_t pid = start(tool, {"summarize", "--plot", "B", "--plot-out", base, file}, path("out"),
                          path("err"), false, environmentWithPath(path("empty")));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitStatus(pid), 0);
  const std::string script = readText(base + ".gp");
  EXPECT_NE(script.find(data), std::string::npos) << script;
  const std::vector<CurveStyle> styles = curveStyles(script);
  ASSERT_EQ(styles.size(), 2u) << script;
  EXPECT_EQ(styles[0].title, "Traits=10");
  EXPECT_EQ(styles[1].title, "Traits=20");
  EXPECT_NE(script.find(title), std::string::npos) << script;
  EXPECT_NE(script.find("set output '" + base + ".png'\n"), std::string::npos) << script;
  EXPECT_FALSE(exists(base + ".png"));
  EXPECT_NE(readText(path("err")).find("gnuplot could not be started"), std::string::npos);

  // An unknown parameter is refused.
  ProgramRun r = runProgram(tool, {"summarize", "--plot", "side", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "culture_sweep: --plot side: culture_nolattice has the parameters simT tranT "
            "size Features Traits B\n");

  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not installed: no image to check";
  // The default name: the file's name without .tsv, then the parameter and the column drawn.
  r = runProgram(tool, {"summarize", "--plot", "B", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readText(path("p_B_largest.gp")).find(data) != std::string::npos, true);
  const std::string png = readText(path("p_B_largest.png"));
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// ----- Files with the end state -------------------------------------------------------------

// One run of a culture_nolattice file with the end state; the defaults make a successful run
// of size 10 that froze.
struct HandRun {
  std::string simT = "100", size = "10", traits = "4", b = "0";
  std::string replica = "1", seed = "1";
  std::string largest = "0.500000", second = "0.100000";
  std::string end = "frozen", endStep = "50", groups = "2", activeLinks = "0", froze = "yes";
  std::string status = "0";
};

std::string currentRow(const HandRun& r) {
  const bool ok = r.status == "0";
  return "culture_nolattice\t" + r.simT + "\t0\t" + r.size + "\t3\t" + r.traits + "\t" + r.b +
         "\t" + r.replica + "\t" + r.seed + "\tpoint\t" +
         (ok ? "3\t" + r.b + "\t" + r.traits + "\t" + r.largest + "\t" + r.second : "\t\t\t\t") +
         "\t" + r.end + "\t" + r.endStep + "\t" + r.groups + "\t" + r.activeLinks + "\t" + r.froze +
         "\t" + r.status + "\t0.010\t\t\n";
}

// A run whose row has no end state (its trace had no final row).
HandRun withoutEnd(HandRun r) {
  r.end = r.endStep = r.groups = r.activeLinks = r.froze = "";
  return r;
}

TEST_F(SweepSummary, HowTheRunsOfEveryPointEnded) {
  const std::string cur = path("cur.tsv"), old = path("old.tsv"), cut = path("cut.tsv");
  writeText(cur,
            endStateNolatticeHeader +
                // size 10: three runs that froze; two are replica 1 under different seeds (two
                // runs), one writes B as 0.0 (the same point).
                currentRow({.replica = "1",
                            .seed = "1",
                            .largest = "0.500000",
                            .second = "0.100000",
                            .endStep = "40",
                            .groups = "2"}) +
                currentRow({.replica = "1",
                            .seed = "2",
                            .largest = "0.700000",
                            .second = "0.100000",
                            .endStep = "50",
                            .groups = "4"}) +
                currentRow({.b = "0.0",
                            .replica = "2",
                            .seed = "3",
                            .largest = "0.900000",
                            .second = "0.400000",
                            .endStep = "90",
                            .groups = "6"}) +
                // size 20: one froze at the check, one stopped at simT with links still active,
                // one stopped at simT where nothing could change any more; one failed.
                currentRow({.size = "20",
                            .replica = "1",
                            .seed = "4",
                            .largest = "0.600000",
                            .second = "0.200000",
                            .endStep = "30",
                            .groups = "4"}) +
                currentRow({.size = "20",
                            .replica = "2",
                            .seed = "5",
                            .largest = "0.300000",
                            .second = "0.300000",
                            .end = "limit",
                            .endStep = "100",
                            .groups = "10",
                            .activeLinks = "0.1",
                            .froze = "no"}) +
                currentRow({.size = "20",
                            .replica = "3",
                            .seed = "6",
                            .largest = "0.900000",
                            .second = "0.100000",
                            .end = "limit",
                            .endStep = "100",
                            .groups = "6"}) +
                currentRow(withoutEnd({.size = "20", .replica = "4", .seed = "7", .status = "1"})) +
                // size 30: two runs without their end state.
                currentRow(withoutEnd({.size = "30",
                                       .replica = "1",
                                       .seed = "8",
                                       .largest = "0.400000",
                                       .second = "0.200000"})) +
                currentRow(withoutEnd({.size = "30",
                                       .replica = "2",
                                       .seed = "9",
                                       .largest = "0.600000",
                                       .second = "0.200000"})));
  writeText(old, earlierNolatticeHeader + handRow("10", "0", "5", "0.300000", "0.100000", "0") +
                     handRow("10", "0", "6", "0.300000", "0.100000", "0"));
  // simT varies, but the warning names only the other parameters that do: here none.
  writeText(cut, endStateNolatticeHeader +
                     currentRow({.b = "0.5",
                                 .replica = "1",
                                 .seed = "1",
                                 .end = "limit",
                                 .endStep = "100",
                                 .groups = "5",
                                 .activeLinks = "0.2",
                                 .froze = "no"}) +
                     currentRow({.b = "0.5",
                                 .replica = "2",
                                 .seed = "2",
                                 .end = "limit",
                                 .endStep = "100",
                                 .groups = "5",
                                 .activeLinks = "0.2",
                                 .froze = "no"}) +
                     currentRow({.simT = "1000",
                                 .b = "0.5",
                                 .replica = "1",
                                 .seed = "3",
                                 .endStep = "600",
                                 .groups = "5"}));
  const std::string size20 =
      // largest 0.6, 0.3, 0.9: deviations 0, -0.3, 0.3, sqrt(0.18 / 2 / 3) = 0.173205; second
      // 0.2, 0.3, 0.1: sqrt(0.02 / 6) = 0.057735. Groups per agent 4/20, 10/20, 6/20: mean
      // 1/3, deviations -2/15, 1/6, -1/30: sqrt(0.046667 / 6) = 0.088192. End steps of the two
      // that froze: (30 + 100) / 2.
      "100\t0\t20\t3\t4\t0\t3\t1\t2\t0.600000\t0.173205\t0.200000\t0.057735\t0.333333\t0.088192\t"
      "65.0\tno\n";
  const std::string size30 =
      "100\t0\t30\t3\t4\t0\t2\t0\tunknown\t0.500000\t0.100000\t0.200000\t0.000000\tnan\tnan\tnan\t"
      "unknown\n";
  const std::string size20Warning =
      "culture_sweep: 1 of 3 runs at size=20 stopped at simT=100 before freezing; its fractions "
      "are not final\n";
  struct Case {
    std::vector<std::string> files;
    std::string out, err;
  };
  const Case cases[] = {
      {{cur},
       summaryHeader +
           // largest as in FiguresMatchAHandComputation: 0.7, 0.115470; second 0.2, 0.1. Groups per
           // agent 0.2, 0.4, 0.6: 0.4, 0.115470; end steps (40 + 50 + 90) / 3.
           "100\t0\t10\t3\t4\t0\t3\t0\t3\t0.700000\t0.115470\t0.200000\t0.100000\t0.400000\t"
           "0.115470\t60.0\tyes\n" +
           size20 + size30,
       "culture_sweep: 2 runs in " + cur + endUnknown + size20Warning},
      {{cur, old},
       summaryHeader +
           // Two replicas of a file without end state join size 10: largest 0.5, 0.7, 0.9, 0.3,
           // 0.3, mean 0.54, squared deviations sum 0.272, sqrt(0.272 / 4 / 5) = 0.116619; second
           // 0.1, 0.1, 0.4, 0.1, 0.1: 0.16, sqrt(0.072 / 20) = 0.06. Groups and end steps from the
           // three that have them; whether all froze is unknown.
           "100\t0\t10\t3\t4\t0\t5\t0\tunknown\t0.540000\t0.116619\t0.160000\t0.060000\t0.400000\t"
           "0.115470\t60.0\tunknown\n" +
           size20 + size30,
       "culture_sweep: 2 runs in " + cur + endUnknown + "culture_sweep: 2 runs in " + old +
           endUnknown + size20Warning},
      {{cut},
       summaryHeader +
           "100\t0\t10\t3\t4\t0.5\t2\t0\t0\t0.500000\t0.000000\t0.100000\t0.000000\t0.500000\t"
           "0.000000\tnan\tno\n"
           "1000\t0\t10\t3\t4\t0.5\t1\t0\t1\t0.500000\tnan\t0.100000\tnan\t0.500000\tnan\t600.0\t"
           "yes\n",
       "culture_sweep: 2 of 2 runs stopped at simT=100 before freezing; their fractions are not "
       "final\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.back());
    std::vector<std::string> args = {"summarize"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(SweepSummary, PlotsOfTheChosenColumnOnTheChosenAxes) {
  // Twelve curves, one per Traits value from 2 to 13, along B 0.1 and 0.2. Traits 2 has two
  // replicas per point; at B 0.2 its replica 2 stopped at simT before freezing.
  std::string rows = currentRow({.traits = "2",
                                 .b = "0.1",
                                 .replica = "1",
                                 .largest = "0.400000",
                                 .second = "0.100000",
                                 .endStep = "40",
                                 .groups = "2"}) +
                     currentRow({.traits = "2",
                                 .b = "0.1",
                                 .replica = "2",
                                 .largest = "0.600000",
                                 .second = "0.100000",
                                 .endStep = "60",
                                 .groups = "4"}) +
                     currentRow({.traits = "2",
                                 .b = "0.2",
                                 .replica = "1",
                                 .largest = "0.800000",
                                 .second = "0.200000",
                                 .endStep = "80",
                                 .groups = "1"}) +
                     currentRow({.traits = "2",
                                 .b = "0.2",
                                 .replica = "2",
                                 .largest = "0.700000",
                                 .second = "0.000000",
                                 .end = "limit",
                                 .endStep = "100",
                                 .groups = "3",
                                 .activeLinks = "0.3",
                                 .froze = "no"});
  for (int traits = 3; traits <= 13; ++traits)
    for (const char* b : {"0.1", "0.2"})
      rows += currentRow({.traits = std::to_string(traits), .b = b});
  const std::string file = path("plots.tsv");
  writeText(file, endStateNolatticeHeader + rows);

  struct Case {
    std::string y;
    bool logX, logY;
    std::string ylabel, curve0;  // curve 0 (Traits 2): B, mean, standard error
  };
  const Case cases[] = {
      // (0.4, 0.6) -> 0.5, 0.1; (0.8, 0.7) -> 0.75, 0.05.
      {"largest", false, false, "mean largest-group fraction",
       "0.1\t0.500000\t0.100000\n0.2\t0.750000\t0.050000\n"},
      {"second", true, false, "mean second-group fraction",
       "0.1\t0.100000\t0.000000\n0.2\t0.100000\t0.100000\n"},
      // Groups per agent (size 10): (0.2, 0.4) -> 0.3, 0.1; (0.1, 0.3) -> 0.2, 0.1.
      {"groups", false, true, "mean groups per agent",
       "0.1\t0.300000\t0.100000\n0.2\t0.200000\t0.100000\n"},
      // End steps of the runs that froze only: (40, 60) -> 50, 10; 80 alone, no error bar.
      {"end_step", true, true, "mean end step of the runs that froze",
       "0.1\t50.000000\t10.000000\n0.2\t80.000000\t0.000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y + (c.logX ? " logx" : "") + (c.logY ? " logy" : ""));
    const std::string base = path("plot_" + c.y);
    std::vector<std::string> args = {"summarize", "--plot",     "B", "--plot-y",
                                     c.y,         "--plot-out", base};
    if (c.logX) args.push_back("--logx");
    if (c.logY) args.push_back("--logy");
    args.push_back(file);
    const ProgramRun r = runProgram(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("culture_sweep: 1 of 2 runs at Traits=2 B=0.2 stopped at simT=100 "
                         "before freezing; its fractions are not final\n"),
              std::string::npos)
        << r.err;
    const std::string script = readText(base + ".gp");
    EXPECT_NE(script.find("set ylabel '" + c.ylabel + "'\n"), std::string::npos) << script;
    EXPECT_NE(script.find("$curve0 << EOD\n" + c.curve0 + "EOD\n"), std::string::npos) << script;
    EXPECT_EQ(script.find("set logscale x\n") != std::string::npos, c.logX) << script;
    EXPECT_EQ(script.find("set logscale y\n") != std::string::npos, c.logY) << script;
    // A logarithmic y axis cannot start at 0.
    EXPECT_EQ(script.find("set yrange [0:*]\n") != std::string::npos, !c.logY) << script;

    // Every curve has its own colour and point type; the palette has ten colours or more.
    std::set<std::pair<std::string, std::string>> pairs;
    std::set<std::string> colours, titles;
    for (const CurveStyle& style : curveStyles(script)) {
      EXPECT_EQ(style.colour.size(), 7u) << style.colour;
      EXPECT_GE(std::atoi(style.pointType.c_str()), 1) << style.pointType;
      pairs.insert({style.colour, style.pointType});
      colours.insert(style.colour);
      titles.insert(style.title);
    }
    EXPECT_EQ(pairs.size(), 12u) << script;
    EXPECT_GE(colours.size(), 10u) << script;
    // The curve holding the point that is not final says so, and only it.
    EXPECT_EQ(titles.size(), 12u) << script;
    EXPECT_EQ(titles.count("Traits=2 (not final)"), 1u) << script;
    for (int traits = 3; traits <= 13; ++traits)
      EXPECT_EQ(titles.count("Traits=" + std::to_string(traits)), 1u) << script;
  }

  // A parameter with one value draws nothing.
  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  };
  const Refusal refusals[] = {
      {{"--plot", "size", file},
       "culture_sweep: --plot size: size takes the one value 10 in the files; plot against a "
       "parameter that varies\n"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    std::vector<std::string> args = {"summarize", "--plot-out", path("refused")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists(path("refused.gp")));
  }
}

// ----- Hand-edited files -------------------------------------------------------------------

// A row with the cell of the named column replaced.
std::string withCell(const std::string& row, const std::string& column, const std::string& value) {
  const std::vector<std::string> names = split(endStateNolatticeHeader.substr(0, endStateNolatticeHeader.size() - 1), '\t');
  std::vector<std::string> cells = split(row.substr(0, row.size() - 1), '\t');
  const size_t at = static_cast<size_t>(std::find(names.begin(), names.end(), column) - names.begin());
  EXPECT_LT(at, cells.size()) << column;
  if (at < cells.size()) cells[at] = value;
  std::string text;
  for (size_t k = 0; k < cells.size(); ++k) text += (k ? "\t" : "") + cells[k];
  return text + "\n";
}

// Every cell is checked against what its column can hold before anything is summed: a
// hand-edited cell is refused with its file, line and column, status 1, and nothing printed.
TEST_F(SweepSummary, CellsThatTheirColumnsCannotHoldAreRefused) {
  const std::string file = path("edited.tsv");
  const std::string good = currentRow({.replica = "1", .seed = "1"});
  const std::string row = currentRow({.replica = "2", .seed = "2"});
  struct Case {
    std::string column, value, reason;  // the reason after the quoted value
  };
  const std::string fraction = " is not a fraction, a decimal number from 0 to 1";
  const std::string endMissing = " is there without the end of the run";
  const Case cases[] = {
      {"largest", "1e308", fraction},
      {"largest", "nan", fraction},
      {"largest", " 0.5", fraction},
      {"second", "-0.1", fraction},
      {"active_links", "2", fraction},
      {"largest", "", " is empty while other fields of the result line are not"},
      {"out_B", "1.5", " is not a probability, a decimal number from 0 to 1"},
      {"out_Features", "three", " is not a number of features, 0 to 10000"},
      {"out_Traits", "0", " is not a number of traits, 1 to 2147483647"},
      {"replica", "-5", " is not a replica, a whole number from 1 to 1000000000"},
      {"replica", "0", " is not a replica, a whole number from 1 to 1000000000"},
      {"seed", "1000000000", " is not a seed, a whole number from 0 to 999999999"},
      {"seed_rule", "index", " is not point, the seed rule of this column"},
      {"groups", "nan", " is not a number of groups, a whole number from 1 to 10, the agents of the point"},
      {"groups", "11", " is not a number of groups, a whole number from 1 to 10, the agents of the point"},
      {"size", "0", ": the program needs at least one agent: size 1 or more"},
      {"size", "-7", ": the program needs at least one agent: size 1 or more"},
      {"B", "1.5", ": the program takes a probability from 0 to 1"},
      {"Traits", "4x", ": the program would read it as 4; write a whole number, digits only"},
      {"status", "256", " is not an exit status, a whole number from 0 to 255"},
      {"status", "-1", " is not an exit status, a whole number from 0 to 255"},
      {"end_step", "101", " is not a step of the run, a whole number from 0 to simT + tranT"},
      {"end", "maybe", " is not frozen, limit, none or empty"},
      {"end", "", endMissing},
      {"froze", "perhaps", " is not yes or no"},
      {"seconds", "-1", " is not a number of seconds from 0 to 10^12"},
      {"seconds", "inf", " is not a number of seconds from 0 to 10^12"},
      {"stderr", "a\\qb", " holds a backslash that starts none of \\\\, \\t, \\n, \\r"},
      {"program", "culture_smallworld", " is not culture_nolattice, the program of the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + " " + c.value);
    writeText(file, endStateNolatticeHeader + good + withCell(row, c.column, c.value));
    const ProgramRun r = runProgram(tool, {"summarize", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The end cells name the column that comes first after end.
    const std::string column = c.column == "end" && c.value.empty() ? "end_step" : c.column;
    const std::string shown = column != c.column ? "50" : c.value;
    EXPECT_EQ(r.err, "culture_sweep: " + file + ":3: column " + column + ": \"" + shown + "\"" + c.reason + "\n");
  }
  // A sweep does not resume such a file either.
  writeText(file, endStateNolatticeHeader + good + withCell(row, "replica", "-5"));
  const ProgramRun resumed =
      runProgram(tool, {"run", "--out", file, "culture_nolattice", "100", "0", "10", "3", "4", "0"});
  EXPECT_EQ(resumed.status, 2);
  EXPECT_EQ(resumed.err, "culture_sweep: " + file +
                             ":3: column replica: \"-5\" is not a replica, a whole number from 1 to 1000000000\n");

  // A failed run may have been given a value its program refused (earlier sweeps ran those):
  // its row is read, as one failure of its point.
  writeText(file, endStateNolatticeHeader + good + currentRow(withoutEnd({.b = "1.5", .replica = "2", .seed = "2", .status = "1"})));
  const ProgramRun failed = runProgram(tool, {"summarize", file});
  EXPECT_EQ(failed.status, 0) << failed.err;
  const Table points = tableOf(failed.out);
  ASSERT_EQ(points.rows.size(), 2u);
  EXPECT_EQ(points.at(points.rows[1], "B"), "1.5");
  EXPECT_EQ(points.at(points.rows[1], "failed"), "1");
  // One row given twice: one row set aside.
  writeText(file, endStateNolatticeHeader + good);
  const ProgramRun twice = runProgram(tool, {"summarize", file, file});
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.err, "culture_sweep: 1 row repeats a run already read and is not counted\n");
}

// Options of summarize with an empty value, or that belong to an option not given, are refused
// instead of being dropped without a word.
TEST_F(SweepSummary, OptionsWithoutMeaningAreRefused) {
  const std::string file = path("o.tsv");
  writeText(file, endStateNolatticeHeader + currentRow({.b = "0"}) + currentRow({.b = "0.1"}));
  const std::string hint = "(culture_sweep --help lists the options)\n";
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {{"--plot", ""}, "--plot needs a parameter"},
      {{"--plot=", "--plot-out", path("x")}, "--plot needs a parameter"},
      {{"--plot", "B", "--plot-out", ""}, "--plot-out needs a name for the plot files"},
      {{"--traces", ""}, "--traces needs a directory"},
      {{"--traces", path("t"), "--plot-trace", ""}, "--plot-trace needs a trace column"},
      {{"--plot-out", path("x")}, "--plot-out names the files of --plot, --plot-trace or --plot-sizes, none of which is given"},
      {{"--logy"}, "--logy sets an axis of --plot or --plot-trace, neither of which is given"},
      {{"--logx"}, "--logx sets an axis of --plot or --plot-trace, neither of which is given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"summarize"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "culture_sweep: " + c.err + "\n" + hint);
    EXPECT_FALSE(exists(path("x.gp")));
  }
  // Plot files that are not regular files are refused before the table is printed.
  for (const char* suffix : {".gp", ".png"}) {
    SCOPED_TRACE(suffix);
    const std::string base = path(std::string("fifo") + (suffix[1] == 'g' ? "1" : "2"));
    ASSERT_EQ(mkfifo((base + suffix).c_str(), 0644), 0);
    const ProgramRun r = runProgram(tool, {"summarize", "--plot", "B", "--plot-out", base, file}, "", 15);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "culture_sweep: cannot write " + base + suffix + ": it is not a regular file\n");
  }
}

// ----- Averaged traces ------------------------------------------------------------------------

const std::string traceHeader =
    "step\tphase\tlargest\tsecond\tgroups\tactive_links\tfield_same\tfield_active\tcopies\tend\n";

// A trace from its rows: step, then largest second groups active_links field_same
// field_active copies end, tab-separated.
std::string traceOf(const std::vector<std::string>& rows) {
  std::string text = traceHeader;
  for (const std::string& r : rows) {
    const size_t tab = r.find('\t');
    text += r.substr(0, tab) + "\tmeasured" + r.substr(tab) + "\n";
  }
  return text;
}

// A result file of culture_nolattice at simT 10 and its traces in dir: size 10 with three
// traced replicas and one without a trace (and a failed run), size 20 with one.
class SweepTraces : public SweepDir {
 protected:
  void SetUp() override {
    writeText(
        file,
        endStateNolatticeHeader + currentRow({.simT = "10", .replica = "1", .seed = "11", .endStep = "3"}) +
            currentRow({.simT = "10",
                        .replica = "2",
                        .seed = "12",
                        .end = "limit",
                        .endStep = "10",
                        .groups = "3",
                        .activeLinks = "0.1",
                        .froze = "no"}) +
            currentRow({.simT = "10",
                        .replica = "3",
                        .seed = "13",
                        .end = "limit",
                        .endStep = "10",
                        .groups = "3",
                        .activeLinks = "0.1",
                        .froze = "no"}) +
            currentRow({.simT = "10", .replica = "4", .seed = "14", .endStep = "5"}) +
            currentRow(withoutEnd({.simT = "10", .replica = "5", .seed = "15", .status = "1"})) +
            currentRow({.simT = "10",
                        .size = "20",
                        .replica = "1",
                        .seed = "21",
                        .end = "limit",
                        .endStep = "10",
                        .groups = "19"}));
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    for (const auto& [name, text] : traces) writeText(dir + "/" + name, text);
  }

  const std::string file = path("res.tsv"), dir = path("traces");
  // Replica 1 froze at step 3 (the check); 2 and 3 ran to simT, 2 with a row at step 6 that
  // 3 lacks. Size 20 ended at simT with nothing left to change.
  const std::vector<std::pair<std::string, std::string>> traces = {
      {"10_0_10_3_4_0_r1_s11.trace.tsv",
       traceOf({"1\t0.1\t0.1\t10\t\t0.1\t0\t0\t", "2\t0.2\t0.1\t9\t\t0.1\t0\t1\t",
                "3\t0.5\t0.5\t2\t0\t0\t0\t8\tfrozen"})},
      {"10_0_10_3_4_0_r2_s12.trace.tsv",
       traceOf({"1\t0.1\t0.1\t10\t\t0.1\t0\t0\t", "2\t0.1\t0.1\t10\t0.5\t0.1\t0\t1\t",
                "4\t0.3\t0.2\t6\t0.4\t0\t0\t4\t", "6\t0.3\t0.2\t6\t0.4\t0\t0\t5\t",
                "8\t0.4\t0.3\t5\t0.2\t0\t0\t7\t", "10\t0.6\t0.4\t3\t0.1\t0\t0\t9\tlimit"})},
      {"10_0_10_3_4_0_r3_s13.trace.tsv",
       traceOf({"1\t0.1\t0.1\t10\t\t0.2\t0\t0\t", "2\t0.2\t0.2\t8\t0.3\t0.1\t0\t2\t",
                "4\t0.4\t0.2\t5\t0.2\t0\t0\t5\t", "8\t0.7\t0.2\t3\t0.1\t0\t0\t8\t",
                "10\t0.7\t0.2\t3\t0.1\t0\t0\t9\tlimit"})},
      {"10_0_20_3_4_0_r1_s21.trace.tsv",
       traceOf({"1\t0.05\t0.05\t20\t\t0.05\t0\t0\t", "10\t0.1\t0.05\t19\t0\t0.05\t0\t1\tlimit"})},
  };
};

TEST_F(SweepTraces, AveragedPerPointAndStep) {
  const ProgramRun r = runProgram(tool, {"summarize", "--traces", dir, file});
  ASSERT_EQ(r.status, 0) << r.err;
  // Steps of size 10: 1, 2, 4, 8 and 10, where replica 1 stands at its frozen row of step 3;
  // not 3 (only replica 1 has it) nor 6 (replica 3, which did not freeze, has no row there).
  // Columns in the order largest second groups active_links field_same field_active copies;
  // empty active_links cells are left out.
  //   step 1: largest 0.1 x3; field_same 0.1, 0.1, 0.2: 0.133333, sqrt(0.006667 / 6) = 0.033333;
  //           active_links empty in all: nan.
  //   step 2: largest 0.2, 0.1, 0.2: 0.166667, 0.033333; second 0.1, 0.1, 0.2 likewise;
  //           groups 9, 10, 8: 9, sqrt(2 / 6) = 0.577350; active_links 0.5, 0.3: 0.4, 0.1;
  //           copies 1, 1, 2: 1.333333, 0.333333.
  //   step 4: largest 0.5, 0.3, 0.4: 0.4, sqrt(0.02 / 6) = 0.057735; second 0.5, 0.2, 0.2:
  //           0.3, 0.1; groups 2, 6, 5: 4.333333, sqrt(8.666667 / 6) = 1.201850; active_links
  //           0, 0.4, 0.2: 0.2, 0.115470; copies 8, 4, 5: 5.666667, 1.201850.
  //   step 8: largest 0.5, 0.4, 0.7: 0.533333, sqrt(0.046667 / 6) = 0.088192; second 0.5, 0.3,
  //           0.2 likewise; groups 2, 5, 3: 3.333333, sqrt(4.666667 / 6) = 0.881917;
  //           active_links 0, 0.2, 0.1: 0.1, 0.057735; copies 8, 7, 8: 7.666667, 0.333333.
  //   step 10: largest 0.5, 0.6, 0.7: 0.6, 0.057735; second 0.5, 0.4, 0.2: 0.366667, 0.088192;
  //           groups 2, 3, 3: 2.666667, 0.333333; active_links 0, 0.1, 0.1: 0.066667,
  //           0.033333; copies 8, 9, 9: 8.666667, 0.333333.
  // Size 20 has one replica: no standard error.
  const std::string p10 = "10\t0\t10\t3\t4\t0\t", p20 = "10\t0\t20\t3\t4\t0\t";
  EXPECT_EQ(r.out,
            "simT\ttranT\tsize\tFeatures\tTraits\tB\tstep\treplicas\tlargest_mean\tlargest_se\t"
            "second_mean\tsecond_se\tgroups_mean\tgroups_se\tactive_links_mean\tactive_links_se\t"
            "field_same_mean\tfield_same_se\tfield_active_mean\tfield_active_se\tcopies_mean\t"
            "copies_se\n" +
                p10 +
                "1\t3\t0.100000\t0.000000\t0.100000\t0.000000\t10.000000\t0.000000\tnan\tnan\t"
                "0.133333\t0.033333\t0.000000\t0.000000\t0.000000\t0.000000\n" +
                p10 +
                "2\t3\t0.166667\t0.033333\t0.133333\t0.033333\t9.000000\t0.577350\t0.400000\t"
                "0.100000\t0.100000\t0.000000\t0.000000\t0.000000\t1.333333\t0.333333\n" +
                p10 +
                "4\t3\t0.400000\t0.057735\t0.300000\t0.100000\t4.333333\t1.201850\t0.200000\t"
                "0.115470\t0.000000\t0.000000\t0.000000\t0.000000\t5.666667\t1.201850\n" +
                p10 +
                "8\t3\t0.533333\t0.088192\t0.333333\t0.088192\t3.333333\t0.881917\t0.100000\t"
                "0.057735\t0.000000\t0.000000\t0.000000\t0.000000\t7.666667\t0.333333\n" +
                p10 +
                "10\t3\t0.600000\t0.057735\t0.366667\t0.088192\t2.666667\t0.333333\t0.066667\t"
                "0.033333\t0.000000\t0.000000\t0.000000\t0.000000\t8.666667\t0.333333\n" +
                p20 +
                "1\t1\t0.050000\tnan\t0.050000\tnan\t20.000000\tnan\tnan\tnan\t0.050000\tnan\t"
                "0.000000\tnan\t0.000000\tnan\n" +
                p20 +
                "10\t1\t0.100000\tnan\t0.050000\tnan\t19.000000\tnan\t0.000000\tnan\t0.050000\t"
                "nan\t0.000000\tnan\t1.000000\tnan\n");
  // The run without a trace is counted and left out; the failed run is no replica.
  EXPECT_EQ(r.err, "culture_sweep: --traces " + dir +
                       ": 1 of 5 successful runs has no trace there; each point is averaged over "
                       "the runs that have one\n"
                       "culture_sweep: 2 of 4 runs at size=10 stopped at simT=10 before freezing; "
                       "their fractions are not final\n");

  // One trace column drawn against step on a log axis, one curve per point.
  const std::string base = path("trace_groups");
  const ProgramRun plot = runProgram(tool, {"summarize", "--traces", dir, "--plot-trace", "groups",
                                            "--plot-out", base, "--logy", file});
  ASSERT_EQ(plot.status, 0) << plot.err;
  EXPECT_EQ(plot.out, r.out);
  const std::string script = readText(base + ".gp");
  for (const char* expected :
       {"set logscale x\n", "set logscale y\n", "set xlabel 'step'\n", "set ylabel 'mean groups'\n",
        "$curve0 << EOD\n1\t10.000000\t0.000000\n2\t9.000000\t0.577350\n4\t4.333333\t1.201850\n"
        "8\t3.333333\t0.881917\n10\t2.666667\t0.333333\nEOD\n",
        "$curve1 << EOD\n1\t20.000000\t0.000000\n10\t19.000000\t0.000000\nEOD\n",
        "title 'size=10 (not final)'", "title 'size=20'\n",
        "set title 'culture_nolattice, 1 to 3 replicas per point' . \"\\n\" . 'simT=10 tranT=0 "
        "Features=3 Traits=4 B=0'\n"})
    EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
  EXPECT_EQ(script.find("set yrange"), std::string::npos) << script;
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not installed: no image to check";
  EXPECT_EQ(readText(base + ".png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(SweepTraces, RefusedWithoutTracesOrWithBrokenOnes) {
  // No trace there at all, or an unknown column to draw.
  const std::string empty = path("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0777), 0);
  for (const std::string& d : {empty, path("absent")}) {
    const ProgramRun r = runProgram(tool, {"summarize", "--traces", d, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "culture_sweep: --traces " + d +
                         ": no trace of any run of the files there (make them with culture_sweep "
                         "run --trace-dir " +
                         d + ")\n");
  }
  const ProgramRun unknown =
      runProgram(tool, {"summarize", "--traces", dir, "--plot-trace", "end", file});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "culture_sweep: --plot-trace end: the trace columns are largest second "
            "groups active_links field_same field_active copies domain_largest domains last_copy\n");

  // A broken trace of replica 3 refuses the whole summary, naming the file.
  const std::string broken = dir + "/10_0_10_3_4_0_r3_s13.trace.tsv";
  const std::string good = readText(broken);
  struct Case {
    const char* what;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"a cell missing",
       traceOf({"1\t0.1\t0.1\t10\t\t0.2\t0\t0\t", "2\t0.2\t0.2\t8\t0.3\t0.1\t0\t"}),
       "line 3 has 9 cells, the header 10"},
      {"steps out of order",
       traceOf({"1\t0.1\t0.1\t10\t\t0.2\t0\t0\t", "4\t0.4\t0.2\t5\t0.2\t0\t0\t5\t",
                "2\t0.2\t0.2\t8\t0.3\t0.1\t0\t2\tlimit"}),
       "line 4: step 2 does not come after step 4"},
      {"no final row",
       traceOf({"1\t0.1\t0.1\t10\t\t0.2\t0\t0\t", "2\t0.2\t0.2\t8\t0.3\t0.1\t0\t2\t"}),
       "has no final row (its run did not finish)"},
      {"a word for a number", traceOf({"1\t0.1\tsome\t10\t\t0.2\t0\t0\tlimit"}),
       "line 2: second \"some\" is not a number"},
      {"cut in the middle of a line", good.substr(0, good.size() - 3),
       "ends in the middle of a line"},
      {"another header", "step\tlargest\n1\t0.5\n", "line 1 is not the header of a trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(broken, c.text);
    const ProgramRun r = runProgram(tool, {"summarize", "--traces", dir, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "culture_sweep: --traces: " + broken + ": " + c.reason + "\n");
  }
}

// A kept trace that is a FIFO would hold the summary for ever; a directory is no trace either.
TEST_F(SweepTraces, OnlyRegularFilesAreReadAsTraces) {
  const std::string special = dir + "/10_0_10_3_4_0_r3_s13.trace.tsv";
  struct Case {
    const char* what;
    int (*make)(const char*);
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const char* p) { return mkfifo(p, 0644); }, "is a FIFO, not a regular file"},
      {"a directory", [](const char* p) { return mkdir(p, 0755); }, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(special.c_str());
    ASSERT_EQ(c.make(special.c_str()), 0);
    const ProgramRun r = runProgram(tool, {"summarize", "--traces", dir, file}, "", 15);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "culture_sweep: --traces: " + special + ": " + c.reason + "\n");
  }
}

// ----- The real programs ------------------------------------------------------------------

// Sweeps of culture_nolattice with 12 agents: simT 20 stops the runs with 4 traits before they
// freeze, while with 1 trait nothing can change from the start; simT 2 * 10^7 passes the check at
// step 10000001, which ends every run frozen.
TEST_F(SweepSummary, EndStatesAndTracesOfRealSweeps) {
  const std::string cut = path("cut.tsv"), frozen = path("frozen.tsv"), traces = path("traces");
  for (const auto& [out, grid] :
       {std::pair<std::string, std::vector<std::string>>{cut, {"20", "0", "12", "3", "1,4", "0"}},
        {frozen, {"20000000", "0", "12", "3", "4", "0"}}}) {
    std::vector<std::string> args = {
        "run",    "--out", out,           "--replicas", "2",
        "--jobs", "2",     "--trace-dir", traces,       "culture_nolattice"};
    args.insert(args.end(), grid.begin(), grid.end());
    const ProgramRun r = runProgram(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Every run of the long sweep froze at the check: no warning, final figures.
  ProgramRun s = runProgram(tool, {"summarize", frozen});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");
  Table t = tableOf(s.out);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.at(t.rows[0], "froze"), "2");
  // The freezing step is that of the last copy, before the check that found it.
  const Table made = tableOf(readText(frozen));
  ASSERT_EQ(made.rows.size(), 2u);
  const double freezeMean =
      (std::stod(made.at(made.rows[0], "freeze_step")) + std::stod(made.at(made.rows[1], "freeze_step"))) / 2;
  EXPECT_LT(freezeMean, 10000001);
  EXPECT_NEAR(std::stod(t.at(t.rows[0], "freeze_step_mean")), freezeMean, 1e-6);
  EXPECT_EQ(t.at(t.rows[0], "final"), "yes");
  const double frozenGroups = std::stod(t.at(t.rows[0], "groups_mean"));

  // The short sweep: the runs the file records as not frozen are named on standard error.
  s = runProgram(tool, {"summarize", cut});
  ASSERT_EQ(s.status, 0) << s.err;
  t = tableOf(s.out);
  ASSERT_EQ(t.rows.size(), 2u);
  const Table rows = tableOf(readText(cut));
  for (const Row& point : t.rows) {
    const std::string traits = t.at(point, "Traits");
    SCOPED_TRACE("Traits " + traits);
    size_t stopped = 0;
    for (const Row& row : rows.rows)
      if (rows.at(row, "Traits") == traits && rows.at(row, "froze") == "no") ++stopped;
    // One trait: a single culture from the start, nothing to change.
    if (traits == "1") {
      EXPECT_EQ(stopped, 0u);
    } else {
      EXPECT_GT(stopped, 0u);
    }
    const std::string warning =
        "culture_sweep: " + std::to_string(stopped) + " of 2 runs at Traits=" + traits +
        " stopped at simT=20 before freezing; their fractions are not final\n";
    EXPECT_EQ(s.err.find(warning) != std::string::npos, stopped > 0) << s.err;
    EXPECT_EQ(t.at(point, "final"), stopped > 0 ? "no" : "yes");
  }

  // The traces of both sweeps, averaged per point.
  s = runProgram(tool, {"summarize", "--traces", traces, cut, frozen});
  ASSERT_EQ(s.status, 0) << s.err;
  t = tableOf(s.out);
  std::map<std::string, std::vector<const Row*>> byPoint;  // simT and Traits -> rows in order
  for (const Row& row : t.rows) {
    ASSERT_EQ(row.size(), t.header.size());
    EXPECT_EQ(t.at(row, "replicas"), "2");
    byPoint[t.at(row, "simT") + " " + t.at(row, "Traits")].push_back(&row);
  }
  ASSERT_EQ(byPoint.size(), 3u);
  for (const auto& [point, steps] : byPoint) {
    SCOPED_TRACE(point);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(t.at(*steps.front(), "step"), "1");
    for (size_t i = 1; i < steps.size(); ++i)
      EXPECT_LT(std::stoll(t.at(*steps[i - 1], "step")), std::stoll(t.at(*steps[i], "step")));
    const std::string last = t.at(*steps.back(), "step");
    // The short runs end at simT; both long ones froze at the check.
    EXPECT_EQ(last, point.rfind("20 ", 0) == 0 ? "20" : "10000001");
    // Twelve agents hold twelve cultures at most; with one trait all agree at every step.
    for (const Row* row : steps) {
      const double groups = std::stod(t.at(*row, "groups_mean"));
      EXPECT_GE(groups, 1.0);
      EXPECT_LE(groups, 12.0);
      if (point == "20 1") {
        EXPECT_EQ(t.at(*row, "largest_mean"), "1.000000");
        EXPECT_EQ(t.at(*row, "largest_se"), "0.000000");
        EXPECT_EQ(t.at(*row, "groups_mean"), "1.000000");
        EXPECT_EQ(t.at(*row, "groups_se"), "0.000000");
      }
    }
  }
  // The row's groups are those of the trace's last row: the summaries agree.
  EXPECT_NEAR(std::stod(t.at(*byPoint.at("20000000 4").back(), "groups_mean")) / 12, frozenGroups,
              1e-6);
}

// ----- Fluctuations and histograms ---------------------------------------------------------

// Frozen runs of one point, one per pair of largest and second fractions, their replicas and
// seeds counting from first.
std::string frozenRuns(HandRun base, const std::vector<std::pair<std::string, std::string>>& outcomes,
                       int first = 1) {
  std::string rows;
  for (const auto& [largest, second] : outcomes) {
    base.replica = base.seed = std::to_string(first++);
    base.largest = largest;
    base.second = second;
    rows += currentRow(base);
  }
  return rows;
}

// The columns that --fluctuations adds, in their order.
const std::vector<std::string> fluctuationColumns = {
    "largest_var", "largest_chi", "largest_chi_se", "largest_binder", "largest_binder_se",
    "second_var",  "second_chi",  "second_chi_se",  "second_binder",  "second_binder_se"};

TEST_F(SweepSummary, FluctuationsMatchAHandComputation) {
  const std::string file = path("f.tsv");
  writeText(file, endStateNolatticeHeader +
                      frozenRuns({}, {{"0.200000", "0.100000"},
                                      {"0.400000", "0.100000"},
                                      {"0.600000", "0.200000"},
                                      {"0.800000", "0.400000"}}) +
                      frozenRuns({.size = "20"}, {{"0.500000", "0.000000"}, {"0.500000", "0.000000"}}, 5) +
                      frozenRuns({.b = "0.5"}, {{"0.300000", "0.100000"}}, 7));
  const ProgramRun plain = runProgram(tool, {"summarize", file});
  const ProgramRun r = runProgram(tool, {"summarize", "--fluctuations", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, plain.err);
  // The plain table's columns come first, unchanged, and the new ones after them.
  const std::vector<std::string> plainLines = linesOf(plain.out), lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  ASSERT_EQ(plainLines.size(), 4u) << plain.out;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, plainLines[i].size() + 1), plainLines[i] + "\t") << i;
  std::string tail;
  for (const std::string& c : fluctuationColumns) tail += "\t" + c;
  EXPECT_EQ(lines[0].substr(plainLines[0].size()), tail);

  const Table t = tableOf(r.out);
  // "boot" where the bootstrap gives the figure (checked against a plain bootstrap below).
  struct Expected {
    std::string size, b;
    std::vector<std::string> cells;  // in the order of fluctuationColumns
  };
  const Expected expected[] = {
      // largest 0.2, 0.4, 0.6, 0.8: squared deviations 0.2 in all, variance 0.2 / 3; times 10
      // agents. <S^2> = 1.2 / 4 = 0.3, <S^4> = 0.5664 / 4 = 0.1416: 1 - 0.1416 / 0.27.
      // second 0.1, 0.1, 0.2, 0.4: mean 0.2, variance 0.06 / 3; <S^2> = 0.22 / 4 = 0.055,
      // <S^4> = 0.0274 / 4 = 0.00685: 1 - 0.00685 / 0.009075.
      {"10", "0",
       {"0.0666667", "0.666667", "boot", "0.475556", "boot", "0.02", "0.2", "boot", "0.245179", "boot"}},
      // One replica: no variance; 1 - S^4 / (3 S^4) = 2/3 whatever S is.
      {"10", "0.5", {"nan", "nan", "nan", "0.666667", "nan", "nan", "nan", "nan", "0.666667", "nan"}},
      // Two equal replicas: every resample is the same. A second of 0 everywhere has no cumulant.
      {"20", "0", {"0", "0", "0", "0.666667", "0.000000", "0", "0", "0", "nan", "nan"}},
  };
  ASSERT_EQ(t.rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Row& row = t.rows[i];
    SCOPED_TRACE("size " + expected[i].size + " B " + expected[i].b);
    EXPECT_EQ(t.at(row, "size"), expected[i].size);
    EXPECT_EQ(t.at(row, "B"), expected[i].b);
    for (size_t c = 0; c < fluctuationColumns.size(); ++c) {
      const std::string& cell = t.at(row, fluctuationColumns[c]);
      if (expected[i].cells[c] == "boot")
        EXPECT_GT(std::stod(cell), 0.0) << fluctuationColumns[c];
      else
        EXPECT_EQ(cell, expected[i].cells[c]) << fluctuationColumns[c];
    }
  }

  // A plot of a cumulant prints the table with the fluctuations and draws them, with their
  // bootstrap errors (none from one replica), on an axis that need not start at 0.
  const ProgramRun plot =
      runProgram(tool, {"summarize", "--plot", "B", "--plot-y", "largest_binder", "--plot-out", path("binder"), file});
  ASSERT_EQ(plot.status, 0) << plot.err;
  EXPECT_EQ(plot.out, r.out);
  const std::string script = readText(path("binder.gp"));
  const std::vector<std::string> drawn = {
      "# largest_binder against B, error bars one bootstrap standard error (200 resamples).\n",
      "$curve0 << EOD\n0\t0.475556\t" + t.at(t.rows[0], "largest_binder_se") + "\n0.5\t0.666667\t0.000000\nEOD\n",
      "$curve1 << EOD\n0\t0.666667\t0.000000\nEOD\n", "set ylabel 'Binder cumulant of the largest-group fraction'\n"};
  for (const std::string& line : drawn) EXPECT_NE(script.find(line), std::string::npos) << line << "\n" << script;
  EXPECT_EQ(script.find("set yrange"), std::string::npos) << script;
}

// splitmix64, as the bootstrap's stream.
uint64_t splitmixNext(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A bootstrap done plainly, by the seed rule: the point's values as the program reads them,
// each followed by a tab, the column, a tab and the resamples, folded through splitmix64 byte
// by byte; each resample takes the sorted sample at the stream's next output modulo n. The
// standard deviations over the resamples of the variance and of the Binder cumulant.
std::pair<double, double> plainBootstrap(std::vector<double> v, const std::vector<std::string>& canon,
                                         const std::string& column, int resamples) {
  std::string text;
  for (const std::string& c : canon) text += c + "\t";
  text += column + "\t" + std::to_string(resamples);
  uint64_t key = 0;
  for (const char c : text) {
    uint64_t state = key ^ static_cast<unsigned char>(c);
    key = splitmixNext(state);
  }
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  auto spread = [](const std::vector<double>& x) {
    double m = 0, ss = 0;
    for (const double y : x) m += y;
    m /= static_cast<double>(x.size());
    for (const double y : x) ss += (y - m) * (y - m);
    return std::sqrt(ss / static_cast<double>(x.size() - 1));
  };
  std::vector<double> variances, binders;
  for (int b = 0; b < resamples; ++b) {
    std::vector<double> drawn;
    for (size_t i = 0; i < n; ++i) drawn.push_back(v[splitmixNext(key) % n]);
    const double sd = spread(drawn);
    variances.push_back(sd * sd);
    double m2 = 0, m4 = 0;
    for (const double y : drawn) {
      m2 += y * y / static_cast<double>(n);
      m4 += y * y * y * y / static_cast<double>(n);
    }
    if (m2 > 0) binders.push_back(1 - m4 / (3 * m2 * m2));
  }
  return {spread(variances), spread(binders)};
}

// The bootstrap errors are those of the seed rule, whatever the order of the files and rows;
// a point pooled across simT is keyed by its simT values joined by ",".
TEST_F(SweepSummary, BootstrapErrorsFollowTheirSeedRule) {
  struct Sampled {
    HandRun point;
    std::vector<double> largest, second;
    std::vector<std::string> canon;  // the point's values as the program reads them
  };
  const std::vector<Sampled> points = {
      {{}, {0.12, 0.35, 0.41, 0.9, 0.88, 0.15, 0.5, 0.62, 0.33, 0.95, 0.27},
       {0.1, 0.05, 0.2, 0.01, 0.02, 0.3, 0.25, 0.1, 0.11, 0.01, 0.4}, {"100", "0", "10", "3", "4", "0"}},
      {{.size = "20", .b = "0.5"}, {0.7, 0.71, 0.2, 0.69, 0.72, 0.68, 0.25, 0.7},
       {0.05, 0.1, 0.15, 0.05, 0.04, 0.1, 0.2, 0.05}, {"100", "0", "20", "3", "4", "0.5"}},
      // Pooled: five runs at simT 100 and four at simT 1000.
      {{.b = "0.5"}, {0.3, 0.45, 0.6, 0.31, 0.9, 0.42, 0.44, 0.8, 0.35},
       {0.2, 0.1, 0.1, 0.3, 0.05, 0.2, 0.2, 0.1, 0.15}, {"100,1000", "0", "10", "3", "4", "0.5"}},
  };
  std::vector<std::string> rows;
  for (const Sampled& s : points)
    for (size_t i = 0; i < s.largest.size(); ++i) {
      HandRun run = s.point;
      if (s.canon[0] == "100,1000" && i >= 5) run.simT = "1000";
      run.replica = run.seed = std::to_string(i + 1);
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.6f", s.largest[i]);
      run.largest = cell;
      std::snprintf(cell, sizeof cell, "%.6f", s.second[i]);
      run.second = cell;
      rows.push_back(currentRow(run));
    }
  const std::string file = path("b.tsv"), one = path("b1.tsv"), two = path("b2.tsv");
  std::string text = endStateNolatticeHeader, first = endStateNolatticeHeader, second = endStateNolatticeHeader;
  for (const std::string& row : rows) text += row;
  // The same rows backwards, dealt out into two files.
  for (size_t i = rows.size(); i-- > 0;) (i % 2 ? first : second) += rows[i];
  writeText(file, text);
  writeText(one, first);
  writeText(two, second);

  for (const int resamples : {37, 200}) {
    SCOPED_TRACE(resamples);
    std::vector<std::string> args = {"summarize", "--fluctuations"};
    if (resamples != 200) args.insert(args.end(), {"--bootstrap", std::to_string(resamples)});
    std::vector<std::string> split = args;
    args.push_back(file);
    split.insert(split.end(), {two, one});
    const ProgramRun r = runProgram(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runProgram(tool, split).out, r.out);
    const Table t = tableOf(r.out);
    ASSERT_EQ(t.rows.size(), 3u) << r.out;
    for (const Sampled& s : points) {
      SCOPED_TRACE(s.canon[0] + " " + s.canon[2] + " " + s.canon[5]);
      const Row* row = nullptr;
      for (const Row& candidate : t.rows)
        if (t.at(candidate, "simT") == s.canon[0] && t.at(candidate, "size") == s.canon[2] &&
            t.at(candidate, "B") == s.canon[5])
          row = &candidate;
      ASSERT_NE(row, nullptr) << r.out;
      const double agents = std::stod(s.canon[2]);
      for (const auto& [column, samples] :
           {std::pair<std::string, const std::vector<double>*>{"largest", &s.largest}, {"second", &s.second}}) {
        const auto [varianceError, binderError] = plainBootstrap(*samples, s.canon, column, resamples);
        const double chiError = agents * varianceError;
        // Six significant digits, and six decimals.
        EXPECT_NEAR(std::stod(t.at(*row, column + "_chi_se")), chiError, 1e-5 * chiError) << column;
        EXPECT_NEAR(std::stod(t.at(*row, column + "_binder_se")), binderError, 6e-7) << column;
      }
    }
  }
}

TEST_F(SweepSummary, HistogramsCountTheReplicasOfEveryPoint) {
  const std::string file = path("h.tsv");
  // Size 10: largest 0 and 0.1 in the first quarter, 0.3 and 0.35 in the second, 0.7 in the
  // third, 1 closing the last; end steps 40, 50, 60, 70, 80, 90 (one run stopped at simT and
  // has none). Size 20: twice 0.5.
  std::string rows;
  const char* const largest[] = {"0.000000", "0.100000", "0.300000", "0.350000", "0.700000", "1.000000"};
  const char* const steps[] = {"40", "50", "60", "70", "80", "90"};
  for (int i = 0; i < 6; ++i)
    rows += currentRow({.replica = std::to_string(i + 1), .seed = std::to_string(i + 1), .largest = largest[i],
                        .endStep = steps[i]});
  rows += currentRow({.replica = "7", .seed = "7", .largest = "0.700000", .end = "limit", .endStep = "100",
                      .activeLinks = "0.1", .froze = "no"});
  rows += frozenRuns({.size = "20"}, {{"0.500000", "0.000000"}, {"0.500000", "0.000000"}}, 1);
  writeText(file, endStateNolatticeHeader + rows);
  const std::string p10 = "100\t0\t10\t3\t4\t0\t", p20 = "100\t0\t20\t3\t4\t0\t";
  const std::string header = "simT\ttranT\tsize\tFeatures\tTraits\tB\treplicas\tbin_low\tbin_high\tcount\tfraction\n";
  const std::string cutOff =
      "culture_sweep: 1 of 7 runs at size=10 stopped at simT=100 before freezing; its fractions are not final\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--histogram", "largest", "--bins", "4"},
       header + p10 + "7\t0\t0.25\t2\t0.285714\n" + p10 + "7\t0.25\t0.5\t2\t0.285714\n" + p10 +
           "7\t0.5\t0.75\t2\t0.285714\n" + p10 + "7\t0.75\t1\t1\t0.142857\n" + p20 + "2\t0\t0.25\t0\t0.000000\n" +
           p20 + "2\t0.25\t0.5\t0\t0.000000\n" + p20 + "2\t0.5\t0.75\t2\t1.000000\n" + p20 +
           "2\t0.75\t1\t0\t0.000000\n",
       cutOff},
      // End steps of the runs that froze, from the least (40) to the greatest (90) of all points.
      {{"--histogram", "end_step", "--bins", "5"},
       header + p10 + "6\t40\t50\t1\t0.166667\n" + p10 + "6\t50\t60\t1\t0.166667\n" + p10 +
           "6\t60\t70\t1\t0.166667\n" + p10 + "6\t70\t80\t1\t0.166667\n" + p10 + "6\t80\t90\t2\t0.333333\n" + p20 +
           "2\t40\t50\t0\t0.000000\n" + p20 + "2\t50\t60\t2\t1.000000\n" + p20 + "2\t60\t70\t0\t0.000000\n" + p20 +
           "2\t70\t80\t0\t0.000000\n" + p20 + "2\t80\t90\t0\t0.000000\n",
       cutOff},
      // Groups per agent: 2 of 10 and 2 of 20 agents, in one bin of [0, 1] each.
      {{"--histogram", "groups", "--bins", "2", "--where", "size=20"},
       header + p20 + "2\t0\t0.5\t2\t1.000000\n" + p20 + "2\t0.5\t1\t0\t0.000000\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"summarize"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file);
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // 20 bins by default.
  const ProgramRun defaults = runProgram(tool, {"summarize", "--histogram", "second", file});
  EXPECT_EQ(tableOf(defaults.out).rows.size(), 40u) << defaults.out;

  // Drawn as one panel per point, the values of the plotted parameter along the rows: the
  // fraction of the replicas at every bin's centre.
  const std::string base = path("hist");
  const pid_t pid = start(tool, {"summarize", "--histogram", "largest", "--bins", "4", "--plot", "size",
                                 "--plot-out", base, file},
                          path("out"), path("err"), false, environmentWithPath(path("empty")));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitStatus(pid), 0) << readText(path("err"));
  const std::string script = readText(base + ".gp");
  for (const char* expected :
       {"set multiplot layout 1,2 rowsfirst title ", "set boxwidth 0.25\n", "set xrange [0:1]\n",
        "$panel0 << EOD\n0.125\t0.285714\n0.375\t0.285714\n0.625\t0.285714\n0.875\t0.142857\nEOD\n"
        "set title 'size=10 (not final)'\n",
        "$panel1 << EOD\n0.125\t0.000000\n0.375\t0.000000\n0.625\t1.000000\n0.875\t0.000000\nEOD\n"
        "set title 'size=20'\n",
        "unset multiplot\n"})
    EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
}

// ----- Points pooled across simT ------------------------------------------------------------

TEST_F(SweepSummary, PointsThatDifferOnlyInSimTArePooledWhenEveryRunFroze) {
  const std::string cur = path("cur.tsv"), old = path("old.tsv");
  writeText(cur, endStateNolatticeHeader +
                     // B 0: every run froze at simT 100 and at 1000.
                     frozenRuns({}, {{"0.200000", "0.100000"}, {"0.400000", "0.100000"}}) +
                     frozenRuns({.simT = "1000"}, {{"0.600000", "0.100000"}, {"0.800000", "0.100000"}}) +
                     // B 0.5: a run at simT 100 stopped before freezing, so its point stays apart.
                     currentRow({.b = "0.5", .replica = "1", .seed = "1", .largest = "0.500000"}) +
                     currentRow({.b = "0.5", .replica = "2", .seed = "2", .largest = "0.300000", .end = "limit",
                                 .endStep = "100", .activeLinks = "0.1", .froze = "no"}) +
                     frozenRuns({.simT = "1000", .b = "0.5"}, {{"0.700000", "0.100000"}}));
  // Runs whose end is not recorded are never pooled.
  const std::string oldRow = handRow("20", "0", "1", "0.300000", "0.100000", "0");
  writeText(old, earlierNolatticeHeader + oldRow + "culture_nolattice\t1000" + oldRow.substr(21));
  const std::string oldRows =
      "100\t0\t20\t3\t4\t0\t1\t0\tunknown\t0.300000\tnan\t0.100000\tnan\tnan\tnan\tnan\tunknown\n";
  const std::string warnings = "culture_sweep: 2 runs in " + old + endUnknown +
                               "culture_sweep: 1 of 2 runs at size=10 B=0.5 stopped at simT=100 before freezing; "
                               "its fractions are not final\n";
  const ProgramRun pooled = runProgram(tool, {"summarize", cur, old});
  EXPECT_EQ(pooled.status, 0);
  EXPECT_EQ(pooled.out,
            summaryHeader +
                // 0.2, 0.4, 0.6, 0.8: mean 0.5, sqrt(0.2 / 3 / 4) = 0.129099.
                "100,1000\t0\t10\t3\t4\t0\t4\t0\t4\t0.500000\t0.129099\t0.100000\t0.000000\t0.200000\t0.000000\t"
                "50.0\tyes\n"
                "100\t0\t10\t3\t4\t0.5\t2\t0\t1\t0.400000\t0.100000\t0.100000\t0.000000\t0.200000\t0.000000\t"
                "50.0\tno\n" +
                oldRows +
                "1000\t0\t10\t3\t4\t0.5\t1\t0\t1\t0.700000\tnan\t0.100000\tnan\t0.200000\tnan\t50.0\tyes\n" +
                "1000" + oldRows.substr(3));
  EXPECT_EQ(pooled.err, warnings);
  // --no-pool keeps them apart, as every point was before.
  const ProgramRun apart = runProgram(tool, {"summarize", "--no-pool", cur, old});
  EXPECT_EQ(apart.status, 0);
  EXPECT_EQ(apart.err, warnings);
  const Table t = tableOf(apart.out);
  ASSERT_EQ(t.rows.size(), 6u) << apart.out;
  EXPECT_EQ(t.at(t.rows[0], "simT"), "100");
  EXPECT_EQ(t.at(t.rows[0], "largest_mean"), "0.300000");
  EXPECT_EQ(t.at(t.rows[3], "simT"), "1000");
  EXPECT_EQ(t.at(t.rows[3], "largest_mean"), "0.700000");

  // Plots: simT is named neither in the title nor in the legends of points that all froze,
  // also where it goes with another parameter (a larger lattice given more steps); with
  // --no-pool it is a parameter like any other.
  const std::string all = path("all.tsv");
  writeText(all, endStateNolatticeHeader + frozenRuns({.b = "0"}, {{"0.2", "0.1"}}, 1) +
                     frozenRuns({.b = "0.5"}, {{"0.3", "0.1"}}, 2) +
                     frozenRuns({.simT = "1000", .b = "0"}, {{"0.4", "0.1"}}, 3) +
                     frozenRuns({.simT = "1000", .size = "20", .b = "0"}, {{"0.5", "0.1"}}, 4) +
                     frozenRuns({.simT = "1000", .size = "20", .b = "0.5"}, {{"0.6", "0.1"}}, 5));
  struct Case {
    std::vector<std::string> options;
    std::string title;                // the second title line
    std::vector<std::string> curves;  // their titles
  };
  const Case cases[] = {
      {{}, "tranT=0 Features=3 Traits=4", {"size=10", "size=20"}},
      {{"--no-pool"}, "tranT=0 Features=3 Traits=4", {"simT=100, size=10", "simT=1000, size=10", "simT=1000, size=20"}},
      {{"--where", "size=10"}, "tranT=0 size=10 Features=3 Traits=4", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "pooled" : c.options.front() + " " + c.options.back());
    std::vector<std::string> args = {"summarize", "--plot", "B", "--plot-out", path("pool")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(all);
    const ProgramRun r = runProgram(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = readText(path("pool.gp"));
    EXPECT_NE(script.find(" . \"\\n\" . '" + c.title + "'\n"), std::string::npos) << script;
    std::vector<std::string> titles;
    for (const CurveStyle& s : curveStyles(script)) titles.push_back(s.title);
    EXPECT_EQ(titles, c.curves) << script;
  }
  // A point that did not freeze beside its twin that did: simT tells their curves apart.
  const ProgramRun twins = runProgram(tool, {"summarize", "--plot", "B", "--plot-out", path("twins"), cur});
  ASSERT_EQ(twins.status, 0) << twins.err;
  std::vector<std::string> titles;
  for (const CurveStyle& s : curveStyles(readText(path("twins.gp")))) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"all runs froze", "simT=100 (not final)"}));
}

// ----- Choosing points, styles, log axes, names and keys ------------------------------------

// A file of one frozen run per point: Traits from 2 to `traits`, B 0, 0.1 and 0.2, sizes 10
// and 20 (the given ones).
std::string gridFile(int traits, const std::vector<std::string>& sizes = {"10"},
                     const std::vector<std::string>& simTs = {"100"}) {
  std::string rows = endStateNolatticeHeader;
  int seed = 1;
  for (const std::string& simT : simTs)
    for (const std::string& size : sizes)
      for (int t = 2; t <= traits; ++t)
        for (const char* b : {"0", "0.1", "0.2"})
          rows += currentRow({.simT = simT, .size = size, .traits = std::to_string(t), .b = b,
                              .seed = std::to_string(seed++)});
  return rows;
}

TEST_F(SweepSummary, WhereChoosesPointsByTheirValuesAsTheProgramReadsThem) {
  const std::string file = path("w.tsv");
  writeText(file, gridFile(5));
  struct Case {
    std::vector<std::string> where;
    std::set<std::string> points;  // Traits and B of the rows printed
  };
  const Case cases[] = {
      // 0.10 is read as 0.1.
      {{"B=0.10"}, {"2 0.1", "3 0.1", "4 0.1", "5 0.1"}},
      // A range, and a second parameter.
      {{"Traits=2:4:2", "B=0,0.2"}, {"2 0", "2 0.2", "4 0", "4 0.2"}},
      {{"--where=Traits=5"}, {"5 0", "5 0.1", "5 0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where.front());
    std::vector<std::string> args = {"summarize"};
    for (const std::string& w : c.where)
      if (w.rfind("--", 0) == 0)
        args.push_back(w);
      else
        args.insert(args.end(), {"--where", w});
    args.push_back(file);
    const ProgramRun r = runProgram(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Table t = tableOf(r.out);
    std::set<std::string> points;
    for (const Row& row : t.rows) points.insert(t.at(row, "Traits") + " " + t.at(row, "B"));
    EXPECT_EQ(points, c.points) << r.out;
  }
  // The plot of the points chosen, under its default name.
  const ProgramRun r = runProgram(tool, {"summarize", "--plot", "B", "--where", "Traits=3,5", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string script = readText(path("w_B_largest_where_Traits_3_5.gp"));
  const std::vector<CurveStyle> styles = curveStyles(script);
  ASSERT_EQ(styles.size(), 2u) << script;
  EXPECT_EQ(styles[0].title, "Traits=3");
  EXPECT_EQ(styles[1].title, "Traits=5");
}

TEST_F(SweepSummary, ByAndBy2GiveColourAndPointType) {
  const std::string file = path("s.tsv");
  writeText(file, gridFile(13, {"10", "20"}, {"100", "1000"}));
  struct Case {
    std::vector<std::string> options;
    size_t curves;
    bool colourBySize, typeByTraits, colourByTraits;
  };
  const Case cases[] = {
      // Without either, every curve its own pair.
      {{}, 24, false, false, false},
      {{"--by", "size"}, 24, true, false, false},
      // Twelve values of Traits: the colours come round again, the point types tell them apart.
      {{"--by", "Traits"}, 24, false, false, true},
      {{"--by2", "Traits"}, 24, false, true, false},
      {{"--by", "size", "--by2", "Traits"}, 24, true, true, false},
      // With simT apart, two curves would have each size and Traits: still no pair twice.
      {{"--by", "size", "--by2", "Traits", "--no-pool"}, 48, false, false, false},
  };
  for (const Case& c : cases) {
    std::string name = "plain";
    for (const std::string& o : c.options) name += " " + o;
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"summarize", "--plot", "B", "--plot-out", path("styles")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    const ProgramRun r = runProgram(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = readText(path("styles.gp"));
    const std::vector<CurveStyle> styles = curveStyles(script);
    ASSERT_EQ(styles.size(), c.curves) << script;
    std::set<std::pair<std::string, std::string>> pairs;
    std::map<std::string, std::set<std::string>> colourOfSize, typeOfTraits, colourOfTraits;
    std::map<std::string, std::string> sizeOfColour;
    for (const CurveStyle& s : styles) {
      pairs.insert({s.colour, s.pointType});
      // Titles "size=10, Traits=2", with --no-pool after "simT=100, ".
      const std::string size = s.title.substr(s.title.find("size=") + 5, 2),
                        traits = s.title.substr(s.title.find("Traits=") + 7);
      colourOfSize[size].insert(s.colour);
      typeOfTraits[traits].insert(s.pointType);
      colourOfTraits[traits].insert(s.colour);
      sizeOfColour[s.colour] = size;
    }
    EXPECT_EQ(pairs.size(), c.curves) << script;
    if (c.colourBySize) {
      EXPECT_EQ(colourOfSize.at("10").size(), 1u);
      EXPECT_EQ(colourOfSize.at("20").size(), 1u);
      EXPECT_NE(*colourOfSize.at("10").begin(), *colourOfSize.at("20").begin());
    }
    if (c.typeByTraits) {
      for (const auto& [traits, types] : typeOfTraits) EXPECT_EQ(types.size(), 1u) << traits;
    }
    if (c.colourByTraits) {
      for (const auto& [traits, colours] : colourOfTraits) EXPECT_EQ(colours.size(), 1u) << traits;
    }
  }
}

TEST_F(SweepSummary, LogAxesLeaveOutWhatTheyCannotShow) {
  const std::string file = path("l.tsv");
  writeText(file, endStateNolatticeHeader + currentRow({.b = "0", .replica = "1", .seed = "1", .second = "0.010000"}) +
                      currentRow({.b = "0.01", .replica = "1", .seed = "2", .second = "0.000000"}) +
                      currentRow({.b = "0.1", .replica = "1", .seed = "3", .second = "0.200000"}) +
                      currentRow({.b = "0.5", .replica = "1", .seed = "4", .second = "0.000200"}));
  struct Case {
    std::vector<std::string> options;
    std::string err;                    // the notes
    std::vector<std::string> expected;  // in the script
    std::string absent;                 // not in the script
  };
  const Case cases[] = {
      {{"--logx"},
       "culture_sweep: --logx: 1 point with B at or below 0 is left out of the plot\n",
       {"set logscale x\n", "set xrange [1e-2:1e0]\n",
        "set xtics (\"10⁻²\" 1e-2, \"\" 2e-2 1, \"\" 3e-2 1, \"\" 4e-2 1, \"\" 5e-2 1, \"\" 6e-2 1, \"\" 7e-2 1, "
        "\"\" 8e-2 1, \"\" 9e-2 1, \"10⁻¹\" 1e-1, \"\" 2e-1 1, \"\" 3e-1 1, \"\" 4e-1 1, \"\" 5e-1 1, \"\" 6e-1 1, "
        "\"\" 7e-1 1, \"\" 8e-1 1, \"\" 9e-1 1, \"10⁰\" 1e0)\n",
        "$curve0 << EOD\n0.01\t0.500000\t0.000000\n0.1\t0.500000\t0.000000\n0.5\t0.500000\t0.000000\nEOD\n"},
       "set autoscale xfix"},
      {{"--plot-y", "second", "--logx", "--logy"},
       "culture_sweep: --logx: 1 point with B at or below 0 is left out of the plot\n"
       "culture_sweep: --logy: 1 point with a value of second at or below 0 is left out of the plot\n",
       {"set logscale y\n", "set ytics (\"10⁻⁴\" 1e-4, ", "\"10⁰\" 1e0)\n",
        "$curve0 << EOD\n0.1\t0.200000\t0.000000\n0.5\t0.000200\t0.000000\nEOD\n"},
       "set yrange"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    std::vector<std::string> args = {"summarize", "--plot", "B", "--plot-out", path("log")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    const ProgramRun r = runProgram(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    const std::string script = readText(path("log.gp"));
    for (const std::string& e : c.expected) EXPECT_NE(script.find(e), std::string::npos) << e << "\n" << script;
    EXPECT_EQ(script.find(c.absent), std::string::npos) << script;
  }
  // Nothing left to draw is refused.
  writeText(file, endStateNolatticeHeader + currentRow({.b = "0", .second = "0.000000"}) +
                      currentRow({.b = "0.5", .seed = "2", .second = "0.000000"}));
  const ProgramRun r = runProgram(tool, {"summarize", "--plot", "B", "--plot-y", "second", "--logy", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "culture_sweep: --plot B: no point lies above 0 on the logarithmic y axis\n");
}

TEST_F(SweepSummary, DefaultPlotNamesCarryWhatIsDrawn) {
  const std::string file = path("nm.tsv");
  writeText(file, gridFile(3));
  struct Case {
    std::vector<std::string> options;
    std::string base;
  };
  const Case cases[] = {
      {{"--plot", "B"}, "nm_B_largest"},
      {{"--plot", "B", "--plot-y", "groups", "--logy"}, "nm_B_groups_logy"},
      {{"--plot", "B", "--logx", "--logy"}, "nm_B_largest_logx_logy"},
      {{"--plot", "Traits", "--plot-y", "largest_binder", "--bootstrap", "50"}, "nm_Traits_largest_binder_boot50"},
      {{"--plot", "B", "--where", "Traits=2,3", "--by", "Traits", "--no-pool"},
       "nm_B_largest_where_Traits_2_3_by_Traits_nopool"},
      {{"--histogram", "largest", "--plot", "B"}, "nm_B_hist_largest"},
      {{"--histogram", "largest", "--bins", "5", "--plot", "B"}, "nm_B_hist_largest_bins5"},
      {{"--plot", "B", "--plot-y", "groups", "--logy", "--plot-out", path("mine")}, "mine"},
  };
  std::set<std::string> written;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    std::vector<std::string> args = {"summarize"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    const pid_t pid = start(tool, args, path("out"), path("err"), false, environmentWithPath(path("empty")));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitStatus(pid), 0) << readText(path("err"));
    EXPECT_TRUE(exists(path(c.base + ".gp"))) << readText(path("err"));
    EXPECT_NE(readText(path(c.base + ".gp")).find("set output '" + path(c.base) + ".png'\n"), std::string::npos);
    written.insert(c.base);
  }
  std::set<std::string> scripts;
  for (const std::string& name : namesEndingWith(scratch_, "", ".gp")) scripts.insert(name.substr(0, name.size() - 3));
  EXPECT_EQ(scripts, written);
}

// "set NAME at screen F": F.
double screenAt(const std::string& script, const std::string& name) {
  const std::string key = "set " + name + " at screen ";
  const size_t at = script.find(key);
  return at == std::string::npos ? -1 : std::stod(script.substr(at + key.size()));
}

TEST_F(SweepSummary, KeysInsideForAFewCurvesBelowInColumnsForMore) {
  // Three curves: inside the plot, in the corner that their points leave free: largest falling
  // along B leaves the top right, rising the top left.
  for (const bool falling : {true, false}) {
    SCOPED_TRACE(falling ? "falling" : "rising");
    std::string rows = endStateNolatticeHeader;
    int seed = 1;
    const char* const largest[] = {"0.900000", "0.500000", "0.100000"};
    const char* const bs[] = {"0", "0.1", "0.2"};
    for (const char* traits : {"2", "3", "4"})
      for (int i = 0; i < 3; ++i)
        rows += currentRow({.traits = traits, .b = bs[i], .seed = std::to_string(seed++),
                            .largest = largest[falling ? i : 2 - i]});
    const std::string few = path("few.tsv");
    writeText(few, rows);
    const ProgramRun r = runProgram(tool, {"summarize", "--plot", "B", "--plot-out", path("few"), few});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = readText(path("few.gp"));
    EXPECT_NE(script.find(falling ? "set key inside top right\n" : "set key inside top left\n"), std::string::npos)
        << script;
    EXPECT_EQ(script.find("set bmargin"), std::string::npos) << script;
    EXPECT_NE(script.find("set terminal png size 960,640\n"), std::string::npos) << script;
  }
  const std::string many = path("many.tsv");
  writeText(many, gridFile(31));
  // Thirty curves of nine-character titles: five columns fit the width, and six rows need a
  // picture 663 pixels tall to leave the graph two thirds of it.
  const ProgramRun r = runProgram(tool, {"summarize", "--plot", "B", "--plot-out", path("many"), many});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string script = readText(path("many.gp"));
  EXPECT_NE(script.find("set terminal png size 960,663\n"), std::string::npos) << script;
  // The key hangs from 6.5 lines above the bottom, below the tick labels and the x label.
  EXPECT_NE(script.find("set key at screen 0.5, screen 0.166667 center top vertical maxrows 6\n"),
            std::string::npos)
      << script;
  const double top = screenAt(script, "tmargin"), bottom = screenAt(script, "bmargin");
  EXPECT_GE(top - bottom, 2.0 / 3 - 1e-6) << script;
  EXPECT_GT(bottom, 0.166667) << script;
}

TEST_F(SweepSummary, NewOptionsRefuseValuesWithoutMeaning) {
  const std::string file = path("r.tsv");
  writeText(file, gridFile(3));
  const std::string hint = "(culture_sweep --help lists the options)\n";
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {{"--where", "side=10"},
       "culture_sweep: --where side=10: culture_nolattice has the parameters simT tranT size Features Traits B\n"},
      {{"--where", "B=0.7"}, "culture_sweep: --where B=0.7: no point of the files has B=0.7\n"},
      {{"--where", "B=0,0.3"}, "culture_sweep: --where B=0,0.3: no point of the files has B=0.3\n"},
      {{"--where", "simT=1e2"},
       "culture_sweep: --where simT=1e2: \"1e2\": the program would read it as 1; write it plainly, as 100\n"},
      {{"--where", "B=0", "--where", "B=0.1"},
       "culture_sweep: --where B is given twice; give all its values in one --where\n"},
      {{"--where", "B"},
       "culture_sweep: --where needs PARAM=VALUES, such as B=0,0.1 or side=20:40:10, not \"B\"\n" + hint},
      {{"--histogram", "end"},
       "culture_sweep: --histogram end: the column is not numeric; the histogram columns are largest second "
       "groups end_step active_links seconds domain_largest domains freeze_step\n"},
      {{"--histogram", "B"},
       "culture_sweep: --histogram B: a parameter, with one value per point; the histogram columns are largest "
       "second groups end_step active_links seconds domain_largest domains freeze_step\n"},
      {{"--histogram", "size_of"},
       "culture_sweep: --histogram size_of: not a column of the replicas' outcomes; the histogram columns are "
       "largest second groups end_step active_links seconds domain_largest domains freeze_step\n"},
      {{"--histogram", "largest", "--bins", "0"},
       "culture_sweep: --bins needs a whole number from 1 to 100000, not \"0\"\n" + hint},
      {{"--bins", "5"}, "culture_sweep: --bins sets the bins of --histogram, which is not given\n" + hint},
      {{"--fluctuations", "--bootstrap", "1"},
       "culture_sweep: --bootstrap needs a whole number from 2 to 1000000, not \"1\"\n" + hint},
      {{"--bootstrap", "100"}, "culture_sweep: --bootstrap sets the resamples of --fluctuations, which is not given\n"},
      {{"--plot", "B", "--plot-y", "groups_binder"},
       "culture_sweep: --plot-y groups_binder: the columns drawn are largest second groups end_step active_links "
       "seconds domain_largest domains freeze_step largest_var largest_chi largest_binder second_var second_chi "
       "second_binder domain_largest_var domain_largest_chi domain_largest_binder\n"},
      {{"--plot", "B", "--by", "side"},
       "culture_sweep: --by side: culture_nolattice has the parameters simT tranT size Features Traits B\n"},
      {{"--plot", "B", "--by2", "B"}, "culture_sweep: --by2 B: B is the x axis of the plot\n"},
      {{"--by", "Traits"},
       "culture_sweep: --by styles the curves of --plot, --plot-trace or --plot-sizes, none of which is given\n" + hint},
      {{"--plot", "B", "--by", "Traits", "--by2", "Traits"},
       "culture_sweep: --by and --by2 both name Traits; give each its own parameter\n" + hint},
      {{"--histogram", "largest", "--fluctuations"},
       "culture_sweep: --fluctuations adds columns to the table of points, which --histogram replaces\n" + hint},
      {{"--histogram", "largest", "--traces", path("t")},
       "culture_sweep: --histogram and --traces each print instead of the table; give one of them\n" + hint},
      {{"--histogram", "largest", "--plot", "B", "--plot-y", "second"},
       "culture_sweep: --plot-y chooses the column of a --plot of the table; --histogram draws its own "
       "column\n" +
           hint},
      {{"--histogram", "largest", "--plot", "B", "--by2", "Traits"},
       "culture_sweep: --by2 sets point types, which the panels of --histogram do not draw\n" + hint},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& o : c.options) name += o + " ";
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"summarize"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    const ProgramRun r = runProgram(tool, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Each condition holds at some point, but no point meets them all.
  writeText(file, endStateNolatticeHeader + currentRow({.traits = "2", .b = "0"}) +
                      currentRow({.traits = "3", .b = "0.1", .seed = "2"}));
  const ProgramRun none =
      runProgram(tool, {"summarize", "--where", "Traits=2", "--where", "B=0.1,0.2:0.2:1", "--where", "simT=100", file});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "culture_sweep: --where B=0.1,0.2:0.2:1: no point of the files has B=0.2\n");
  const ProgramRun apart =
      runProgram(tool, {"summarize", "--where", "Traits=2", "--where", "B=0.1", "--where", "simT=100", file});
  EXPECT_EQ(apart.status, 1);
  EXPECT_EQ(apart.out, "");
  EXPECT_EQ(apart.err, "culture_sweep: --where: no point of the files has all of Traits=2 B=0.1 simT=100\n");
}

// The gnuplot on the PATH ("" when there is none).
std::string gnuplotPath() {
  for (const std::string& dir : split(std::getenv("PATH") ? std::getenv("PATH") : "", ':'))
    if (!dir.empty() && access((dir + "/gnuplot").c_str(), X_OK) == 0) return dir + "/gnuplot";
  return "";
}

// A real sweep of the small-world lattice drawn by gnuplot: fluctuations, histograms, log axes
// and a key of many curves, which leaves the graph two thirds of the picture's height as
// gnuplot itself lays it out.
TEST_F(SweepSummary, PlotsOfARealSweepAreDrawnByGnuplot) {
  if (!gnuplotInstalled()) GTEST_SKIP() << "gnuplot is not installed: no image to make";
  const std::string file = path("real.tsv");
  const ProgramRun run = runProgram(tool, {"run", "--out", file, "--replicas", "6", "--jobs", "4",
                                           "culture_smallworld", "100000000", "0", "4,6", "2", "1", "0", "P", "3",
                                           "2:10:2", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string many = path("many.tsv");
  writeText(many, gridFile(31));
  struct Case {
    std::vector<std::string> options;
    std::string base, file;
  };
  const Case cases[] = {
      {{"--plot", "Traits", "--plot-y", "largest_binder"}, "binder", file},
      {{"--plot", "Traits", "--plot-y", "second_chi", "--logy", "--by", "side"}, "chi", file},
      {{"--histogram", "largest", "--bins", "10", "--plot", "Traits"}, "histograms", file},
      {{"--plot", "Traits", "--plot-y", "groups", "--logx", "--logy"}, "logs", file},
      {{"--plot", "B"}, "key", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    std::vector<std::string> args = {"summarize", "--plot-out", path(c.base)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.file);
    const ProgramRun r = runProgram(tool, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(endsWith(r.err, "culture_sweep: wrote " + path(c.base) + ".gp and " + path(c.base) + ".png\n"))
        << r.err;
    const std::string png = readText(path(c.base + ".png"));
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  // Where gnuplot put the graph of thirty curves: the lines of its frame and the picture's
  // height, in pixels from the bottom.
  writeText(path("measure.gp"), readText(path("key.gp")) +
                                    "print GPVAL_TERM_YMIN, GPVAL_TERM_YMAX, GPVAL_TERM_YSIZE\n");
  const ProgramRun measured = runProgram(gnuplotPath(), {path("measure.gp")});
  ASSERT_EQ(measured.status, 0) << measured.err;
  std::istringstream in(measured.err);
  double low = 0, high = 0, height = 0;
  ASSERT_TRUE(in >> low >> high >> height) << measured.err;
  EXPECT_EQ(height, 663);
  EXPECT_GE((high - low) / height, 2.0 / 3 - 0.005) << measured.err;
}

// --where chooses the points whose traces are averaged; --by styles their curves.
TEST_F(SweepTraces, WhereAndByApplyToTraces) {
  const ProgramRun all = runProgram(tool, {"summarize", "--traces", dir, file});
  ASSERT_EQ(all.status, 0) << all.err;
  const ProgramRun r = runProgram(tool, {"summarize", "--traces", dir, "--where", "size=20", file});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const std::string& line : linesOf(all.out))
    if (expected.empty() || line.rfind("10\t0\t20\t", 0) == 0) expected += line + "\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(tableOf(r.out).rows.size(), 2u) << r.out;
  const ProgramRun plot = runProgram(tool, {"summarize", "--traces", dir, "--plot-trace", "copies", "--by2", "size",
                                            "--plot-out", path("traced"), file});
  ASSERT_EQ(plot.status, 0) << plot.err;
  const std::vector<CurveStyle> styles = curveStyles(readText(path("traced.gp")));
  ASSERT_EQ(styles.size(), 2u);
  EXPECT_NE(styles[0].pointType, styles[1].pointType);
}

}  // namespace
