// The sizes at which the stores of a run switch to wider entries. A separate module, so that
// a build can link lower limits and cross every switch with small runs.
#include <cstdint>

int64_t linkIndexLimit = int64_t{1} << 31;  // link table entries: 32-bit below this
int64_t traitLimit8 = 256;                  // ranks per feature an 8-bit culture store takes
int64_t traitLimit16 = 65536;               // the same for 16 bits
