// Runs a program as a child process with an argument vector and captures what it prints.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal number when a signal ended it
};

// Starts `path` with `args` as argv[1..] (argv[0] is `argv0`, or `path` when empty),
// without a shell, and waits for it.
ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::string& argv0 = "");
