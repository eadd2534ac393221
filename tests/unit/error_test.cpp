// Numbered errors and warnings: the text on standard error and the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "kovra/error.h"

namespace {

// Standard error of the dying process must be exactly this text.
::testing::Matcher<const std::string&> exactly(const std::string& text) {
  return ::testing::Matcher<const std::string&>(text);
}

TEST(ErrorMessage, TextAndStatusPerCode) {
  struct Case {
    int code;
    const char* text;  // the program's own message for the code, "No defined" outside 1..11
    int status;        // the code as the process status, modulo 256
  };
  const Case cases[] = {
      // Two lines: the text's line break ends the first; the second starts with a tab and a blank.
      {1, "Error 1: Arguments syntax must be: \n\t [S_time] [Lattice_arg] [Loc_dyn_arg] [Glob_dyn_arg] [IC_arg]\n", 1},
      {2, "Error 2: No enougth memory\n", 2},
      {3, "Error 3: PGplot can't start\n", 3},
      {4, "Error 4: IC file not found\n", 4},
      {5, "Error 5: IC type not defined\n", 5},
      {6, "Error 6: State out of range\n", 6},
      {7, "Error 7: There is no nodes in the lattice\n", 7},
      {8, "Error 8: nStates was not set\n", 8},
      {9, "Error 9: nStates was setting previously\n", 9},
      {10, "Error 10: It was not possible to create the lattice\n", 10},
      {11, "Error 11: display_lattice() must be preceded by regiones_culturales()\n", 11},
      {12, "Error 12: No defined\n", 12},
      {0, "Error 0: No defined\n", 0},
      // A status keeps the code's low eight bits: -1 is 0xff...ff, -3 is 0xff...fd.
      {-1, "Error -1: No defined\n", 255},
      {-3, "Error -3: No defined\n", 253},
      {256, "Error 256: No defined\n", 0},  // 256 = 0x100
      {300, "Error 300: No defined\n", 44},  // 300 = 256 + 44
      {std::numeric_limits<int>::max(), "Error 2147483647: No defined\n", 255},   // 0x7fffffff
      {std::numeric_limits<int>::min(), "Error -2147483648: No defined\n", 0},    // 0x80000000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    EXPECT_EXIT(error_message(c.code), ::testing::ExitedWithCode(c.status), exactly(c.text));
  }
}

TEST(ErrorMessage, EarlierStandardOutputIsDelivered) {
  // The process ends through the normal exit, which flushes standard output; the child's
  // standard output is sent to standard error here so that the death test can see it.
  EXPECT_EXIT(
      {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(96);
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);
        if (dup2(2, 1) < 0) std::_Exit(99);
        std::printf("# header line\n");  // buffered, not yet written
        error_message(7);
      },
      ::testing::ExitedWithCode(7),
      exactly("Error 7: There is no nodes in the lattice\n# header line\n"));
}

TEST(WarningMessage, PrintsAndReturns) {
  struct Case {
    int code;
    const char* text;  // the warning table: code 1 only
  };
  const Case cases[] = {
      {1, "Warning 1: Network is Disjoined\n"},
      {2, "Warning 2: No defined\n"},
      {0, "Warning 0: No defined\n"},
      {-4, "Warning -4: No defined\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    warning_message(c.code);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.text) << "code " << c.code;
  }
}

TEST(RequireMemory, RefusesImpossibleSizes) {
  struct Case {
    const char* what;
    int64_t count;
    std::size_t elemSize;
  };
  const Case cases[] = {
      {"negative count", -1, 4},
      {"most negative count", std::numeric_limits<int64_t>::min(), 1},
      {"byte count overflows 64 bits", std::numeric_limits<int64_t>::max(), 16},
      {"byte count just past 2^64", (int64_t{1} << 62) + 1, 4},
      {"more than any machine holds", int64_t{1} << 50, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(requireMemory(c.count, c.elemSize), ::testing::ExitedWithCode(2),
                exactly("Error 2: No enougth memory\n"));
  }
}

TEST(RequireMemory, AcceptsPossibleSizes) {
  // Nothing is printed and the call returns.
  ::testing::internal::CaptureStderr();
  requireMemory(0, 8);
  requireMemory(1000, 8);
  requireMemory(1 << 20, 1);
  requireMemory(5, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(MemoryHandler, FailedAllocationEndsThroughErrorTwo) {
  // The handler that the standard allocation calls when it runs out of memory.
  EXPECT_EXIT(
      {
        installMemoryHandler();
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) std::_Exit(98);
        handler();
        std::_Exit(97);
      },
      ::testing::ExitedWithCode(2), exactly("Error 2: No enougth memory\n"));
}

}  // namespace
