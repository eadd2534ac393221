// Step of the unstructured population against the bare draws it consumes.
#include "bench_run.h"

namespace {

void NolatticeStep(benchmark::State& state) {
  benchmarkSteps(state, {"culture_nolattice", "0", "0", "10000", "10", "10", "0.1"}, 10000000);
}
BENCHMARK(NolatticeStep)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
