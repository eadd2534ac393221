// Parameter sweeps over the three programs: grids, seeds, result files, runs, summaries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sweep {

// The positional parameters of a program, by name, in command-line order; empty when the
// program is not one of the three.
const std::vector<std::string>& parameterNames(const std::string& program);

// Expands one grid argument into the values it stands for: a value, a list a,b,c, ranges
// lo:hi:step (inclusive, decimal arithmetic on the text) or a list mixing both. False, with
// the reason in err, when the argument is malformed.
bool expandValues(const std::string& arg, std::vector<std::string>& values, std::string& err);

// A permutation of 0..n-1 chosen by key (1 <= n <= 2^62).
uint64_t permuteBelow(uint64_t key, uint64_t x, uint64_t n);

// Seed passed with --seed to run `index` of a sweep with base seedBase: a value in
// 0..999999999, distinct for distinct indices below 10^9.
int64_t runSeed(int64_t seedBase, uint64_t index);

// The five fields of the result line (the last line of out not starting with "#");
// false when there is no such line or it does not hold five tab-separated fields.
bool parseResultLine(const std::string& out, std::vector<std::string>& fields);

// Columns of a result file of the program: program, its parameters, replica, seed, the five
// result fields, status, seconds, stderr.
std::vector<std::string> headerColumns(const std::string& program);

// Number of cells of a row that say which run it is: program, parameters and replica.
inline size_t identityCells(size_t nParams) { return nParams + 2; }
// Index of the first result field in a row.
inline size_t resultCell(size_t nParams) { return nParams + 3; }
// Index of the status cell in a row.
inline size_t statusCell(size_t nParams) { return nParams + 8; }

// Text of a cell with backslash, tab, newline and carriage return written as \\, \t, \n, \r.
std::string escapeCell(const std::string& text);
// One row: the cells joined by tabs, ended by a newline.
std::string formatRow(const std::vector<std::string>& cells);

// A result file as read back: its header and its complete rows.
struct ResultFile {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  size_t completeBytes = 0;  // length of the text up to the last newline
};

// Reads path; false with the reason in err when it cannot be read, has no header, a header
// of an unknown program or a row with another number of cells than the header.
bool readResultFile(const std::string& path, ResultFile& file, std::string& err);

// The parameter names of a header (the columns between program and replica).
std::vector<std::string> headerParameters(const std::vector<std::string>& header);

// What a sweep runs and where its rows go.
struct SweepPlan {
  std::string program;
  std::string programPath;                  // executable started for every run
  std::vector<std::vector<std::string>> grid;  // values of every positional parameter
  int64_t replicas = 1;
  int64_t seedBase = 1;
  int64_t jobs = 1;
  int64_t sliceK = 1, sliceN = 1;           // runs whose index is K-1 modulo N
  bool retryFailed = false;
  std::string outPath;
};

// Number of runs in the whole grid (all slices), or 0 when it exceeds 10^9.
uint64_t runCount(const SweepPlan& plan);

// Runs the plan's runs that its file does not hold yet, jobs at a time, appending one row per
// run; returns the process exit status (0 done, 2 file trouble, 128 + signal when stopped).
int runSweep(const SweepPlan& plan);

// Prints, per parameter point of the rows of the files (at least one), replicas, failures, and
// the mean and standard error of both fractions; with plotParam non-empty also writes
// plotBase.gp and, when gnuplot can be started, plotBase.png. Returns the exit status.
int summarize(const std::vector<std::string>& paths, const std::string& plotParam,
              const std::string& plotBase);

}  // namespace sweep
