// The subtractive uniform stream written the straightforward way, one number at a time.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

// Shares no code with the programs' block stream: the tests compare the two number for
// number, the plain model draws from it, and the benchmarks time it as the baseline.
class StraightStream {
 public:
  StraightStream() = default;                        // seeds itself on the first draw, as ran3(1) does
  explicit StraightStream(int64_t seed) { set_rand_seed(seed); }

  // The next whole value v (0 .. 999999999); a negative s, or the first call, seeds from |s|.
  int64_t drawWhole(int64_t s = 1) {
    if (s < 0 || !seeded_) seed(s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s));
    next_ = next_ == 54 ? 0 : next_ + 1;
    nextp_ = nextp_ == 54 ? 0 : nextp_ + 1;
    int64_t v = ma_[next_] - ma_[nextp_];
    if (v < 0) v += kBig;
    ma_[next_] = v;
    return v;
  }

  // The next number, v / 1e9.
  double ran3(int64_t s) { return static_cast<double>(drawWhole(s)) / 1000000000.0; }
  double draw() { return ran3(1); }

  // Seeds from |seed| and draws the seeding call's own number. The most negative seed, whose
  // negation does not exist, seeds from 2^63.
  void set_rand_seed(int64_t seedValue) {
    ran3(seedValue == std::numeric_limits<int64_t>::min() ? seedValue : -seedValue);
  }

  int32_t int_unif(int32_t a, int32_t b) {
    const double u = ran3(1);
    const auto n = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a) + 1u);
    return static_cast<int32_t>(u * n + a);
  }
  int64_t long_unif(int64_t a, int64_t b) {
    const double u = ran3(1);
    const auto n = static_cast<int64_t>(static_cast<uint64_t>(b) - static_cast<uint64_t>(a) + 1u);
    return static_cast<int64_t>(u * static_cast<double>(n) + static_cast<double>(a));
  }
  float float_unif(float a, float b) {
    const double u = ran3(1);
    const float w = b - a;
    return static_cast<float>(u * static_cast<double>(w) + static_cast<double>(a));
  }
  double double_unif(double a, double b) {
    const double u = ran3(1);
    return u * (b - a) + a;
  }

  // The 55 values of the lagged table.
  const std::array<int64_t, 55>& table() const { return ma_; }

 private:
  static constexpr int64_t kBig = 1000000000;
  static constexpr int64_t kSeed = 161803398;

  void seed(uint64_t m) {
    seeded_ = true;
    // 161803398 - m with the remainder's sign of the dividend; m is at most 2^63.
    const int64_t start = m <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                              ? (kSeed - static_cast<int64_t>(m)) % kBig
                              : (std::numeric_limits<int64_t>::min() + kSeed) % kBig;
    int64_t before = start;  // v(k - 1)
    int64_t v = 1;           // v(k)
    for (int k = 0; k <= 54; ++k) {
      ma_[(21 * k) % 55] = v;
      int64_t following = before - v;
      if (following < 0) following += kBig;
      before = v;
      v = following;
    }
    for (int pass = 0; pass < 3; ++pass)
      for (int i = 0; i < 55; ++i) {
        ma_[i] -= ma_[(i + 30) % 55];
        if (ma_[i] < 0) ma_[i] += kBig;
      }
    next_ = 0;
    nextp_ = 31;
  }

  std::array<int64_t, 55> ma_{};
  int next_ = 0;
  int nextp_ = 0;
  bool seeded_ = false;
};
