// Final statistics: the result line with the two largest recorded group sizes.
#include <algorithm>
#include <cstdio>

#include "kovra/kovra.h"

void statistics() {
  if (t != t_sim) return;
  std::sort(colores.begin(), colores.begin() + nn + 1);
  const int64_t largest = colores[nn];
  const int64_t second = colores[nn - 1];
  // Both fractions are single-precision quotients, visible in the sixth decimal.
  const double pdom =
      largest == 1 ? 0.0 : static_cast<double>(static_cast<float>(largest) / static_cast<float>(nn));
  const double psecond = static_cast<double>(static_cast<float>(second) / static_cast<float>(nn));
  std::printf("%i\t%.3lf\t%i\t%lf\t%lf\n", static_cast<int>(features), B, static_cast<int>(traits), pdom,
              psecond);
}
