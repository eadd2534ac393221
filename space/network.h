// The network of culture_network, read from an edge-list file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The links of an edge list, in the order of the file, and its number of nodes (the largest
// node number + 1; 0 for a file without a link).
struct EdgeList {
  int64_t nodes = 0;
  std::vector<int64_t> from, to;
};

// Reads the text of an edge list named `name`: "" with the links in `list`, or the first fault
// as "NAME:LINE: reason".
std::string readEdgeList(const std::string& name, const std::string& text, EdgeList& list);
