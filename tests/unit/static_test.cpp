// Static network dynamics: the header line and a network update that never runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "support/support.h"

namespace {

TEST(StaticNetwork, ReadsNothingAndClearsTheFlag) {
  struct Case {
    int paramCntr;  // the index it receives is the one it returns
    int argc;
  };
  const Case cases[] = {{6, 7}, {9, 10}, {3, 9}, {0, 1}};
  for (const Case& c : cases) {
    std::vector<std::string> strings(static_cast<std::size_t>(c.argc), "7");
    std::vector<char*> argv = argvOf(strings);
    std::string errorStr = "Syntax error:\tprog simT tranT size Features Traits B";
    dynamicNetwork = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(readNetDynParams(c.argc, argv.data(), c.paramCntr, errorStr), c.paramCntr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "# Static Network\n");
    EXPECT_EQ(dynamicNetwork, 0);
    EXPECT_EQ(errorStr, "Syntax error:\tprog simT tranT size Features Traits B");
  }
}

// The update exists to reveal a driver that calls it although the flag is clear: each call
// prints one whole line of its own, that no header (#) or result line (tab-separated) can be
// taken for, and changes nothing else. The driver tests count the calls by that line, so a
// line of other words fails them.
TEST(StaticNetwork, UpdatePrintsOneLineAndChangesNothing) {
  for (const int flag : {0, 1}) {
    SCOPED_TRACE("dynamicNetwork " + std::to_string(flag));
    set_rand_seed(9);
    const uint64_t before = drawCount();
    dynamicNetwork = flag;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    netDynamic();
    const std::string once = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    netDynamic();
    netDynamic();
    const std::string twice = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_GE(once.size(), 2u);
    EXPECT_EQ(once.find('\n'), once.size() - 1) << once;  // one line, ended
    EXPECT_NE(once[0], '#') << once;
    EXPECT_EQ(once.find('\t'), std::string::npos) << once;
    EXPECT_EQ(twice, once + once);
    EXPECT_EQ(dynamicNetwork, flag);
    EXPECT_EQ(drawCount(), before);
  }
  dynamicNetwork = 0;
}

}  // namespace
