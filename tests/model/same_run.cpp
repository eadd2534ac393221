// Whole runs of a program binary compared with the tests' plain model.
#include "model/same_run.h"

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

// The result serves both as the binary's file name under KOVRA_BIN_DIR and as the program name
// given to the model.
std::string nameOf(plain::Program program) {
  switch (program) {
    case plain::Program::nolattice:
      return "culture_nolattice";
    case plain::Program::smallworld:
      return "culture_smallworld";
    case plain::Program::deltarandom:
      return "culture_deltarandom";
    case plain::Program::network:
      return "culture_network";
  }
  return "";
}

// Quotes keep empty arguments and those with spaces visible in a failure trace: {"a", ""} becomes
// " 'a' ''".
std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += " '" + a + "'";
  return line;
}

}  // namespace

void expectSameRun(plain::Program program, const std::vector<std::string>& args, int64_t seed) {
  expectSameRun(program, args, seed, plain::Variant{});
}

void expectSameRun(plain::Program program, const std::vector<std::string>& args, int64_t seed,
                   const plain::Variant& variant) {
  const std::string name = nameOf(program);
  const std::vector<std::string> options = variant.options();
  SCOPED_TRACE("seed " + std::to_string(seed) + ":" + joined(options) + joined(args));
  std::vector<std::string> full{"--seed", std::to_string(seed)};
  full.insert(full.end(), options.begin(), options.end());
  full.insert(full.end(), args.begin(), args.end());
  // Computed once, before the loop, so both builds are held to the same expected result.
  const plain::Result expected = plain::runProgram(program, args, seed, name, variant);
  for (const std::string& binary : {name, name + "_low_limits"}) {
    SCOPED_TRACE(binary);
    // The low-limits build is also passed the plain name, the one the model was given, not its own
    // file name.
    const ProgramRun run = runProgram(std::string(KOVRA_BIN_DIR) + "/" + binary, full, name);
    // EXPECT rather than ASSERT: after a mismatch the other streams, the status and the second
    // build are still checked.
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err, expected.err);
    EXPECT_EQ(run.status, expected.status);
  }
}
