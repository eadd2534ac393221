// Network step on the small-world lattice, and the lattice build at a million sites.
#include <string>

#include "bench_run.h"
#include "func_tk.h"
#include "kovra.h"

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

}  // namespace

BENCHMARK_MAIN();
