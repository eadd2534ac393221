// Set-up shared by the in-process tests: argument vectors, the space reader, graphs, populations.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Rows = std::vector<std::vector<int32_t>>;
using List = std::vector<int64_t>;

// An argument vector pointing into args, ended by a null pointer.
std::vector<char*> argvOf(std::vector<std::string>& args);

struct SpaceRead {
  int last;            // what readSpaceParameters returned
  std::string out;     // what it printed
  std::string syntax;  // the syntax line it extended
};

// readSpaceParameters on spaceArgs placed after paramCntr other arguments, as the driver calls it.
SpaceRead readSpace(const std::vector<std::string>& spaceArgs, int paramCntr = 2);

// Replaces the node store by these lists: node i gets lists[i], nn their count.
void setLists(const std::vector<List>& lists);

// Node j's list, and every node's.
List listOf(int64_t j);
std::vector<List> allLists();

// Display positions of nodes 0, 1, ...: the column (0, n) of the topologies without a grid,
// or the rows of a square grid of `side` nodes a row, row after row.
using Positions = std::vector<std::array<float, 2>>;
Positions columnOf(int64_t count);
Positions gridOf(int64_t side);

// Runs setup_display on nn nodes without positions and checks what every topology's display
// shares (a unit-square node polygon of four corners, background and colour 0, `extent`
// both ways) and every node's position; then setHV alone writes the same positions. nn is
// positions.size().
void expectDisplay(float extent, const Positions& positions);

// nn agents with these cultures (trait values; rows of equal length), traitCount traits and
// field b, with the census, the first mode, the flags and test flags as initialisation leaves
// them. The check counter is left to the caller.
void setCultures(uint32_t traitCount, const Rows& rows, double b = 0.0);

// Every agent's culture as the store holds it (ranks), row after row.
std::vector<int32_t> allTraits();

// While alive, cultures set up afresh take `bytes` bytes a trait (1, 2 or 4) whatever their
// ranks: the width limits are lowered, and restored at the end.
class ForcedTraitWidth {
 public:
  explicit ForcedTraitWidth(int bytes);
  ~ForcedTraitWidth();
  ForcedTraitWidth(const ForcedTraitWidth&) = delete;
  ForcedTraitWidth& operator=(const ForcedTraitWidth&) = delete;

 private:
  int64_t limit8_, limit16_;
};
