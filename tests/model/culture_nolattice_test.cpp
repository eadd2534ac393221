// culture_nolattice against the straightforward model: stream, census, checks, labels, runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dynamics/census.h"
#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "model/plain_model.h"
#include "model/same_run.h"
#include "support/run_program.h"

extern int32_t activo;  // the pair test's count, defined by the unstructured-population dynamics

namespace {

// Reads Features, Traits and B through the dynamics slot for nn agents, with the stream
// seeded by `seed`; the header it prints is swallowed.
void readCulture(int64_t agents, uint32_t F, uint32_t T, double b, int64_t seed) {
  set_rand_seed(seed);
  nn = agents;
  std::string f = std::to_string(F), tr = std::to_string(T), bs = std::to_string(b);
  char prog[] = "culture_nolattice";
  char* argv[] = {prog, f.data(), tr.data(), bs.data(), nullptr};
  std::string errorStr;
  testing::internal::CaptureStdout();
  const int last = readDynParameters(4, argv, 0, errorStr);
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(last, 3);
}

// The production cultures with every rank mapped back to its trait value.
plain::Cultures productionCultures() {
  plain::Cultures all(static_cast<std::size_t>(nn));
  for (int64_t i = 0; i < nn; ++i)
    for (uint32_t f = 0; f < features; ++f)
      all[i].push_back(traitOfRank(traitOf(i, f), static_cast<int32_t>(f)));
  return all;
}

std::vector<std::pair<int32_t, int32_t>> productionList(int32_t f) {
  std::vector<std::pair<int32_t, int32_t>> records;
  for (int32_t q = censusSize(f) - 1; q >= 0; --q)
    records.emplace_back(traitOfRank(q, f), static_cast<int32_t>(censusCount(q, f)));
  return records;
}

// ---- the stream -------------------------------------------------------------------------

TEST(ModelStream, KnownFigures) {
  plain::Stream s;
  // Known answers of the stream for seed 1, computed independently of both streams.
  EXPECT_DOUBLE_EQ(s.ran3(-1), 0.684166266);
  EXPECT_DOUBLE_EQ(s.ran3(1), 0.066896807);
  EXPECT_DOUBLE_EQ(s.ran3(1), 0.435131168);
  EXPECT_DOUBLE_EQ(s.ran3(1), 0.021331340);
  s.set_rand_seed(1);
  const int32_t expected[] = {0, 4, 0, 1, 8};  // int_unif(0, 9): trunc(10 u), a known answer
  for (int32_t e : expected) EXPECT_EQ(s.int_unif(0, 9), e);
}

TEST(ModelStream, SameNumbersAsTheProgramsStream) {
  std::mt19937_64 pick(7);
  // A negative argument always reseeds, also the process-wide stream that earlier tests
  // seeded; the magnitudes cover start values above, at and below zero.
  const int64_t seeds[] = {-1, -5, -161803398, -161803399, -1161803397, -1161803398, -999999999999LL,
                           -9223372036854775807LL - 1, -9223372036854775807LL, -31337};
  for (const int64_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    plain::Stream s;
    ASSERT_EQ(ran3(seed), s.ran3(seed));
    for (int i = 0; i < 2000; ++i) {
      switch (pick() % 5) {
        case 0: ASSERT_EQ(ran3(1), s.ran3(1)) << "draw " << i; break;
        case 1: {
          const auto hi = static_cast<int32_t>(pick() % 100000);
          ASSERT_EQ(int_unif(0, hi), s.int_unif(0, hi)) << "draw " << i;
          break;
        }
        case 2: {
          const auto hi = static_cast<int64_t>(pick() >> 2) - 1;
          ASSERT_EQ(long_unif(0, hi), s.long_unif(0, hi)) << "draw " << i;
          break;
        }
        case 3: ASSERT_EQ(float_unif(0, 1), s.float_unif(0, 1)) << "draw " << i; break;
        default: ASSERT_EQ(double_unif(0, 1), s.double_unif(0, 1)) << "draw " << i; break;
      }
    }
  }
}

// ---- census -----------------------------------------------------------------------------

TEST(ModelCensus, ListOperations) {
  plain::Census c;
  for (int32_t k = 0; k < 4; ++k) c.insert(k, 10 + k, 5);
  using L = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(c.list(5), (L{{3, 13}, {2, 12}, {1, 11}, {0, 10}}));  // head insertion reverses
  EXPECT_EQ(c.remove(7, 5), nullptr);                              // absent: nothing changes
  EXPECT_EQ(c.remove(1, 6), nullptr);                              // empty list
  EXPECT_EQ(c.remove(3, 5)->key, 3);                               // the first record
  EXPECT_EQ(c.remove(1, 5)->key, 1);                               // a later one
  EXPECT_EQ(c.list(5), (L{{2, 12}, {0, 10}}));
  c.decre_t0(2, 5);  // count 12: kept
  for (int i = 0; i < 10; ++i) c.decre(0, 5);
  c.decre_t0(0, 5);  // count 0: removed
  EXPECT_EQ(c.list(5), (L{{2, 12}}));
  EXPECT_EQ(c.printList(5), "\t2,12 Feature=5\n");
  EXPECT_EQ(c.printList(6), " Feature=6\n");
  // Counts 3, 5, 5, 1 from the head: the first of the two fives wins.
  plain::Census tie;
  const int32_t counts[] = {1, 5, 5, 3};  // traits 0..3, inserted in ascending order
  for (int32_t k = 0; k < 4; ++k) tie.insert(k, counts[k], 0);
  std::vector<int32_t> moda{-1, -1}, flags{1, 0};
  tie.moda_t(1, flags, moda);
  EXPECT_EQ(moda[0], 2);
}

// Random populations: the initial cultures, lists and mode, then random count changes, flags
// and mode refreshes, compared step by step with the production census.
TEST(ModelCensus, RandomSequencesAgree) {
  std::mt19937_64 pick(11);
  for (int trial = 0; trial < 150; ++trial) {
    const int64_t seed = 1000 + trial;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto agents = static_cast<int64_t>(pick() % 40);
    const auto F = static_cast<uint32_t>(1 + pick() % 6);
    // Now and then far more traits than agents, the other way to rank them.
    const auto T = static_cast<uint32_t>(trial % 10 == 9 ? 1100 + pick() % 400 : 1 + pick() % 8);
    readCulture(agents, F, T, 0.5, seed);
    plain::Stream s;
    s.set_rand_seed(seed);
    const plain::InitialState start = plain::initialState(agents, F, T, s);
    ASSERT_EQ(productionCultures(), start.x);
    ASSERT_EQ(ran3(1), s.ran3(1));  // the same count of numbers was drawn
    plain::Census c;
    for (uint32_t f = 0; f < F; ++f) {
      const auto fi = static_cast<int32_t>(f);
      ASSERT_EQ(productionList(fi), start.census[f]) << "feature " << f;
      if (agents > 0) {
        ASSERT_EQ(traitOfRank(moda[f], fi), start.moda[f]) << "feature " << f;
      }
      for (auto r = start.census[f].rbegin(); r != start.census[f].rend(); ++r) c.insert(r->first, r->second, fi);
    }
    if (agents == 0) continue;
    std::vector<int32_t> refModa = start.moda, refFlags(F + 1, 0);
    for (int op = 0; op < 300; ++op) {
      const auto f = static_cast<int32_t>(pick() % F);
      const int32_t size = censusSize(f);
      switch (pick() % 4) {
        case 0:
        case 1: {  // one agent moves from a held trait to any trait of the census
          const auto to = static_cast<int32_t>(pick() % size);
          auto from = static_cast<int32_t>(pick() % size);
          while (censusCount(from, f) == 0) from = (from + 1) % size;
          incre(to, f);
          decre(from, f);
          c.incre(traitOfRank(to, f), f);
          c.decre(traitOfRank(from, f), f);
          flagFeature(f);
          refFlags[f] = 1;
          break;
        }
        case 2:  // a refresh that leaves the flags set
          moda_t();
          c.moda_t(F, refFlags, refModa);
          break;
        default:  // a field step's refresh and clearing
          moda_t();
          clearFlags();
          c.moda_t(F, refFlags, refModa);
          std::fill(refFlags.begin(), refFlags.end(), 0);
          break;
      }
      for (uint32_t g = 0; g < F; ++g)
        ASSERT_EQ(traitOfRank(moda[g], static_cast<int32_t>(g)), refModa[g]) << "op " << op << " feature " << g;
    }
    for (uint32_t f = 0; f < F; ++f) {
      const auto fi = static_cast<int32_t>(f);
      EXPECT_EQ(productionList(fi), c.list(fi)) << "feature " << f;
      testing::internal::CaptureStdout();
      printList(fi);
      std::fflush(stdout);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printList(fi)) << "feature " << f;
    }
    clearFlags();
  }
}

// ---- checks and labelling ---------------------------------------------------------------

// One last step with the check due: the field and pair tests and the labelling on the
// cultures that the step leaves, against the all-pairs forms.
TEST(ModelMixedChecks, FieldTestPairTestAndLabelsAgree) {
  std::mt19937_64 pick(23);
  const double fields[] = {0, 0.2, 0.5, 1};
  for (int trial = 0; trial < 300; ++trial) {
    const int64_t seed = 5000 + trial;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto agents = static_cast<int64_t>(1 + pick() % 50);
    const auto F = static_cast<uint32_t>(pick() % 4);  // 0 included: one group of everybody
    const auto T = static_cast<uint32_t>(1 + pick() % 3);
    const double b = fields[pick() % 4];
    readCulture(agents, F, T, b, seed);
    t = t_sim = 9;
    contachequeo = 10000000;  // above the threshold: this step checks
    dynamic();
    EXPECT_EQ(t, t_sim);
    const std::vector<int32_t> rowsOfModa(moda.begin(), moda.begin() + F);
    plain::Cultures cultures(static_cast<std::size_t>(agents));
    for (int64_t i = 0; i < agents; ++i) for (int64_t f = 0; f < static_cast<int64_t>(F); ++f) cultures[i].push_back(traitOf(i, f));

    bool ncSet = false;
    EXPECT_EQ(activocampo, plain::fieldTest(cultures, rowsOfModa, b, &ncSet));
    EXPECT_EQ(nc == -1, ncSet);
    const int32_t pairs = plain::pairTest(cultures, b);
    EXPECT_EQ(activo != 0, pairs != 0);
    EXPECT_EQ(nv == -1, pairs == 0);

    const plain::Labels labels = plain::labelMixed(cultures);
    EXPECT_EQ(std::vector<int64_t>(tmp.begin(), tmp.begin() + agents + 1), labels.tmp);
    EXPECT_EQ(std::vector<int64_t>(colores.begin(), colores.begin() + agents + 1), labels.colores);
  }
}

TEST(ModelMixedChecks, WorkedLabellingExamples) {
  // The six-agent example with cultures A, B, A, C, B, A, worked out by hand.
  const plain::Cultures six{{0}, {1}, {0}, {2}, {1}, {0}};
  const plain::Labels mixed = plain::labelMixed(six);
  EXPECT_EQ(mixed.colores, (std::vector<int64_t>{2, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(mixed.tmp, (std::vector<int64_t>{0, 0, 0, 0, 1, 1, 2}));  // 0,0,1,0,2,1 and entry 6 sorted
  const plain::Labels network = plain::labelNetwork(six);
  EXPECT_EQ(network.colores, (std::vector<int64_t>{3, 2, 0, 1, 0, 0, 0}));
  EXPECT_EQ(network.tmp, (std::vector<int64_t>{0, 0, 0, 0, 1, 1, 3}));  // 0,1,0,3,1,0 and entry 6
}

// ---- whole runs -------------------------------------------------------------------------

// Command lines chosen by hand for the paths that random lines rarely reach.
TEST(ModelNolatticeRuns, ChosenCommandLines) {
  const std::vector<std::vector<std::string>> lines = {
      {},                                          // no argument at all
      {"10", "0"},                                 // too few
      {"abc", "0", "5", "2", "2", "0.5"},          // simT without digits
      {"10", "x", "5", "2", "2", "0.5"},           // tranT without digits
      {"10", "0", "abc", "2", "2", "0.5"},         // size
      {"10", "0", "5"},                            // no dynamics arguments
      {"10", "0", "5", "2", "2"},                  // one dynamics argument short
      {"10", "0", "5", "x", "2", "0.5"},           // features
      {"10", "0", "5", "10001", "2", "0.5"},       // features above the census table
      {"10", "0", "5", "10000", "1", "0.5"},       // the largest feature count
      {"10", "0", "5", "2", "0", "0.5"},           // traits 0
      {"10", "0", "5", "2", "2147483648", "0.5"},  // traits beyond signed 32-bit
      {"10", "0", "5", "2", "2", "nan"},           // probability not a number
      {"10", "0", "5", "2", "2", "inf"},
      {"10", "0", "5", "2", "2", "1.5"},
      {"10", "0", "5", "2", "2", "-0.1"},
      {"10", "0", "5", "2", "2", "0.5", "7"},  // one too many
      {"10", "0", "0", "2", "2", "0.5"},       // no agents: error 7
      {"10", "0", "-3", "2", "2", "0.5"},      // negative size: error 2 after the header
      {"0", "0", "6", "2", "3", "0.5"},        // simT 0: one report from no labelling
      {"12abc", "3x", "250x", "3x", "4y", "0.25z"},  // numbers followed by other text
      {"40", "20", "1", "3", "4", "0"},              // a lone agent, partner steps only
      {"40", "20", "1", "3", "4", "1"},              // a lone agent, field steps only
      {"300", "50", "2", "3", "3", "0.3"},           // two agents
      {"500", "100", "8", "4", "1", "0.7"},          // one trait
      {"2000", "0", "30", "3", "5", "0"},            // B 0
      {"2000", "0", "30", "3", "5", "1"},            // B 1
      {"200", "0", "12", "2", "3000", "0.1"},        // traits far above the agents
      {"18446744073709551615", "5", "4", "2", "2", "0.5"},  // simT 2^64 - 1: no measured step
      {"9223372036854775808", "5", "4", "2", "2", "0.5"},   // simT 2^63
      {"5", "18446744073709551615", "4", "2", "2", "0.5"},  // tranT 2^64 - 1: no transient
      {"5", "-3", "4", "2", "2", "0.5"},                    // a minus sign wraps to 2^64 - 3
      {"-2", "12", "4", "2", "2", "0.25"},  // t meets t_sim (2^64 - 2) in the transient: labelled, no report
      // Past the first check at call 10000001.
      {"10000005", "0", "3", "2", "1", "0.5"},  // all agents alike: the check stops the run
      {"10000002", "0", "2", "3", "3", "0.5"},  // two agents that have long agreed
      {"5", "10000003", "4", "2", "1", "0.3"},  // the stop ends the transient; measured from 1
      {"0", "10000001", "3", "1", "1", "0"},    // the last transient step checks: no result line
      {"0", "10000000", "3", "1", "1", "0"},    // one step short of the check: the report of t = 0
  };
  int64_t seed = 77;
  for (const auto& line : lines) expectSameRun(plain::Program::nolattice, line, seed++);
  // Seeds 0 and below seed a fresh stream as well, from their magnitude.
  for (const int64_t s : {int64_t{0}, int64_t{-987654321}, int64_t{-9223372036854775807LL - 1}})
    expectSameRun(plain::Program::nolattice, {"300", "20", "6", "2", "3", "0.3"}, s);
}

// Runs without features, which label through an empty block of cultures.
TEST(ModelNolatticeRuns, RunsWithoutFeatures) {
  const std::vector<std::vector<std::string>> lines = {
      {"500", "100", "8", "0", "5", "0.2"},        // partner and field steps with empty cultures
      {"40", "0", "1", "0", "1", "1"},             // a lone agent
      {"-2", "122", "4", "0", "2", "0.25"},        // labelled in the transient, where t meets t_sim
      {"10000003", "0", "3", "0", "4", "0.5"},     // the first check stops the run
  };
  int64_t seed = 300;
  for (const auto& line : lines) expectSameRun(plain::Program::nolattice, line, seed++);
}

// Random small command lines, now and then with an argument that does not read or is out
// of range, or with an argument missing or left over.
TEST(ModelNolatticeRuns, RandomCommandLines) {
  std::mt19937_64 pick(20240601);
  const std::vector<std::string> odd = {"", "abc", " 7", "+5", "-2", "1e3", "0x1A", "nan", "inf", "3.5",
                                        "4294967297", "0", "1", "2.", "-0"};
  auto num = [&](uint64_t lo, uint64_t hi) { return std::to_string(lo + pick() % (hi - lo + 1)); };
  auto sometimesOdd = [&](std::string value) { return pick() % 14 == 0 ? odd[pick() % odd.size()] : value; };
  const std::vector<std::string> fields = {"0", "1", "0.05", "0.3", "0.5", "0.9", "0.125"};
  // Sizes that read as billions would only measure the machine's memory.
  auto size = [&]() {
    std::string s = sometimesOdd(num(1, 30));
    return s == "4294967297" ? "0" : s;
  };
  for (int trial = 0; trial < 110; ++trial) {
    std::vector<std::string> args;
    args.push_back(sometimesOdd(num(0, 3000)));
    args.push_back(sometimesOdd(pick() % 3 == 0 ? "0" : num(0, 800)));
    args.push_back(size());
    args.push_back(sometimesOdd(num(0, 4)));
    args.push_back(sometimesOdd(pick() % 12 == 0 ? num(1100, 1600) : num(1, 5)));
    args.push_back(sometimesOdd(pick() % 4 == 0 ? std::to_string(static_cast<double>(pick() % 1000) / 1000)
                                                : fields[pick() % fields.size()]));
    if (pick() % 25 == 0) args.pop_back();
    if (pick() % 25 == 0) args.push_back("1");
    expectSameRun(plain::Program::nolattice, args, static_cast<int64_t>(pick() % 100000));
  }
}

}  // namespace
