// A program run in the background for the tests that watch its files and signal it while it
// runs, with a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/run_program.h"

// A program started in the background, its standard output and error going to files, so
// that the test can watch its files and signal it while it runs. Past childSeconds it is
// killed and the test fails; one still running when the object goes away is killed.
class Child {
 public:
  // Starts `path` with `args` as argv[1..] and `argv0` as argv[0], without a shell, its
  // standard output written to outPath and its standard error to errPath.
  Child(const std::string& path, const std::string& argv0, const std::vector<std::string>& args,
        const std::string& outPath, const std::string& errPath);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Whether it still runs; reaps it once it has ended. Past the time limit it is killed.
  bool running();

  // Sends sig, unless it has ended.
  void signal(int sig) const;

  // Waits for the end and gives what it printed and how it ended.
  ProgramRun finish();

 private:
  std::string outPath_, errPath_;
  std::chrono::steady_clock::time_point deadline_;
  pid_t pid_ = -1;
  bool ended_ = false, timedOut_ = false;
  int status_ = -1;
};
