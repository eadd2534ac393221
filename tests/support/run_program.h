// Child processes for the tests: a program run, or a test body run in a fork, with a time limit;
// and the programs found on PATH.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What a child printed and how it ended.
struct ProgramRun {
  std::string out;     // standard output
  std::string err;     // standard error
  int status = -1;     // exit status, or 128 + signal number when a signal ended it
  std::string report;  // what a body run by runInChild returned
  bool timedOut = false;  // the child outlived its limit and was killed
};

// Seconds a child may run before it is killed and the test fails.
constexpr int childSeconds = 60;

// Starts `path` with `args` as argv[1..] (argv[0] is `argv0`, or `path` when empty),
// without a shell, and waits for it at most `seconds`.
ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::string& argv0 = "", int seconds = childSeconds);

// The first executable named `name` on PATH, or "" when there is none; an empty entry of
// PATH is the working directory.
std::string onPath(const std::string& name);

// Runs body in a forked child, so that code which ends the process can be observed; the
// child's standard output and error are captured, and body's result comes back as report.
ProgramRun runInChild(const std::function<std::string()>& body, int seconds = childSeconds);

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

// Compares a finished run with what it must print and return.
void expectRun(const ProgramRun& r, const std::string& out, const std::string& err, int status);
