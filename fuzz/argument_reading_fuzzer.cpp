// libFuzzer target: one program's whole command-line handling, one forked child per input.
//
// The input is split at NUL bytes into the arguments after the program name. A program ends
// through exit() on every error path and keeps its state in process-wide variables, so each
// input runs kovraMain in a forked child: the fuzzer process stays clean and the child ends
// however the program decides. The child copies its coverage counters into shared memory on
// every way out (exit, sanitizer report, time limit), and the parent adds them to its own, so
// the search stays guided by the code the child reached.
//
// Command lines with an option that writes or reads files are skipped (they would write or
// read wherever the input points). The parent accepts status 0 or 1 with nothing on standard error, and status 2, 7 or 10 with
// exactly that error's line, in both cases after warning lines of arguments read in part; anything else (a signal, a sanitizer report, another status, other
// text) aborts the fuzzer, which saves the input. Two outcomes are counted, not judged: a child
// that runs past its time limit (a long but valid run, e.g. simT 10^12) and a child that hits
// the memory cap set below physical memory (a valid size the machine could hold).
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/coverage_region.h"
#include "harness/fatal_text.h"
#include "kovra/kovra.h"

extern "C" {
// The programs never free their arrays; leak reports at every exit would be noise.
const char* __asan_default_options() { return "detect_leaks=0:abort_on_error=0"; }
const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

void __real_exit(int status);
[[noreturn]] void __wrap_exit(int status);
}

namespace {

constexpr unsigned childSeconds = 2;          // wall-clock limit of one run
constexpr uint64_t childExtraBytes = 2ull << 30;  // address space a child may add
constexpr int timeoutStatus = 124;
constexpr std::size_t maxArgs = 24;

bool inChild = false;
uint8_t* shared = nullptr;  // the child's counters, seen by the parent
std::size_t counterBytes = 0;
long timeouts = 0;
long memoryCaps = 0;

void saveCounters() {
  if (shared && counterBytes) std::memcpy(shared, coverageBegin(), counterBytes);
}

void onAlarm(int) {
  saveCounters();
  _exit(timeoutStatus);
}

uint64_t addressSpaceBytes() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
}

[[noreturn]] void runChild(std::vector<std::string>& args, int errFd) {
  inChild = true;
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  dup2(errFd, 2);
  __sanitizer_set_death_callback(saveCounters);
  signal(SIGALRM, onAlarm);
  alarm(childSeconds);
  rlimit as{};
  as.rlim_cur = as.rlim_max = addressSpaceBytes() + childExtraBytes;
  setrlimit(RLIMIT_AS, &as);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::exit(kovraMain(static_cast<int>(args.size()), argv.data(), KOVRA_PROGRAM, KOVRA_VERSION));
}

void showArgs(const std::vector<std::string>& args) {
  std::fprintf(stderr, "command line:");
  for (const std::string& a : args) {
    std::fprintf(stderr, " \"");
    for (const unsigned char c : a) {
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
        std::fputc(c, stderr);
      else
        std::fprintf(stderr, "\\x%02x", c);
    }
    std::fprintf(stderr, "\"");
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

// The build links with --wrap=exit: in a child every exit, the programs' own included, lands
// here and leaves without the fuzzer's exit handlers, which would take it for the target
// ending the fuzzer.
extern "C" void __wrap_exit(int status) {
  if (!inChild) __real_exit(status);
  saveCounters();
  std::fflush(nullptr);
  _exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (!shared) {
    counterBytes = static_cast<std::size_t>(coverageEnd() - coverageBegin());
    void* m = mmap(nullptr, counterBytes ? counterBytes : 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    shared = static_cast<uint8_t*>(m);
  }
  std::vector<std::string> args{KOVRA_PROGRAM};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() < maxArgs; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < maxArgs && (size == 0 || data[size - 1] != 0)) args.push_back(current);
  // The observation and checkpoint options create or read files wherever their value points
  // (and --checkpoint's interval timer would take over the SIGALRM that limits the child); a
  // fuzzer must not, so command lines that name one are left to the tests. A prefix also
  // catches --trace-every, --trace-log and --checkpoint-every.
  for (std::size_t i = 1; i < args.size(); ++i)
    for (const char* option : {"--trace", "--groups", "--picture", "--frames", "--checkpoint", "--resume"})
      if (args[i].rfind(option, 0) == 0) return 0;

  int errPipe[2];
  if (pipe(errPipe) != 0) std::abort();
  std::memset(shared, 0, counterBytes);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(errPipe[0]);
    runChild(args, errPipe[1]);
  }
  close(errPipe[1]);
  std::string err;
  char buffer[4096];
  for (ssize_t got; (got = read(errPipe[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (err.size() < 65536) err.append(buffer, static_cast<std::size_t>(got));
  }
  close(errPipe[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  uint8_t* counters = coverageBegin();
  for (std::size_t i = 0; i < counterBytes; ++i) counters[i] |= shared[i];

  if (WIFSIGNALED(wstatus)) {
    showArgs(args);
    std::fprintf(stderr, "child ended by signal %d\n%s", WTERMSIG(wstatus), err.c_str());
    std::abort();
  }
  const int status = WEXITSTATUS(wstatus);
  if (status == timeoutStatus) {
    if (++timeouts <= 5) {
      std::fprintf(stderr, "run past %u s (not judged): ", childSeconds);
      showArgs(args);
    }
    return 0;
  }
  if (status == 1 && (err.find("AddressSanitizer: out of memory") != std::string::npos ||
                      err.find("AddressSanitizer: requested allocation size") != std::string::npos ||
                      err.find("AddressSanitizer: allocator is out of memory") != std::string::npos)) {
    if (++memoryCaps <= 5) {
      std::fprintf(stderr, "memory cap of the harness reached (not judged): ");
      showArgs(args);
    }
    return 0;
  }
  const char* fatal = fatalText(status);
  // An accepted command line may first warn about arguments read in part, one line each,
  // every line starting "Warning: " (their text is escaped onto the line).
  std::string rest = err;
  while (status != 1 && rest.rfind("Warning: ", 0) == 0 && rest.find('\n') != std::string::npos)
    rest.erase(0, rest.find('\n') + 1);
  const bool clean = (status == 0 || status == 1) ? rest.empty() : (fatal && rest == fatal);
  if (!clean) {
    showArgs(args);
    std::fprintf(stderr, "child status %d, standard error:\n%s", status, err.c_str());
    std::abort();
  }
  return 0;
}
