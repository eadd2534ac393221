// The files that the observation options write, read back for the tests:
// trace rows, PNG sizes, and a run of a program binary with options before simT.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"

enum class Culture { nolattice, smallworld, deltarandom };

std::string programName(Culture program);
std::string programPath(Culture program);

// Runs the program with "--seed seed", then options, then the positional arguments.
ProgramRun runObserved(Culture program, const std::vector<std::string>& options,
                       const std::vector<std::string>& args, int64_t seed);

// "seed S: 'a' 'b' ..." for failure messages.
std::string describe(int64_t seed, const std::vector<std::string>& options, const std::vector<std::string>& args);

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
  std::string domainLargest;  // "" when left uncounted
  int64_t domains = -1;       // -1 when left uncounted
  int64_t lastCopy = -1;      // -1 when unknown
  std::string sweeps;
};

// The rows of a trace file; a missing header or a row not of the ten columns adds a failure.
std::vector<TraceRow> readTrace(const std::string& path);

// Width and height from a PNG file's header; -1, -1 (and a failure) when it is no PNG file.
struct PngSize {
  int64_t width = -1;
  int64_t height = -1;
};
PngSize pngSize(const std::string& path);

// count / whole as the trace writes its shares: %.10g, "0" when whole is 0.
std::string share(int64_t count, int64_t whole);

// The tab-separated fields of a line.
std::vector<std::string> fieldsOf(const std::string& line);
