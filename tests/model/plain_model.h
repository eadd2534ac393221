// Straightforward model of the four programs, kept beside the fast one to compare against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness/straight_stream.h"

// Everything here is written the plain way on purpose: linked census lists, all-pairs
// lattice, the walk from node 0, the relaxation from every source, all-pairs labelling,
// exchange sorts and edge lists read line by line. It shares no code with the programs.
namespace plain {

enum class Program { nolattice, smallworld, deltarandom, network };

// What a whole run printed and how it ended.
struct Result {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = 0;   // exit status
  int64_t copies = 0;  // feature copies the run made
};

// The model variants that the leading options --field, --field-culture, --noise and --initial
// ask for; the defaults are the plain model.
struct Variant {
  std::string field = "mode";        // mode, external or local
  std::vector<int32_t> fieldCulture;  // the external field's traits; empty: drawn
  double noise = 0;                   // the drift rate
  std::string initial = "uniform";    // uniform or poisson
  std::string initialFile;            // a cultures file to start from; "": none
  // The plain model only: the checks end no run, which then goes its full length.
  bool fullLength = false;
  // The leading options that ask for this variant, as a user writes them.
  std::vector<std::string> options() const;
};

// Runs a program's positional command line (argv[1..] = args, argv[0] = argv0) with the
// stream seeded by `seed`, as "--seed seed" does. Fatal errors end this run, not the process.
Result runProgram(Program program, const std::vector<std::string>& args, int64_t seed,
                  const std::string& argv0);
// The same under a model variant.
Result runProgram(Program program, const std::vector<std::string>& args, int64_t seed, const std::string& argv0,
                  const Variant& variant);

// The subtractive uniform stream and its typed draws, drawn one number at a time.
using Stream = StraightStream;

// One census record: a trait and how many agents hold it.
struct Record {
  int32_t data;
  int32_t key;
  Record* next;
};

// The census: one singly linked list of records per feature, 10000 heads.
class Census {
 public:
  static constexpr int heads = 10000;
  Census();
  ~Census();
  Census(const Census&) = delete;
  Census& operator=(const Census&) = delete;

  void insert(int32_t key, int32_t data, int32_t f);
  Record* remove(int32_t key, int32_t f);  // the list operation "delete"
  Record* find(int32_t key, int32_t f);
  void incre(int32_t q, int32_t f);
  void decre(int32_t q, int32_t f);
  void decre_t0(int32_t q, int32_t f);
  // Refreshes moda[f] for every f < features with copimoda[f] == 1; leaves the flags.
  void moda_t(uint32_t features, const std::vector<int32_t>& copimoda, std::vector<int32_t>& moda);
  // (key, data) of list f from its head.
  std::vector<std::pair<int32_t, int32_t>> list(int32_t f) const;
  std::string printList(int32_t f) const;

 private:
  Record* head[heads] = {};
  std::vector<Record*> owned;  // every record ever made, released with the census
};

// Cultures of nn agents, row i = agent i, all rows of the same length.
using Cultures = std::vector<std::vector<int32_t>>;
using Lists = std::vector<std::vector<int64_t>>;

// The initial cultural state that the dynamics reader makes for nn agents from `rng`:
// cultures, census lists (as (trait, count) from the head) and the first mode.
struct InitialState {
  Cultures x;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> census;
  std::vector<int32_t> moda;
};
InitialState initialState(int64_t nn, uint32_t features, uint32_t traits, Stream& rng);

// Labels and recorded sizes of the cultural groups: tmp after its sort, colores as recorded.
struct Labels {
  std::vector<int64_t> tmp;
  std::vector<int64_t> colores;
};
Labels labelNetwork(const Cultures& x);  // network variant: group sizes at first members
Labels labelMixed(const Cultures& x);    // unstructured variant: sizes minus one

// The field test: agents that agree with moda on some but not all features (-1 flag in
// *ncSet when none, or when B <= 0).
int64_t fieldTest(const Cultures& x, const std::vector<int32_t>& moda, double B, bool* ncSet);
// The pair test of the unstructured population: the number of agents with a later agent
// to interact with (0 when B >= 1).
int32_t pairTest(const Cultures& x, double B);
// The link test of the network: true when some listed link joins agents that agree on
// some but not all features.
bool anyActiveLink(const Cultures& x, const Lists& lists);

// The small-world lattice from the all-pairs build, before and after the rewiring pass,
// which draws from `rng`. side^dim must be small.
struct Lattice {
  int64_t radius = 0;  // the last entry of the shell table
  Lists built;
  Lists rewired;
};
Lattice smallWorld(uint32_t side, uint32_t dim, uint32_t kDegree, float p, char boundary, Stream& rng);

// The random network built by the walk, drawing from `rng`: its lists, everything it printed
// (FALLA and total lines), and 0 or the fatal error that ended the build (10).
struct Network {
  Lists lists;
  std::string out;
  std::string err;
  int status = 0;
};
Network deltaRandom(int64_t nn, float kBar, float p, char c, Stream& rng);

// An edge list's text read as culture_network reads the file `name`: every node's list
// (nn = the largest node + 1 of them), the number of links (lines), and "" or the fault line
// after "Error: ".
struct EdgeFile {
  Lists lists;
  int64_t links = 0;
  std::string fault;
};
EdgeFile edgeFile(const std::string& name, const std::string& text, bool undirected);

// The relaxation connectivity test: 1 when some node cannot reach some other along the lists.
int openLattice(const Lists& lists);

}  // namespace plain
