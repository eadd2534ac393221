// Cultural dynamics in an unstructured population: any two agents can meet.
#include <algorithm>
#include <vector>

#include "dynamics/census.h"
#include "kovra/checkpoint.h"
#include "dynamics/copy_rule.h"
#include "dynamics/culture.h"
#include "dynamics/variants.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"

int32_t activo = 0;   // nonzero when the last pair test found agents able to interact
int64_t vecino = 0;   // the partner of the current step

namespace {

constexpr int32_t checkEvery = 9999999;  // the check runs once the counter passes this

// Some two agents agree on some feature but not on all. Two such agents have distinct
// cultures that share a trait, so it is enough to look for a trait shared by two distinct
// cultures in some feature.
bool anyActivePair() {
  const int64_t F = features;
  if (F < 2 || nn < 2) return false;
  // tmp serves as scratch: the labels it holds are only read after a labelling.
  findGroups(tmp.data());
  std::vector<int64_t> distinct;
  for (int64_t i = 0; i < nn; ++i)
    if (tmp[i] == i) distinct.push_back(i);
  if (distinct.size() < 2) return false;
  std::vector<int64_t> seenBy;
  for (int64_t f = 0; f < F; ++f) {
    seenBy.assign(static_cast<std::size_t>(censusSize(static_cast<int32_t>(f))), -1);
    for (const int64_t a : distinct) {
      int64_t& seen = seenBy[static_cast<std::size_t>(traitOf(a, f))];
      if (seen != -1) return true;
      seen = a;
    }
  }
  return false;
}

void disponible() {
  activo = 0;
  if (B >= 1) {
    nv = -1;
    return;
  }
  activo = anyActivePair() ? 1 : 0;
  if (activo == 0) nv = -1;
}

// Groups of two or more are numbered 1, 2, ... in the order of their first members; the
// other members carry that number, first members and lone agents 0. colores holds, at each
// group's first member, the number of its other members.
void labelGroups() {
  if (nn <= 0) return;
  findGroups(tmp.data());  // leaves colores at 0
  for (int64_t i = 0; i < nn; ++i) ++colores[tmp[i]];
  // tmp[i] holds i's first member; a first member of a group of two or more is marked with
  // minus its group's number until every member has read it.
  int64_t color1 = 1;
  for (int64_t i = 0; i < nn; ++i) {
    const int64_t f = tmp[i];
    if (f == i) {
      tmp[i] = colores[i] >= 2 ? -color1++ : 0;
      --colores[i];
    } else {
      tmp[i] = -tmp[f];
    }
  }
  for (int64_t i = 0; i < nn; ++i)
    if (tmp[i] < 0) tmp[i] = 0;
  sortLabels();
}

}  // namespace

int readDynParameters(int argc, char** argv, int paramCntr, std::string& errorStr) {
  return readCultureParameters(argc, argv, paramCntr, errorStr, 0);
}

namespace {

// The partner step of agent n, whose numbers w the step has read: the partner drawn among the
// others, the meeting, and the numbers taken. A lone agent has no partner to draw.
template <class T>
[[gnu::always_inline]] inline void meetPartner(int64_t n, const double* w) {
  if (nn <= 1) {
    skipDraws(2);
    return;
  }
  int used = 3;
  vecino = pickIndex(w[2], nn);
  // One step in nn draws the agent itself: so marked, its redraw stays off the step's path.
  if (vecino == n) [[unlikely]] {
    skipDraws(used);
    do vecino = long_unif(0, nn - 1);
    while (vecino == n);
    w = upcomingDraws();
    used = 0;
  }
  if (features != 0) used += copyRule(cultureAs<T>(n), cultureAs<T>(vecino), w + used);
  skipDraws(used);
}

// A step takes 3 to 5 numbers: its first, the agent, the partner, then the copy rule's; so
// the agents of the steps after it are among the numbers a few places on, known before they
// are drawn. With Deep, the cultures at the places 6 to 15 are fetched: those of the agent
// and partner of the step after next and the one after it, most of the time. No load waits on
// another, so fetching that far ahead hides the memory's latency; measured at 10^6 agents
// against the places 3 to 7 (the next step), 3 to 12 and 3 to 15, it was the fastest, and
// twice as fast as no fetch at all. A population whose cultures sit in a core's cache fetches
// nothing.
template <class T, bool Deep>
void stepWith() {
  // The step reads its numbers ahead and takes as many as it drew at the end.
  const double* w = upcomingDraws();
  const double u = w[0];
  const int64_t n = pickIndex(w[1], nn);
  if constexpr (Deep) {
    static_assert(kUpcoming >= 16);
    for (int c = 6; c <= 15; ++c) __builtin_prefetch(cultureAs<T>(pickIndex(w[c], nn)));
  }
  if (u <= B && B > 0) {
    skipDraws(2);
    fieldStep<T>(n);
  } else {
    meetPartner<T>(n, w);
  }
  if (endOfStep(checkEvery, disponible)) labelGroups();
}

// One step of a model variant: the field of kind Field, then, with Noisy, the drift. The same
// draws as stepWith up to the end of the meeting; the drift comes after everything it drew.
template <class T, FieldKind Field, bool Noisy>
void variantStepWith(bool deep) {
  const double* w = upcomingDraws();
  const double u = w[0];
  const int64_t n = pickIndex(w[1], nn);
  if (deep)
    for (int c = 6; c <= 15; ++c) __builtin_prefetch(cultureAs<T>(pickIndex(w[c], nn)));
  if (u <= B && B > 0) {
    skipDraws(2);
    if constexpr (Field == FieldKind::mode)
      fieldStep<T>(n);
    else
      externalFieldStep<T>(n);
  } else {
    meetPartner<T>(n, w);
  }
  if constexpr (Noisy) drift<T>();
  if (endOfVariantStep<!Noisy>(checkEvery, disponiblecampo, disponible)) labelGroups();
}

bool deepSteps = false;  // the cultures outgrow a core's cache (512 KiB of L2 here) ...
int64_t deepFor = -1;    // ... for a population of this size

}  // namespace

void dynamic() {
  if (deepFor != nn) [[unlikely]] {
    deepSteps = static_cast<uint64_t>(nn) * features * static_cast<uint64_t>(traitBytes) > static_cast<uint64_t>(cacheBytes);
    deepFor = nn;
  }
  if (variantSteps) [[unlikely]] {
    // The local field is refused here; the mode and the external field remain.
    withTraits([]<class T>(std::type_identity<T>) {
      const bool external = variant.field == FieldKind::external;
      if (variant.noise > 0)
        external ? variantStepWith<T, FieldKind::external, true>(deepSteps) : variantStepWith<T, FieldKind::mode, true>(deepSteps);
      else
        external ? variantStepWith<T, FieldKind::external, false>(deepSteps) : variantStepWith<T, FieldKind::mode, false>(deepSteps);
    });
    return;
  }
  withTraits([]<class T>(std::type_identity<T>) {
    if (deepSteps)
      stepWith<T, true>();
    else
      stepWith<T, false>();
  });
}

int color(int64_t n) { return static_cast<int>(tmp[n] + 1); }

bool partnersFromLinks() { return false; }

void saveVariantState(StateWriter& w) {
  w.put(activo);
  w.put(vecino);
}

// activo is what the last pair test found, vecino an agent; the shared check counter counts
// from 0 up to one past checkEvery.
bool loadVariantState(StateReader& r) {
  return r.get(activo) && r.get(vecino) && (activo == 0 || activo == 1) && vecino >= 0 &&
         vecino < std::max<int64_t>(nn, 1) && contachequeo >= 0 && contachequeo <= checkEvery + 1;
}
