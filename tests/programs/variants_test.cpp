// The model variants' options over whole runs: their refusals, the defaults given explicitly,
// the trace's field columns under each field, and a stopped run resumed under a variant.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs/description.h"
#include "support/child.h"
#include "support/headers.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

using Args = std::vector<std::string>;

// The tests start the built programs as child processes, so the directory they are in is compiled
// in as a string literal.
const std::string bin = KOVRA_BIN_DIR;

// Takes a by value and returns it extended, so shared constants such as lattice stay unchanged.
// Order matters to the callers: the options go in front and the positional arguments behind them.
Args joined(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Empty cells between tabs are kept, but std::getline yields nothing after a final tab: "a\t\tb"
// gives three cells, "a\t" only one. An empty line gives no cells, so callers that use at() on the
// result throw instead of reading past the end.
std::vector<std::string> tabs(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, '\t');) out.push_back(cell);
  return out;
}

// Six per side in two dimensions gives 36 agents, with 3 features and 4 traits. The culture
// refusals below depend on these two numbers: a fitting culture has exactly 3 traits, each from 0
// to 3.
const Args lattice = {"2000", "0", "6", "2", "1", "0", "P", "3", "4", "0.3"};
// What the program has printed by the time it knows Features and Traits. It must agree with the
// leading values of lattice, so a change there has to be made here too.
const std::string latticeHead = timeHeader("2000", "0") + latticeHeader("6^2", "1", "0.000000", 'P');

// Every refusal is one line and status 1, before any step: the options' own before anything is
// printed, those that need Features and Traits once the space is read.
TEST(VariantOptions, Refusals) {
  Scratch dir("variant_refusals");
  // The file really exists, so the refusal of --initial together with --initial-file cannot come
  // from a missing path.
  writeText(dir.path("c.tsv"), "agent\tf0\n0\t1\n");
  const std::string smallworld = bin + "/culture_smallworld";
  // The out member is the complete expected standard output, because the programs print their
  // errors there; standard error has to stay empty.
  struct Case {
    const char* what;
    std::string program;
    Args args;
    std::string out;
  };
  // Rows whose text starts with "Error:" are refused before any header, the others after
  // latticeHead or its like. The values sit close to the limits: with Traits 4 the culture 1,4,3
  // holds the first trait out of range, and cultures of 2 and 4 traits surround the right length
  // of 3. The line break in the noise value must come back as \x0a, or the message would no longer
  // be one line. Both spellings, "--field x" and "--field=x", are used.
  const std::vector<Case> cases = {
      {"unknown field", smallworld, joined({"--field", "global"}, lattice),
       "Error: --field needs mode, external or local, not \"global\"\n"},
      {"field as a prefix", smallworld, joined({"--field=ext"}, lattice),
       "Error: --field needs mode, external or local, not \"ext\"\n"},
      {"field twice", smallworld, joined({"--field", "mode", "--field", "local"}, lattice),
       "Error: --field is given twice\n"},
      {"culture without external", smallworld, joined({"--field-culture", "1,2,3"}, lattice),
       "Error: --field-culture gives the culture of --field external, which is not given\n"},
      {"culture of the local field", smallworld, joined({"--field", "local", "--field-culture", "1,2,3"}, lattice),
       "Error: --field-culture gives the culture of --field external, which is not given\n"},
      {"culture not a number", smallworld, joined({"--field", "external", "--field-culture", "1,x,3"}, lattice),
       "Error: --field-culture needs traits as whole numbers from 0 separated by commas, not \"1,x,3\"\n"},
      {"culture with a gap", smallworld, joined({"--field", "external", "--field-culture", "1,,3"}, lattice),
       "Error: --field-culture needs traits as whole numbers from 0 separated by commas, not \"1,,3\"\n"},
      {"culture negative", smallworld, joined({"--field", "external", "--field-culture", "1,-2,3"}, lattice),
       "Error: --field-culture needs traits as whole numbers from 0 separated by commas, not \"1,-2,3\"\n"},
      {"culture too short", smallworld, joined({"--field", "external", "--field-culture", "1,2"}, lattice),
       latticeHead + "Error: --field-culture needs 3 traits, one per feature, not 2\n"},
      {"culture too long", smallworld, joined({"--field", "external", "--field-culture", "1,2,3,0"}, lattice),
       latticeHead + "Error: --field-culture needs 3 traits, one per feature, not 4\n"},
      {"trait at Traits", smallworld, joined({"--field", "external", "--field-culture", "1,4,3"}, lattice),
       latticeHead + "Error: --field-culture needs traits below Traits (4), not 4\n"},
      {"noise above 1", smallworld, joined({"--noise", "1.5"}, lattice),
       "Error: --noise needs a decimal rate from 0 to 1, not \"1.5\"\n"},
      {"noise negative", smallworld, joined({"--noise", "-0.1"}, lattice),
       "Error: --noise needs a decimal rate from 0 to 1, not \"-0.1\"\n"},
      {"noise not a number", smallworld, joined({"--noise", "nan"}, lattice),
       "Error: --noise needs a decimal rate from 0 to 1, not \"nan\"\n"},
      {"noise with a line break", smallworld, joined({"--noise", "0.1\n2"}, lattice),
       "Error: --noise needs a decimal rate from 0 to 1, not \"0.1\\x0a2\"\n"},
      {"noise read in part", smallworld, joined({"--noise", "0.1x"}, lattice),
       "Error: --noise needs a decimal rate from 0 to 1, not \"0.1x\"\n"},
      {"noise empty", smallworld, joined({"--noise="}, lattice),
       "Error: --noise needs a decimal rate from 0 to 1, not \"\"\n"},
      {"unknown initial", smallworld, joined({"--initial", "normal"}, lattice),
       "Error: --initial needs uniform or poisson, not \"normal\"\n"},
      {"initial and a file", smallworld, joined({"--initial", "uniform", "--initial-file", dir.path("c.tsv")}, lattice),
       "Error: --initial-file gives the initial cultures; --initial cannot be given with it\n"},
      {"poisson of too many traits", smallworld,
       {"--initial", "poisson", "10", "0", "3", "2", "1", "0", "P", "2", "2000000000", "0.3"},
       timeHeader("10", "0") + latticeHeader("3^2", "1", "0.000000", 'P') +
           "Error: --initial poisson takes Traits up to 1073741824, not 2000000000\n"},
      {"local in the unstructured population", bin + "/culture_nolattice",
       {"--field", "local", "10", "0", "5", "2", "2", "0.5"},
       "Error: --field local needs a network; here every agent is every other's neighbour, so use --field mode\n"},
  };
  for (const Case& c : cases) {
    // Puts the case's name into any failure message, since all the cases share the one check
    // below.
    SCOPED_TRACE(c.what);
    expectRun(runProgram(c.program, joined({"--seed", "1"}, c.args)), c.out, "", 1);
  }
}

// The defaults given as options are the plain model: the same output and trace as without them.
TEST(VariantOptions, DefaultsGivenAreThePlainModel) {
  Scratch dir("variant_defaults");
  const std::vector<std::pair<std::string, Args>> runs = {
      {"culture_smallworld", lattice},
      {"culture_deltarandom", {"3000", "0", "50", "4", "0.5", "D", "3", "4", "0.3"}},
      {"culture_nolattice", {"3000", "0", "40", "3", "4", "0.3"}},
  };
  for (const auto& [program, args] : runs) {
    SCOPED_TRACE(program);
    const std::string path = bin + "/" + program;
    const ProgramRun plain = runProgram(path, joined({"--seed", "4", "--trace", dir.path("a.tsv")}, args));
    // Without this stop, two runs that failed in the same way could pass as equal.
    ASSERT_EQ(plain.status, 0) << plain.out;
    const ProgramRun given = runProgram(
        path, joined({"--seed", "4", "--trace", dir.path("b.tsv"), "--field", "mode", "--noise", "0", "--initial",
                      "uniform"},
                     args));
    // The whole output is compared, so a default given explicitly must not add even a header line
    // about the variant.
    expectRun(given, plain.out, plain.err, 0);
    // The seed is the same, so the traces agree only if both runs take the same course; a default
    // that changed the use of random numbers would be likely to show here.
    EXPECT_EQ(readText(dir.path("a.tsv")), readText(dir.path("b.tsv")));
  }
}

// The final cultures, read back from --cultures: agent n's traits.
std::vector<std::vector<int>> culturesOf(const std::string& path) {
  std::vector<std::vector<int>> x;
  const std::vector<std::string> lines = linesOf(readText(path));
  const std::vector<std::string> head = tabs(lines.at(0));
  // If there is no f0 column, this is the number of header cells, and rows of that width come out
  // empty.
  const auto first = static_cast<std::size_t>(std::find(head.begin(), head.end(), "f0") - head.begin());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> cells = tabs(lines[i]);
    std::vector<int> row;
    for (std::size_t c = first; c < cells.size(); ++c) row.push_back(std::stoi(cells[c]));
    x.push_back(row);
  }
  return x;
}

// The last trace row's field_same and field_active, as fractions of the agents.
std::pair<double, double> lastFieldColumns(const std::string& trace) {
  const std::vector<std::string> lines = linesOf(readText(trace));
  const std::vector<std::string> head = tabs(lines.at(0)), last = tabs(lines.back());
  // A name missing from the header gives an index one past the last cell, and at() then throws
  // instead of returning another column's value.
  const auto at = [&](const std::string& name) {
    return std::stod(last.at(static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin())));
  };
  return {at("field_same"), at("field_active")};
}

// Under the external field the trace's field columns describe the fixed culture.
TEST(VariantOptions, TraceFieldColumnsOfTheExternalField) {
  Scratch dir("variant_external_trace");
  // Must be the same culture as the --field-culture argument below, since the expected counts are
  // computed from it.
  const std::vector<int> fixed = {2, 0, 3};
  for (const std::string b : {"0.2", "0.6"}) {
    SCOPED_TRACE(b);
    // Both output files are written again for each value of b, so they have to be read before the
    // next pass. Eight per side in two dimensions makes the 64 agents that the counts are divided
    // by.
    const Args args = {"--seed", "6", "--field", "external", "--field-culture", "2,0,3", "--trace", dir.path("t.tsv"),
                       "--cultures", dir.path("c.tsv"), "5000", "0", "8", "2", "1", "0.1", "P", "3", "4", b};
    const ProgramRun r = runProgram(bin + "/culture_smallworld", args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("# Model Variant\n#\tField: external 2,0,3\n"), std::string::npos) << r.out;
    int same = 0, active = 0;
    const auto x = culturesOf(dir.path("c.tsv"));
    for (const auto& row : x) {
      // An agent that agrees on all 3 features counts as same, one that agrees on 1 or 2 as
      // active, and one that agrees on none as neither. Against 2,0,3 the row 2,1,3 agrees twice
      // and is active, while 1,1,1 is left out of both.
      int agree = 0;
      for (std::size_t f = 0; f < row.size(); ++f) agree += row[f] == fixed[f];
      same += agree == 3;
      active += agree > 0 && agree < 3;
    }
    // The comparison holds because the last trace row and the --cultures file both describe the
    // end of the run.
    const auto [fieldSame, fieldActive] = lastFieldColumns(dir.path("t.tsv"));
    EXPECT_NEAR(fieldSame, static_cast<double>(same) / 64, 1e-9);
    EXPECT_NEAR(fieldActive, static_cast<double>(active) / 64, 1e-9);
    // Many agents copied the field: the columns are not trivially 0.
    EXPECT_GT(same + active, 0);
  }
}

// Under the local field the columns count the agents that equal their own neighbours' mode
// and those active against it, over every way the ties can be broken; computed here from the
// --cultures and --network files.
TEST(VariantOptions, TraceFieldColumnsOfTheLocalField) {
  Scratch dir("variant_local_trace");
  const std::vector<std::pair<std::string, Args>> runs = {
      {"culture_smallworld", {"3000", "0", "7", "2", "1", "0.2", "P", "3", "3", "0.4"}},
      {"culture_smallworld", {"3000", "0", "6", "2", "2", "0", "O", "2", "2", "0.4"}},
      {"culture_deltarandom", {"3000", "0", "50", "4", "0.5", "D", "3", "3", "0.4"}},
  };
  for (const auto& [program, positional] : runs) {
    SCOPED_TRACE(program);
    const Args args = joined({"--seed", "9", "--field", "local", "--trace", dir.path("t.tsv"), "--cultures",
                              dir.path("c.tsv"), "--network", dir.path("n.tsv")},
                             positional);
    const ProgramRun r = runProgram(bin + "/" + program, args);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto x = culturesOf(dir.path("c.tsv"));
    // out[a] collects the agents that a has links to. A row of the network file is used in its
    // written direction only, from the first cell to the second.
    std::vector<std::vector<std::size_t>> out(x.size());
    const std::vector<std::string> links = linesOf(readText(dir.path("n.tsv")));
    for (std::size_t i = 1; i < links.size(); ++i) {
      const std::vector<std::string> cells = tabs(links[i]);
      const auto a = std::stoul(cells.at(0)), b = std::stoul(cells.at(1));
      // A link to itself is left out, so an agent's own trait has no part in its neighbours' mode.
      if (a != b) out[a].push_back(b);
    }
    int same = 0, active = 0;
    const std::size_t F = x[0].size();
    for (std::size_t n = 0; n < x.size(); ++n) {
      // Without neighbours there is no mode, so the agent counts as neither same nor active, yet
      // it stays in the number of agents divided by.
      if (out[n].empty()) continue;
      // Per feature: whether n's trait is among the most held, and whether another one is.
      std::vector<bool> can(F), other(F);
      // Suppose the neighbours hold 1, 1, 2, 2 and 0: most is 2 and both 1 and 2 are modes. If n
      // holds 1, can and other are both set, as the tie may fall either way; if n holds 0, only
      // other is set.
      for (std::size_t f = 0; f < F; ++f) {
        std::map<int, int> held;
        for (const std::size_t m : out[n]) ++held[x[m][f]];
        int most = 0;
        for (const auto& [trait, count] : held) most = std::max(most, count);
        for (const auto& [trait, count] : held)
          if (count == most) (trait == x[n][f] ? can : other)[f] = true;
      }
      // Ties are broken separately for each feature, so it is enough that n's trait is among the
      // modes of every feature.
      same += std::all_of(can.begin(), can.end(), [](bool c) { return c; });
      bool partial = false;
      // Being active needs one feature that can agree and a different one that can differ, since
      // one way of breaking the ties cannot do both to the same feature. With ties an agent may be
      // counted twice: if it can agree on all features and feature 0 is also tied with another
      // trait, it is both same and active.
      for (std::size_t f = 0; f < F; ++f)
        for (std::size_t g = 0; g < F; ++g) partial = partial || (f != g && can[f] && other[g]);
      active += partial;
    }
    const auto [fieldSame, fieldActive] = lastFieldColumns(dir.path("t.tsv"));
    const auto agents = static_cast<double>(x.size());
    // The number of agents is not always a power of two: the first run has 49, and 10/49 is
    // 0.20408163..., so the trace must carry enough digits to meet this tolerance.
    EXPECT_NEAR(fieldSame, same / agents, 1e-9);
    EXPECT_NEAR(fieldActive, active / agents, 1e-9);
  }
}

// With drift there is no absorbing state: a run that would freeze at the first check runs to
// its limit, and its trace ends with "limit".
TEST(VariantOptions, DriftNeverFreezes) {
  Scratch dir("variant_drift");
  const Args positional = {"200", "0", "3", "1", "1", "0", "P", "1", "2", "0.5"};  // one feature: frozen at once
  // With a single feature two agents are either identical or have nothing in common, so no pair is
  // partly similar and nothing can change by copying.
  const ProgramRun frozen = runProgram(bin + "/culture_smallworld", joined({"--seed", "2", "--trace", dir.path("a.tsv")}, positional));
  ASSERT_EQ(frozen.status, 0);
  EXPECT_EQ(tabs(linesOf(readText(dir.path("a.tsv"))).back()).at(9), "frozen");
  // At a rate of 1e-9 a drift event is very unlikely in so short a run, so the different ending
  // comes from the rate not being zero and not from a culture that changed.
  const ProgramRun drifting = runProgram(
      bin + "/culture_smallworld", joined({"--seed", "2", "--noise", "1e-9", "--trace", dir.path("b.tsv")}, positional));
  ASSERT_EQ(drifting.status, 0);
  const std::vector<std::string> last = tabs(linesOf(readText(dir.path("b.tsv"))).back());
  // The first column is the time reached, here the full limit given as the first positional
  // argument.
  EXPECT_EQ(last.at(0), "200");
  EXPECT_EQ(last.at(9), "limit");
}

// Stopped by SIGTERM and resumed, a run under the local field with drift ends as the run that
// was never stopped; resumed without the variant's options, it is refused.
TEST(VariantOptions, StoppedAndResumedUnderAVariant) {
  // Two directories keep the uninterrupted run's trace apart from the one that the stopped and
  // resumed runs write in turn.
  Scratch dir("variant_ckp"), whole("variant_ckp_whole");
  const std::string program = bin + "/culture_smallworld";
  // The limit is large so that the run is still going when the signal arrives; with a row every
  // 100000 it is far beyond the few rows waited for.
  const Args positional = {"8000000", "0", "60", "2", "1", "0.01", "P", "10", "10", "0.3"};
  const Args variant = {"--seed", "8", "--field", "local", "--noise", "0.0001"};
  const ProgramRun uninterrupted =
      runProgram(program, joined(joined(variant, {"--trace", whole.path("t.tsv"), "--trace-every", "100000"}), positional));
  ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.out << uninterrupted.err;
  const std::string ckp = dir.path("run.ckp"), trace = dir.path("t.tsv");
  const Args traced = {"--trace", trace, "--trace-every", "100000"};
  ProgramRun stopped;
  {
    Child child(program, program, joined(joined(joined(variant, traced), {"--checkpoint", ckp}), positional),
                dir.path("stdout"), dir.path("stderr"));
    while (child.running() && linesOf(readText(trace)).size() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Sent once the trace has six lines, the header among them, so the stop falls in the middle of
    // the run. The wait also ends if the child exits by itself, and the status check below then
    // catches that.
    child.signal(SIGTERM);
    stopped = child.finish();
  }
  ASSERT_EQ(stopped.status, programs::stoppedStatus) << stopped.out << stopped.err;
  // A finished run would have left nothing to resume, and the comparison below would prove
  // nothing.
  EXPECT_EQ(readText(trace).find("\tlimit"), std::string::npos) << "the run ended before the stop";
  // The trace path is the same as before the stop: the resumed run must carry that file on, so
  // that in the end it holds the rows from before and after the stop.
  const ProgramRun resumed = runProgram(program, joined(joined(joined(variant, traced), {"--resume", ckp}), positional));
  expectRun(resumed, uninterrupted.out, uninterrupted.err, uninterrupted.status);
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two long
  // traces.
  EXPECT_TRUE(readText(trace) == readText(whole.path("t.tsv"))) << "the traces differ";
  // Seed, trace and positional arguments are the same as before; only --field and --noise are
  // absent, so the refusal must come from them.
  const ProgramRun plain =
      runProgram(program, joined(joined({"--seed", "8"}, joined(traced, {"--resume", ckp})), positional));
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.out.find("Error: --resume: \"" + ckp + "\" was written for the arguments"), std::string::npos)
      << plain.out;
}

// A run started from a cultures file and stopped resumes with the same file, and is refused
// when the file changed since: the checkpoint holds the file's checksum.
TEST(VariantOptions, ResumedOnlyWithTheSameInitialFile) {
  Scratch dir("variant_file_ckp");
  const std::string program = bin + "/culture_smallworld";
  const std::string cultures = dir.path("c.tsv"), ckp = dir.path("run.ckp"), trace = dir.path("t.tsv");
  // A limit of 0 steps writes the initial cultures as they were drawn. The lattice, features and
  // traits are those of the runs below, so the file fits them.
  ASSERT_EQ(runProgram(program, {"--seed", "3", "--cultures", cultures, "0", "0", "60", "2", "1", "0.01", "P", "10",
                                 "10", "0.3"})
                .status,
            0);
  const Args positional = {"6000000", "0", "60", "2", "1", "0.01", "P", "10", "10", "0.001"};
  const Args options = {"--seed", "5", "--initial-file", cultures, "--trace", trace, "--trace-every", "100000"};
  // The same options as above apart from the trace path, which must differ or the stopped run
  // would overwrite the trace.
  const ProgramRun whole = runProgram(
      program, joined({"--seed", "5", "--initial-file", cultures, "--trace", dir.path("whole.tsv"), "--trace-every", "100000"},
                      positional));
  ASSERT_EQ(whole.status, 0) << whole.out;
  ProgramRun stopped;
  {
    Child child(program, program, joined(joined(options, {"--checkpoint", ckp}), positional), dir.path("stdout"),
                dir.path("stderr"));
    while (child.running() && linesOf(readText(trace)).size() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    child.signal(SIGTERM);
    stopped = child.finish();
  }
  ASSERT_EQ(stopped.status, programs::stoppedStatus) << stopped.out << stopped.err;
  // Both files are kept in memory before resuming, so that the second attempt can start from the
  // same checkpoint and differ in the cultures file alone.
  const std::string checkpoint = readText(ckp), text = readText(cultures);
  expectRun(runProgram(program, joined(joined(options, {"--resume", ckp}), positional)), whole.out, whole.err, 0);

  // One trait changed, the file's size the same.
  writeText(ckp, checkpoint);
  std::string changed = text;
  // The first character of the last cell, which is the last agent's last trait. With 10 traits
  // each one is a single digit, so replacing one character changes a whole trait.
  const std::size_t last = changed.rfind('\t') + 1;
  // A 0 becomes 1 and any other digit becomes 0, so the value always changes but stays a valid
  // trait. The file could still be read as cultures, which leaves its content as the only ground
  // for refusal.
  changed[last] = changed[last] == '0' ? '1' : '0';
  writeText(cultures, changed);
  const ProgramRun refused = runProgram(program, joined(joined(options, {"--resume", ckp}), positional));
  EXPECT_EQ(refused.status, 1);
  // Only the start of the message is checked, up to where the arguments would be listed.
  EXPECT_NE(refused.out.find("Error: --resume: \"" + ckp + "\" was written for the arguments"), std::string::npos)
      << refused.out;
}

}  // namespace
