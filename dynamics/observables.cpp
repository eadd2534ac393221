// Observables of the cultural state for the trace, kept up to date from the changes between rows.
//
// The state of this file, all of it private but recordChanges (which copyFeature reads before
// every copy), and who writes and reads it:
//   recordChanges      set by observeState after every view; cleared by noteChange once the
//                      changes outgrow following them, and by forgetObservedState.
//   started            set by a population's first view (observeState), cleared by
//                      forgetObservedState; read by observeState and findDomains.
//   stale              set by noteChange (too many changes), forgetObservedState and a first
//                      view; cleared by forgetChanges after every view; read by noteChange,
//                      observeState and forgetChanges.
//   dirty, dirtyAt     the changed agents: dirtyAt sized by a first view; added to by
//                      noteChange, emptied by forgetChanges (dirty also by
//                      forgetObservedState); read by noteChange, viewChanges and atLastView.
//   seen8/16/32        counts: filled by viewAfresh, followed by viewChanges; read by
//                      observeState and activePairs. before: sized by a first view, written
//                      by noteChange; read by viewChanges and atLastView.
//   modaSeen           written by observeState after every view; read by viewChanges.
//   agreeField         sized by a first view, written by viewAfresh and viewChanges; read by
//                      viewChanges.
//   fieldSame, fieldActive       written by viewAfresh and viewChanges; read by observeState.
//   linkCount, activeLinkCount   written by viewAfresh and viewChanges; read by observeState.
//   shape              the graph's symmetry and in-lists: written by a first view
//                      (prepareLinks); read by viewAfresh, viewChanges and findDomains.
//   rowShift, rowInverse         written by a first view; read by noteChange.
//   domainRoot, domainsAtCopies, domainLargest, domainCount
//                      written by findDomains and observeDomains (domainsAtCopies cleared by
//                      forgetObservedState); read by cultureDomains and observeDomains.
#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dynamics/census.h"
#include "dynamics/culture.h"
#include "dynamics/local_field.h"
#include "dynamics/variants.h"
#include "dynamics/culture_compare.h"
#include "dynamics/culture_table.h"
#include "dynamics/graph_helpers.h"
#include "kovra/kovra.h"

bool recordChanges = false;

namespace {

// Whether two agents agree on some but not all of their F features; both cultures padded
// (rows or saved ones, never the field), as a short one is read in one load whatever its width.
template <class T>
[[gnu::always_inline]] inline bool activePair(const T* a, const T* b, int64_t F) {
#if defined(__SSE2__)
  if (F <= static_cast<int64_t>(16 / sizeof(T))) {
    // The equal byte lanes of the first F traits: some but not all of them. The lanes of a
    // wider trait are equal or not together.
    const auto want = (1u << static_cast<unsigned>(F * static_cast<int64_t>(sizeof(T)))) - 1;
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(equalLanes(a, b))) & want;
    return equal - 1 < want - 1;
  }
#endif
  const int64_t o = agreement(a, b, F);
  return o != 0 && o != F;
}

// What the last view saw, and the agents that changed since: their index in `before`, whose
// F traits per agent are the culture each had at the last view.
bool started = false;
bool stale = true;            // too many changes to follow: the next view starts afresh
std::vector<int32_t> dirtyAt;  // per agent: its place among the changed ones, -1 when unchanged
std::vector<int64_t> dirty;    // the agents changed since the last view
// Per width of the cultures: the cultures present, and the changed agents' cultures at the
// last view (F traits each, sized once for as many as are followed before a view starts
// afresh, then spare entries).
template <class T>
struct Seen {
  CultureCounts<T> counts;
  std::vector<T> before;
};
Seen<uint8_t> seen8;
Seen<uint16_t> seen16;
Seen<int32_t> seen32;
template <class T>
Seen<T>& seen();
template <>
Seen<uint8_t>& seen<uint8_t>() {
  return seen8;
}
template <>
Seen<uint16_t>& seen<uint16_t>() {
  return seen16;
}
template <>
Seen<int32_t>& seen<int32_t>() {
  return seen32;
}
std::vector<int32_t> modaSeen;  // the field's culture at the last view
std::vector<int32_t> agreeField;  // per agent: features on which it agreed with the field at the last view
int64_t fieldSame = 0, fieldActive = 0;
int64_t linkCount = 0, activeLinkCount = 0;
LinkShape shape;                       // the graph's symmetry and in-lists, from its first view
unsigned rowShift = 0;                 // F = 2^rowShift * an odd number ...
uint64_t rowInverse = 1;               // ... whose inverse modulo 2^64 this is

template <class T>
const T* atLastView(int64_t agent) {
  const int64_t d = dirtyAt[static_cast<std::size_t>(agent)];
  return d < 0 ? cultureAs<T>(agent) : seen<T>().before.data() + d * static_cast<int64_t>(features);
}

// Counts an agent that agrees with the field on a features in (sign 1) or out (sign -1).
void countField(int64_t a, int64_t sign) {
  const int64_t F = features;
  fieldSame += sign * (a == F);
  fieldActive += sign * (a > 0 && a < F);
}

// Links for viewAfresh: none, those of a graph that is not symmetric, or those of a
// symmetric one, where both directions of a link have one status and the link is counted
// once, from its lower end.
enum class FreshLinks { none, directed, symmetricLinks };

// How a fresh view reads the cultures of F traits of type T: a row is a pointer to them.
template <class T>
struct PlainRows {
  using Row = const T*;
  const T* x;
  int64_t F;
  const T* field;
  Row row(int64_t n) const { return x + n * F; }
  uint64_t hash(Row r) const { return cultureHashOf(r, F); }
  bool same(Row a, Row b) const { return sameCulture(a, b, F); }
  int32_t withField(Row r) const { return static_cast<int32_t>(agreement(r, field, F)); }
  bool active(Row r, int64_t m) const { return activePair(r, row(m), F); }
};

#if defined(__SSE2__)
// Narrow cultures of at most 16 bytes: a row is the culture's one 16-byte load, with the bytes
// past it zeroed, from which it is compared, hashed and matched with the field and the
// neighbours. Its hash is cultureHashOf's, which the culture table finds its keys by again.
template <class T>
struct ShortRows {
  using Row = __m128i;
  const T* x;
  int64_t F;
  __m128i keep;      // 0xFF in the bytes of a row
  unsigned want;     // 1 in the bits of those bytes
  __m128i field;     // the field's row
  __m128i perTrait;  // 1 in the first byte of every trait of a row
  ShortRows(const T* cultures, int64_t featureCount, const T* fieldCulture) : x(cultures), F(featureCount) {
    const auto bytes = static_cast<unsigned>(F * static_cast<int64_t>(sizeof(T)));
    keep = keepBytes(bytes);
    want = (1u << bytes) - 1;
    field = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fieldCulture)), keep);
    perTrait = _mm_and_si128(sizeof(T) == 1 ? _mm_set1_epi8(1) : _mm_set1_epi16(1), keep);
  }
  Row row(int64_t n) const { return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n * F)), keep); }
  uint64_t hash(Row r) const { return cultureHashOfLoad(r, F); }
  bool same(Row a, Row b) const { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF; }
  int32_t withField(Row r) const {
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(equalTraits<T>(r, field), perTrait), _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
  }
  // The lanes past the row are left out by want: the neighbour's load needs no mask.
  bool active(Row r, int64_t m) const {
    const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + m * F));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(equalTraits<T>(r, other))) & want;
    return equal - 1 < want - 1;
  }
};
#endif

// A fresh view, in one pass over the agents: their groups, their agreement with the field and,
// from the graph of offsets start and entries to, the links that leave them; rows tells how
// the cultures are read.
template <class T, FreshLinks L, class Rows, class Index>
void viewAfreshOver(const Rows& rows, const Index* start, const Index* to) {
  const int64_t F = features;
  const int64_t agents = nn;
  CultureCounts<T>& counts = seen<T>().counts;
  counts.reset(agents, F);
  const T* x = cultureAs<T>(0);
  int32_t* agreed = agreeField.data();
  int64_t same = 0, changeable = 0, active = 0;
  // Neighbours by index often share a culture: a run of equal cultures is looked up once, and
  // its agreement with the field is computed once.
  int64_t runStart = 0;
  uint64_t runHash = 0;
  int32_t a = 0;
  // The hashes are made kAhead agents ahead, and the table slot each points to is fetched,
  // so that a lookup seldom waits on memory; ahead[i % kAhead] holds agent i's hash.
  constexpr int64_t kAhead = 16;
  uint64_t ahead[kAhead];
  for (int64_t i = 0; i < std::min(agents, kAhead); ++i) {
    ahead[i] = rows.hash(rows.row(i));
    counts.prefetch(ahead[i]);
  }
  typename Rows::Row previous{};
  for (int64_t i = 0; i < agents; ++i) {
    const typename Rows::Row c = rows.row(i);
    const uint64_t h = ahead[i % kAhead];
    if (i + kAhead < agents) {
      ahead[i % kAhead] = rows.hash(rows.row(i + kAhead));
      counts.prefetch(ahead[i % kAhead]);
    }
    if (i == 0 || !rows.same(c, previous)) {
      if (i > 0) counts.fill(x + runStart * F, i - runStart, runHash);
      runStart = i;
      runHash = h;
      a = rows.withField(c);
    }
    previous = c;
    agreed[i] = a;
    same += a == F;
    changeable += a > 0 && a < F;
    if constexpr (L != FreshLinks::none) {
      for (Index e = start[i]; e < start[i + 1]; ++e) {
        const auto m = static_cast<int64_t>(to[e]);
        // A symmetric link is counted from its lower end, without a branch on the order of
        // the ends, which the graph would make unpredictable; a self-link is never active.
        if constexpr (L == FreshLinks::symmetricLinks)
          active += static_cast<int64_t>(rows.active(c, m) & (m > i));
        else
          active += rows.active(c, m);
      }
    }
  }
  if (agents > 0) counts.fill(x + runStart * F, agents - runStart, runHash);
  counts.finishFill();
  fieldSame = same;
  fieldActive = changeable;
  activeLinkCount = L == FreshLinks::symmetricLinks ? 2 * active : active;
}

// The fresh view of narrow cultures of at most 16 bytes, each read in one load, or else of
// cultures read as they are (the field's 32-bit culture has no spare entries for a 16-byte
// load).
template <class T, FreshLinks L, class Index>
void viewAfreshOf(const Index* start, const Index* to) {
  const int64_t F = features;
#if defined(__SSE2__)
  if constexpr (sizeof(T) < 4) {
    if (F >= 1 && F <= static_cast<int64_t>(16 / sizeof(T))) {
      viewAfreshOver<T, L>(ShortRows<T>(cultureAs<T>(0), F, fieldAs<T>()), start, to);
      return;
    }
  }
#endif
  viewAfreshOver<T, L>(PlainRows<T>{cultureAs<T>(0), F, fieldAs<T>()}, start, to);
}

template <class T, class Index>
void viewAfreshOn(const LinkTable<Index>& g) {
  linkCount = static_cast<int64_t>(g.to.size());
  if (shape.symmetric)
    viewAfreshOf<T, FreshLinks::symmetricLinks>(g.start.data(), g.to.data());
  else
    viewAfreshOf<T, FreshLinks::directed>(g.start.data(), g.to.data());
}

template <class T>
void viewAfresh() {
  if (!partnersFromLinks()) {
    viewAfreshOf<T, FreshLinks::none, uint32_t>(nullptr, nullptr);
    linkCount = activeLinkCount = 0;
  } else if (wideLinks) {
    viewAfreshOn<T>(links64);
  } else {
    viewAfreshOn<T>(links32);
  }
}

// Follows the agents that changed since the last view: their groups, their field counts and
// the links that touch them, old status out and new status in.
template <class T>
void viewChanges() {
  const int64_t F = features;
  Seen<T>& was = seen<T>();
  // As in viewAfresh, the hashes of both cultures of a changed agent are made kAhead agents
  // ahead and their slots fetched.
  constexpr std::size_t kAhead = 8;
  uint64_t aheadOld[kAhead], aheadNew[kAhead];
  const auto hashesOf = [&](std::size_t d) {
    aheadOld[d % kAhead] = cultureHashOf(was.before.data() + static_cast<int64_t>(d) * F, F);
    aheadNew[d % kAhead] = cultureHashOf(cultureAs<T>(dirty[d]), F);
    was.counts.prefetch(aheadOld[d % kAhead]);
    was.counts.prefetch(aheadNew[d % kAhead]);
  };
  for (std::size_t d = 0; d < std::min(dirty.size(), kAhead); ++d) hashesOf(d);
  for (std::size_t d = 0; d < dirty.size(); ++d) {
    const int64_t a = dirty[d];
    const uint64_t hOld = aheadOld[d % kAhead], hNew = aheadNew[d % kAhead];
    if (d + kAhead < dirty.size()) hashesOf(d + kAhead);
    was.counts.remove(was.before.data() + static_cast<int64_t>(d) * F, hOld);
    was.counts.add(cultureAs<T>(a), 1, hNew);
    countField(agreeField[static_cast<std::size_t>(a)], -1);
    agreeField[static_cast<std::size_t>(a)] = -1;  // counted again below, from its new culture
  }
  // A feature whose field trait moved changes the agreement of the unchanged agents that
  // hold the old or the new trait there, by one; a changed agent (agreement -1) is left out.
  int32_t* agreed = agreeField.data();
  for (int64_t f = 0; f < F; ++f) {
    const int32_t old = modaSeen[static_cast<std::size_t>(f)], now = moda[static_cast<std::size_t>(f)];
    if (old == now) continue;
    for (int64_t i = 0; i < nn; ++i) {
      const int32_t v = cultureAs<T>(i)[f];
      const int32_t delta = (v == now) - (v == old);
      if (delta == 0 || agreed[i] < 0) continue;
      countField(agreed[i], -1);
      agreed[i] += delta;
      countField(agreed[i], 1);
    }
  }
  for (const int64_t a : dirty) {
    const auto withField = static_cast<int32_t>(agreement(cultureAs<T>(a), fieldAs<T>(), F));
    agreed[a] = withField;
    countField(withField, 1);
  }
  if (!partnersFromLinks()) return;
  if (shape.symmetric) {
    // Both directions of a link have one status. A link to an unchanged agent stands for
    // both; one between two changed agents is met from each end, once per direction.
    for (std::size_t d = 0; d < dirty.size(); ++d) {
      const int64_t a = dirty[d];
      const T* now = cultureAs<T>(a);
      const T* then = was.before.data() + static_cast<int64_t>(d) * F;
      forEachOut(a, [&](int64_t m) {
        const bool changed = dirtyAt[static_cast<std::size_t>(m)] >= 0;
        const int64_t moved = activePair(now, cultureAs<T>(m), F) - activePair(then, atLastView<T>(m), F);
        activeLinkCount += changed ? moved : 2 * moved;
      });
    }
    return;
  }
  for (const int64_t a : dirty) {
    forEachOut(a, [&](int64_t m) {
      activeLinkCount += activePair(cultureAs<T>(a), cultureAs<T>(m), F) - activePair(atLastView<T>(a), atLastView<T>(m), F);
    });
    // A link between two changed agents counts once, as the out-link of its source.
    forEachIn(shape, a, [&](int64_t m) {
      if (dirtyAt[static_cast<std::size_t>(m)] >= 0) return;
      activeLinkCount += activePair(cultureAs<T>(m), cultureAs<T>(a), F) - activePair(cultureAs<T>(m), atLastView<T>(a), F);
    });
  }
}

void forgetChanges() {
  if (stale)
    std::fill(dirtyAt.begin(), dirtyAt.end(), -1);
  else
    for (const int64_t a : dirty) dirtyAt[static_cast<std::size_t>(a)] = -1;
  dirty.clear();
  stale = false;
}

// Active ordered pairs of distinct agents in an unstructured population, from the cultures
// present; -1 when that would take more than pairBudget comparisons. Two agents of distinct
// cultures agree on some but not all features exactly when they share a trait somewhere, and
// agents of one culture agree on all. So the count is the sum, over every culture g, of its
// agents times the agents of the other cultures that share a trait with g; the cultures
// sharing trait v of feature f are found in bucket (f, v), and walking every bucket of every
// culture costs the sum of the squared bucket sizes.
template <class T>
int64_t activePairs(int64_t pairBudget) {
  const int64_t F = features;
  if (F < 2 || nn < 2) return 0;  // two distinct cultures of one feature share nothing
  std::vector<const T*> culture;
  std::vector<int64_t> size;
  seen<T>().counts.forEach([&](const T* c, int64_t s) {
    culture.push_back(c);
    size.push_back(s);
  });
  const auto G = static_cast<int64_t>(culture.size());
  std::vector<std::vector<int64_t>> start(static_cast<std::size_t>(F));
  int64_t cost = 0;
  for (int64_t f = 0; f < F; ++f) {
    std::vector<int64_t>& st = start[static_cast<std::size_t>(f)];
    st.assign(static_cast<std::size_t>(censusSize(static_cast<int32_t>(f))) + 1, 0);
    for (const T* c : culture) ++st[static_cast<std::size_t>(c[f]) + 1];
    for (std::size_t v = 1; v < st.size(); ++v) {
      cost += st[v] * st[v];
      if (cost > pairBudget) return -1;
      st[v] += st[v - 1];
    }
  }
  // bucket[f * G + k], k from start[f][v] to start[f][v + 1]: the cultures with trait v in f.
  std::vector<int64_t> bucket(static_cast<std::size_t>(F * G));
  for (int64_t f = 0; f < F; ++f) {
    const std::vector<int64_t>& st = start[static_cast<std::size_t>(f)];
    std::vector<int64_t> fill(st.begin(), st.end() - 1);
    for (int64_t g = 0; g < G; ++g)
      bucket[static_cast<std::size_t>(f * G + fill[static_cast<std::size_t>(culture[static_cast<std::size_t>(g)][f])]++)] = g;
  }
  std::vector<int64_t> seenBy(static_cast<std::size_t>(G), -1);
  int64_t active = 0;
  for (int64_t g = 0; g < G; ++g) {
    const T* row = culture[static_cast<std::size_t>(g)];
    int64_t sharing = 0;
    seenBy[static_cast<std::size_t>(g)] = g;
    for (int64_t f = 0; f < F; ++f) {
      const std::vector<int64_t>& st = start[static_cast<std::size_t>(f)];
      for (int64_t k = st[static_cast<std::size_t>(row[f])]; k < st[static_cast<std::size_t>(row[f]) + 1]; ++k) {
        const int64_t h = bucket[static_cast<std::size_t>(f * G + k)];
        if (seenBy[static_cast<std::size_t>(h)] == g) continue;
        seenBy[static_cast<std::size_t>(h)] = g;
        sharing += size[static_cast<std::size_t>(h)];
      }
    }
    active += size[static_cast<std::size_t>(g)] * sharing;
  }
  return active;
}


// ---- connected domains --------------------------------------------------------------------

std::vector<int64_t> domainRoot;  // every agent's domain, as its lowest-numbered agent
int64_t domainsAtCopies = -1;     // copies + drifts when the domains were last counted; -1: not counted
int64_t domainLargest = 0, domainCount = 0;

// Every agent's domain root in domainRoot; in an unstructured population every pair is
// linked, so a domain is a group.
void findDomains() {
  domainRoot.resize(static_cast<std::size_t>(nn));
  if (!partnersFromLinks()) {
    findGroups(domainRoot.data());
    return;
  }
  freezeLinks();
  // The symmetry is known once the trace has prepared the links; until then every entry is
  // joined.
  linkDomains(domainRoot, started && shape.symmetric);
}

}  // namespace

template <class T>
void noteChange(int64_t offset) {
  if (stale) return;
  const int64_t F = features;
  // The offset of a row is a multiple of F: shifting out F's factors of two and multiplying
  // by the inverse of the rest modulo 2^64 divides exactly, without a division in every copy.
  const auto agent = static_cast<int64_t>((static_cast<uint64_t>(offset) >> rowShift) * rowInverse);
  int32_t& at = dirtyAt[static_cast<std::size_t>(agent)];
  if (at >= 0) return;
  // Past a quarter of the agents, a fresh view costs no more than following the changes (and
  // a place among them stays a 32-bit number, which keeps the table small next to the steps).
  if (static_cast<int64_t>(dirty.size()) >= std::min<int64_t>(nn / 4, std::numeric_limits<int32_t>::max())) {
    stale = true;
    recordChanges = false;  // until the next view, copies need not call here
    return;
  }
  at = static_cast<int32_t>(dirty.size());
  dirty.push_back(agent);
  const T* row = cultureAs<T>(agent);
  copyCulture(seen<T>().before.data() + static_cast<int64_t>(at) * F, row, F);
}

template void noteChange<uint8_t>(int64_t);
template void noteChange<uint16_t>(int64_t);
template void noteChange<int32_t>(int64_t);

void forgetObservedState() {
  started = false;
  domainsAtCopies = -1;
  stale = true;
  recordChanges = false;
  dirty.clear();
}

void observeState(StateView& view, int64_t pairBudget) {
  view = StateView{};
  if (nn <= 0) return;
  freezeLinks();
  if (!started) {
    started = true;
    stale = true;
    dirtyAt.assign(static_cast<std::size_t>(nn), -1);
    agreeField.assign(static_cast<std::size_t>(nn), 0);
    withTraits([]<class T>(std::type_identity<T>) {
      seen<T>().before.assign(static_cast<std::size_t>(nn / 4 * static_cast<int64_t>(features) + kTraitSlack<T>), 0);
    });
    if (features != 0) {
      rowShift = static_cast<unsigned>(std::countr_zero(features));
      const uint64_t odd = features >> rowShift;
      rowInverse = odd;  // Newton's iteration doubles the correct low bits: 3, 6, 12, 24, 48, 96
      for (int i = 0; i < 5; ++i) rowInverse *= 2 - odd * rowInverse;
    }
    if (partnersFromLinks()) prepareLinks(shape);
  }
  withTraits([&]<class T>(std::type_identity<T>) {
    if (stale)
      viewAfresh<T>();
    else
      viewChanges<T>();
    const CultureCounts<T>& counts = seen<T>().counts;
    view.largest = counts.largest();
    view.second = counts.second();
    view.groups = counts.groups();
  });
  forgetChanges();
  recordChanges = true;
  modaSeen.assign(moda.begin(), moda.begin() + features);
  view.fieldSame = fieldSame;
  view.fieldActive = fieldActive;
  // The local field is each agent's own: counted afresh.
  if (variant.field == FieldKind::local) localFieldShares(view.fieldSame, view.fieldActive);
  // As the field test has it: a field that is never met changes no agent.
  if (B <= 0) view.fieldActive = 0;
  if (partnersFromLinks()) {
    view.links = linkCount;
    view.activeLinks = activeLinkCount;
  } else {
    view.links = nn * (nn - 1);
    view.activeLinks = withTraits([&]<class T>(std::type_identity<T>) { return activePairs<T>(pairBudget); });
  }
}

void cultureDomains(std::vector<int64_t>& first, std::vector<int64_t>& size) {
  first.assign(static_cast<std::size_t>(std::max<int64_t>(nn, 0)), 0);
  size.assign(first.size(), 0);
  if (nn <= 0) return;
  findDomains();
  first.assign(domainRoot.begin(), domainRoot.end());
  for (const int64_t f : first) ++size[static_cast<std::size_t>(f)];
}

bool observeDomains(DomainView& view, int64_t budget) {
  view = DomainView{};
  if (nn <= 0) return true;
  // Unchanged cultures have unchanged domains.
  if (domainsAtCopies != copies + drifts) {
    const int64_t cost = partnersFromLinks() ? (wideLinks ? static_cast<int64_t>(links64.to.size())
                                                          : static_cast<int64_t>(links32.to.size()))
                                             : nn;
    if (cost > std::max<int64_t>(budget, nn)) return false;
    findDomains();
    std::vector<int64_t> size(static_cast<std::size_t>(nn), 0);
    domainLargest = domainCount = 0;
    for (const int64_t r : domainRoot) {
      const int64_t s = ++size[static_cast<std::size_t>(r)];
      domainLargest = std::max(domainLargest, s);
      domainCount += s == 1;
    }
    domainsAtCopies = copies + drifts;
  }
  view.largest = domainLargest;
  view.count = domainCount;
  return true;
}

void cultureValues(int64_t n, int32_t* values) {
  withTraits([&]<class T>(std::type_identity<T>) {
    const T* row = cultureAs<T>(n);
    for (int32_t f = 0; f < static_cast<int32_t>(features); ++f) values[f] = traitOfRank(static_cast<int32_t>(row[f]), f);
  });
}
