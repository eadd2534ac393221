// Random toolkit: known answers of the uniform stream, typed draws and derived distributions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "harness/straight_stream.h"
#include "kovra/func_tk.h"
#include "kovra/state.h"

namespace {

// The straightforward stream seeded from magnitude m, as set_rand_seed(m) seeds it; 2^63
// comes from the most negative seed.
StraightStream straightFrom(uint64_t m) {
  return StraightStream(m <= 9223372036854775807ull ? static_cast<int64_t>(m) : std::numeric_limits<int64_t>::min());
}

// The first `count` numbers of the straightforward stream seeded from magnitude m: the
// expected numbers, made without the block stream under test.
std::vector<double> straightDraws(uint64_t m, int count) {
  StraightStream straight = straightFrom(m);
  std::vector<double> u;
  for (int k = 0; k < count; ++k) u.push_back(straight.draw());
  return u;
}

// The next `count` numbers of the stream.
std::vector<double> drawMany(int count) {
  std::vector<double> u;
  for (int k = 0; k < count; ++k) u.push_back(ran3(1));
  return u;
}

// Reseeds with `seed` and skips `skip` numbers, so that the next draw gets a known number.
void seedAndSkip(int64_t seed, int skip) {
  set_rand_seed(seed);
  for (int k = 0; k < skip; ++k) ran3(1);
}

// Positions in the stream where a particular number stands, found by scanning the
// straightforward stream; each test checks the number before it relies on it.
constexpr int64_t zeroSeed = 4557496;      // v = 0 after 66 skipped numbers
constexpr int zeroSkip = 66;
constexpr int64_t maxSeed = 278146;        // v = 999999999 after 536 skipped numbers
constexpr int maxSkip = 536;
constexpr int64_t nearOneSeed = 992887;    // v = 999999984 after 24 skipped numbers
constexpr int nearOneSkip = 24;

// Sets the waiting Gaussian value aside, whichever state a former test left it in: a call
// that consumes no number has just returned the waiting value.
void drainGaussian() {
  const uint64_t before = drawCount();
  double_gaussian(0, 1);
  if (drawCount() != before) double_gaussian(0, 1);
}

TEST(RandomStream, ValuesAfterSeedOne) {
  set_rand_seed(1);
  // Known answers of the stream for seed 1, computed independently of this code.
  EXPECT_DOUBLE_EQ(ran3(1), 0.066896807);
  EXPECT_DOUBLE_EQ(ran3(1), 0.435131168);
  EXPECT_DOUBLE_EQ(ran3(1), 0.021331340);
  // The seeding call itself returns 0.684166266, a known answer too; set_rand_seed throws it
  // away, but ran3 with a negative argument returns it.
  EXPECT_DOUBLE_EQ(ran3(-1), 0.684166266);
  EXPECT_DOUBLE_EQ(ran3(1), 0.066896807);
}

TEST(RandomStream, ExactQuotient) {
  // The result is the true quotient v / 1e9: multiplying by 1e-9 would differ in the last bit.
  StraightStream straight(1);
  set_rand_seed(1);
  for (int k = 0; k < 2000; ++k) {
    const int64_t v = straight.drawWhole();
    const double u = ran3(1);
    ASSERT_EQ(u, static_cast<double>(v) / 1000000000.0) << "draw " << k;
  }
}

TEST(RandomStream, IntUnifSequenceAfterSeedOne) {
  set_rand_seed(1);
  // Known answer: trunc(10 u) of the first five numbers after set_rand_seed(1).
  const std::vector<int32_t> expected = {0, 4, 0, 1, 8};
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(int_unif(0, 9), expected[k]) << k;
}

TEST(RandomStream, MatchesTheStraightforwardStreamForManySeeds) {
  // Seeds chosen around the places where the seeding arithmetic changes: the start value
  // 161803398 - m is positive, zero, negative (161803399 .. 1161803397), and wraps again.
  // (Magnitude 0 reseeds only a fresh generator; FreshStream covers it.)
  const std::vector<uint64_t> magnitudes = {
      1,          2,          5,          54,         55,
      161803397,  161803398,  161803399,  500000000,  999999999,  1000000000,
      1161803397, 1161803398, 1161803399, 4000000000, 123456789012345678ull,
      9223372036854775807ull, 9223372036854775808ull};
  for (const uint64_t m : magnitudes) {
    SCOPED_TRACE("seed magnitude " + std::to_string(m));
    StraightStream straight = straightFrom(m);
    if (m <= 9223372036854775807ull)
      set_rand_seed(static_cast<int64_t>(m));
    else
      set_rand_seed(std::numeric_limits<int64_t>::min());
    for (int k = 0; k < 300; ++k) {
      const double expected = straight.draw();
      const double u = ran3(1);
      ASSERT_EQ(u, expected) << "draw " << k;
      ASSERT_GE(u, 0.0);
      ASSERT_LE(u, 0.999999999);
    }
  }
}

TEST(RandomStream, LookAheadShowsTheNumbersThatDrawsThenReturn) {
  // Random mixes of draws, looks ahead, skips and reseeds over many blocks of the stream: a
  // look shows exactly the numbers the coming draws return, a skip takes them, and the count
  // of numbers drawn follows both.
  std::mt19937_64 pick(17);
  for (int trial = 0; trial < 20; ++trial) {
    const auto seedValue = static_cast<int64_t>(1 + pick() % 1000000);
    SCOPED_TRACE("trial " + std::to_string(trial) + " seed " + std::to_string(seedValue));
    set_rand_seed(seedValue);
    StraightStream straight(seedValue);
    std::vector<double> expected;  // the straightforward stream's numbers not yet taken
    auto refill = [&](std::size_t need) {
      while (expected.size() < need) expected.push_back(straight.draw());
    };
    uint64_t taken = drawCount();
    for (int op = 0; op < 3000; ++op) {
      const auto kind = static_cast<unsigned>(pick() % 10);
      if (kind < 4) {
        refill(1);
        ASSERT_EQ(ran3(1), expected.front()) << "op " << op;
        expected.erase(expected.begin());
        ++taken;
      } else if (kind < 9) {
        const double* w = upcomingDraws();
        refill(kUpcoming);
        for (int i = 0; i < kUpcoming; ++i) ASSERT_EQ(w[i], expected[i]) << "op " << op << " entry " << i;
        const int k = static_cast<int>(pick() % (kUpcoming + 1));
        skipDraws(k);
        expected.erase(expected.begin(), expected.begin() + k);
        taken += static_cast<uint64_t>(k);
      } else {
        // A skip without a look first, as far as a caller may skip.
        const int k = static_cast<int>(pick() % 65);
        skipDraws(k);
        refill(static_cast<std::size_t>(k));
        expected.erase(expected.begin(), expected.begin() + k);
        taken += static_cast<uint64_t>(k);
      }
      ASSERT_EQ(drawCount(), taken) << "op " << op;
    }
  }
}

// The n-th number after seeding, n = 10000 and 1000000, against the straightforward stream
// drawn as far: the fast stream reaches it once by single draws (a block made each time the
// last one is used up, nothing kept from it) and once by looks and skips of up to 64 numbers
// (blocks made while numbers are still waiting, which move to the front), so both ways of
// making a block carry the recurrence over thousands of blocks.
TEST(RandomStream, FarIntoTheStream) {
  struct Case {
    int64_t seed;
    int64_t n;
  };
  const Case cases[] = {{1, 10000}, {1, 1000000}, {987654321, 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed) + ", number " + std::to_string(c.n));
    StraightStream straight(c.seed);
    for (int64_t k = 1; k < c.n; ++k) straight.draw();
    std::vector<double> following;  // the n-th number and the ones after it
    for (int k = 0; k < kUpcoming; ++k) following.push_back(straight.draw());
    const double expected = following[0];

    set_rand_seed(c.seed);
    const uint64_t start = drawCount();
    for (int64_t k = 1; k < c.n; ++k) ran3(1);
    EXPECT_EQ(ran3(1), expected) << "by single draws";
    EXPECT_EQ(drawCount() - start, static_cast<uint64_t>(c.n));

    set_rand_seed(c.seed);
    const uint64_t restart = drawCount();
    int64_t left = c.n - 1;  // numbers to pass before the n-th
    while (left > 0) {
      const int k = static_cast<int>(std::min<int64_t>(left, left % 3 == 0 ? kUpcoming : 64));
      if (k <= kUpcoming) upcomingDraws();  // a look first, as the steps do
      skipDraws(k);
      left -= k;
    }
    const double* w = upcomingDraws();
    for (int k = 0; k < kUpcoming; ++k) EXPECT_EQ(w[k], following[static_cast<std::size_t>(k)]) << "look entry " << k;
    EXPECT_EQ(ran3(1), expected);
    EXPECT_EQ(drawCount() - restart, static_cast<uint64_t>(c.n));
  }
}

// What the stream's saved state brings back: a state saved at any place in a block, with a
// normal value waiting or not, and loaded again, even into a stream seeded otherwise, gives
// the numbers, the normal values and the count that followed the save.
TEST(RandomStream, SavedStateRestoresTheStream) {
  struct Case {
    const char* what;
    int64_t seed;
    int skip;       // numbers drawn one by one after seeding, before the save
    bool look;      // a look at the coming numbers just before the save
    bool gaussian;  // a normal value waits at the save
  };
  // set_rand_seed takes the first number of a block of 512, so 511 more empty it.
  const Case cases[] = {
      {"just after seeding", 3, 0, false, false},
      {"inside the first block", 3, 100, false, false},
      {"block used up", 4, 511, false, false},
      {"first number of the next block", 4, 512, false, false},
      {"a look that made a block while 6 numbers waited", 5, 505, true, false},
      {"far on, with a normal value waiting", 6, 5000, false, true},
      {"a look and a normal value waiting", 7, 1200, true, true},
  };
  constexpr int following = 1500;  // numbers compared after the save, past two refills
  struct Taken {
    double normal = 0;  // one normal value: the waiting one when there is one
    std::vector<double> numbers;
    uint64_t drawn = 0;  // numbers drawn since the process started, after all of them
  };
  const auto take = [] {
    Taken t;
    t.normal = double_gaussian(0, 1);
    t.numbers = drawMany(following);
    t.drawn = drawCount();
    return t;
  };
  // The polar method on the straightforward stream: the pair of normal values that
  // double_gaussian(0, 1) returns, the first at once and the second at the next call.
  const auto polarPair = [](StraightStream& straight) {
    double p1, p2, rsq;
    do {
      p1 = straight.draw() * 2 - 1;
      p2 = straight.draw() * 2 - 1;
      rsq = p1 * p1 + p2 * p2;
    } while (rsq >= 1 || rsq == 0);
    const double fac = std::sqrt(std::log(rsq) * -2.0 / rsq);
    return std::pair<double, double>{p2 * fac, p1 * fac};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drainGaussian();
    set_rand_seed(c.seed);
    StraightStream straight(c.seed);
    for (int k = 0; k < c.skip; ++k) {
      ran3(1);
      straight.draw();
    }
    double expectedNormal = 0;
    if (c.gaussian) {
      double_gaussian(0, 1);  // leaves its pair's second value waiting
      expectedNormal = polarPair(straight).second;
    }
    if (c.look) upcomingDraws();
    StateWriter saved;
    saveStream(saved);
    const std::string bytes = saved.bytes();
    const Taken first = take();

    // What followed the save is the straightforward stream's at that place.
    if (!c.gaussian) expectedNormal = polarPair(straight).first;
    EXPECT_DOUBLE_EQ(first.normal, expectedNormal);
    std::vector<double> expected;
    for (int k = 0; k < following; ++k) expected.push_back(straight.draw());
    ASSERT_EQ(first.numbers, expected);

    // Loaded into the same stream, further on.
    {
      StateReader r(bytes);
      ASSERT_TRUE(loadStream(r));
      EXPECT_TRUE(r.atEnd());
    }
    const Taken again = take();
    EXPECT_EQ(again.normal, first.normal);
    EXPECT_EQ(again.numbers, first.numbers);
    EXPECT_EQ(again.drawn, first.drawn);

    // Loaded into a stream seeded otherwise, where a normal value waits when none did at the
    // save, and none when one did.
    set_rand_seed(c.seed + 1000);
    drawMany(777);
    drainGaussian();
    if (!c.gaussian) double_gaussian(0, 1);
    {
      StateReader r(bytes);
      ASSERT_TRUE(loadStream(r));
    }
    const Taken elsewhere = take();
    EXPECT_EQ(elsewhere.normal, first.normal);
    EXPECT_EQ(elsewhere.numbers, first.numbers);
    EXPECT_EQ(elsewhere.drawn, first.drawn);

    // Saved again right after the load, the state is the same bytes.
    StateReader r(bytes);
    ASSERT_TRUE(loadStream(r));
    StateWriter resaved;
    saveStream(resaved);
    EXPECT_TRUE(resaved.bytes() == bytes);
  }
}

TEST(RandomStream, NegativeStartValueStillFillsTheTableInRange) {
  // Every seed whose start value is negative; sampled over the whole stretch.
  for (int64_t s = 161803399; s <= 1161803397; s += 9876543) {
    SCOPED_TRACE("seed " + std::to_string(s));
    StraightStream straight(s);
    for (const int64_t v : straight.table()) {
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 999999999);
    }
    set_rand_seed(s);
    for (int k = 0; k < 110; ++k) {  // two full turns of the table
      const double u = ran3(1);
      ASSERT_EQ(u, straight.draw()) << "draw " << k;
      ASSERT_GE(u, 0.0);
      ASSERT_LT(u, 1.0);
    }
  }
}

TEST(RandomStream, CongruentSeedsGiveTheSameStream) {
  struct Case {
    int64_t a, b;  // magnitudes congruent modulo 1000000000
  };
  const Case cases[] = {
      {5, 1000000005},                 // start values 161803393 and -838196607
      {1, 3000000001},                 // 1 and 3 * 10^9 + 1
      {161803398, 1161803398},         // start value 0, and -10^9 whose remainder is 0
      {854775807, 9223372036854775807},  // 2^63 - 1 = 9223372036 * 10^9 + 854775807
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    set_rand_seed(c.a);
    const std::vector<double> first = drawMany(200);
    set_rand_seed(c.b);
    EXPECT_EQ(drawMany(200), first);
    // ran3 with a negative argument reseeds from the magnitude as well.
    ran3(-c.b);
    EXPECT_EQ(drawMany(200), first);
  }
  // The most negative seed has the magnitude 2^63 = 9223372036 * 10^9 + 854775808.
  set_rand_seed(854775808);
  const std::vector<double> first = drawMany(200);
  set_rand_seed(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(drawMany(200), first);
  ran3(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(drawMany(200), first);
}

TEST(RandomStream, ReseedingForgetsEverything) {
  set_rand_seed(7);
  const std::vector<double> first = drawMany(100);
  set_rand_seed(7);
  drawMany(37);  // any position in the table
  set_rand_seed(7);
  EXPECT_EQ(drawMany(100), first);
}

TEST(RandomStream, SeedZeroOnASeededStreamOnlyDraws) {
  set_rand_seed(1);
  const uint64_t before = drawCount();
  set_rand_seed(0);  // ran3(0): an ordinary draw, 0.066896807, thrown away
  EXPECT_EQ(drawCount(), before + 1);
  EXPECT_DOUBLE_EQ(ran3(1), 0.435131168);
  // A negative seed is ran3 with a positive argument: also only a draw once seeded, so
  // after the seeding, set_rand_seed(0), one draw and set_rand_seed(-5) comes the fourth number.
  const std::vector<double> u = straightDraws(1, 4);
  set_rand_seed(1);
  set_rand_seed(0);
  ran3(1);
  set_rand_seed(-5);
  EXPECT_EQ(ran3(1), u[3]);
}

TEST(RandomStream, EveryCallConsumesOneNumber) {
  const std::vector<double> u = straightDraws(3, 7);
  set_rand_seed(3);
  const uint64_t before = drawCount();
  short_unif(0, 5);
  int_unif(0, 5);
  long_unif(0, 5);
  float_unif(0, 5);
  double_unif(0, 5);
  ran3(1);
  EXPECT_EQ(ran3(1), u[6]);  // six calls, six numbers
  EXPECT_EQ(drawCount(), before + 7);
  set_rand_seed(3);
  EXPECT_EQ(drawCount(), before + 8);  // the seeding call draws one number too
}

// A process whose generator was never seeded. Each case runs in a fresh copy of this
// program, which runs the test body again up to the case: the body must therefore not touch
// the generator, and the expected streams come from the straightforward stream.
class FreshStream : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::string streamText(const std::vector<double>& u) {
  std::string text;
  char buffer[32];
  for (const double v : u) {
    std::snprintf(buffer, sizeof buffer, "%.9f ", v);
    text += buffer;
  }
  return text;
}

// The stream after seeding from `magnitude`, as text.
std::string straightText(uint64_t magnitude, int count) { return streamText(straightDraws(magnitude, count)); }

// Prints `count` more numbers of the stream on standard error and ends the process.
[[noreturn]] void printStreamAndExit(int count) {
  std::fputs(streamText(drawMany(count)).c_str(), stderr);
  std::exit(0);
}

TEST_F(FreshStream, TypedDrawBeforeSeedingSeedsWithOne) {
  // The first call seeds with 1 and returns the seeding number 0.684166266, a known answer of
  // the stream: int_unif(0, 9) of it is 6. The stream then goes on as after set_rand_seed(1).
  const std::string expected = "6 " + straightText(1, 5);
  ASSERT_EQ(expected.substr(0, 25), "6 0.066896807 0.435131168");  // known answers of the stream
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "%d ", int_unif(0, 9));
        printStreamAndExit(5);
      },
      ::testing::ExitedWithCode(0), ::testing::Matcher<const std::string&>(expected));
}

TEST_F(FreshStream, LookAheadBeforeSeedingSeedsWithOne) {
  // A look at the coming numbers before any draw seeds the way a first ran3(1) would: it
  // shows the seeding number 0.684166266 first, then the stream of seed 1.
  const std::string expected = "0.684166266 " + straightText(1, 5);
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "%.9f ", upcomingDraws()[0]);
        skipDraws(1);
        printStreamAndExit(5);
      },
      ::testing::ExitedWithCode(0), ::testing::Matcher<const std::string&>(expected));
}

TEST_F(FreshStream, FirstCallSeedsWhateverItsArgument) {
  // Whatever its argument, the first call seeds from its magnitude: set_rand_seed(5),
  // set_rand_seed(-5), ran3(5) and ran3(-5) give one and the same stream. set_rand_seed(0)
  // and ran3(0) seed a fresh generator with magnitude 0 (once seeded, they only draw).
  struct Case {
    const char* what;
    void (*first)();     // the first call of the process
    uint64_t magnitude;  // what the straightforward stream is seeded from
  };
  const Case cases[] = {
      {"set_rand_seed(5)", [] { set_rand_seed(5); }, 5},
      {"set_rand_seed(-5)", [] { set_rand_seed(-5); }, 5},
      {"ran3(5)", [] { ran3(5); }, 5},
      {"ran3(-5)", [] { ran3(-5); }, 5},
      {"set_rand_seed(0)", [] { set_rand_seed(0); }, 0},
      {"ran3(0)", [] { ran3(0); }, 0},
      {"set_rand_seed of the most negative seed", [] { set_rand_seed(std::numeric_limits<int64_t>::min()); },
       9223372036854775808ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          c.first();
          printStreamAndExit(8);
        },
        ::testing::ExitedWithCode(0), ::testing::Matcher<const std::string&>(straightText(c.magnitude, 8)));
  }
}

TEST(RandomStream, ExtremeNumbers) {
  // The smallest number, 0.0.
  seedAndSkip(zeroSeed, zeroSkip);
  ASSERT_EQ(ran3(1), 0.0);
  seedAndSkip(zeroSeed, zeroSkip);
  EXPECT_EQ(double_unif(0, 1), 0.0);
  seedAndSkip(zeroSeed, zeroSkip);
  EXPECT_EQ(int_unif(0, 9), 0);
  seedAndSkip(zeroSeed, zeroSkip);
  EXPECT_EQ(float_unif(2, 3), 2.0f);
  seedAndSkip(zeroSeed, zeroSkip);
  EXPECT_EQ(long_unif(-5, 5), -5);  // u = 0 gives the lower bound itself

  // The largest number, 0.999999999.
  seedAndSkip(maxSeed, maxSkip);
  ASSERT_EQ(ran3(1), 0.999999999);
  seedAndSkip(maxSeed, maxSkip);
  EXPECT_EQ(int_unif(0, 9), 9);  // 9.99999999 truncates to 9, never 10
  seedAndSkip(maxSeed, maxSkip);
  EXPECT_LT(double_unif(0, 1), 1.0);
  seedAndSkip(maxSeed, maxSkip);
  EXPECT_EQ(int_unif(0, 2147483646), 2147483644);  // 2147483647 - 2.147483647, truncated
  seedAndSkip(maxSeed, maxSkip);
  EXPECT_EQ(short_unif(0, 32766), 32766);  // 32767 - 0.000032767
  seedAndSkip(maxSeed, maxSkip);
  EXPECT_EQ(long_unif(1, 1000000000), 1000000000);  // 999999999 + 1
  // float_unif(0, 1) rounds u = 0.999999999 to the float 1.0: the nearest floats are
  // 1 - 2^-24 = 0.99999994 and 1.0, with the midpoint at 0.9999999702.
  seedAndSkip(maxSeed, maxSkip);
  EXPECT_EQ(float_unif(0, 1), 1.0f);
}

TEST(RandomStream, FloatUnifRoundsToOne) {
  // u = 0.999999984 lies above the midpoint 0.9999999702 between 1 - 2^-24 and 1.
  seedAndSkip(nearOneSeed, nearOneSkip);
  ASSERT_EQ(ran3(1), 0.999999984);
  seedAndSkip(nearOneSeed, nearOneSkip);
  EXPECT_EQ(float_unif(0, 1), 1.0f);
  // Below that midpoint no value rounds up: over a long stretch of the stream, 1.0 comes
  // exactly from the numbers from 0.999999971 upward.
  const std::vector<double> u = straightDraws(11, 200000);
  set_rand_seed(11);
  for (std::size_t k = 0; k < u.size(); ++k) {
    const float f = float_unif(0, 1);
    ASSERT_EQ(f == 1.0f, u[k] >= 0.999999971) << "u " << u[k];
    ASSERT_GE(f, 0.0f);
    ASSERT_LE(f, 1.0f);
  }
}

TEST(RandomStream, EmptyAndSingleRanges) {
  struct Case {
    const char* what;
    int64_t got;
    int64_t expected;  // worked out from the width n = b - a + 1
  };
  set_rand_seed(2);
  const Case cases[] = {
      {"int_unif(7, 7)", int_unif(7, 7), 7},           // n = 1: 7 + u truncates to 7
      {"int_unif(7, 6)", int_unif(7, 6), 7},           // n = 0: a itself
      {"int_unif(-7, -8)", int_unif(-7, -8), -7},      // n = 0
      {"long_unif(0, -1)", long_unif(0, -1), 0},       // n = 0
      {"long_unif(40, 39)", long_unif(40, 39), 40},    // n = 0
      {"long_unif(9, 9)", long_unif(9, 9), 9},         // n = 1
      {"short_unif(3, 2)", short_unif(3, 2), 3},       // n = 0
      {"short_unif(12, 12)", short_unif(12, 12), 12},  // n = 1
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // With a negative bound a single range is not safe: -4 + u truncates toward zero to -3
  // for every u > 0; only u = 0 gives -4.
  seedAndSkip(zeroSeed, zeroSkip);
  EXPECT_EQ(short_unif(-4, -4), -4);
  set_rand_seed(2);
  EXPECT_EQ(short_unif(-4, -4), -3);
}

TEST(RandomStream, NegativeLowerBoundTruncatesTowardZero) {
  // int_unif(-1, 1) = trunc(3u - 1): -1 only for u = 0, 0 for u below two thirds, else 1.
  seedAndSkip(zeroSeed, zeroSkip);
  EXPECT_EQ(int_unif(-1, 1), -1);
  const std::vector<double> u = straightDraws(13, 20000);
  set_rand_seed(13);
  int counts[3] = {0, 0, 0};
  for (const double v : u) {
    const int32_t r = int_unif(-1, 1);
    const int32_t expected = v == 0.0 ? -1 : (v * 3 < 2 ? 0 : 1);
    ASSERT_EQ(r, expected) << "u " << v;
    ++counts[r + 1];
  }
  EXPECT_GT(counts[1], counts[2]);  // about two thirds against one third
}

TEST(RandomStream, TypedDrawsMapTheirNumber) {
  // Each typed draw takes the number u that the straightforward stream yields at its place
  // and maps it with product, then lower bound, then truncation.
  const std::vector<double> u = straightDraws(17, 5000);
  set_rand_seed(17);
  for (std::size_t k = 0; k < u.size(); k += 5) {
    SCOPED_TRACE("draw " + std::to_string(k));
    EXPECT_EQ(int_unif(1, 6), static_cast<int32_t>(u[k] * 6 + 1));
    EXPECT_EQ(long_unif(0, 999), static_cast<int64_t>(u[k + 1] * 1000));
    EXPECT_EQ(short_unif(10, 19), static_cast<int16_t>(u[k + 2] * 10 + 10));
    EXPECT_EQ(double_unif(-2, 2), u[k + 3] * 4 - 2);
    EXPECT_EQ(float_unif(1, 3), static_cast<float>(u[k + 4] * 2.0 + 1.0));
  }
}

TEST(RandomStream, WholeIntRangeWrapsToZeroWidth) {
  // b - a + 1 over the whole 32-bit range is 2^32, which is 0 in 32-bit arithmetic: r = a.
  set_rand_seed(4);
  EXPECT_EQ(int_unif(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
            std::numeric_limits<int32_t>::min());
}

TEST(Distributions, GaussianAfterSeedOne) {
  drainGaussian();
  set_rand_seed(1);
  const uint64_t before = drawCount();
  // p1 = -0.866206386 and p2 = -0.129737664 give rsq = 0.767145; fac = sqrt(-2 ln rsq / rsq);
  // known answers, computed independently: about -0.1078524 and -0.7200874.
  EXPECT_NEAR(double_gaussian(0, 1), -0.1078524, 5e-8);
  EXPECT_EQ(drawCount(), before + 2);
  EXPECT_NEAR(double_gaussian(0, 1), -0.7200874, 5e-8);
  EXPECT_EQ(drawCount(), before + 2);  // the waiting value costs no number
}

TEST(Distributions, GaussianWaitingValueTakesTheLaterScaleAndSurvivesReseeding) {
  drainGaussian();
  set_rand_seed(1);
  const double first = double_gaussian(10, 2);
  EXPECT_NEAR(first, 2 * -0.1078524 + 10, 1e-7);
  set_rand_seed(1);  // does not touch the waiting value
  const uint64_t before = drawCount();
  EXPECT_NEAR(double_gaussian(-1, 3), 3 * -0.7200874 - 1, 2e-7);
  EXPECT_EQ(drawCount(), before);
  // The stream is untouched, so the next pair starts at 0.066896807 again.
  EXPECT_NEAR(double_gaussian(0, 1), -0.1078524, 5e-8);
}

TEST(Distributions, GaussianRedrawsOutsideTheUnitDisc) {
  // Replays the polar method on the numbers of the straightforward stream: pairs with
  // rsq >= 1 or rsq = 0 are thrown away, both numbers anew.
  for (int64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    drainGaussian();
    const std::vector<double> u = straightDraws(static_cast<uint64_t>(seed), 200);
    std::size_t k = 0;
    double p1, p2, rsq;
    do {
      p1 = u[k] + u[k] - 1;
      p2 = u[k + 1] + u[k + 1] - 1;
      rsq = p1 * p1 + p2 * p2;
      k += 2;
    } while (rsq >= 1 || rsq == 0);
    const double fac = std::sqrt(std::log(rsq) * -2.0 / rsq);
    set_rand_seed(seed);
    const uint64_t before = drawCount();
    EXPECT_DOUBLE_EQ(double_gaussian(0, 1), p2 * fac);
    EXPECT_EQ(drawCount() - before, k);
    EXPECT_DOUBLE_EQ(double_gaussian(0, 1), p1 * fac);
  }
}

TEST(Distributions, PowerLaw) {
  set_rand_seed(1);
  const uint64_t before = drawCount();
  // Known answer: exponent -2.5 on [1, 100] after set_rand_seed(1) is
  // ((100^-1.5 - 1) u + 1)^(1 / -1.5) with u = 0.066896807, computed independently.
  EXPECT_NEAR(powerLaw(0, -2.5, 1, 100), 1.0471915, 5e-8);
  EXPECT_EQ(drawCount(), before + 1);
  // Equal bounds give the bound, up to rounding.
  EXPECT_NEAR(powerLaw(0, -2.5, 3, 3), 3.0, 1e-12);
  EXPECT_NEAR(powerLaw(0, 2, 0.5, 0.5), 0.5, 1e-12);
  EXPECT_NEAR(powerLaw(0, -1, 7, 7), 7.0, 1e-12);
}

TEST(Distributions, PowerLawExponentMinusOneIsLogUniform) {
  // lo * (hi / lo)^u with u = 0.066896807 after set_rand_seed(1): e^(0.066896807 ln 100)
  // = e^0.3080712 = 1.3607978.
  set_rand_seed(1);
  const uint64_t before = drawCount();
  const double r = powerLaw(0, -1, 1, 100);
  EXPECT_EQ(drawCount(), before + 1);
  EXPECT_NEAR(r, 1.3607978, 1e-7);
  EXPECT_DOUBLE_EQ(r, std::pow(100.0, 0.066896807));
  // Over the stream: every value is lo * (hi / lo)^u of its number and lies in [lo, hi].
  const std::vector<double> u = straightDraws(23, 1000);
  set_rand_seed(23);
  int belowGeometricMean = 0;
  for (const double v : u) {
    const double got = powerLaw(0, -1, 2, 50);
    ASSERT_NEAR(got, 2 * std::pow(25.0, v), 1e-12 * got);
    ASSERT_GE(got, 2.0);
    ASSERT_LE(got, 50.0);
    belowGeometricMean += got < 10.0;  // sqrt(2 * 50): the median of a log-uniform draw
  }
  EXPECT_NEAR(belowGeometricMean, 500, 80);
}

TEST(Distributions, Heaviside) {
  struct Case {
    double x;
    int expected;
  };
  const Case cases[] = {
      {0.0, 0},                                           // zero is not positive
      {-0.0, 0},                                          // nor is negative zero
      {std::numeric_limits<double>::denorm_min(), 1},     // smallest positive double
      {-std::numeric_limits<double>::denorm_min(), 0},
      {1.0, 1},
      {-1.0, 0},
      {std::numeric_limits<double>::infinity(), 1},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},      // NaN compares false
  };
  for (const Case& c : cases) EXPECT_EQ(heaviside(c.x), c.expected) << c.x;
}

}  // namespace
