// culture_sweep and the domains: result columns, kept domain and culture files, summaries of
// them, and traces against time per agent.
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

using SweepDomains = SweepDir;

// A culture_nolattice row of a file with the domains (size 10, B 0, Traits 4); the end state,
// the domain cells and freeze_step as given.
struct DomainRun {
  std::string b = "0", replica = "1", seed = "1";
  std::string largest = "0.500000", second = "0.100000";
  std::string end = "frozen", endStep = "4000002", groups = "2", activeLinks = "0", froze = "yes";
  std::string domainLargest = "0.5", domains = "2", freezeStep = "40";
};

std::string domainRow(const DomainRun& r) {
  return "culture_nolattice\t100000000\t0\t10\t3\t4\t" + r.b + "\t" + r.replica + "\t" + r.seed + "\tpoint\t3\t" +
         r.b + "\t4\t" + r.largest + "\t" + r.second + "\t" + r.end + "\t" + r.endStep + "\t" + r.groups + "\t" +
         r.activeLinks + "\t" + r.froze + "\t0\t0.010\t\t\t" + r.domainLargest + "\t" + r.domains + "\t" +
         r.freezeStep + "\n";
}

// The same run in a file made before the domains were recorded.
std::string endStateRow(const DomainRun& r) {
  std::string row = domainRow(r);
  for (int k = 0; k < 3; ++k) row.erase(row.rfind('\t'));
  return row + "\n";
}

double number(const std::string& text) { return std::stod(text); }

// Mean and standard error of the table, against a hand computation.
TEST_F(SweepDomains, SummaryOfTheDomainColumnsAndTheFreezingStep) {
  const std::string file = path("d.tsv");
  // B 0: domain_largest 0.2, 0.4, 0.6 (mean 0.4, s.e. sqrt(0.08 / 2 / 3) = 0.115470); domains
  // 2, 4, 6 over 10 agents (0.4, 0.115470); freeze_step of the two frozen runs 10 and 30 (20,
  // 10), the run stopped at simT gives none.
  writeText(file, nolatticeHeader + domainRow({.replica = "1", .domainLargest = "0.2", .freezeStep = "10"}) +
                      domainRow({.replica = "2", .seed = "2", .domainLargest = "0.4", .domains = "4",
                                 .freezeStep = "30"}) +
                      domainRow({.replica = "3", .seed = "3", .end = "limit", .endStep = "100000000",
                                 .activeLinks = "0.1", .froze = "no", .domainLargest = "0.6", .domains = "6",
                                 .freezeStep = ""}) +
                      domainRow({.b = "0.5", .domainLargest = "0.7", .freezeStep = "5"}));
  const ProgramRun r = runProgram(tool, {"summarize", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(r.out);
  EXPECT_EQ(t.header, split("simT\ttranT\tsize\tFeatures\tTraits\tB\treplicas\tfailed\tfroze\tlargest_mean\t"
                            "largest_se\tsecond_mean\tsecond_se\tgroups_mean\tgroups_se\tdomain_largest_mean\t"
                            "domain_largest_se\tdomains_mean\tdomains_se\tfreeze_step_mean\tfreeze_step_se\tfinal",
                            '\t'));
  ASSERT_EQ(t.rows.size(), 2u);
  const Row& zero = t.rows[0];
  EXPECT_EQ(t.at(zero, "domain_largest_mean"), "0.400000");
  EXPECT_EQ(t.at(zero, "domain_largest_se"), "0.115470");
  EXPECT_EQ(t.at(zero, "domains_mean"), "0.400000");
  EXPECT_EQ(t.at(zero, "domains_se"), "0.115470");
  EXPECT_EQ(t.at(zero, "freeze_step_mean"), "20.000000");
  EXPECT_EQ(t.at(zero, "freeze_step_se"), "10.000000");
  EXPECT_EQ(t.at(t.rows[1], "domain_largest_se"), "nan");
  EXPECT_EQ(t.at(t.rows[1], "freeze_step_mean"), "5.000000");

  // The fluctuations of domain_largest come after those of largest and second; its variance
  // 0.04, times 10 agents.
  const ProgramRun f = runProgram(tool, {"summarize", "--fluctuations", "--bootstrap", "20", file});
  ASSERT_EQ(f.status, 0) << f.err;
  const Table ft = tableOf(f.out);
  const std::string tail = f.out.substr(0, f.out.find('\n'));
  EXPECT_NE(tail.find("\tsecond_binder_se\tdomain_largest_var\tdomain_largest_chi\tdomain_largest_chi_se\t"
                      "domain_largest_binder\tdomain_largest_binder_se"),
            std::string::npos)
      << tail;
  EXPECT_EQ(ft.at(ft.rows[0], "domain_largest_var"), "0.04");
  EXPECT_EQ(ft.at(ft.rows[0], "domain_largest_chi"), "0.4");

  // With a file of before the domains, whose runs give none: the columns stay, the figures come
  // from the rows that have them. That file alone keeps its table with the end step.
  const std::string old = path("old.tsv");
  writeText(old, endStateNolatticeHeader + endStateRow({.replica = "4", .seed = "4"}));
  const ProgramRun both = runProgram(tool, {"summarize", file, old});
  ASSERT_EQ(both.status, 0) << both.err;
  const Table bt = tableOf(both.out);
  EXPECT_EQ(bt.at(bt.rows[0], "replicas"), "4");
  EXPECT_EQ(bt.at(bt.rows[0], "domain_largest_mean"), "0.400000");
  EXPECT_EQ(bt.at(bt.rows[0], "freeze_step_mean"), "20.000000");
  const ProgramRun alone = runProgram(tool, {"summarize", old});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out.substr(0, alone.out.find('\n')),
            "simT\ttranT\tsize\tFeatures\tTraits\tB\treplicas\tfailed\tfroze\tlargest_mean\tlargest_se\t"
            "second_mean\tsecond_se\tgroups_mean\tgroups_se\tend_step_mean\tfinal");
  EXPECT_EQ(tableOf(alone.out).at(tableOf(alone.out).rows[0], "end_step_mean"), "4000002.0");

  // The new columns are drawn and histogrammed like the others.
  const ProgramRun plot = runProgram(tool, {"summarize", "--plot", "B", "--plot-y", "freeze_step", "--plot-out",
                                            path("fs"), file});
  ASSERT_EQ(plot.status, 0) << plot.err;
  EXPECT_NE(readText(path("fs.gp")).find("0\t20.000000\t10.000000\n"), std::string::npos) << readText(path("fs.gp"));
}

TEST_F(SweepDomains, DomainCellsTheirColumnsCannotHoldAreRefused) {
  struct Case {
    DomainRun run;
    std::string column, reason;
  };
  const Case cases[] = {
      {{.domainLargest = "1.5"}, "domain_largest", "is not a fraction, a decimal number above 0 and at most 1"},
      {{.domainLargest = "0"}, "domain_largest", "is not a fraction, a decimal number above 0 and at most 1"},
      {{.domains = "0"}, "domains", "is not a number of domains, a whole number from 1 to 10, the agents of the point"},
      {{.domains = "11"}, "domains", "is not a number of domains"},
      {{.domains = ""}, "domains", "is empty while the other domain column is not"},
      {{.end = "", .endStep = "", .groups = "", .activeLinks = "", .froze = "", .freezeStep = ""},
       "domain_largest",
       "is there without the end of the run"},
      {{.end = "limit", .activeLinks = "0.1", .froze = "no"}, "freeze_step", "is there for a run that did not freeze"},
      {{.freezeStep = "4000003"}, "freeze_step", "is not a step of the run, a whole number from 0 to end_step"},
      {{.freezeStep = "-1"}, "freeze_step", "is not a step of the run"},
  };
  const std::string file = path("bad.tsv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + " " + c.reason);
    writeText(file, nolatticeHeader + domainRow({}) + domainRow(c.run));
    const ProgramRun r = runProgram(tool, {"summarize", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("culture_sweep: " + file + ":3: column " + c.column + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // A frozen run without its freezing step, and a row with empty domain cells, are read.
  writeText(file, nolatticeHeader + domainRow({.freezeStep = ""}) +
                      domainRow({.replica = "2", .domainLargest = "", .domains = ""}));
  const ProgramRun r = runProgram(tool, {"summarize", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(r.out);
  EXPECT_EQ(t.at(t.rows[0], "domain_largest_mean"), "0.500000");
  EXPECT_EQ(t.at(t.rows[0], "freeze_step_mean"), "40.000000");
}

// A real sweep records the domains and the freezing step of its runs' last trace rows, and keeps
// the runs' domain and culture files, named after their rows and complete.
TEST_F(SweepDomains, RealRunsRecordTheirDomainsAndKeepTheirFiles) {
  const std::string file = path("s.tsv"), traces = path("traces"), domains = path("domains"),
                    cultures = path("cultures"), groups = path("groups");
  // side 10, 3 features of 3 traits: the runs freeze in a few thousand steps, found by the
  // check at step 4000002.
  const ProgramRun r = runProgram(
      tool, {"run", "--out", file, "--replicas", "2", "--jobs", "2", "--trace-dir", traces, "--domains-dir", domains,
             "--cultures-dir", cultures, "--groups-dir", groups, "culture_smallworld", "10000000", "0", "10", "2",
             "1", "0", "P", "3", "1,3", "0.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(readText(file));
  ASSERT_EQ(t.rows.size(), 4u);
  for (const Row& row : t.rows) {
    const std::string stem = "10000000_0_10_2_1_0_P_3_" + t.at(row, "Traits") + "_0.1_r" + t.at(row, "replica") +
                             "_s" + t.at(row, "seed");
    SCOPED_TRACE(stem);
    const Table trace = tableOf(readText(traces + "/" + stem + ".trace.tsv"));
    ASSERT_FALSE(trace.rows.empty());
    const Row& last = trace.rows.back();
    EXPECT_EQ(t.at(row, "froze"), "yes");
    // One trait is frozen from the start, which the first check sees.
    EXPECT_EQ(t.at(row, "end_step"), t.at(row, "Traits") == "1" ? "1" : "4000002");
    EXPECT_EQ(t.at(row, "domain_largest"), trace.at(last, "domain_largest"));
    EXPECT_EQ(t.at(row, "domains"), trace.at(last, "domains"));
    EXPECT_EQ(t.at(row, "freeze_step"), trace.at(last, "last_copy"));
    if (t.at(row, "Traits") == "1") {
      EXPECT_EQ(t.at(row, "freeze_step"), "0");
      EXPECT_EQ(t.at(row, "domains"), "1");
    } else {
      EXPECT_GT(number(t.at(row, "freeze_step")), 0);
      EXPECT_LT(number(t.at(row, "freeze_step")), 4000002);
    }
    // The domain sizes: 100 agents in `domains` domains, the largest one domain_largest of them.
    const Table sizes = tableOf(readText(domains + "/" + stem + ".domains.tsv"));
    EXPECT_EQ(sizes.header, Row({"size", "count"}));
    int64_t agents = 0, count = 0, largest = 0;
    for (const Row& s : sizes.rows) {
      agents += std::stoll(s[0]) * std::stoll(s[1]);
      count += std::stoll(s[1]);
      largest = std::max<int64_t>(largest, std::stoll(s[0]));
    }
    EXPECT_EQ(agents, 100);
    EXPECT_EQ(std::to_string(count), t.at(row, "domains"));
    EXPECT_DOUBLE_EQ(static_cast<double>(largest) / 100, number(t.at(row, "domain_largest")));
    // One row per agent after the header.
    EXPECT_EQ(tableOf(readText(cultures + "/" + stem + ".cultures.tsv")).rows.size(), 100u);
    EXPECT_EQ(readText(groups + "/" + stem + ".groups.tsv").substr(0, 11), "size\tcount\n");
  }
  for (const std::string& dir : {domains, cultures}) {
    const ProgramRun ls = runProgram("/bin/ls", {"-A", dir + "/.partial"});
    EXPECT_EQ(ls.out, "") << dir;
  }
  // The summary gives the exact freezing step where the end step is that of the check.
  const ProgramRun s = runProgram(tool, {"summarize", file});
  ASSERT_EQ(s.status, 0) << s.err;
  const Table st = tableOf(s.out);
  ASSERT_EQ(st.rows.size(), 2u);
  EXPECT_EQ(st.at(st.rows[0], "freeze_step_mean"), "0.000000");
  EXPECT_EQ(st.at(st.rows[0], "domain_largest_mean"), "1.000000");
  double mean = 0;
  for (const Row& row : t.rows)
    if (t.at(row, "Traits") == "3") mean += number(t.at(row, "freeze_step")) / 2;
  EXPECT_NEAR(number(st.at(st.rows[1], "freeze_step_mean")), mean, 1e-6);
}

// A file made before the domains were recorded resumes with its own columns.
TEST_F(SweepDomains, AFileWithoutTheDomainsResumesInItsOwnFormat) {
  const std::string file = path("old.tsv");
  const std::vector<std::string> grid = {"culture_nolattice", "500", "0", "8", "3", "4", "0"};
  std::vector<std::string> args = {"run", "--out", file};
  args.insert(args.end(), grid.begin(), grid.end());
  ASSERT_EQ(runProgram(tool, args).status, 0);
  // The same file as an earlier sweep wrote it: its header and its row without the last three
  // cells.
  const std::vector<Row> rows = rowsOf(readText(file));
  ASSERT_EQ(rows.size(), 1u);
  std::string row;
  for (size_t k = 0; k + 3 < rows[0].size(); ++k) row += (k ? "\t" : "") + rows[0][k];
  writeText(file, endStateNolatticeHeader + row + "\n");
  args.back() = "0,0.5";
  const ProgramRun r = runProgram(tool, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("culture_sweep: " + file +
                       " was made by an earlier culture_sweep: its new rows keep its columns, without the "
                       "domains and the freezing step\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 run done (0 failed), 1 already there"), std::string::npos) << r.err;
  const std::string text = readText(file);
  EXPECT_EQ(text.substr(0, endStateNolatticeHeader.size()), endStateNolatticeHeader);
  const Table t = tableOf(text);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[1].size(), t.header.size());
  EXPECT_EQ(t.at(t.rows[1], "B"), "0.5");
  EXPECT_EQ(t.at(t.rows[1], "end"), "limit");
  const ProgramRun s = runProgram(tool, {"summarize", file});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("\tend_step_mean\tfinal\n"), std::string::npos) << s.out;
}

// --per-agent draws the averaged trace against step / agents, so that sizes compare.
TEST_F(SweepDomains, TracesAgainstSweeps) {
  const std::string file = path("t.tsv"), traces = path("traces");
  const ProgramRun r = runProgram(tool, {"run", "--out", file, "--trace-dir", traces, "--trace-every", "100",
                                         "culture_nolattice", "1000", "0", "10,20", "3", "4", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bySteps = path("steps"), bySweeps = path("sweeps");
  const ProgramRun a = runProgram(
      tool, {"summarize", "--traces", traces, "--plot-trace", "domain_largest", "--plot-out", bySteps, file});
  const ProgramRun b = runProgram(tool, {"summarize", "--traces", traces, "--plot-trace", "domain_largest",
                                         "--per-agent", "--plot-out", bySweeps, file});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  const std::string steps = readText(bySteps + ".gp"), sweeps = readText(bySweeps + ".gp");
  EXPECT_NE(steps.find("set xlabel 'step'\n"), std::string::npos) << steps;
  EXPECT_NE(sweeps.find("set xlabel 'sweeps (step / agents)'\n"), std::string::npos) << sweeps;
  // Steps 100 and 1000 of size 10 are sweeps 10 and 100; of size 20, 5 and 50; the means alike.
  const Table avg = tableOf(a.out);
  std::map<std::string, std::string> at;  // size and step -> mean domain_largest
  for (const Row& row : avg.rows) at[avg.at(row, "size") + " " + avg.at(row, "step")] = avg.at(row, "domain_largest_mean");
  for (const auto& [key, x] : {std::pair<std::string, std::string>{"10 100", "10"}, {"10 1000", "100"},
                               {"20 100", "5"}, {"20 1000", "50"}}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(at.count(key));
    EXPECT_NE(sweeps.find("\n" + x + "\t" + at[key] + "\t"), std::string::npos) << sweeps;
  }
  // The default name says so.
  const ProgramRun c = runProgram(tool, {"summarize", "--traces", traces, "--plot-trace", "groups", "--per-agent",
                                         file});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_FALSE(readText(path("t_trace_groups_per_agent.gp")).empty());
  const ProgramRun d = runProgram(tool, {"summarize", "--per-agent", file});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err,
            "culture_sweep: --per-agent sets the axis of --plot-trace, which is not given\n(culture_sweep --help lists "
            "the options)\n");
}

}  // namespace
