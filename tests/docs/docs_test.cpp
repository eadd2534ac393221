// User documentation: install into a prefix, man page lint, and --help, man pages and README
// naming the same arguments with the same figures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string binDir = KOVRA_BIN_DIR;
const std::string sourceDir = KOVRA_SOURCE_DIR;
const std::string buildDir = KOVRA_BUILD_DIR;
const std::string cmakeCommand = KOVRA_CMAKE;
const std::string version = KOVRA_VERSION;

const std::vector<std::string> simulators = {"culture_nolattice", "culture_smallworld",
                                             "culture_deltarandom"};
const std::vector<std::string> allPrograms = {"culture_nolattice", "culture_smallworld",
                                              "culture_deltarandom", "culture_sweep"};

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

// The program found on PATH, or "" when there is none.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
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

// One argument or option as --help, a man page or the README gives it: its name and its
// description.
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

// The lines of the README section whose heading starts with "## " + title (up to the next
// "## " heading; its "###" subsections included).
std::vector<std::string> readmeSectionTitled(const std::string& title) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : linesOf(readText(sourceDir + "/README.md"))) {
    if (line.rfind("## ", 0) == 0) {
      in = line.rfind("## " + title, 0) == 0;
      continue;
    }
    if (in) out.push_back(line);
  }
  return out;
}

// The lines of the README section whose heading starts with "## `program`".
std::vector<std::string> readmeSection(const std::string& program) {
  return readmeSectionTitled("`" + program + "`");
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) out.push_back(trimmed(cell));
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The rows of the first table in `lines` whose header's first cell is `firstHeader`, each as
// (first cell without backticks, the other cells joined).
std::vector<Entry> readmeTable(const std::vector<std::string>& lines, const std::string& firstHeader) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> header = cells(lines[i]);
    if (lines[i].rfind("|", 0) != 0 || header.empty() || header[0] != firstHeader) continue;
    for (std::size_t j = i + 2; j < lines.size() && lines[j].rfind("|", 0) == 0; ++j) {
      std::vector<std::string> c = cells(lines[j]);
      Entry e{replaced(c[0], "`", ""), ""};
      for (std::size_t k = 1; k < c.size(); ++k) e.text += c[k] + " ";
      out.push_back(e);
    }
    break;
  }
  return out;
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.name);
  return out;
}

// The names after "[options]" on the first indented line of `lines` that starts with the
// program's name.
std::vector<std::string> readmeUsage(const std::vector<std::string>& lines, const std::string& program) {
  for (const std::string& line : lines) {
    const std::vector<std::string> w = words(line);
    if (line.rfind("    ", 0) == 0 && w.size() >= 2 && w[0] == program && w[1] == "[options]")
      return {w.begin() + 2, w.end()};
  }
  return {};
}

// The option names (--word) that a line of --help, a man page entry or a README cell names
// before its description.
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

// The options in the first cells of the README's option table in the section "Running".
std::set<std::string> readmeOptions() {
  std::set<std::string> out;
  for (const Entry& e : readmeTable(readmeSectionTitled("Running"), "option"))
    for (const std::string& o : optionNames(e.name)) out.insert(o);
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

// Every simulator's --help, man page and README section name the same positional arguments in
// the same order, and each argument's description carries the same figures (ranges, error
// numbers) in all three.
TEST(ArgumentNames, HelpManPageAndReadmeAgree) {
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

    const std::vector<std::string> section = readmeSection(program);
    ASSERT_FALSE(section.empty()) << "no README section";
    const std::vector<Entry> readme = readmeTable(section, "argument");
    EXPECT_EQ(namesOf(readme), help.usage) << "README argument table";
    EXPECT_EQ(readmeUsage(section, program), help.usage) << "README usage line";

    for (std::size_t i = 0; i < help.entries.size(); ++i) {
      const Entry& h = help.entries[i];
      SCOPED_TRACE(h.name + ": " + h.text);
      if (i < man.size() && man[i].name == h.name) {
        EXPECT_EQ(figures(man[i].text), figures(h.text)) << man[i].text;
      }
      if (i < readme.size() && readme[i].name == h.name) {
        EXPECT_EQ(figures(readme[i].text), figures(h.text)) << readme[i].text;
      }
    }
  }

  // The overview in README's "Running" section lists the same usage lines.
  const std::string readme = readText(sourceDir + "/README.md");
  const std::vector<std::string> lines = linesOf(readme);
  for (const std::string& program : simulators) {
    const std::vector<std::string> usage = helpArguments(program).usage;
    bool found = false;
    for (const std::string& line : lines) {
      const std::vector<std::string> w = words(line);
      if (line.rfind("    ", 0) == 0 && w.size() > 2 && w[0] == program && w[1] == "[options]")
        found = found || std::vector<std::string>(w.begin() + 2, w.end()) == usage;
    }
    EXPECT_TRUE(found) << program << ": no README usage line " << join(usage);
  }
}

// Every simulator's --help, man page OPTIONS and the README's option table (in "Running",
// shared by the three) name the same options, and --help names every option the programs take.
TEST(ArgumentNames, SimulatorOptionsAgree) {
  const std::set<std::string> expected = {
      "--seed",     "--trace",    "--trace-every", "--trace-log",  "--groups",           "--picture",
      "--frames",   "--picture-by", "--domains",   "--cultures",   "--network",          "--checkpoint",
      "--checkpoint-every", "--resume", "--help",  "--version"};
  const std::set<std::string> readme = readmeOptions();
  for (const std::string& program : simulators) {
    SCOPED_TRACE(program);
    const ProgramRun r = runProgram(binDir + "/" + program, {"--help"});
    ASSERT_EQ(r.status, 0);
    const std::set<std::string> help = helpOptions(r.out);
    EXPECT_EQ(help, expected) << r.out;
    EXPECT_EQ(manOptions(manPage(program)), help) << "man page OPTIONS";
    EXPECT_EQ(readme, help) << "README option table";
  }
}

// culture_sweep: its --help, man page and README section name the same options.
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

  std::set<std::string> readme;
  for (const Entry& e : readmeTable(readmeSection("culture_sweep"), "option"))
    for (const std::string& o : optionNames(e.name)) readme.insert(o);
  EXPECT_EQ(readme, help) << "README option table";
}

// Every "$ command" block of the README prints what the README shows under it.
TEST(Readme, ExamplesPrintWhatTheReadmeShows) {
  const std::vector<std::string> lines = linesOf(readText(sourceDir + "/README.md"));
  int examples = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("    $ ", 0) != 0) continue;
    const std::vector<std::string> command = words(lines[i].substr(6));
    std::string expected;
    for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind("    ", 0) == 0 &&
                                lines[j].rfind("    $ ", 0) != 0;
         ++j)
      expected += lines[j].substr(4) + "\n";
    SCOPED_TRACE(join(command));
    ASSERT_FALSE(command.empty());
    const ProgramRun r = runProgram(binDir + "/" + command[0], {command.begin() + 1, command.end()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    ++examples;
  }
  EXPECT_GT(examples, 0) << "README shows no example";
}

}  // namespace
