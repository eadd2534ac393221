// libFuzzer target: culture_network's edge-list reader (readEdgeList), in process.
//
// Every input is the text of an edge-list file. A plain reader here, which shares no code with
// the module, says what the text holds: the links line by line and the number of nodes, or the
// line of the first fault. readEdgeList must agree: the same links in the same order and the
// same nodes when the plain reader accepts the text, and a fault "NAME:LINE: reason" on the same
// line, with the list left empty, when it refuses it. Any disagreement aborts, which makes the
// fuzzer save the input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "space/network.h"

extern "C" {
const char* __asan_default_options() { return "detect_leaks=0"; }
const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
}

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "edge-list reader: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// What the plain reader makes of a text: its links and nodes, or the line of its first fault.
struct Plain {
  int64_t faultLine = 0;  // 0 when the text is an edge list
  int64_t nodes = 0;
  std::vector<int64_t> from, to;
};

// A node number: digits only, at most the largest whose successor is still an int64_t
// (9223372036854775806), compared as text so that no arithmetic can overflow.
bool nodeNumber(const std::string& word, int64_t& value) {
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string digits = word.substr(std::min(word.find_first_not_of('0'), word.size() - 1));
  static const std::string most = "9223372036854775806";
  if (digits.size() > most.size() || (digits.size() == most.size() && digits > most)) return false;
  value = std::stoll(digits);
  return true;
}

// Lines end at '\n' (the last one may lack it); a line of blanks, or whose first non-blank
// character is '#', holds no link; any other holds exactly two node numbers between blanks.
Plain plainRead(const std::string& text) {
  Plain plain;
  int64_t line = 0, highest = -1;
  std::size_t start = 0;
  while (start < text.size()) {
    ++line;
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = start; i < end; ++i) {
      if (!blank(text[i])) {
        word += text[i];
        continue;
      }
      if (!word.empty()) words.push_back(word);
      word.clear();
    }
    if (!word.empty()) words.push_back(word);
    start = end + 1;
    if (words.empty() || words.front()[0] == '#') continue;
    int64_t a = 0, b = 0;
    if (words.size() != 2 || !nodeNumber(words[0], a) || !nodeNumber(words[1], b)) {
      plain.faultLine = line;
      return plain;
    }
    plain.from.push_back(a);
    plain.to.push_back(b);
    highest = std::max({highest, a, b});
  }
  plain.nodes = highest + 1;
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Plain plain = plainRead(text);
  EdgeList list;
  list.nodes = -5;  // whatever the list held before is replaced
  list.from.push_back(-1);
  const std::string fault = readEdgeList("f", text, list);
  if (plain.faultLine == 0) {
    if (!fault.empty()) fail("a valid edge list was refused", fault);
    if (list.from != plain.from || list.to != plain.to) fail("the links differ", std::to_string(list.from.size()));
    if (list.nodes != plain.nodes) fail("the nodes differ", std::to_string(list.nodes));
    return 0;
  }
  const std::string where = "f:" + std::to_string(plain.faultLine) + ": ";
  if (fault.compare(0, where.size(), where) != 0 || fault.size() == where.size())
    fail("the fault is not named on its line", where + " expected, got \"" + fault + "\"");
  if (fault.find('\n') != std::string::npos) fail("the fault spans lines", fault);
  return 0;
}
