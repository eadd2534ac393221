// Fixed-degree random network: arguments, totals, walk exactness, built networks, connectivity.
#include "space/deltaRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "support/run_program.h"
#include "support/support.h"

namespace {

// Reads the arguments, sizes the system and allocates the empty node array.
void configure(const std::string& size, const std::string& k, const std::string& p, const std::string& c) {
  ASSERT_EQ(readSpace({size, k, p, c}).last, 6);
  nn = systemSize();
  allocate_lattice();
}

// The four lines of the link totals for these figures.
std::string totalsLines(int64_t S, int64_t A, int64_t b, const std::string& fraction) {
  return "#\t\tNo. Links simetricos:  " + std::to_string(S) + "\n#\t\tNo. Links asimetricos: " + std::to_string(A) +
         "\n#\t\tNo. Links " + std::to_string(b) + "\n# \t\tFrac. Lynks asimetricos " + fraction + "\n";
}

std::string totalsText() {
  testing::internal::CaptureStdout();
  printLinkTotals();
  return testing::internal::GetCapturedStdout();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The properties every finished network has; returns the first fault found, or "".
std::string networkFault(int64_t b, int64_t S, double k, int64_t neverFrom) {
  const auto room = static_cast<int64_t>(std::ceil(k));
  const bool whole = k == std::floor(k);
  std::vector<std::set<int64_t>> out(static_cast<std::size_t>(nn));
  std::vector<int64_t> in(static_cast<std::size_t>(nn), 0);
  int64_t links = 0;
  for (int64_t j = 0; j < nn; ++j) {
    for (const int64_t l : listOf(j)) {
      if (l < 0 || l >= nn) return "entry out of range at node " + std::to_string(j);
      if (l == j) return "self-link at node " + std::to_string(j);
      if (!out[j].insert(l).second) return "duplicate at node " + std::to_string(j);
      ++in[l];
    }
    links += node[j].n_nei;
  }
  if (links != b) return "out-lists hold " + std::to_string(links) + " links";
  int64_t counted = 0, mutual = 0;
  for (int64_t j = 0; j < nn; ++j) {
    if (inDegreeOf(j) != in[j]) return "in-degree counter wrong at node " + std::to_string(j);
    counted += inDegreeOf(j);
    if (node[j].n_nei > room || in[j] > room) return "over capacity at node " + std::to_string(j);
    if (whole && (node[j].n_nei != room || in[j] != room)) return "degree not k at node " + std::to_string(j);
    if (j >= neverFrom && (node[j].n_nei != 0 || in[j] != 0)) return "linked node " + std::to_string(j);
    for (const int64_t l : out[j]) mutual += out[l].count(j);
  }
  if (counted != b) return "in-degrees add up to " + std::to_string(counted);
  // The one-way phase never adds a link whose reverse exists, nor the reverse of one it made,
  // so exactly the links of the reciprocal pairs have a reverse.
  if (mutual != S) return std::to_string(mutual) + " links have a reverse";
  return "";
}

TEST(DeltaRandomArguments, HeadersAndDiagnostics) {
  const std::string head = "# Spatial Params\n#\tSize: 50\n#\tLinks promedio: 4.000000\n#\tProb. Asimetria: 0.300000\n";
  struct Case {
    std::vector<std::string> args;
    int paramCntr;
    int last;
    std::string out;
  };
  const Case cases[] = {
      {{"50", "4", "0.3", "J"}, 2, 6, head + "#\tJoined graph\n"},
      {{"50", "4", "0.3", "j"}, 2, 6, head + "#\tJoined graph\n"},  // stored upper case
      {{"50", "4", "0.3", "Dx"}, 2, 6, head + "#\tDisjoined graph\n"},  // first character counts
      {{"50", "4", "0.3", "d"}, 2, 6, head + "#\tDisjoined graph\n"},
      // "%ld" stops at the first other character; "%f" reads 2.5e0.
      {{"7x", "2.5e0", "1", "D"}, 2, 6,
       "# Spatial Params\n#\tSize: 7\n#\tLinks promedio: 2.500000\n#\tProb. Asimetria: 1.000000\n#\tDisjoined graph\n"},
      {{"0", "1", "0", "D"}, 2, 6,
       "# Spatial Params\n#\tSize: 0\n#\tLinks promedio: 1.000000\n#\tProb. Asimetria: 0.000000\n#\tDisjoined graph\n"},
      {{"abc", "4", "0.3", "J"}, 2, -1, "Error: 3-th arguments doesn't look like the system size\n"},
      {{"-1", "4", "0.3", "J"}, 2, -1, "Error: 3-th arguments doesn't look like the system size\n"},
      {{"50", "0.99", "0.3", "J"}, 2, -1, "Error: 4-th arguments doesn't look like a number of links\n"},
      {{"50", "k", "0.3", "J"}, 2, -1, "Error: 4-th arguments doesn't look like a number of links\n"},
      {{"50", "nan", "0.3", "J"}, 2, -1, "Error: 4-th arguments doesn't look like a number of links\n"},
      {{"50", "inf", "0.3", "J"}, 2, -1, "Error: 4-th arguments doesn't look like a number of links\n"},
      {{"50", "1e39", "0.3", "J"}, 2, -1, "Error: 4-th arguments doesn't look like a number of links\n"},  // beyond float: inf
      {{"50", "4", "-0.01", "J"}, 2, -1, "Error: 5-th arguments doesn't look like a probability\n"},
      {{"50", "4", "1.01", "J"}, 2, -1, "Error: 5-th arguments doesn't look like a probability\n"},
      {{"50", "4", "nan", "J"}, 2, -1, "Error: 5-th arguments doesn't look like a probability\n"},
      {{"50", "4", "-inf", "J"}, 2, -1, "Error: 5-th arguments doesn't look like a probability\n"},
      {{"50", "4", "0.3", "x"}, 2, -1, "Error: 6-th arguments doesn't look like J/D character\n"},
      {{"50", "4", "0.3", ""}, 2, -1, "Error: 6-th arguments doesn't look like J/D character\n"},
      {{"50", "4", "0.3", " J"}, 2, -1, "Error: 6-th arguments doesn't look like J/D character\n"},  // "%c" takes the blank
      // The indices follow paramCntr.
      {{"50", "4", "0.3", "q"}, 5, -1, "Error: 9-th arguments doesn't look like J/D character\n"},
      {{"50", "4", "0.3", "J"}, 5, 9, head + "#\tJoined graph\n"},
      // A line that stops before the graph character: -1 without a message.
      {{"50", "4", "0.3"}, 2, -1, ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += "[" + a + "]";
    SCOPED_TRACE(what);
    dim = 0;
    const SpaceRead r = readSpace(c.args, c.paramCntr);
    EXPECT_EQ(r.last, c.last);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.syntax, " nn k p J/D");  // appended first, whatever follows
    EXPECT_EQ(dim, 1u);
  }
}

TEST(DeltaRandomArguments, SystemSizeIsTheSizeRead) {
  ASSERT_EQ(readSpace({"123", "2", "0", "D"}).last, 6);
  EXPECT_EQ(systemSize(), 123);
  ASSERT_EQ(readSpace({"9223372036854775807", "2", "0", "D"}).last, 6);
  EXPECT_EQ(systemSize(), 9223372036854775807);
}

TEST(DeltaRandomTotals, WorkedInSinglePrecision) {
  struct Case {
    const char *size, *k, *p;
    int64_t S, A, b;
    const char* fraction;
  };
  // Worked by hand in single precision, left to right: X = nn * k, b = trunc(X),
  // S = 2 trunc((1 - p) X 0.5), A = b - S, fraction 1 - S / b.
  const Case cases[] = {
      {"50", "4", "0", 200, 0, 200, "0"},        // X = 200, all reciprocal
      {"50", "4", "1", 0, 200, 200, "1"},        // all one-way
      {"100", "3", "0.3", 210, 90, 300, "0.3"},  // 0.7f * 300 rounds to 210.0f
      {"7", "3", "0", 20, 1, 21, "0.047619"},    // 10.5 truncates: an odd total leaves a one-way link
      {"7", "3", "0.5", 10, 11, 21, "0.52381"},  // 5.25 truncates to 5 pairs
      {"1", "4", "0.3", 2, 2, 4, "0.5"},         // 0.7f * 4 * 0.5 = 1.4 gives one pair
      {"100", "2.5", "0.3", 174, 76, 250, "0.304"},  // 0.7f * 250 rounds to 175.0f, 87.5 truncates
      {"30", "1.0000001", "0.5", 14, 16, 30, "0.533333"},  // X = 30.000004 truncates to 30
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " " + c.k + " " + c.p);
    ASSERT_EQ(readSpace({c.size, c.k, c.p, "D"}).last, 6);
    EXPECT_EQ(totalsText(), totalsLines(c.S, c.A, c.b, c.fraction));
  }
}

TEST(DeltaRandomTotals, EmptyNetworkPrintsNotANumber) {
  // nn 0: every total is 0, the fraction 1 - 0/0 is not a number; "%g" shows it as nan or
  // -nan by its sign, which the platform's 0/0 decides.
  ASSERT_EQ(readSpace({"0", "4", "0.3", "J"}).last, 6);
  nn = systemSize();
  allocate_lattice();
  testing::internal::CaptureStdout();
  setNeighbourhood();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string head = "FALLA: 0\n#\t\tNo. Links simetricos:  0\n#\t\tNo. Links asimetricos: 0\n"
                           "#\t\tNo. Links 0\n# \t\tFrac. Lynks asimetricos ";
  ASSERT_EQ(out.substr(0, head.size()), head);
  const std::string rest = out.substr(head.size());
  EXPECT_TRUE(rest == "nan\n" || rest == "-nan\n") << rest;
  EXPECT_EQ(openLattice(), 0);
}

TEST(DeltaRandomWalk, ExactLimitAgainstSinglePrecision) {
  struct Case {
    float k;
    int64_t limit;
  };
  // Worked by hand from the fractional part phi: the limit is 2^e - 1 for the largest e <= 24
  // with 2^(e-25) < phi, and 2^24 for a whole k.
  const Case cases[] = {
      {1.0f, 16777216},      // whole
      {4.0f, 16777216},      // whole
      {2.5f, 8388607},       // phi 0.5: e = 23
      {3.75f, 16777215},     // phi 0.75: e = 24
      {2.3f, 8388607},       // phi 0.29999995: e = 23
      {1.2f, 4194303},       // phi 0.20000005: e = 22
      {7.125f, 2097151},     // phi 0.125 = 2^-3: e = 21 (2^-4 < 2^-3, 2^-3 is not)
      {4.01f, 262143},       // phi 0.0100002: e = 18
      {3.0000002f, 3},       // phi 2^-22: e = 2
      {1.0000001f, 1},       // phi 2^-23: e = 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    ASSERT_EQ(exactWalkLimit(c.k), c.limit);
    // One step of the walk in single precision against the whole-number share, for every
    // count a node can have; r runs over the ends of the exact range and a sample between.
    const auto room = static_cast<int64_t>(std::ceil(c.k));
    auto stepsAgree = [&](int64_t r) {
      for (int64_t count = 0; count <= room; ++count) {
        const float f = c.k - static_cast<float>(count);
        const int64_t share = f > 0 ? static_cast<int64_t>(std::ceil(f)) : 0;
        const auto walked = static_cast<int64_t>(static_cast<float>(r) - f);
        const bool chosen = walked <= 0;
        if (chosen != (r <= share) || (!chosen && walked != r - share)) return false;
      }
      return true;
    };
    bool allAgree = true;
    for (int64_t r = 1; r <= c.limit && r <= 70000; ++r) allAgree = allAgree && stepsAgree(r);
    for (int64_t r = c.limit > 70000 ? c.limit - 70000 : 1; r <= c.limit; ++r) allAgree = allAgree && stepsAgree(r);
    for (int64_t r = 1; r <= c.limit; r += 997) allAgree = allAgree && stepsAgree(r);
    EXPECT_TRUE(allAgree);
    // The limit is not needlessly low: some draw below twice it already disagrees.
    bool someDisagree = false;
    for (int64_t r = c.limit + 1; r <= 2 * (c.limit + 1) && !someDisagree; ++r) someDisagree = !stepsAgree(r);
    EXPECT_TRUE(someDisagree);
  }
}

struct TrialCase {
  const char *size, *k, *p, *c;
  int64_t neverFrom;     // nodes from here on are never chosen
  int64_t b, S;          // links in all and in reciprocal pairs, by the rule of the totals
  const char* fraction;  // 1 - S / b as the totals print it
};

TEST(DeltaRandomBuild, SeededInvariantTrials) {
  // The totals worked by hand in single precision, as in WorkedInSinglePrecision.
  const TrialCase cases[] = {
      {"50", "4", "0", "D", 50, 200, 200, "0"},
      {"50", "4", "1", "D", 50, 200, 0, "1"},
      {"100", "3", "0.3", "J", 100, 300, 210, "0.3"},
      {"40", "3", "0.5", "J", 40, 120, 60, "0.5"},
      // Shares of 3 (2.5 rounded up): the first 50 nodes cover all 150 link ends; 37.5 pairs
      // truncate to 37.
      {"60", "2.5", "0.5", "D", 50, 150, 74, "0.506667"},
      // Nodes 84 to 99 lie beyond the 250 link ends that the first 84 nodes cover.
      {"100", "2.5", "0.3", "D", 84, 250, 174, "0.304"},
      // X = 802.00006 and shares of 5: the first 161 nodes cover b = 802; 280.7 pairs.
      {"200", "4.01", "0.3", "D", 161, 802, 560, "0.301746"},
      // Tiny fractional parts: most draws are walked node by node in single precision.
      {"30", "1.0000001", "0.5", "D", 30, 30, 14, "0.533333"},  // X = 30.0000038
      {"40", "3.0000002", "0.3", "D", 40, 120, 84, "0.3"},      // X = 120.0000076
  };
  for (const TrialCase& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " " + c.k + " " + c.p + " " + c.c);
    configure(c.size, c.k, c.p, c.c);
    const int64_t b = c.b, S = c.S;
    const std::string tot = totalsLines(S, b - S, b, c.fraction);
    ASSERT_EQ(totalsText(), tot);
    const double k = std::strtof(c.k, nullptr);
    int completed = 0;
    for (int64_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(seed);
      const ProgramRun run = runInChild([&] {
        set_rand_seed(seed);
        setNeighbourhood();
        std::string fault = networkFault(b, S, k, c.neverFrom);
        if (fault.empty() && c.c[0] == 'J' && openLattice() != 0) fault = "joined network not connected";
        return fault;
      });
      const std::vector<std::string> lines = linesOf(run.out);
      ASSERT_FALSE(lines.empty());
      if (run.status == 10) {
        // Given up: every attempt printed its counter, and the last attempt gave up or was the
        // thousandth disconnected one.
        EXPECT_EQ(run.err, "Error 10: It was not possible to create the lattice\n");
        if (c.c[0] == 'D') {
          EXPECT_EQ(run.out, "FALLA: 1000\n");
        }
        for (const std::string& l : lines) EXPECT_TRUE(l == "FALLA: 0" || l == "FALLA: 1000") << l;
        EXPECT_TRUE(lines.back() == "FALLA: 1000" || lines.size() == 1000);
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.report, "");
      EXPECT_EQ(run.err, "");
      ASSERT_GE(lines.size(), 5u);
      // Earlier attempts of "J" were disconnected; the last one placed every link.
      EXPECT_EQ(run.out.substr(run.out.size() - tot.size() - 9), "FALLA: 0\n" + tot);
      if (c.c[0] == 'D') {
        EXPECT_EQ(lines.size(), 5u);
      }
      ++completed;
    }
    // Otherwise no finished network of this kind would have been checked.
    EXPECT_GT(completed, 0);
  }
}

TEST(DeltaRandomBuild, SingleNodeRejectsEveryCandidate) {
  // Both ends of every candidate are node 0: 1000 rejections and error 10, also with "J",
  // since one node passes the connectivity test.
  for (const char* c : {"D", "J"}) {
    SCOPED_TRACE(c);
    configure("1", "4", "0.3", c);
    const ProgramRun run = runInChild([] {
      set_rand_seed(7);
      setNeighbourhood();
      return std::string("returned");
    });
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, "FALLA: 1000\n");
    EXPECT_EQ(run.err, "Error 10: It was not possible to create the lattice\n");
  }
}

TEST(DeltaRandomBuild, OddTotalWithoutOneWayShareAlwaysFails) {
  // nn 7, k 3, p 0: ten pairs leave one node with one free end on each side, so the one link
  // left would be a self-link, whatever the draws.
  configure("7", "3", "0", "D");
  for (int64_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    const ProgramRun run = runInChild([seed] {
      set_rand_seed(seed);
      setNeighbourhood();
      return std::string("returned");
    });
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(run.out, "FALLA: 1000\n");
  }
}

TEST(DeltaRandomBuild, HugeTotalsEndWithError2) {
  struct Case {
    const char *size, *k;
  };
  const Case cases[] = {
      {"10", "4611686018427387904"},   // X = 10 * 2^62 does not fit 64 bits
      {"4", "1152921504606846976"},    // X = 2^62 fits, but 2^62 list slots cannot exist
      {"3", "3.4028234e38"},           // the largest float
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    configure(c.size, c.k, "0.5", "J");
    const ProgramRun run = runInChild([] {
      setNeighbourhood();
      return std::string("returned");
    });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error 2: No enougth memory\n");
  }
}

TEST(DeltaRandomBuild, RebuiltByReadingNewArguments) {
  // nn 3, k 2, p 0 can only become the three reciprocal pairs, and nn 2, k 1 the one pair;
  // neither can get stuck. The second network must show nothing of the first.
  configure("3", "2", "0", "J");
  set_rand_seed(11);
  testing::internal::CaptureStdout();
  setNeighbourhood();
  EXPECT_EQ(linesOf(testing::internal::GetCapturedStdout()).front(), "FALLA: 0");
  EXPECT_EQ(networkFault(6, 6, 2, 3), "");
  EXPECT_EQ(openLattice(), 0);

  configure("2", "1", "0", "D");
  testing::internal::CaptureStdout();
  setNeighbourhood();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "FALLA: 0\n#\t\tNo. Links simetricos:  2\n#\t\tNo. Links asimetricos: 0\n"
            "#\t\tNo. Links 2\n# \t\tFrac. Lynks asimetricos 0\n");
  EXPECT_EQ(listOf(0), (List{1}));
  EXPECT_EQ(listOf(1), (List{0}));
  EXPECT_EQ(inDegreeOf(0), 1);
  EXPECT_EQ(inDegreeOf(1), 1);
}

TEST(DeltaRandomConnectivity, HandMadeGraphs) {
  struct Case {
    const char* what;
    std::vector<List> lists;
    int open;
  };
  const Case cases[] = {
      {"no nodes", {}, 0},
      {"one node", {{}}, 0},
      {"two nodes, no link", {{}, {}}, 1},
      {"one-way pair", {{1}, {}}, 1},
      {"reciprocal pair", {{1}, {0}}, 0},
      {"directed cycle", {{1}, {2}, {0}}, 0},
      {"node 0 reaches all, none reaches 0", {{1, 2}, {2}, {}}, 1},
      {"all reach node 0, 0 reaches none", {{}, {0}, {0, 1}}, 1},
      {"two cycles joined one way", {{1}, {0, 2}, {3}, {2}}, 1},
      {"two cycles joined both ways", {{1}, {0, 2}, {3}, {2, 1}}, 0},
      {"cycle through a long way back", {{1}, {2}, {3}, {4}, {0}, {0}}, 1},
      {"unreached last node", {{1}, {0}, {}}, 1},
      {"bigger cycle after smaller graphs", {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {0}}, 0},
      {"smaller again", {{1}, {0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setLists(c.lists);
    EXPECT_EQ(openLattice(), c.open);
    EXPECT_EQ(openLattice(), c.open);  // the reused scratch gives the same answer
  }
}

TEST(DeltaRandomConnectivity, IsLinkedLooksAtTheOutListOnly) {
  setLists({{2, 1}, {}, {0}});
  const struct {
    int64_t row, value;
    int linked;
  } cases[] = {{0, 2, 1}, {0, 1, 1}, {1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {0, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(isLinked(c.row, c.value), c.linked) << c.row << "->" << c.value;
}

TEST(DeltaRandomDisplay, ColumnOfNodes) {
  // A column of the nodes, extent nn both ways, whatever the network.
  const std::vector<std::string> networks[] = {{"10", "2", "0", "D"}, {"1000", "3", "0.5", "J"}};
  for (const auto& args : networks) {
    SCOPED_TRACE(args[0] + " nodes");
    ASSERT_EQ(readSpace(args).last, 6);
    nn = systemSize();
    expectDisplay(static_cast<float>(nn), columnOf(nn));
  }
}

}  // namespace
