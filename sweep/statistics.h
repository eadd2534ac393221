// Statistics of the replicas of a point: means, errors, fluctuations and histograms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sweep {

// The mean of the samples (nan for none).
double mean(const std::vector<double>& v);
// The standard error of the mean: the sample standard deviation (n - 1 in the denominator) over
// the square root of n; nan for fewer than two samples.
double standardError(const std::vector<double>& v);
// The sample variance, n - 1 in the denominator; nan for fewer than two samples.
double sampleVariance(const std::vector<double>& v);
// The Binder cumulant 1 - <x^4> / (3 <x^2>^2) of the raw moments; nan for no sample or <x^2> = 0.
double binderCumulant(const std::vector<double>& v);

// The seed of the bootstrap of one column of a point: splitmix64 folded over the bytes of the
// point's values as the program reads them, each followed by a tab, then the column's name, a
// tab and the number of resamples in decimal.
uint64_t bootstrapSeed(const std::vector<std::string>& canonicalValues, const std::string& column,
                       int64_t resamples);

// The sample variance and the Binder cumulant of the samples, with their standard errors over
// bootstrap resamples: each resample draws n samples, sample i of the ascending order where a
// splitmix64 stream from seed gives i as its next output modulo n. The error is the standard
// deviation of the statistic over the resamples where it is defined; nan with fewer than two
// samples or two such resamples.
struct Fluctuations {
  double variance, varianceError, binder, binderError;
};
Fluctuations fluctuationsOf(std::vector<double> samples, uint64_t seed, int64_t resamples);

// How many samples fall in each of `bins` equal bins from lo to hi: bin k holds the samples with
// k <= (x - lo) / (hi - lo) * bins < k + 1, the last bin also hi (and anything beyond the ends
// goes to the bin at that end).
std::vector<size_t> histogramCounts(const std::vector<double>& v, double lo, double hi, size_t bins);

}  // namespace sweep
