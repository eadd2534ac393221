// Static network dynamics: the header line and a network update that never runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(StaticNetwork, UpdateOnlyReportsItself) {
  ::testing::internal::CaptureStdout();
  netDynamic();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ESTO NO DEBE APARECER NUNCA\n");
}

}  // namespace
