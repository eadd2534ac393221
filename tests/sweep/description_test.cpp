// The sweep against the programs' table: every value it refuses before a run, the program
// refuses too, and the agents of a point follow the program's own count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "programs/description.h"
#include "support/run_program.h"
#include "sweep/sweep.h"
#include "sweep/sweep_support.h"

namespace {

// A ring of three nodes, as an edge list in a scratch file of its own.
std::string ringFile() {
  static const std::string path = [] {
    std::string dir = testing::TempDir() + "description_testXXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return std::string();
    const std::string file = dir + "/ring.tsv";
    if (std::FILE* f = std::fopen(file.c_str(), "w")) {
      std::fputs("0 1\n1 2\n2 0\n", f);
      std::fclose(f);
    }
    return file;
  }();
  return path;
}

// A point of every program that runs to its end in a moment.
const std::map<std::string, std::vector<std::string>> runningPoints = {
    {"culture_smallworld", {"10", "0", "4", "2", "1", "0.5", "P", "2", "3", "0.1"}},
    {"culture_deltarandom", {"10", "0", "20", "2", "0.5", "D", "2", "3", "0.1"}},
    {"culture_nolattice", {"10", "0", "10", "2", "3", "0.1"}},
    {"culture_network", {"10", "0", ringFile(), "undirected", "2", "3", "0.1"}},
};

// The blank-separated words of a list.
std::vector<std::string> wordsOf(std::string_view words) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : words) {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

std::string decimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

bool isInteger(programs::ValueKind kind) {
  return kind == programs::ValueKind::Count || kind == programs::ValueKind::Unsigned ||
         kind == programs::ValueKind::Long;
}

// Values that a parameter's range leaves out, each one the program reads whole: the numbers
// next to its bounds (and NaN and the infinities for a real), or a letter it does not take.
std::vector<std::string> outsideValues(const programs::Parameter& p) {
  const programs::Range& r = p.range;
  if (!r.words.empty()) {
    // A word cut short, one in other case and one with more after it are none of the words.
    std::vector<std::string> values;
    for (const std::string& w : wordsOf(r.words)) {
      values.push_back(w.substr(0, w.size() - 1));
      std::string upper = w;
      upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
      values.push_back(upper);
      values.push_back(w + "s");
    }
    return values;
  }
  if (!r.letters.empty()) {
    for (const char c : {'X', 'Z', '#'})
      if (r.letters.find(c) == std::string_view::npos) return {std::string(1, c)};
    return {};
  }
  const double step = isInteger(p.kind) ? 1 : 0.5;
  std::vector<std::string> values;
  if (r.least != std::numeric_limits<double>::lowest()) values.push_back(decimal(r.least - step));
  if (r.most != std::numeric_limits<double>::max()) values.push_back(decimal(r.most + step));
  if (!isInteger(p.kind)) values.insert(values.end(), {"nan", "inf", "-inf"});
  return values;
}

// The bounds of a range and every letter it takes.
std::vector<std::string> boundValues(const programs::Parameter& p) {
  const programs::Range& r = p.range;
  if (!r.words.empty()) return wordsOf(r.words);
  std::vector<std::string> values;
  for (const char c : r.letters) values.emplace_back(1, c);
  if (!r.letters.empty()) return values;
  if (r.least != std::numeric_limits<double>::lowest()) values.push_back(decimal(r.least));
  if (r.most != std::numeric_limits<double>::max()) values.push_back(decimal(r.most));
  return values;
}

// A sweep that refused a value the program takes would leave points out of every grid: each
// value a range leaves out makes the program itself fail, at a point where it otherwise runs.
// The bounds are taken, with the table's refusal for the values outside.
TEST(SweepRanges, WhatTheSweepRefusesTheProgramRefusesToo) {
  for (const programs::Program& program : programs::all) {
    const std::string name(program.name);
    SCOPED_TRACE(name);
    const auto point = runningPoints.find(name);
    ASSERT_NE(point, runningPoints.end()) << "no running point for " << name << " in this test";
    const std::vector<programs::Parameter> parameters = programs::parametersOf(program);
    ASSERT_EQ(point->second.size(), parameters.size());
    std::vector<std::string> args = {"--seed", "1"};
    args.insert(args.end(), point->second.begin(), point->second.end());
    const ProgramRun base = runProgram(binDir + "/" + name, args);
    ASSERT_EQ(base.status, 0) << base.out << base.err;

    int checked = 0;
    for (size_t k = 0; k < parameters.size(); ++k) {
      const programs::Parameter& p = parameters[k];
      if (p.range.refusal.empty()) continue;
      ++checked;
      for (const std::string& v : outsideValues(p)) {
        SCOPED_TRACE(std::string(p.name) + " " + v);
        std::string err;
        EXPECT_FALSE(sweep::acceptedValue(name, k, v, err));
        EXPECT_EQ(err, std::string(p.range.refusal));
        std::vector<std::string> changed = args;
        changed[2 + k] = v;
        const ProgramRun r = runProgram(binDir + "/" + name, changed);
        EXPECT_NE(r.status, 0) << r.out << r.err;
      }
      for (const std::string& v : boundValues(p)) {
        std::string err;
        EXPECT_TRUE(sweep::acceptedValue(name, k, v, err)) << p.name << " " << v << ": " << err;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

// The same for the gridded options, given before the positional arguments; and a run given an
// option's default prints what the run without it prints, which lets the sweep make that run
// the point without the option.
TEST(SweepRanges, GriddedOptionsAsTheProgramsTakeThem) {
  for (const programs::Program& program : programs::all) {
    const std::string name(program.name);
    SCOPED_TRACE(name);
    const std::vector<std::string>& point = runningPoints.at(name);
    std::vector<std::string> args = {"--seed", "1"};
    args.insert(args.end(), point.begin(), point.end());
    const ProgramRun base = runProgram(binDir + "/" + name, args);
    ASSERT_EQ(base.status, 0) << base.out << base.err;
    const size_t positional = sweep::positionalCount(name);
    for (size_t k = 0; k < programs::griddedOptions.size(); ++k) {
      const programs::GriddedOption& o = programs::griddedOptions[k];
      const programs::Range range = programs::optionRange(program, o);
      const programs::Parameter p{o.name, o.kind, "", range};
      const std::string option = "--" + std::string(o.name);
      auto withOption = [&](const std::string& v) {
        std::vector<std::string> changed = {"--seed", "1", option, v};
        changed.insert(changed.end(), point.begin(), point.end());
        return changed;
      };
      for (const std::string& v : outsideValues(p)) {
        SCOPED_TRACE(option + " " + v);
        std::string err;
        EXPECT_FALSE(sweep::acceptedValue(name, positional + k, v, err));
        EXPECT_EQ(err, std::string(range.refusal));
        const ProgramRun r = runProgram(binDir + "/" + name, withOption(v));
        EXPECT_NE(r.status, 0) << r.out << r.err;
      }
      for (const std::string& v : boundValues(p)) {
        std::string err;
        EXPECT_TRUE(sweep::acceptedValue(name, positional + k, v, err)) << option << " " << v << ": " << err;
      }
      SCOPED_TRACE(option + " at its default");
      const ProgramRun byDefault = runProgram(binDir + "/" + name, withOption(std::string(o.byDefault)));
      EXPECT_EQ(byDefault.status, 0);
      EXPECT_EQ(byDefault.out, base.out);
      EXPECT_EQ(byDefault.err, base.err);
    }
  }
}

using SweepAgents = SweepDir;

// The groups and domains per agent of a summary divide by the program's agents: side^dim on
// the small-world lattice, and side for dim 0 (side sites, all linked) as for dim 1.
TEST_F(SweepAgents, PerAgentFiguresDivideByTheProgramsAgents) {
  const std::string out = path("agents.tsv");
  const ProgramRun run = runProgram(tool, {"run", "--out", out, "--jobs", "3", "culture_smallworld", "200", "0", "5",
                                           "0,1,2", "1", "0", "P", "3", "3", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const ProgramRun s = runProgram(tool, {"summarize", out});
  ASSERT_EQ(s.status, 0) << s.err;
  const Table rows = tableOf(readText(out));
  const Table summary = tableOf(s.out);
  ASSERT_EQ(rows.rows.size(), 3u);
  ASSERT_EQ(summary.rows.size(), 3u);
  const std::map<std::string, double> agentsOfDim = {{"0", 5}, {"1", 5}, {"2", 25}};
  for (const Row& point : summary.rows) {
    const std::string dim = summary.at(point, "dim");
    SCOPED_TRACE("dim " + dim);
    const Row* row = nullptr;
    for (const Row& r : rows.rows)
      if (rows.at(r, "dim") == dim) row = &r;
    ASSERT_NE(row, nullptr);
    for (const auto& [count, mean] : {std::pair<const char*, const char*>{"groups", "groups_mean"},
                                      {"domains", "domains_mean"}}) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "%.6f", std::stod(rows.at(*row, count)) / agentsOfDim.at(dim));
      EXPECT_EQ(summary.at(point, mean), expected) << count;
    }
  }
}

}  // namespace
