// User documentation: install into a prefix, man page lint, and --help and the man pages naming
// the same arguments with the same figures as the programs' table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "programs/description.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string binDir = KOVRA_BIN_DIR;
const std::string sourceDir = KOVRA_SOURCE_DIR;
const std::string buildDir = KOVRA_BUILD_DIR;
const std::string cmakeCommand = KOVRA_CMAKE;
const std::string version = KOVRA_VERSION;

// The simulators are those of the programs' table; the build makes the same ones (checked below).
const std::vector<std::string> simulators = [] {
  std::vector<std::string> names;
  for (const programs::Program& p : programs::all) names.emplace_back(p.name);
  return names;
}();
const std::vector<std::string> allPrograms = [] {
  std::vector<std::string> names = simulators;
  names.emplace_back("culture_sweep");
  return names;
}();

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& w : v) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The decimal figures of a text ("0 to 10000" gives {0, 10000}): a range that changes in one
// place and not in the other changes this set.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::set<std::string> figures(const std::string& text) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && isDigit(text[j])) ++j;
    if (j + 1 < text.size() && text[j] == '.' && isDigit(text[j + 1])) {
      ++j;
      while (j < text.size() && isDigit(text[j])) ++j;
    }
    out.insert(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// `s` with every occurrence of `from` replaced by `to`.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  const auto e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A fresh directory, removed with everything in it when the test ends.
struct TempDir {
  std::string path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kovra-docs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::string manPage(const std::string& program) { return sourceDir + "/docs/man/" + program + ".1"; }

// Roff text with the font escapes removed and \- read as "-".
std::string plainRoff(std::string s) {
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) s = replaced(s, font, "");
  return replaced(s, "\\-", "-");
}

// One argument or option as --help or a man page gives it: its name and its description.
struct Entry {
  std::string name;
  std::string text;
};

// --help of a simulator: the names of its usage line (after "[options]") and its
// "Arguments:" entries with their descriptions.
struct HelpArgs {
  std::vector<std::string> usage;
  std::vector<Entry> entries;
};

HelpArgs helpArguments(const std::string& program) {
  const ProgramRun r = runProgram(binDir + "/" + program, {"--help"});
  EXPECT_EQ(r.status, 0) << program;
  HelpArgs h;
  bool inArguments = false;
  for (const std::string& line : linesOf(r.out)) {
    if (line.rfind("Usage: ", 0) == 0) {
      std::vector<std::string> w = words(line.substr(7));
      EXPECT_GE(w.size(), 2u) << line;
      if (w.size() >= 2 && w[1] == "[options]") h.usage.assign(w.begin() + 2, w.end());
      else ADD_FAILURE() << program << ": usage line without [options]: " << line;
    } else if (line == "Arguments:") {
      inArguments = true;
    } else if (inArguments) {
      if (line.rfind("  ", 0) != 0) {
        inArguments = false;
        continue;
      }
      const std::string body = trimmed(line);
      const auto gap = body.find(' ');
      h.entries.push_back({body.substr(0, gap), gap == std::string::npos ? "" : trimmed(body.substr(gap))});
    }
  }
  return h;
}

// The lines of the roff section .SH NAME (up to the next .SH).
std::vector<std::string> manSection(const std::string& page, const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : linesOf(readText(page))) {
    if (line.rfind(".SH", 0) == 0) {
      std::string title = trimmed(line.substr(3));
      if (title.size() >= 2 && title.front() == '"') title = title.substr(1, title.size() - 2);
      in = title == name;
      continue;
    }
    if (in) out.push_back(line);
  }
  return out;
}

// The man page's positional arguments: the ".I name" entries that follow ".TP" in OPTIONS,
// each with the text up to the next paragraph macro.
std::vector<Entry> manArguments(const std::string& page) {
  std::vector<Entry> out;
  const std::vector<std::string> lines = manSection(page, "OPTIONS");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP" || lines[i + 1].rfind(".I ", 0) != 0) continue;
    Entry e{trimmed(lines[i + 1].substr(3)), ""};
    for (std::size_t j = i + 2; j < lines.size() && lines[j].rfind(".TP", 0) != 0 &&
                                lines[j].rfind(".SS", 0) != 0 && lines[j].rfind(".PP", 0) != 0;
         ++j)
      e.text += plainRoff(lines[j]) + " ";
    out.push_back(e);
  }
  return out;
}

// The ".I" names of the first command form in SYNOPSIS (up to its first .br).
std::vector<std::string> manSynopsis(const std::string& page) {
  std::vector<std::string> out;
  for (const std::string& line : manSection(page, "SYNOPSIS")) {
    if (line == ".br") break;
    if (line.rfind(".I ", 0) == 0) {
      for (const std::string& w : words(line.substr(3))) out.push_back(w);
    }
  }
  return out;
}

// Whether the first command form in SYNOPSIS puts "[options]" before its first argument.
bool manSynopsisHasOptions(const std::string& page) {
  for (const std::string& line : manSection(page, "SYNOPSIS")) {
    if (line == ".br" || line.rfind(".I ", 0) == 0) return false;
    if (plainRoff(line) == "[options]") return true;
  }
  return false;
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.name);
  return out;
}

// The option names (--word) that a line of --help or a man page entry names before its
// description.
std::set<std::string> optionNames(const std::string& text) {
  std::set<std::string> out;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    std::size_t end = at + 2;
    if (end >= text.size() || text[end] < 'a' || text[end] > 'z') continue;
    while (end < text.size() &&
           ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= '0' && text[end] <= '9') || text[end] == '-'))
      ++end;
    out.insert(text.substr(at, end - at));
    at = end - 2;
  }
  return out;
}

// The options of a --help text: the names on its lines that start with two blanks and "--",
// before the gap that starts the description (wrapped descriptions start further in).
std::set<std::string> helpOptions(const std::string& helpText) {
  std::set<std::string> out;
  for (const std::string& line : linesOf(helpText)) {
    if (line.rfind("  --", 0) != 0) continue;
    const std::string body = trimmed(line);
    for (const std::string& o : optionNames(body.substr(0, body.find("  ")))) out.insert(o);
  }
  return out;
}

// The options of a man page: the names in the heads of its OPTIONS entries (the line after
// each .TP) other than the positional arguments, whose heads are ".I name".
std::set<std::string> manOptions(const std::string& page) {
  std::set<std::string> out;
  const std::vector<std::string> lines = manSection(page, "OPTIONS");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP" || lines[i + 1].rfind(".I ", 0) == 0) continue;
    for (const std::string& o : optionNames(plainRoff(lines[i + 1]))) out.insert(o);
  }
  return out;
}

TEST(InstallTree, InstallsTheProgramsAndPagesAndTheInstalledProgramsRun) {
  TempDir prefix;
  const ProgramRun install = runProgram(cmakeCommand, {"--install", buildDir, "--prefix", prefix.path});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  for (const std::string& program : allPrograms) {
    SCOPED_TRACE(program);
    const std::string installed = prefix.path + "/bin/" + program;
    ASSERT_EQ(access(installed.c_str(), X_OK), 0) << installed;
    const ProgramRun v = runProgram(installed, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, program + " " + version + "\n");

    // The page lands unchanged under share/man/man1.
    const std::string page = prefix.path + "/share/man/man1/" + program + ".1";
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    EXPECT_EQ(readText(page), readText(manPage(program)));
  }

  // An installed simulator prints exactly what the build's copy prints.
  const std::vector<std::vector<std::string>> runs = {
      {"culture_nolattice", "--seed", "3", "20000", "0", "30", "3", "3", "0.1"},
      {"culture_smallworld", "--seed", "3", "20000", "0", "6", "2", "1", "0.1", "P", "3", "3", "0.1"},
      {"culture_deltarandom", "--seed", "1", "20000", "0", "100", "4", "0.3", "J", "3", "3", "0.1"}};
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(join(run));
    const std::vector<std::string> args(run.begin() + 1, run.end());
    const ProgramRun built = runProgram(binDir + "/" + run[0], args);
    const ProgramRun installed = runProgram(prefix.path + "/bin/" + run[0], args);
    EXPECT_EQ(built.status, 0);
    EXPECT_EQ(installed.status, built.status);
    EXPECT_EQ(installed.out, built.out);
    EXPECT_EQ(installed.err, built.err);
  }

  // The installed sweep tool finds the installed programs beside itself: its row holds the
  // result line that the program prints for the row's seed.
  const std::string table = prefix.path + "/one.tsv";
  const ProgramRun sweep = runProgram(prefix.path + "/bin/culture_sweep",
                                      {"run", "--out", table, "--jobs", "1", "culture_nolattice", "2000", "0", "12", "3", "2", "0.1"});
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const std::vector<std::string> rows = linesOf(readText(table));
  ASSERT_EQ(rows.size(), 2u) << readText(table);
  std::vector<std::string> row;
  std::istringstream fields(rows[1]);
  for (std::string f; std::getline(fields, f, '\t');) row.push_back(f);
  // Columns: program, six parameters, replica, seed, seed_rule, the five result fields, the
  // end state (five cells), status.
  ASSERT_GE(row.size(), 21u) << rows[1];
  EXPECT_EQ(row[20], "0") << rows[1];  // status
  const ProgramRun again = runProgram(prefix.path + "/bin/culture_nolattice",
                                      {"--seed", row[8], "2000", "0", "12", "3", "2", "0.1"});
  const std::vector<std::string> out = linesOf(again.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), row[10] + "\t" + row[11] + "\t" + row[12] + "\t" + row[13] + "\t" + row[14]);
}

// Warnings of `groff -ww -z -man` (and of `mandoc -Tlint` where it is installed) on a page,
// empty when it is clean.
std::string lint(const std::string& groff, const std::string& mandoc, const std::string& page) {
  std::string report;
  const ProgramRun g = runProgram(groff, {"-ww", "-z", "-man", page});
  report += g.err;
  if (g.status != 0) report += "groff exit status " + std::to_string(g.status) + "\n";
  if (!mandoc.empty()) {
    const ProgramRun m = runProgram(mandoc, {"-Tlint", "-Wwarning", page});
    report += m.out + m.err;
    if (m.status != 0) report += "mandoc exit status " + std::to_string(m.status) + "\n";
  }
  return report;
}

TEST(ManPages, PassTheLinterAndHaveEverySection) {
  const std::string groff = onPath("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  const std::string mandoc = onPath("mandoc");

  // The linter itself must see a broken page, or a clean report proves nothing.
  TempDir dir;
  const std::string broken = dir.path + "/broken.1";
  std::ofstream(broken) << ".TH BROKEN 1\n.SH NAME\nbroken \\- a page\n.XQ undefined\n\\kx\\q\n";
  EXPECT_NE(lint(groff, "", broken), "");

  const std::vector<std::string> sections = {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                             "OUTPUT", "EXIT STATUS", "EXAMPLES", "SEE ALSO"};
  for (const std::string& program : allPrograms) {
    SCOPED_TRACE(program);
    const std::string page = manPage(program);
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    EXPECT_EQ(lint(groff, mandoc, page), "");

    std::vector<std::string> titles;
    for (const std::string& line : linesOf(readText(page))) {
      if (line.rfind(".SH ", 0) != 0) continue;
      std::string title = trimmed(line.substr(4));
      if (title.size() >= 2 && title.front() == '"') title = title.substr(1, title.size() - 2);
      titles.push_back(title);
    }
    EXPECT_EQ(titles, sections);
    const std::vector<std::string> name = manSection(page, "NAME");
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name[0].rfind(program + " \\- ", 0), 0u) << name[0];
  }
}

// The programs the build makes (kovra_program in programs/CMakeLists.txt), blank-separated.
const std::string builtPrograms = KOVRA_PROGRAMS;

// "a, b or c", as culture_sweep names the programs it runs.
std::string choiceOf(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
  return text;
}

// The programs' table and the build name the same programs; every --help prints the usage
// line and the argument lines of the table (its modules' parameters come from the table only
// through the slots the program links, so a program linked with another space module, or a
// module that drifts from its entry, shows here).
TEST(ArgumentNames, HelpOfEveryProgramIsItsTableEntry) {
  std::set<std::string> table(simulators.begin(), simulators.end());
  const std::vector<std::string> built = words(builtPrograms);
  EXPECT_EQ(std::set<std::string>(built.begin(), built.end()), table) << "programs/description.h against the build";
  EXPECT_EQ(table.size(), simulators.size()) << "a program twice in the table";

  for (const programs::Program& program : programs::all) {
    const std::string name(program.name);
    SCOPED_TRACE(name);
    const std::vector<programs::Parameter> parameters = programs::parametersOf(program);
    std::vector<std::string> names;
    for (const programs::Parameter& p : parameters) names.emplace_back(p.name);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "simT");
    EXPECT_EQ(names[1], "tranT");

    const HelpArgs help = helpArguments(name);
    EXPECT_EQ(help.usage, names) << "usage line";
    ASSERT_EQ(namesOf(help.entries), names) << "Arguments:";
    for (std::size_t i = 0; i < parameters.size(); ++i)
      EXPECT_EQ(help.entries[i].text, std::string(parameters[i].meaning)) << names[i];

    // A parameter that the sweep checks says why it refuses a value, and a first character
    // checked among letters is no number.
    for (const programs::Parameter& p : parameters) {
      if (!p.range.letters.empty()) {
        EXPECT_EQ(p.kind, programs::ValueKind::Char) << p.name;
        EXPECT_FALSE(p.range.refusal.empty()) << p.name;
      }
      EXPECT_LE(p.range.least, p.range.most) << p.name;
    }

    // The agents follow from parameters the program has.
    for (const std::string_view agents : {program.agents.count, program.agents.power}) {
      if (!agents.empty()) {
        EXPECT_NE(std::find(names.begin(), names.end(), std::string(agents)), names.end()) << agents;
      }
    }
    // Only agents read from a file (a FILE parameter) have no count among the parameters.
    const bool fromFile = std::find(names.begin(), names.end(), "FILE") != names.end();
    EXPECT_EQ(program.agents.count.empty(), fromFile);
  }
}

// Every simulator's --help and man page name the same positional arguments in the same order,
// and each argument's description carries the same figures (ranges, error numbers) in both.
TEST(ArgumentNames, HelpAndManPageAgree) {
  for (const std::string& program : simulators) {
    SCOPED_TRACE(program);
    const HelpArgs help = helpArguments(program);
    ASSERT_FALSE(help.usage.empty());
    EXPECT_EQ(namesOf(help.entries), help.usage);

    const std::string page = manPage(program);
    const std::vector<Entry> man = manArguments(page);
    EXPECT_EQ(namesOf(man), help.usage) << "man page OPTIONS";
    EXPECT_EQ(manSynopsis(page), help.usage) << "man page SYNOPSIS";
    EXPECT_TRUE(manSynopsisHasOptions(page)) << "man page SYNOPSIS without [options] before simT";

    for (std::size_t i = 0; i < help.entries.size(); ++i) {
      const Entry& h = help.entries[i];
      SCOPED_TRACE(h.name + ": " + h.text);
      if (i < man.size() && man[i].name == h.name) {
        EXPECT_EQ(figures(man[i].text), figures(h.text)) << man[i].text;
      }
    }
  }
}

// Every simulator's man page opens with the summary of its table entry and gives the exit
// statuses that every program shares; culture_sweep's --help and man page name the programs of
// the table.
TEST(ArgumentNames, ManPagesFollowTheProgramTable) {
  for (const programs::Program& program : programs::all) {
    const std::string name(program.name);
    SCOPED_TRACE(name);
    const std::vector<std::string> title = manSection(manPage(name), "NAME");
    ASSERT_FALSE(title.empty());
    EXPECT_EQ(title[0], name + " \\- " + std::string(program.summary));

    std::set<std::string> statuses;
    for (const std::string& line : manSection(manPage(name), "EXIT STATUS"))
      if (line.rfind(".B ", 0) == 0) statuses.insert(trimmed(line.substr(3)));
    for (const int status : {programs::writeFailedStatus, programs::stoppedStatus})
      EXPECT_EQ(statuses.count(std::to_string(status)), 1u) << "EXIT STATUS without " << status;
  }

  const std::string choice = "(" + choiceOf(simulators) + ")";
  const ProgramRun r = runProgram(binDir + "/culture_sweep", {"--help"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("run: runs PROGRAM " + choice + " on every\n"), std::string::npos) << r.out;
  std::string description;
  for (const std::string& line : manSection(manPage("culture_sweep"), "DESCRIPTION"))
    description += plainRoff(line) + " ";
  EXPECT_NE(description.find(choice), std::string::npos) << "culture_sweep.1 DESCRIPTION: " << description;
}

// Every simulator's --help and man page OPTIONS name the same options, and --help names every
// option the programs take.
TEST(ArgumentNames, SimulatorOptionsAgree) {
  const std::set<std::string> expected = {
      "--seed",     "--trace",    "--trace-every", "--trace-log",  "--groups",           "--picture",
      "--frames",   "--picture-by", "--domains",   "--cultures",   "--network",          "--checkpoint",
      "--checkpoint-every", "--resume", "--help",  "--version", "--field", "--field-culture", "--noise",
      "--initial", "--initial-file"};
  for (const std::string& program : simulators) {
    SCOPED_TRACE(program);
    const ProgramRun r = runProgram(binDir + "/" + program, {"--help"});
    ASSERT_EQ(r.status, 0);
    const std::set<std::string> help = helpOptions(r.out);
    EXPECT_EQ(help, expected) << r.out;
    EXPECT_EQ(manOptions(manPage(program)), help) << "man page OPTIONS";
  }
}

// culture_sweep: its --help and man page name the same options.
TEST(ArgumentNames, SweepOptionsAgree) {
  const ProgramRun r = runProgram(binDir + "/culture_sweep", {"--help"});
  ASSERT_EQ(r.status, 0);
  std::set<std::string> help;
  for (const std::string& line : linesOf(r.out)) {
    // Option lines start with two blanks; wrapped descriptions start elsewhere.
    if (line.rfind("  --", 0) != 0) continue;
    const std::string body = trimmed(line);
    const auto gap = body.find("  ");
    for (const std::string& o : optionNames(body.substr(0, gap))) help.insert(o);
  }
  // From the usage lines: the options of summarize.
  for (const std::string& line : linesOf(r.out)) {
    if (line.find("culture_sweep summarize") != std::string::npos)
      for (const std::string& o : optionNames(line)) help.insert(o);
  }
  EXPECT_TRUE(help.count("--out") && help.count("--plot") && help.count("--version")) << r.out;

  std::set<std::string> man;
  const std::vector<std::string> options = manSection(manPage("culture_sweep"), "OPTIONS");
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] != ".TP") continue;
    const std::string head = plainRoff(options[i + 1]);
    const std::vector<std::string> w = words(head);
    if (w.size() >= 2 && w[1].rfind("--", 0) == 0) man.insert(w[1]);
  }
  EXPECT_EQ(man, help) << "man page OPTIONS";
}

}  // namespace
