// Straightforward model of the four programs: every algorithm in its plain, slow form.
#include "model/plain_model.h"

#include "model/plain_initial.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace plain {

// ---------------------------------------------------------------------------------------
// Census lists
// ---------------------------------------------------------------------------------------

Census::Census() = default;

// Frees the records through owned and not by walking the lists, since remove unlinks a record
// without freeing it.
Census::~Census() {
  for (Record* r : owned) delete r;
}

// Puts the record at the head, so a list runs from the latest insert to the earliest. moda_t
// relies on this order to break ties. Keys are not checked for duplicates; find would return the
// newest.
void Census::insert(int32_t key, int32_t data, int32_t f) {
  Record* r = new Record{data, key, head[f]};
  owned.push_back(r);
  head[f] = r;
}

// Unlinks the first record with this key and returns it, or nullptr if there is none. The census
// still owns the record, so a caller must not delete it.
Record* Census::remove(int32_t key, int32_t f) {
  Record* r = head[f];
  if (r == nullptr) return nullptr;
  if (r->key == key) {
    head[f] = r->next;
    return r;
  }
  Record* before = r;
  // The head has been dealt with above, so here a record before r always exists and can be linked
  // past it.
  for (r = r->next; r != nullptr; before = r, r = r->next)
    if (r->key == key) {
      before->next = r->next;
      return r;
    }
  return nullptr;
}

Record* Census::find(int32_t key, int32_t f) {
  for (Record* r = head[f]; r != nullptr; r = r->next)
    if (r->key == key) return r;
  return nullptr;
}

namespace {
// Turns a missing record into an exception, so that a census out of step with the cultures stops
// the run instead of dereferencing null.
Record* existing(Record* r) {
  if (r == nullptr) throw std::logic_error("census record missing");
  return r;
}
}  // namespace

void Census::incre(int32_t q, int32_t f) { existing(find(q, f))->data += 1; }

void Census::decre(int32_t q, int32_t f) { existing(find(q, f))->data -= 1; }

// Drops the trait's record if no agent holds it. A later incre or decre of a dropped trait throws,
// so this may run only after the agents have been counted.
void Census::decre_t0(int32_t q, int32_t f) {
  // The removed record stays owned by the census and is released with it.
  if (existing(find(q, f))->data == 0) remove(q, f);
}

// Recounts only the features flagged in copimoda and leaves the other modes as they are. The
// comparison is strict, so a tie goes to the record nearest the head. With traits 0, 1, 2 inserted
// in that order and counts 4, 1, 4, the list starts at 2 and the mode is 2, the highest tied
// trait.
void Census::moda_t(uint32_t features, const std::vector<int32_t>& copimoda, std::vector<int32_t>& moda) {
  for (uint32_t f = 0; f < features; ++f) {
    if (copimoda[f] != 1) continue;
    const Record* r = head[f];
    if (r == nullptr) continue;  // no agent: no record to take a mode from
    int32_t most = r->data;
    int32_t candidate = r->key;
    for (r = r->next; r != nullptr; r = r->next)
      if (r->data > most) {
        most = r->data;
        candidate = r->key;
      }
    moda[f] = candidate;
  }
}

std::vector<std::pair<int32_t, int32_t>> Census::list(int32_t f) const {
  std::vector<std::pair<int32_t, int32_t>> records;
  for (const Record* r = head[f]; r != nullptr; r = r->next) records.emplace_back(r->key, r->data);
  return records;
}

namespace {

void put(std::string& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats twice: once without a buffer to learn the length, then into a string of that size. The
// first pass uses up args, so the second needs its own copy.
void put(std::string& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // One byte more than the text, for the terminator vsnprintf writes; the resize below takes it
  // off again.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<std::size_t>(size));
  sink += text;
}

}  // namespace

// Writes the records in list order, newest insert first, with the feature number closing the line.
std::string Census::printList(int32_t f) const {
  std::string text;
  for (const Record* r = head[f]; r != nullptr; r = r->next) put(text, "\t%i,%i", r->key, r->data);
  put(text, " Feature=%i\n", f);
  return text;
}

// ---------------------------------------------------------------------------------------
// The model of one run
// ---------------------------------------------------------------------------------------

namespace {

// A fatal error: the run ends with this status.
struct Exit {
  // The number printed in the message, which runProgram also returns as the status.
  int code;
};

// Indexed by error code minus one, so the order is part of the output: code 2 prints the second
// text. A text added or moved also affects the range test in error_message.
const char* const errorTexts[] = {
    "Arguments syntax must be: \n\t [S_time] [Lattice_arg] [Loc_dyn_arg] [Glob_dyn_arg] [IC_arg]",
    "No enougth memory",
    "PGplot can't start",
    "IC file not found",
    "IC type not defined",
    "State out of range",
    "There is no nodes in the lattice",
    "nStates was not set",
    "nStates was setting previously",
    "It was not possible to create the lattice",
    "display_lattice() must be preceded by regiones_culturales()",
};

// Allocations beyond this many bytes are taken as failed. The programs measure against the
// machine's memory instead, so test sizes stay far from either bound.
constexpr double allocationLimit = 1099511627776.0;  // 2^40

// n_nei counts the entries in use. For random networks nb is allocated at full capacity first and
// is longer than n_nei until it fills, so loops over neighbours must stop at n_nei.
struct Node {
  int64_t n_nei = 0;
  std::vector<int64_t> nb;
};

// Holds all the state of one run. runProgram goes through readArgs, allocate_lattice,
// setNeighbourhood and runLoop in that order, and each step relies on sizes set by the one before.
// All random numbers come from the one stream rng, so adding, dropping or reordering a draw
// changes everything that follows it.
class Model {
 public:
  explicit Model(Program which) : program(which) {}

  Program program;
  std::string out, err;
  Stream rng;

  // Run variables.
  int64_t t = 0, t_sim = 0, t_trans = 0, nn = 0;
  // Out-lists of the agents; they stay empty for nolattice, where a partner is drawn from the
  // whole population.
  std::vector<Node> node;
  int dynamicNetwork = 1;
  uint32_t dim = 0;

  // Small-world lattice.
  uint32_t side = 0, kDegree = 0;
  float rewiring = 0;
  char boundary = 'O';
  // Scratch coordinates for dist2, kept between calls and resized when dim changes.
  std::vector<int64_t> nLabel, mLabel;

  // Random network.
  float kBar = 0, p = 0;
  char c = 'D';
  // Links arriving at each node, kept by buildNetwork so that walk can tell how many more a node
  // may receive.
  std::vector<int64_t> inDegree;

  // Network read from a file.
  bool undirected = false;
  std::vector<std::pair<int64_t, int64_t>> links;  // (from, to), one a line, in file order

  // Cultural state.
  uint32_t features = 0, traits = 0;
  double B = 0;
  Cultures x;
  // moda is the mode per feature as last counted; copimoda flags with 1 the features whose counts
  // changed since then; fea is copyRule's scratch list of differing features.
  std::vector<int32_t> moda, copimoda, fea;
  // Group sizes and group labels. Both have nn + 1 entries, because exchangeSort and statistics
  // use index nn as well.
  std::vector<int64_t> colores, tmp;
  // nc and nv turn -1 when a check finds that the field, or the partners, can change no agent.
  // contachequeo counts the steps towards the next such check.
  int32_t nc = 0, nv = 0, contachequeo = 0, change = 0, activo = 0;
  int64_t activocampo = 0, vecino = 0;
  int64_t copies = 0;  // feature copies made
  Census census;

  // Model variants. Under any of them the mode is counted afresh from the cultures, with no
  // census lists; the external field's culture is kept in `external`.
  Variant variant;
  bool lists = true;  // every variant at its default: the census lists keep the mode
  std::vector<int32_t> external;

  [[noreturn]] void error_message(int code) {
    if (code >= 1 && code <= 11)
      put(err, "Error %d: %s\n", code, errorTexts[code - 1]);
    else
      put(err, "Error %d: No defined\n", code);
    throw Exit{code};
  }

  // Works in double so that a huge count times the element size cannot overflow before it is
  // compared. A negative count is refused in the same way as one that is too large.
  void requireBytes(double count, double elemSize) {
    if (count < 0 || count * elemSize > allocationLimit) error_message(2);
  }

  // ---- driver -------------------------------------------------------------------------

  int readArgs(const std::vector<std::string>& argv) {
    // argv[0] is the program's name, so simT is argv[1] and tranT argv[2]. A return of 0 means the
    // command line was refused and the reason is already in out.
    const int argc = static_cast<int>(argv.size());
    std::string errorStr = "Syntax error:\t" + argv[0] + " simT tranT";
    if (argc < 4) {
      put(out, "Error: %s simTime tranTime spaceParams dynParams\n", argv[0].c_str());
      return 0;
    }
    unsigned long long simTime = 0, tranTime = 0;
    if (std::sscanf(argv[1].c_str(), "%llu", &simTime) != 1) {
      out += "Error: First argument doesn't looks like a time\n";
      return 0;
    }
    if (std::sscanf(argv[2].c_str(), "%llu", &tranTime) != 1) {
      out += "Error: Second argument doesn't looks like a time\n";
      return 0;
    }
    // The header prints the unsigned numbers as read, while the run uses them as signed ones. This
    // is how a count of 2^63 or more becomes negative.
    t_sim = static_cast<int64_t>(simTime);
    t_trans = static_cast<int64_t>(tranTime);
    out += "# Temporal Parameters\n";
    put(out, "#\tSimulation Time:\t%llu\n#\tTransient  Time:\t%llu\n", simTime, tranTime);

    // Each reader takes the index of the last argument already used and returns the index of the
    // last one it used itself, or a negative number when it refuses.
    int last = readSpaceParameters(argv, 2, errorStr);
    if (last == -1) {
      out += "Error reading space parameters\n";
      put(out, "%s dynParams\n", errorStr.c_str());
      return 0;
    }
    // Must come before the dynamic parameters are read, because readDynParameters already
    // allocates and draws the cultures of nn agents.
    nn = systemSize();
    last = readDynParameters(argv, last, errorStr);
    if (last == -2) return 0;  // refused with a line of its own
    if (last == -1) {
      out += "Error reading dynamic parameters\n";
      out += errorStr + "\n";
      return 0;
    }
    // The static network dynamics takes no argument.
    dynamicNetwork = 0;
    out += "# Static Network\n";
    // Accepted only if the last argument read is also the last one given. The warnings wait until
    // here, so a refused line gets none.
    if (last + 1 == argc) {
      warnPartialReads(argv);
      return 1;
    }
    out += "Error: To many parameters\n";
    out += errorStr + "\n";
    return 0;
  }

  // An accepted argument that its scanning format read only in part: one warning line each,
  // what sscanf read and what it left.
  void warnPartialReads(const std::vector<std::string>& argv) {
    // The slots follow the order of the command line, slot k describing argv[k + 1]. The formats
    // store nothing and only report through %n how many characters were read.
    struct Slot {
      const char* name;
      const char* format;
    };
    std::vector<Slot> slots = {{"simT", "%*llu%n"}, {"tranT", "%*llu%n"}};
    if (program == Program::nolattice) slots.push_back({"size", "%*ld%n"});
    if (program == Program::smallworld)
      slots.insert(slots.end(), {{"side", "%*u%n"}, {"dim", "%*u%n"}, {"kDegree", "%*u%n"}, {"p", "%*f%n"},
                                 {"boundary", "%*c%n"}});
    if (program == Program::deltarandom)
      slots.insert(slots.end(), {{"nn", "%*ld%n"}, {"k", "%*f%n"}, {"p", "%*f%n"}, {"J/D", "%*c%n"}});
    // The file name and the kind of links are taken whole, never scanned.
    if (program == Program::network) slots.insert(slots.end(), {{"FILE", nullptr}, {"links", nullptr}});
    slots.insert(slots.end(), {{"Features", "%*u%n"}, {"Traits", "%*u%n"}, {"B", "%*lf%n"}});
    for (std::size_t k = 0; k < slots.size() && k + 1 < argv.size(); ++k) {
      if (slots[k].format == nullptr) continue;
      const std::string& text = argv[k + 1];
      // Stays -1 if the scan stops before %n. For "12ab" it becomes 2, and the warning says that
      // "12" was read and "ab" ignored.
      int used = -1;
      std::sscanf(text.c_str(), slots[k].format, &used);
      if (used < 0 || static_cast<std::size_t>(used) >= text.size()) continue;
      const auto at = static_cast<std::size_t>(used);
      err += "Warning: " + std::string(slots[k].name) + " \"" + escaped(text) + "\" is read as \"" +
             escaped(text.substr(0, at)) + "\"; \"" + escaped(text.substr(at)) + "\" is ignored\n";
    }
  }

  // The text on one line: \n, \t, other control bytes as \xNN, and \ and " behind a backslash.
  static std::string escaped(const std::string& text) {
    // Two hex digits are always written, high half first, so byte 0x1b shows as \x1b.
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '\\' || c == '"')
        out += std::string("\\") + c;
      else if (c == '\n')
        out += "\\n";
      else if (c == '\t')
        out += "\\t";
      else if (u < 0x20 || u == 0x7f)
        out += std::string("\\x") + hex[u >> 4] + hex[u & 15];
      else
        out += c;
    }
    return out;
  }

  void allocate_lattice() {
    requireBytes(static_cast<double>(nn), 16);
    node.assign(static_cast<std::size_t>(nn), Node{});
  }

  // The transient runs t from -t_trans up to -1, then the measured steps run from 1 to t_sim. The
  // statistics call in between sees t = 0 and so prints only when t_sim is 0.
  void runLoop() {
    const bool withNetDynamic = dynamicNetwork != 0;  // always clear: the network is static
    bool endedEarly = false;
    // A count of 2^63 or more reads as negative and runs no step.
    if (t_trans >= 0) {
      t = -t_trans;
      // A check inside dynamic ends the run by setting t to t_sim, so a changed t is the sign that
      // the transient is over. The measured loop then starts again at t = 1.
      while (t < 0) {
        const int64_t before = t;
        dynamic();
        if (withNetDynamic) throw std::logic_error("network dynamics called");
        if (t != before) {
          // dynamic moved t to t_sim: the transient ends, and t then lies past t_sim.
          endedEarly = true;
          break;
        }
        t = t + 1;
      }
    }
    if (!endedEarly) statistics();
    for (t = 1; t <= t_sim;) {
      dynamic();
      statistics();
      // With t_sim at the largest 64-bit value the loop condition could never fail, and the
      // increment would overflow.
      if (t == std::numeric_limits<int64_t>::max()) break;
      t = t + 1;
    }
  }

  // ---- space slot ---------------------------------------------------------------------

  int readSpaceParameters(const std::vector<std::string>& argv, int paramCntr, std::string& errorStr) {
    switch (program) {
      case Program::nolattice: return readNoLattice(argv, paramCntr, errorStr);
      case Program::smallworld: return readSmallWorld(argv, paramCntr, errorStr);
      case Program::deltarandom: return readDeltaRandom(argv, paramCntr, errorStr);
      case Program::network: return readNetwork(argv, paramCntr, errorStr);
    }
    return -1;
  }

  // Side to the power dim for the lattice; the other programs have read nn directly. Side 4 with
  // dim 3 goes 4, 16, 64. With dim 0 the loop does not run and the size is side itself.
  int64_t systemSize() {
    if (program != Program::smallworld) return nn;
    // side multiplied dim - 1 times; a size beyond the signed 64-bit range cannot be stored.
    uint64_t size = side;
    // Stopping at sizes 0 and 1 keeps the division below away from a zero side and skips up to
    // 2^32 useless rounds, as the product would not change.
    for (uint32_t i = 1; i < dim && size > 1; ++i) {
      // Compares by division before multiplying, so the product itself never overflows.
      if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / side) error_message(2);
      size *= side;
    }
    if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) error_message(2);
    return static_cast<int64_t>(size);
  }

  // Fills the lists that allocate_lattice made empty. For smallworld and deltarandom this draws
  // from rng after the cultures were drawn, so the two steps cannot be swapped.
  void setNeighbourhood() {
    switch (program) {
      case Program::nolattice:
        for (int64_t i = 0; i < nn; ++i) node[i] = Node{};
        break;
      case Program::smallworld:
        buildLattice();
        rewire();
        break;
      case Program::deltarandom: buildNetwork(); break;
      case Program::network: listLinks(); break;
    }
  }

  // Unstructured population.
  int readNoLattice(const std::vector<std::string>& argv, int paramCntr, std::string& errorStr) {
    const int argc = static_cast<int>(argv.size());
    // The usage text grows before any check, so a refusal shows the syntax up to and including the
    // group of arguments that failed.
    errorStr += " size";
    if (paramCntr + 1 >= argc) return -1;
    long size = 0;
    if (std::sscanf(argv[paramCntr + 1].c_str(), "%ld", &size) != 1) {
      put(out, "Error: %d-th arguments doesn't look like a system size\n", paramCntr + 1);
      return -1;
    }
    nn = size;
    out += "# Spatial Params\n";
    put(out, "#\tSize: %ld\n", size);
    dim = 1;
    return paramCntr + 1;
  }

  // Small-world lattice.
  int readSmallWorld(const std::vector<std::string>& argv, int p5, std::string& errorStr) {
    const int argc = static_cast<int>(argv.size());
    errorStr += " side dim kDegree P (O)pen/(P)eriodic";
    if (argc <= p5 + 5) return -1;
    if (std::sscanf(argv[p5 + 1].c_str(), "%u", &side) != 1) {
      put(out, "Error: %d-th arguments doesn't look like a side length\n", p5 + 1);
      return -1;
    }
    if (std::sscanf(argv[p5 + 2].c_str(), "%u", &dim) != 1) {
      put(out, "Error: %d-th arguments doesn't look like a dimension\n", p5 + 2);
      return -1;
    }
    // No shell at all leaves no radius to link within: refused like a number that is no count.
    if (std::sscanf(argv[p5 + 3].c_str(), "%u", &kDegree) != 1 || kDegree == 0) {
      put(out, "Error: %d-th arguments doesn't look like number of neibour\n", p5 + 3);
      return -1;
    }
    // NaN needs its own test, because both range comparisons are false for it and would let it
    // through.
    if (std::sscanf(argv[p5 + 4].c_str(), "%f", &rewiring) != 1 || std::isnan(rewiring) || rewiring > 1 ||
        rewiring < 0) {
      put(out, "Error: %d-th arguments doesn't look like a probability\n", p5 + 4);
      return -1;
    }
    char b = 0;
    if (std::sscanf(argv[p5 + 5].c_str(), "%c", &b) != 1 || (b != 'O' && b != 'o' && b != 'P' && b != 'p')) {
      put(out, "Error: %d-th arguments doesn't look like a boundary cond.\n", p5 + 5);
      return -1;
    }
    // The rest of the model compares against the capital letter only.
    boundary = b == 'o' ? 'O' : b == 'p' ? 'P' : b;
    put(out, "# Spatial Params\n#\tSize: %u^%u\n#\tkDegree:  %u\n#\tp:   %f\n", side, dim, kDegree,
        static_cast<double>(rewiring));
    put(out, "#\tBoundary: %c\n", boundary);
    return p5 + 5;
  }

  // Splits an agent's number into coordinates, the fastest-running one first. With side 4 and dim
  // 2, agent 6 is at (2, 1).
  void n_to_label(int64_t n, std::vector<int64_t>& label) {
    for (uint32_t i = 0; i < dim; ++i) {
      label[i] = n % static_cast<int64_t>(side);
      n = n / static_cast<int64_t>(side);
    }
  }

  // Squared distance between two agents, never its root. On a periodic lattice each coordinate
  // takes the shorter way round: with side 5, positions 0 and 4 differ by 4, the way round is 1,
  // and the term is 1 instead of 16.
  float dist2(int64_t n, int64_t m) {
    if (nLabel.size() != dim) {
      nLabel.assign(dim, 0);
      mLabel.assign(dim, 0);
    }
    n_to_label(n, nLabel);
    n_to_label(m, mLabel);
    if (dim == 0) return 0;
    int64_t sum = 0;
    for (uint32_t i = 0; i < dim; ++i) {
      const int64_t d = nLabel[i] - mLabel[i];
      int64_t term = d * d;
      if (boundary == 'P') {
        const int64_t wrapped = static_cast<int64_t>(side) - (d < 0 ? -d : d);
        if (wrapped * wrapped < term) term = wrapped * wrapped;
      }
      sum += term;
    }
    return static_cast<float>(sum);
  }

  // A squared distance, comparable with dist2 directly: agents at most this far apart are linked
  // when the lattice is built.
  int64_t radius = 0;

  // Finds the kDegree-th smallest distinct squared distance from agent 0, then links each agent to
  // all others within it. On an open 4 by 4 lattice the table begins 1, 2, 4, so kDegree 1 links
  // the nearest agents along the axes and kDegree 2 adds the diagonal ones.
  void buildLattice() {
    // The shell table has kDegree entries. Beyond nn - 1 of them there is no further distinct
    // distance, so the entries past the first nn all keep nn * nn: nn entries answer the same.
    const int64_t entries =
        static_cast<int64_t>(kDegree) < (nn > 0 ? nn : 1) ? static_cast<int64_t>(kDegree) : (nn > 0 ? nn : 1);
    std::vector<int64_t> table(static_cast<std::size_t>(entries), nn * nn);
    // Keeps the table ascending and free of repeats. A distance already present fails the test
    // against the entry before it, so it is never inserted twice.
    for (int64_t i = 1; i < nn; ++i) {
      const auto d = static_cast<int64_t>(dist2(i, 0));
      for (int64_t e = 0; e < entries; ++e) {
        if (!(d < table[e])) continue;
        if (e == 0 || table[e - 1] < d) {
          // Shifts from the end to make room at e; the largest entry drops out.
          for (int64_t s = entries - 1; s > e; --s) table[s] = table[s - 1];
          table[e] = d;
          break;
        }
      }
    }
    // If there are fewer distinct distances than entries, this is still the filler nn * nn, and
    // everyone is linked to everyone. A periodic ring of 4 has only the distances 1 and 4, so
    // kDegree 3 gives 16.
    radius = table[entries - 1];
    const auto limit = static_cast<float>(radius);
    for (int64_t j = 0; j < nn; ++j) {
      node[j].n_nei = 0;
      // Counts first and fills in a second pass, because setLink refuses positions at or beyond
      // n_nei. Both passes must use the same test. The lists come out in ascending order.
      int64_t count = 0;
      for (int64_t k = 0; k < nn; ++k)
        if (k != j && dist2(j, k) <= limit) ++count;
      node[j].nb.assign(static_cast<std::size_t>(count), 0);
      node[j].n_nei = count;
      int64_t m = 0;
      for (int64_t k = 0; k < nn; ++k)
        if (k != j && dist2(j, k) <= limit) setLink(j, m++, k);
    }
  }

  // Overwrites an existing entry only; a position outside the list returns 0 and changes nothing.
  int setLink(int64_t n, int64_t position, int64_t value) {
    if (position < 0 || position > node[n].n_nei - 1) return 0;
    node[n].nb[position] = value;
    return 1;
  }

  int isNeighborOf(int64_t candidate, int64_t n) {
    for (int64_t k = 0; k < node[n].n_nei; ++k)
      if (node[n].nb[k] == candidate) return 1;
    return 0;
  }

  // Moves the link between n and o so that it joins n and w instead. Returns 0 with all lists
  // untouched if w is o, n itself or already a neighbour of n; rewire then draws another w.
  int symRewire(int64_t n, int64_t o, int64_t w) {
    if (w == o || w == n) return 0;
    if (isNeighborOf(w, n)) return 0;
    // An empty list at o cannot lose the link's other end.
    if (node[o].n_nei == 0) return 0;
    for (int64_t k = 0; k < node[n].n_nei; ++k)
      if (node[n].nb[k] == o) {
        // The new neighbour takes the old one's place in n's list, while w gets n at its end. List
        // order matters, since later steps pick neighbours by position.
        node[n].nb[k] = w;
        break;
      }
    node[w].nb.push_back(n);
    node[w].n_nei += 1;
    const int64_t count = node[o].n_nei - 1;
    if (count >= 1) {
      // The last entry of o fills the gap left by n. If n is itself the last entry, the loop finds
      // nothing and the resize below removes it.
      for (int64_t k = 0; k < count; ++k)
        if (node[o].nb[k] == n) {
          node[o].nb[k] = node[o].nb[count];
          break;
        }
    }
    node[o].nb.resize(static_cast<std::size_t>(count));
    node[o].n_nei = count;
    return 1;
  }

  // Lists hold no self-link and no node twice, from the build on and through every move, so
  // a list of nn - 1 entries names every other node.
  bool linkedToEveryOther(int64_t n) { return node[n].n_nei == nn - 1; }

  // Goes through every list entry and moves its link with probability rewiring. The lists change
  // during the loop, so n_nei is read afresh each time. A link stands in the lists of both its
  // ends, so one that is left alone gets a draw from each side.
  void rewire() {
    for (int64_t j = 0; j < nn; ++j)
      for (int64_t k = 0; k < node[j].n_nei; ++k) {
        const float u = rng.float_unif(0, 1);
        if (!(rewiring > u)) continue;
        // Decides which end stays: 1 keeps j, 0 keeps the neighbour, and the other end is
        // replaced.
        const int32_t o = rng.int_unif(0, 1);
        const int64_t keeper = o == 1 ? j : node[j].nb[k];
        const int64_t old = o == 1 ? node[j].nb[k] : j;
        // A keeper linked to every other node has no new end to move to.
        if (linkedToEveryOther(keeper)) continue;
        // Draws until a move succeeds. This can finish because the keeper still has at least one
        // agent it is not linked to, and the old end lists the keeper, so its list is not empty.
        while (symRewire(keeper, old, rng.long_unif(0, nn - 1)) == 0) {
        }
      }
  }

  // Random network.
  int readDeltaRandom(const std::vector<std::string>& argv, int i, std::string& errorStr) {
    const int argc = static_cast<int>(argv.size());
    errorStr += " nn k p J/D";
    if (argc <= i + 4) return -1;
    long size = 0;
    const int got = std::sscanf(argv[i + 1].c_str(), "%ld", &size);
    if (got == 1) nn = size;
    if (got != 1 || size < 0) {
      put(out, "Error: %d-th arguments doesn't look like the system size\n", i + 1);
      return -1;
    }
    // Non-finite values are no number of links or probability either.
    if (std::sscanf(argv[i + 2].c_str(), "%f", &kBar) != 1 || !std::isfinite(kBar) || kBar < 1) {
      put(out, "Error: %d-th arguments doesn't look like a number of links\n", i + 2);
      return -1;
    }
    if (std::sscanf(argv[i + 3].c_str(), "%f", &p) != 1 || !std::isfinite(p) || p < 0 || p > 1) {
      put(out, "Error: %d-th arguments doesn't look like a probability\n", i + 3);
      return -1;
    }
    char ch = 0;
    if (std::sscanf(argv[i + 4].c_str(), "%c", &ch) != 1 || (ch != 'J' && ch != 'j' && ch != 'D' && ch != 'd')) {
      put(out, "Error: %d-th arguments doesn't look like J/D character\n", i + 4);
      return -1;
    }
    // buildNetwork compares with the capital J only.
    c = ch == 'j' ? 'J' : ch == 'd' ? 'D' : ch;
    put(out, "# Spatial Params\n#\tSize: %ld\n", static_cast<long>(nn));
    put(out, "#\tLinks promedio: %f\n", static_cast<double>(kBar));
    put(out, "#\tProb. Asimetria: %f\n", static_cast<double>(p));
    out += c == 'J' ? "#\tJoined graph\n" : "#\tDisjoined graph\n";
    return i + 4;
  }

  // Looks in one direction only: true if row's list names value, whatever value's own list says.
  int isLinked(int64_t row, int64_t value) {
    for (int64_t k = 0; k < node[row].n_nei; ++k)
      if (node[row].nb[k] == value) return 1;
    return 0;
  }

  // The walk: r from 1 to bound, reduced by each node's free capacity until it is used up.
  int64_t walk(bool outSide, int64_t bound) {
    // Picks a node with a chance proportional to its free places, out-links or in-links. With kBar
    // 2 and out-degrees 2, 1, 0 the free places are 0, 1, 2. For r = 2 the rest goes 2, 1, -1, and
    // node 2 is returned. bound must be the total still free.
    int64_t r = rng.long_unif(1, bound);
    for (int64_t i = 0; i < nn; ++i) {
      const float f = kBar - static_cast<float>(outSide ? node[i].n_nei : inDegree[i]);
      r = static_cast<int64_t>(static_cast<float>(r) - f);
      if (r <= 0) return i;
    }
    // Reached only if bound exceeds the capacity left in the lists.
    throw std::logic_error("the walk went past the last node");
  }

  // Adds an entry within the places buildNetwork allocated; the list never grows here.
  void append(int64_t row, int64_t value) {
    if (node[row].n_nei >= static_cast<int64_t>(node[row].nb.size()))
      throw std::logic_error("out-list full");
    node[row].nb[node[row].n_nei] = value;
    node[row].n_nei += 1;
  }

  // Places S entries as two-way pairs and then A one-way links. Each end is chosen by walk, and
  // choices that would repeat a link or join a node to itself are thrown away.
  void buildNetwork() {
    // Computed in float like kBar, and the counts below come from this rounded value.
    const float X = static_cast<float>(nn) * kBar;
    // Totals that no signed 64-bit count holds, or lists beyond memory, cannot be made.
    if (!(X < 9223372036854775808.0f)) error_message(2);
    // A list may need the next whole number above kBar. With 1.5 a node holding one link still has
    // 0.5 free, can be chosen again, and ends with two.
    const double room = std::ceil(static_cast<double>(kBar));
    if (nn > 0) requireBytes(static_cast<double>(nn), 8 * room + 24);
    const auto b = static_cast<int64_t>(X);
    // Halving, cutting to a whole number and doubling makes S even, as each pair uses two entries.
    // With 10 nodes, kBar 2 and p 0.5, X is 20, S is 2 * 5 = 10 and A is 10.
    const int64_t S = 2 * static_cast<int64_t>((1 - p) * X * 0.5f);
    const int64_t A = b - S;
    inDegree.assign(static_cast<std::size_t>(nn), 0);
    for (int64_t i = 0; i < nn; ++i) {
      node[i].nb.assign(static_cast<std::size_t>(room), 0);
      node[i].n_nei = 0;
    }
    int attempts = 0;
    for (;;) {
      // Counts rejected choices in a row and restarts at each link placed. At 1000 the attempt
      // stops, and the second loop is then skipped too.
      int falla = 0;
      int64_t j = 0;
      while (falla < 1000 && j < S) {
        const int64_t k = walk(true, b - j);
        const int64_t l = walk(false, b - j);
        if (k == l || isLinked(k, l) == 1) {
          ++falla;
        } else {
          append(k, l);
          append(l, k);
          inDegree[l] += 1;
          inDegree[k] += 1;
          falla = 0;
          // A pair uses two out-places and two in-places, so j grows by 2 and b - j stays the
          // total still free.
          j += 2;
        }
      }
      while (falla < 1000 && j < b) {
        const int64_t k = walk(true, b - j);
        const int64_t l = walk(false, b - j);
        // Unlike the loop above, this also refuses a link whose reverse exists, which would
        // otherwise turn a one-way link into a pair.
        if (k == l || isLinked(k, l) == 1 || isLinked(l, k) == 1) {
          ++falla;
        } else {
          append(k, l);
          inDegree[l] += 1;
          falla = 0;
          j += 1;
        }
      }
      put(out, "FALLA: %d\n", falla);
      // A joined graph must let every node reach every other. If not, the lists are emptied and
      // the whole build starts again with fresh draws, up to 1000 attempts; each attempt prints
      // its own FALLA line.
      if (c == 'J' && openLattice() == 1) {
        for (int64_t i = 0; i < nn; ++i) {
          node[i].n_nei = 0;
          inDegree[i] = 0;
          for (int64_t& slot : node[i].nb) slot = -1;
        }
        if (++attempts == 1000) error_message(10);
        continue;
      }
      // Even a graph that passed the joined test is refused if its links could not all be placed.
      if (falla >= 1000) error_message(10);
      break;
    }
    put(out, "#\t\tNo. Links simetricos:  %ld\n", static_cast<long>(S));
    put(out, "#\t\tNo. Links asimetricos: %ld\n", static_cast<long>(A));
    put(out, "#\t\tNo. Links %ld\n", static_cast<long>(b));
    // The share of one-way links among all entries, 10 of 20 giving 0.5.
    const float fraction = 1 - static_cast<float>(S) / static_cast<float>(b);
    put(out, "# \t\tFrac. Lynks asimetricos %g\n", static_cast<double>(fraction));
  }

  // Returns 1 if some node cannot reach some other one along the direction of the links, else 0.
  // From each start it lowers hop counts over all links until a full pass changes nothing.
  int openLattice() {
    std::vector<int32_t> hop(static_cast<std::size_t>(nn));
    if (nn == 0) return 0;
    for (int64_t s = 0; s < nn; ++s) {
      // nn + 1 marks a node not reached yet. Real hop counts stay below nn, so the mark cannot be
      // confused with one.
      for (int32_t& h : hop) h = static_cast<int32_t>(nn + 1);
      hop[s] = 0;
      bool changed = true;
      while (changed) {
        changed = false;
        for (int64_t k = 0; k < nn; ++k) {
          if (hop[k] > nn) continue;
          for (int64_t e = 0; e < node[k].n_nei; ++e) {
            const int64_t l = node[k].nb[e];
            if (hop[l] > hop[k] + 1) {
              hop[l] = hop[k] + 1;
              changed = true;
            }
          }
        }
      }
      for (int64_t k = 0; k < nn; ++k)
        if (hop[k] > nn) return 1;
    }
    return 0;
  }

  // Network read from a file.
  int readNetwork(const std::vector<std::string>& argv, int paramCntr, std::string& errorStr) {
    const int argc = static_cast<int>(argv.size());
    errorStr += " FILE links";
    if (argc <= paramCntr + 2) return -1;
    const std::string& file = argv[paramCntr + 1];
    const std::string& kind = argv[paramCntr + 2];
    // The kind is checked before the file is touched, so a wrong word is reported even if the file
    // is also unreadable.
    if (kind != "directed" && kind != "undirected") {
      put(out, "Error: %d-th arguments must be directed or undirected, not \"%s\"\n", paramCntr + 2,
          oneLineName(kind).c_str());
      return -1;
    }
    undirected = kind == "undirected";
    std::string text, why;
    if (!readWholeFile(file, text, why)) {
      out += "Error: " + oneLineName(file) + ": " + why + "\n";
      return -1;
    }
    const std::string fault = readLinks(oneLineName(file), text);
    if (!fault.empty()) {
      out += "Error: " + fault + "\n";
      return -1;
    }
    // The size is the largest node number plus one. A single link from 0 to 5 gives 6 nodes, of
    // which 1 to 4 have no links. A file with no links leaves 0, which runProgram ends with error
    // 7.
    nn = 0;
    for (const auto& [from, to] : links) nn = std::max(nn, std::max(from, to) + 1);
    dim = 1;
    put(out, "# Spatial Params\n#\tNetwork: %s\n#\tLinks: %lld %s\n#\tSize: %lld\n", oneLineName(file).c_str(),
        static_cast<long long>(links.size()), kind.c_str(), static_cast<long long>(nn));
    return paramCntr + 2;
  }

  // A file name or a field of a file on one line: the backslash doubled, every control byte
  // as \xNN.
  static std::string oneLineName(const std::string& text) {
    std::string shown;
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '\\')
        shown += "\\\\";
      else if (u < 0x20 || u == 0x7f)
        put(shown, "\\x%02x", static_cast<unsigned>(u));
      else
        shown += c;
    }
    return shown;
  }

  // The whole file, or why it cannot be read in the words of the programs: anything but a
  // regular file is refused by its kind before it is opened.
  static bool readWholeFile(const std::string& path, std::string& text, std::string& why) {
    namespace fs = std::filesystem;
    // With an error code status does not throw. A path that does not exist has none of the kinds
    // below and goes on to the open, which supplies the reason.
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    const char* kind = type == fs::file_type::directory   ? "a directory"
                       : type == fs::file_type::character ? "a character device, not a regular file"
                       : type == fs::file_type::block     ? "a block device, not a regular file"
                       : type == fs::file_type::fifo      ? "a FIFO, not a regular file"
                       : type == fs::file_type::socket    ? "a socket, not a regular file"
                                                          : nullptr;
    if (kind != nullptr) {
      why = "\"" + path + "\" is " + kind;
      return false;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // Saved at once, since building the message may itself change errno.
      const int code = errno;
      why = "cannot read \"" + path + "\": " + std::strerror(code);
      return false;
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    text = whole.str();
    return true;
  }

  // Why a field of a line is no node number, or "": decimal digits only, at most
  // 9223372036854775806, so that nn = largest + 1 is still a count.
  static std::string nodeFault(const std::string& field) {
    if (field.find_first_not_of("0123456789") != std::string::npos)
      return "\"" + oneLineName(field) + "\" is not a node number (a whole number from 0)";
    // Leading zeros are dropped so that numbers can be compared as text: the longer one is larger,
    // and at equal length the order of the digits decides. A field that passes also fits stoll in
    // readLinks.
    const std::size_t first = field.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? "0" : field.substr(first);
    const std::string largest = "9223372036854775806";
    if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
      return "node " + field + " is larger than " + largest;
    return "";
  }

  // The links of the text, line by line and field by field: "" or the first fault as
  // "NAME:LINE: reason".
  std::string readLinks(const std::string& name, const std::string& text) {
    links.clear();
    std::istringstream lines(text);
    std::string line;
    // Blank lines and comments count too, so the number in a message is the line's number in the
    // file.
    for (int64_t number = 1; std::getline(lines, line); ++number) {
      const std::string at = name + ":" + std::to_string(number) + ": ";
      std::istringstream fields(line);
      std::string from, to, more;
      // Reading by fields skips leading blanks, so an indented # also opens a comment. A # after a
      // complete link is refused as extra text.
      if (!(fields >> from) || from[0] == '#') continue;  // blank, or a comment
      if (const std::string why = nodeFault(from); !why.empty()) return at + why;
      if (!(fields >> to)) return at + "one node number; a link is two: from to";
      if (const std::string why = nodeFault(to); !why.empty()) return at + why;
      if (fields >> more)
        return at + "\"" + oneLineName(more) +
               "\" after the link; a line holds only \"from to\" (networkx: write_edgelist(G, path, data=False))";
      links.emplace_back(std::stoll(from), std::stoll(to));
    }
    return "";
  }

  // Every node's list: its links in the order of the lines; an undirected line also adds the
  // way back, at the same place.
  void listLinks() {
    // Repeated lines and links from a node to itself are kept, so a neighbour listed twice is met
    // twice as often.
    for (const auto& [from, to] : links) {
      node[from].nb.push_back(to);
      if (undirected) node[to].nb.push_back(from);
    }
    // Set once all links are in, because the loops over neighbours go by n_nei and not by the
    // vector's size.
    for (Node& n : node) n.n_nei = static_cast<int64_t>(n.nb.size());
  }

  // ---- cultural dynamics ------------------------------------------------------------

  int readDynParameters(const std::vector<std::string>& argv, int paramCntr, std::string& errorStr) {
    // Checks the last three arguments, then a given field culture, and prints its header only when
    // all are accepted. Returns -2 where the message is complete and readArgs must add no usage
    // lines.
    const int argc = static_cast<int>(argv.size());
    errorStr += " Features Traits B";
    if (paramCntr + 3 >= argc) return -1;
    // The census has 10000 heads; trait values are signed 32-bit and need at least one.
    if (std::sscanf(argv[paramCntr + 1].c_str(), "%u", &features) != 1 || features > 10000) {
      put(out, "Error: %d-th arguments doesn't look like number of features\n", paramCntr + 1);
      return -1;
    }
    if (std::sscanf(argv[paramCntr + 2].c_str(), "%u", &traits) != 1 || traits == 0 || traits > 2147483647u) {
      put(out, "Error: %d-th arguments doesn't look like number of traits\n", paramCntr + 2);
      return -1;
    }
    if (std::sscanf(argv[paramCntr + 3].c_str(), "%lf", &B) != 1 || std::isnan(B) || B < 0 || B > 1) {
      put(out, "Error: %d-th arguments doesn't look like a probability\n", paramCntr + 3);
      return -1;
    }
    if (!variant.fieldCulture.empty()) {
      if (variant.fieldCulture.size() != features) {
        put(out, "Error: --field-culture needs %u traits, one per feature, not %zu\n", features,
            variant.fieldCulture.size());
        return -2;
      }
      for (const int32_t q : variant.fieldCulture)
        if (q >= static_cast<int64_t>(traits)) {
          put(out, "Error: --field-culture needs traits below Traits (%u), not %d\n", traits, q);
          return -2;
        }
    }
    out += "# Intercation Params\n";
    put(out, "#\tFeatures: %u\n#\tTraits:  %u\n#\tCampo:  %lf\n", features, traits, B);
    initialiseCultures();
    return paramCntr + 3;
  }

  // Draws or reads the cultures and sets up whatever keeps the mode. With lists set that is the
  // census; otherwise initialiseVariant takes over after the cultures.
  void initialiseCultures() {
    // The size is checked before anything is allocated. No features are treated as one, so the
    // estimate per agent is never below 20 bytes.
    requireBytes(static_cast<double>(nn), 4.0 * (features > 0 ? features : 1) + 16);
    x.assign(static_cast<std::size_t>(nn), {});
    // The extra entry keeps these vectors from being empty when there are no features.
    moda.assign(features + 1, 0);
    copimoda.assign(features + 1, 0);
    fea.assign(features + 1, 0);
    colores.assign(static_cast<std::size_t>(nn) + 1, 0);
    tmp.assign(static_cast<std::size_t>(nn) + 1, 0);
    std::vector<int32_t> given;
    if (!variant.initialFile.empty() && !readCultures(variant.initialFile, nn, features, given))
      throw std::runtime_error("the plain model takes only valid cultures files");
    // The order of the draws is agent by agent, and feature by feature within an agent.
    for (int64_t i = 0; i < nn; ++i) {
      x[i].assign(features, 0);
      for (uint32_t f = 0; f < features; ++f) {
        if (!variant.initialFile.empty())
          x[i][f] = given[static_cast<std::size_t>(i) * features + f];
        else if (variant.initial == "poisson")
          x[i][f] = poissonDraw(static_cast<double>(traits), rng.ran3(1));
        else
          x[i][f] = rng.int_unif(0, static_cast<int32_t>(traits - 1));
      }
    }
    if (!lists) {
      initialiseVariant();
      return;
    }
    if (features != 0) {
      // Each trait gets a record at count 0, the agents are counted into them, and the traits
      // nobody holds are dropped. Inserting in ascending order leaves the highest trait at the
      // head, which is what makes it win ties in moda_t.
      const auto T = static_cast<int32_t>(traits);
      for (uint32_t f = 0; f < features; ++f)
        for (int32_t k = 0; k < T; ++k) census.insert(k, 0, static_cast<int32_t>(f));
      for (uint32_t f = 0; f < features; ++f)
        for (int64_t i = 0; i < nn; ++i) census.incre(x[i][f], static_cast<int32_t>(f));
      for (uint32_t f = 0; f < features; ++f)
        for (int32_t k = 0; k < T; ++k) census.decre_t0(k, static_cast<int32_t>(f));
      // Flags every feature so that the first moda_t call computes all the modes; the flags are
      // cleared right after it.
      for (uint32_t f = 0; f < features; ++f) copimoda[f] = 1;
    }
    census.moda_t(features, copimoda, moda);
    for (uint32_t f = 0; f < features; ++f) copimoda[f] = 0;
    nc = 0;
    nv = 0;
    activocampo = 0;
    // The lattice and network programs start above their limit of 3999999, so the first step
    // already runs the checks and the next check falls on step 4000002. nolattice starts at 0 and
    // first checks on step 10000001.
    contachequeo = program == Program::nolattice ? 0 : 100000000;
  }

  // The variant's initial state: the external field drawn after the cultures unless given,
  // the field's culture, and the header lines that name the variant.
  void initialiseVariant() {
    // A given field culture uses no random numbers, while a drawn one takes one draw per feature.
    if (variant.field == "external") {
      external = variant.fieldCulture;
      if (external.empty())
        for (uint32_t f = 0; f < features; ++f) external.push_back(rng.int_unif(0, static_cast<int32_t>(traits - 1)));
      moda = external;
      // Brings moda to features + 1 entries, the size it has everywhere else.
      moda.push_back(0);
    } else {
      moda = countedMode();
    }
    out += "# Model Variant\n";
    if (variant.field == "external") {
      out += "#\tField: external ";
      for (uint32_t f = 0; f < features; ++f) out += (f == 0 ? "" : ",") + std::to_string(external[f]);
      out += "\n";
    }
    if (variant.field == "local") out += "#\tField: local\n";
    if (variant.noise > 0) {
      // The shortest of %.1g .. %.17g that reads back as the rate.
      for (int digits = 1; digits <= 17; ++digits) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*g", digits, variant.noise);
        if (std::strtod(text, nullptr) == variant.noise) {
          put(out, "#\tNoise: %s\n", text);
          break;
        }
      }
    }
    if (variant.initial == "poisson") out += "#\tInitial: poisson\n";
    if (!variant.initialFile.empty()) out += "#\tInitial: file " + variant.initialFile + "\n";
    nc = 0;
    nv = 0;
    activocampo = 0;
    contachequeo = program == Program::nolattice ? 0 : 100000000;
  }

  // Per feature, the highest trait among those most agents hold.
  std::vector<int32_t> countedMode() {
    // Ties go to the highest trait, because the map runs upwards and an equal count replaces the
    // earlier choice. This agrees with what moda_t gets from the census lists.
    std::vector<int32_t> m(features + 1, 0);
    for (uint32_t f = 0; f < features; ++f) {
      std::map<int32_t, int64_t> held;
      for (int64_t i = 0; i < nn; ++i) ++held[x[i][f]];
      int64_t most = 0;
      for (const auto& [trait, agents] : held)
        if (agents >= most) {
          most = agents;
          m[f] = trait;
        }
    }
    return m;
  }

  // The neighbours of n for its local field: its list without n itself.
  std::vector<int64_t> localNeighbours(int64_t n) {
    std::vector<int64_t> nb;
    for (int64_t e = 0; e < node[n].n_nei; ++e)
      if (node[n].nb[e] != n) nb.push_back(node[n].nb[e]);
    return nb;
  }

  // The traits of feature f that the most of the agents nb hold, ascending.
  std::vector<int32_t> mostHeld(const std::vector<int64_t>& nb, uint32_t f) {
    // Returns several traits when they tie, and none when nb is empty; both callers skip an agent
    // without neighbours first.
    std::map<int32_t, int64_t> held;
    for (const int64_t m : nb) ++held[x[m][f]];
    int64_t most = 0;
    for (const auto& [trait, agents] : held) most = std::max(most, agents);
    std::vector<int32_t> tied;
    for (const auto& [trait, agents] : held)
      if (agents == most) tied.push_back(trait);
    return tied;
  }

  // A field step of the variant's field.
  void variantFieldStep(int64_t n) {
    // With the mode as the field, it is recounted right after the meeting, so the next step sees
    // the copy just made.
    if (variant.field == "mode") {
      meetField(n, moda);
      moda = countedMode();
    } else if (variant.field == "external") {
      meetField(n, external);
    } else {
      const std::vector<int64_t> nb = localNeighbours(n);
      // Leaves before any draw, so an isolated agent uses no random numbers here.
      if (nb.empty()) return;
      std::vector<int32_t> local(features + 1, 0);
      for (uint32_t f = 0; f < features; ++f) {
        const std::vector<int32_t> tied = mostHeld(nb, f);
        // Only a tie costs a draw, and all ties are settled, feature by feature, before the
        // meeting draws anything.
        local[f] = tied.size() == 1 ? tied[0] : tied[rng.int_unif(0, static_cast<int32_t>(tied.size()) - 1)];
      }
      meetField(n, local);
    }
  }

  // Agent n meets culture s and copies one trait with probability o / features. With 4 features
  // and 3 shared, r from 1 to 3 copies and 4 does not. If nothing or everything is shared, no
  // number is drawn.
  void meetField(int64_t n, const std::vector<int32_t>& s) {
    if (features == 0) return;
    int64_t o = 0;
    for (uint32_t f = 0; f < features; ++f)
      if (x[n][f] == s[f]) ++o;
    if (0 < o && o < features) {
      const int32_t r = rng.int_unif(1, static_cast<int32_t>(features));
      if (r <= o) copyRule(n, s);
    }
  }

  // The drift after a step: with probability noise an agent, a feature and a trait are drawn.
  void drift() {
    // The agent, feature and trait are drawn only when the first number falls below the rate. The
    // new trait may equal the old one, and drift does not count towards copies.
    const double r = rng.double_unif(0, 1);
    if (!(r < variant.noise)) return;
    const int64_t n = rng.long_unif(0, nn - 1);
    const int64_t f = rng.long_unif(0, static_cast<int64_t>(features) - 1);
    const int32_t q = rng.int_unif(0, static_cast<int32_t>(traits) - 1);
    if (features > 0) x[n][f] = q;
  }

  // The field test of the variant: nc = -1 when the field can change no agent.
  void variantFieldTest() {
    // The mode and the external field are both held in moda, so the ordinary test covers them;
    // only the local field needs its own.
    if (variant.field != "local") {
      disponiblecampo();
      return;
    }
    activocampo = 0;
    if (B <= 0 || nn <= 0) {
      nc = -1;
      return;
    }
    // Active when some way of breaking the ties agrees on one feature and differs on another.
    for (int64_t i = 0; i < nn; ++i) {
      const std::vector<int64_t> nb = localNeighbours(i);
      if (nb.empty()) continue;
      std::vector<std::vector<int32_t>> tied;
      for (uint32_t f = 0; f < features; ++f) tied.push_back(mostHeld(nb, f));
      bool active = false;
      for (uint32_t f = 0; f < features && !active; ++f)
        for (uint32_t g = 0; g < features && !active; ++g) {
          // Ties are broken separately for each feature, so agreeing on f and differing on g can
          // happen together as long as they are two different features.
          if (f == g) continue;
          const bool agree = std::find(tied[f].begin(), tied[f].end(), x[i][f]) != tied[f].end();
          const bool differ = std::any_of(tied[g].begin(), tied[g].end(), [&](int32_t q) { return q != x[i][g]; });
          active = agree && differ;
        }
      if (active) ++activocampo;
    }
    if (activocampo == 0) nc = -1;
  }

  // The end of a variant's step: with drift no test and no end; otherwise both tests afresh.
  void variantCheck(int32_t every, bool onLinks) {
    // Counts the steps and runs the tests once the count passes every, so every + 2 steps lie
    // between one check and the next.
    if (contachequeo > every) {
      if (variant.noise == 0) {
        // Both results are reset, so each check judges the present state alone.
        nc = 0;
        nv = 0;
        variantFieldTest();
        if (onLinks)
          enlacesActivos();
        else
          disponible();
        // At B = 1 no partner is ever met, so the field's result alone may end the run. With t_sim
        // = 0 this shortcut is off, because runLoop skips the statistics after a transient that
        // ended early and no result line would be printed.
        if (nc == -1 && (nv == -1 || (B >= 1 && t_sim != 0)) && !variant.fullLength) t = t_sim;
      }
      contachequeo = 0;
    } else {
      contachequeo += 1;
    }
  }

  int64_t overlap(int64_t n, int64_t m) {
    int64_t o = 0;
    for (uint32_t f = 0; f < features; ++f)
      if (x[n][f] == x[m][f]) ++o;
    return o;
  }

  // With no features any two agents are identical, which puts the whole population in one group.
  bool identical(int64_t i, int64_t j) {
    for (uint32_t f = 0; f < features; ++f)
      if (x[i][f] != x[j][f]) return false;
    return true;
  }

  // Copies one trait from s to agent n, picked evenly among the features where they differ.
  // Callers must make sure there is at least one, which the test 0 < o < features does; with none
  // the draw would have an empty range.
  void copyRule(int64_t n, const std::vector<int32_t>& s) {
    int32_t d = 0;
    for (uint32_t f = 0; f < features; ++f)
      if (x[n][f] != s[f]) fea[d++] = static_cast<int32_t>(f);
    // For agent 1, 2, 3 meeting 1, 5, 6 the list is features 1 and 2, so d is 2 and the draw is 0
    // or 1.
    change = rng.int_unif(0, d - 1);
    const int32_t g = fea[change];
    if (lists) {
      // The census must be updated before the culture, as decre needs the trait the agent is about
      // to lose.
      census.incre(s[g], g);
      census.decre(x[n][g], g);
    }
    x[n][g] = s[g];
    // Marks the mode of this feature as out of date; the next field step recounts it.
    copimoda[g] = 1;
    ++copies;
  }

  // Meets the mode as counted at the last field step, then brings it up to date. The recount also
  // takes in the changes from all partner meetings since then, which only set flags.
  void fieldStep(int64_t n) {
    if (features != 0) {
      int64_t o = 0;
      for (uint32_t f = 0; f < features; ++f)
        if (x[n][f] == moda[f]) ++o;
      if (0 < o && o < features) {
        const int32_t r = rng.int_unif(1, static_cast<int32_t>(features));
        if (r <= o) copyRule(n, moda);
      }
    }
    census.moda_t(features, copimoda, moda);
    for (uint32_t f = 0; f < features; ++f) copimoda[f] = 0;
  }

  // Uses the same rule as a field step, with the partner's culture in place of the mode. Only n
  // can change; m stays as it is.
  void partnerMeeting(int64_t n, int64_t m) {
    if (features == 0) return;
    const int64_t o = overlap(n, m);
    if (0 < o && o < features) {
      const int32_t r = rng.int_unif(1, static_cast<int32_t>(features));
      if (r <= o) copyRule(n, x[m]);
    }
  }

  void dynamic() {
    if (program == Program::nolattice)
      dynamicMixed();
    else
      dynamicNetworkVariant();
  }

  void dynamicNetworkVariant() {
    if (!lists) {
      variantNetworkStep();
      return;
    }
    // Both numbers are drawn on every step, whatever follows, and in this order.
    const double u = rng.double_unif(0, 1);
    const int64_t n = rng.long_unif(0, nn - 1);
    // The test on B keeps a draw of exactly 0 from reaching the field when B is 0.
    if (u <= B && B > 0) {
      fieldStep(n);
    } else {
      const int64_t k = rng.long_unif(0, node[n].n_nei - 1);
      // A node without out-neighbours has drawn and meets no one.
      if (node[n].n_nei > 0) partnerMeeting(n, node[n].nb[k]);
    }
    // Ends the run by moving t to t_sim once neither field nor links can change anyone. Unlike
    // variantCheck, this does not reset nc and nv, so a -1 from an earlier check stays.
    if (contachequeo > 3999999) {
      disponiblecampo();
      enlacesActivos();
      if (nc == -1 && nv == -1) t = t_sim;
      contachequeo = 0;
    } else {
      contachequeo += 1;
    }
    // Runs on the last step, whether it was reached or set by the check, because statistics reads
    // the group sizes right afterwards.
    if (t == t_sim) labelNetwork();
  }

  void variantNetworkStep() {
    const double u = rng.double_unif(0, 1);
    const int64_t n = rng.long_unif(0, nn - 1);
    if (u <= B && B > 0) {
      variantFieldStep(n);
    } else {
      const int64_t k = rng.long_unif(0, node[n].n_nei - 1);
      if (node[n].n_nei > 0) partnerMeeting(n, node[n].nb[k]);
    }
    // Drift comes after the meeting and before the check, so it acts on the culture the meeting
    // left behind.
    if (variant.noise > 0) drift();
    variantCheck(3999999, true);
    if (t == t_sim) labelNetwork();
  }

  void variantMixedStep() {
    const double u = rng.double_unif(0, 1);
    const int64_t n = rng.long_unif(0, nn - 1);
    if (u <= B && B > 0) {
      variantFieldStep(n);
    } else if (nn > 1) {
      // Draws again until the partner is someone else, which needs at least two agents; hence the
      // condition above.
      do vecino = rng.long_unif(0, nn - 1);
      while (vecino == n);
      partnerMeeting(n, vecino);
    }
    if (variant.noise > 0) drift();
    variantCheck(9999999, false);
    if (t == t_sim) labelMixed();
  }

  void dynamicMixed() {
    if (!lists) {
      variantMixedStep();
      return;
    }
    const double u = rng.double_unif(0, 1);
    const int64_t n = rng.long_unif(0, nn - 1);
    if (u <= B && B > 0) {
      fieldStep(n);
    } else if (nn > 1) {
      // A lone agent has no other agent to draw and meets no one.
      do vecino = rng.long_unif(0, nn - 1);
      while (vecino == n);
      partnerMeeting(n, vecino);
    }
    // Works like the network check, but looks at all pairs of agents instead of links and only
    // after 10000000 steps.
    if (contachequeo > 9999999) {
      disponiblecampo();
      disponible();
      if (nc == -1 && nv == -1) t = t_sim;
      contachequeo = 0;
    } else {
      contachequeo += 1;
    }
    if (t == t_sim) labelMixed();
  }

  // Counts the agents that share some but not all features with moda, as only these can copy from
  // the field. Without a field or without agents nc is set at once.
  void disponiblecampo() {
    activocampo = 0;
    if (B <= 0 || nn <= 0) {
      nc = -1;
      return;
    }
    for (int64_t i = 0; i < nn; ++i) {
      int64_t a = 0;
      for (uint32_t f = 0; f < features; ++f)
        if (x[i][f] == moda[f]) ++a;
      if (0 < a && a < features) ++activocampo;
    }
    if (activocampo == 0) nc = -1;
  }

  // Sets nv to -1 when no link joins agents that share some but not all features. Each list entry
  // counts, so a two-way link with such agents adds 2.
  void enlacesActivos() {
    int64_t active = 0;
    for (int64_t n = 0; n < nn; ++n)
      for (int64_t e = 0; e < node[n].n_nei; ++e) {
        const int64_t o = overlap(n, node[n].nb[e]);
        if (o != 0 && o != features) ++active;
      }
    if (active == 0) nv = -1;
  }

  // Counts agents that could still copy from, or be copied by, an agent with a higher number. It
  // stops at the first match, so three agents that can all affect each other give 2 and not 3. At
  // B = 1 partners are never met and the answer is none.
  void disponible() {
    if (!(B < 1)) {
      activo = 0;
      nv = -1;
      return;
    }
    activo = 0;
    for (int64_t a = 0; a < nn - 1; ++a)
      for (int64_t i = a + 1; i < nn; ++i) {
        if (features == 0) continue;
        const int64_t o = overlap(a, i);
        if (o > 0 && o < features) {
          ++activo;
          break;
        }
      }
    if (activo == 0) nv = -1;
  }

  // Sorts the nn + 1 entries 0 to nn in ascending order. Each pass carries the largest remaining
  // value to its place, so nn passes are enough.
  void exchangeSort(std::vector<int64_t>& v) {
    for (int64_t pass = 0; pass < nn; ++pass)
      for (int64_t k = 1; k <= nn; ++k)
        if (v[k] < v[k - 1]) {
          const int64_t keep = v[k];
          v[k] = v[k - 1];
          v[k - 1] = keep;
        }
  }

  // Gives each agent the number of the first agent with the same culture and stores the group's
  // size at that first agent, 0 at the others. For cultures A, B, A the labels are 0, 1, 0 and the
  // sizes 2, 1, 0. The labels are sorted at the end, so they no longer line up with the agents.
  void labelNetwork() {
    if (nn <= 0) return;
    for (int64_t i = 0; i < nn; ++i) tmp[i] = -1;
    for (int64_t i = 0; i < nn; ++i) {
      int64_t curr_cnt = 0;
      for (int64_t j = 0; j < nn; ++j)
        if (identical(j, i) && tmp[j] == -1) {
          tmp[j] = i;
          ++curr_cnt;
        }
      colores[i] = curr_cnt;
    }
    exchangeSort(tmp);
  }

  // Labels groups from 1 upwards and leaves out agent i itself when counting. For cultures A, B, A
  // agent 2 gets label 1, agents 0 and 1 get 0, and the counts are 1, 0, 0. The result therefore
  // differs from labelNetwork's for the same cultures.
  void labelMixed() {
    if (nn <= 0) return;
    for (int64_t i = 0; i < nn; ++i) tmp[i] = -1;
    int64_t color1 = 1;
    for (int64_t i = 0; i < nn; ++i) {
      int64_t curr_cnt = 0;
      bool cambiecolor = false;
      for (int64_t j = 0; j < nn; ++j) {
        if (j == i) continue;
        if (identical(j, i) && tmp[j] == -1) {
          tmp[j] = color1;
          ++curr_cnt;
          cambiecolor = true;
        }
      }
      // Moves to the next label only if this one was used, so the labels have no gaps.
      if (cambiecolor) ++color1;
      if (tmp[i] == -1) tmp[i] = 0;
      colores[i] = curr_cnt;
    }
    exchangeSort(tmp);
  }

  // ---- statistics -------------------------------------------------------------------

  void statistics() {
    // Called after every step but prints once, on the last step, when the labelling has just
    // filled colores.
    if (t != t_sim) return;
    exchangeSort(colores);
    // After the sort the largest group is at index nn and the second largest at nn - 1. A largest
    // count of 1 prints as 0. The quotients are rounded to float before they are printed, which
    // can show in the digits.
    const double pdom =
        colores[nn] == 1 ? 0.0 : static_cast<double>(static_cast<float>(colores[nn]) / static_cast<float>(nn));
    const double second = static_cast<double>(static_cast<float>(colores[nn - 1]) / static_cast<float>(nn));
    put(out, "%i\t%.3lf\t%i\t%lf\t%lf\n", static_cast<int>(features), B, static_cast<int>(traits), pdom, second);
  }
};

// Copies only the entries in use, leaving out the unused places of a random network's lists.
Lists listsOf(const Model& m) {
  Lists all;
  for (const Node& nd : m.node) all.emplace_back(nd.nb.begin(), nd.nb.begin() + nd.n_nei);
  return all;
}

// Sets up just enough of a model to run one test on given cultures. The number of features is
// taken from the first agent, so all agents must have equally many.
std::unique_ptr<Model> withCultures(Program program, const Cultures& x) {
  auto m = std::make_unique<Model>(program);
  m->nn = static_cast<int64_t>(x.size());
  m->features = x.empty() ? 0 : static_cast<uint32_t>(x[0].size());
  m->x = x;
  m->tmp.assign(x.size() + 1, 0);
  m->colores.assign(x.size() + 1, 0);
  return m;
}

void setLists(Model& m, const Lists& lists) {
  m.nn = static_cast<int64_t>(lists.size());
  m.node.assign(lists.size(), Node{});
  for (std::size_t i = 0; i < lists.size(); ++i) {
    m.node[i].nb = lists[i];
    m.node[i].n_nei = static_cast<int64_t>(lists[i].size());
  }
}

}  // namespace

Result runProgram(Program program, const std::vector<std::string>& args, int64_t seed,
                  const std::string& argv0) {
  return runProgram(program, args, seed, argv0, Variant{});
}

// The command-line options that ask for this variant, leaving out whatever is at its default. 17
// digits let the noise rate read back as the same double.
std::vector<std::string> Variant::options() const {
  std::vector<std::string> o;
  if (field != "mode") o.insert(o.end(), {"--field", field});
  if (!fieldCulture.empty()) {
    std::string list;
    for (const int32_t t : fieldCulture) list += (list.empty() ? "" : ",") + std::to_string(t);
    o.insert(o.end(), {"--field-culture", list});
  }
  if (noise != 0) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", noise);
    o.insert(o.end(), {"--noise", text});
  }
  if (initial != "uniform") o.insert(o.end(), {"--initial", initial});
  if (!initialFile.empty()) o.insert(o.end(), {"--initial-file", initialFile});
  return o;
}

Result runProgram(Program program, const std::vector<std::string>& args, int64_t seed, const std::string& argv0,
                  const Variant& variant) {
  auto m = std::make_unique<Model>(program);
  m->variant = variant;
  // The census has records only for traits below Traits and is not updated by drift, so Poisson
  // values, a cultures file or noise need the mode counted from the cultures instead.
  m->lists = variant.field == "mode" && variant.noise == 0 && variant.initial == "uniform" && variant.initialFile.empty();
  Result result;
  try {
    m->rng.set_rand_seed(seed);
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    if (m->readArgs(argv) == 0) {
      result.status = 1;
    } else {
      m->allocate_lattice();
      m->setNeighbourhood();
      // Tested only after the neighbourhood is set up, so whatever the earlier steps printed comes
      // before error 7.
      if (m->nn == 0) m->error_message(7);
      m->runLoop();
      result.status = 0;
    }
  } catch (const Exit& e) {
    // A fatal error still returns the output and messages gathered up to that point.
    result.status = e.code;
  }
  result.out = m->out;
  result.err = m->err;
  result.copies = m->copies;
  return result;
}

// Works on a copy of the caller's stream and hands it back, so the caller continues after the
// draws made here. The census lists come back in list order, highest trait first.
InitialState initialState(int64_t nn, uint32_t features, uint32_t traits, Stream& rng) {
  auto m = std::make_unique<Model>(Program::nolattice);
  m->rng = rng;
  m->nn = nn;
  m->features = features;
  m->traits = traits;
  m->initialiseCultures();
  rng = m->rng;
  InitialState state;
  state.x = m->x;
  for (uint32_t f = 0; f < features; ++f) state.census.push_back(m->census.list(static_cast<int32_t>(f)));
  state.moda = m->moda;
  return state;
}

Labels labelNetwork(const Cultures& x) {
  auto m = withCultures(Program::smallworld, x);
  m->labelNetwork();
  return {m->tmp, m->colores};
}

Labels labelMixed(const Cultures& x) {
  auto m = withCultures(Program::nolattice, x);
  m->labelMixed();
  return {m->tmp, m->colores};
}

int64_t fieldTest(const Cultures& x, const std::vector<int32_t>& moda, double B, bool* ncSet) {
  auto m = withCultures(Program::nolattice, x);
  m->moda = moda;
  m->B = B;
  m->disponiblecampo();
  *ncSet = m->nc == -1;
  return m->activocampo;
}

int32_t pairTest(const Cultures& x, double B) {
  auto m = withCultures(Program::nolattice, x);
  m->B = B;
  m->disponible();
  return m->activo;
}

// Gives true if some link joins agents that can still affect each other. The lists must name only
// agents that x contains.
bool anyActiveLink(const Cultures& x, const Lists& lists) {
  auto m = withCultures(Program::smallworld, x);
  setLists(*m, lists);
  m->nn = static_cast<int64_t>(x.size());
  m->enlacesActivos();
  return m->nv != -1;
}

// Builds the lattice and keeps a copy of its lists before and after rewiring. Only the rewiring
// draws numbers, and rng returns moved on by them.
Lattice smallWorld(uint32_t side, uint32_t dim, uint32_t kDegree, float p, char boundary, Stream& rng) {
  auto m = std::make_unique<Model>(Program::smallworld);
  m->rng = rng;
  m->side = side;
  m->dim = dim;
  m->kDegree = kDegree;
  m->rewiring = p;
  m->boundary = boundary;
  m->nn = m->systemSize();
  m->allocate_lattice();
  m->buildLattice();
  Lattice lattice;
  lattice.radius = m->radius;
  lattice.built = listsOf(*m);
  m->rewire();
  lattice.rewired = listsOf(*m);
  rng = m->rng;
  return lattice;
}

// A build that ends in an error leaves its code in status; lists and out then hold whatever had
// been made by that time, and rng has still advanced.
Network deltaRandom(int64_t nn, float kBar, float p, char c, Stream& rng) {
  auto m = std::make_unique<Model>(Program::deltarandom);
  m->rng = rng;
  m->nn = nn;
  m->kBar = kBar;
  m->p = p;
  m->c = c;
  Network network;
  try {
    m->allocate_lattice();
    m->buildNetwork();
  } catch (const Exit& e) {
    network.status = e.code;
  }
  network.lists = listsOf(*m);
  network.out = m->out;
  network.err = m->err;
  rng = m->rng;
  return network;
}

// Stops at the first line that is not a link and returns the message with no lists. Otherwise
// sizes the network as readNetwork does and lists its links.
EdgeFile edgeFile(const std::string& name, const std::string& text, bool undirected) {
  auto m = std::make_unique<Model>(Program::network);
  EdgeFile file;
  file.fault = m->readLinks(name, text);
  if (!file.fault.empty()) return file;
  m->undirected = undirected;
  for (const auto& [from, to] : m->links) m->nn = std::max(m->nn, std::max(from, to) + 1);
  m->node.assign(static_cast<std::size_t>(m->nn), Node{});
  m->listLinks();
  file.lists = listsOf(*m);
  file.links = static_cast<int64_t>(m->links.size());
  return file;
}

int openLattice(const Lists& lists) {
  auto m = std::make_unique<Model>(Program::deltarandom);
  setLists(*m, lists);
  return m->openLattice();
}

}  // namespace plain
