// Framework: the node store, the run variables, the module slots and the link operations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kovra/files.h"
#include "kovra/huge_pages.h"
#include "programs/description.h"

// The storage of a node's list. Lists are carved out of large blocks shared by many lists,
// so that a million short lists take no allocation header and no rounding each; a block goes
// back to the system when its last list is released.
struct ListRelease {
  void operator()(int64_t* entries) const noexcept;
};
using ListStorage = std::unique_ptr<int64_t[], ListRelease>;
// Room for count >= 1 entries: every entry 0, or (ForOverwrite) left unset.
ListStorage makeList(int64_t count);
ListStorage makeListForOverwrite(int64_t count);

// One node of the interaction graph. An entry m in nb is a link from this node to m.
struct t_node {
  int64_t n_nei = 0;  // entries in use in nb
  ListStorage nb;     // out-neighbours; room for at least n_nei, none when empty
};

// Run variables, shared by every module for the life of the process.
extern int64_t t;                  // current step
extern int64_t t_sim;              // last measured step (read as unsigned)
extern int64_t t_trans;            // transient steps (read as unsigned)
extern int64_t nn;                 // nodes and agents
extern std::vector<t_node, HugePageAllocator<t_node>> node;  // the interaction graph, nn records
extern int dynamicNetwork;         // nonzero: netDynamic follows every dynamic
extern uint32_t dim;               // dimension of the space
extern std::vector<std::vector<float>> pos;   // per-node coordinates, empty until set
extern std::vector<std::array<float, 2>> hv;  // per-node display coordinates, provided by a display
extern std::array<float, 4> poly_h;           // horizontal corners of the node polygon
extern std::array<float, 4> poly_v;           // vertical corners of the node polygon

// Cultural state that the statistics module reads (defined by the dynamics module).
extern uint32_t features;          // features of every culture
extern uint32_t traits;            // traits per feature
extern double B;                   // field probability ("Campo")
extern std::vector<int64_t> colores;  // recorded group sizes, nn + 1 entries
extern int64_t copies;             // feature copies made so far
extern int64_t lastCopy;           // step (counted from 1) of the most recent copy; 0 before any, -1 unknown
extern int endedFrozen;            // 1 once the absorbing-state check has ended the run

// The state as the observation options report it (filled by the dynamics module).
struct StateView {
  int64_t largest = 0;      // agents in the largest group of identical cultures
  int64_t second = 0;       // agents in the second largest (0 when there is one group)
  int64_t groups = 0;       // distinct cultures
  int64_t activeLinks = 0;  // links joining agents that agree on some but not all features; -1: not counted
  int64_t links = 0;        // links (ordered node and out-neighbour pairs, or pairs of distinct agents)
  int64_t fieldSame = 0;    // agents whose culture is the field's
  int64_t fieldActive = 0;  // agents the field can still change
};

// Space slot: the topology.
int readSpaceParameters(int argc, char** argv, int paramCntr, std::string& errorStr);
int64_t systemSize();
void setNeighbourhood();
int setPosition();
void setup_display(int& corners, int& b, int& c, float& extentH, float& extentV);
void setHV();
std::span<const programs::Parameter> spaceParameters();  // its positional parameters
// The files that the space's arguments (after argv[paramCntr]) name and that it reads, for the
// check that no output of the run is one of them; none for a space built from numbers alone.
std::vector<NamedFile> spaceFiles(int argc, char** argv, int paramCntr);
// The display coordinates of a space without a grid: every node in one column, node n at row n.
void setHVInOneColumn();

// A reader of parameters returns this, instead of the index of its last argument, when it
// refused a value with a line of its own: nothing else is printed, and the run ends with status 1.
constexpr int refusedParameters = -2;

// Local-dynamics slot: the cultural dynamics.
int readDynParameters(int argc, char** argv, int paramCntr, std::string& errorStr);
// The leading options of the model's variants: whether a name is one, taking one's value, and
// checking them as a whole once all are read. "" or the line that refuses them.
bool isModelOption(const std::string& name);
std::string takeModelOption(const std::string& name, const std::string& value);
std::string checkModelOptions();
// What a resumed run must find as it was, beyond the command line: the contents of a file the
// variants read (as name=checksum). Empty for the plain model.
std::vector<std::string> modelIdentity();
void dynamic();
int color(int64_t n);
std::span<const programs::Parameter> dynParameters();  // its positional parameters
// True when partners are the agents' out-neighbours (the network variant), false when any
// agent can meet any other (the unstructured population).
bool partnersFromLinks();
// The state as it stands; counting active links may take up to pairBudget culture
// comparisons beyond one per link, and is skipped (activeLinks -1) when it would take more.
void observeState(StateView& view, int64_t pairBudget);
// first[n]: the lowest-numbered agent with n's culture; size[first[n]]: that group's size
// (0 at every other index).
void cultureGroups(std::vector<int64_t>& first, std::vector<int64_t>& size);
// A hash of agent n's culture: equal cultures, equal hashes.
uint64_t cultureHash(int64_t n);
// The same for the connected domains: the agents joined through links whose two agents hold
// equal cultures, a one-way link joining its two ends; every group in an unstructured
// population.
void cultureDomains(std::vector<int64_t>& first, std::vector<int64_t>& size);
// The largest domain and the count of domains; false (and nothing counted) when that would
// take more than budget link comparisons. Cultures unchanged since the last count cost
// nothing.
struct DomainView {
  int64_t largest = 0;  // agents in the largest domain
  int64_t count = 0;    // domains
};
bool observeDomains(DomainView& view, int64_t budget);
// Agent n's traits as drawn (not the ranks the census keeps), features of them.
void cultureValues(int64_t n, int32_t* values);

// Network-dynamics slot.
int readNetDynParams(int argc, char** argv, int paramCntr, std::string& errorStr);
void netDynamic();

// Statistics slot.
void statistics();

// Driver.
int readArgs(int argc, char** argv);  // 1 when the whole command line was read
void allocate_lattice();              // nn empty records in node, no table
void runLoop();                       // transient, statistics, measured phase
struct LoopPosition;
void runLoopFrom(const LoopPosition* from);  // the same from a checkpoint's next step (all of it when null)
// The whole program: leading options, seeding, arguments, lattice, run. Returns the status.
int kovraMain(int argc, char** argv, const char* programName, const char* version);

// The graph as the steps read it: once the build is over the lists move into one table,
// node n's out-neighbours being to[start[n]] .. to[start[n + 1] - 1] in list order, and the
// node records are released. Entries are 32-bit while nn and the entry count lie below
// linkIndexLimit, else 64-bit.
template <class Index>
struct LinkTable {
  std::vector<Index, HugePageAllocator<Index>> start;  // nn + 1 offsets
  std::vector<Index, HugePageAllocator<Index>> to;     // the lists, one after another
};
extern LinkTable<uint32_t> links32;  // the table while the graph fits 32-bit entries
extern LinkTable<int64_t> links64;   // the table otherwise
extern bool linksFrozen;             // the lists are in a table and node is empty
extern bool wideLinks;               // the table in use is links64
extern int64_t linkIndexLimit;       // 2^31; a test lowers it to cross into 64-bit entries
extern int64_t cacheBytes;      // state bytes beyond which the steps fetch ahead (a core's L2)
extern int64_t coreCacheBytes;  // beyond which the lattice steps take their lists by formula
extern uint64_t linkTableGeneration;  // counts the freezes: a table made anew has a new number
// Moves every list into the table and releases the node records (nothing when frozen).
void freezeLinks();
// Moves the table back into nn node records (nothing when not frozen). Every link operation
// below does this first, so it works the same before and after a freeze.
void thawLinks();
// Node n's out-degree and its k-th out-neighbour, frozen or not.
int64_t degreeOf(int64_t n);
int64_t neighbourAt(int64_t n, int64_t k);

// Link operations on the node store. Node indices lie in 0 .. nn - 1.
int setLink(int64_t n, int64_t position, int64_t value);  // 1 when set, 0 outside the list
int64_t neighborNum(int64_t n, int64_t candidate);        // first position, or -1
int isNeighborOf(int64_t candidate, int64_t n);           // 1 when the link n -> candidate exists
int areNeighbors(int64_t a, int64_t b);                   // 1 when linked both ways
int addDirLink(int64_t a, int64_t b);                     // 1 when a -> b was added
int addSymLink(int64_t a, int64_t b);                     // 1 when a <-> b was added
int symRewire(int64_t n, int64_t o, int64_t w);           // 1 when n - o became n - w
void showLinks();                                         // every list on standard output

// Display frame shared by the topologies' setup_display: a unit-square node polygon of 4
// corners, b = c = 0 and the same extent both ways.
void setDisplayFrame(int& corners, int& b, int& c, float& extentH, float& extentV, float extent);
