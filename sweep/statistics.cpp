// Statistics of the replicas of a point: means, errors, fluctuations and histograms.
#include "sweep/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sweep/sweep.h"

namespace sweep {

namespace {

// Turns the replica values of a point into figures, with nan standing for one the samples cannot
// give. The variance builds on the mean, and the standard error on the variance. The bootstrap
// repeats the variance and Binder cumulant on resamples and takes their spread as the error. No
// state outlives a call, so equal values, seed and resample count give equal errors.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

uint64_t nextSplitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The standard deviation of the values that are numbers; nan for fewer than two of them.
double spreadOf(const std::vector<double>& values) {
  std::vector<double> defined;
  for (const double x : values)
    if (!std::isnan(x)) defined.push_back(x);
  return defined.size() < 2 ? notANumber : std::sqrt(sampleVariance(defined));
}

}  // namespace

double mean(const std::vector<double>& v) {
  double s = 0;
  for (const double x : v) s += x;
  // With no samples this is 0.0 / 0.0, which gives nan without a separate check.
  return s / static_cast<double>(v.size());
}

double standardError(const std::vector<double>& v) {
  if (v.size() < 2) return notANumber;
  return std::sqrt(sampleVariance(v) / static_cast<double>(v.size()));
}

double sampleVariance(const std::vector<double>& v) {
  if (v.size() < 2) return notANumber;
  const double m = mean(v);
  double ss = 0;
  for (const double x : v) ss += (x - m) * (x - m);
  return ss / static_cast<double>(v.size() - 1);
}

double binderCumulant(const std::vector<double>& v) {
  if (v.empty()) return notANumber;
  double m2 = 0, m4 = 0;
  for (const double x : v) {
    m2 += x * x;
    m4 += x * x * x * x;
  }
  const double n = static_cast<double>(v.size());
  m2 /= n;
  m4 /= n;
  // Written as a negation so that a nan second moment is caught as well as a zero one.
  if (!(m2 > 0)) return notANumber;
  // Samples that are all 1 or -1 have m2 = m4 = 1 and give 1 - 1/3 = 2/3.
  return 1 - m4 / (3 * m2 * m2);
}

uint64_t bootstrapSeed(const std::vector<std::string>& canonicalValues, const std::string& column,
                       int64_t resamples) {
  std::string text;
  // The tab keeps neighbouring values apart: "1", "23" and "12", "3" would otherwise join into the
  // same text.
  for (const std::string& v : canonicalValues) text += v + "\t";
  return stemHash(text + column + "\t" + std::to_string(resamples));
}

Fluctuations fluctuationsOf(std::vector<double> samples, uint64_t seed, int64_t resamples) {
  Fluctuations f{sampleVariance(samples), notANumber, binderCumulant(samples), notANumber};
  const size_t n = samples.size();
  if (n < 2) return f;
  // The replicas in ascending order: the resamples then depend on the values only, not on
  // the order in which the files and rows gave them.
  std::sort(samples.begin(), samples.end());
  std::vector<double> variances, binders, drawn(n);
  uint64_t state = seed;
  for (int64_t b = 0; b < resamples; ++b) {
    // Draws with replacement, overwriting all n places, so one buffer serves every resample.
    for (double& x : drawn) x = samples[nextSplitmix(state) % n];
    variances.push_back(sampleVariance(drawn));
    // A resample of zeros only has no cumulant; its nan stays in the list and spreadOf skips it.
    binders.push_back(binderCumulant(drawn));
  }
  f.varianceError = spreadOf(variances);
  f.binderError = spreadOf(binders);
  return f;
}

std::vector<size_t> histogramCounts(const std::vector<double>& v, double lo, double hi, size_t bins) {
  std::vector<size_t> counts(bins, 0);
  const double width = hi - lo;
  for (const double x : v) {
    // For 10 bins over [0, 1], x = 0.25 gives 2.5 and so bin 2, while x = 1 gives 10, one past the
    // last bin.
    const double at = std::floor((x - lo) / width * static_cast<double>(bins));
    size_t k = 0;
    // The bounds are tested as doubles before the cast, since converting a negative or too large
    // double to size_t is undefined. Needs at least one bin, or bins - 1 wraps around.
    if (at >= static_cast<double>(bins))
      k = bins - 1;
    else if (at > 0)
      k = static_cast<size_t>(at);
    ++counts[k];
  }
  return counts;
}

}  // namespace sweep
