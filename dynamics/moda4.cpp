// Cultural dynamics on a network: partners are drawn from the agent's out-neighbours.
#include <vector>

#include "dynamics/census.h"
#include "kovra/checkpoint.h"
#include "dynamics/copy_rule.h"
#include "dynamics/culture.h"
#include "dynamics/local_field.h"
#include "dynamics/step_lists.h"
#include "dynamics/variants.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"

namespace {

constexpr int32_t checkEvery = 3999999;   // the check runs once the counter passes this
constexpr int32_t checkAtStart = 100000000;  // so the first check comes in the first step

// The link test: nv = -1 when no link joins agents that agree on some but not all features.
template <class T, class Index>
void activeLinksIn(const LinkTable<Index>& g) {
  const int64_t F = features;
  for (int64_t n = 0; n < nn; ++n)
    for (Index e = g.start[n]; e < g.start[n + 1]; ++e) {
      const int64_t o = overlapOf(cultureAs<T>(n), cultureAs<T>(static_cast<int64_t>(g.to[e])));
      if (o != 0 && o != F) return;  // one active link is enough to keep the run going
    }
  nv = -1;
}

template <class T>
void enlacesActivos() {
  if (wideLinks)
    activeLinksIn<T>(links64);
  else
    activeLinksIn<T>(links32);
}

// Every agent is labelled with the first member of its group; colores holds each group's
// size at its first member.
void labelGroups() {
  if (nn <= 0) return;
  findGroups(tmp.data());  // leaves colores at 0
  for (int64_t i = 0; i < nn; ++i) ++colores[tmp[i]];
  sortLabels();
}

}  // namespace

int readDynParameters(int argc, char** argv, int paramCntr, std::string& errorStr) {
  return readCultureParameters(argc, argv, paramCntr, errorStr, checkAtStart);
}

namespace {

// Fetches ahead what the coming steps will read, as far as the numbers already made tell.
// A step starts 2 to 5 numbers after the one before it and draws its node right after its
// first number, so the node of the next step is one of the numbers 3 to 6 places on, and that
// of the step after it one of 5 to 11. A step reads its node's offsets, then its list, then
// the partner's culture, each load waiting for the one before: so the offsets are fetched two
// steps ahead, and one step ahead the list (its offsets having arrived in the meantime) and
// the node's own culture. Fetching more measured slower, each variant in whole runs and in the
// step benchmarks at 10^5 and 10^6 agents: the partners' cultures of the next step as well,
// with the lists and offsets a step further ahead (up to 10 % slower); only along the likeliest
// path, the steps that change nothing (39 % slower); the node's culture two steps ahead.
// Most fetches are for nodes that no step will draw, and each costs memory traffic.
template <class T, class Index>
[[gnu::always_inline]] inline void fetchAhead(const Index* start, const Index* to, const double* w) {
  static_assert(kUpcoming >= 12);
  for (int c = 5; c <= 11; ++c) __builtin_prefetch(start + pickIndex(w[c], nn));
  for (int c = 3; c <= 6; ++c) {
    const int64_t m = pickIndex(w[c], nn);
    __builtin_prefetch(cultureAs<T>(m));
    __builtin_prefetch(to + start[m]);
  }
}

// Lists by formula. On a lattice most nodes keep, after the build and the rewiring, the list
// the build made: the node plus one fixed displacement per slot. For those nodes (a bit each)
// the partner follows from the stream's numbers alone, so a step reads no offset and no list,
// and the partner's culture of a coming step can be fetched as early as the node's own. The
// bits are made from the frozen table by comparing, so they hold whatever the links went
// through; a table in which too few nodes follow one pattern (a random network) leaves them off.
struct FormulaLists {
  uint64_t generation = ~uint64_t{0};  // linkTableGeneration of the table they were made from
  int64_t agents = -1;
  bool on = false;
  int64_t degree = 0;
  std::vector<int64_t> shift;  // the displacement of each slot
  std::vector<uint64_t> bits;  // bit n: node n's list is n + shift
};
FormulaLists formula;

inline bool byFormula(int64_t n) { return (formula.bits[static_cast<std::size_t>(n) >> 6] >> (n & 63)) & 1u; }

// Whether node n's list is n + shift, of the same degree.
template <class Index>
bool followsShift(const LinkTable<Index>& g, int64_t n, const std::vector<int64_t>& shift) {
  const auto from = static_cast<int64_t>(g.start[n]);
  if (static_cast<int64_t>(g.start[n + 1]) - from != static_cast<int64_t>(shift.size())) return false;
  for (std::size_t k = 0; k < shift.size(); ++k)
    if (static_cast<int64_t>(g.to[from + static_cast<int64_t>(k)]) != n + shift[k]) return false;
  return true;
}

// The pattern of the reference node that most nodes follow, and every node's bit; on only when
// at least half the nodes follow it.
template <class Index>
void makeFormula(const LinkTable<Index>& g) {
  formula.on = false;
  formula.bits.assign(static_cast<std::size_t>(nn + 63) / 64, 0);
  int64_t best = 0;
  std::vector<int64_t> bestShift;
  // A few nodes away from the first and last rows: on a lattice some of them are interior.
  for (const int64_t ref : {nn / 2 + 3, nn / 3 + 7, nn / 4 + 11}) {
    if (ref >= nn) continue;
    std::vector<int64_t> shift;
    for (auto e = static_cast<int64_t>(g.start[ref]); e < static_cast<int64_t>(g.start[ref + 1]); ++e)
      shift.push_back(static_cast<int64_t>(g.to[e]) - ref);
    if (shift.empty()) continue;
    int64_t count = 0;
    for (int64_t n = 0; n < nn; ++n) count += followsShift(g, n, shift);
    if (count > best) {
      best = count;
      bestShift = shift;
    }
  }
  if (2 * best < nn) return;
  formula.shift = bestShift;
  formula.degree = static_cast<int64_t>(bestShift.size());
  for (int64_t n = 0; n < nn; ++n)
    if (followsShift(g, n, bestShift)) formula.bits[static_cast<std::size_t>(n) >> 6] |= uint64_t{1} << (n & 63);
  formula.on = true;
}

// Lists at a fixed stride. Where every node has the same out-degree (a completed random network
// of whole k, a network file of a regular graph), node n's list starts at n × degree: a step
// reads no offset, and the entry it draws follows from the stream's numbers alone. 0 when the
// degrees differ.
int64_t strideDegree = 0;

template <class Index>
int64_t commonDegree(const LinkTable<Index>& g) {
  if (nn <= 0) return 0;
  const auto degree = static_cast<int64_t>(g.start[1]) - static_cast<int64_t>(g.start[0]);
  if (degree <= 0) return 0;
  for (int64_t n = 0; n <= nn; ++n)
    if (static_cast<int64_t>(g.start[n]) != n * degree) return 0;
  return degree;
}

// The partner step of node n, whose numbers w the step has read: the partner drawn from n's
// list, the meeting, and the numbers taken.
template <class T, class Index, bool Stride = false>
[[gnu::always_inline]] inline void meetPartner(const Index* start, const Index* to, int64_t n, const double* w) {
  const int64_t from = Stride ? n * strideDegree : static_cast<int64_t>(start[n]);
  const int64_t degree = Stride ? strideDegree : static_cast<int64_t>(start[n + 1]) - from;
  const int64_t k = pickIndex(w[2], degree);
  int used = 3;
  // A node without out-neighbours draws and then has no one to meet.
  if (degree > 0 && features != 0)
    used += copyRule(cultureAs<T>(n), cultureAs<T>(static_cast<int64_t>(to[from + k])), w + 3);
  skipDraws(used);
}

// fetchAhead where the lists lie at a fixed stride: the entry a coming step draws follows from
// the numbers of its node and slot, so it is fetched two steps ahead with the node's culture,
// and one step ahead, the entry having arrived in the meantime, the partner's culture. Measured
// at 10^6 agents on k = 4: without the partner's culture 15 % slower; with both cultures one
// step ahead as fast; with the entries three steps ahead and the cultures two, 12 % slower.
template <class T, class Index>
[[gnu::always_inline]] inline void fetchAheadByStride(const Index* to, const double* w) {
  static_assert(kUpcoming >= 13);
  const int64_t D = strideDegree;
  for (int c = 5; c <= 11; ++c) {
    const int64_t m = pickIndex(w[c], nn);
    __builtin_prefetch(to + m * D + pickIndex(w[c + 1], D));
    __builtin_prefetch(cultureAs<T>(m));
  }
  for (int c = 3; c <= 6; ++c)
    __builtin_prefetch(cultureAs<T>(static_cast<int64_t>(to[pickIndex(w[c], nn) * D + pickIndex(w[c + 1], D)])));
}

// Fetches where the lists follow the formula: a coming node's partner is known from the number
// after the node's, so its culture is fetched with the node's; only the nodes off the formula need
// their offsets and lists. Done at the end of a step, when the numbers it drew have been taken and
// w is where the next step starts: that step's node and partner exactly, the candidates of the
// step after it (places 3 to 6), and the offsets of the off-formula candidates of the one after
// that (5 to 11). Measured at 10^6 agents against the same fetches at the start of the step (the
// next step's candidates' cultures, the offsets of the one after): faster in 4 of 5 interleaved
// rounds, by 5 % at the median with p 0 and 3 % with p 0.01. At the end of the stride steps the
// like was 30 % slower.
template <class T, class Index>
[[gnu::always_inline]] inline void fetchAfterByFormula(const Index* start, const Index* to, const double* w) {
  static_assert(kUpcoming >= 12);
  const int64_t D = formula.degree;
  const int64_t* shift = formula.shift.data();
  const int64_t next = pickIndex(w[1], nn);
  __builtin_prefetch(cultureAs<T>(next));
  if (byFormula(next)) {
    __builtin_prefetch(cultureAs<T>(next + shift[pickIndex(w[2], D)]));
  } else {
    const auto from = static_cast<int64_t>(start[next]);
    const int64_t degree = static_cast<int64_t>(start[next + 1]) - from;
    if (degree > 0) __builtin_prefetch(cultureAs<T>(static_cast<int64_t>(to[from + pickIndex(w[2], degree)])));
  }
  for (int c = 3; c <= 6; ++c) {
    const int64_t m = pickIndex(w[c], nn);
    __builtin_prefetch(cultureAs<T>(m));
    if (byFormula(m))
      __builtin_prefetch(cultureAs<T>(m + shift[pickIndex(w[c + 1], D)]));
    else
      __builtin_prefetch(to + start[m]);
  }
  for (int c = 5; c <= 11; ++c) {
    const int64_t m = pickIndex(w[c], nn);
    if (!byFormula(m)) __builtin_prefetch(start + m);
  }
}

// One step on the frozen graph g, with cultures of type T. With Deep the step fetches its
// successors' data ahead (fetchAhead); without, only the lists of the next step, which is
// all a graph and cultures that sit in a core's cache need. With ByFormula the nodes whose bit
// is set take their partner by formula, and the step ends with fetchAfterByFormula; with Stride
// the lists lie at a fixed stride (fetchAheadByStride).
template <class T, class Index, bool Deep, bool ByFormula = false, bool Stride = false>
inline void stepOn(const LinkTable<Index>& g) {
  const Index* start = g.start.data();
  const Index* to = g.to.data();
  // The step reads its numbers ahead and takes as many as it drew at the end.
  const double* w = upcomingDraws();
  const double u = w[0];
  const int64_t n = pickIndex(w[1], nn);
  if constexpr (ByFormula)
    ;  // fetched at the end of the step before
  else if constexpr (Stride)
    fetchAheadByStride<T>(to, w);
  else if constexpr (Deep)
    fetchAhead<T>(start, to, w);
  else
    for (int c = 3; c <= 6; ++c) __builtin_prefetch(to + start[pickIndex(w[c], nn)]);
  if (u <= B && B > 0) {
    skipDraws(2);
    fieldStep<T>(n);
  } else if (ByFormula && byFormula(n)) {
    const int64_t m = n + formula.shift[static_cast<std::size_t>(pickIndex(w[2], formula.degree))];
    int used = 3;
    if (features != 0) used += copyRule(cultureAs<T>(n), cultureAs<T>(m), w + 3);
    skipDraws(used);
  } else {
    meetPartner<T, Index, Stride>(start, to, n, w);
  }
  if constexpr (ByFormula) fetchAfterByFormula<T>(start, to, upcomingDraws());
  if (endOfStep(checkEvery, enlacesActivos<T>)) labelGroups();
}

// The bytes the steps read from: the cultures, the offsets and the lists.
uint64_t stateBytes() {
  return static_cast<uint64_t>(nn) * (static_cast<uint64_t>(features) * static_cast<uint64_t>(traitBytes) +
                                      (wideLinks ? 8u : 4u)) +
         (wideLinks ? links64.to.size() * 8u : links32.to.size() * 4u);
}

// Whether the graph and the cultures outgrow a core's cache (512 KiB of L2 here), so that the
// steps gain from fetching ahead.
bool outgrowsCache() { return stateBytes() > static_cast<uint64_t>(cacheBytes); }

// Whether they outgrow what one core gets of the shared L3 here (about 3 to 4 MiB), where the
// lists by formula pay: below it the offsets and lists sit in the caches, and the formula has no
// latency to hide.
bool outgrowsCore() { return stateBytes() > static_cast<uint64_t>(coreCacheBytes); }

bool deepSteps = false;  // fetchAhead pays for the table of formula.generation

// The plain steps' way for the table of formula.generation: a state that sits in a core's
// caches, one that outgrows them (fetching ahead), lists by formula, lists at a fixed stride.
enum class StepWay : uint8_t { inCache, deep, byShift, byStride };
StepWay stepWay = StepWay::inCache;

template <class T, class Index>
[[gnu::always_inline]] inline void stepBy(const LinkTable<Index>& g) {
  // The small state first: its steps are the shortest, and one test is all they pay.
  if (stepWay == StepWay::inCache)
    stepOn<T, Index, false>(g);
  else if (stepWay == StepWay::byShift)
    stepOn<T, Index, true, true>(g);
  else if (stepWay == StepWay::byStride)
    stepOn<T, Index, true, false, true>(g);
  else
    stepOn<T, Index, true>(g);
}

// The local field of the step under way, with the spare entries a comparison's loads may reach.
template <class T>
T* localFieldBuffer() {
  static std::vector<T> field;
  const std::size_t size = static_cast<std::size_t>(features) + kTraitSlack<T>;
  if (field.size() != size) field.assign(size, 0);
  return field.data();
}

// One step of a model variant on the frozen graph g: the field of kind Field, then, with Noisy,
// the drift. The same draws as stepOn up to the field step; the local field draws its ties
// before the copy rule's numbers, and the drift comes after everything the step drew.
template <class T, class Index, FieldKind Field, bool Noisy>
void variantStepOn(const LinkTable<Index>& g) {
  const Index* start = g.start.data();
  const Index* to = g.to.data();
  const double* w = upcomingDraws();
  const double u = w[0];
  const int64_t n = pickIndex(w[1], nn);
  if (deepSteps)
    fetchAhead<T>(start, to, w);
  else
    for (int c = 3; c <= 6; ++c) __builtin_prefetch(to + start[pickIndex(w[c], nn)]);
  if (u <= B && B > 0) {
    skipDraws(2);
    if constexpr (Field == FieldKind::mode) {
      fieldStep<T>(n);
    } else if constexpr (Field == FieldKind::external) {
      externalFieldStep<T>(n);
    } else {
      // An agent without neighbours has no local field: its step ends here.
      T* field = localFieldBuffer<T>();
      if (localFieldOf<T>(g, n, field) && features != 0) interact(n, static_cast<const T*>(field));
    }
  } else {
    meetPartner<T>(start, to, n, w);
  }
  if constexpr (Noisy) drift<T>();
  const auto fieldTest = Field == FieldKind::local ? localFieldTest : disponiblecampo;
  if (endOfVariantStep<!Noisy>(checkEvery, fieldTest, enlacesActivos<T>)) labelGroups();
}

template <class T, class Index, FieldKind Field>
void variantStepWithNoise(const LinkTable<Index>& g) {
  if (variant.noise > 0)
    variantStepOn<T, Index, Field, true>(g);
  else
    variantStepOn<T, Index, Field, false>(g);
}

template <class T, class Index>
void variantStep(const LinkTable<Index>& g) {
  switch (variant.field) {
    case FieldKind::mode: variantStepWithNoise<T, Index, FieldKind::mode>(g); break;
    case FieldKind::external: variantStepWithNoise<T, Index, FieldKind::external>(g); break;
    case FieldKind::local: variantStepWithNoise<T, Index, FieldKind::local>(g); break;
  }
}

// The steps of a model variant, out of the plain steps' way.
[[gnu::noinline]] void variantDynamic() {
  withTraits([]<class T>(std::type_identity<T>) {
    if (wideLinks)
      variantStep<T>(links64);
    else
      variantStep<T>(links32);
  });
}

}  // namespace

void dynamic() {
  // Lists set up or changed since the last step are moved into the table first.
  if (!linksFrozen) [[unlikely]]
    freezeLinks();
  // Every population, and every change of the links, comes with a table made anew.
  if (formula.generation != linkTableGeneration) [[unlikely]] {
    deepSteps = outgrowsCache();
    // The formula pays only where the state outgrows what one core gets of the caches.
    formula.on = false;
    strideDegree = 0;
    if (deepSteps && outgrowsCore()) {
      strideDegree = wideLinks ? commonDegree(links64) : commonDegree(links32);
      if (wideLinks)
        makeFormula(links64);
      else
        makeFormula(links32);
    }
    formula.generation = linkTableGeneration;
    stepWay = formula.on          ? StepWay::byShift
              : strideDegree != 0 ? StepWay::byStride
              : deepSteps         ? StepWay::deep
                                  : StepWay::inCache;
  }
  if (variantSteps) [[unlikely]] {
    variantDynamic();
    return;
  }
  // A few well-predicted branches a step pick the code for the run's widths and size.
  withTraits([]<class T>(std::type_identity<T>) {
    if (wideLinks) [[unlikely]]
      stepBy<T>(links64);
    else
      stepBy<T>(links32);
  });
}

StepLists stepListsInUse() {
  return stepWay == StepWay::byShift ? StepLists::formula : stepWay == StepWay::byStride ? StepLists::stride : StepLists::table;
}

int color(int64_t n) { return static_cast<int>(tmp[n] + 2); }

bool partnersFromLinks() { return true; }

// The network variant keeps no state of its own between steps. Its check counter, shared,
// has left its start value after the first step, which comes before any checkpoint, and then
// counts up to one past checkEvery.
void saveVariantState(StateWriter&) {}
bool loadVariantState(StateReader&) { return contachequeo >= 0 && contachequeo <= checkEvery + 1; }
