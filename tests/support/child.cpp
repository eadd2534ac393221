// A program run in the background: spawned with its output in files, polled, signalled.
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/scratch.h"

// Runs one child in the background with its output in files, so that a test can act while it
// works. running() is the hub: it reaps the child, records its status and enforces the time limit,
// and finish() and the destructor wait through it. The limit is therefore checked only when one of
// these is called.
extern char** environ;

Child::Child(const std::string& path, const std::string& argv0, const std::vector<std::string>& args,
             const std::string& outPath, const std::string& errPath)
    : outPath_(outPath), errPath_(errPath), deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(childSeconds)) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> strings = {argv0};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // A failed start leaves pid_ at -1, for which running() is false, signal() does nothing and
  // finish() reports status -1.
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_GT(pid_, 0) << "cannot start " << path;
}

Child::~Child() {
  if (running()) kill(pid_, SIGKILL);
  // Reaps the killed child, so that no zombie stays.
  finish();
}

bool Child::running() {
  if (pid_ <= 0 || ended_) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    ended_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  // The result is still true after the kill: a later call reaps the child, and timedOut_ keeps the
  // failure to one report.
  if (std::chrono::steady_clock::now() > deadline_ && !timedOut_) {
    timedOut_ = true;
    ADD_FAILURE() << "a run outlived its limit of " << childSeconds << " s and was killed";
    kill(pid_, SIGKILL);
  }
  return true;
}

void Child::signal(int sig) const {
  // Once the child is reaped, its number may belong to another process.
  if (pid_ > 0 && !ended_) kill(pid_, sig);
}

ProgramRun Child::finish() {
  while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ProgramRun r;
  r.status = status_;
  r.timedOut = timedOut_;
  r.out = readText(outPath_);
  r.err = readText(errPath_);
  return r;
}
