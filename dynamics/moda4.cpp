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
void enlacesActivos() {
  const int64_t F = features;
  for (int64_t n = 0; n < nn; ++n) {
    const t_node& nd = node[n];
    for (int64_t k = 0; k < nd.n_nei; ++k) {
      const int64_t o = overlap(n, nd.nb[k]);
      if (o != 0 && o != F) return;  // one active link is enough to keep the run going
    }
  }
  nv = -1;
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

void dynamic() {
  // The step reads its numbers ahead and takes as many as it drew at the end.
  const double* w = upcomingDraws();
  const double u = w[0];
  const int64_t n = pickIndex(w[1], nn);
  // The next step starts 2 to 5 numbers on and draws its node right after: fetch the record
  // and the list of every node it can draw, so that its partner lookup finds them in cache.
  for (int c = 3; c <= 6; ++c) {
    const t_node& next = node[pickIndex(w[c], nn)];
    __builtin_prefetch(next.nb.get());
  }
  if (u <= B && B > 0) {
    skipDraws(2);
    fieldStep(n);
  } else {
    const t_node& nd = node[n];
    const int64_t k = pickIndex(w[2], nd.n_nei);
    int used = 3;
    // A node without out-neighbours draws and then has no one to meet.
    if (nd.n_nei > 0 && features != 0) used += copyRule(cultureOf(n), cultureOf(nd.nb[k]), w + 3);
    skipDraws(used);
  }
  if (endOfStep(checkEvery, enlacesActivos)) labelGroups();
}

int color(int64_t n) { return static_cast<int>(tmp[n] + 2); }

bool partnersFromLinks() { return true; }

// The network variant keeps no state of its own between steps.
void saveVariantState(StateWriter&) {}
bool loadVariantState(StateReader&) { return true; }
