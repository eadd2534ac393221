// Graph helpers of the views: in-lists, symmetry, and the union-find of the domains.
#include "dynamics/graph_helpers.h"

#include <algorithm>

#include "dynamics/culture.h"

namespace {

// The in-lists of the graph g.
template <class Index>
void buildInListsOf(const LinkTable<Index>& g, std::vector<int64_t>& inStart, std::vector<int64_t>& inFrom) {
  const Index* start = g.start.data();
  const Index* to = g.to.data();
  const auto entries = static_cast<std::size_t>(start[nn]);
  inStart.assign(static_cast<std::size_t>(nn) + 1, 0);
  for (std::size_t e = 0; e < entries; ++e) ++inStart[static_cast<std::size_t>(to[e]) + 1];
  for (int64_t n = 0; n < nn; ++n) inStart[static_cast<std::size_t>(n) + 1] += inStart[static_cast<std::size_t>(n)];
  inFrom.resize(entries);
  std::vector<int64_t> fill(inStart.begin(), inStart.end() - 1);
  for (int64_t n = 0; n < nn; ++n)
    for (Index e = start[n]; e < start[n + 1]; ++e) inFrom[static_cast<std::size_t>(fill[static_cast<std::size_t>(to[e])]++)] = n;
}

// Whether every link n -> m of the graph g has its m -> n, as often. The entries to a higher
// node are counted at both ends, in place: no memory is taken, so that the tables the steps
// read stay in cache. Each of them then has its own entry back, and when the entries to a
// lower node are as many, there is no other.
template <class Index>
bool symmetricGraph(const LinkTable<Index>& g) {
  const Index* start = g.start.data();
  const Index* to = g.to.data();
  int64_t up = 0, down = 0;
  for (int64_t n = 0; n < nn; ++n) {
    const Index *out = to + start[n], *outEnd = to + start[n + 1];
    for (const Index* p = out; p != outEnd; ++p) {
      const auto m = static_cast<int64_t>(*p);
      down += m < n;
      if (m <= n) continue;
      ++up;
      if (std::find(out, p, *p) != p) continue;  // counted already
      if (std::count(p, outEnd, *p) != std::count(to + start[m], to + start[m + 1], static_cast<Index>(n))) return false;
    }
  }
  return up == down;
}

template <class Index>
void prepareLinksOf(const LinkTable<Index>& g, LinkShape& shape) {
  shape.symmetric = symmetricGraph(g);
  if (shape.symmetric) {
    shape.inStart = {};
    shape.inFrom = {};
  } else {
    buildInListsOf(g, shape.inStart, shape.inFrom);
  }
}

// Union-find over the agents: each set's root is its lowest-numbered agent, as a join always
// keeps the lower root, and paths are halved as they are walked.
[[gnu::always_inline]] inline int64_t rootOf(int64_t* parent, int64_t a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

// Joins every link of g whose two agents hold equal cultures.
template <class T, bool Symmetric, class Index>
void joinEqualLinks(const LinkTable<Index>& g, int64_t* parent) {
  const int64_t F = features;
  const Index* start = g.start.data();
  const Index* to = g.to.data();
  for (int64_t i = 0; i < nn; ++i) {
    const T* c = cultureAs<T>(i);
    for (Index e = start[i]; e < start[i + 1]; ++e) {
      const auto m = static_cast<int64_t>(to[e]);
      // A symmetric link is joined from its lower end only: the other end would join it again.
      if constexpr (Symmetric)
        if (m <= i) continue;
      if (m == i || !sameCulture(c, cultureAs<T>(m), F)) continue;
      const int64_t a = rootOf(parent, i), b = rootOf(parent, m);
      if (a < b)
        parent[b] = a;
      else if (b < a)
        parent[a] = b;
    }
  }
}

}  // namespace

void prepareLinks(LinkShape& shape) {
  if (wideLinks)
    prepareLinksOf(links64, shape);
  else
    prepareLinksOf(links32, shape);
}

void linkDomains(std::vector<int64_t>& root, bool symmetric) {
  root.resize(static_cast<std::size_t>(nn));
  int64_t* parent = root.data();
  for (int64_t i = 0; i < nn; ++i) parent[i] = i;
  withTraits([&]<class T>(std::type_identity<T>) {
    if (wideLinks)
      symmetric ? joinEqualLinks<T, true>(links64, parent) : joinEqualLinks<T, false>(links64, parent);
    else
      symmetric ? joinEqualLinks<T, true>(links32, parent) : joinEqualLinks<T, false>(links32, parent);
  });
  for (int64_t i = 0; i < nn; ++i) parent[i] = rootOf(parent, i);
}
