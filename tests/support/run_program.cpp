// Child processes for the tests: spawn or fork, collect the pipes, enforce the time limit.
#include "support/run_program.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

// Runs children under a time limit and gathers what they print. runProgram spawns a program and
// runInChild forks to call a function; both then close the write ends and pass the read ends to
// collect, which drains them, kills a child that is too slow, reaps it and fills the ProgramRun.
// seeded and one expectRun build on runProgram for prepared cases, and onPath looks a program up
// by name.
extern char** environ;

namespace {

// Reads every pipe until all are closed and reaps the child. A child still running at the
// deadline is killed: a test that waits on a run that should have stopped fails instead of
// hanging the suite.
void collect(pid_t pid, std::vector<int> fds, std::vector<std::string*> sinks, int seconds, ProgramRun& run) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<pollfd> polled;
  for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
  std::size_t open = polled.size();
  char buffer[65536];
  while (open > 0) {
    // Measured anew each turn, so output that keeps coming cannot extend the limit. When poll
    // times out it returns 0 with no revents set, and the next turn finds no time left here and
    // kills the child.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      run.timedOut = true;
      break;
    }
    const int ready = poll(polled.data(), polled.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(polled[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(polled[i].fd);
        polled[i].fd = -1;
        --open;
      }
    }
  }
  // Pipes are still open here only after a timeout or a poll error; a normal end closed them in
  // the loop.
  for (const pollfd& p : polled)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (run.timedOut) ADD_FAILURE() << "the child ran past its limit of " << seconds << " s and was killed";
}

}  // namespace

ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::string& argv0, int seconds) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<std::string> strings;
  strings.push_back(argv0.empty() ? path : argv0);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies; a write end left open here would keep read from ever seeing the
  // end.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + path);
  }
  ProgramRun run;
  collect(pid, {outPipe[0], errPipe[0]}, {&run.out, &run.err}, seconds, run);
  return run;
}

ProgramRun runInChild(const std::function<std::string()>& body, int seconds) {
  // fork copies unwritten stdio buffers, and the child would then print the parent's text into its
  // own pipe.
  std::fflush(stdout);
  std::fflush(stderr);
  int pipes[3][2];
  for (auto& pp : pipes)
    if (pipe(pp) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipes[0][1], 1);
    dup2(pipes[1][1], 2);
    for (auto& pp : pipes) close(pp[0]);
    const std::string report = body();
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(stdout);
    const ssize_t written = write(pipes[2][1], report.data(), report.size());
    // _exit also skips the exit handlers inherited from the test process. Status 99 marks a report
    // that was not written whole; a body that ends the process itself leaves the report empty.
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 99);
  }
  for (auto& pp : pipes) close(pp[1]);
  ProgramRun run;
  collect(pid, {pipes[0][0], pipes[1][0], pipes[2][0]}, {&run.out, &run.err, &run.report}, seconds, run);
  return run;
}

std::vector<std::string> seeded(std::vector<std::string> args) {
  args.insert(args.begin(), {"--seed", "1"});
  return args;
}

void expectRun(const ProgramRun& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

void expectRun(const std::string& path, const std::string& argv0, const RunCase& c) {
  SCOPED_TRACE(c.what);
  expectRun(runProgram(path, seeded(c.args), argv0), c.out, c.err, c.status);
}

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH gives no directories and so the result "". With ":/bin" the first candidate lies
  // in ".", the second in "/bin".
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}
