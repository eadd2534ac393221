// culture_sweep and culture_network: edge-list files gridded as text, the agents each run
// prints recorded in its row, and the figures per agent that follow from them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"
#include "sweep/sweep_support.h"

namespace {

using SweepNetwork = SweepDir;

double number(const std::string& text) { return std::stod(text); }

// A real sweep over two edge lists, one of them with ':' in its name (a text value, not a
// range) and a comment line, each directed and undirected, then its summaries.
TEST_F(SweepNetwork, RealSweepRecordsTheAgentsOfEveryFile) {
  // The largest node of the ring is 5 (6 agents), of the triangle 2 (3 agents).
  const std::string ring = path("ring.txt"), triangle = path("tri:angle.txt");
  writeText(ring, "0 1\n1 2\n2 3\n3 0\n# a separate pair\n4 5\n");
  writeText(triangle, "0 1\n1 2\n2 0\n");
  const std::map<std::string, double> agentsOf = {{ring, 6}, {triangle, 3}};
  const std::string file = path("n.tsv"), traces = path("traces");
  const std::vector<std::string> args = {"run", "--out", file, "--replicas", "3", "--jobs", "4", "--trace-dir",
                                         traces, "culture_network", "2000", "0", ring + "," + triangle,
                                         "directed,undirected", "3", "3", "0"};
  const ProgramRun r = runProgram(tool, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = tableOf(readText(file));
  ASSERT_EQ(t.header.back(), "agents");
  ASSERT_EQ(t.rows.size(), 12u);
  std::set<std::string> seeds;
  // Per point (FILE and links): the groups and largest fractions of its replicas.
  std::map<std::pair<std::string, std::string>, std::vector<double>> groupsPerAgent, largest;
  for (const Row& row : t.rows) {
    const std::string& network = t.at(row, "FILE");
    SCOPED_TRACE(network + " " + t.at(row, "links"));
    ASSERT_TRUE(agentsOf.count(network));
    EXPECT_EQ(t.at(row, "status"), "0");
    EXPECT_EQ(number(t.at(row, "agents")), agentsOf.at(network));
    EXPECT_LE(number(t.at(row, "groups")), agentsOf.at(network));
    seeds.insert(t.at(row, "seed"));
    groupsPerAgent[{network, t.at(row, "links")}].push_back(number(t.at(row, "groups")) / agentsOf.at(network));
    largest[{network, t.at(row, "links")}].push_back(number(t.at(row, "largest")));
  }
  EXPECT_EQ(seeds.size(), 12u);

  // The summary divides by the recorded agents: groups per agent, and the susceptibility is
  // agents x variance.
  const ProgramRun s = runProgram(tool, {"summarize", "--fluctuations", file});
  ASSERT_EQ(s.status, 0) << s.err;
  const Table sum = tableOf(s.out);
  ASSERT_EQ(sum.rows.size(), 4u);
  for (const Row& row : sum.rows) {
    const std::pair<std::string, std::string> point{sum.at(row, "FILE"), sum.at(row, "links")};
    SCOPED_TRACE(point.first + " " + point.second);
    const std::vector<double>& g = groupsPerAgent.at(point);
    EXPECT_NEAR(number(sum.at(row, "groups_mean")), (g[0] + g[1] + g[2]) / 3, 1e-6);
    const std::vector<double>& l = largest.at(point);
    const double m = (l[0] + l[1] + l[2]) / 3;
    // The variance over the replicas, of a sample: over n - 1.
    const double variance = ((l[0] - m) * (l[0] - m) + (l[1] - m) * (l[1] - m) + (l[2] - m) * (l[2] - m)) / 2;
    EXPECT_NEAR(number(sum.at(row, "largest_var")), variance, 1e-5);
    EXPECT_NEAR(number(sum.at(row, "largest_chi")), agentsOf.at(point.first) * variance, 1e-5);
  }

  // --where takes a file name with ':' as it is; --per-agent divides the steps by the agents.
  const ProgramRun where = runProgram(tool, {"summarize", "--where", "FILE=" + triangle, "--traces", traces,
                                             "--plot-trace", "groups", "--per-agent", "--plot-out", path("p"), file});
  ASSERT_EQ(where.status, 0) << where.err;
  const Table avg = tableOf(where.out);
  ASSERT_FALSE(avg.rows.empty());
  const std::string script = readText(path("p.gp"));
  for (const Row& row : avg.rows) {
    EXPECT_EQ(avg.at(row, "FILE"), triangle);
    char x[64];
    std::snprintf(x, sizeof x, "\n%.10g\t%s\t", number(avg.at(row, "step")) / 3, avg.at(row, "groups_mean").c_str());
    if (avg.at(row, "step") != "0") {
      EXPECT_NE(script.find(x), std::string::npos) << x << script;
    }
  }

  // The same command again finds every run in the file.
  const ProgramRun again = runProgram(tool, args);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("0 runs done (0 failed), 12 already there"), std::string::npos) << again.err;
}

TEST_F(SweepNetwork, ValuesRefusedBeforeAnyRun) {
  const std::string out = path("n.tsv");
  struct Case {
    std::string files, links, message;
  };
  const Case cases[] = {
      {"a.txt", "both", "links: \"both\": the program takes directed or undirected"},
      {"a.txt", "directed,Directed", "links: \"Directed\": the program takes directed or undirected"},
      {"a.txt,,b.txt", "directed", "FILE: empty value in \"a.txt,,b.txt\""},
      {"a.txt,a.txt", "directed", "FILE: value a.txt appears twice in \"a.txt,a.txt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramRun r =
        runProgram(tool, {"run", "--out", out, "culture_network", "10", "0", c.files, c.links, "3", "3", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "culture_sweep: " + c.message + "\n(culture_sweep --help lists the options)\n");
  }
}

// A culture_network row with the given groups and agents cells.
std::string networkRow(const std::string& groups, const std::string& agents, bool withAgents = true) {
  return "culture_network\t100\t0\tnet.txt\tundirected\t3\t4\t0\t1\t7\tpoint\t3\t0\t4\t0.500000\t0.250000\tfrozen\t"
         "40\t" + groups + "\t0\tyes\t0\t0.010\t\t\t0.5\t" + groups + "\t30" + (withAgents ? "\t" + agents : "") + "\n";
}

const std::string networkHeader =
    "program\tsimT\ttranT\tFILE\tlinks\tFeatures\tTraits\tB\treplica\tseed\tseed_rule\tout_Features\tout_B\t"
    "out_Traits\tlargest\tsecond\tend\tend_step\tgroups\tactive_links\tfroze\tstatus\tseconds\tstderr\toutput\t"
    "domain_largest\tdomains\tfreeze_step";

TEST_F(SweepNetwork, AgentsCellsAreChecked) {
  const std::string file = path("h.tsv");
  // 3 groups of 4 agents: 0.75 per agent.
  writeText(file, networkHeader + "\tagents\n" + networkRow("3", "4"));
  const ProgramRun ok = runProgram(tool, {"summarize", file});
  ASSERT_EQ(ok.status, 0) << ok.err;
  const Table t = tableOf(ok.out);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.at(t.rows[0], "groups_mean"), "0.750000");
  EXPECT_EQ(t.at(t.rows[0], "domains_mean"), "0.750000");

  struct Case {
    std::string groups, agents, message;
  };
  const Case cases[] = {
      {"3", "0", "column agents: \"0\" is not a number of agents, a whole number of at least 1, or empty"},
      {"3", "four", "column agents: \"four\" is not a number of agents, a whole number of at least 1, or empty"},
      {"5", "4", "column groups: \"5\" is not a number of groups, a whole number from 1 to 4, the agents of the point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    writeText(file, networkHeader + "\tagents\n" + networkRow(c.groups, c.agents));
    const ProgramRun r = runProgram(tool, {"summarize", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "culture_sweep: " + file + ":2: " + c.message + "\n");
  }

  // A file made before the agents were recorded still reads; its figures per agent are unknown.
  writeText(file, networkHeader + "\n" + networkRow("3", "", false));
  const ProgramRun old = runProgram(tool, {"summarize", file});
  ASSERT_EQ(old.status, 0) << old.err;
  const Table o = tableOf(old.out);
  EXPECT_EQ(o.at(o.rows[0], "groups_mean"), "nan");
  EXPECT_EQ(o.at(o.rows[0], "largest_mean"), "0.500000");
}

}  // namespace
