// Cultural state: argument reading, initial cultures, the copy rule, field step and test, groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dynamics/census.h"
#include "kovra/checkpoint.h"
#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "harness/straight_stream.h"
#include "support/support.h"

// The step's own state, defined by the unstructured variant.
extern int64_t vecino;
extern int32_t activo;

namespace {

struct ReadResult {
  int last;               // what the reader returned
  std::string out;        // what it printed
  std::string errorStr;   // the syntax line after the call
  uint64_t draws;         // numbers it took from the stream
};

// Runs readDynParameters on `args` (argv[1..]) with `paramCntr`, for a population of `agents`.
ReadResult readDyn(int64_t agents, const std::vector<std::string>& args, int paramCntr) {
  std::vector<std::string> strings = {"prog"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(strings);
  nn = agents;
  ReadResult r;
  r.errorStr = "Syntax error:\tprog simT tranT size";
  const uint64_t before = drawCount();
  ::testing::internal::CaptureStdout();
  r.last = readDynParameters(static_cast<int>(strings.size()), argv.data(), paramCntr, r.errorStr);
  r.out = ::testing::internal::GetCapturedStdout();
  r.draws = drawCount() - before;
  return r;
}

// Agent i's traits as values (the cultures hold ranks).
std::vector<int32_t> traitsOf(int64_t i) {
  std::vector<int32_t> v;
  for (int32_t f = 0; f < static_cast<int32_t>(features); ++f) v.push_back(traitOfRank(traitOf(i, f), f));
  return v;
}

std::vector<int32_t> modeTraits() {
  std::vector<int32_t> v;
  for (int32_t f = 0; f < static_cast<int32_t>(features); ++f) v.push_back(traitOfRank(moda[f], f));
  return v;
}

const char* const header3x10 =
    "# Intercation Params\n#\tFeatures: 3\n#\tTraits:  10\n#\tCampo:  0.100000\n";

TEST(CultureParameters, DiagnosticsNameTheArgument) {
  struct Case {
    std::vector<std::string> dyn;  // Features, Traits, B
    const char* out;               // the reader's own line, indices 4, 5, 6 after simT tranT size
  };
  const std::vector<Case> cases = {
      {{"abc", "10", "0.1"}, "Error: 4-th arguments doesn't look like number of features\n"},
      {{"", "10", "0.1"}, "Error: 4-th arguments doesn't look like number of features\n"},
      {{"10001", "10", "0.1"}, "Error: 4-th arguments doesn't look like number of features\n"},
      {{"3", "x", "0.1"}, "Error: 5-th arguments doesn't look like number of traits\n"},
      {{"3", "0", "0.1"}, "Error: 5-th arguments doesn't look like number of traits\n"},
      {{"3", "4294967296", "0.1"}, "Error: 5-th arguments doesn't look like number of traits\n"},
      {{"3", "10", "1.5"}, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"3", "10", "-0.1"}, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"3", "10", "nan"}, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"3", "10", "-nan"}, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"3", "10", "inf"}, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"3", "10", "-inf"}, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"3", "10", "1.0000001"}, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"3", "10", "abc"}, "Error: 6-th arguments doesn't look like a probability\n"},
      {{"3", "10", ""}, "Error: 6-th arguments doesn't look like a probability\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"10", "0", "4"};
    args.insert(args.end(), c.dyn.begin(), c.dyn.end());
    SCOPED_TRACE(c.dyn[0] + " " + c.dyn[1] + " " + c.dyn[2]);
    const ReadResult r = readDyn(4, args, 3);
    EXPECT_EQ(r.last, -1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.errorStr, "Syntax error:\tprog simT tranT size Features Traits B");
    EXPECT_EQ(r.draws, 0u);
  }
}

TEST(CultureParameters, IndicesFollowTheCounter) {
  // The same arguments read from the start of the vector name indices 1, 2 and 3.
  EXPECT_EQ(readDyn(2, {"x", "2", "0"}, 0).out,
            "Error: 1-th arguments doesn't look like number of features\n");
  EXPECT_EQ(readDyn(2, {"2", "x", "0"}, 0).out,
            "Error: 2-th arguments doesn't look like number of traits\n");
  EXPECT_EQ(readDyn(2, {"2", "2", "2"}, 0).out,
            "Error: 3-th arguments doesn't look like a probability\n");
}

TEST(CultureParameters, TooFewArgumentsFailSilently) {
  // Only two of the three arguments: -1 without a message, the names already appended.
  const ReadResult r = readDyn(4, {"10", "0", "4", "3", "10"}, 3);
  EXPECT_EQ(r.last, -1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.errorStr, "Syntax error:\tprog simT tranT size Features Traits B");
}

TEST(CultureParameters, AcceptedValuesAndHeader) {
  struct Case {
    std::vector<std::string> dyn;
    const char* header;  // the header lines, with "%u" and "%lf"
  };
  const std::vector<Case> cases = {
      {{"3", "10", "0.1"}, header3x10},
      {{"3x", "10abc", "0.1z"}, header3x10},  // trailing text is ignored
      {{"  3", "+10", "1e-1"}, header3x10},
      {{"2", "5", "0"}, "# Intercation Params\n#\tFeatures: 2\n#\tTraits:  5\n#\tCampo:  0.000000\n"},
      {{"2", "5", "1"}, "# Intercation Params\n#\tFeatures: 2\n#\tTraits:  5\n#\tCampo:  1.000000\n"},
      {{"2", "5", "-0"}, "# Intercation Params\n#\tFeatures: 2\n#\tTraits:  5\n#\tCampo:  -0.000000\n"},
      {{"2", "5", "0x1p-1"}, "# Intercation Params\n#\tFeatures: 2\n#\tTraits:  5\n#\tCampo:  0.500000\n"},
      {{"4294967296", "5", "0.5"},  // "%u" reduces 2^32 to 0 features, which are allowed
       "# Intercation Params\n#\tFeatures: 0\n#\tTraits:  5\n#\tCampo:  0.500000\n"},
      {{"10000", "2", "0.25"}, "# Intercation Params\n#\tFeatures: 10000\n#\tTraits:  2\n#\tCampo:  0.250000\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"10", "0", "4"};
    args.insert(args.end(), c.dyn.begin(), c.dyn.end());
    SCOPED_TRACE(c.dyn[0] + " " + c.dyn[1] + " " + c.dyn[2]);
    set_rand_seed(3);
    const ReadResult r = readDyn(4, args, 3);
    EXPECT_EQ(r.last, 6);
    EXPECT_EQ(r.out, c.header);
    EXPECT_EQ(r.draws, 4u * features);  // one number per agent and feature
  }
}

TEST(CultureParameters, InitialCulturesInDrawOrder) {
  // int_unif(0, 9) after set_rand_seed(1) gives 0, 4, 0, 1, 8, a known answer of the stream.
  // Agents are drawn one after the other, each feature by feature.
  set_rand_seed(1);
  ASSERT_EQ(readDyn(5, {"1", "10", "0.5"}, 0).last, 3);
  const int32_t sequence[] = {0, 4, 0, 1, 8};
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(traitsOf(i), std::vector<int32_t>({sequence[i]})) << i;
  set_rand_seed(1);
  ASSERT_EQ(readDyn(2, {"2", "10", "0.5"}, 0).last, 3);
  EXPECT_EQ(traitsOf(0), std::vector<int32_t>({0, 4}));
  EXPECT_EQ(traitsOf(1), std::vector<int32_t>({0, 1}));
  set_rand_seed(1);
  ASSERT_EQ(readDyn(1, {"5", "10", "0.5"}, 0).last, 3);
  EXPECT_EQ(traitsOf(0), std::vector<int32_t>({0, 4, 0, 1, 8}));
}

TEST(CultureParameters, InitialCulturesReplayTheStream) {
  // For other sizes: the k-th number of the stream, as int_unif(0, traits - 1), goes to
  // agent k / features, feature k % features. The expected traits come from the
  // straightforward stream, not from the draws under test.
  struct Case {
    int64_t agents;
    uint32_t F, q;
  };
  const Case cases[] = {{7, 3, 4}, {3, 5, 100}, {12, 2, 2}, {4, 4, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.agents) + " agents");
    StraightStream stream(29);
    std::vector<int32_t> expected;
    for (int64_t k = 0; k < c.agents * c.F; ++k) expected.push_back(stream.int_unif(0, static_cast<int32_t>(c.q) - 1));
    set_rand_seed(29);
    ASSERT_EQ(readDyn(c.agents, {std::to_string(c.F), std::to_string(c.q), "0.3"}, 0).last, 3);
    for (int64_t i = 0; i < c.agents; ++i)
      for (uint32_t f = 0; f < c.F; ++f)
        ASSERT_EQ(traitOfRank(traitOf(i, f), static_cast<int32_t>(f)), expected[i * c.F + f]);
  }
}

TEST(CultureParameters, StateAfterReading) {
  // Flags left by an earlier run must not survive.
  nc = -1;
  nv = -1;
  activocampo = 9;
  contachequeo = 77;
  set_rand_seed(5);
  ASSERT_EQ(readDyn(6, {"3", "4", "0.2"}, 0).last, 3);
  EXPECT_EQ(nc, 0);
  EXPECT_EQ(nv, 0);
  EXPECT_EQ(activocampo, 0);
  EXPECT_EQ(contachequeo, 0);  // the unstructured variant starts its check counter at 0
  EXPECT_EQ(features, 3u);
  EXPECT_EQ(traits, 4u);
  EXPECT_DOUBLE_EQ(B, 0.2);
  EXPECT_EQ(allTraits().size(), 18u);
  EXPECT_EQ(traitBytes, 1);  // four traits fit in a byte
  EXPECT_EQ(moda.size(), 4u);
  EXPECT_EQ(copimoda, std::vector<int32_t>(4, 0));
  EXPECT_EQ(fea.size(), 4u);
  EXPECT_EQ(colores, std::vector<int64_t>(7, 0));
  EXPECT_EQ(tmp, std::vector<int64_t>(7, 0));
  // The first mode: for every feature the highest of the most frequent traits.
  for (int32_t f = 0; f < 3; ++f) {
    std::vector<int> count(4, 0);
    for (int64_t i = 0; i < 6; ++i) ++count[traitsOf(i)[f]];
    int32_t best = 3;
    for (int32_t v = 2; v >= 0; --v)
      if (count[v] > count[best]) best = v;
    EXPECT_EQ(modeTraits()[f], best) << "feature " << f;
  }
  // The check counter's start value is the variant's.
  std::vector<std::string> strings = {"prog", "3", "4", "0.2"};
  std::vector<char*> argv = argvOf(strings);
  std::string errorStr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(readCultureParameters(4, argv.data(), 0, errorStr, 100000000), 3);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(contachequeo, 100000000);
}

TEST(CultureParameters, EdgeSizes) {
  // No features: nothing drawn, every culture empty.
  set_rand_seed(5);
  ReadResult r = readDyn(4, {"0", "10", "0.5"}, 0);
  EXPECT_EQ(r.last, 3);
  EXPECT_EQ(r.draws, 0u);
  EXPECT_TRUE(allTraits().empty());
  EXPECT_EQ(moda.size(), 1u);

  // One trait: every agent holds trait 0, one record with all agents, mode 0.
  r = readDyn(7, {"3", "1", "0.5"}, 0);
  EXPECT_EQ(r.last, 3);
  EXPECT_EQ(r.draws, 21u);
  for (int32_t f = 0; f < 3; ++f) {
    EXPECT_EQ(censusSize(f), 1);
    EXPECT_EQ(traitOfRank(0, f), 0);
    EXPECT_EQ(censusCount(0, f), 7);
  }
  EXPECT_EQ(modeTraits(), std::vector<int32_t>({0, 0, 0}));

  // No agent: the reader completes, so that the driver can report the empty system.
  r = readDyn(0, {"3", "10", "0.1"}, 0);
  EXPECT_EQ(r.last, 3);
  EXPECT_EQ(r.draws, 0u);
  EXPECT_EQ(r.out, header3x10);
  EXPECT_EQ(colores.size(), 1u);
}

TEST(CultureParameters, NegativePopulationIsErrorTwo) {
  EXPECT_EXIT(
      readDyn(-5, {"3", "10", "0.5"}, 0),
      ::testing::ExitedWithCode(2), ::testing::Matcher<const std::string&>("Error 2: No enougth memory\n"));
}

TEST(Overlap, CountsAgreeingFeatures) {
  setCultures(3, {{0, 1, 2, 0}, {0, 0, 0, 1}, {1, 2, 1, 2}, {2, 2, 0, 2}, {0, 1, 2, 0}});
  struct Case {
    int64_t a, b, agree;  // counted by hand from the rows above
  };
  const Case cases[] = {{0, 1, 1}, {0, 2, 0}, {0, 4, 4}, {2, 3, 2}, {1, 3, 1}, {3, 3, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(overlap(c.a, c.b), c.agree) << c.a << " and " << c.b;
    EXPECT_EQ(overlap(c.b, c.a), c.agree) << c.b << " and " << c.a;
  }
}

// Every trait 0, 1, 2 is present in every feature, so ranks equal trait values here.
const std::vector<std::vector<int32_t>> copyRows = {
    {0, 1, 2, 0},  // agent 0
    {0, 0, 0, 1},  // agent 1: agrees with 0 in feature 0 only
    {1, 2, 1, 2},  // agent 2: agrees with 0 nowhere
    {2, 2, 0, 2},
};

TEST(CopyRule, CopiesTheDrawnDifferingFeature) {
  setCultures(3, copyRows);
  set_rand_seed(1);
  const uint64_t before = drawCount();
  // After set_rand_seed(1) the numbers are 0.066896807 and 0.435131168, known answers of the
  // stream: int_unif(1, 4) = 1 <= 1 agreeing feature, so a copy; the differing features are
  // 1, 2, 3 in ascending order and int_unif(0, 2) = trunc(1.305) = 1 picks feature 2.
  meetAgent(0, 1);
  EXPECT_EQ(drawCount() - before, 2u);
  EXPECT_EQ(change, 1);
  EXPECT_EQ(fea[0], 1);
  EXPECT_EQ(fea[1], 2);
  EXPECT_EQ(fea[2], 3);
  EXPECT_EQ(traitsOf(0), std::vector<int32_t>({0, 1, 0, 0}));
  EXPECT_EQ(traitsOf(1), std::vector<int32_t>({0, 0, 0, 1}));  // the source is untouched
  // Feature 2 had trait 0 twice and trait 2 once; one agent moved from 2 to 0.
  EXPECT_EQ(censusCount(0, 2), 3);
  EXPECT_EQ(censusCount(2, 2), 0);
  EXPECT_EQ(censusSize(2), 3);
  EXPECT_EQ(copimoda, std::vector<int32_t>({0, 0, 1, 0, 0}));
}

TEST(CopyRule, NoCopyWhenTheAgreementDrawFails) {
  setCultures(3, copyRows);
  set_rand_seed(1);
  ran3(1);
  const uint64_t before = drawCount();
  // With 0.435131168: int_unif(1, 4) = trunc(2.74) = 2 > 1 agreeing feature; one number used.
  meetAgent(0, 1);
  EXPECT_EQ(drawCount() - before, 1u);
  EXPECT_EQ(traitsOf(0), std::vector<int32_t>({0, 1, 2, 0}));
  EXPECT_EQ(copimoda, std::vector<int32_t>(5, 0));
}

TEST(CopyRule, NoDrawWithoutPartialAgreement) {
  setCultures(3, copyRows);
  set_rand_seed(8);
  const uint64_t before = drawCount();
  meetAgent(0, 2);  // no feature in common
  meetAgent(0, 0);  // all features in common
  EXPECT_EQ(drawCount(), before);
  EXPECT_EQ(traitsOf(0), std::vector<int32_t>({0, 1, 2, 0}));
  EXPECT_EQ(copimoda, std::vector<int32_t>(5, 0));
}

TEST(CopyRule, CopiesFollowTheirNumbersOverManyDraws) {
  // Replays each interaction from the numbers of the straightforward stream: a copy when
  // int_unif(1, F) <= o, then the feature fea[int_unif(0, d - 1)].
  for (int64_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    setCultures(3, copyRows);
    StraightStream stream(seed);
    const double u1 = stream.draw(), u2 = stream.draw();
    const int32_t r = static_cast<int32_t>(u1 * 4 + 1);
    const int32_t pick = static_cast<int32_t>(u2 * 3);
    set_rand_seed(seed);
    meetAgent(0, 1);
    std::vector<int32_t> expected = copyRows[0];
    if (r <= 1) expected[1 + pick] = copyRows[1][1 + pick];
    ASSERT_EQ(traitsOf(0), expected);
  }
}

TEST(CopyRule, EveryFeatureCountFollowsTheRule) {
  // The rule is built for some feature counts and general for the others, with lanes of four
  // features and a tail: every count meets random pairs of cultures and is replayed the
  // straightforward way from the numbers it was given.
  // Every width of the culture store, whose comparisons take 16, 8 or 4 traits at a time.
  const std::vector<int32_t> counts = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                       14, 15, 16, 17, 19, 20, 21, 31, 33, 63, 64, 65, 100};
  std::mt19937_64 pick(23);
  for (const int bytes : {1, 2, 4})
  for (const int32_t F : counts) {
    const ForcedTraitWidth width(bytes);
    for (int trial = 0; trial < 60; ++trial) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes a trait, features " + std::to_string(F) + " trial " + std::to_string(trial));
      // Two traits and cultures drawn near each other, so that partial agreement is common,
      // with now and then identical or opposite cultures.
      Rows rows(3, std::vector<int32_t>(static_cast<std::size_t>(F)));
      for (int32_t f = 0; f < F; ++f) {
        rows[0][f] = static_cast<int32_t>(pick() % 2);
        rows[1][f] = pick() % 4 == 0 ? 1 - rows[0][f] : rows[0][f];
        rows[2][f] = 1 - rows[0][f];
      }
      if (trial % 10 == 0) rows[1] = rows[0];
      if (trial % 10 == 1) rows[1] = rows[2];
      setCultures(2, rows);
      ASSERT_EQ(traitBytes, bytes);
      const auto seedValue = static_cast<int64_t>(pick() % 100000);
      StraightStream stream(seedValue);
      const double u1 = stream.draw(), u2 = stream.draw();
      set_rand_seed(seedValue);
      const uint64_t before = drawCount();
      meetAgent(0, 1);

      std::vector<int32_t> differ;
      for (int32_t f = 0; f < F; ++f)
        if (rows[0][f] != rows[1][f]) differ.push_back(f);
      const auto o = static_cast<int32_t>(F - static_cast<int32_t>(differ.size()));
      std::vector<int32_t> expected = rows[0];
      uint64_t draws = 0;
      int32_t copied = -1;
      if (o != 0 && o != F) {
        draws = 1;
        if (static_cast<int32_t>(u1 * F + 1) <= o) {  // int_unif(1, F)
          draws = 2;
          const auto at = static_cast<int32_t>(u2 * static_cast<double>(differ.size()));  // int_unif(0, d - 1)
          copied = differ[static_cast<std::size_t>(at)];
          expected[copied] = rows[1][copied];
          EXPECT_EQ(change, at);
          for (std::size_t k = 0; k < differ.size(); ++k) ASSERT_EQ(fea[k], differ[k]) << "fea " << k;
        }
      }
      EXPECT_EQ(drawCount() - before, draws);
      ASSERT_EQ(traitsOf(0), expected);
      for (int32_t f = 0; f < F; ++f) {
        int64_t ones = 0;
        for (int64_t i = 0; i < 3; ++i) ones += traitsOf(i)[f];
        const int32_t rankOfOne = censusSize(f) - 1;  // trait 1 is present in every feature
        ASSERT_EQ(censusCount(rankOfOne, f), ones) << "feature " << f;
        ASSERT_EQ(copimoda[f], f == copied ? 1 : 0) << "feature " << f;
      }
    }
  }
}

TEST(FieldStep, CopiesTheLaggingModeAndRefreshesAfter) {
  // Feature 0 starts with trait 0 four times and 1 twice: mode 0. Feature 1: mode 0.
  setCultures(2, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 1}});
  ASSERT_EQ(modeTraits(), std::vector<int32_t>({0, 0}));
  // Two partner copies move agents 2 and 3 to trait 1 in feature 0: counts 2 against 4, but
  // the mode is not recomputed by them.
  for (const int64_t agent : {2, 3}) {
    setTrait(agent, 0, 1);
    incre(1, 0);
    decre(0, 0);
    flagFeature(0);
  }
  ASSERT_EQ(modeTraits(), std::vector<int32_t>({0, 0}));
  // Agent 4, (1, 0), meets the field (0, 0): one agreeing feature of two. After
  // set_rand_seed(1): int_unif(1, 2) = 1, a copy; int_unif(0, 0) = 0, feature 0.
  set_rand_seed(1);
  const uint64_t before = drawCount();
  fieldStep(4);
  EXPECT_EQ(drawCount() - before, 2u);
  EXPECT_EQ(traitsOf(4), std::vector<int32_t>({0, 0}));  // the stale mode, not the majority 1
  // Counts now 3 and 3: refreshed, the tie goes to the higher trait.
  EXPECT_EQ(modeTraits(), std::vector<int32_t>({1, 0}));
  EXPECT_EQ(copimoda, std::vector<int32_t>({0, 0, 0}));
}

TEST(FieldStep, RefreshesEvenWithoutACopy) {
  setCultures(2, {{0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1}});
  ASSERT_EQ(modeTraits(), std::vector<int32_t>({0, 1}));
  // Feature 1 loses two agents of trait 1 without a refresh: trait 0 now 4, trait 1 once.
  for (const int64_t agent : {3, 4}) {
    setTrait(agent, 1, 0);
    incre(0, 1);
    decre(1, 1);
    flagFeature(1);
  }
  // Agent 2 holds the field's culture (0, 1): no agreement draw, no copy.
  set_rand_seed(1);
  const uint64_t before = drawCount();
  fieldStep(2);
  EXPECT_EQ(drawCount(), before);
  EXPECT_EQ(modeTraits(), std::vector<int32_t>({0, 0}));
  EXPECT_EQ(copimoda, std::vector<int32_t>({0, 0, 0}));
}

TEST(FieldStep, NoFeatures) {
  setCultures(1, {{}, {}, {}});
  set_rand_seed(1);
  const uint64_t before = drawCount();
  fieldStep(1);
  EXPECT_EQ(drawCount(), before);
}

TEST(FieldTest, CountsAgentsTheFieldCanChange) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> rows;
    double b;
    int64_t active;  // agents with 0 < agreement with the mode < features, counted by hand
    int32_t nc;
  };
  const std::vector<Case> cases = {
      // Mode (1, 1) by ties to the higher trait; both agents agree in one feature.
      {"two half agreements", {{1, 0}, {0, 1}}, 0.5, 2, 0},
      // Mode (0, 0): agent 2 agrees nowhere, agents 0 and 1 fully.
      {"full or no agreement", {{0, 0}, {0, 0}, {1, 1}}, 0.5, 0, -1},
      {"field switched off", {{1, 0}, {0, 1}}, 0.0, 0, -1},
      {"one trait", {{0, 0, 0}, {0, 0, 0}}, 1.0, 0, -1},
      {"no features", {{}, {}}, 0.5, 0, -1},
      // Mode (0, 0, 1): agent 1 holds it; agents 0, 2, 3 and 4 agree in one or two features.
      {"three features", {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 0}}, 0.9, 4, 0},
      // Mode (1, 1): agents 0, 1 and 3 hold it, agent 2 agrees nowhere.
      {"all or nothing", {{1, 1}, {1, 1}, {0, 0}, {1, 1}}, 0.9, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCultures(2, c.rows);
    B = c.b;
    nc = 0;
    activocampo = 99;
    disponiblecampo();
    EXPECT_EQ(activocampo, c.active);
    EXPECT_EQ(nc, c.nc);
  }
}

TEST(FieldTest, UsesTheModeAsItStandsAndKeepsTheFlag) {
  setCultures(2, {{1, 0}, {0, 1}});
  B = 0.5;
  // A mode equal to agent 0's culture: agent 0 agrees fully, agent 1 nowhere.
  moda[0] = 1;
  moda[1] = 0;
  nc = 0;
  disponiblecampo();
  EXPECT_EQ(activocampo, 0);
  EXPECT_EQ(nc, -1);
  // Once set, the flag stays even when agents can follow the field again.
  moda[1] = 1;
  disponiblecampo();
  EXPECT_EQ(activocampo, 2);
  EXPECT_EQ(nc, -1);
  // An empty population cannot follow the field.
  nn = 0;
  nc = 0;
  disponiblecampo();
  EXPECT_EQ(nc, -1);
}

TEST(Groups, FirstMemberOfEveryGroup) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> rows;
    std::vector<int64_t> first;  // lowest-numbered agent with the same culture, by hand
  };
  const std::vector<Case> cases = {
      {"A B A B", {{0, 1}, {1, 0}, {0, 1}, {1, 0}}, {0, 1, 0, 1}},
      {"A B A C B A", {{0, 0}, {1, 1}, {0, 0}, {2, 2}, {1, 1}, {0, 0}}, {0, 1, 0, 3, 1, 0}},
      {"all identical", {{2, 2}, {2, 2}, {2, 2}}, {0, 0, 0}},
      {"all different", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {0, 1, 2, 3}},
      {"differ in the last feature only", {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}}, {0, 1, 0}},
      {"no features", {{}, {}, {}}, {0, 0, 0}},
      {"one agent", {{1, 2}}, {0}},
  };
  for (const Case& c : cases) {
    setCultures(3, c.rows);
    std::vector<int64_t> first;
    first.assign(static_cast<std::size_t>(nn), -1);
    findGroups(first.data());
    EXPECT_EQ(first, c.first) << c.what;
  }
}

TEST(Groups, MatchesPairwiseComparison) {
  // Seeded trials against the comparison of every pair of agents.
  for (int64_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    set_rand_seed(seed);
    const int n = seed % 20 == 0 ? int_unif(500, 3000) : int_unif(1, 40);
    const int F = int_unif(0, 3);
    const int q = int_unif(1, seed % 20 == 0 ? 12 : 3);
    std::vector<std::vector<int32_t>> rows(n, std::vector<int32_t>(F));
    for (auto& r : rows)
      for (auto& v : r) v = int_unif(0, q - 1);
    setCultures(static_cast<uint32_t>(q), rows);
    std::vector<int64_t> first;
    first.assign(static_cast<std::size_t>(nn), -1);
    // The grouping borrows the group sizes as its table: whatever they held must not matter,
    // and they are left at 0. Without room there it takes a table of its own.
    const bool ownTable = seed % 3 == 0;
    if (ownTable)
      colores.clear();
    else
      std::fill(colores.begin(), colores.end(), int64_t{-7});
    findGroups(first.data());
    if (ownTable)
      colores.assign(static_cast<std::size_t>(nn) + 1, 0);
    else
      ASSERT_EQ(colores, std::vector<int64_t>(static_cast<std::size_t>(nn) + 1, 0));
    ASSERT_EQ(first.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      int j = 0;
      while (rows[j] != rows[i]) ++j;
      ASSERT_EQ(first[i], j) << "agent " << i;
    }
  }
}

TEST(Groups, HalfFullTablesWrapAround) {
  // Every agent with a culture of its own fills the table half full, so that some probes run
  // past its last slot and go on from the first. Each culture appears once, then a second
  // copy of every tenth one points back to its first member.
  std::mt19937_64 pick(29);
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int distinct = 20 + static_cast<int>(pick() % 200);
    Rows rows;
    std::vector<uint64_t> used;
    while (static_cast<int>(rows.size()) < distinct) {
      const uint64_t code = pick() % 1000000;
      if (std::find(used.begin(), used.end(), code) != used.end()) continue;
      used.push_back(code);
      rows.push_back({static_cast<int32_t>(code % 1000), static_cast<int32_t>(code / 1000)});
    }
    for (int i = 0; i < distinct; i += 10) rows.push_back(rows[static_cast<std::size_t>(i)]);
    setCultures(1000, rows);
    colores.shrink_to_fit();  // so that the sanitizer build sees any probe past the table
    std::vector<int64_t> first(static_cast<std::size_t>(nn), -1);
    findGroups(first.data());
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
      ASSERT_EQ(first[i], i < distinct ? i : (i - distinct) * 10) << "agent " << i;
  }
}

TEST(Groups, SortLabelsSortsAllEntries) {
  nn = 4;
  tmp = {3, 0, 2, 1, -1};
  sortLabels();
  EXPECT_EQ(tmp, std::vector<int64_t>({-1, 0, 1, 2, 3}));  // entry nn takes part
}

// The checks on a checkpoint's state refuse nothing that the steps make: the stream and the
// cultural state after random runs of steps are read back, and written again as they were.
// Stores of every width, no features and more than 64, field steps only, partner steps only,
// checks of the absorbing state and the last step's labelling all come up.
TEST(CheckpointState, EveryStateTheStepsLeaveIsReadBack) {
  std::mt19937_64 pick(41);
  int copied = 0, flaggedLeft = 0, checked = 0, labelled = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const ForcedTraitWidth width(1 << (trial % 3));
    const auto agents = static_cast<std::size_t>(1 + pick() % 30);
    const int32_t F = trial % 7 == 0 ? 0 : trial % 11 == 0 ? 70 : static_cast<int32_t>(1 + pick() % 5);
    const auto q = static_cast<uint32_t>(1 + pick() % 4);
    Rows rows(agents, std::vector<int32_t>(static_cast<std::size_t>(F)));
    for (auto& row : rows)
      for (int32_t& v : row) v = static_cast<int32_t>(pick() % q);
    // What a fresh process starts with, where this one keeps an earlier trial's: no census
    // without features, and the counters and the last copy's place at 0.
    if (F == 0) {
      census_detail::count.clear();
      census_detail::flagged.clear();
    }
    const double fields[] = {0.0, 0.3, 1.0};
    setCultures(q, rows, fields[pick() % 3]);
    copies = 0;
    endedFrozen = 0;
    change = 0;
    vecino = 0;
    activo = 0;
    set_rand_seed(trial);
    t_trans = 0;
    t_sim = static_cast<int64_t>(1 + pick() % 300);
    // Now and then a check among the steps.
    contachequeo = pick() % 2 == 0 ? 0 : 9999999 - static_cast<int32_t>(pick() % 40);
    const auto steps = static_cast<int64_t>(pick() % static_cast<uint64_t>(t_sim + 1));
    for (t = 1; t <= steps; ++t) {
      dynamic();
      if (t == t_sim) break;
    }
    StateWriter w;
    saveStream(w);
    saveDynamics(w);
    const std::string written = w.bytes();
    StateReader r(written);
    ASSERT_TRUE(loadStream(r) && loadDynamics(r) && r.atEnd())
        << agents << " agents, " << F << " features, " << q << " traits, " << steps << " steps";
    StateWriter again;
    saveStream(again);
    saveDynamics(again);
    EXPECT_TRUE(again.bytes() == written);
    copied += copies > 0;
    flaggedLeft += !census_detail::flagged.empty();
    checked += nc == -1 || nv == -1;
    labelled += std::any_of(colores.begin(), colores.end(), [](int64_t c) { return c != 0; });
  }
  EXPECT_GT(copied, 30);
  EXPECT_GT(flaggedLeft, 30);
  EXPECT_GT(checked, 30);
  EXPECT_GT(labelled, 30);
}

}  // namespace
