// A network read from an edge-list file: one link per line, "from to", as non-negative
// decimal node numbers separated by blanks; lines whose first non-blank character is '#' are
// comments, and blank lines are allowed. nn is the largest node number + 1. Each node's list
// holds its links in the order of the file, which decides the partner a draw picks; an
// undirected file adds both directions, from -> to and to -> from, each where its line stands.
// Self-links and repeated links are kept as they are: the lists the other programs build may
// hold them, and their --network files must come back as the same lists.
#include "space/network.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "kovra/files.h"
#include "kovra/kovra.h"

namespace {

std::string networkFile;
bool undirected = false;
EdgeList edges;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string readEdgeList(const std::string& name, const std::string& text, EdgeList& list) {
  list = EdgeList{};
  // The largest node number: nn = largest + 1 must still be a count.
  constexpr uint64_t largest = static_cast<uint64_t>(INT64_MAX) - 1;
  const std::size_t size = text.size();
  std::size_t at = 0;
  int64_t lineNumber = 0;
  int64_t highest = -1;
  while (at < size) {
    ++lineNumber;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = size;
    std::size_t i = at;
    while (i < end && isBlank(text[i])) ++i;
    at = end + 1;
    if (i == end || text[i] == '#') continue;
    int64_t ends[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      while (i < end && isBlank(text[i])) ++i;
      const auto where = [&] { return name + ":" + std::to_string(lineNumber) + ": "; };
      if (i == end) {
        return where() + (k == 0 ? "no node number" : "one node number; a link is two: from to");
      }
      const std::size_t tokenStart = i;
      while (i < end && !isBlank(text[i])) ++i;
      const std::string token = text.substr(tokenStart, i - tokenStart);
      uint64_t value = 0;
      bool digits = true;
      bool tooLarge = false;
      for (const char c : token) {
        if (c < '0' || c > '9') {
          digits = false;
          break;
        }
        const auto d = static_cast<uint64_t>(c - '0');
        if (value > (largest - d) / 10) tooLarge = true;
        if (!tooLarge) value = value * 10 + d;
      }
      if (!digits) {
        return where() + "\"" + shown(token) + "\" is not a node number (a whole number from 0)";
      }
      if (tooLarge) {
        return where() + "node " + shown(token) + " is larger than " + std::to_string(largest);
      }
      ends[k] = static_cast<int64_t>(value);
    }
    while (i < end && isBlank(text[i])) ++i;
    if (i != end) {
      std::size_t j = i;
      while (j < end && !isBlank(text[j])) ++j;
      return name + ":" + std::to_string(lineNumber) + ": \"" + shown(text.substr(i, j - i)) +
             "\" after the link; a line holds only \"from to\" (networkx: write_edgelist(G, path, "
             "data=False))";
    }
    list.from.push_back(ends[0]);
    list.to.push_back(ends[1]);
    if (ends[0] > highest) highest = ends[0];
    if (ends[1] > highest) highest = ends[1];
  }
  list.nodes = highest + 1;
  return "";
}

std::span<const programs::Parameter> spaceParameters() { return programs::networkSpace; }

std::vector<NamedFile> spaceFiles(int argc, char** argv, int paramCntr) {
  if (paramCntr + 1 >= argc || argv[paramCntr + 1] == nullptr) return {};
  NamedFile file;
  file.option = "FILE";
  file.path = argv[paramCntr + 1];
  file.output = false;
  return {file};
}

int readSpaceParameters(int argc, char** argv, int paramCntr, std::string& errorStr) {
  errorStr += programs::namesOf(programs::networkSpace);
  const int p = paramCntr;
  if (argc <= p + 2) return -1;
  networkFile = argv[p + 1];
  const std::string kind = argv[p + 2];
  if (kind != "directed" && kind != "undirected") {
    std::printf("Error: %d-th arguments must be directed or undirected, not \"%s\"\n", p + 2,
                shown(kind).c_str());
    return -1;
  }
  undirected = kind == "undirected";
  std::string text, why;
  if (!readRegularFile(networkFile, text, why)) {
    std::printf("Error: %s: %s\n", shown(networkFile).c_str(), shown(why).c_str());
    return -1;
  }
  const std::string fault = readEdgeList(shown(networkFile), text, edges);
  if (!fault.empty()) {
    std::printf("Error: %s\n", fault.c_str());
    return -1;
  }
  nn = edges.nodes;
  dim = 1;
  std::printf("# Spatial Params\n");
  std::printf("#\tNetwork: %s\n", shown(networkFile).c_str());
  std::printf("#\tLinks: %" PRId64 " %s\n", static_cast<int64_t>(edges.from.size()), kind.c_str());
  std::printf("#\tSize: %" PRId64 "\n", nn);
  return p + 2;
}

int64_t systemSize() { return nn; }

void setNeighbourhood() {
  std::vector<int64_t> degree(static_cast<std::size_t>(nn), 0);
  const std::size_t count = edges.from.size();
  for (std::size_t e = 0; e < count; ++e) {
    ++degree[static_cast<std::size_t>(edges.from[e])];
    if (undirected) ++degree[static_cast<std::size_t>(edges.to[e])];
  }
  for (int64_t n = 0; n < nn; ++n) {
    node[n].n_nei = 0;
    node[n].nb = degree[static_cast<std::size_t>(n)] > 0 ? makeListForOverwrite(degree[static_cast<std::size_t>(n)])
                                                         : ListStorage{};
  }
  for (std::size_t e = 0; e < count; ++e) {
    t_node& a = node[edges.from[e]];
    a.nb[a.n_nei++] = edges.to[e];
    if (undirected) {
      t_node& b = node[edges.to[e]];
      b.nb[b.n_nei++] = edges.from[e];
    }
  }
  edges = EdgeList{};
}

int setPosition() {
  std::printf("### Warning: There is no positions in this lattice###\n");
  return 0;
}

void setup_display(int& corners, int& b, int& c, float& extentH, float& extentV) {
  setDisplayFrame(corners, b, c, extentH, extentV, static_cast<float>(nn));
  setHV();
}

void setHV() { setHVInOneColumn(); }
