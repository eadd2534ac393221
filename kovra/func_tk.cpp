// Random toolkit: the subtractive lagged-Fibonacci stream, typed draws, derived distributions.
#include "kovra/func_tk.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kovra/state.h"

namespace {

constexpr int64_t MBIG = 1000000000;
constexpr int64_t MSEED = 161803398;

constexpr int kLag = 55;     // v[n] = v[n - 55] - v[n - 24] (mod MBIG)
constexpr int kShort = 24;
constexpr int kBlock = 512;  // values made at a time
constexpr int kAheadMax = 64;  // numbers a caller may look at or skip at once

// The stream is made in blocks: the subtraction runs over whole lanes of values and the
// divisions pipeline, instead of one latency-bound division per draw. made[0 .. 54] holds
// the last 55 values made; ahead[head .. fill) the numbers made and not yet drawn.
alignas(64) int32_t made[kLag + kBlock];
bool first_time = false;
uint64_t drawnBefore = 0;  // numbers drawn before ahead[0]: drawnBefore + head in all

int32_t iset = 0;   // 1 while a normal value waits in gset
double gset = 0.0;  // the waiting standard normal value

void seed(int64_t s);

}  // namespace

namespace stream_detail {

alignas(64) double ahead[kAheadMax + kBlock];
int head = 0;
int fill = 0;

// Makes the next block. Keeps the numbers not yet drawn, which are at most kAheadMax.
// Wider lanes where the processor has them; integer steps and a correctly rounded division
// give the same numbers on every path.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void makeBlock() {
  if (!first_time) seed(1);  // a look-ahead before any draw seeds as the first ran3(1) would
  drawnBefore += static_cast<uint64_t>(head);
  const int left = fill - head;
  std::memmove(ahead, ahead + head, static_cast<std::size_t>(left) * sizeof(double));
  head = 0;
  fill = left;
  // Each value needs the ones 24 and 55 places back: lanes of up to 24 values are independent.
  for (int i = kLag; i < kLag + kBlock; ++i) {
    int32_t v = made[i - kLag] - made[i - kShort];
    v += v < 0 ? static_cast<int32_t>(MBIG) : 0;
    made[i] = v;
  }
  // A true division: multiplying by 1e-9 differs in the last bit for many v.
  for (int i = 0; i < kBlock; ++i) ahead[fill + i] = static_cast<double>(made[kLag + i]) / 1000000000.0;
  fill += kBlock;
  std::memcpy(made, made + kBlock, sizeof(int32_t) * kLag);
}

}  // namespace stream_detail

using namespace stream_detail;

namespace {

double draw() {
  if (head == fill) makeBlock();
  return ahead[head++];
}

void seed(int64_t s) {
  first_time = true;
  int64_t ma[kLag];
  // |s| as unsigned, so that the most negative seed has a magnitude too.
  const uint64_t m = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  // 161803398 - m always lies in the signed range for m <= 2^63; the wrap only
  // serves to form it without signed overflow.
  int64_t prev = static_cast<int64_t>(static_cast<uint64_t>(MSEED) - m) % MBIG;
  int64_t cur = 1;
  for (int k = 0; k < kLag; ++k) {
    ma[(21 * k) % kLag] = cur;
    int64_t nxt = prev - cur;
    if (nxt < 0) nxt += MBIG;
    prev = cur;
    cur = nxt;
  }
  for (int pass = 0; pass < 3; ++pass)
    for (int i = 0; i < kLag; ++i) {
      ma[i] -= ma[(i + 30) % kLag];
      if (ma[i] < 0) ma[i] += MBIG;
    }
  // The first number drawn is ma[1] - ma[32], the next ma[2] - ma[33], and so on around the
  // table: as a history, entry j is ma[j + 1].
  for (int j = 0; j < kLag; ++j) made[j] = static_cast<int32_t>(ma[(j + 1) % kLag]);
  drawnBefore += static_cast<uint64_t>(head);
  head = 0;
  fill = 0;
}

// Truncation toward zero; out-of-range values give the most negative value,
// as the x86 conversion instructions do, instead of undefined behaviour.
int32_t truncToInt32(double r) {
  if (r > -2147483649.0 && r < 2147483648.0) return static_cast<int32_t>(r);
  return std::numeric_limits<int32_t>::min();
}

int64_t truncToInt64(double r) {
  if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) return static_cast<int64_t>(r);
  return std::numeric_limits<int64_t>::min();
}

}  // namespace

double ran3(int64_t s) {
  if (s < 0 || !first_time) seed(s);
  return draw();
}

uint64_t drawCount() { return drawnBefore + static_cast<uint64_t>(head); }


void set_rand_seed(int64_t seedValue) {
  // Negating the most negative value is undefined; its magnitude is the same either way.
  ran3(seedValue == std::numeric_limits<int64_t>::min() ? seedValue : -seedValue);
}

int16_t short_unif(int16_t a, int16_t b) {
  const double u = ran3(1);
  const int32_t n = b - a + 1;
  return static_cast<int16_t>(truncToInt32(u * n + a));
}

int32_t int_unif(int32_t a, int32_t b) { return intUnifOf(ran3(1), a, b); }

int32_t intUnifOf(double u, int32_t a, int32_t b) {
  // Width in 32-bit arithmetic, wrapping as two's complement does.
  const auto n = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a) + 1u);
  return truncToInt32(u * n + a);
}

int64_t long_unif(int64_t a, int64_t b) { return longUnifOf(ran3(1), a, b); }

int64_t longUnifOf(double u, int64_t a, int64_t b) {
  const auto n = static_cast<int64_t>(static_cast<uint64_t>(b) - static_cast<uint64_t>(a) + 1u);
  return truncToInt64(u * static_cast<double>(n) + static_cast<double>(a));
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

double double_gaussian(double mean, double deviation) {
  if (iset) {
    iset = 0;
    return deviation * gset + mean;
  }
  double p1, p2, rsq;
  do {
    const double u1 = double_unif(0, 1);
    p1 = u1 + u1 - 1;
    const double u2 = double_unif(0, 1);
    p2 = u2 + u2 - 1;
    rsq = p1 * p1 + p2 * p2;
  } while (rsq >= 1 || rsq == 0);
  const double fac = std::sqrt(std::log(rsq) * -2.0 / rsq);
  gset = p1 * fac;
  iset = 1;
  return (p2 * fac) * deviation + mean;
}

double powerLaw(double /*ignored*/, double e, double lo, double hi) {
  const double g = e + 1;
  if (g == 0) {
    // Density 1/x: the inverse transform is log-uniform.
    const double u = double_unif(0, 1);
    return lo * std::pow(hi / lo, u);
  }
  const double A = std::pow(hi, g);
  const double L = std::pow(lo, g);
  const double u = double_unif(0, 1);
  return std::pow((A - L) * u + L, 1 / g);
}

int8_t heaviside(double x) { return x > 0.0 ? 1 : 0; }

// The stream's state: the history that makes the next block, the numbers made and not yet
// drawn, the count drawn, and the waiting normal value.
void saveStream(StateWriter& w) {
  w.put<uint8_t>(first_time ? 1 : 0);
  w.put(drawCount());
  w.putArray(made, kLag);
  w.putArray(ahead + head, static_cast<std::size_t>(fill - head));
  w.put(iset);
  w.put(gset);
}

// A state that is read back must be one the stream made: the history in range, and the numbers
// not yet drawn the last ones it made, so that the draws go on as the stream would.
bool loadStream(StateReader& r) {
  uint8_t seeded = 0;
  uint64_t drawn = 0;
  std::size_t left = 0;
  if (!r.get(seeded) || !r.get(drawn) || !r.getArray(made, kLag) ||
      !r.getArrayUpTo(ahead, kAheadMax + kBlock, left) || !r.get(iset) || !r.get(gset))
    return false;
  // Values the stream cannot make would be drawn as indices out of range.
  for (int i = 0; i < kLag; ++i)
    if (made[i] < 0 || made[i] >= MBIG) return false;
  // The numbers not drawn end with the history; those before it follow from it, as the
  // recurrence run backwards: v[n - 55] = v[n] + v[n - 24] (mod MBIG).
  int32_t value[kAheadMax + kBlock];
  for (std::size_t i = left; i-- > 0;) {
    const std::size_t fromEnd = left - 1 - i;
    if (fromEnd < static_cast<std::size_t>(kLag)) {
      value[i] = made[kLag - 1 - static_cast<int>(fromEnd)];
    } else {
      const int64_t v = static_cast<int64_t>(value[i + kLag]) + value[i + kLag - kShort];
      value[i] = static_cast<int32_t>(v >= MBIG ? v - MBIG : v);
    }
    if (ahead[i] != static_cast<double>(value[i]) / 1000000000.0) return false;
  }
  // A run seeds its stream before it draws, and the polar method gives finite values. The
  // count drawn only counts, in unsigned arithmetic: any value is one.
  if (seeded != 1 || (iset != 0 && iset != 1) || !std::isfinite(gset)) return false;
  first_time = true;
  head = 0;
  fill = static_cast<int>(left);
  drawnBefore = drawn;
  return true;
}
