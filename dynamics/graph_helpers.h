// Graph helpers of the views: the frozen graph's out-lists, in-lists and symmetry, and its
// domains of equal cultures.
#pragma once

#include <cstdint>
#include <vector>

#include "kovra/kovra.h"

// Calls visit(m) for every out-neighbour m of node n, in list order, from the frozen graph.
template <class Visit>
inline void forEachOut(int64_t n, Visit visit) {
  if (wideLinks) {
    for (int64_t e = links64.start[n]; e < links64.start[n + 1]; ++e) visit(links64.to[e]);
  } else {
    for (uint32_t e = links32.start[n]; e < links32.start[n + 1]; ++e) visit(static_cast<int64_t>(links32.to[e]));
  }
}

// What the views read of the frozen graph besides its lists: whether every link n -> m has
// its m -> n, as often, and when not, the in-neighbours of every node n, which are
// inFrom[inStart[n] .. inStart[n + 1]).
struct LinkShape {
  bool symmetric = false;
  std::vector<int64_t> inStart, inFrom;
};

// The frozen graph's shape: its symmetry and, for a graph that is not symmetric, its in-lists.
void prepareLinks(LinkShape& shape);

// Calls visit(m) for every in-neighbour m of node n, from the in-lists of shape.
template <class Visit>
inline void forEachIn(const LinkShape& shape, int64_t n, Visit visit) {
  for (int64_t k = shape.inStart[static_cast<std::size_t>(n)]; k < shape.inStart[static_cast<std::size_t>(n) + 1]; ++k)
    visit(shape.inFrom[static_cast<std::size_t>(k)]);
}

// root[n] = the lowest-numbered agent of n's domain, for every agent n: the agents joined
// through links of the frozen graph whose two agents hold equal cultures, a one-way link
// joining its two ends. Symmetric says the graph is known to be symmetric, so that each link
// is joined from one end only.
void linkDomains(std::vector<int64_t>& root, bool symmetric);
