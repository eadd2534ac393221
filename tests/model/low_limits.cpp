// Width limits low enough that small runs cross every switch: link tables of more than 64
// nodes or entries take 64-bit entries, and cultures take 8 bits only up to 2 ranks per
// feature, 16 bits up to 4, 32 bits beyond; every state counts as large, so the steps fetch
// ahead and the lattice takes its lists by formula.
#include <cstdint>

int64_t linkIndexLimit = 64;
int64_t traitLimit8 = 2;
int64_t traitLimit16 = 4;
int64_t cacheBytes = 0;
int64_t coreCacheBytes = 0;
