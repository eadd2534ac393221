// Cultural dynamics on a network: partners are drawn from the agent's out-neighbours.
#include <vector>

#include "census.h"
#include "checkpoint.h"
#include "copy_rule.h"
#include "culture.h"
#include "func_tk.h"
#include "kovra.h"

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

// One step on the frozen graph g, with cultures of type T.
template <class T, class Index>
inline void stepOn(const LinkTable<Index>& g) {
  const Index* start = g.start.data();
  const Index* to = g.to.data();
  // The step reads its numbers ahead and takes as many as it drew at the end.
  const double* w = upcomingDraws();
  const double u = w[0];
  const int64_t n = pickIndex(w[1], nn);
  // The next step starts 2 to 5 numbers on and draws its node right after: fetch the list of
  // every node it can draw, so that its partner lookup finds it in cache.
  for (int c = 3; c <= 6; ++c) __builtin_prefetch(to + start[pickIndex(w[c], nn)]);
  if (u <= B && B > 0) {
    skipDraws(2);
    fieldStep<T>(n);
  } else {
    const int64_t from = static_cast<int64_t>(start[n]);
    const int64_t degree = static_cast<int64_t>(start[n + 1]) - from;
    const int64_t k = pickIndex(w[2], degree);
    int used = 3;
    // A node without out-neighbours draws and then has no one to meet.
    if (degree > 0 && features != 0)
      used += copyRule(cultureAs<T>(n), cultureAs<T>(static_cast<int64_t>(to[from + k])), w + 3);
    skipDraws(used);
  }
  if (endOfStep(checkEvery, enlacesActivos<T>)) labelGroups();
}

}  // namespace

void dynamic() {
  // Lists set up or changed since the last step are moved into the table first.
  if (!linksFrozen) [[unlikely]]
    freezeLinks();
  // One well-predicted branch a step picks the code for the run's widths.
  withTraits([]<class T>(std::type_identity<T>) {
    if (wideLinks) [[unlikely]]
      stepOn<T>(links64);
    else
      stepOn<T>(links32);
  });
}

int color(int64_t n) { return static_cast<int>(tmp[n] + 2); }

bool partnersFromLinks() { return true; }

// The network variant keeps no state of its own between steps.
void saveVariantState(StateWriter&) {}
bool loadVariantState(StateReader&) { return true; }
