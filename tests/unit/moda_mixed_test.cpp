// Unstructured-population step: draw order, partner redraw, absorbing-state check, labelling.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dynamics/census.h"
#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "harness/straight_stream.h"
#include "support/support.h"

// The step's own state, defined by the unstructured variant.
extern int64_t vecino;
extern int32_t activo;

namespace {

// A population with the given trait values, as initialisation leaves it, and run variables
// that keep the step from labelling unless a test asks for it.
void buildPopulation(uint32_t traitCount, double b, const std::vector<std::vector<int32_t>>& rows) {
  setCultures(traitCount, rows, b);
  contachequeo = 0;
  t = 1;
  t_sim = 1000;
}

// n identical agents with `F` features.
std::vector<std::vector<int32_t>> identical(int n, int F) {
  return std::vector<std::vector<int32_t>>(n, std::vector<int32_t>(F, 0));
}

std::vector<int32_t> traitsOf(int64_t i) {
  std::vector<int32_t> v;
  for (int32_t f = 0; f < static_cast<int32_t>(features); ++f) v.push_back(traitOfRank(traitOf(i, f), f));
  return v;
}

// Numbers taken from the stream by one step.
uint64_t stepDraws() {
  const uint64_t before = drawCount();
  dynamic();
  return drawCount() - before;
}

// A place in the stream whose number is 0.0, found by scanning the generator's definition.
constexpr int64_t zeroSeed = 4557496;
constexpr int zeroSkip = 66;

// The next 60 numbers of the straightforward stream seeded with `seed`, after `skip` numbers.
std::vector<double> straightNumbers(int64_t seed, int skip) {
  StraightStream stream(seed);
  for (int k = 0; k < skip; ++k) stream.draw();
  std::vector<double> u;
  for (int k = 0; k < 60; ++k) u.push_back(stream.draw());
  return u;
}

// A partner step among n agents replayed from its numbers u: u[0] chooses the kind, u[1]
// the agent, then partners are drawn until one is not the agent. The numbers drawn by then.
std::size_t partnerStepDraws(const std::vector<double>& u, int n) {
  const auto agent = static_cast<int64_t>(u[1] * n);
  std::size_t k = 2;
  while (static_cast<int64_t>(u[k] * n) == agent) ++k;
  return k + 1;
}

TEST(MixedStep, FieldOrPartnerByTheFirstNumber) {
  // After set_rand_seed(1) the first number is 0.066896807, a known answer. With identical
  // agents a field step takes two numbers (u and the agent); a partner step takes a partner
  // too. Two agents: the agent is trunc(2 * 0.435131168) = 0; the partner numbers
  // 0.021331340, then the fourth and fifth (int_unif(0, 9) gives 1 and 8 on them, so they lie
  // in [0.1, 0.2) and [0.8, 0.9)) give 0, 0 and 1: two redraws.
  struct Case {
    double b;
    uint64_t draws;
  };
  const Case cases[] = {
      {0.5, 2},          // u <= B: field
      {1.0, 2},          // every step a field step
      {0.066896807, 2},  // u equal to B is a field step
      {0.066896806, 5},  // just below: partner, found at the third partner draw
      {0.0, 5},          // no field at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("B " + std::to_string(c.b));
    buildPopulation(1, c.b, identical(2, 3));
    set_rand_seed(1);
    EXPECT_EQ(stepDraws(), c.draws);
    if (c.draws == 5) {
      EXPECT_EQ(vecino, 1);
    }
  }
}

TEST(MixedStep, NoFieldStepWhenTheFieldIsOff) {
  // u = 0 passes u <= B for B = 0, but a zero field never acts: the step draws a partner
  // (and identical agents draw nothing more).
  buildPopulation(1, 0.0, identical(2, 3));
  const std::vector<double> u = straightNumbers(zeroSeed, zeroSkip);
  ASSERT_EQ(u[0], 0.0);
  set_rand_seed(zeroSeed);
  for (int k = 0; k < zeroSkip; ++k) ran3(1);
  EXPECT_EQ(stepDraws(), partnerStepDraws(u, 2));
}

TEST(MixedStep, PartnerIsRedrawnWhileItIsTheAgent) {
  // Replays the partner draw from the numbers of the straightforward stream, for several sizes.
  for (int64_t seed = 1; seed <= 300; ++seed) {
    const int n = 2 + static_cast<int>(seed % 4);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " agents");
    buildPopulation(1, 0.0, identical(n, 2));
    const std::vector<double> u = straightNumbers(seed, 0);
    const std::size_t draws = partnerStepDraws(u, n);
    set_rand_seed(seed);
    ASSERT_EQ(stepDraws(), draws);
    ASSERT_EQ(vecino, static_cast<int64_t>(u[draws - 1] * n));
    ASSERT_NE(vecino, static_cast<int64_t>(u[1] * n));
  }
}

TEST(MixedStep, PartnerCopyFollowsItsNumbers) {
  // Agents (0, 1) and (1, 1) agree in one feature of two. After set_rand_seed(1) the step is
  // a partner step between agents 0 and 1 (see above); the sixth number decides the copy.
  const double u6 = straightNumbers(1, 5)[0];
  const bool copies = static_cast<int32_t>(u6 * 2 + 1) <= 1;
  buildPopulation(2, 0.0, {{0, 1}, {1, 1}});
  set_rand_seed(1);
  EXPECT_EQ(stepDraws(), copies ? 7u : 6u);
  EXPECT_EQ(traitsOf(0), copies ? std::vector<int32_t>({1, 1}) : std::vector<int32_t>({0, 1}));
  EXPECT_EQ(traitsOf(1), std::vector<int32_t>({1, 1}));
  // A partner copy flags the feature but leaves the mode as it was.
  EXPECT_EQ(copimoda[0], copies ? 1 : 0);
  EXPECT_EQ(traitOfRank(moda[0], 0), 1);  // tie between 0 and 1 at the start
}

TEST(MixedStep, NoFeaturesStillDrawsAPartner) {
  buildPopulation(1, 0.0, identical(2, 0));
  set_rand_seed(1);
  EXPECT_EQ(stepDraws(), 5u);
  EXPECT_EQ(vecino, 1);
}

TEST(MixedStep, SingleAgent) {
  // No partner to draw: the step takes u and the agent, then only counts towards the check.
  buildPopulation(3, 0.0, {{1, 2}});
  set_rand_seed(4);
  EXPECT_EQ(stepDraws(), 2u);
  EXPECT_EQ(contachequeo, 1);
  EXPECT_EQ(traitsOf(0), std::vector<int32_t>({1, 2}));
  // The labelling still runs at the last step: one group of one agent.
  t = t_sim;
  contachequeo = 10000000;
  EXPECT_EQ(stepDraws(), 2u);
  EXPECT_EQ(contachequeo, 0);
  EXPECT_EQ(nv, -1);
  EXPECT_EQ(colores, std::vector<int64_t>({0, 0}));
  EXPECT_EQ(tmp, std::vector<int64_t>({0, 0}));
  // With the field always on, a single agent runs field steps as usual.
  buildPopulation(3, 1.0, {{1, 2}});
  set_rand_seed(4);
  EXPECT_EQ(stepDraws(), 2u);
}

TEST(MixedCheck, NotBeforeTheCounterPassesTenMillion) {
  // With B = 0 a check sets nc = -1 at once, which shows whether one ran.
  buildPopulation(2, 0.0, {{0, 1}, {0, 0}, {1, 1}});
  set_rand_seed(6);
  dynamic();
  EXPECT_EQ(contachequeo, 1);  // first call after reading: counts from 0
  contachequeo = 9999999;      // as after 9999999 calls
  dynamic();                   // call 10000000
  EXPECT_EQ(contachequeo, 10000000);
  EXPECT_EQ(nc, 0);
  dynamic();                   // call 10000001: the check runs after the update
  EXPECT_EQ(nc, -1);
  EXPECT_EQ(contachequeo, 0);
}

TEST(MixedCheck, PairTestAndEarlyStop) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> rows;
    double b;
    int32_t ncBefore;
    int32_t nv;     // worked out: -1 when no two agents agree in some but not all features
    bool stops;     // both flags -1 after the check
    int64_t recorded;  // sum of the recorded sizes: agents less groups when labelled, else 0
  };
  const std::vector<Case> cases = {
      // Opposite cultures: no active pair, but the field (mode (1, 1)) can change both.
      {"opposites, field active", {{1, 0}, {0, 1}}, 0.05, 0, -1, false, 0},
      // The same, with the field test's flag already set at an earlier check: two groups of one.
      {"opposites, field flag set before", {{1, 0}, {0, 1}}, 0.05, -1, -1, true, 0},
      // Half agreements survive any single copy; no field (B = 0 sets nc).
      {"active pairs, no field", {{0, 0}, {0, 1}, {0, 0}, {0, 1}}, 0.0, 0, 0, false, 0},
      // With the field always on no partner step can happen.
      {"active pairs, field always on", {{0, 0}, {0, 1}, {0, 0}, {0, 1}}, 1.0, 0, -1, false, 0},
      {"identical agents", identical(3, 2), 0.0, 0, -1, true, 2},  // one group of three
      {"no features", identical(3, 0), 0.3, 0, -1, true, 2},
      // Agents 0 and 2 are identical, agent 1 differs from both everywhere: groups of 2 and 1.
      {"groups of opposites", {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}}, 0.0, 0, -1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buildPopulation(3, c.b, c.rows);
    nc = c.ncBefore;
    t = 5;
    t_sim = 100;
    contachequeo = 10000000;
    set_rand_seed(1);
    dynamic();
    EXPECT_EQ(nv, c.nv);
    EXPECT_EQ(activo != 0, c.nv == 0);
    EXPECT_EQ(contachequeo, 0);
    EXPECT_EQ(t, c.stops ? 100 : 5);
    // The groups are labelled exactly when the step ends at t_sim.
    int64_t recorded = 0;
    for (const int64_t v : colores) recorded += v;
    EXPECT_EQ(recorded, c.recorded);
  }
}

TEST(MixedCheck, EarlyStopLabelsInThatStepAndDrawsNothingMore) {
  // One trait: nothing can change, both tests find nothing, the step moves t to t_sim.
  buildPopulation(1, 0.3, identical(5, 4));
  t = 17;
  t_sim = 400;
  contachequeo = 10000000;
  set_rand_seed(1);
  EXPECT_EQ(stepDraws(), 2u);  // 0.066896807 <= 0.3: a field step; check and labels draw nothing
  EXPECT_EQ(t, 400);
  EXPECT_EQ(nc, -1);
  EXPECT_EQ(nv, -1);
  EXPECT_EQ(colores, std::vector<int64_t>({4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tmp, std::vector<int64_t>({0, 0, 1, 1, 1, 1}));
}

struct LabelCase {
  const char* what;
  std::vector<std::vector<int32_t>> rows;  // cultures that never interact (overlap 0 or all)
  std::vector<int64_t> colores;            // worked examples, entry nn included
  std::vector<int64_t> tmp;                // labels after the sort, entry nn included
};

// Groups of two or more are numbered 1, 2, ... by their first members; the other members
// carry the number, first members and lone agents 0; colores[first] = size - 1.
const std::vector<LabelCase> labelCases = {
    // A B A B: labels 0, 0, 1, 2 before the sort.
    {"A B A B", {{0, 0}, {1, 1}, {0, 0}, {1, 1}}, {1, 1, 0, 0, 0}, {0, 0, 0, 1, 2}},
    // A B A C B A: labels 0, 0, 1, 0, 2, 1.
    {"A B A C B A",
     {{0, 0}, {1, 1}, {0, 0}, {2, 2}, {1, 1}, {0, 0}},
     {2, 1, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 1, 1, 2}},
    // All identical: agent 0 labelled 0, all others 1.
    {"all identical", identical(4, 2), {3, 0, 0, 0, 0}, {0, 0, 1, 1, 1}},
    // All different: every label and size 0.
    {"all different", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    // No features: everybody in one group.
    {"no features", identical(3, 0), {2, 0, 0, 0}, {0, 0, 1, 1}},
};

TEST(MixedLabelling, WorkedExamples) {
  for (const LabelCase& c : labelCases) {
    SCOPED_TRACE(c.what);
    buildPopulation(4, 0.0, c.rows);
    t = t_sim = 9;
    set_rand_seed(2);
    dynamic();
    EXPECT_EQ(colores, c.colores);
    EXPECT_EQ(tmp, c.tmp);
    // The display colour reads the sorted labels: label + 1.
    for (int64_t n = 0; n <= nn; ++n) EXPECT_EQ(color(n), c.tmp[n] + 1) << "node " << n;
  }
}

TEST(MixedLabelling, SecondLabellingKeepsTheLastEntryOfTheFirst) {
  // The sort moved the largest label, 2, into entry nn; the labelling never writes that entry,
  // so the second sort sees labels 0, 0, 1, 2 and the 2 left there.
  buildPopulation(2, 0.0, labelCases[0].rows);
  t = t_sim = 3;
  set_rand_seed(2);
  dynamic();
  ASSERT_EQ(tmp, std::vector<int64_t>({0, 0, 0, 1, 2}));
  dynamic();
  EXPECT_EQ(tmp, std::vector<int64_t>({0, 0, 1, 2, 2}));
  EXPECT_EQ(colores, std::vector<int64_t>({1, 1, 0, 0, 0}));
}

TEST(MixedLabelling, NotBeforeTheLastStep) {
  buildPopulation(2, 0.0, labelCases[0].rows);
  t = 2;
  t_sim = 3;
  set_rand_seed(2);
  dynamic();
  EXPECT_EQ(colores, std::vector<int64_t>(5, 0));
  EXPECT_EQ(tmp, std::vector<int64_t>(5, 0));
}

}  // namespace
