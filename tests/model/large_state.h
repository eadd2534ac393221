// In-process runs whose state counts as large or small, for the steps that a large state
// takes: lists by formula, lists at a fixed stride, and fetches ahead.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dynamics/step_lists.h"

// Where a run stands after its steps: every agent's culture and the numbers drawn.
struct RunState {
  std::vector<int32_t> cultures;  // agent by agent, feature by feature
  uint64_t draws = 0;  // since the seeding
  bool operator==(const RunState&) const = default;
};

inline void PrintTo(StepLists lists, std::ostream* os) {
  *os << (lists == StepLists::formula ? "formula" : lists == StepLists::stride ? "stride" : "table");
}

// The ways the steps took before and after the changes.
struct Lists {
  StepLists before = StepLists::table, after = StepLists::table;
};

// Reads the command line (program name first, then the positional arguments) seeded by
// seed, builds the links and runs `before` steps; then calls changes (link operations on the
// lists, thawed for it) and runs `after` steps. With large, the state counts as larger than
// every cache, so the steps take the paths of large populations; otherwise those of small
// ones. The limits are restored afterwards.
RunState runAroundChanges(const std::vector<std::string>& args, int64_t seed, bool large, int64_t before,
                          const std::function<void()>& changes, int64_t after, Lists* lists = nullptr);
