// In-process runs whose state counts as large or small, for the steps that a large state
// takes: lists by formula, lists at a fixed stride, and fetches ahead.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dynamics/step_lists.h"

inline void PrintTo(StepLists lists, std::ostream* os) {
  *os << (lists == StepLists::formula ? "formula" : lists == StepLists::stride ? "stride" : "table");
}

// Link operations on the lists between steps, and the way the steps of a large state take
// after them.
struct LinkChange {
  const char* what;
  std::function<void()> change;
  StepLists after;
};

// For each change, a run of the command line (program name first, then the positional
// arguments) seeded by seed: 30000 steps, the change, 30000 steps. Run with the state counted
// as small and as larger than every cache, the two must end with the same cultures and the
// same numbers drawn; the small one reads the table throughout, the large one takes `before`
// before the change and the change's own way after it. The small run comes first: a large one
// that kept the ways of the small one's table would agree with it, and is caught by its ways.
void expectSameAroundChanges(const std::vector<std::string>& args, int64_t seed, StepLists before,
                             const std::vector<LinkChange>& changes);
