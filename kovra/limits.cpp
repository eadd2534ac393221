// The sizes at which the stores of a run switch to wider entries, and the steps to their ways
// for large states. A separate module, so that
// a build can link lower limits and cross every switch with small runs.
#include <cstdint>

int64_t linkIndexLimit = int64_t{1} << 31;  // link table entries: 32-bit below this
int64_t traitLimit8 = 256;                  // ranks per feature an 8-bit culture store takes
int64_t traitLimit16 = 65536;               // the same for 16 bits
int64_t cacheBytes = int64_t{1} << 19;      // a core's L2 here: beyond it the steps fetch ahead
int64_t coreCacheBytes = int64_t{4} << 20;  // what one core gets of the shared L3: beyond it the
                                            // lattice steps take their lists by formula
