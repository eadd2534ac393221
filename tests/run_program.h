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

// The arguments that follow "--seed 1", and what the run must print and return.
struct RunCase {
  const char* what;               // named in a failure
  std::vector<std::string> args;  // after --seed 1
  std::string out;
  std::string err;
  int status;
};

// Prepends "--seed" "1" to args.
std::vector<std::string> seeded(std::vector<std::string> args);

// Runs path, named argv0, on the case's arguments after "--seed 1" and compares the whole run.
void expectRun(const std::string& path, const std::string& argv0, const RunCase& c);
