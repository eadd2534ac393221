// Step of the unstructured population against the bare draws it consumes.
#include <string>

#include "bench_run.h"

namespace {

// The argument is Traits: a step must not cost more with many traits than with few.
void NolatticeStep(benchmark::State& state) {
  const std::string traits = std::to_string(state.range(0));
  benchmarkSteps(state, {"culture_nolattice", "0", "0", "10000", "10", traits, "0.1"}, 10000000);
}
BENCHMARK(NolatticeStep)->Arg(10)->Arg(10000)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
