// The files that the observation options write, read back for the tests: a scratch
// directory, trace rows, PNG sizes, and a run of a program binary with options before simT.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"

enum class Culture { nolattice, smallworld, deltarandom };

std::string programName(Culture program);
std::string programPath(Culture program);

// Runs the program with "--seed seed", then options, then the positional arguments.
ProgramRun runObserved(Culture program, const std::vector<std::string>& options,
                       const std::vector<std::string>& args, int64_t seed);

// "seed S: 'a' 'b' ..." for failure messages.
std::string describe(int64_t seed, const std::vector<std::string>& options, const std::vector<std::string>& args);

// A fresh directory under the test temporary directory, removed with its contents at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }
  // Names directly inside the directory, or inside sub, sorted.
  std::set<std::string> names(const std::string& sub = "") const;
  // Removes everything inside the directory.
  void clear() const;

 private:
  std::string dir_;
};

// The trace's header line, as the trace file starts.
extern const std::string traceHeader;

// One row of a trace file, every column as written.
struct TraceRow {
  int64_t step = -1;
  std::string phase, largest, second;
  int64_t groups = -1;
  std::string activeLinks, fieldSame, fieldActive;
  int64_t copies = -1;
  std::string end;
};

// The rows of a trace file; a missing header or a row not of the ten columns adds a failure.
std::vector<TraceRow> readTrace(const std::string& path);

// The whole content of a file ("" when it cannot be read).
std::string readText(const std::string& path);
bool exists(const std::string& path);

// Width and height from a PNG file's header; -1, -1 (and a failure) when it is no PNG file.
struct PngSize {
  int64_t width = -1;
  int64_t height = -1;
};
PngSize pngSize(const std::string& path);

// count / whole as the trace writes its shares: %.10g, "0" when whole is 0.
std::string share(int64_t count, int64_t whole);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
// The tab-separated fields of a line.
std::vector<std::string> fieldsOf(const std::string& line);
