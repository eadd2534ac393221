// Unstructured population: a size and no links; every agent can meet every other.
#include <cinttypes>
#include <cstdio>

#include "kovra/kovra.h"
#include "kovra/scan.h"

std::span<const programs::Parameter> spaceParameters() { return programs::noLatticeSpace; }

std::vector<NamedFile> spaceFiles(int, char**, int) { return {}; }

int readSpaceParameters(int argc, char** argv, int paramCntr, std::string& errorStr) {
  errorStr += programs::namesOf(programs::noLatticeSpace);
  if (paramCntr + 1 >= argc) return -1;
  if (!scanLong(argv[paramCntr + 1], nn)) {
    std::printf("Error: %d-th arguments doesn't look like a system size\n", paramCntr + 1);
    return -1;
  }
  std::printf("# Spatial Params\n");
  std::printf("#\tSize: %" PRId64 "\n", nn);
  dim = 1;
  return paramCntr + 1;
}

int64_t systemSize() { return nn; }

void setNeighbourhood() {
  // Only records that hold something are written: empty ones, as the driver makes them,
  // stay untouched and take no memory.
  for (int64_t i = 0; i < nn; ++i) {
    if (node[i].n_nei != 0) node[i].n_nei = 0;
    if (node[i].nb) node[i].nb.reset();
  }
}

int setPosition() {
  std::printf("### Warning: There is no positions in this lattice###\n");
  return 0;
}

void setup_display(int& corners, int& b, int& c, float& extentH, float& extentV) {
  setDisplayFrame(corners, b, c, extentH, extentV, static_cast<float>(nn));
  setHV();
}

void setHV() { setHVInOneColumn(); }
