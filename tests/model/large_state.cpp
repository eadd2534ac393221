// In-process runs at either size class of the state.
#include "model/large_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"

namespace {

// Where a run stands after its steps: every agent's culture and the numbers drawn.
struct RunState {
  std::vector<int32_t> cultures;  // agent by agent, feature by feature
  uint64_t draws = 0;             // since the seeding
  bool operator==(const RunState&) const = default;
};

// The ways the steps took before and after the changes.
struct Lists {
  StepLists before = StepLists::table, after = StepLists::table;
};

// Reads the command line seeded by seed, builds the links and runs `before` steps; then calls
// changes (link operations on the lists, thawed for it) and runs `after` steps. With large,
// the state counts as larger than every cache, so the steps take the paths of large
// populations; otherwise those of small ones. The limits are restored afterwards.
RunState runAroundChanges(const std::vector<std::string>& args, int64_t seed, bool large, int64_t before,
                          const std::function<void()>& changes, int64_t after, Lists& lists) {
  const int64_t savedCache = cacheBytes, savedCore = coreCacheBytes;
  if (large) {
    cacheBytes = 0;
    coreCacheBytes = 0;
  } else {
    cacheBytes = coreCacheBytes = std::numeric_limits<int64_t>::max();
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  set_rand_seed(seed);
  const uint64_t seeded = drawCount();
  testing::internal::CaptureStdout();
  const int read = readArgs(static_cast<int>(copy.size()), argv.data());
  if (read == 1) {
    allocate_lattice();
    setNeighbourhood();
    freezeLinks();
  }
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  RunState state;
  EXPECT_EQ(read, 1);
  if (read == 1) {
    t_sim = std::numeric_limits<int64_t>::max();  // the steps never end the run
    t = 1;
    for (int64_t s = 0; s < before; ++s) dynamic();
    lists.before = stepListsInUse();
    thawLinks();
    changes();
    for (int64_t s = 0; s < after; ++s) dynamic();
    lists.after = stepListsInUse();
    for (int64_t n = 0; n < nn; ++n)
      for (int64_t f = 0; f < features; ++f) state.cultures.push_back(traitOf(n, f));
    state.draws = drawCount() - seeded;
  }
  cacheBytes = savedCache;
  coreCacheBytes = savedCore;
  return state;
}

}  // namespace

void expectSameAroundChanges(const std::vector<std::string>& args, int64_t seed, StepLists before,
                             const std::vector<LinkChange>& changes) {
  for (const LinkChange& c : changes) {
    SCOPED_TRACE(c.what);
    Lists lists, smallLists;
    const RunState small = runAroundChanges(args, seed, false, 30000, c.change, 30000, smallLists);
    const RunState large = runAroundChanges(args, seed, true, 30000, c.change, 30000, lists);
    EXPECT_FALSE(small.cultures.empty());
    EXPECT_TRUE(small == large) << "draws " << small.draws << " and " << large.draws;
    EXPECT_EQ(smallLists.before, StepLists::table);
    EXPECT_EQ(smallLists.after, StepLists::table);
    EXPECT_EQ(lists.before, before);
    EXPECT_EQ(lists.after, c.after);
  }
}
