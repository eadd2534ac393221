// Cost of the trace over a whole run: the program started with and without --trace, in turns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// sites that orders within 4 * 10^6 steps, with the default 10 rows per decade. Reports the
// median time of each and the median ratio of the pairs.
void TraceOverhead(benchmark::State& state) {
  const std::vector<std::string> run = {"--seed", "1", "100000000", "0", "100", "2", "1", "0", "P", "10", "10", "0.1"};
  std::vector<std::string> traced = {"--trace", "/dev/null"};
  traced.insert(traced.end(), run.begin(), run.end());
  // The two runs of a pair are close in time, and the first of each pair alternates, so that
  // the machine's drift and the order cancel out; the median pair stands for the overhead.
  std::vector<double> plain, withTrace, ratio;
  for (auto _ : state) {
    const bool plainFirst = plain.size() % 2 == 0;
    const double first = runSeconds("culture_smallworld", plainFirst ? run : traced);
    const double second = runSeconds("culture_smallworld", plainFirst ? traced : run);
    plain.push_back(plainFirst ? first : second);
    withTrace.push_back(plainFirst ? second : first);
    ratio.push_back(withTrace.back() / plain.back());
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
  };
  state.counters["plain_s"] = median(plain);
  state.counters["traced_s"] = median(withTrace);
  state.counters["overhead_pct"] = 100.0 * (median(ratio) - 1.0);
}
BENCHMARK(TraceOverhead)->Unit(benchmark::kMillisecond)->Iterations(31);

}  // namespace

BENCHMARK_MAIN();
