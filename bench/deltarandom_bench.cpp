// Network step on the fixed-degree random network, and the network build.
#include <string>

#include "bench/bench_run.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"

namespace {

// The argument is Traits: a step must not cost more with many traits than with few.
void DeltarandomStep(benchmark::State& state) {
  const std::string traits = std::to_string(state.range(0));
  benchmarkSteps(state, {"culture_deltarandom", "0", "0", "10000", "4", "0.3", "D", "10", traits, "0.1"}, 10000000);
}
BENCHMARK(DeltarandomStep)->Arg(10)->Arg(10000)->MinTime(2.0);

// nn 100000, k 4, p 0.3, rebuilt until strongly connected: every attempt with its draws.
void DeltarandomBuild(benchmark::State& state) {
  prepareRun({"culture_deltarandom", "0", "0", "100000", "4", "0.3", "J", "0", "2", "0.1"}, 12345);
  long long seed = 12345;
  for (auto _ : state) {
    withoutOutput([&] {
      set_rand_seed(++seed);
      allocate_lattice();
      setNeighbourhood();
    });
  }
  state.SetItemsProcessed(state.iterations() * nn);
}
BENCHMARK(DeltarandomBuild)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The argument is nn: 10^4, 10^5 and 10^6 nodes.
void DeltarandomStepAtSize(benchmark::State& state) {
  benchmarkSteps(state, {"culture_deltarandom", "0", "0", std::to_string(state.range(0)), "4", "0.3", "D", "10", "10", "0.1"},
                 8000000);
}
BENCHMARK(DeltarandomStepAtSize)->Arg(10000)->Arg(100000)->Arg(1000000)->MinTime(3.0);

// Steps at the same age of the dynamics at every size: runs of 100 steps per agent from fresh
// cultures without a field (B 0), k 4, 10 features of 10 traits.
void DeltarandomStepAtAge(benchmark::State& state) {
  benchmarkSteps(state, {"culture_deltarandom", "0", "0", std::to_string(state.range(0)), "4", "0.3", "D", "10", "10", "0"},
                 100 * state.range(0));
}
BENCHMARK(DeltarandomStepAtAge)->Arg(10000)->Iterations(20000000);
BENCHMARK(DeltarandomStepAtAge)->Arg(100000)->Iterations(20000000);
BENCHMARK(DeltarandomStepAtAge)->Arg(1000000)->Iterations(100000000);

}  // namespace

BENCHMARK_MAIN();
