// Fixed-degree random network: operations beyond the space slot (which kovra.h declares).
#pragma once

#include <cstdint>

// 1 if some node cannot be reached from some other node along out-links, 0 if every node
// reaches every node (0 also for nn 0). Works on whatever lists node holds.
int openLattice();

// 1 if value is in row's out-list, else 0.
int isLinked(int64_t row, int64_t value);

// Links pointing to node n in the network built last by setNeighbourhood.
int64_t inDegreeOf(int64_t n);

// Prints the four total lines (reciprocal, one-way, all links, one-way fraction) of the network
// that the arguments read last describe.
void printLinkTotals();

// The largest draw r for which the single-precision capacity walk with this kBar gives, at
// every node, the same result as whole-number shares (free capacity rounded up when positive,
// else 0); larger draws are walked node by node in single precision.
int64_t exactWalkLimit(float kBar);
