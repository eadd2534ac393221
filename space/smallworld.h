// Small-world lattice: operations beyond the space slot (which kovra.h declares).
#pragma once

#include <cstdint>

// Squared distance between the sites of nodes n and m, wrapped per axis when the boundary
// is periodic; the integer sum converted to single precision (0 when dim is 0).
float dist2(int64_t n, int64_t m);

// Node index of the site with the dim coordinates in label (first coordinate fastest).
int64_t label_to_n(const int64_t* label);

// Writes the dim coordinates of node n into label, first coordinate first.
void n_to_label(int64_t n, int64_t* label);

// The squared radius setNeighbourhood links within: the kDegree-th smallest distinct squared
// distance from node 0, or nn * nn (saturated) when there are fewer distinct distances.
int64_t shellRadius();
