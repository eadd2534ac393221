// The user pages (README.md and docs/*.md): every example runs as shown and prints what the page
// shows, and every link resolves.
//
// An example is an indented code block (four spaces, after a blank line) whose first line is
// "$ command". Every "$" line of it is run, and the indented lines after it, up to the next "$"
// line, are what it prints: its standard output, then its standard error.
// - A command is split into words at blanks; no shell reads it. A program of the build is named
//   by its bare name and run from the build's bin directory; besides them, only tools that read
//   files (cat, head, tail, wc, cmp, ...) come from PATH. A final "> FILE" sends the command's
//   standard output to FILE, a plain name in the scratch directory.
// - "..." in what a command prints stands for any text: on a line of its own, for any number of
//   lines (elapsed times, progress lines).
// - "$ echo $?" prints the exit status of the command before it; a command that is not followed
//   by it must exit with status 0.
// - All the examples of one page run in order, in one scratch working directory, so that an
//   example can read what an earlier one wrote.
// - An image link after an example block, before the next code block, shows a picture that the
//   block made in the scratch directory under the same file name. A picture a program drew must
//   be the page's picture, pixel for pixel; a plot (the one with a BASE.gp script beside it,
//   drawn by gnuplot, whose pixels vary with its version and fonts) must be a PNG of the page's
//   picture's size.
// An indented block that does not start with "$" is not run: a syntax form, a file's content,
// or a recipe too long for a test (a sweep of thousands of runs, a benchmark, a cluster job). A
// "$" line anywhere else fails the test, since no example would run it.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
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

// Every user page, relative to the source tree; the test below keeps the list complete.
const std::vector<std::string> pages = {
    "README.md",           "docs/usage.md",       "docs/observing.md",   "docs/checkpoints.md", "docs/models.md",
    "docs/sweep.md",       "docs/performance.md", "docs/input-rules.md", "docs/development.md",
    "docs/architecture.md"};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool isBlank(const std::string& s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

// ----- The page as markdown ---------------------------------------------------------------------

// A code block: its lines without their indentation, and where it lies on the page.
struct CodeBlock {
  std::size_t first = 0;  // index of its first line
  std::size_t end = 0;    // index one past its last line
  std::vector<std::string> lines;
};

struct Page {
  std::string path;  // relative to the source tree
  std::vector<std::string> lines;
  std::vector<bool> inCode;  // per line: part of a code block, fenced or indented
  std::vector<CodeBlock> indented;
};

// Fenced blocks (```) and indented blocks (four spaces or a tab, after a blank line; a blank line
// ends one) are code; links and headings in them do not count.
Page parsePage(const std::string& path, const std::string& text) {
  Page page;
  page.path = path;
  page.lines = linesOf(text);
  page.inCode.assign(page.lines.size(), false);
  bool fenced = false;
  for (std::size_t i = 0; i < page.lines.size(); ++i) {
    const std::string& line = page.lines[i];
    const std::size_t indent = std::min<std::size_t>(line.find_first_not_of(' '), 3);
    if (indent < line.size() && startsWith(line.substr(indent), "```")) {
      fenced = !fenced;
      page.inCode[i] = true;
      continue;
    }
    if (fenced) {
      page.inCode[i] = true;
      continue;
    }
    const bool indentedLine = startsWith(line, "    ") || startsWith(line, "\t");
    const bool continues = i > 0 && !page.indented.empty() && page.indented.back().end == i;
    const bool opens = i == 0 || isBlank(page.lines[i - 1]);
    if (!indentedLine || isBlank(line) || !(opens || continues)) continue;
    if (!continues) page.indented.push_back({i, i, {}});
    page.inCode[i] = true;
    page.indented.back().lines.push_back(startsWith(line, "\t") ? line.substr(1) : line.substr(4));
    page.indented.back().end = i + 1;
  }
  return page;
}

// A page of the source tree, by its path there.
Page readPage(const std::string& path) { return parsePage(path, readText(sourceDir + "/" + path)); }

// A line with its inline code spans (`...`) blanked out, so that the links they show as text do
// not count.
std::string withoutCodeSpans(const std::string& line) {
  std::string out = line;
  for (std::size_t open = out.find('`'); open != std::string::npos;) {
    std::size_t run = open;
    while (run < out.size() && out[run] == '`') ++run;
    const std::string ticks = out.substr(open, run - open);
    const std::size_t close = out.find(ticks, run);
    if (close == std::string::npos) break;
    for (std::size_t k = open; k < close + ticks.size(); ++k) out[k] = ' ';
    open = out.find('`', close + ticks.size());
  }
  return out;
}

// A link of the page: [text](target) or ![text](target).
struct Link {
  std::size_t line = 0;
  bool image = false;
  std::string target;
};

std::vector<Link> linksOn(const Page& page, std::size_t from, std::size_t to) {
  std::vector<Link> out;
  for (std::size_t i = from; i < to && i < page.lines.size(); ++i) {
    if (page.inCode[i]) continue;
    const std::string line = withoutCodeSpans(page.lines[i]);
    for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
      const std::size_t close = line.find(')', at + 2);
      if (close == std::string::npos) break;
      std::string target = line.substr(at + 2, close - at - 2);
      // A title after the target ([a](b "title")) is not part of it.
      if (const std::size_t blank = target.find(' '); blank != std::string::npos) target.resize(blank);
      const std::size_t open = line.rfind('[', at);
      const bool image = open != std::string::npos && open > 0 && line[open - 1] == '!';
      out.push_back({i + 1, image, target});
    }
  }
  return out;
}

// The anchor GitHub gives a heading: lower case, blanks to '-', every other character but
// letters, digits, '-' and '_' dropped (bytes beyond ASCII are kept, as letters of other
// scripts are).
std::string anchorOf(const std::string& heading) {
  std::string out;
  for (const char c : heading) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u) || c == '-' || c == '_') out += static_cast<char>(std::tolower(u));
    else if (c == ' ') out += '-';
  }
  return out;
}

// The anchors of a page's headings; a repeated heading gets -1, -2, ... as on GitHub.
std::set<std::string> anchorsOf(const Page& page) {
  std::set<std::string> out;
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < page.lines.size(); ++i) {
    const std::string& line = page.lines[i];
    if (page.inCode[i] || !startsWith(line, "#")) continue;
    const std::size_t hashes = line.find_first_not_of('#');
    if (hashes == std::string::npos || hashes > 6 || line[hashes] != ' ') continue;
    std::string title = line.substr(hashes + 1);
    while (!title.empty() && (title.back() == '#' || title.back() == ' ')) title.pop_back();
    const std::string anchor = anchorOf(title);
    const int n = seen[anchor]++;
    out.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
  }
  return out;
}

// ----- Running the examples ----------------------------------------------------------------------

// Runs the test process in a directory until the end of the scope: the children inherit it.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path previous_;
};

// The tools from PATH that an example may run besides the build's programs: they only read
// the scratch directory's files and print.
const std::set<std::string> readingTools = {"cat", "cmp", "cut", "diff", "grep", "head", "ls", "sort", "tail", "wc"};

// A program of the build, else one of the reading tools from PATH, else "".
std::string commandPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return "";
  if (access((binDir + "/" + name).c_str(), X_OK) == 0) return binDir + "/" + name;
  return readingTools.count(name) ? onPath(name) : "";
}

// Whether "> name" stays a regular file of the scratch directory (the working directory): a
// plain name, not a link or anything else already there.
bool isScratchFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(name, ec);
  return !fs::exists(st) || fs::is_regular_file(st);
}

bool isExample(const CodeBlock& block) { return !block.lines.empty() && startsWith(block.lines.front(), "$ "); }

// The lines that read as a "$" prompt but belong to no example, so that they would never run: a
// prompt in a fenced block, in a block that starts with something else, or after a line of prose.
std::vector<std::size_t> strayPrompts(const Page& page) {
  std::vector<bool> inExample(page.lines.size(), false);
  for (const CodeBlock& b : page.indented)
    if (isExample(b))
      for (std::size_t i = b.first; i < b.end; ++i) inExample[i] = true;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < page.lines.size(); ++i) {
    const std::string& line = page.lines[i];
    const std::size_t text = line.find_first_not_of(" \t");
    if (text != std::string::npos && startsWith(line.substr(text), "$ ") && !inExample[i]) out.push_back(i + 1);
  }
  return out;
}

// One "$" line and what the page shows under it.
struct Command {
  std::size_t line = 0;  // on the page, from 1
  std::vector<std::string> argv;
  std::string stdoutFile;  // after "> ", or ""
  std::vector<std::string> shown;
};

bool isStatusEcho(const Command& c) { return c.argv == std::vector<std::string>{"echo", "$?"}; }

std::vector<Command> commandsOf(const CodeBlock& block) {
  std::vector<Command> out;
  for (std::size_t k = 0; k < block.lines.size(); ++k) {
    const std::string& line = block.lines[k];
    if (startsWith(line, "$ ")) {
      Command c;
      c.line = block.first + k + 1;
      c.argv = words(line.substr(2));
      if (c.argv.size() >= 3 && c.argv[c.argv.size() - 2] == ">") {
        c.stdoutFile = c.argv.back();
        c.argv.resize(c.argv.size() - 2);
      }
      out.push_back(c);
    } else if (!out.empty()) {
      out.back().shown.push_back(line);
    }
  }
  return out;
}

// Whether `text` matches `pattern`, in which "..." stands for any characters.
bool lineMatches(const std::string& pattern, const std::string& text) {
  const std::size_t dots = pattern.find("...");
  if (dots == std::string::npos) return pattern == text;
  if (text.size() < dots || text.compare(0, dots, pattern, 0, dots) != 0) return false;
  const std::string rest = pattern.substr(dots + 3);
  for (std::size_t from = dots; from <= text.size(); ++from)
    if (lineMatches(rest, text.substr(from))) return true;
  return false;
}

// Whether the lines match the shown lines, in which a line "..." stands for any number of lines.
bool linesMatch(const std::vector<std::string>& shown, std::size_t s, const std::vector<std::string>& got,
                std::size_t g) {
  if (s == shown.size()) return g == got.size();
  if (shown[s] == "...") {
    for (std::size_t skip = g; skip <= got.size(); ++skip)
      if (linesMatch(shown, s + 1, got, skip)) return true;
    return false;
  }
  return g < got.size() && lineMatches(shown[s], got[g]) && linesMatch(shown, s + 1, got, g + 1);
}

// The lines of one stream; a last line without its line end is marked, as it would not read as
// shown.
std::vector<std::string> streamLines(const std::string& text) {
  std::vector<std::string> lines = linesOf(text);
  if (!text.empty() && text.back() != '\n') lines.back() += "  <no line end>";
  return lines;
}

// A PNG as libpng reads it: its size and, when asked for, its pixels as RGBA.
struct Picture {
  bool ok = false;
  std::string message;
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgba;
};

Picture readPicture(const std::string& path, bool pixels) {
  Picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    p.message = image.message;
    return p;
  }
  p.width = image.width;
  p.height = image.height;
  if (!pixels) {
    png_image_free(&image);
    p.ok = true;
    return p;
  }
  image.format = PNG_FORMAT_RGBA;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  p.ok = png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr) != 0;
  if (!p.ok) p.message = image.message;
  return p;
}

// The picture an example made against the one the page shows.
void expectSamePicture(const std::string& made, const std::string& shown, bool plot) {
  SCOPED_TRACE(made + " against " + shown);
  const Picture m = readPicture(made, !plot);
  const Picture s = readPicture(shown, !plot);
  ASSERT_TRUE(m.ok) << "not a PNG: " << m.message;
  ASSERT_TRUE(s.ok) << "not a PNG: " << s.message;
  EXPECT_EQ(m.width, s.width);
  EXPECT_EQ(m.height, s.height);
  if (!plot) {
    EXPECT_TRUE(m.rgba == s.rgba) << "the example draws another picture than the page shows";
  }
}

std::string joined(const std::vector<std::string>& lines, const char* separator) {
  std::string s;
  for (const std::string& l : lines) s += l + separator;
  return s;
}

// Runs the commands of one example block in the working directory, each against what the page
// shows under it. A failed assertion ends the block: the commands after it would read what it
// did not make.
void runBlock(const Page& page, const CodeBlock& block) {
  const std::vector<Command> commands = commandsOf(block);
  int lastStatus = 0;
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const Command& c = commands[k];
    const std::string shownText = joined(c.shown, "\n");
    SCOPED_TRACE(page.path + ":" + std::to_string(c.line) + ": $ " + joined(c.argv, " "));
    ASSERT_FALSE(c.argv.empty());
    if (isStatusEcho(c)) {
      ASSERT_GT(k, 0u) << "echo $? with no command before it";
      EXPECT_EQ(std::to_string(lastStatus) + "\n", shownText);
      continue;
    }
    const std::string program = commandPath(c.argv[0]);
    ASSERT_FALSE(program.empty()) << c.argv[0] << " is neither a program of the build nor a reading tool";
    if (!c.stdoutFile.empty()) {
      ASSERT_TRUE(isScratchFileName(c.stdoutFile)) << "> " << c.stdoutFile << ": not a file of the scratch directory";
    }
    const ProgramRun r = runProgram(program, {c.argv.begin() + 1, c.argv.end()}, c.argv[0]);
    lastStatus = r.status;
    std::vector<std::string> got;
    if (c.stdoutFile.empty()) got = streamLines(r.out);
    else writeText(c.stdoutFile, r.out);
    for (const std::string& l : streamLines(r.err)) got.push_back(l);
    const std::string gotText = joined(got, "\n");
    EXPECT_TRUE(linesMatch(c.shown, 0, got, 0))
        << "the page shows\n" << shownText << "the command printed\n" << gotText;
    const bool statusShown = k + 1 < commands.size() && isStatusEcho(commands[k + 1]);
    if (!statusShown) {
      EXPECT_EQ(r.status, 0) << "exit status (the page shows no echo $?)\n" << gotText;
    }
  }
}

// The pictures that the page shows after an example block, up to the next code block, against
// the files of those names that the examples made in the working directory.
void expectPicturesAfter(const Page& page, const CodeBlock& block) {
  std::size_t next = block.end;
  while (next < page.lines.size() && !page.inCode[next]) ++next;
  for (const Link& link : linksOn(page, block.end, next)) {
    if (!link.image) continue;
    const fs::path shown = fs::path(sourceDir) / fs::path(page.path).parent_path() / link.target;
    const std::string name = fs::path(link.target).filename().string();
    SCOPED_TRACE(page.path + ":" + std::to_string(link.line) + ": picture " + link.target);
    ASSERT_TRUE(fs::is_regular_file(name)) << "the example above it makes no file " << name;
    const std::string script = fs::path(name).replace_extension(".gp").string();
    expectSamePicture(fs::absolute(name).string(), shown.string(), fs::is_regular_file(script));
  }
}

// Runs one page's examples in `dir`, block by block, up to the first block that fails.
void runExamples(const Page& page, const std::string& dir) {
  const InDirectory here(dir);
  for (const CodeBlock& block : page.indented) {
    if (!isExample(block)) continue;
    runBlock(page, block);
    if (testing::Test::HasFatalFailure()) return;
    expectPicturesAfter(page, block);
  }
}

// Whether some example of the page draws a plot, which needs gnuplot.
bool plotsWithGnuplot(const Page& page) {
  for (const CodeBlock& b : page.indented) {
    if (!isExample(b)) continue;
    for (const Command& c : commandsOf(b))
      for (const std::string& w : c.argv)
        if (w == "--plot" || w == "--plot-trace") return true;
  }
  return false;
}

class PageExamples : public testing::TestWithParam<std::string> {};

TEST_P(PageExamples, RunAndPrintWhatThePageShows) {
  const Page page = readPage(GetParam());
  ASSERT_FALSE(page.lines.empty()) << "cannot read " << page.path;
  for (const std::size_t line : strayPrompts(page))
    ADD_FAILURE() << page.path << ":" << line << ": a \"$\" line that no example runs: an example is an indented "
                  << "block, after a blank line, whose first line is its \"$\" line";
  if (plotsWithGnuplot(page) && onPath("gnuplot").empty()) GTEST_SKIP() << "gnuplot is not installed";
  const Scratch scratch("docs-examples");
  runExamples(page, scratch.dir());
}

// "docs/usage.md" is the test Pages/PageExamples.RunAndPrintWhatThePageShows/docs_usage_md.
std::string testNameOf(const testing::TestParamInfo<std::string>& page) {
  std::string name = page.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Pages, PageExamples, testing::ValuesIn(pages), testNameOf);

// ----- Links -------------------------------------------------------------------------------------

// Every relative link names a file or directory of the tree, and every #anchor a heading of the
// page it points into.
TEST(Pages, EveryLinkResolves) {
  std::map<std::string, std::set<std::string>> anchors;  // page path (lexically normal) -> anchors
  for (const std::string& path : pages) anchors[fs::path(path).lexically_normal().string()] = anchorsOf(readPage(path));
  int checked = 0;
  for (const std::string& path : pages) {
    const Page page = readPage(path);
    for (const Link& link : linksOn(page, 0, page.lines.size())) {
      SCOPED_TRACE(path + ":" + std::to_string(link.line) + ": (" + link.target + ")");
      ++checked;
      const std::string& t = link.target;
      ASSERT_FALSE(t.empty());
      if (startsWith(t, "http://") || startsWith(t, "https://") || startsWith(t, "mailto:")) continue;
      const std::size_t hash = t.find('#');
      const std::string file = t.substr(0, hash);
      const std::string anchor = hash == std::string::npos ? "" : t.substr(hash + 1);
      const fs::path into = file.empty() ? fs::path(path) : (fs::path(path).parent_path() / file).lexically_normal();
      EXPECT_TRUE(fs::exists(fs::path(sourceDir) / into)) << into << " does not exist";
      if (anchor.empty()) continue;
      const auto page_anchors = anchors.find(into.string());
      if (page_anchors == anchors.end()) {
        ADD_FAILURE() << "an anchor into " << into << ", which is not one of the pages";
        continue;
      }
      EXPECT_EQ(page_anchors->second.count(anchor), 1u) << "no heading of " << into << " has the anchor #" << anchor;
    }
  }
  EXPECT_GT(checked, 0);
}

// The anchors GitHub makes, worked out by hand from its rule, and the parts of a page that are
// not prose.
TEST(Pages, AnchorsAndCodeFollowTheMarkdownRules) {
  const struct {
    const char* heading;
    const char* anchor;
  } cases[] = {
      {"Exit status", "exit-status"},
      {"`culture_sweep`: parameter sweeps", "culture_sweep-parameter-sweeps"},
      {"Stopping and resuming", "stopping-and-resuming"},
      {"Groups, domains and cultures", "groups-domains-and-cultures"},
      {"What 10^6 agents cost (and why)", "what-106-agents-cost-and-why"},
      {"The --trace file", "the---trace-file"},
  };
  for (const auto& c : cases) EXPECT_EQ(anchorOf(c.heading), c.anchor) << c.heading;

  const Page page = parsePage("page.md",
            "# Title\n## Title\ntext [a](#title-1) `[b](nowhere)`\n\n    $ culture_nolattice --version\n"
            "    culture_nolattice 0.1.0\n    [c](nowhere)\nafter ![p](p.png)\n\n```\n[d](nowhere)\n```\n");
  EXPECT_EQ(anchorsOf(page), (std::set<std::string>{"title", "title-1"}));
  const std::vector<Link> links = linksOn(page, 0, page.lines.size());
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].target, "#title-1");
  EXPECT_FALSE(links[0].image);
  EXPECT_EQ(links[1].target, "p.png");
  EXPECT_TRUE(links[1].image);
  ASSERT_EQ(page.indented.size(), 1u);
  const std::vector<Command> commands = commandsOf(page.indented[0]);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].argv, (std::vector<std::string>{"culture_nolattice", "--version"}));
  EXPECT_EQ(commands[0].shown, (std::vector<std::string>{"culture_nolattice 0.1.0", "[c](nowhere)"}));
  EXPECT_TRUE(strayPrompts(page).empty());

  // Prompts that would not run: after prose, under a block's first line, in a fence.
  const Page stray = parsePage("stray.md", "text\n    $ a\n\n    b\n    $ c\n\n```\n$ d\n```\n");
  EXPECT_EQ(strayPrompts(stray), (std::vector<std::size_t>{2, 5, 8}));
}

// "..." stands for any text within a line, and a line "..." for any number of lines; elsewhere
// the lines must be equal.
TEST(Pages, ShownOutputMatchesAsTheConventionSays) {
  const struct {
    std::vector<std::string> shown;
    std::vector<std::string> got;
    bool matches;
  } cases[] = {
      {{"a", "b"}, {"a", "b"}, true},
      {{"a", "b"}, {"a", "b", "c"}, false},
      {{"a", "b"}, {"a"}, false},
      {{"a"}, {"a "}, false},
      {{"...", "done"}, {"done"}, true},
      {{"...", "done"}, {"1", "2", "done"}, true},
      {{"...", "done"}, {"1", "2"}, false},
      {{"x: ... runs, ..."}, {"x: 96 runs, 5s"}, true},
      {{"x: ... runs, ..."}, {"y: 96 runs, 5s"}, false},
      {{"a...b"}, {"ab"}, true},
      {{"a...b"}, {"a"}, false},
      {{}, {}, true},
      {{}, {"a"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& l : c.shown) shown += l + "|";
    EXPECT_EQ(linesMatch(c.shown, 0, c.got, 0), c.matches) << shown;
  }
}

// The list of pages above is every user page: README.md and docs/*.md.
TEST(Pages, EveryPageIsChecked) {
  std::set<std::string> found = {"README.md"};
  for (const auto& entry : fs::directory_iterator(sourceDir + "/docs"))
    if (entry.is_regular_file() && entry.path().extension() == ".md")
      found.insert("docs/" + entry.path().filename().string());
  EXPECT_EQ(found, std::set<std::string>(pages.begin(), pages.end()));
}

}  // namespace
