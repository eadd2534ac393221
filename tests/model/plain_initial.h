// Plain initial cultures for the plain model: Poisson draws by a sequential search, and the
// cultures file read line by line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plain {

// The Poisson draw of mean `mean` for the stream number u in [0, 1): the least k with
// P(X <= k) > u, summed from P(X = 0) = e^-mean in long double. Means up to about 700.
int32_t poissonDraw(double mean, double u);

// The trait values of a --cultures file of nn agents and `features` traits (agent n's trait f
// at n * features + f); false, with values empty, when the file is not one.
bool readCultures(const std::string& path, int64_t nn, int64_t features, std::vector<int32_t>& values);

}  // namespace plain
