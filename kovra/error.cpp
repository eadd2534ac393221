// Numbered fatal errors and warnings.
#include "kovra/error.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Code n is entry n - 1, so an entry inserted in the middle would shift the later messages to
// other exit statuses. harness/fatal_text.h repeats 2, 7 and 10 letter for letter.
const char* const errorTexts[] = {
    "Arguments syntax must be: \n\t [S_time] [Lattice_arg] [Loc_dyn_arg] [Glob_dyn_arg] [IC_arg]",
    "No enougth memory",
    "PGplot can't start",
    "IC file not found",
    "IC type not defined",
    "State out of range",
    "There is no nodes in the lattice",
    "nStates was not set",
    "nStates was setting previously",
    "It was not possible to create the lattice",
    "display_lattice() must be preceded by regiones_culturales()",
};

const char* const warningTexts[] = {
    "Network is Disjoined",
};

constexpr int errorCount = sizeof errorTexts / sizeof errorTexts[0];
constexpr int warningCount = sizeof warningTexts / sizeof warningTexts[0];

// An unknown size becomes the largest uint64_t, so requireMemory then refuses only negative counts
// and byte totals that would overflow.
uint64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// operator new calls its handler again after each return, so this one must not return;
// error_message exits with status 2.
void outOfMemory() { error_message(2); }

}  // namespace

void error_message(int code) {
  if (code >= 1 && code <= errorCount)
    std::fprintf(stderr, "Error %d: %s\n", code, errorTexts[code - 1]);
  else
    std::fprintf(stderr, "Error %d: No defined\n", code);
  // exit() flushes standard output, so every header line already printed is delivered.
  std::exit(code);
}

void warning_message(int code) {
  if (code >= 1 && code <= warningCount)
    std::fprintf(stderr, "Warning %d: %s\n", code, warningTexts[code - 1]);
  else
    std::fprintf(stderr, "Warning %d: No defined\n", code);
}

uint64_t memoryLimit() {
  // Asked of the system once, on the first call.
  static const uint64_t limit = physicalMemory();
  return limit;
}

void requireMemory(int64_t count, std::size_t elemSize) {
  const uint64_t limit = memoryLimit();
  if (count < 0) error_message(2);
  const auto n = static_cast<uint64_t>(count);
  // Dividing avoids an overflowing product: with a limit of 100 bytes and 8-byte elements, 100 / 8
  // = 12, so 12 pass and 13 are refused.
  if (elemSize != 0 && n > limit / elemSize) error_message(2);
}

void installMemoryHandler() { std::set_new_handler(outOfMemory); }
