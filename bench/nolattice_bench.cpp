// Step of the unstructured population against the bare draws it consumes.
#include <string>

#include "bench/bench_run.h"

namespace {

// The argument is Traits: a step must not cost more with many traits than with few.
void NolatticeStep(benchmark::State& state) {
  const std::string traits = std::to_string(state.range(0));
  benchmarkSteps(state, {"culture_nolattice", "0", "0", "10000", "10", traits, "0.1"}, 10000000);
}
BENCHMARK(NolatticeStep)->Arg(10)->Arg(10000)->MinTime(2.0);

// The argument is the population: 10^4, 10^5, 10^6 agents, whose state outgrows the caches
// in turn; a step should cost about the same at every size.
void NolatticeStepAtSize(benchmark::State& state) {
  benchmarkSteps(state, {"culture_nolattice", "0", "0", std::to_string(state.range(0)), "10", "10", "0.1"}, 8000000);
}
BENCHMARK(NolatticeStepAtSize)->Arg(10000)->Arg(100000)->Arg(1000000)->MinTime(3.0);

// Steps at the same age of the dynamics at every size: runs of 100 steps per agent from fresh
// cultures without a field (B 0), 10 features of 10 traits.
void NolatticeStepAtAge(benchmark::State& state) {
  benchmarkSteps(state, {"culture_nolattice", "0", "0", std::to_string(state.range(0)), "10", "10", "0"},
                 100 * state.range(0));
}
BENCHMARK(NolatticeStepAtAge)->Arg(10000)->Iterations(20000000);
BENCHMARK(NolatticeStepAtAge)->Arg(100000)->Iterations(20000000);
BENCHMARK(NolatticeStepAtAge)->Arg(1000000)->Iterations(100000000);

}  // namespace

BENCHMARK_MAIN();
