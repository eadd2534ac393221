// Where the initial cultures come from, beyond uniform draws: Poisson draws of the suite's own
// making, and a cultures file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest mean the Poisson draws take: every value drawn then fits a signed 32-bit trait.
constexpr uint32_t mostPoissonMean = 1u << 30;

// Poisson draws of one mean (a whole number from 1 to mostPoissonMean) by inversion: drawing
// u in [0, 1) gives the least k whose cumulative probability exceeds u, one stream number per
// draw. The table is made with additions, multiplications, divisions and a square root only,
// so that every machine with IEEE doubles makes the same one.
class PoissonTable {
 public:
  explicit PoissonTable(double mean);
  int32_t draw(double u) const;

 private:
  int32_t first_ = 0;          // the value of the table's first entry
  std::vector<double> cumulative_;  // P(X <= first_ + i)
};

// Reads nn agents' cultures of `features` traits from the file at path, in the format the
// --cultures option writes (agents 0, 1, 2, ... in order; grid coordinates ignored; any trait
// value from 0 to 2147483647), into values (agent n's trait f at n * features + f). "" or the
// one line that refuses the file, naming the file and the line at fault.
std::string readInitialCultures(const std::string& path, int64_t nn, int64_t features, std::vector<int32_t>& values);
