// Trait census: records of the traits present, counts, the mode and its tie-breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dynamics/census.h"
#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "support/support.h"

namespace {

// A one-feature population holding trait v count[v] times.
void buildColumn(uint32_t traitCount, const std::vector<int>& count) {
  std::vector<std::vector<int32_t>> rows;
  for (std::size_t v = 0; v < count.size(); ++v)
    for (int k = 0; k < count[v]; ++k) rows.push_back({static_cast<int32_t>(v)});
  setCultures(traitCount, rows);
}

int32_t modeTrait(int32_t f) { return traitOfRank(moda[f], f); }

// Moves one agent's count in feature f from the trait of rank `from` to rank `to`, the way
// a copy does.
void moveOne(int32_t from, int32_t to, int32_t f) {
  incre(to, f);
  decre(from, f);
  flagFeature(f);
}

std::string printed(int32_t f) {
  ::testing::internal::CaptureStdout();
  printList(f);
  return ::testing::internal::GetCapturedStdout();
}

TEST(Census, RecordsOnlyThePresentTraitsInRankOrder) {
  // Feature 0 holds traits 7, 2, 5; feature 1 holds 0 and 9.
  setCultures(10, {{7, 0}, {2, 9}, {5, 9}, {7, 9}});
  ASSERT_EQ(censusSize(0), 3);
  EXPECT_EQ(traitOfRank(0, 0), 2);
  EXPECT_EQ(traitOfRank(1, 0), 5);
  EXPECT_EQ(traitOfRank(2, 0), 7);
  EXPECT_EQ(censusCount(0, 0), 1);
  EXPECT_EQ(censusCount(1, 0), 1);
  EXPECT_EQ(censusCount(2, 0), 2);
  ASSERT_EQ(censusSize(1), 2);
  EXPECT_EQ(traitOfRank(0, 1), 0);
  EXPECT_EQ(traitOfRank(1, 1), 9);
  EXPECT_EQ(censusCount(1, 1), 3);
  // The cultures now hold ranks.
  const std::vector<int32_t> ranks = {2, 0, 0, 1, 1, 1, 2, 1};
  EXPECT_EQ(allTraits(), ranks);
  // Every flag served and cleared.
  EXPECT_EQ(copimoda, std::vector<int32_t>({0, 0, 0}));
}

TEST(Census, ModeTieBreaks) {
  struct Case {
    const char* what;
    std::vector<int> count;  // agents per trait value 0, 1, 2, ...
    int32_t mode;            // worked out: highest trait among the largest counts
  };
  const std::vector<Case> cases = {
      {"counts 3,5,5,1 from the highest trait down", {1, 5, 5, 3}, 2},
      {"all counts equal", {2, 2, 2, 2}, 3},
      {"single largest at the lowest trait", {4, 3, 3, 3}, 0},
      {"tie between the two lowest traits", {3, 3, 1}, 1},
      {"tie between the ends", {5, 1, 5}, 2},
      {"absent traits in between", {2, 0, 0, 2, 0, 1}, 3},
  };
  for (const Case& c : cases) {
    buildColumn(static_cast<uint32_t>(c.count.size()), c.count);
    EXPECT_EQ(modeTrait(0), c.mode) << c.what;
  }
}

TEST(Census, CountDroppedToZeroKeepsItsRecord) {
  // Traits 0, 1, 2 once each: mode 2 (tie to the highest). The agent with 2 moves to 0.
  buildColumn(3, {1, 1, 1});
  ASSERT_EQ(modeTrait(0), 2);
  moveOne(2, 0, 0);
  moda_t();
  clearFlags();
  EXPECT_EQ(censusSize(0), 3);
  EXPECT_EQ(censusCount(2, 0), 0);
  EXPECT_EQ(modeTrait(0), 0);  // 2 agents against 1 and 0
  EXPECT_EQ(printed(0), "\t2,0\t1,1\t0,2 Feature=0\n");
  // The first (highest) record stays at 0 and does not win against a positive count.
  moveOne(0, 1, 0);
  moda_t();
  clearFlags();
  EXPECT_EQ(modeTrait(0), 1);  // counts 0 (trait 2), 2 (trait 1), 1 (trait 0)
}

TEST(Census, UnflaggedFeatureKeepsItsMode) {
  // Two features, both with mode 1 at the start.
  setCultures(2, {{1, 1}, {1, 1}, {0, 0}});
  ASSERT_EQ(modeTrait(0), 1);
  ASSERT_EQ(modeTrait(1), 1);
  // Two agents move to 0 in both features; only feature 1 is flagged.
  incre(0, 0);
  decre(1, 0);
  incre(0, 0);
  decre(1, 0);
  moveOne(1, 0, 1);
  moveOne(1, 0, 1);
  EXPECT_EQ(copimoda[0], 0);
  EXPECT_EQ(copimoda[1], 1);
  moda_t();
  EXPECT_EQ(modeTrait(0), 1);  // stale: its counts changed without a flag
  EXPECT_EQ(modeTrait(1), 0);
  EXPECT_EQ(copimoda[1], 1);   // moda_t leaves the flags to its callers
  clearFlags();
  EXPECT_EQ(copimoda[1], 0);
  flagFeature(0);
  moda_t();
  clearFlags();
  EXPECT_EQ(modeTrait(0), 0);
}

TEST(Census, FlaggingTwiceRefreshesOnce) {
  buildColumn(3, {2, 1, 0});
  flagFeature(0);
  flagFeature(0);
  EXPECT_EQ(copimoda[0], 1);
  moveOne(0, 1, 0);
  moveOne(0, 1, 0);
  moda_t();
  clearFlags();
  EXPECT_EQ(copimoda[0], 0);
  EXPECT_EQ(modeTrait(0), 1);
}

TEST(Census, PrintListFormat) {
  // Feature 1 holds traits 4 (twice) and 1 (once); feature 0 holds 3 and 0.
  setCultures(5, {{3, 4}, {0, 1}, {3, 4}});
  EXPECT_EQ(printed(1), "\t4,2\t1,1 Feature=1\n");
  EXPECT_EQ(printed(0), "\t3,2\t0,1 Feature=0\n");
}

TEST(Census, EmptyPopulationHasEmptyLists) {
  // No agent: every list is empty after pruning, the mode computation reads no record.
  nn = 0;
  features = 2;
  traits = 3;
  allocateCulturalState();
  moda.assign(3, 0);
  copimoda.assign(3, 0);
  buildCensus();
  moda_t();
  clearFlags();
  EXPECT_EQ(censusSize(0), 0);
  EXPECT_EQ(censusSize(1), 0);
  EXPECT_EQ(printed(1), " Feature=1\n");
}

TEST(Census, LargeTraitCountsGiveTheSameCensus) {
  // Traits far above the population are ranked by another path; the census must not depend
  // on which path served it. The same cultures with 1024 traits and with 5000 traits.
  const std::vector<std::vector<int32_t>> rows = {
      {1000, 3, 17}, {3, 3, 1023}, {1000, 512, 17}, {0, 512, 17}, {1023, 3, 0}};
  setCultures(1024, rows);
  const std::vector<int32_t> ranksSmall = allTraits();
  std::vector<std::string> listsSmall;
  std::vector<int32_t> modeSmall;
  for (int32_t f = 0; f < 3; ++f) {
    listsSmall.push_back(printed(f));
    modeSmall.push_back(modeTrait(f));
  }
  setCultures(5000, rows);
  EXPECT_EQ(allTraits(), ranksSmall);
  for (int32_t f = 0; f < 3; ++f) {
    EXPECT_EQ(printed(f), listsSmall[f]) << "feature " << f;
    EXPECT_EQ(modeTrait(f), modeSmall[f]) << "feature " << f;
  }
  // Worked out by hand from the rows above.
  EXPECT_EQ(listsSmall[0], "\t1023,1\t1000,2\t3,1\t0,1 Feature=0\n");
  EXPECT_EQ(modeSmall[0], 1000);
  EXPECT_EQ(modeSmall[1], 3);    // 3 three times, 512 twice
  EXPECT_EQ(modeSmall[2], 17);

  // Values near the top of the signed range, with a tie: the higher trait wins.
  setCultures(2147483647, {{2147483646}, {5}, {2147483646}, {5}, {70000}});
  ASSERT_EQ(censusSize(0), 3);
  EXPECT_EQ(printed(0), "\t2147483646,2\t70000,1\t5,2 Feature=0\n");
  EXPECT_EQ(modeTrait(0), 2147483646);
}

TEST(Census, MatchesStraightCountingOnRandomPopulations) {
  // Seeded trials against a plain count of every trait value per feature.
  for (int64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    set_rand_seed(seed);
    const int n = int_unif(1, 12);
    const int F = int_unif(1, 4);
    const uint32_t q = static_cast<uint32_t>(seed % 3 == 0 ? int_unif(2000, 9000) : int_unif(1, 6));
    std::vector<std::vector<int32_t>> rows(n, std::vector<int32_t>(F));
    for (auto& r : rows)
      for (auto& v : r) v = int_unif(0, static_cast<int32_t>(q) - 1);
    setCultures(q, rows);
    for (int32_t f = 0; f < F; ++f) {
      std::map<int32_t, int> count;
      for (const auto& r : rows) ++count[r[f]];
      ASSERT_EQ(censusSize(f), static_cast<int32_t>(count.size()));
      int32_t rank = 0;
      int best = -1;
      int32_t mode = -1;
      for (const auto& [value, c] : count) {
        ASSERT_EQ(traitOfRank(rank, f), value);
        ASSERT_EQ(censusCount(rank, f), c);
        if (c >= best) {  // ascending values: the last of the largest counts is the highest
          best = c;
          mode = value;
        }
        ++rank;
      }
      ASSERT_EQ(modeTrait(f), mode);
      for (int i = 0; i < n; ++i) ASSERT_EQ(traitOfRank(traitOf(i, f), f), rows[i][f]);
    }
  }
}

}  // namespace
