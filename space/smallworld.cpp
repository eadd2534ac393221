// Small-world lattice: sites, distance shells, rewiring.
#include "space/smallworld.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

#include "kovra/error.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "kovra/scan.h"

namespace {

uint32_t side = 0;       // sites along each axis
uint32_t kDegree = 0;    // distance shells that make up a neighbourhood
float rewiring = 0.0f;   // probability that a visited list entry is rewired
char boundary = 'O';     // 'O' open or 'P' periodic

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t uint64Max = std::numeric_limits<uint64_t>::max();

// Squared distance as an exact integer. Sums beyond 64 bits only arise for lattices far too
// large to hold, and saturate instead of wrapping.
uint64_t squaredDistance(int64_t n, int64_t m) {
  if (dim == 0 || side <= 1) return 0;
  auto a = static_cast<uint64_t>(n);
  auto b = static_cast<uint64_t>(m);
  uint64_t sum = 0;
  // Once both indices are used up every further coordinate is 0 on both sides.
  for (uint32_t i = 0; i < dim && (a != 0 || b != 0); ++i) {
    const uint64_t ca = a % side;
    const uint64_t cb = b % side;
    a /= side;
    b /= side;
    uint64_t d = ca > cb ? ca - cb : cb - ca;
    if (boundary == 'P' && side - d < d) d = side - d;
    const uint64_t term = d * d;
    sum = sum > uint64Max - term ? uint64Max : sum + term;
  }
  return sum;
}

// Float to signed 64-bit by truncation, saturating where the value does not fit.
int64_t truncateToInt64(float v) {
  if (v >= 9223372036854775808.0f) return int64Max;
  return static_cast<int64_t>(v);
}

// The largest integer sum s with (float)s <= (float)radius. Rounding integers to float never
// reverses their order, so exactly the sums up to this limit pass the single-precision test
// of a squared distance against the radius.
uint64_t admissibleLimit(int64_t radius) {
  const float fr = static_cast<float>(radius);
  if (fr < 16777216.0f) return static_cast<uint64_t>(radius);  // below 2^24 every integer is exact
  if (fr >= 9223372036854775808.0f) return uint64Max;
  const auto below = static_cast<uint64_t>(fr);
  const auto above = static_cast<uint64_t>(std::nextafter(fr, std::numeric_limits<float>::infinity()));
  // Integers up to the midpoint round down to fr; the midpoint itself goes to the even one.
  const uint64_t mid = below + (above - below) / 2;
  return static_cast<float>(mid) == fr ? mid : mid - 1;
}

// The largest coordinate offset whose square fits the budget, at most side - 1.
uint64_t axisReach(uint64_t budget) {
  const uint64_t last = static_cast<uint64_t>(side) - 1;
  if (budget >= last * last) return last;
  auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(budget)));
  while (r * r > budget) --r;
  while ((r + 1) * (r + 1) <= budget) ++r;
  return r;
}

// Enumerates the sites around one centre within a budget of squared distance, highest axis
// outermost and every axis in increasing coordinate order, which yields increasing indices.
struct SiteEnumerator {
  std::vector<uint64_t> centre;  // coordinates of the centre
  std::vector<uint64_t> stride;  // side^axis
  std::vector<int64_t> found;    // the sites found, in increasing order
  int64_t self = 0;              // the centre's index, left out
  bool periodic = false;         // offsets wrap around the axes
  bool counting = false;         // count the sites instead of listing them
  uint64_t counted = 0;          // sites counted

  void emit(uint64_t base, uint64_t lo, uint64_t hi) {
    if (counting) {
      const auto s = static_cast<uint64_t>(self);
      counted += hi - lo + 1 - (s >= base + lo && s <= base + hi ? 1 : 0);
      return;
    }
    for (uint64_t v = lo; v <= hi; ++v) {
      const auto k = static_cast<int64_t>(base + v);
      if (k != self) found.push_back(k);
    }
  }

  void visit(uint32_t axis, uint64_t budget, uint64_t base, uint64_t lo, uint64_t hi) {
    if (axis == 0) {
      emit(base, lo, hi);
      return;
    }
    const uint64_t c = centre[axis];
    for (uint64_t v = lo; v <= hi; ++v) {
      uint64_t d = v > c ? v - c : c - v;
      if (periodic && side - d < d) d = side - d;
      collect(axis - 1, budget - d * d, base + v * stride[axis]);
    }
  }

  void collect(uint32_t axis, uint64_t budget, uint64_t base) {
    const uint64_t c = centre[axis];
    const uint64_t r = axisReach(budget);
    const uint64_t last = static_cast<uint64_t>(side) - 1;
    if (!periodic) {
      visit(axis, budget, base, c > r ? c - r : 0, c + r < last ? c + r : last);
      return;
    }
    if (2 * r + 1 >= side) {
      visit(axis, budget, base, 0, last);
      return;
    }
    // Wrapped offsets: the part that wraps past the top comes first in index order, the
    // part that wraps below 0 last; 2r < side keeps the three ranges apart.
    if (c + r > last) visit(axis, budget, base, 0, c + r - side);
    visit(axis, budget, base, c > r ? c - r : 0, c + r < last ? c + r : last);
    if (c < r) visit(axis, budget, base, c + side - r, last);
  }
};

// Entries stored so far, when the lists' total is checked as they are stored.
int64_t storedEntries = 0;
bool checkEveryList = false;

void storeList(int64_t j, const std::vector<int64_t>& entries) {
  t_node& nd = node[j];
  const auto count = static_cast<int64_t>(entries.size());
  storedEntries += count;
  requireMemory(checkEveryList ? storedEntries : count, sizeof(int64_t));
  nd.n_nei = count;
  nd.nb.reset();
  if (count == 0) return;
  nd.nb = makeListForOverwrite(count);
  std::memcpy(nd.nb.get(), entries.data(), entries.size() * sizeof(int64_t));
}

// Every site linked to all others within the radius of the distance shells.
void buildLattice() {
  const int64_t radius = shellRadius();
  std::vector<int64_t> entries;
  storedEntries = 0;
  checkEveryList = false;
  if (dim == 0) {
    // No axes: every distance is 0, so every node is linked to every other.
    if (radius >= 0 && nn > 1) requireMemory(nn, sizeof(int64_t) * static_cast<std::size_t>(nn - 1));
    for (int64_t j = 0; j < nn; ++j) {
      entries.clear();
      if (radius >= 0)
        for (int64_t k = 0; k < nn; ++k)
          if (k != j) entries.push_back(k);
      storeList(j, entries);
    }
    return;
  }
  if (side <= 1 || radius < 0) {
    for (int64_t j = 0; j < nn; ++j) storeList(j, entries);
    return;
  }
  // side >= 2 and nn = side^dim fits in 63 bits, so dim is at most 63.
  const uint64_t limit = admissibleLimit(radius);
  SiteEnumerator sites;
  sites.centre.assign(dim, 0);
  sites.stride.assign(dim, 1);
  for (uint32_t i = 1; i < dim; ++i) sites.stride[i] = sites.stride[i - 1] * side;
  // Every site has as many periodic neighbours as site 0, and at least as many as open ones:
  // the lists hold at most nn times that many entries, exactly that many when periodic.
  sites.periodic = true;
  sites.counting = true;
  sites.collect(dim - 1, limit, 0);
  const uint64_t degreeBound = sites.counted;
  sites.periodic = boundary == 'P';
  sites.counting = false;
  if (static_cast<uint64_t>(nn) > memoryLimit() / sizeof(int64_t) / (degreeBound > 0 ? degreeBound : 1)) {
    if (sites.periodic) error_message(2);
    checkEveryList = true;  // open lists may still fit: their total is checked as it grows
  }
  for (int64_t j = 0; j < nn; ++j) {
    auto rest = static_cast<uint64_t>(j);
    for (uint32_t i = 0; i < dim; ++i) {
      sites.centre[i] = rest % side;
      rest /= side;
    }
    sites.self = j;
    sites.found.clear();
    sites.collect(dim - 1, limit, 0);
    storeList(j, sites.found);
  }
}

// Every list entry met in index order may move one end of its link to a random node.
void rewire() {
  for (int64_t j = 0; j < nn; ++j) {
    // n_nei is read afresh: a rewiring that drops j's end shortens j's list.
    for (int64_t k = 0; k < node[j].n_nei; ++k) {
      const float u = float_unif(0, 1);
      if (!(rewiring > u)) continue;
      const int64_t other = node[j].nb[k];
      const bool jKeeps = int_unif(0, 1) == 1;
      const int64_t keeper = jKeeps ? j : other;
      const int64_t old = jKeeps ? other : j;
      // A keeper linked to every other node has no new end to move to. Lists never hold
      // duplicates or self-links, so that is exactly a list of nn - 1 entries.
      if (node[keeper].n_nei >= nn - 1) continue;
      while (symRewire(keeper, old, long_unif(0, nn - 1)) == 0) {
      }
    }
  }
}

}  // namespace

std::span<const programs::Parameter> spaceParameters() { return programs::smallworldSpace; }

std::vector<NamedFile> spaceFiles(int, char**, int) { return {}; }

int readSpaceParameters(int argc, char** argv, int paramCntr, std::string& errorStr) {
  // The syntax line names p and boundary by what they take, not by their names.
  errorStr += " side dim kDegree P (O)pen/(P)eriodic";
  const int p = paramCntr;
  if (argc <= p + 5) return -1;
  if (!scanUnsigned(argv[p + 1], side)) {
    std::printf("Error: %d-th arguments doesn't look like a side length\n", p + 1);
    return -1;
  }
  if (!scanUnsigned(argv[p + 2], dim)) {
    std::printf("Error: %d-th arguments doesn't look like a dimension\n", p + 2);
    return -1;
  }
  // Without a shell there is no radius to link within.
  if (!scanUnsigned(argv[p + 3], kDegree) || kDegree == 0) {
    std::printf("Error: %d-th arguments doesn't look like number of neibour\n", p + 3);
    return -1;
  }
  // The range test alone would let NaN through.
  if (!scanFloat(argv[p + 4], rewiring) || std::isnan(rewiring) || rewiring > 1 || rewiring < 0) {
    std::printf("Error: %d-th arguments doesn't look like a probability\n", p + 4);
    return -1;
  }
  char c = 0;
  if (!scanChar(argv[p + 5], c) || (c != 'O' && c != 'o' && c != 'P' && c != 'p')) {
    std::printf("Error: %d-th arguments doesn't look like a boundary cond.\n", p + 5);
    return -1;
  }
  boundary = c == 'o' || c == 'O' ? 'O' : 'P';
  std::printf("# Spatial Params\n#\tSize: %u^%u\n#\tkDegree:  %u\n#\tp:   %f\n", side, dim, kDegree,
              static_cast<double>(rewiring));
  std::printf("#\tBoundary: %c\n", boundary);
  return p + 5;
}

int64_t systemSize() {
  if (side <= 1 || dim <= 1) return side;
  int64_t size = side;
  for (uint32_t i = 1; i < dim; ++i) {
    if (size > int64Max / side) error_message(2);
    size *= side;
  }
  return size;
}

void setNeighbourhood() {
  buildLattice();
  rewire();
}

int64_t shellRadius() {
  // Above every squared distance of the lattice: the value of the shells that do not exist.
  const int64_t none = nn > 3037000499 ? int64Max : nn * nn;
  if (kDegree == 0) return -1;
  // The kDegree smallest distinct squared distances from node 0. There are at most nn - 1
  // distinct ones, so the set stays small whatever kDegree is.
  std::set<int64_t> shells;
  for (int64_t i = 1; i < nn; ++i) {
    const int64_t d = truncateToInt64(dist2(i, 0));
    if (d >= none) continue;
    if (shells.size() < kDegree) {
      shells.insert(d);
    } else if (d < *shells.rbegin() && shells.insert(d).second) {
      shells.erase(std::prev(shells.end()));
    }
  }
  return shells.size() == kDegree ? *shells.rbegin() : none;
}

float dist2(int64_t n, int64_t m) { return static_cast<float>(squaredDistance(n, m)); }

int64_t label_to_n(const int64_t* label) {
  // Unsigned arithmetic: a stride past the lattice's last axis may wrap, harmlessly.
  uint64_t n = 0;
  uint64_t stride = 1;
  for (uint32_t i = 0; i < dim; ++i) {
    n += static_cast<uint64_t>(label[i]) * stride;
    stride *= side;
  }
  return static_cast<int64_t>(n);
}

void n_to_label(int64_t n, int64_t* label) {
  for (uint32_t i = 0; i < dim; ++i) {
    if (side == 0) {
      label[i] = 0;
      continue;
    }
    label[i] = n % side;
    n /= side;
  }
}

int setPosition() {
  if (!pos.empty()) {
    std::printf("### Warning: Positions have been already set ###\n");
    return 0;
  }
  requireMemory(nn, sizeof(std::vector<float>));
  requireMemory(dim, sizeof(float));
  pos.assign(static_cast<std::size_t>(nn), std::vector<float>(dim));
  for (int64_t n = 0; n < nn; ++n) {
    int64_t rest = n;
    for (uint32_t i = 0; i < dim && side != 0; ++i) {
      pos[n][i] = static_cast<float>(rest % side);
      rest /= side;
    }
  }
  return 1;
}

void setup_display(int& corners, int& b, int& c, float& extentH, float& extentV) {
  const float extent = dim <= 2 ? static_cast<float>(side) : static_cast<float>(nn);
  setDisplayFrame(corners, b, c, extentH, extentV, extent);
  setHV();
}

void setHV() {
  if (dim == 2) {
    for (int64_t i = 0; i < side; ++i)
      for (int64_t j = 0; j < side; ++j) hv[i * side + j] = {static_cast<float>(j), static_cast<float>(i)};
    return;
  }
  for (int64_t n = 0; n < nn; ++n) hv[n] = {0.0f, static_cast<float>(n)};
}
