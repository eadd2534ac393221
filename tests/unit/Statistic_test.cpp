// Final statistics: the result line and its single-precision fractions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kovra/kovra.h"

namespace {

// Runs statistics for a population of `agents` whose recorded group sizes are `sizes`
// (colores without its last entry, which the labelling leaves at 0).
std::string report(uint32_t F, double b, uint32_t q, int64_t agents, std::vector<int64_t> sizes) {
  nn = agents;
  features = F;
  B = b;
  traits = q;
  sizes.resize(static_cast<std::size_t>(agents), 0);
  sizes.push_back(0);
  colores = sizes;
  t = t_sim = 40;
  ::testing::internal::CaptureStdout();
  statistics();
  return ::testing::internal::GetCapturedStdout();
}

TEST(StatisticsReport, ResultLines) {
  struct Case {
    const char* what;
    uint32_t F;
    double b;
    uint32_t q;
    int64_t agents;
    std::vector<int64_t> sizes;
    const char* line;
  };
  const std::vector<Case> cases = {
      // Worked by hand: 60 / 100 and 25 / 100.
      {"largest and second", 3, 0.1, 10, 100, {0, 25, 0, 0, 60, 0, 3, 1}, "3\t0.100\t10\t0.600000\t0.250000\n"},
      // Single precision worked by hand: 27 / 29 as a float is 0.93103451, a double
      // quotient would print 0.931034.
      {"single precision", 2, 0.5, 4, 29, {27}, "2\t0.500\t4\t0.931035\t0.000000\n"},
      // A largest recorded size of exactly 1 prints 0; the second keeps no such rule.
      {"largest equals one", 5, 0.25, 3, 4, {1, 1, 0, 0}, "5\t0.250\t3\t0.000000\t0.250000\n"},
      {"largest two is kept", 5, 0.25, 3, 4, {2, 1, 0, 0}, "5\t0.250\t3\t0.500000\t0.250000\n"},
      // Two largest groups of equal size print the same fraction twice.
      {"tie", 4, 0.75, 6, 8, {3, 0, 3, 0, 1}, "4\t0.750\t6\t0.375000\t0.375000\n"},
      // Consensus of 100 agents in the unstructured population records 99.
      {"consensus", 10, 0.0, 1, 100, {99}, "10\t0.000\t1\t0.990000\t0.000000\n"},
      // No labelling has happened: every entry 0.
      {"nothing recorded", 0, 1.0, 7, 5, {}, "0\t1.000\t7\t0.000000\t0.000000\n"},
      // B with three decimals, rounded: 0.12345 -> 0.123, 0.9996 -> 1.000; 2 / 3 and 1 / 3
      // in single precision are 0.66666669 and 0.33333334.
      {"B rounded down", 1, 0.12345, 2, 3, {2}, "1\t0.123\t2\t0.666667\t0.000000\n"},
      {"B rounded up", 1, 0.9996, 2, 3, {1, 1}, "1\t1.000\t2\t0.000000\t0.333333\n"},
      // A single agent records 0 for its group of one.
      {"one agent", 3, 0.5, 2, 1, {0}, "3\t0.500\t2\t0.000000\t0.000000\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report(c.F, c.b, c.q, c.agents, c.sizes), c.line) << c.what;
    EXPECT_TRUE(std::is_sorted(colores.begin(), colores.end())) << c.what;
  }
}

TEST(StatisticsReport, SilentBeforeTheLastStep) {
  nn = 4;
  features = 2;
  B = 0.5;
  traits = 2;
  colores = {0, 2, 0, 1, 0};
  for (const int64_t now : {0, 39, 41, -40}) {
    t = now;
    t_sim = 40;
    ::testing::internal::CaptureStdout();
    statistics();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "t " << now;
    EXPECT_EQ(colores, std::vector<int64_t>({0, 2, 0, 1, 0})) << "t " << now;  // not sorted
  }
}

}  // namespace
