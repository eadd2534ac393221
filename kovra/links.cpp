// Link operations on the node store: lookups, added links and rewiring.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "error.h"
#include "kovra.h"

namespace {

// Grows or shrinks a list's storage to exactly `count` entries, keeping the first ones.
void resizeList(t_node& nd, int64_t count) {
  requireMemory(count, sizeof(int64_t));
  std::unique_ptr<int64_t[]> fresh;
  if (count > 0) {
    fresh = std::make_unique_for_overwrite<int64_t[]>(static_cast<std::size_t>(count));
    const int64_t keep = nd.n_nei < count ? nd.n_nei : count;
    if (keep > 0) std::memcpy(fresh.get(), nd.nb.get(), static_cast<std::size_t>(keep) * sizeof(int64_t));
  }
  nd.nb = std::move(fresh);
}

void appendEntry(t_node& nd, int64_t value) {
  resizeList(nd, nd.n_nei + 1);
  nd.nb[nd.n_nei++] = value;
}

}  // namespace

int setLink(int64_t n, int64_t position, int64_t value) {
  t_node& nd = node[n];
  if (position < 0 || position >= nd.n_nei) return 0;
  nd.nb[position] = value;
  return 1;
}

int64_t neighborNum(int64_t n, int64_t candidate) {
  const t_node& nd = node[n];
  for (int64_t k = 0; k < nd.n_nei; ++k)
    if (nd.nb[k] == candidate) return k;
  return -1;
}

int isNeighborOf(int64_t candidate, int64_t n) { return neighborNum(n, candidate) >= 0 ? 1 : 0; }

int areNeighbors(int64_t a, int64_t b) { return isNeighborOf(b, a) && isNeighborOf(a, b) ? 1 : 0; }

int addDirLink(int64_t a, int64_t b) {
  if (isNeighborOf(b, a)) return 0;
  appendEntry(node[a], b);
  return 1;
}

int addSymLink(int64_t a, int64_t b) {
  // A self-link would need two entries for one stored value; it is refused.
  if (a == b) return 0;
  if (isNeighborOf(a, b)) return 0;
  if (isNeighborOf(b, a)) return 0;
  appendEntry(node[a], b);
  appendEntry(node[b], a);
  return 1;
}

int symRewire(int64_t n, int64_t o, int64_t w) {
  if (w == o || w == n) return 0;
  if (isNeighborOf(w, n)) return 0;
  // o must hold the link's other end; an empty list would be left with a negative count.
  if (node[o].n_nei == 0) return 0;
  const int64_t at = neighborNum(n, o);
  if (at >= 0) node[n].nb[at] = w;
  appendEntry(node[w], n);
  t_node& old = node[o];
  const int64_t c = old.n_nei - 1;
  for (int64_t k = 0; k < c; ++k)
    if (old.nb[k] == n) {
      old.nb[k] = old.nb[c];
      break;
    }
  resizeList(old, c);
  old.n_nei = c;
  return 1;
}

void showLinks() {
  for (int64_t i = 0; i < nn; ++i) {
    std::printf("%" PRId64 "\t%" PRId64 "\t", i, node[i].n_nei);
    for (int64_t k = 0; k < node[i].n_nei; ++k) std::printf(" %" PRId64, node[i].nb[k]);
    std::printf("\n");
  }
}
