// Cultural dynamics on a network: draw order of a step, the link test, the check cadence,
// the early stop, the labelling and the display colour.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dynamics/census.h"
#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "harness/straight_stream.h"
#include "support/support.h"

namespace {

using Lists = std::vector<std::vector<int64_t>>;

constexpr int32_t firstCheck = 100000000;  // the counter's start: the first step checks

// A population with the given cultures (every trait 0 .. T-1 present in every feature, so a
// trait's rank is its value) on the given graph, in the state initialisation leaves.
void setUp(uint32_t F, uint32_t T, double b, const Rows& rows, const Lists& lists) {
  ASSERT_EQ(rows.size(), lists.size());
  setCultures(T, rows, b);
  ASSERT_EQ(features, F);
  contachequeo = firstCheck;
  setLists(lists);
  t = 1;
  t_sim = 100;
}

Rows cultures() {
  Rows rows(static_cast<std::size_t>(nn), std::vector<int32_t>(features));
  for (int64_t i = 0; i < nn; ++i)
    for (uint32_t f = 0; f < features; ++f) rows[i][f] = traitOf(i, f);
  return rows;
}

// The numbers the stream yields after seeding, from the straightforward stream, so that the
// expected steps do not rest on the draws under test.
std::vector<double> streamAfter(int64_t seed, int count) {
  StraightStream stream(seed);
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(stream.draw());
  return v;
}

// What one step must do, worked out from the stream by the rules of the step: the draws are
// mapped by the typed-draw formulas in the order the step makes them.
struct Expected {
  Rows rows;
  std::vector<int32_t> mode;
  uint64_t draws = 0;
  bool fieldStep = false;
  bool copied = false;
};

Expected expectedStep(const std::vector<double>& v, const Rows& start, const std::vector<int32_t>& modeBefore,
                      std::set<uint32_t> flagged, const Lists& lists) {
  Expected e{start, modeBefore};
  const auto F = static_cast<int32_t>(features);
  std::size_t i = 0;
  const double u = v[i++];                                          // double_unif(0, 1)
  const auto n = static_cast<int64_t>(v[i++] * static_cast<double>(nn));  // long_unif(0, nn - 1)
  e.fieldStep = u <= B && B > 0;
  const std::vector<int32_t>* source = nullptr;
  if (e.fieldStep) {
    source = &modeBefore;
  } else {
    const auto& list = lists[n];
    const auto k = static_cast<int64_t>(v[i++] * static_cast<double>(list.size()));  // long_unif(0, n_nei - 1)
    if (!list.empty()) source = &start[list[k]];
  }
  if (source && F > 0) {
    int32_t o = 0;
    for (int32_t f = 0; f < F; ++f) o += start[n][f] == (*source)[f];
    if (o > 0 && o < F) {
      const int32_t r = static_cast<int32_t>(v[i++] * F) + 1;  // int_unif(1, F)
      if (r <= o) {
        const int32_t d = F - o;
        const auto change = static_cast<int32_t>(v[i++] * d);  // int_unif(0, d - 1)
        int32_t g = -1;
        for (int32_t f = 0, seen = 0; f < F; ++f)
          if (start[n][f] != (*source)[f] && seen++ == change) g = f;
        e.rows[n][g] = (*source)[g];
        e.copied = true;
        flagged.insert(static_cast<uint32_t>(g));
      }
    }
  }
  if (e.fieldStep)
    for (const uint32_t f : flagged) {
      // The most held trait, ties to the highest value.
      std::vector<int64_t> count(traits, 0);
      for (const auto& row : e.rows) ++count[row[f]];
      int32_t best = static_cast<int32_t>(traits) - 1;
      for (int32_t q = best - 1; q >= 0; --q)
        if (count[q] > count[best]) best = q;
      e.mode[f] = best;
    }
  e.draws = i;
  return e;
}

struct StepCase {
  const char* what;
  uint32_t F, T;
  double b;
  Rows rows;
  Lists lists;
};

TEST(Moda4Step, DrawsAndOutcomeFollowTheStream) {
  const StepCase cases[] = {
      // Every step a partner step; each linked pair agrees on exactly one of two features.
      {"partner steps", 2, 2, 0.0, {{0, 0}, {0, 1}, {1, 1}}, {{1}, {0, 2}, {1}}},
      // Every step a field step; the mode (0, 1, 0) agrees with every agent on two of three.
      {"field steps", 3, 2, 1.0, {{0, 0, 0}, {0, 1, 1}, {1, 1, 0}}, {{1}, {0, 2}, {1}}},
      // Both kinds; node 3 has no out-neighbour and three features may differ.
      {"mixed, a node without neighbours", 4, 3, 0.5,
       {{0, 1, 2, 0}, {1, 2, 0, 0}, {2, 0, 1, 1}, {0, 0, 0, 2}}, {{1, 2}, {0, 2}, {0, 1}, {}}},
  };
  for (const StepCase& c : cases) {
    for (int64_t seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      setUp(c.F, c.T, c.b, c.rows, c.lists);
      const std::vector<int32_t> modeBefore(moda.begin(), moda.begin() + c.F);
      const Expected e = expectedStep(streamAfter(seed, 8), c.rows, modeBefore, {}, c.lists);
      set_rand_seed(seed);
      const uint64_t before = drawCount();
      dynamic();
      EXPECT_EQ(drawCount() - before, e.draws);
      EXPECT_EQ(cultures(), e.rows);
      EXPECT_EQ(std::vector<int32_t>(moda.begin(), moda.begin() + c.F), e.mode);
      // A partner step leaves the copied feature flagged; a field step clears every flag.
      int32_t flags = 0;
      for (uint32_t f = 0; f < c.F; ++f) flags += copimoda[f];
      EXPECT_EQ(flags, !e.fieldStep && e.copied ? 1 : 0);
    }
  }
}

// After a partner copy has made trait 1 the most held in feature 0, a field step still
// compares with and copies the mode of the last refresh, and refreshes it afterwards.
TEST(Moda4Step, FieldStepUsesTheModeOfTheLastRefresh) {
  int tried = 0;
  for (int64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    setUp(2, 2, 1.0, {{0, 0}, {0, 1}, {1, 1}}, {{}, {}, {}});
    ASSERT_EQ(moda[0], 0);
    ASSERT_EQ(moda[1], 1);
    // Agent 1 takes trait 1 in feature 0, as a partner step would.
    incre(1, 0);
    decre(0, 0);
    setTrait(1, 0, 1);
    flagFeature(0);
    const Rows start = cultures();
    const std::vector<int32_t> stale(moda.begin(), moda.begin() + 2);
    const Expected e = expectedStep(streamAfter(seed, 6), start, stale, {0}, {{}, {}, {}});
    set_rand_seed(seed);
    dynamic();
    EXPECT_EQ(cultures(), e.rows);
    EXPECT_EQ(moda[0], e.mode[0]);
    EXPECT_EQ(moda[1], e.mode[1]);
    if (cultures()[0] != start[0]) {
      // Agent 0 (0, 0) can only have copied feature 1 from the stale mode (0, 1): with the
      // fresh mode (1, 1) it agrees on nothing and does not interact.
      EXPECT_EQ(cultures()[0], (std::vector<int32_t>{0, 1}));
      ++tried;
    }
  }
  EXPECT_GT(tried, 0) << "agent 0 never followed the mode of the last refresh";
}

// A seed whose step draws one of the given agents.
int64_t seedDrawing(const std::set<int64_t>& agents) {
  for (int64_t seed = 1;; ++seed) {
    const std::vector<double> v = streamAfter(seed, 2);
    if (agents.count(static_cast<int64_t>(v[1] * static_cast<double>(nn)))) return seed;
  }
}

struct LinkCase {
  const char* what;
  uint32_t F;
  Rows rows;
  std::vector<int64_t> list3;  // only node 3 has out-neighbours
  bool active;
};

// With B = 0 the field test always fails, so the first check stops the run exactly when the
// link test finds no active link. The step draws a node without neighbours and changes nothing.
TEST(Moda4Check, LinkTest) {
  const LinkCase cases[] = {
      {"one active link, stored one way", 2, {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, {0}, true},
      {"identical ends", 2, {{0, 1}, {1, 1}, {1, 0}, {0, 1}}, {0}, false},
      {"ends that share nothing", 2, {{1, 0}, {1, 1}, {0, 0}, {0, 1}}, {0}, false},
      {"a self-link", 2, {{1, 0}, {1, 1}, {0, 0}, {0, 1}}, {3}, false},
      {"an inactive link before an active one", 2, {{0, 0}, {0, 1}, {1, 0}, {0, 1}}, {1, 0}, true},
      {"no features", 0, {{}, {}, {}, {}}, {0, 1}, false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    setUp(c.F, 2, 0.0, c.rows, {{}, {}, {}, c.list3});
    const int64_t seed = seedDrawing({0, 1, 2});
    set_rand_seed(seed);
    dynamic();
    EXPECT_EQ(nc, -1);
    EXPECT_EQ(nv, c.active ? 0 : -1);
    EXPECT_EQ(t, c.active ? 1 : t_sim);
    EXPECT_EQ(contachequeo, 0);
  }
}

// The first call checks; afterwards the counter runs from 0 and the check comes in the call
// that finds it at 4000000, the 4000001st call after the previous check.
TEST(Moda4Check, Cadence) {
  // Node 3's active link keeps the run going; B = 0 lets every check set nc.
  const Rows rows = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
  setUp(2, 2, 0.0, rows, {{}, {}, {}, {0}});
  const int64_t seed = seedDrawing({0, 1, 2});
  set_rand_seed(seed);
  dynamic();
  EXPECT_EQ(contachequeo, 0);
  EXPECT_EQ(nc, -1);

  setUp(2, 2, 0.0, rows, {{}, {}, {}, {0}});
  contachequeo = 3999999;
  set_rand_seed(seedDrawing({0, 1, 2}));
  dynamic();
  EXPECT_EQ(contachequeo, 4000000);  // no check yet
  EXPECT_EQ(nc, 0);
  set_rand_seed(seedDrawing({0, 1, 2}));
  dynamic();
  EXPECT_EQ(contachequeo, 0);  // checked
  EXPECT_EQ(nc, -1);
  EXPECT_EQ(t, 1);  // an active link: no stop
}

// The flags stay set: a link test that failed at an earlier check and a field test that fails
// now stop the run together; either alone does not.
TEST(Moda4Check, EarlyStopNeedsBothFlags) {
  struct Case {
    const char* what;
    double b;
    int32_t nvBefore;
    bool stops;
  };
  const Case cases[] = {
      {"field test fails now, link test failed before", 0.0, -1, true},
      {"field test fails, links active", 0.0, 0, false},
      // B = 1: the field can still change agent 0 (agrees on one of two with the mode).
      {"link test failed before, the field can still act", 1.0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setUp(2, 2, c.b, {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, {{}, {}, {}, {0}});
    nv = c.nvBefore;
    t = -3;  // in the transient
    t_sim = 50;
    set_rand_seed(seedDrawing({1}));  // agent 1 agrees with no mode and no neighbour: unchanged
    dynamic();
    EXPECT_EQ(t, c.stops ? t_sim : -3);
    // The stopping step labels the groups: four different cultures.
    EXPECT_EQ(colores[0], c.stops ? 1 : 0);
  }
}

struct LabelCase {
  const char* what;
  Rows rows;
  std::vector<int64_t> sizes;   // colores[0 .. nn]
  std::vector<int64_t> sorted;  // tmp[0 .. nn] after the labelling's sort
};

TEST(Moda4Labelling, GroupsAndColours) {
  const LabelCase cases[] = {
      // Worked by hand: A, B, A, B gives labels 0, 1, 0, 1 and sizes 2, 2, 0, 0; tmp[4] joins the sort.
      {"A B A B", {{0}, {1}, {0}, {1}}, {2, 2, 0, 0, 0}, {0, 0, 0, 1, 1}},
      // Worked by hand: A, B, A, C, B, A gives sizes 3, 2, 0, 1, 0, 0 and labels 0, 1, 0, 3, 1, 0.
      {"A B A C B A", {{0}, {1}, {0}, {2}, {1}, {0}}, {3, 2, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 1, 3}},
      // All different: each its own group of one (labels 0 .. 3, plus the 0 of tmp[4]).
      {"all different", {{0}, {1}, {2}, {3}}, {1, 1, 1, 1, 0}, {0, 0, 1, 2, 3}},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.what);
    setUp(1, 4, 0.0, c.rows, Lists(c.rows.size()));
    t = t_sim;  // the last step labels
    contachequeo = 0;
    set_rand_seed(1);
    dynamic();  // a partner step of a node without neighbours: nothing changes
    EXPECT_EQ(colores, c.sizes);
    EXPECT_EQ(tmp, c.sorted);
    for (int64_t n = 0; n <= nn; ++n) EXPECT_EQ(color(n), c.sorted[n] + 2) << "node " << n;
  }
}

// Labelling happens only in a step that ends with t = t_sim.
TEST(Moda4Labelling, OnlyInTheLastStep) {
  setUp(1, 2, 0.0, {{0}, {1}, {0}}, {{}, {}, {}});
  contachequeo = 0;  // no check, so no early stop
  t = 99;
  set_rand_seed(3);
  dynamic();
  EXPECT_EQ(colores, (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(tmp, (std::vector<int64_t>{0, 0, 0, 0}));
  t = 100;
  dynamic();
  EXPECT_EQ(colores, (std::vector<int64_t>{2, 1, 0, 0}));
}

// With no features every agent is alike: the first check stops the run and one group holds
// everyone, while the partner step still draws its neighbour.
TEST(Moda4Labelling, NoFeaturesMakeOneGroup) {
  setUp(0, 1, 0.0, {{}, {}, {}}, {{1, 2}, {0, 2}, {0, 1}});
  t = 5;
  set_rand_seed(7);
  const uint64_t before = drawCount();
  dynamic();
  EXPECT_EQ(drawCount() - before, 3u);  // u, the agent, the neighbour
  EXPECT_EQ(t, t_sim);
  EXPECT_EQ(colores, (std::vector<int64_t>{3, 0, 0, 0}));
}

}  // namespace
