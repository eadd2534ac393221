// In-process runs at either size class of the state.
#include "model/large_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"

RunState runAroundChanges(const std::vector<std::string>& args, int64_t seed, bool large, int64_t before,
                          const std::function<void()>& changes, int64_t after, Lists* lists) {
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
    if (lists) lists->before = stepListsInUse();
    thawLinks();
    changes();
    for (int64_t s = 0; s < after; ++s) dynamic();
    if (lists) lists->after = stepListsInUse();
    for (int64_t n = 0; n < nn; ++n)
      for (int64_t f = 0; f < features; ++f) state.cultures.push_back(traitOf(n, f));
    state.draws = drawCount() - seeded;
  }
  cacheBytes = savedCache;
  coreCacheBytes = savedCore;
  return state;
}
