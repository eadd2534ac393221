// Random toolkit: one process-wide subtractive uniform stream and draws derived from it.
#pragma once

#include <cstdint>

// One number of the stream in [0, 1): v / 1000000000 for a whole v in 0..999999999.
// A negative s, or the first call ever, seeds the table from |s| before drawing.
double ran3(int64_t s);

// Seeds the stream (ran3(-seed)); the number drawn by the seeding call is discarded.
void set_rand_seed(int64_t seed);

// The numbers made and not yet drawn: stream_detail::ahead[head .. fill). The steps read and
// take them inline; only a refill is a call.
namespace stream_detail {
extern double ahead[];
extern int head;
extern int fill;
void makeBlock();  // makes the next block, keeping the numbers not yet drawn
}  // namespace stream_detail

// The next kUpcoming numbers of the stream, not drawn yet: entry i is what the draw i + 1
// places on will return. Valid until the next draw or skip.
constexpr int kUpcoming = 16;
inline const double* upcomingDraws() {
  using namespace stream_detail;
  if (fill - head < kUpcoming) [[unlikely]]
    makeBlock();
  return ahead + head;
}

// Draws k <= 64 numbers without using them: how a caller takes the numbers it looked at.
inline void skipDraws(int k) {
  using namespace stream_detail;
  if (fill - head < k) [[unlikely]]
    makeBlock();
  head += k;
}

// Numbers drawn from the stream since the process started, seeding calls included.
uint64_t drawCount();

// Uniform draws over a..b, both bounds included; each consumes one number of the stream.
int16_t short_unif(int16_t a, int16_t b);
int32_t int_unif(int32_t a, int32_t b);
int64_t long_unif(int64_t a, int64_t b);

// What int_unif and long_unif return when they draw the number u.
int32_t intUnifOf(double u, int32_t a, int32_t b);
int64_t longUnifOf(double u, int64_t a, int64_t b);

// long_unif(0, n - 1) drawing u, for n >= 0: u * n lies in [0, n), so no range check is needed.
inline int64_t pickIndex(double u, int64_t n) { return static_cast<int64_t>(u * static_cast<double>(n)); }

// Uniform draws over [a, b) (float: b only through the rounding to single precision).
float float_unif(float a, float b);
double double_unif(double a, double b);

// Normal draw by the polar method; values are made in pairs and the second is kept.
double double_gaussian(double mean, double deviation);

// Draw in [lo, hi] with density proportional to x^e; the first argument is not used.
double powerLaw(double ignored, double e, double lo, double hi);

// 1 when x > 0, else 0 (also for NaN).
int8_t heaviside(double x);
