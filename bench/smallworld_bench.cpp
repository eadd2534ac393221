// Network step on the small-world lattice, and the lattice build at a million sites.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_run.h"
#include "kovra/checkpoint.h"
#include "dynamics/culture.h"
#include "dynamics/variants.h"
#include "kovra/func_tk.h"
#include "kovra/huge_pages.h"
#include "kovra/kovra.h"

namespace {

// The argument is Traits: a step must not cost more with many traits than with few.
void SmallworldStep(benchmark::State& state) {
  const std::string traits = std::to_string(state.range(0));
  benchmarkSteps(state, {"culture_smallworld", "0", "0", "100", "2", "1", "0.01", "P", "10", traits, "0.1"}, 10000000);
}
BENCHMARK(SmallworldStep)->Arg(10)->Arg(10000)->MinTime(2.0);

// Lists and rewiring pass of side 1000 in two dimensions (10^6 sites, 4 * 10^6 entries).
void SmallworldBuild(benchmark::State& state) {
  const std::string p = state.range(0) == 0 ? "0" : "0.01";
  prepareRun({"culture_smallworld", "0", "0", "1000", "2", "1", p, "P", "0", "2", "0.1"}, 12345);
  for (auto _ : state) {
    allocate_lattice();
    setNeighbourhood();
  }
  state.SetItemsProcessed(state.iterations() * nn);
  state.SetLabel("p " + p);
}
BENCHMARK(SmallworldBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A checkpoint of 10^6 agents with 10 features, after 10^7 steps: the state gathered, its
// CRC-32 and the file written whole (temporary name, fsync, rename, fsync of the directory),
// in the directory TMPDIR names (default /tmp). Reports the file's size; a resumed run
// replays the lattice build, which SmallworldBuild times, instead of reading the links.
void CheckpointWrite(benchmark::State& state) {
  prepareRun({"culture_smallworld", "0", "0", "1000", "2", "1", "0.01", "P", "10", "10", "0.1"}, 12345);
  for (int i = 0; i < 10000000; ++i) dynamic();
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kovra_bench_" + std::to_string(getpid()) + ".ckpt";
  if (!takeCheckpointOption("--checkpoint", path).empty()) throw std::runtime_error("checkpoint option refused");
  for (auto _ : state) serveCheckpointRequest({false, t});
  if (!checkpointFailure().empty()) throw std::runtime_error(checkpointFailure());
  struct stat st {};
  stat(path.c_str(), &st);
  unlink(path.c_str());
  state.counters["bytes"] = static_cast<double>(st.st_size);
  int64_t links = 0;
  for (int64_t n = 0; n < nn; ++n) links += degreeOf(n);
  state.counters["link_bytes"] = static_cast<double>(links * static_cast<int64_t>(sizeof(int64_t)));
}
BENCHMARK(CheckpointWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Steps of the model variants on the lattice of 10^4 sites, 10 features of 10 traits, B = 0.1.
// The first argument picks the variant: 0 the plain model, 1 the external field, 2 the local
// field, 3 the plain field with drift at 10^-3 per step. The second is B in hundredths; at
// B = 1 every step is a field step, whose cost the variants differ in.
void VariantStep(benchmark::State& state) {
  static const char* const options[][2] = {
      {"--field", "mode"}, {"--field", "external"}, {"--field", "local"}, {"--noise", "0.001"}};
  const auto which = static_cast<std::size_t>(state.range(0));
  const std::string b = state.range(1) == 100 ? "1" : "0." + std::to_string(state.range(1) / 10);
  variant = ModelVariant{};
  if (!takeModelOption(options[which][0], options[which][1]).empty()) throw std::runtime_error("variant refused");
  benchmarkSteps(state, {"culture_smallworld", "0", "0", "100", "2", "1", "0.01", "P", "10", "10", b}, 10000000);
  variant = ModelVariant{};
  state.SetLabel(std::string(options[which][0]) + " " + options[which][1] + " at B " + b);
}
BENCHMARK(VariantStep)->ArgsProduct({{0, 1, 2, 3}, {10, 100}})->MinTime(2.0);

// The local field's step against the number of neighbours: every step a field step (B = 1)
// on lattices whose sites have 4, 12 and 24 neighbours (kDegree 1, 2 and 3 in two dimensions).
void LocalFieldStep(benchmark::State& state) {
  variant = ModelVariant{};
  if (!takeModelOption("--field", "local").empty()) throw std::runtime_error("variant refused");
  const std::string k = std::to_string(state.range(0));
  benchmarkSteps(state, {"culture_smallworld", "0", "0", "100", "2", k, "0", "P", "10", "10", "1"}, 10000000);
  variant = ModelVariant{};
  state.counters["degree"] = static_cast<double>(degreeOf(0));
}
BENCHMARK(LocalFieldStep)->Arg(1)->Arg(2)->Arg(3)->MinTime(2.0);

// The argument is the side: 10^4, 10^5 and 10^6 sites (side 100, 316, 1000).
void SmallworldStepAtSize(benchmark::State& state) {
  benchmarkSteps(state, {"culture_smallworld", "0", "0", std::to_string(state.range(0)), "2", "1", "0.01", "P", "10", "10", "0.1"},
                 8000000);
}
BENCHMARK(SmallworldStepAtSize)->Arg(100)->Arg(316)->Arg(1000)->MinTime(3.0);

// Steps at the same age of the dynamics at every size: runs of 100 steps per agent from fresh
// cultures, without a field (B 0), 10 features of 10 traits; 2 * 10^7 steps at 10^4 and 10^5
// sites, one run of 10^8 at 10^6. The arguments are the side and p.
void SmallworldStepAtAge(benchmark::State& state, int side, const char* p) {
  const int64_t sites = int64_t{side} * side;
  benchmarkSteps(state, {"culture_smallworld", "0", "0", std::to_string(side), "2", "1", p, "P", "10", "10", "0"},
                 100 * sites);
  state.SetLabel(std::string("p ") + p);
}
BENCHMARK_CAPTURE(SmallworldStepAtAge, p0_side100, 100, "0")->Iterations(20000000);
BENCHMARK_CAPTURE(SmallworldStepAtAge, p0_side316, 316, "0")->Iterations(19968800);
BENCHMARK_CAPTURE(SmallworldStepAtAge, p0_side1000, 1000, "0")->Iterations(100000000);
BENCHMARK_CAPTURE(SmallworldStepAtAge, p0.01_side100, 100, "0.01")->Iterations(20000000);
BENCHMARK_CAPTURE(SmallworldStepAtAge, p0.01_side316, 316, "0.01")->Iterations(19968800);
BENCHMARK_CAPTURE(SmallworldStepAtAge, p0.01_side1000, 1000, "0.01")->Iterations(100000000);

// A random cycle through `lines` 64-byte lines, in 2 MiB pages where the kernel gives them (as the
// programs' large arrays): entry 8 × i holds the index of the line after line i, times 8; order
// is the cycle's lines in turn.
struct LineCycle {
  std::vector<uint64_t, HugePageAllocator<uint64_t>> next;
  std::vector<std::size_t> order;
};

LineCycle randomCycle(std::size_t lines) {
  LineCycle cycle{std::vector<uint64_t, HugePageAllocator<uint64_t>>(lines * 8), std::vector<std::size_t>(lines)};
  for (std::size_t i = 0; i < lines; ++i) cycle.order[i] = i;
  uint64_t x = 88172645463325252ull;  // xorshift, for a fixed random cycle
  for (std::size_t i = lines - 1; i > 0; --i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::swap(cycle.order[i], cycle.order[x % (i + 1)]);
  }
  for (std::size_t i = 0; i < lines; ++i) cycle.next[cycle.order[i] * 8] = cycle.order[(i + 1) % lines] * 8;
  return cycle;
}

// Memory latency: a chase through a random cycle in a block of the argument's MiB. A load waits
// for the one before, so the time per load is the latency of the level the block falls in.
void MemoryLatency(benchmark::State& state) {
  const LineCycle cycle = randomCycle(static_cast<std::size_t>(state.range(0)) * (std::size_t{1} << 20) / 64);
  uint64_t at = cycle.order[0] * 8;
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k) at = cycle.next[at];
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["ns_per_load"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(MemoryLatency)->Arg(1)->Arg(4)->Arg(32)->Arg(256)->MinTime(1.0);

// Memory-level parallelism: the argument's count of independent chases through one random cycle
// in 256 MiB, advanced in turn, so that that many loads can be under way at once. The time per
// load falls with the chases until the core can keep no more misses in flight: that time is the
// least a step spends per line it must fetch from memory.
void MemoryParallelism(benchmark::State& state) {
  const std::size_t lines = std::size_t{256} << 20 >> 6;
  const auto chains = static_cast<std::size_t>(state.range(0));
  const LineCycle cycle = randomCycle(lines);
  std::vector<uint64_t> at(chains);
  for (std::size_t c = 0; c < chains; ++c) at[c] = cycle.order[c * (lines / chains)] * 8;
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k)
      for (std::size_t c = 0; c < chains; ++c) at[c] = cycle.next[at[c]];
    benchmark::DoNotOptimize(at.data());
  }
  const double loads = static_cast<double>(state.iterations()) * 1000 * static_cast<double>(chains);
  state.SetItemsProcessed(static_cast<int64_t>(loads));
  state.counters["ns_per_load"] = benchmark::Counter(loads, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(MemoryParallelism)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(48)->Arg(64)->MinTime(1.0);

// The active regime: without a field the lattice orders slowly, and about half the steps
// copy a feature.
void SmallworldActiveStep(benchmark::State& state) {
  benchmarkSteps(state, {"culture_smallworld", "0", "0", "100", "2", "1", "0.01", "P", "10", "10", "0"}, 40000000);
}
BENCHMARK(SmallworldActiveStep)->MinTime(3.0);

// One trace row on the lattice of 10^4 sites, 10 features of 10 traits, with its cultures
// as drawn (10^4 distinct). Argument 0: the first row of a run, with the set-up of the links
// it reads; 1: a row after a quarter of the agents changed, computed afresh; 2: a row after
// an eighth changed, which follows those agents. The changes are only noted: the cultures
// stay, which costs a row the same as new ones.
void TraceRow(benchmark::State& state) {
  prepareRun({"culture_smallworld", "0", "0", "100", "2", "1", "0.01", "P", "10", "10", "0.1"}, 12345);
  const int64_t noted = state.range(0) == 1 ? nn / 4 + 1 : nn / 8;
  StateView view;
  observeState(view, 0);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      forgetObservedState();
    } else {
      withTraits([&]<class T>(std::type_identity<T>) {
        for (int64_t n = 0; n < noted; ++n) noteChange<T>(n * static_cast<int64_t>(features));
      });
    }
    observeState(view, 0);
  }
  state.SetItemsProcessed(state.iterations() * nn);
  state.SetLabel(state.range(0) == 0 ? "first row" : state.range(0) == 1 ? "afresh" : "an eighth changed");
}
BENCHMARK(TraceRow)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
