// Small-world lattice: shells, lists, arguments, rewiring draws, coordinates, display hooks.
#include "space/smallworld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "support/support.h"

namespace {

// Reads the parameters, sizes the system and builds the lists, as a run does.
void build(const std::string& side, const std::string& dimension, const std::string& k,
           const std::string& p, const std::string& boundary) {
  ASSERT_EQ(readSpace({side, dimension, k, p, boundary}).last, 7);
  nn = systemSize();
  allocate_lattice();
  setNeighbourhood();
}

int64_t entryCount() {
  int64_t total = 0;
  for (int64_t j = 0; j < nn; ++j) total += node[j].n_nei;
  return total;
}

// Symmetric, free of self-links and duplicates; returns a description of the first fault.
std::string graphFault() {
  std::vector<std::set<int64_t>> sets(static_cast<std::size_t>(nn));
  for (int64_t j = 0; j < nn; ++j)
    for (const int64_t k : listOf(j)) {
      if (k < 0 || k >= nn) return "entry out of range at node " + std::to_string(j);
      if (k == j) return "self-link at node " + std::to_string(j);
      if (!sets[j].insert(k).second) return "duplicate at node " + std::to_string(j);
    }
  for (int64_t j = 0; j < nn; ++j)
    for (const int64_t k : sets[j])
      if (!sets[k].count(j)) return "link " + std::to_string(j) + "->" + std::to_string(k) + " one-way";
  return "";
}

struct NeighbourCase {
  const char* side;
  const char* dim;
  const char* k;
  const char* boundary;
  int64_t site;
  List expected;
};

TEST(SmallworldLattice, HandWorkedNeighbourLists) {
  const NeighbourCase cases[] = {
      // 5x5 periodic, nearest sites of the centre (by hand).
      {"5", "2", "1", "P", 12, {7, 11, 13, 17}},
      // 5x5 periodic corner: the wrapped neighbours 4 and 20 come in index order.
      {"5", "2", "1", "P", 0, {1, 4, 5, 20}},
      // Shells 1 and 2 add the four diagonals (1,1), (4,1), (1,4), (4,4): worked by hand.
      {"5", "2", "2", "P", 0, {1, 4, 5, 6, 9, 20, 21, 24}},
      // Radius 4 (by hand): the 8 of shells 1, 2 plus 2, 10, 14, 22 at distance 2.
      {"5", "2", "3", "P", 12, {2, 6, 7, 8, 10, 11, 13, 14, 16, 17, 18, 22}},
      // Ring of 10, shells 1 and 4 (by hand): two nearest on each side.
      {"10", "1", "2", "P", 0, {1, 2, 8, 9}},
      {"10", "1", "2", "P", 5, {3, 4, 6, 7}},
      // Open 5x5, shell 1: a corner, a border site, the other corner (by hand).
      {"5", "2", "1", "O", 0, {1, 5}},
      {"5", "2", "1", "O", 2, {1, 3, 7}},
      {"5", "2", "1", "O", 24, {19, 23}},
      // Open 5x5, shells 1 and 2: corner 3, border 5, interior 8 (by hand).
      {"5", "2", "2", "O", 0, {1, 5, 6}},
      {"5", "2", "2", "O", 2, {1, 3, 6, 7, 8}},
      {"5", "2", "2", "O", 12, {6, 7, 8, 11, 13, 16, 17, 18}},
      // Open line of 4: shells from the end node 0 are 1 and 4, so node 1 reaches 3 but not
      // beyond the border (by hand).
      {"4", "1", "2", "O", 1, {0, 2, 3}},
      // 3x3x3 periodic: the centre (1,1,1) has the six axis neighbours (by hand).
      {"3", "3", "1", "P", 13, {4, 10, 12, 14, 16, 22}},
      // 3x3 periodic with 5 shells where only 1 and 2 exist: linked to all 8 (by hand).
      {"3", "2", "5", "P", 4, {0, 1, 2, 3, 5, 6, 7, 8}},
      // No axes: every distance is 0, all linked.
      {"4", "0", "1", "O", 2, {0, 1, 3}},
      // One site: no links.
      {"1", "3", "1", "P", 0, {}},
  };
  for (const NeighbourCase& c : cases) {
    SCOPED_TRACE(std::string("side ") + c.side + " dim " + c.dim + " k " + c.k + " " + c.boundary +
                 " site " + std::to_string(c.site));
    build(c.side, c.dim, c.k, "0", c.boundary);
    EXPECT_EQ(listOf(c.site), c.expected);
    EXPECT_EQ(graphFault(), "");
    for (int64_t j = 0; j < nn; ++j) EXPECT_TRUE(std::is_sorted(node[j].nb.get(), node[j].nb.get() + node[j].n_nei));
  }
}

TEST(SmallworldLattice, DegreesOfOpenAndPeriodicSquares) {
  struct Case {
    const char* k;
    const char* boundary;
    int64_t corner, border, interior;
  };
  // Degrees of a 5x5 lattice counted by hand; periodic sites are all alike.
  const Case cases[] = {{"1", "O", 2, 3, 4}, {"2", "O", 3, 5, 8}, {"1", "P", 4, 4, 4},
                        {"2", "P", 8, 8, 8},  {"3", "P", 12, 12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("k ") + c.k + " " + c.boundary);
    build("5", "2", c.k, "0", c.boundary);
    for (int64_t j = 0; j < nn; ++j) {
      const int64_t x = j % 5, y = j / 5;
      const int edges = (x == 0 || x == 4) + (y == 0 || y == 4);
      const int64_t expected = edges == 2 ? c.corner : edges == 1 ? c.border : c.interior;
      EXPECT_EQ(node[j].n_nei, expected) << "site " << j;
    }
  }
}

TEST(SmallworldLattice, ShellRadius) {
  struct Case {
    const char *side, *dim, *k, *boundary;
    int64_t radius;
  };
  const Case cases[] = {
      {"5", "2", "3", "P", 4},    // shells 1, 2, 4 (by hand)
      {"10", "1", "2", "P", 4},   // shells 1, 4 (by hand)
      {"3", "2", "5", "P", 81},   // only 1 and 2 exist: nn * nn
      {"5", "2", "3", "O", 4},    // from corner 0: 1, 2, 4 (by hand)
      {"5", "2", "4", "O", 5},    // then 5 = 1 + 4 (by hand)
      {"4", "0", "1", "P", 0},    // dim 0: every distance 0, one shell
      {"4", "0", "2", "P", 16},   // no second shell: nn * nn
      {"1", "2", "1", "O", 1},    // one node, no distance at all: nn * nn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("side ") + c.side + " dim " + c.dim + " k " + c.k + " " + c.boundary);
    ASSERT_EQ(readSpace({c.side, c.dim, c.k, "0", c.boundary}).last, 7);
    nn = systemSize();
    EXPECT_EQ(shellRadius(), c.radius);
  }
}

// On a line of 4098 sites the 4097th shell from node 0 is 4097^2 = 16785409, which single
// precision rounds (a tie, to even) to 16785408. The offset 4097 must still count as within
// the radius, since its squared distance rounds to the same value; with 4096 shells it must
// not.
TEST(SmallworldLattice, RadiusComparedInSinglePrecision) {
  EXPECT_EQ(static_cast<int64_t>(static_cast<float>(16785409)), 16785408);  // the tie this relies on
  build("4098", "1", "4097", "0", "O");
  EXPECT_EQ(shellRadius(), 16785408);
  EXPECT_EQ(node[0].n_nei, 4097);
  EXPECT_EQ(node[4097].n_nei, 4097);
  build("4098", "1", "4096", "0", "O");
  EXPECT_EQ(shellRadius(), 16777216);
  EXPECT_EQ(node[0].n_nei, 4096);
  EXPECT_EQ(node[4097].n_nei, 4096);
  EXPECT_EQ(node[2049].n_nei, 4097);
}

struct ArgCase {
  std::vector<std::string> args;
  int paramCntr;
  int last;
  const char* out;
};

TEST(SmallworldArguments, DiagnosticsAndHeader) {
  const ArgCase cases[] = {
      {{"5", "2", "3", "0.25", "P"}, 2, 7,
       "# Spatial Params\n#\tSize: 5^2\n#\tkDegree:  3\n#\tp:   0.250000\n#\tBoundary: P\n"},
      // Only the first character of the boundary counts; lower case is stored upper case.
      {{"5", "2", "3", "1", "periodic"}, 2, 7,
       "# Spatial Params\n#\tSize: 5^2\n#\tkDegree:  3\n#\tp:   1.000000\n#\tBoundary: P\n"},
      {{"7", "0", "1", "0", "o"}, 2, 7,
       "# Spatial Params\n#\tSize: 7^0\n#\tkDegree:  1\n#\tp:   0.000000\n#\tBoundary: O\n"},
      // "%u" reads 12x as 12.
      {{"12x", "1", "2", "0.5", "Open"}, 4, 9,
       "# Spatial Params\n#\tSize: 12^1\n#\tkDegree:  2\n#\tp:   0.500000\n#\tBoundary: O\n"},
      {{"abc", "2", "3", "0.1", "P"}, 2, -1, "Error: 3-th arguments doesn't look like a side length\n"},
      {{"5", "", "3", "0.1", "P"}, 2, -1, "Error: 4-th arguments doesn't look like a dimension\n"},
      {{"5", "2", "k", "0.1", "P"}, 2, -1, "Error: 5-th arguments doesn't look like number of neibour\n"},
      {{"5", "2", "0", "0.1", "P"}, 2, -1, "Error: 5-th arguments doesn't look like number of neibour\n"},
      // 1.5 with paramCntr 2 names argument 6: the counter plus the fourth lattice argument.
      {{"5", "2", "3", "1.5", "P"}, 2, -1, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"5", "2", "3", "-0.1", "P"}, 2, -1, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"5", "2", "3", "nan", "P"}, 2, -1, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"5", "2", "3", "inf", "P"}, 2, -1, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"5", "2", "3", "p", "P"}, 2, -1, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"5", "2", "3", "0.1", "x"}, 2, -1, "Error: 7-th arguments doesn't look like a boundary cond.\n"},
      {{"5", "2", "3", "0.1", ""}, 2, -1, "Error: 7-th arguments doesn't look like a boundary cond.\n"},
      {{"5", "2", "3", "0.1", " P"}, 2, -1, "Error: 7-th arguments doesn't look like a boundary cond.\n"},
      // The indices follow paramCntr.
      {{"5", "2", "3", "0.1", "x"}, 4, -1, "Error: 9-th arguments doesn't look like a boundary cond.\n"},
      // The first failing argument is the one reported.
      {{"a", "b", "0", "2", "x"}, 2, -1, "Error: 3-th arguments doesn't look like a side length\n"},
      // Too few arguments: no message.
      {{"5", "2", "3", "0.1"}, 2, -1, ""},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " paramCntr " + std::to_string(c.paramCntr));
    const SpaceRead r = readSpace(c.args, c.paramCntr);
    EXPECT_EQ(r.last, c.last);
    EXPECT_EQ(r.out, c.out);
    // The names are appended first, whatever follows.
    EXPECT_EQ(r.syntax, " side dim kDegree P (O)pen/(P)eriodic");
  }
}

TEST(SmallworldSize, PowersOfTheSide) {
  struct Case {
    const char *side, *dim;
    int64_t size;
  };
  const Case cases[] = {
      {"0", "5", 0},                        // no sites
      {"7", "0", 7},                        // dim 0 gives the side
      {"7", "1", 7},
      {"3", "4", 81},
      {"2", "62", 4611686018427387904},     // 2^62, the largest power of two that fits
      {"1", "4294967295", 1},
      {"3037000499", "2", 9223372030926249001},  // the largest square that fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + "^" + c.dim);
    ASSERT_EQ(readSpace({c.side, c.dim, "1", "0", "P"}).last, 7);
    EXPECT_EQ(systemSize(), c.size);
  }
}

TEST(SmallworldSizeDeathTest, OverflowEndsThroughError2) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"2", "63"}, {"3037000500", "2"}, {"4294967295", "3"}};
  for (const auto& [s, d] : cases) {
    SCOPED_TRACE(s + "^" + d);
    ASSERT_EQ(readSpace({s, d, "1", "0", "P"}).last, 7);
    EXPECT_EXIT(systemSize(), testing::ExitedWithCode(2), "^Error 2: No enougth memory\n$");
  }
}

TEST(SmallworldCoordinates, LabelsAndSquaredDistances) {
  ASSERT_EQ(readSpace({"4", "3", "1", "0", "O"}).last, 7);
  int64_t label[3] = {-1, -1, -1};
  n_to_label(27, label);  // 27 = 3 + 2*4 + 1*16
  EXPECT_EQ(label[0], 3);
  EXPECT_EQ(label[1], 2);
  EXPECT_EQ(label[2], 1);
  for (int64_t n = 0; n < 64; ++n) {
    n_to_label(n, label);
    EXPECT_EQ(label_to_n(label), n);
  }
  EXPECT_EQ(dist2(27, 0), 14.0f);  // 9 + 4 + 1, open

  struct Case {
    const char *side, *dim, *boundary;
    int64_t n, m;
    float d2;
  };
  const Case cases[] = {
      {"10", "2", "O", 0, 99, 162.0f},    // (9,9): 81 + 81
      {"10", "2", "P", 0, 99, 2.0f},      // wrapped: 1 + 1
      {"10", "2", "P", 5, 0, 25.0f},      // 5 is half the side: no shorter way round
      {"10", "2", "P", 3, 17, 17.0f},     // (3,0)-(7,1): 4 is shorter than 6, so 4^2 + 1^2
      {"3", "5", "O", 242, 0, 20.0f},     // (2,2,2,2,2): 5 * 4, after a re-read with another dim
      {"3", "5", "P", 242, 0, 5.0f},      // 5 * 1
      {"9", "0", "O", 8, 0, 0.0f},        // no axes
      {"5000", "1", "O", 4097, 0, 16785408.0f},  // 16785409 rounded to single precision
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + "^" + c.dim + " " + c.boundary + " " + std::to_string(c.n) + "-" +
                 std::to_string(c.m));
    ASSERT_EQ(readSpace({c.side, c.dim, "1", "0", c.boundary}).last, 7);
    EXPECT_EQ(dist2(c.n, c.m), c.d2);
    EXPECT_EQ(dist2(c.m, c.n), c.d2);
  }
  ASSERT_EQ(readSpace({"9", "0", "1", "0", "O"}).last, 7);
  EXPECT_EQ(label_to_n(nullptr), 0);  // dim 0 reads no coordinate
}

TEST(SmallworldPositions, FilledOnceWithCoordinates) {
  ASSERT_EQ(readSpace({"3", "2", "1", "0", "O"}).last, 7);
  nn = systemSize();
  pos.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(setPosition(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(pos.size(), 9u);
  EXPECT_EQ(pos[5], (std::vector<float>{2.0f, 1.0f}));
  EXPECT_EQ(pos[8], (std::vector<float>{2.0f, 2.0f}));
  pos[5][0] = 42.0f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(setPosition(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "### Warning: Positions have been already set ###\n");
  EXPECT_EQ(pos[5][0], 42.0f);  // left as it was
  pos.clear();
}

TEST(SmallworldDisplay, FrameAndNodePositions) {
  struct Case {
    const char *side, *dim;
    float extent;
    Positions positions;
  };
  const Case cases[] = {
      {"3", "2", 3.0f, gridOf(3)},      // two dimensions: a grid of side 3, node 5 at (2, 1)
      {"4", "2", 4.0f, gridOf(4)},      // node 6 at (2, 1), node 13 at (1, 3)
      {"2", "3", 8.0f, columnOf(8)},    // three dimensions: a column of nn, extent nn
      {"10", "1", 10.0f, columnOf(10)}, // one dimension: extent the side, a column
  };
  ASSERT_EQ(gridOf(3)[5], (std::array<float, 2>{2.0f, 1.0f}));
  ASSERT_EQ(gridOf(4)[13], (std::array<float, 2>{1.0f, 3.0f}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + "^" + c.dim);
    ASSERT_EQ(readSpace({c.side, c.dim, "1", "0", "P"}).last, 7);
    nn = systemSize();
    expectDisplay(c.extent, c.positions);
  }
}

// The pass draws one float_unif per visited entry, and nothing else when p is 0.
TEST(SmallworldRewiring, OneUniformPerEntryAtZeroProbability) {
  const char* lattices[][4] = {{"5", "2", "2", "P"}, {"5", "2", "1", "O"}, {"10", "1", "2", "P"}, {"3", "0", "1", "O"}};
  for (const auto& l : lattices) {
    SCOPED_TRACE(std::string(l[0]) + "^" + l[1] + " k " + l[2] + " " + l[3]);
    ASSERT_EQ(readSpace({l[0], l[1], l[2], "0", l[3]}).last, 7);
    nn = systemSize();
    allocate_lattice();
    set_rand_seed(11);
    const uint64_t before = drawCount();
    setNeighbourhood();
    EXPECT_EQ(drawCount() - before, static_cast<uint64_t>(entryCount()));
  }
}

// A keeper linked to every other node cannot move its link: after the uniform and the
// int_unif draw the slot is left, with no long_unif draw and no change.
TEST(SmallworldRewiring, CompleteGraphDrawsTwicePerEntry) {
  const char* lattices[][4] = {
      {"3", "2", "5", "P"},  // 9 nodes, 8 entries each
      {"5", "0", "1", "O"},  // dim 0: 5 nodes, all linked
      {"2", "1", "1", "P"},  // two nodes
  };
  for (const auto& l : lattices) {
    SCOPED_TRACE(std::string(l[0]) + "^" + l[1] + " k " + l[2] + " " + l[3]);
    build(l[0], l[1], l[2], "0", l[3]);
    const std::vector<List> before = allLists();
    ASSERT_EQ(readSpace({l[0], l[1], l[2], "1", l[3]}).last, 7);
    allocate_lattice();
    set_rand_seed(5);
    const uint64_t start = drawCount();
    setNeighbourhood();
    EXPECT_EQ(drawCount() - start, 2 * static_cast<uint64_t>(entryCount()));
    EXPECT_EQ(allLists(), before);
  }
}

// Seeded trials over small lattices of every kind: rewiring keeps the graph symmetric, free
// of self-links and duplicates, and keeps the number of entries.
TEST(SmallworldRewiring, InvariantTrials) {
  for (int64_t seed = 1; seed <= 300; ++seed) {
    std::srand(static_cast<unsigned>(seed));
    const int dimension = std::rand() % 4;
    const int maxSide = dimension == 0 ? 8 : dimension == 1 ? 16 : dimension == 2 ? 6 : 4;
    const int sideLength = 1 + std::rand() % maxSide;
    const int k = 1 + std::rand() % 4;
    const char* boundary = std::rand() % 2 ? "P" : "O";
    const double p = (std::rand() % 11) / 10.0;
    const std::string sideArg = std::to_string(sideLength), dimArg = std::to_string(dimension),
                      kArg = std::to_string(k), pArg = std::to_string(p);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": side " + sideArg + " dim " + dimArg + " k " + kArg + " " +
                 boundary + " p " + pArg);
    build(sideArg, dimArg, kArg, "0", boundary);
    const int64_t entries = entryCount();
    ASSERT_EQ(graphFault(), "");
    ASSERT_EQ(readSpace({sideArg, dimArg, kArg, pArg, boundary}).last, 7);
    allocate_lattice();
    set_rand_seed(seed);
    setNeighbourhood();
    EXPECT_EQ(graphFault(), "");
    EXPECT_EQ(entryCount(), entries);
  }
}

}  // namespace
