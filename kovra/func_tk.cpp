// Random toolkit: the subtractive lagged-Fibonacci stream, typed draws, derived distributions.
#include "func_tk.h"

#include <cmath>
#include <limits>

namespace {

constexpr int64_t MBIG = 1000000000;
constexpr int64_t MSEED = 161803398;

int64_t ma[55];     // lag table
int16_t next = 0;   // entry that a draw overwrites
int16_t nextp = 0;  // entry that a draw subtracts: next + 31 mod 55
bool first_time = false;
uint64_t drawn = 0;  // numbers drawn so far

int32_t iset = 0;   // 1 while a normal value waits in gset
double gset = 0.0;  // the waiting standard normal value

double draw() {
  ++drawn;
  if (++next == 55) next = 0;
  if (++nextp == 55) nextp = 0;
  int64_t v = ma[next] - ma[nextp];
  if (v < 0) v += MBIG;
  ma[next] = v;
  // A true division: multiplying by 1e-9 differs in the last bit for many v.
  return static_cast<double>(v) / 1000000000.0;
}

void seed(int64_t s) {
  first_time = true;
  // |s| as unsigned, so that the most negative seed has a magnitude too.
  const uint64_t m = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
  // 161803398 - m always lies in the signed range for m <= 2^63; the wrap only
  // serves to form it without signed overflow.
  int64_t prev = static_cast<int64_t>(static_cast<uint64_t>(MSEED) - m) % MBIG;
  int64_t cur = 1;
  for (int k = 0; k < 55; ++k) {
    ma[(21 * k) % 55] = cur;
    int64_t nxt = prev - cur;
    if (nxt < 0) nxt += MBIG;
    prev = cur;
    cur = nxt;
  }
  for (int pass = 0; pass < 3; ++pass)
    for (int i = 0; i < 55; ++i) {
      ma[i] -= ma[(i + 30) % 55];
      if (ma[i] < 0) ma[i] += MBIG;
    }
  next = 0;
  nextp = 31;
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

uint64_t drawCount() { return drawn; }

void set_rand_seed(int64_t seedValue) {
  // Negating the most negative value is undefined; its magnitude is the same either way.
  ran3(seedValue == std::numeric_limits<int64_t>::min() ? seedValue : -seedValue);
}

int16_t short_unif(int16_t a, int16_t b) {
  const double u = ran3(1);
  const int32_t n = b - a + 1;
  return static_cast<int16_t>(truncToInt32(u * n + a));
}

int32_t int_unif(int32_t a, int32_t b) {
  const double u = ran3(1);
  // Width in 32-bit arithmetic, wrapping as two's complement does.
  const auto n = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a) + 1u);
  return truncToInt32(u * n + a);
}

int64_t long_unif(int64_t a, int64_t b) {
  const double u = ran3(1);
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
