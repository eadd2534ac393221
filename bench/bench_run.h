// Sets up a program's state in-process for the benchmarks, without its header lines.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

// Runs work with standard output sent to /dev/null (header and build lines would land in
// the benchmark's report).
void withoutOutput(const std::function<void()>& work);

// Seeds the stream, reads the positional arguments (program name first), builds the
// topology and leaves the run ready for dynamic() steps that never end the run.
void prepareRun(const std::vector<std::string>& args, long long seed);

// Times dynamic() steps as the benchmark's items, counts the random numbers they drew and
// times the same count of bare draws, reported as counters: draws_per_step; draw_only_ns
// (per step: the stream drawn one number at a time with its division, the straightforward
// way); block_draw_ns (per step: the programs' own stream, made in blocks and read ahead);
// ratio (step time over draw_only_ns). The steps are those of whole runs of runLength steps
// from fresh cultures, so the active start of a run and its settled end both count; a run
// that stops early is started afresh.
void benchmarkSteps(benchmark::State& state, const std::vector<std::string>& args, long runLength);
