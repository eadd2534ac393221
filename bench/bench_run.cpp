// In-process set-up and timing of a run for the benchmarks.
#include "bench/bench_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "harness/straight_stream.h"

namespace {

// The baseline: the stream drawn one number at a time with its division, the
// straightforward way. Seconds that count draws take, after a check that both streams give the same numbers.
double straightDrawSeconds(uint64_t count) {
  set_rand_seed(7);
  StraightStream straight(7);
  for (int i = 0; i < 1000; ++i)
    if (straight.draw() != ran3(1)) throw std::runtime_error("the baseline stream differs");
  const auto start = std::chrono::steady_clock::now();
  double sink = 0;
  for (uint64_t i = 0; i < count; ++i) sink += straight.draw();
  benchmark::DoNotOptimize(sink);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void withoutOutput(const std::function<void()>& work) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  work();
  std::fflush(stdout);
  dup2(saved, 1);
  close(devNull);
  close(saved);
}

void prepareRun(const std::vector<std::string>& args, long long seed) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  bool ok = false;
  withoutOutput([&] {
    set_rand_seed(seed);
    ok = readArgs(static_cast<int>(copy.size()), argv.data()) == 1;
    if (ok) {
      allocate_lattice();
      setNeighbourhood();
      freezeLinks();
    }
  });
  if (!ok || nn == 0) throw std::runtime_error("benchmark arguments rejected");
  t_sim = std::numeric_limits<int64_t>::max();
  t = 1;
}

void benchmarkSteps(benchmark::State& state, const std::vector<std::string>& args, long runLength) {
  using Clock = std::chrono::steady_clock;
  long long seed = 12345;
  prepareRun(args, seed);
  uint64_t draws = 0;
  const int64_t copiesAtStart = copies;  // feature copies are counted over every run
  double stepSeconds = 0;
  long inRun = 0;
  uint64_t before = drawCount();
  auto start = Clock::now();
  for (auto _ : state) {
    dynamic();
    if (t == t_sim || ++inRun == runLength) {
      state.PauseTiming();
      stepSeconds += std::chrono::duration<double>(Clock::now() - start).count();
      draws += drawCount() - before;
      prepareRun(args, ++seed);
      inRun = 0;
      before = drawCount();
      start = Clock::now();
      state.ResumeTiming();
    }
  }
  stepSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  draws += drawCount() - before;
  const int64_t copied = copies - copiesAtStart;

  const double drawSeconds = straightDrawSeconds(draws);
  // The same count through the programs' own stream, made in blocks and taken as the steps
  // take it: a look at the coming numbers, then a skip past them.
  const auto blockStart = Clock::now();
  double sink = 0;
  uint64_t left = draws;
  for (; left >= kUpcoming; left -= kUpcoming) {
    const double* w = upcomingDraws();
    for (int j = 0; j < kUpcoming; ++j) sink += w[j];
    skipDraws(kUpcoming);
  }
  for (; left > 0; --left) sink += ran3(1);
  benchmark::DoNotOptimize(sink);
  const double blockSeconds = std::chrono::duration<double>(Clock::now() - blockStart).count();

  const double steps = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["draws_per_step"] = static_cast<double>(draws) / steps;
  // How active the runs were: sizes and regimes differ in how many steps copy a feature.
  state.counters["copies_per_step"] = static_cast<double>(copied) / steps;
  state.counters["draw_only_ns"] = drawSeconds * 1e9 / steps;
  state.counters["block_draw_ns"] = blockSeconds * 1e9 / steps;
  state.counters["ratio"] = drawSeconds > 0 ? stepSeconds / drawSeconds : 0;
}
