// Observables of the cultural state for the trace, kept up to date from the changes between rows.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dynamics/census.h"
#include "dynamics/copy_rule.h"
#include "dynamics/culture.h"
#include "kovra/kovra.h"

bool recordChanges = false;

namespace {

// Agreement of two cultures of F features. The lanes count as the copy rule's do, without its
// bit mask, which a row does not need and which would add an eighth to its instructions.
[[gnu::always_inline]] inline int64_t agreement(const int32_t* a, const int32_t* b, int64_t F) {
  int64_t o = 0;
  int64_t f = 0;
#if defined(__SSE2__)
  __m128i lanes = _mm_setzero_si128();  // each agreement counts -1 in its lane
  for (; f + 4 <= F; f += 4) {
    const __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + f)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + f)));
    lanes = _mm_sub_epi32(lanes, eq);
  }
  if (F - f >= 2) {
    // Two lanes more; the upper two load as zero on both sides and agree, so they are taken back.
    const __m128i eq = _mm_cmpeq_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + f)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + f)));
    lanes = _mm_sub_epi32(lanes, eq);
    o = -2;
    f += 2;
  }
  lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0x4E));
  lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0xB1));
  o += _mm_cvtsi128_si32(lanes);
#endif
  for (; f < F; ++f) o += a[f] == b[f];
  return o;
}

// Narrow cultures agree where the copy rule's comparison says; the rows, keys and saved
// cultures it reads all have spare entries after their last row.
#if defined(__SSE2__)
// The traits of a and b that fit in one 16-byte load, compared lane by lane.
// All ones in the lanes of the traits (of type T) that two loads hold equal.
template <class T>
[[gnu::always_inline]] inline __m128i equalTraits(__m128i va, __m128i vb) {
  if constexpr (sizeof(T) == 1)
    return _mm_cmpeq_epi8(va, vb);
  else if constexpr (sizeof(T) == 2)
    return _mm_cmpeq_epi16(va, vb);
  else
    return _mm_cmpeq_epi32(va, vb);
}

template <class T>
[[gnu::always_inline]] inline __m128i equalLanes(const T* a, const T* b) {
  return equalTraits<T>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}

// 1 in each lane of the first F, for F traits of type T in one load.
template <class T>
[[gnu::always_inline]] inline __m128i firstLanes(int64_t F) {
  if constexpr (sizeof(T) == 1)
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstLanes8 + 16 - F));
  else
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstLanes16 + 8 - F));
}
#endif

template <class T>
[[gnu::always_inline]] inline int64_t agreement(const T* a, const T* b, int64_t F) {
#if defined(__SSE2__)
  // Most cultures fit in one load: the agreeing lanes of the first F are summed at once.
  if (F <= static_cast<int64_t>(16 / sizeof(T))) {
    const __m128i s = _mm_sad_epu8(_mm_and_si128(equalLanes(a, b), firstLanes<T>(F)), _mm_setzero_si128());
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s));
  }
#endif
  if (F > 64) {
    int64_t o = 0;
    for (int64_t f = 0; f < F; ++f) o += a[f] == b[f];
    return o;
  }
  int32_t o = 0;
  agreementMask(a, b, static_cast<int32_t>(F), o);
  return o;
}

template <class T>
[[gnu::always_inline]] inline bool sameCulture(const T* a, const T* b, int64_t F) {
#if defined(__SSE2__)
  if (F <= static_cast<int64_t>(16 / sizeof(T))) {
    // Every byte lane of the first F traits equal.
    const int lanes = static_cast<int>(F * static_cast<int64_t>(sizeof(T)));
    const int want = (1 << lanes) - 1;
    return (_mm_movemask_epi8(equalLanes(a, b)) & want) == want;
  }
#endif
  return agreement(a, b, F) == F;
}

// Whether two cultures of F features are equal; inline, as a call to memcmp costs more than
// the comparison of a few traits.
bool sameCulture(const int32_t* a, const int32_t* b, int64_t F) {
  int64_t f = 0;
#if defined(__SSE2__)
  for (; f + 4 <= F; f += 4) {
    const __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + f)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + f)));
    if (_mm_movemask_epi8(eq) != 0xFFFF) return false;
  }
#endif
  for (; f < F; ++f)
    if (a[f] != b[f]) return false;
  return true;
}

// Whether two agents agree on some but not all of their F features.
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

// Two traits a word, in two interleaved chains, so that the multiplications overlap.
uint64_t hashOf(const int32_t* row, int64_t F) {
  uint64_t h0 = 0x243F6A8885A308D3ull ^ static_cast<uint64_t>(F), h1 = 0x13198A2E03707344ull;
  int64_t f = 0;
  for (; f + 4 <= F; f += 4) {
    uint64_t w[2];
    std::memcpy(w, row + f, sizeof w);
    h0 = (h0 ^ w[0]) * 0x9E3779B97F4A7C15ull;
    h1 = (h1 ^ w[1]) * 0xC2B2AE3D27D4EB4Full;
  }
  for (; f < F; ++f) h0 = (h0 ^ static_cast<uint32_t>(row[f])) * 0x9E3779B97F4A7C15ull;
  // A multiplication carries low bits upwards only: fold the high bits down before the
  // table takes the low ones.
  uint64_t h = h0 ^ (h1 >> 31) ^ (h1 << 33);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

// 16 bytes of ones, then 16 of zeros: any 16 in a row keep the bytes of a load up to a point.
alignas(16) constexpr unsigned char kKeepBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Narrow cultures: eight bytes a word. The last 16 bytes are read whole, past the row into
// the spare entries that every row, key and saved culture has after it, and the bytes past
// the row are masked to zero.
template <class T>
[[gnu::always_inline]] inline uint64_t hashOf(const T* row, int64_t F) {
  const auto bytes = static_cast<std::size_t>(F) * sizeof(T);
  const auto* b = reinterpret_cast<const unsigned char*>(row);
  uint64_t h0 = 0x243F6A8885A308D3ull ^ static_cast<uint64_t>(F), h1 = 0x13198A2E03707344ull;
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    uint64_t w[2];
    std::memcpy(w, b + i, sizeof w);
    h0 = (h0 ^ w[0]) * 0x9E3779B97F4A7C15ull;
    h1 = (h1 ^ w[1]) * 0xC2B2AE3D27D4EB4Full;
  }
  if (i < bytes) {
    uint64_t w[2], keep[2];
    std::memcpy(w, b + i, sizeof w);
    // The first `left` bytes of the load are kept: the 16 bytes of kKeepBytes from 16 - left.
    const std::size_t left = bytes - i;  // 1 to 15
    std::memcpy(keep, kKeepBytes + 16 - left, sizeof keep);
    h0 = (h0 ^ (w[0] & keep[0])) * 0x9E3779B97F4A7C15ull;
    h1 = (h1 ^ (w[1] & keep[1])) * 0xC2B2AE3D27D4EB4Full;
  }
  uint64_t h = h0 ^ (h1 >> 31) ^ (h1 << 33);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

// Copies a culture of F traits to `to`. A row of up to 16 bytes is merged into one 16-byte
// load and store, which the spare entries after every key and saved culture make room for;
// the bytes past the row keep what they held.
template <class T>
[[gnu::always_inline]] inline void copyRow(T* to, const T* from, int64_t F) {
#if defined(__SSE2__)
  if (F <= static_cast<int64_t>(16 / sizeof(T))) {
    const __m128i row = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstLanes8 + 16 - F * static_cast<int64_t>(sizeof(T)))),
        _mm_set1_epi8(1));
    auto* dst = reinterpret_cast<__m128i*>(to);
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(row, src), _mm_andnot_si128(row, _mm_loadu_si128(dst))));
    return;
  }
#endif
  std::copy(from, from + F, to);
}

// The cultures present and how many agents hold each, by open addressing with linear probing;
// every culture is stored once as a key of its own, so the table stays right however the
// agents that hold it change. A slot is one word, the key's index and 24 bits of its hash, so
// that the table of a population of 10^4 stays in a core's cache; at most half full.
template <class T>
class CultureCounts {
 public:
  void reset(int64_t agents, int64_t featureCount) {
    F_ = featureCount;
    const std::size_t slots = std::bit_ceil(static_cast<std::size_t>(2 * std::max<int64_t>(agents, 1)));
    slot_.assign(slots, 0);
    // Room for a key per agent, made once: a view never holds more cultures than agents.
    const auto room = static_cast<std::size_t>(std::max<int64_t>(agents, 1));
    if (keyCount_.size() < room) {
      keyCount_.resize(room, 0);
      keys_.resize(room * static_cast<std::size_t>(F_) + static_cast<std::size_t>(kTraitSlack<T>), 0);
    }
    keyTotal_ = 0;
    freeKeys_.clear();
    // Only sizes up to the largest group held since the last reset can be counted.
    if (ofSize_.size() != static_cast<std::size_t>(agents) + 1)
      ofSize_.assign(static_cast<std::size_t>(agents) + 1, 0);
    else
      std::fill(ofSize_.begin(), ofSize_.begin() + top_ + 1, 0);
    top_ = 0;
    groups_ = 0;
    largest_ = 0;
  }

  // Right after reset, adds `agents` holders of the culture of hash h, as add does but
  // without the counts of groups by size, which finishFill makes once for all.
  [[gnu::always_inline]] void fill(const T* culture, int64_t agents, uint64_t h) {
    const std::size_t s = find(culture, h);
    if (slot_[s] != 0) {
      keyCount_[static_cast<std::size_t>(keyOf(slot_[s]))] += agents;
      return;
    }
    const int64_t k = keyTotal_++;
    slot_[s] = (tagOf(h) << kKeyBits) | static_cast<uint64_t>(k + 1);
    copyRow(keys_.data() + k * F_, culture, F_);
    keyCount_[static_cast<std::size_t>(k)] = agents;
  }

  // Ends the fills: groups, the largest, and the groups of each size.
  void finishFill() {
    int64_t largest = 0, single = 0;
    for (int64_t k = 0; k < keyTotal_; ++k) {
      const int64_t c = keyCount_[static_cast<std::size_t>(k)];
      largest = std::max(largest, c);
      // Most groups of a disordered state are single agents: counted apart, so that the
      // increments do not queue on one entry.
      if (c == 1)
        ++single;
      else
        ++ofSize_[static_cast<std::size_t>(c)];
    }
    if (single > 0) ofSize_[1] += single;
    groups_ = keyTotal_;
    largest_ = top_ = largest;
  }

  // Adds `agents` (1 or more) holders of the culture.
  void add(const T* culture, int64_t agents = 1) { add(culture, agents, hashOf(culture, F_)); }

  // The same with the culture's hash h already made.
  void add(const T* culture, int64_t agents, uint64_t h) {
    const std::size_t s = find(culture, h);
    if (slot_[s] == 0) {
      slot_[s] = (tagOf(h) << kKeyBits) | static_cast<uint64_t>(newKey(culture) + 1);
      ++groups_;
    }
    int64_t& count = keyCount_[static_cast<std::size_t>(keyOf(slot_[s]))];
    const int64_t c = count;
    count += agents;
    if (c > 0) --ofSize_[static_cast<std::size_t>(c)];
    ++ofSize_[static_cast<std::size_t>(count)];
    largest_ = std::max(largest_, count);
    top_ = std::max(top_, largest_);
  }

  // The culture is present.
  void remove(const T* culture) { remove(culture, hashOf(culture, F_)); }

  // The same with the culture's hash h already made.
  void remove(const T* culture, uint64_t h) {
    const std::size_t s = find(culture, h);
    const int64_t c = keyCount_[static_cast<std::size_t>(keyOf(slot_[s]))]--;
    --ofSize_[static_cast<std::size_t>(c)];
    if (c > 1) ++ofSize_[static_cast<std::size_t>(c - 1)];
    while (largest_ > 0 && ofSize_[static_cast<std::size_t>(largest_)] == 0) --largest_;
    if (c == 1) erase(s);
  }

  // Asks for the slot where a culture of hash h is looked for first.
  void prefetch(uint64_t h) const { __builtin_prefetch(slot_.data() + (static_cast<std::size_t>(h) & (slot_.size() - 1))); }

  int64_t groups() const { return groups_; }
  int64_t largest() const { return largest_; }
  int64_t second() const {
    if (largest_ == 0) return 0;
    if (ofSize_[static_cast<std::size_t>(largest_)] >= 2) return largest_;
    for (int64_t s = largest_ - 1; s > 0; --s)
      if (ofSize_[static_cast<std::size_t>(s)] > 0) return s;
    return 0;
  }

  // Every culture present with its count.
  template <class Visit>
  void forEach(Visit visit) const {
    for (const uint64_t e : slot_)
      if (e != 0) visit(keyCulture(keyOf(e)), keyCount_[static_cast<std::size_t>(keyOf(e))]);
  }

 private:
  static constexpr unsigned kKeyBits = 40;  // more keys than any memory holds cultures for
  static uint64_t tagOf(uint64_t h) { return h >> kKeyBits; }
  static int64_t keyOf(uint64_t e) { return static_cast<int64_t>(e & ((uint64_t{1} << kKeyBits) - 1)) - 1; }

  const T* keyCulture(int64_t k) const { return keys_.data() + k * F_; }

  std::size_t find(const T* culture, uint64_t h) const {
    const std::size_t mask = slot_.size() - 1;
    std::size_t s = static_cast<std::size_t>(h) & mask;
    const uint64_t tag = tagOf(h);
    while (slot_[s] != 0 && ((slot_[s] >> kKeyBits) != tag || !sameCulture(culture, keyCulture(keyOf(slot_[s])), F_)))
      s = (s + 1) & mask;
    return s;
  }

  int64_t newKey(const T* culture) {
    int64_t k;
    if (!freeKeys_.empty()) {
      k = freeKeys_.back();
      freeKeys_.pop_back();
    } else {
      k = keyTotal_++;
      keyCount_[static_cast<std::size_t>(k)] = 0;
    }
    copyRow(keys_.data() + k * F_, culture, F_);
    return k;
  }

  // Empties slot s and moves later entries of its run back, so that no probe ever stops short.
  void erase(std::size_t s) {
    const std::size_t mask = slot_.size() - 1;
    freeKeys_.push_back(keyOf(slot_[s]));
    --groups_;
    std::size_t hole = s;
    for (std::size_t n = (hole + 1) & mask; slot_[n] != 0; n = (n + 1) & mask) {
      const std::size_t home = static_cast<std::size_t>(hashOf(keyCulture(keyOf(slot_[n])), F_)) & mask;
      // The entry at n may fill the hole unless its home lies after the hole, up to n.
      const bool homeBetween = hole <= n ? (home > hole && home <= n) : (home > hole || home <= n);
      if (homeBetween) continue;
      slot_[hole] = slot_[n];
      hole = n;
    }
    slot_[hole] = 0;
  }

  int64_t F_ = 0;
  std::vector<uint64_t> slot_;      // 0: empty; else the hash's top 24 bits and key index + 1
  std::vector<T> keys_;             // F_ traits per key, then kTraitSlack spare entries
  std::vector<int64_t> keyCount_;   // agents holding each key
  int64_t keyTotal_ = 0;            // keys handed out (live or freed)
  std::vector<int64_t> freeKeys_;
  std::vector<int64_t> ofSize_;     // groups of each size
  int64_t top_ = 0;                 // ofSize_ is 0 past this size
  int64_t groups_ = 0;
  int64_t largest_ = 0;
};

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
std::vector<int64_t> inStart, inFrom;  // in-neighbours of node n: inFrom[inStart[n] .. inStart[n + 1])
bool symmetric = false;                // every link n -> m has its m -> n, as often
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

// Calls visit(m) for every out-neighbour m of node n, in list order, from the frozen graph.
template <class Visit>
void forEachOut(int64_t n, Visit visit) {
  if (wideLinks) {
    for (int64_t e = links64.start[n]; e < links64.start[n + 1]; ++e) visit(links64.to[e]);
  } else {
    for (uint32_t e = links32.start[n]; e < links32.start[n + 1]; ++e) visit(static_cast<int64_t>(links32.to[e]));
  }
}

// The in-lists of the graph g.
template <class Index>
void buildInListsOf(const LinkTable<Index>& g) {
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

// The graph's symmetry, and the in-lists that the views of a graph that is not symmetric read.
template <class Index>
void prepareLinks(const LinkTable<Index>& g) {
  symmetric = symmetricGraph(g);
  if (symmetric) {
    inStart = {};
    inFrom = {};
  } else {
    buildInListsOf(g);
  }
}

void prepareLinks() {
  if (wideLinks)
    prepareLinks(links64);
  else
    prepareLinks(links32);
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
  uint64_t hash(Row r) const { return hashOf(r, F); }
  bool same(Row a, Row b) const { return sameCulture(a, b, F); }
  int32_t withField(Row r) const { return static_cast<int32_t>(agreement(r, field, F)); }
  bool active(Row r, int64_t m) const { return activePair(r, row(m), F); }
};

#if defined(__SSE2__)
// The hash that hashOf makes of a culture of F traits (1 or more) in at most 16 bytes, from
// its 16-byte load with the bytes past the row zeroed.
[[gnu::always_inline]] inline uint64_t hashOfLoad(__m128i row, int64_t F) {
  const auto w0 = static_cast<uint64_t>(_mm_cvtsi128_si64(row));
  const auto w1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(row, row)));
  const uint64_t h0 = (0x243F6A8885A308D3ull ^ static_cast<uint64_t>(F) ^ w0) * 0x9E3779B97F4A7C15ull;
  const uint64_t h1 = (0x13198A2E03707344ull ^ w1) * 0xC2B2AE3D27D4EB4Full;
  uint64_t h = h0 ^ (h1 >> 31) ^ (h1 << 33);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

// Narrow cultures of at most 16 bytes: a row is the culture's one 16-byte load, with the bytes
// past it zeroed, from which it is compared, hashed and matched with the field and the
// neighbours.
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
    keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepBytes + 16 - bytes));
    want = (1u << bytes) - 1;
    field = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fieldCulture)), keep);
    perTrait = _mm_and_si128(sizeof(T) == 1 ? _mm_set1_epi8(1) : _mm_set1_epi16(1), keep);
  }
  Row row(int64_t n) const { return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n * F)), keep); }
  uint64_t hash(Row r) const { return hashOfLoad(r, F); }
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
  if (symmetric)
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
    aheadOld[d % kAhead] = hashOf(was.before.data() + static_cast<int64_t>(d) * F, F);
    aheadNew[d % kAhead] = hashOf(cultureAs<T>(dirty[d]), F);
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
  if (symmetric) {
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
    for (int64_t k = inStart[static_cast<std::size_t>(a)]; k < inStart[static_cast<std::size_t>(a) + 1]; ++k) {
      const int64_t m = inFrom[static_cast<std::size_t>(k)];
      if (dirtyAt[static_cast<std::size_t>(m)] >= 0) continue;
      activeLinkCount += activePair(cultureAs<T>(m), cultureAs<T>(a), F) - activePair(cultureAs<T>(m), atLastView<T>(a), F);
    }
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

// Union-find over the agents for the domains: each set's root is its lowest-numbered agent,
// as a join always keeps the lower root, and paths are halved as they are walked.
std::vector<int64_t> domainParent;
int64_t domainsAtCopies = -1;  // copies when the domains were last counted; -1: not counted
int64_t domainLargest = 0, domainCount = 0;

[[gnu::always_inline]] inline int64_t domainRoot(int64_t a) {
  int64_t* p = domainParent.data();
  while (p[a] != a) {
    p[a] = p[p[a]];
    a = p[a];
  }
  return a;
}

// Joins every link whose two agents hold equal cultures, from the frozen graph: a one-way
// link joins its two ends, so the domains are the weakly connected ones.
template <class T, bool Symmetric, class Index>
void joinEqualLinks(const LinkTable<Index>& g) {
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
      const int64_t a = domainRoot(i), b = domainRoot(m);
      if (a < b)
        domainParent[static_cast<std::size_t>(b)] = a;
      else if (b < a)
        domainParent[static_cast<std::size_t>(a)] = b;
    }
  }
}

// Every agent's domain root in domainParent; in an unstructured population every pair is
// linked, so a domain is a group.
void findDomains() {
  domainParent.resize(static_cast<std::size_t>(nn));
  if (!partnersFromLinks()) {
    findGroups(domainParent.data());
    return;
  }
  for (int64_t i = 0; i < nn; ++i) domainParent[static_cast<std::size_t>(i)] = i;
  freezeLinks();
  // The symmetry is known once the trace has prepared the links; until then every entry is
  // joined.
  const bool bothWays = started && symmetric;
  withTraits([&]<class T>(std::type_identity<T>) {
    if (wideLinks)
      bothWays ? joinEqualLinks<T, true>(links64) : joinEqualLinks<T, false>(links64);
    else
      bothWays ? joinEqualLinks<T, true>(links32) : joinEqualLinks<T, false>(links32);
  });
  for (int64_t i = 0; i < nn; ++i) domainParent[static_cast<std::size_t>(i)] = domainRoot(i);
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
  copyRow(seen<T>().before.data() + static_cast<int64_t>(at) * F, row, F);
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
    if (partnersFromLinks()) prepareLinks();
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
  // As the field test has it: a field that is never met changes no agent.
  view.fieldActive = B <= 0 ? 0 : fieldActive;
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
  first.assign(domainParent.begin(), domainParent.end());
  for (const int64_t f : first) ++size[static_cast<std::size_t>(f)];
}

bool observeDomains(DomainView& view, int64_t budget) {
  view = DomainView{};
  if (nn <= 0) return true;
  // Unchanged cultures have unchanged domains.
  if (domainsAtCopies != copies) {
    const int64_t cost = partnersFromLinks() ? (wideLinks ? static_cast<int64_t>(links64.to.size())
                                                          : static_cast<int64_t>(links32.to.size()))
                                             : nn;
    if (cost > std::max<int64_t>(budget, nn)) return false;
    findDomains();
    std::vector<int64_t> size(static_cast<std::size_t>(nn), 0);
    domainLargest = domainCount = 0;
    for (const int64_t r : domainParent) {
      const int64_t s = ++size[static_cast<std::size_t>(r)];
      domainLargest = std::max(domainLargest, s);
      domainCount += s == 1;
    }
    domainsAtCopies = copies;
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
