// The programs as their users see them: each one's positional parameters, what they take, and
// what every program shares. The modules print their help from here and the sweep checks its
// grids against it; standard headers only, so that the sweep stays free of the framework.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace programs {

// How a program reads a positional parameter, by the C scanning format of its type.
enum class ValueKind {
  Count,     // "%llu": the step counts
  Unsigned,  // "%u"
  Long,      // "%ld"
  Float,     // "%f"
  Double,    // "%lf"
  Char,      // "%c"
  Text,      // the argument as it stands (a file name, a word)
};

// The values of a parameter with which a run can go on, as the sweep checks them before any
// run: a finite number from least to most, a first character among letters, or one of the
// blank-separated words. refusal is the sweep's reason for a value outside; a parameter
// without one takes every value it reads.
struct Range {
  double least = std::numeric_limits<double>::lowest();
  double most = std::numeric_limits<double>::max();
  std::string_view letters;
  std::string_view words;
  std::string_view refusal;
};

// The ranges of the table: every value, a least or a most number or both, a set of letters.
constexpr Range anyValue() { return {}; }
constexpr Range atLeast(double least, std::string_view refusal) {
  Range r;
  r.least = least;
  r.refusal = refusal;
  return r;
}
constexpr Range atMost(double most, std::string_view refusal) {
  Range r;
  r.most = most;
  r.refusal = refusal;
  return r;
}
constexpr Range between(double least, double most, std::string_view refusal) {
  Range r = atLeast(least, refusal);
  r.most = most;
  return r;
}
constexpr Range oneOf(std::string_view letters, std::string_view refusal) {
  Range r;
  r.letters = letters;
  r.refusal = refusal;
  return r;
}
constexpr Range oneWordOf(std::string_view words, std::string_view refusal) {
  Range r;
  r.words = words;
  r.refusal = refusal;
  return r;
}

// Whether text is one of the blank-separated words.
constexpr bool isOneOf(std::string_view words, std::string_view text) {
  while (!words.empty()) {
    const std::size_t blank = words.find(' ');
    if (words.substr(0, blank) == text) return true;
    if (blank == std::string_view::npos) break;
    words.remove_prefix(blank + 1);
  }
  return false;
}

// A positional parameter: its name, how the program reads it, its line in --help and the values
// a sweep passes on.
struct Parameter {
  std::string_view name;
  ValueKind kind;
  std::string_view meaning;
  Range range;
};

// The two step counts that open every command line.
inline constexpr auto timeParameters = std::to_array<Parameter>({
    {"simT", ValueKind::Count,
     "measured steps: unsigned decimal, 0 to 9223372036854775807 (larger values run no measured step)", anyValue()},
    {"tranT", ValueKind::Count,
     "transient steps run before measuring: unsigned decimal, 0 to 9223372036854775807 (larger values run no "
     "transient step)",
     anyValue()},
});

// The parameters of the space modules. A count of agents (side, nn, size) of 0 ends a run with
// its error 7 as soon as it is set up, so the sweep asks for 1 or more.
inline constexpr auto smallworldSpace = std::to_array<Parameter>({
    {"side", ValueKind::Unsigned,
     "sites along each axis: unsigned decimal, 0 to 4294967295; side^dim above 9223372036854775807 ends with "
     "error 2, side 0 with error 7",
     atLeast(1, "the program needs at least one agent: side 1 or more")},
    {"dim", ValueKind::Unsigned, "number of axes: unsigned decimal, 0 to 4294967295 (dim 0: side sites, all linked)",
     anyValue()},
    {"kDegree", ValueKind::Unsigned,
     "distance shells around site 0 that every site links within: unsigned decimal, 1 to 4294967295",
     atLeast(1, "the program needs at least one distance shell: kDegree 1 or more")},
    {"p", ValueKind::Float, "probability that each link end met by the rewiring pass is moved: decimal, 0 to 1",
     between(0, 1, "the program takes a probability from 0 to 1")},
    {"boundary", ValueKind::Char, "O (open) or P (periodic); only the first character counts, o and p also do",
     oneOf("OoPp", "the program takes O (open) or P (periodic)")},
});

inline constexpr auto deltaRandomSpace = std::to_array<Parameter>({
    {"nn", ValueKind::Long, "number of nodes: signed decimal, 0 to 9223372036854775807 (0 ends with error 7)",
     atLeast(1, "the program needs at least one agent: nn 1 or more")},
    {"k", ValueKind::Float,
     "link ends per node on each side, out and in: finite decimal, at least 1; a fractional k leaves the last "
     "nodes without links, and totals or lists too large for memory end with error 2",
     atLeast(1, "the program takes a number of links of 1 or more")},
    {"p", ValueKind::Float,
     "share of the link ends that form one-way links, the rest reciprocal pairs: decimal, 0 to 1",
     between(0, 1, "the program takes a probability from 0 to 1")},
    {"J/D", ValueKind::Char,
     "J: rebuild until every node reaches every other, at most 1000 attempts; D: keep the first complete network; "
     "only the first character counts, j and d also do",
     oneOf("JjDd", "the program takes J (a joined graph) or D")},
});

inline constexpr auto noLatticeSpace = std::to_array<Parameter>({
    {"size", ValueKind::Long, "number of agents: signed decimal; 0 ends with error 7, a negative size with error 2",
     atLeast(1, "the program needs at least one agent: size 1 or more")},
});

// A network read from an edge-list file; its agents are the file's nodes.
inline constexpr auto networkSpace = std::to_array<Parameter>({
    {"FILE", ValueKind::Text,
     "edge list: one link \"from to\" per line, node numbers from 0 (nn is the largest + 1); lines "
     "starting with # are comments",
     anyValue()},
    {"links", ValueKind::Text,
     "directed (a line is one link from -> to) or undirected (a line adds both directions)",
     oneWordOf("directed undirected", "the program takes directed or undirected")},
});

// The cultural dynamics, the last parameters of every program.
inline constexpr auto cultureDynamics = std::to_array<Parameter>({
    {"Features", ValueKind::Unsigned, "features of every culture: unsigned decimal, 0 to 10000",
     atMost(10000, "the program takes 0 to 10000 features")},
    {"Traits", ValueKind::Unsigned, "traits per feature: unsigned decimal, 1 to 2147483647",
     between(1, 2147483647, "the program takes 1 to 2147483647 traits")},
    {"B", ValueKind::Double, "probability that a step meets the mass-media field (\"Campo\"): decimal, 0 to 1",
     between(0, 1, "the program takes a probability from 0 to 1")},
});

// How a program's agents follow from its parameters: count^power, or count alone where there is
// no power. A power of 0 or 1 leaves count (dim 0: side sites, all linked). No count: the
// parameters do not tell (a network read from a file).
struct AgentsRule {
  std::string_view count;
  std::string_view power;
};

// A program: its name, what it simulates (the line its manual page opens with), the parameters
// of its space and of its dynamics module (after simT and tranT), and its agents.
struct Program {
  std::string_view name;
  std::string_view summary;
  std::span<const Parameter> space;
  std::span<const Parameter> dynamics;
  AgentsRule agents;
  bool neighbours = true;  // each agent has neighbours of its own, whose mode --field local takes
};

inline constexpr auto all = std::to_array<Program>({
    {"culture_smallworld", "cultural dissemination on a small-world lattice under a mass-media field",
     smallworldSpace, cultureDynamics, {"side", "dim"}},
    {"culture_deltarandom", "cultural dissemination on a fixed-degree random network under a mass-media field",
     deltaRandomSpace, cultureDynamics, {"nn", ""}},
    {"culture_nolattice", "cultural dissemination in an unstructured population under a mass-media field",
     noLatticeSpace, cultureDynamics, {"size", ""}, false},
    {"culture_network", "cultural dissemination on a network read from a file under a mass-media field",
     networkSpace, cultureDynamics, {"", ""}},
});

// The sweep tells a run that only the field can change (B of 1) by its last value.
static_assert(std::ranges::all_of(all, [](const Program& p) { return p.dynamics.back().name == "B"; }));

// The leading options of every program that a sweep grids like positional parameters, in the
// order of the result columns that follow the positional ones (the column is the option's name
// without its dashes). A run given an option's default is the run without it.
struct GriddedOption {
  std::string_view name;       // "noise": the option --noise and the column noise
  ValueKind kind;              // how the program reads it
  Range range;                 // the values a sweep passes on
  std::string_view byDefault;  // the value of a run without the option
};
inline constexpr auto griddedOptions = std::to_array<GriddedOption>({
    {"field", ValueKind::Text, oneWordOf("mode external local", "the programs take mode, external or local"),
     "mode"},
    {"noise", ValueKind::Double, between(0, 1, "the programs take a rate from 0 to 1"), "0"},
    {"initial", ValueKind::Text, oneWordOf("uniform poisson", "the programs take uniform or poisson"), "uniform"},
});
// The place of the gridded option of that name in griddedOptions, which must hold it.
constexpr std::size_t griddedIndex(std::string_view name) {
  std::size_t k = 0;
  while (k < griddedOptions.size() && griddedOptions[k].name != name) ++k;
  return k;
}

// The values of a gridded option that the program takes: a population in which every agent is
// every other's neighbour has no local field.
constexpr Range optionRange(const Program& program, const GriddedOption& option) {
  if (option.name == "field" && !program.neighbours)
    return oneWordOf("mode external", "culture_nolattice takes mode or external: every agent is every other's "
                                      "neighbour, so it has no local field");
  return option.range;
}

// The leading options a sweep passes to its runs unchanged, one value for all: --field-culture
// (to the runs of --field external only) and --initial-file.
inline constexpr auto passedOptions = std::to_array<std::string_view>({"field-culture", "initial-file"});

// The program of that name, or null.
constexpr const Program* find(std::string_view name) {
  for (const Program& p : all)
    if (p.name == name) return &p;
  return nullptr;
}

// Every positional parameter of a program, in command-line order.
inline std::vector<Parameter> parametersOf(const Program& program) {
  std::vector<Parameter> out(timeParameters.begin(), timeParameters.end());
  out.insert(out.end(), program.space.begin(), program.space.end());
  out.insert(out.end(), program.dynamics.begin(), program.dynamics.end());
  return out;
}

// The names of parameters, each after a blank, as a usage line lists them: " nn k p J/D".
inline std::string namesOf(std::span<const Parameter> parameters) {
  std::string names;
  for (const Parameter& p : parameters) (names += ' ') += p.name;
  return names;
}

// ----- What every program shares --------------------------------------------------------------

// Exit status of a run one of whose files (an observation file, a checkpoint) could not be
// written.
inline constexpr int writeFailedStatus = 74;
// Exit status of a run stopped by SIGTERM or SIGINT after writing its checkpoint.
inline constexpr int stoppedStatus = 75;

// --checkpoint-every: seconds of wall time between two checkpoints.
struct SecondsRange {
  double least;
  double most;
  double byDefault;
  std::string_view wanted;  // what a refusal asks for
};
inline constexpr SecondsRange checkpointEvery = {0.001, 1e9, 600, "a number of seconds from 0.001 to 1000000000"};

// Whether text is a value of --checkpoint-every: a number strtod reads whole, finite and in the
// range; seconds is then set to it.
inline bool readsCheckpointEvery(const std::string& text, double& seconds) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v) || v < checkpointEvery.least || v > checkpointEvery.most)
    return false;
  seconds = v;
  return true;
}

}  // namespace programs
