// Fixed-degree random network: capacity-weighted stub matching, rebuilt until joined on request.
#include "space/deltaRandom.h"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "kovra/error.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "kovra/scan.h"

// The walk below is defined by single-precision arithmetic; wider intermediates would change
// which node a draw picks.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in float");

namespace {

float kBar = 1.0f;  // link ends per node on each side, at least 1
float p = 0.0f;     // share of the link ends that go into one-way links
char c = 'D';       // 'J': the network must be strongly connected; 'D': no such requirement

constexpr int maxFailures = 1000;  // consecutive rejected candidates that end an attempt
constexpr int maxAttempts = 1000;  // disconnected attempts before "J" gives up
constexpr float int64Bound = 9223372036854775808.0f;  // 2^63

struct Totals {
  int64_t b = 0;  // directed links to place
  int64_t S = 0;  // directed links in reciprocal pairs
  int64_t A = 0;  // one-way links
};

std::vector<int64_t> inDegree;  // links pointing to each node

float freeCapacity(int64_t count) { return kBar - static_cast<float>(count); }

int64_t shareOf(int64_t count) {
  const float f = freeCapacity(count);
  // f never exceeds kBar, which lies below 2^63 whenever there are nodes to share among.
  return f > 0 ? static_cast<int64_t>(std::ceil(f)) : 0;
}

// Sums of whole-number shares per node, to find the node whose share holds a draw in
// logarithmic time. An 8-ary tree: a group of 8 sums fills one cache line, so a search or an
// update touches one line per level. A node's own share is not stored: it follows from its
// link count, which the build keeps anyway.
class ShareTree {
 public:
  // count nodes of share each; outSide: shares by free out-capacity, else by in-capacity.
  void reset(int64_t count, int64_t share, bool outSide) {
    n_ = count;
    outSide_ = outSide;
    requireMemory(count / 7 + 2 * kFan, sizeof(int64_t));
    level_.clear();
    std::vector<int64_t> groups(roundUp((count + kFan - 1) / kFan), 0);
    for (int64_t i = 0; i < count; ++i) groups[static_cast<std::size_t>(i / kFan)] += share;
    level_.push_back(std::move(groups));
    while (level_.back().size() > kFan) {
      const std::vector<int64_t>& below = level_.back();
      std::vector<int64_t> above(roundUp(static_cast<int64_t>(below.size()) / kFan), 0);
      for (std::size_t j = 0; j < below.size(); ++j) above[j / kFan] += below[j];
      level_.push_back(std::move(above));
    }
  }

  // Frees the sums once the network is built.
  void release() { level_ = {}; }

  // Node index's share changed by delta (its link count has already changed).
  void add(int64_t index, int64_t delta) {
    for (std::vector<int64_t>& sums : level_) {
      index /= kFan;
      sums[static_cast<std::size_t>(index)] += delta;
    }
  }

  // Shares of nodes 0 .. index - 1: on every level, the groups before the path to index.
  int64_t prefix(int64_t index) const {
    int64_t s = 0;
    for (int64_t i = index - index % kFan; i < index; ++i) s += share(i);
    for (const std::vector<int64_t>& sums : level_) {
      index /= kFan;
      for (int64_t q = index - index % kFan; q < index; ++q) s += sums[static_cast<std::size_t>(q)];
    }
    return s;
  }

  // The first node whose shares, with those before it, reach target; n when none does.
  int64_t firstReaching(int64_t target) const {
    int64_t rest = target;
    int64_t pos = 0;
    for (std::size_t h = level_.size(); h-- > 0;) {
      const std::vector<int64_t>& sums = level_[h];
      int64_t group = pos * kFan;
      const int64_t end = std::min<int64_t>(group + kFan, static_cast<int64_t>(sums.size()));
      while (group < end && sums[static_cast<std::size_t>(group)] < rest)
        rest -= sums[static_cast<std::size_t>(group++)];
      // Only the whole total can fall short; below the top a group holds what its sum says.
      if (group == end) return n_;
      pos = group;
    }
    int64_t i = pos * kFan;
    const int64_t end = std::min(i + kFan, n_);
    while (i < end) {
      const int64_t v = share(i);
      if (v >= rest) return i;
      rest -= v;
      ++i;
    }
    return n_;
  }

 private:
  static constexpr int64_t kFan = 8;
  static std::size_t roundUp(int64_t count) {
    return static_cast<std::size_t>((count + kFan - 1) / kFan * kFan);
  }
  int64_t share(int64_t i) const { return shareOf(outSide_ ? node[i].n_nei : inDegree[i]); }

  std::vector<std::vector<int64_t>> level_;  // level_[0]: sums of 8 nodes; above, of 8 below
  int64_t n_ = 0;
  bool outSide_ = true;
};

int64_t listRoom = 0;           // slots of every out-list: kBar rounded up
int64_t walkLimit = 0;          // draws up to this are walked through the trees
int64_t fullShare = 0;          // share of a node without links
ShareTree outShares;            // shares by free out-capacity
ShareTree inShares;             // shares by free in-capacity

// Scratch of the connectivity test, kept across attempts.
std::vector<uint8_t> reached;
std::vector<int64_t> frontier;
std::vector<int64_t> inStart;  // start of each node's in-list in inList
std::vector<int64_t> inList;   // the sources of the links into each node

// The totals in single precision, left to right. A product that does not fit a signed 64-bit
// integer is a network too large to exist: error 2, before any conversion.
Totals totals() {
  const float X = static_cast<float>(nn) * kBar;
  if (!(X < int64Bound)) error_message(2);
  Totals tot;
  tot.b = static_cast<int64_t>(X);
  tot.S = 2 * static_cast<int64_t>((1 - p) * X * 0.5f);
  tot.A = tot.b - tot.S;
  return tot;
}

// Chooses a node for draw r by free capacity on one side. Above walkLimit the walk goes node
// by node in single precision; once r is at or below it, every further node takes exactly its
// share, so the tree finds the same node. Returns nn when the walk passes the last node, which
// only the inexact single-precision steps of very large draws can bring about.
int64_t chooseNode(int64_t r, bool outSide) {
  int64_t i = 0;
  while (r > walkLimit) {
    if (i == nn) return nn;
    const int64_t count = outSide ? node[i].n_nei : inDegree[i];
    // r stays below 2^63 and the result is at most r + 1, so the truncation is defined.
    r = static_cast<int64_t>(static_cast<float>(r) - freeCapacity(count));
    if (r <= 0) return i;
    ++i;
  }
  if (i == nn) return nn;
  const ShareTree& tree = outSide ? outShares : inShares;
  return tree.firstReaching(tree.prefix(i) + r);
}

// Only a node with positive free capacity is ever chosen, so from has a free slot.
void appendLink(int64_t from, int64_t to) {
  const int64_t out = node[from].n_nei;
  node[from].nb[out] = to;
  node[from].n_nei = out + 1;
  outShares.add(from, shareOf(out + 1) - shareOf(out));
  const int64_t in = inDegree[to];
  inDegree[to] = in + 1;
  inShares.add(to, shareOf(in + 1) - shareOf(in));
}

void clearNetwork() {
  for (int64_t i = 0; i < nn; ++i) {
    node[i].n_nei = 0;
    inDegree[i] = 0;
    for (int64_t s = 0; s < listRoom; ++s) node[i].nb[s] = -1;
  }
  outShares.reset(nn, fullShare, true);
  inShares.reset(nn, fullShare, false);
}

// One attempt on a cleared network; returns the failure counter it ended with.
int buildAttempt(const Totals& tot) {
  int falla = 0;
  int64_t j = 0;
  while (falla < maxFailures && j < tot.S) {
    const int64_t k = chooseNode(long_unif(1, tot.b - j), true);
    const int64_t l = chooseNode(long_unif(1, tot.b - j), false);
    if (k == nn || l == nn || k == l || isLinked(k, l)) {
      ++falla;
      continue;
    }
    // In this phase every node has as many out-links as in-links, so l chosen by free
    // in-capacity also has a free out-slot.
    appendLink(k, l);
    appendLink(l, k);
    falla = 0;
    j += 2;
  }
  while (falla < maxFailures && j < tot.b) {
    const int64_t k = chooseNode(long_unif(1, tot.b - j), true);
    const int64_t l = chooseNode(long_unif(1, tot.b - j), false);
    if (k == nn || l == nn || k == l || isLinked(k, l) || isLinked(l, k)) {
      ++falla;
      continue;
    }
    appendLink(k, l);
    falla = 0;
    j += 1;
  }
  return falla;
}

// Marks every node reachable from node 0 along the lists given by start/entry; returns how
// many there are.
template <class Lists>
int64_t searchFromZero(const Lists& lists) {
  reached.assign(static_cast<std::size_t>(nn), 0);
  frontier.clear();
  reached[0] = 1;
  frontier.push_back(0);
  for (std::size_t head = 0; head < frontier.size(); ++head) {
    const int64_t k = frontier[head];
    lists(k, [](int64_t l) {
      if (!reached[l]) {
        reached[l] = 1;
        frontier.push_back(l);
      }
    });
  }
  return static_cast<int64_t>(frontier.size());
}

}  // namespace

std::span<const programs::Parameter> spaceParameters() { return programs::deltaRandomSpace; }

std::vector<NamedFile> spaceFiles(int, char**, int) { return {}; }

int readSpaceParameters(int argc, char** argv, int paramCntr, std::string& errorStr) {
  errorStr += programs::namesOf(programs::deltaRandomSpace);
  dim = 1;
  const int i = paramCntr;
  if (argc <= i + 4) return -1;
  if (!scanLong(argv[i + 1], nn) || nn < 0) {
    std::printf("Error: %d-th arguments doesn't look like the system size\n", i + 1);
    return -1;
  }
  // Non-finite values would leave the totals undefined.
  if (!scanFloat(argv[i + 2], kBar) || !std::isfinite(kBar) || kBar < 1) {
    std::printf("Error: %d-th arguments doesn't look like a number of links\n", i + 2);
    return -1;
  }
  if (!scanFloat(argv[i + 3], p) || !std::isfinite(p) || p < 0 || p > 1) {
    std::printf("Error: %d-th arguments doesn't look like a probability\n", i + 3);
    return -1;
  }
  char ch = 0;
  if (!scanChar(argv[i + 4], ch) || (ch != 'J' && ch != 'j' && ch != 'D' && ch != 'd')) {
    std::printf("Error: %d-th arguments doesn't look like J/D character\n", i + 4);
    return -1;
  }
  c = ch == 'J' || ch == 'j' ? 'J' : 'D';
  std::printf("# Spatial Params\n#\tSize: %" PRId64 "\n", nn);
  std::printf("#\tLinks promedio: %f\n", static_cast<double>(kBar));
  std::printf("#\tProb. Asimetria: %f\n", static_cast<double>(p));
  std::printf(c == 'J' ? "#\tJoined graph\n" : "#\tDisjoined graph\n");
  return i + 4;
}

int64_t systemSize() { return nn; }

void setNeighbourhood() {
  // Every size is checked before a float becomes an integer or a product is formed.
  const Totals tot = totals();
  listRoom = 0;
  if (nn > 0) {
    // With a node, kBar <= X < 2^63, so its rounded-up value converts.
    listRoom = static_cast<int64_t>(std::ceil(kBar));
    if (listRoom > std::numeric_limits<int64_t>::max() / nn) error_message(2);
    requireMemory(nn * listRoom, sizeof(int64_t));
  }
  requireMemory(nn, sizeof(int64_t));
  inDegree.assign(static_cast<std::size_t>(nn), 0);
  for (int64_t i = 0; i < nn; ++i) {
    node[i].nb = listRoom > 0 ? makeList(listRoom) : ListStorage();
    node[i].n_nei = 0;
  }
  walkLimit = exactWalkLimit(kBar);
  fullShare = nn > 0 ? shareOf(0) : 0;
  outShares.reset(nn, fullShare, true);
  inShares.reset(nn, fullShare, false);

  for (int attempt = 1;; ++attempt) {
    const int falla = buildAttempt(tot);
    std::printf("FALLA: %d\n", falla);
    if (c == 'J' && openLattice() == 1) {
      clearNetwork();
      if (attempt == maxAttempts) error_message(10);
      continue;
    }
    if (falla >= maxFailures) error_message(10);
    break;
  }
  // The build's scratch is not needed by the run: give its memory back.
  outShares.release();
  inShares.release();
  reached = {};
  frontier = {};
  inStart = {};
  inList = {};
  printLinkTotals();
}

void printLinkTotals() {
  const Totals tot = totals();
  std::printf("#\t\tNo. Links simetricos:  %" PRId64 "\n", tot.S);
  std::printf("#\t\tNo. Links asimetricos: %" PRId64 "\n", tot.A);
  std::printf("#\t\tNo. Links %" PRId64 "\n", tot.b);
  // 0 / 0 for an empty network: the line then shows a not-a-number.
  const float fraction = 1.0f - static_cast<float>(tot.S) / static_cast<float>(tot.b);
  std::printf("# \t\tFrac. Lynks asimetricos %g\n", static_cast<double>(fraction));
}

int openLattice() {
  if (nn <= 0) return 0;
  requireMemory(nn, sizeof(int64_t));
  const int64_t forward = searchFromZero([](int64_t k, auto&& visit) {
    for (int64_t s = 0; s < node[k].n_nei; ++s) visit(node[k].nb[s]);
  });
  if (forward < nn) return 1;
  // Every node reaches node 0 exactly when node 0 reaches every node along reversed links.
  inStart.assign(static_cast<std::size_t>(nn + 1), 0);
  for (int64_t k = 0; k < nn; ++k)
    for (int64_t s = 0; s < node[k].n_nei; ++s) ++inStart[node[k].nb[s] + 1];
  for (int64_t k = 0; k < nn; ++k) inStart[k + 1] += inStart[k];
  requireMemory(inStart[nn], sizeof(int64_t));
  inList.resize(static_cast<std::size_t>(inStart[nn]));
  // frontier serves as the next free place of every in-list until the search resets it.
  frontier.assign(inStart.begin(), inStart.end() - 1);
  for (int64_t k = 0; k < nn; ++k)
    for (int64_t s = 0; s < node[k].n_nei; ++s) inList[frontier[node[k].nb[s]]++] = k;
  const int64_t backward = searchFromZero([](int64_t k, auto&& visit) {
    for (int64_t e = inStart[k]; e < inStart[k + 1]; ++e) visit(inList[e]);
  });
  return backward < nn ? 1 : 0;
}

int isLinked(int64_t row, int64_t value) {
  const t_node& nd = node[row];
  for (int64_t s = 0; s < nd.n_nei; ++s)
    if (nd.nb[s] == value) return 1;
  return 0;
}

int64_t inDegreeOf(int64_t n) { return inDegree[n]; }

int64_t exactWalkLimit(float k) {
  // At a node with count links the walk computes trunc((float)r - f), f = kBar - count. With
  // r <= 2^24 the conversion is exact. For a whole kBar, f is a whole number and so is
  // r - f <= r, hence exact. For a fractional part phi, r - f = m - phi with m whole and at
  // most r + 1; its float rounding can reach m (and change the truncation) only when phi is
  // at most half the float spacing there, which is below 2^(e-25) for values below 2^e.
  const double whole = std::floor(static_cast<double>(k));
  const double phi = static_cast<double>(k) - whole;
  if (phi == 0) return int64_t{1} << 24;
  int e = 24;
  while (e > 1 && !(std::ldexp(1.0, e - 25) < phi)) --e;
  return (int64_t{1} << e) - 1;
}

void setup_display(int& corners, int& b, int& cc, float& extentH, float& extentV) {
  setDisplayFrame(corners, b, cc, extentH, extentV, static_cast<float>(nn));
  setHV();
}

void setHV() { setHVInOneColumn(); }
