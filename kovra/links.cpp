// Link operations on the node store: lookups, added links and rewiring.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "kovra/error.h"
#include "kovra/kovra.h"

namespace {

// List blocks: 2 MiB, aligned to their size, so that a list finds its block's header by
// masking its address. A list too long for one is given a block of its own, of whole units.
// Lists are taken one after another from the current block and never moved; the room of a
// released list comes back only with its whole block.
constexpr std::size_t kListBlock = std::size_t{2} << 20;

struct ListBlock {
  int64_t live = 0;          // lists of this block not yet released
  std::size_t used = 0;      // entries handed out
  std::size_t capacity = 0;  // entries the block has room for
  int64_t* entries() { return reinterpret_cast<int64_t*>(this + 1); }
};
static_assert(sizeof(ListBlock) % alignof(int64_t) == 0);

ListBlock* currentBlock = nullptr;

// Under the address sanitizer every list is followed by one poisoned entry, so that a read or
// write past its end is caught as it would be past a heap allocation of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kGuard = 1;
#else
constexpr std::size_t kGuard = 0;
#endif

ListBlock* newBlock(std::size_t entries) {
  const std::size_t bytes = sizeof(ListBlock) + entries * sizeof(int64_t);
  const std::size_t rounded = (bytes + kListBlock - 1) / kListBlock * kListBlock;
  void* p = std::aligned_alloc(kListBlock, rounded);
  if (p == nullptr) throw std::bad_alloc();
  auto* b = new (p) ListBlock;
  b->capacity = (rounded - sizeof(ListBlock)) / sizeof(int64_t);
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(b->entries(), b->capacity * sizeof(int64_t));
#endif
  return b;
}

void freeBlock(ListBlock* b) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(b->entries(), b->capacity * sizeof(int64_t));
#endif
  b->~ListBlock();
  std::free(b);
}

int64_t* takeEntries(int64_t count) {
  const auto want = static_cast<std::size_t>(count) + kGuard;
  ListBlock* b = currentBlock;
  if (b == nullptr || b->capacity - b->used < want) {
    // The same arithmetic as newBlock: whether one unit holds the list.
    const bool own = sizeof(ListBlock) + want * sizeof(int64_t) > kListBlock;
    b = newBlock(own ? want : (kListBlock - sizeof(ListBlock)) / sizeof(int64_t));
    if (!own) {
      if (currentBlock != nullptr && currentBlock->live == 0) freeBlock(currentBlock);
      currentBlock = b;
    }
  }
  int64_t* at = b->entries() + b->used;
  b->used += want;
  ++b->live;
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(at, static_cast<std::size_t>(count) * sizeof(int64_t));
#endif
  return at;
}

// Grows or shrinks a list's storage to exactly `count` entries, keeping the first ones.
void resizeList(t_node& nd, int64_t count) {
  requireMemory(count, sizeof(int64_t));
  ListStorage fresh;
  if (count > 0) {
    fresh = makeListForOverwrite(count);
    const int64_t keep = nd.n_nei < count ? nd.n_nei : count;
    if (keep > 0) std::memcpy(fresh.get(), nd.nb.get(), static_cast<std::size_t>(keep) * sizeof(int64_t));
  }
  nd.nb = std::move(fresh);
}

void appendEntry(t_node& nd, int64_t value) {
  resizeList(nd, nd.n_nei + 1);
  nd.nb[nd.n_nei++] = value;
}

template <class Index>
void freezeInto(LinkTable<Index>& table, int64_t entries) {
  requireMemory(nn + 1, sizeof(Index));
  requireMemory(entries, sizeof(Index));
  // Reserved, not filled: the pages become resident as the lists move in, while the blocks
  // of the lists already moved go back to the system, so the graph is never held twice over.
  table.start.reserve(static_cast<std::size_t>(nn) + 1);
  table.to.reserve(static_cast<std::size_t>(entries));
  for (int64_t n = 0; n < nn; ++n) {
    t_node& nd = node[n];
    table.start.push_back(static_cast<Index>(table.to.size()));
    for (int64_t k = 0; k < nd.n_nei; ++k) table.to.push_back(static_cast<Index>(nd.nb[k]));
    nd.nb.reset();
  }
  table.start.push_back(static_cast<Index>(table.to.size()));
}

template <class Index>
void thawFrom(LinkTable<Index>& table) {
  requireMemory(nn, sizeof(t_node));
  node = std::vector<t_node, HugePageAllocator<t_node>>(static_cast<std::size_t>(nn));
  for (int64_t n = 0; n < nn; ++n) {
    const int64_t from = static_cast<int64_t>(table.start[n]);
    const int64_t count = static_cast<int64_t>(table.start[n + 1]) - from;
    node[n].n_nei = count;
    if (count == 0) continue;
    requireMemory(count, sizeof(int64_t));
    node[n].nb = makeListForOverwrite(count);
    for (int64_t k = 0; k < count; ++k) node[n].nb[k] = static_cast<int64_t>(table.to[from + k]);
  }
  table = {};
}

}  // namespace

void ListRelease::operator()(int64_t* entries) const noexcept {
  auto* b = reinterpret_cast<ListBlock*>(reinterpret_cast<std::uintptr_t>(entries) & ~(kListBlock - 1));
  if (--b->live > 0) return;
  if (b != currentBlock) {
    freeBlock(b);
    return;
  }
  // The current block, empty again: its room is handed out afresh.
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(b->entries(), b->used * sizeof(int64_t));
#endif
  b->used = 0;
}

ListStorage makeListForOverwrite(int64_t count) { return ListStorage(takeEntries(count)); }

ListStorage makeList(int64_t count) {
  ListStorage list = makeListForOverwrite(count);
  std::memset(list.get(), 0, static_cast<std::size_t>(count) * sizeof(int64_t));
  return list;
}

LinkTable<uint32_t> links32;
LinkTable<int64_t> links64;
bool linksFrozen = false;
uint64_t linkTableGeneration = 0;
bool wideLinks = false;

void freezeLinks() {
  if (linksFrozen) return;
  int64_t entries = 0;
  for (int64_t n = 0; n < nn; ++n) entries += node[n].n_nei;
  links32 = {};
  links64 = {};
  wideLinks = nn >= linkIndexLimit || entries >= linkIndexLimit;
  if (wideLinks)
    freezeInto(links64, entries);
  else
    freezeInto(links32, entries);
  node = std::vector<t_node, HugePageAllocator<t_node>>();
  linksFrozen = true;
  ++linkTableGeneration;
}

void thawLinks() {
  if (!linksFrozen) return;
  if (wideLinks)
    thawFrom(links64);
  else
    thawFrom(links32);
  linksFrozen = false;
  wideLinks = false;
}

int64_t degreeOf(int64_t n) {
  if (!linksFrozen) return node[n].n_nei;
  return wideLinks ? links64.start[n + 1] - links64.start[n]
                   : static_cast<int64_t>(links32.start[n + 1] - links32.start[n]);
}

int64_t neighbourAt(int64_t n, int64_t k) {
  if (!linksFrozen) return node[n].nb[k];
  return wideLinks ? links64.to[links64.start[n] + k] : static_cast<int64_t>(links32.to[links32.start[n] + k]);
}

int setLink(int64_t n, int64_t position, int64_t value) {
  thawLinks();
  t_node& nd = node[n];
  if (position < 0 || position >= nd.n_nei) return 0;
  nd.nb[position] = value;
  return 1;
}

int64_t neighborNum(int64_t n, int64_t candidate) {
  if (linksFrozen) {
    const int64_t count = degreeOf(n);
    for (int64_t k = 0; k < count; ++k)
      if (neighbourAt(n, k) == candidate) return k;
    return -1;
  }
  const t_node& nd = node[n];
  for (int64_t k = 0; k < nd.n_nei; ++k)
    if (nd.nb[k] == candidate) return k;
  return -1;
}

int isNeighborOf(int64_t candidate, int64_t n) { return neighborNum(n, candidate) >= 0 ? 1 : 0; }

int areNeighbors(int64_t a, int64_t b) { return isNeighborOf(b, a) && isNeighborOf(a, b) ? 1 : 0; }

int addDirLink(int64_t a, int64_t b) {
  thawLinks();
  if (isNeighborOf(b, a)) return 0;
  appendEntry(node[a], b);
  return 1;
}

int addSymLink(int64_t a, int64_t b) {
  thawLinks();
  // A self-link would need two entries for one stored value; it is refused.
  if (a == b) return 0;
  if (isNeighborOf(a, b)) return 0;
  if (isNeighborOf(b, a)) return 0;
  appendEntry(node[a], b);
  appendEntry(node[b], a);
  return 1;
}

int symRewire(int64_t n, int64_t o, int64_t w) {
  thawLinks();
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
    const int64_t count = degreeOf(i);
    std::printf("%" PRId64 "\t%" PRId64 "\t", i, count);
    for (int64_t k = 0; k < count; ++k) std::printf(" %" PRId64, neighbourAt(i, k));
    std::printf("\n");
  }
}
