// Cost of the trace over a whole run: the program started with and without --trace, in turns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The directory of this benchmark, where the programs are built too.
std::string binDir() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot find the benchmark's own path");
  const std::string self(path, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// Seconds that one run of the program takes, its output thrown away.
double runSeconds(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const std::string path = binDir() + "/" + program;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + path);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(path + " failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The run that the trace must not slow down by more than a few per cent: a lattice of 10^4
// sites that orders within 4 * 10^6 steps, with the default 10 rows per decade.
void TraceOverhead(benchmark::State& state) {
  const std::vector<std::string> run = {"--seed", "1", "100000000", "0", "100", "2", "1", "0", "P", "10", "10", "0.1"};
  std::vector<std::string> traced = {"--trace", "/dev/null"};
  traced.insert(traced.end(), run.begin(), run.end());
  double plain = 0, withTrace = 0;
  for (auto _ : state) {
    plain += runSeconds("culture_smallworld", run);
    withTrace += runSeconds("culture_smallworld", traced);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["plain_s"] = plain / n;
  state.counters["traced_s"] = withTrace / n;
  state.counters["overhead_pct"] = 100.0 * (withTrace / plain - 1.0);
}
BENCHMARK(TraceOverhead)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
