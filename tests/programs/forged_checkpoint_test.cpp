// Checkpoints forged under a checksum made to match: a real run's checkpoint with one value of
// its state changed to one that no run makes is refused before any step, whatever the value.
// The files are taken apart and put together here, by a reader of their own, and their CRC-32
// made with zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "programs/observation_files.h"
#include "support/run_program.h"
#include "support/scratch.h"

namespace {

using Args = std::vector<std::string>;
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();

Args joined(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes read in the order they were written, in the host's byte order; a read past the end
// throws.
class Bytes {
 public:
  explicit Bytes(const std::string& s, std::size_t at = 0) : s_(s), at_(at) {}
  template <class T>
  T get() {
    T v{};
    take(&v, sizeof v);
    return v;
  }
  template <class T>
  std::vector<T> getVector() {
    std::vector<T> v(static_cast<std::size_t>(get<uint64_t>()));
    if (!v.empty()) take(v.data(), v.size() * sizeof(T));
    return v;
  }
  std::string rest() const { return s_.substr(at_); }
  std::size_t at() const { return at_; }

 private:
  void take(void* to, std::size_t n) {
    if (s_.size() - at_ < n) throw std::runtime_error("the bytes end before their value");
    std::memcpy(to, s_.data() + at_, n);
    at_ += n;
  }
  const std::string& s_;
  std::size_t at_;
};

template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <class T>
void putVector(std::string& out, const std::vector<T>& v) {
  put<uint64_t>(out, v.size());
  out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// The state of a checkpoint, value by value: the loop position, the random stream, the cultural
// dynamics; the observation state after them is kept as written.
struct State {
  uint8_t transient = 0;
  int64_t at = 0;
  uint8_t seeded = 0;
  uint64_t drawn = 0;
  std::vector<int32_t> made;
  std::vector<double> ahead;  // the numbers made and not yet drawn
  int32_t iset = 0;
  double gset = 0;
  uint8_t rankBytes = 0;
  std::vector<int64_t> cultures;  // ranks, in rankBytes bytes each in the file
  std::vector<int32_t> moda, copimoda, fea;
  std::optional<std::vector<int64_t>> colores, tmp;  // none: written as the all-zeros flag
  int32_t nc = 0, nv = 0, contachequeo = 0, change = 0;
  int64_t activocampo = 0, copies = 0;
  int32_t endedFrozen = 0;
  std::vector<int64_t> count;
  std::vector<int32_t> flagged;
  bool unstructured = false;  // the unstructured population's dynamics keep activo and vecino
  int32_t activo = 0;
  int64_t vecino = 0;
  std::string observation;
};

template <class Narrow>
std::vector<int64_t> widened(Bytes& b) {
  const std::vector<Narrow> v = b.getVector<Narrow>();
  return {v.begin(), v.end()};
}

std::optional<std::vector<int64_t>> maybeZero(Bytes& b) {
  if (b.get<uint8_t>() == 1) return std::nullopt;
  return b.getVector<int64_t>();
}

State decode(const std::string& bytes, bool unstructured) {
  Bytes b(bytes);
  State s;
  s.transient = b.get<uint8_t>();
  s.at = b.get<int64_t>();
  s.seeded = b.get<uint8_t>();
  s.drawn = b.get<uint64_t>();
  s.made = b.getVector<int32_t>();
  s.ahead = b.getVector<double>();
  s.iset = b.get<int32_t>();
  s.gset = b.get<double>();
  s.rankBytes = b.get<uint8_t>();
  s.cultures = s.rankBytes == 1 ? widened<uint8_t>(b) : s.rankBytes == 2 ? widened<uint16_t>(b) : widened<int32_t>(b);
  s.moda = b.getVector<int32_t>();
  s.copimoda = b.getVector<int32_t>();
  s.fea = b.getVector<int32_t>();
  s.colores = maybeZero(b);
  s.tmp = maybeZero(b);
  for (int32_t* v : {&s.nc, &s.nv, &s.contachequeo, &s.change}) *v = b.get<int32_t>();
  s.activocampo = b.get<int64_t>();
  s.copies = b.get<int64_t>();
  s.endedFrozen = b.get<int32_t>();
  s.count = b.getVector<int64_t>();
  s.flagged = b.getVector<int32_t>();
  s.unstructured = unstructured;
  if (unstructured) {
    s.activo = b.get<int32_t>();
    s.vecino = b.get<int64_t>();
  }
  s.observation = b.rest();
  return s;
}

template <class Narrow>
void putNarrow(std::string& out, const std::vector<int64_t>& v) {
  std::vector<Narrow> narrow;
  for (const int64_t e : v) narrow.push_back(static_cast<Narrow>(e));
  putVector(out, narrow);
}

void putMaybeZero(std::string& out, const std::optional<std::vector<int64_t>>& v) {
  put<uint8_t>(out, v ? 0 : 1);
  if (v) putVector(out, *v);
}

std::string encode(const State& s) {
  std::string out;
  put(out, s.transient);
  put(out, s.at);
  put(out, s.seeded);
  put(out, s.drawn);
  putVector(out, s.made);
  putVector(out, s.ahead);
  put(out, s.iset);
  put(out, s.gset);
  put(out, s.rankBytes);
  if (s.rankBytes == 1)
    putNarrow<uint8_t>(out, s.cultures);
  else if (s.rankBytes == 2)
    putNarrow<uint16_t>(out, s.cultures);
  else
    putNarrow<int32_t>(out, s.cultures);
  for (const std::vector<int32_t>* v : {&s.moda, &s.copimoda, &s.fea}) putVector(out, *v);
  putMaybeZero(out, s.colores);
  putMaybeZero(out, s.tmp);
  for (const int32_t v : {s.nc, s.nv, s.contachequeo, s.change}) put(out, v);
  put(out, s.activocampo);
  put(out, s.copies);
  put(out, s.endedFrozen);
  putVector(out, s.count);
  putVector(out, s.flagged);
  if (s.unstructured) {
    put(out, s.activo);
    put(out, s.vecino);
  }
  return out + s.observation;
}

// A checkpoint file: everything before its state (magic, version, identity), and the state.
struct File {
  std::string head, state;
};

File split(const std::string& bytes) {
  Bytes b(bytes, 8 + 4);  // magic and version
  b.getVector<char>();     // program
  b.get<int64_t>();        // seed
  const auto args = b.get<uint64_t>();
  for (uint64_t k = 0; k < args; ++k) b.getVector<char>();
  b.get<int64_t>();  // trace length
  File f;
  f.head = bytes.substr(0, b.at());
  const std::vector<char> state = b.getVector<char>();
  f.state.assign(state.begin(), state.end());
  if (b.at() + 4 != bytes.size()) throw std::runtime_error("a checkpoint is its parts and a CRC-32");
  return f;
}

// The file with another state and the CRC-32 of all that, as zlib makes it.
std::string forged(const File& f, const std::string& state) {
  std::string bytes = f.head;
  put<uint64_t>(bytes, state.size());
  bytes += state;
  const auto crc = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  put(bytes, crc);
  return bytes;
}

// What the run is: its size, features, traits (every trait is present in every feature at the
// start, which each case checks) and the largest value of the check counter between two steps.
struct ForgedRun {
  Culture program;
  Args args;  // simT tranT and the rest
  int64_t agents;
  int32_t features, traits;
  int32_t counterMost;
};

// The mode of feature f as the census stands: the highest trait among the largest counts.
int32_t modeOf(const State& s, const ForgedRun& run, int32_t f) {
  int32_t best = 0;
  for (int32_t q = 1; q < run.traits; ++q)
    if (s.count[static_cast<std::size_t>(f * run.traits + q)] >= s.count[static_cast<std::size_t>(f * run.traits + best)])
      best = q;
  return best;
}

struct Forgery {
  const char* what;
  std::function<void(State&, const ForgedRun&)> change;
};

// Values of the shared cultural state and of the stream that no run makes, each changed alone.
const std::vector<Forgery> sharedForgeries = {
    // The random stream.
    {"a stream never seeded", [](State& s, const ForgedRun&) { s.seeded = 0; }},
    {"a history value the stream cannot make", [](State& s, const ForgedRun&) { s.made[0] = 1000000000; }},
    {"a number not drawn yet that the history does not make",
     [](State& s, const ForgedRun&) {
       if (s.ahead.empty())
         s.ahead.push_back(0.5);
       else
         s.ahead[0] = std::fmod(std::round(s.ahead[0] * 1e9) + 1, 1e9) / 1e9;
     }},
    {"a waiting normal value flag of 2", [](State& s, const ForgedRun&) { s.iset = 2; }},
    {"a waiting normal value that is not a number", [](State& s, const ForgedRun&) { s.gset = std::nan(""); }},
    // The cultures and their census.
    {"a rank beyond its feature's records", [](State& s, const ForgedRun& r) { s.cultures[0] = r.traits; }},
    {"an agent's trait changed under its census",
     [](State& s, const ForgedRun& r) { s.cultures[0] = (s.cultures[0] + 1) % r.traits; }},
    {"count[0] = 2^40", [](State& s, const ForgedRun&) { s.count[0] = int64_t{1} << 40; }},
    {"count[0] the largest count", [](State& s, const ForgedRun&) { s.count[0] = int64Max; }},
    {"a count one more", [](State& s, const ForgedRun&) { ++s.count.back(); }},
    {"a count negative", [](State& s, const ForgedRun&) { s.count[1] = -1; }},
    {"one agent moved from a count to the next",
     [](State& s, const ForgedRun&) {
       const std::size_t k = s.count[0] > 0 ? 0 : 1;
       --s.count[k];
       ++s.count[k + 1];
     }},
    // The flags and the field.
    {"a flagged feature equal to Features", [](State& s, const ForgedRun& r) { s.flagged.push_back(r.features); }},
    {"a flagged feature negative", [](State& s, const ForgedRun&) { s.flagged.push_back(-1); }},
    {"a feature listed twice",
     [](State& s, const ForgedRun&) {
       if (s.flagged.empty()) {
         s.copimoda[0] = 1;
         s.flagged.push_back(0);
       }
       s.flagged.push_back(s.flagged[0]);
     }},
    {"a flag set and its feature not listed",
     [](State& s, const ForgedRun& r) {
       for (int32_t f = 0; f < r.features; ++f)
         if (s.copimoda[static_cast<std::size_t>(f)] == 0) {
           s.copimoda[static_cast<std::size_t>(f)] = 1;
           return;
         }
       s.flagged.pop_back();
     }},
    {"a listed flag of 2",
     [](State& s, const ForgedRun&) {
       if (s.flagged.empty()) s.flagged.push_back(0);
       s.copimoda[static_cast<std::size_t>(s.flagged[0])] = 2;
     }},
    {"an unlisted flag of 2",
     [](State& s, const ForgedRun& r) {
       // No feature flagged, each with its census's mode, but for the flag.
       s.flagged.clear();
       std::fill(s.copimoda.begin(), s.copimoda.end(), 0);
       for (int32_t f = 0; f < r.features; ++f) s.moda[static_cast<std::size_t>(f)] = modeOf(s, r, f);
       s.copimoda[0] = 2;
     }},
    {"the unused last flag set", [](State& s, const ForgedRun& r) { s.copimoda[static_cast<std::size_t>(r.features)] = 1; }},
    {"a mode beyond its feature's records", [](State& s, const ForgedRun& r) { s.moda[0] = r.traits; }},
    {"a mode negative", [](State& s, const ForgedRun&) { s.moda[0] = -1; }},
    {"the unused last mode entry set", [](State& s, const ForgedRun& r) { s.moda[static_cast<std::size_t>(r.features)] = 1; }},
    {"the mode of an unflagged feature not that of its census",
     [](State& s, const ForgedRun& r) {
       // Feature 0 unflagged, with every other mode as it may stand.
       s.flagged.erase(std::remove(s.flagged.begin(), s.flagged.end(), 0), s.flagged.end());
       s.copimoda[0] = 0;
       s.moda[0] = (modeOf(s, r, 0) + 1) % r.traits;
     }},
    // What the copy rule leaves.
    {"fea holding Features", [](State& s, const ForgedRun& r) { s.fea[0] = r.features; }},
    {"fea holding a negative feature", [](State& s, const ForgedRun&) { s.fea[1] = -5; }},
    {"the unused last entry of fea set", [](State& s, const ForgedRun& r) { s.fea[static_cast<std::size_t>(r.features)] = 1; }},
    {"change at Features", [](State& s, const ForgedRun& r) { s.change = r.features; }},
    {"change negative", [](State& s, const ForgedRun&) { s.change = -1; }},
    {"copies negative", [](State& s, const ForgedRun&) { s.copies = -1; }},
    {"copies 2^62", [](State& s, const ForgedRun&) { s.copies = int64_t{1} << 62; }},
    {"copies the largest count", [](State& s, const ForgedRun&) { s.copies = int64Max; }},
    // The absorbing-state check.
    {"nc 1", [](State& s, const ForgedRun&) { s.nc = 1; }},
    {"nv -2", [](State& s, const ForgedRun&) { s.nv = -2; }},
    {"endedFrozen 2", [](State& s, const ForgedRun&) { s.endedFrozen = 2; }},
    {"endedFrozen while the field test never failed",
     [](State& s, const ForgedRun&) {
       s.endedFrozen = 1;
       s.nc = 0;
     }},
    {"activocampo past the population", [](State& s, const ForgedRun& r) { s.activocampo = r.agents + 1; }},
    {"activocampo negative", [](State& s, const ForgedRun&) { s.activocampo = -1; }},
    {"contachequeo the largest", [](State& s, const ForgedRun&) { s.contachequeo = std::numeric_limits<int32_t>::max(); }},
    {"contachequeo the most negative", [](State& s, const ForgedRun&) { s.contachequeo = std::numeric_limits<int32_t>::min(); }},
    {"contachequeo one past its cadence", [](State& s, const ForgedRun& r) { s.contachequeo = r.counterMost + 1; }},
    // Group sizes and labels.
    {"a group size past the population",
     [](State& s, const ForgedRun& r) {
       s.colores = std::vector<int64_t>(static_cast<std::size_t>(r.agents) + 1, 0);
       (*s.colores)[0] = r.agents + 1;
     }},
    {"group sizes adding up past the population",
     [](State& s, const ForgedRun& r) {
       s.colores = std::vector<int64_t>(static_cast<std::size_t>(r.agents) + 1, 0);
       (*s.colores)[0] = r.agents;
       (*s.colores)[2] = 1;
     }},
    {"a group size the most negative",
     [](State& s, const ForgedRun& r) {
       s.colores = std::vector<int64_t>(static_cast<std::size_t>(r.agents) + 1, 0);
       (*s.colores)[0] = std::numeric_limits<int64_t>::min();
       (*s.colores)[1] = 1;
     }},
    {"the unused last group size set",
     [](State& s, const ForgedRun& r) {
       s.colores = std::vector<int64_t>(static_cast<std::size_t>(r.agents) + 1, 0);
       (*s.colores)[static_cast<std::size_t>(r.agents)] = 1;
     }},
    {"group sizes of zeros written out",
     [](State& s, const ForgedRun& r) { s.colores = std::vector<int64_t>(static_cast<std::size_t>(r.agents) + 1, 0); }},
    {"a label of nn",
     [](State& s, const ForgedRun& r) {
       s.tmp = std::vector<int64_t>(static_cast<std::size_t>(r.agents) + 1, 0);
       (*s.tmp)[3] = r.agents;
     }},
    {"a label negative",
     [](State& s, const ForgedRun& r) {
       s.tmp = std::vector<int64_t>(static_cast<std::size_t>(r.agents) + 1, 0);
       (*s.tmp)[0] = -1;
     }},
};

// The unstructured population's own state.
const std::vector<Forgery> unstructuredForgeries = {
    {"activo 2", [](State& s, const ForgedRun&) { s.activo = 2; }},
    {"vecino nn", [](State& s, const ForgedRun& r) { s.vecino = r.agents; }},
    {"vecino negative", [](State& s, const ForgedRun&) { s.vecino = -1; }},
};

// The refusal, after the header that the set-up prints, with nothing on standard error (no
// sanitizer report) and nothing after it: no step ran.
void expectRefused(const ProgramRun& r, const std::string& header, const std::string& file) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header + "Error: --resume: \"" + file + "\" holds a state that does not fit this run\n");
}

// What a run prints before its result line.
std::string headerOf(const std::string& out) { return out.substr(0, out.rfind('\n', out.size() - 2) + 1); }

// A run to its end, with checkpoints all along it: the last one stays. The run's whole
// output, and the checkpoint taken apart.
struct Written {
  ProgramRun whole;
  File file;
  State state;
};

Written writeCheckpoint(const ForgedRun& run, const Args& options, const Scratch& dir) {
  const Args seed = {"--seed", "5"};
  Written w;
  w.whole = runProgram(programPath(run.program),
                       joined(joined(joined(seed, options), {"--checkpoint", dir.path("run.ckp"), "--checkpoint-every", "0.01"}),
                              run.args),
                       programName(run.program));
  EXPECT_EQ(w.whole.status, 0) << w.whole.out << w.whole.err;
  w.file = split(readText(dir.path("run.ckp")));
  w.state = decode(w.file.state, run.program == Culture::nolattice);
  // The reader here takes every value the run wrote, and puts them back as they were.
  EXPECT_TRUE(encode(w.state) == w.file.state) << "the state is not laid out as this test reads it";
  // The records are every trait of every feature.
  EXPECT_EQ(w.state.count.size(), static_cast<std::size_t>(run.features) * static_cast<std::size_t>(run.traits));
  EXPECT_EQ(w.state.cultures.size(), static_cast<std::size_t>(run.agents * run.features));
  return w;
}

ProgramRun resume(const ForgedRun& run, const Args& options, const std::string& file) {
  return runProgram(programPath(run.program), joined(joined({"--seed", "5"}, options), joined({"--resume", file}, run.args)),
                    programName(run.program));
}

void expectForgeriesRefused(const ForgedRun& run, const std::vector<Forgery>& forgeries) {
  Scratch dir("forged");
  const Written w = writeCheckpoint(run, {}, dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  // Unchanged, the checkpoint goes on to the end of the whole run.
  const std::string file = dir.path("forged.ckp");
  writeText(file, forged(w.file, encode(w.state)));
  expectRun(resume(run, {}, file), w.whole.out, w.whole.err, 0);
  const std::string header = headerOf(w.whole.out);
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.what);
    State s = w.state;
    f.change(s, run);
    ASSERT_FALSE(encode(s) == w.file.state) << "the forgery changes nothing";
    writeText(file, forged(w.file, encode(s)));
    expectRefused(resume(run, {}, file), header, file);
  }
}

// 144 agents on a periodic square lattice, with the network dynamics, whose check comes in the
// first step and then every 4000001 steps.
TEST(ForgedCheckpoint, NetworkStateIsRefused) {
  const ForgedRun run{Culture::smallworld, {"3000000", "1000000", "12", "2", "1", "0.2", "P", "4", "3", "0.2"}, 144, 4, 3,
                4000000};
  expectForgeriesRefused(run, sharedForgeries);
}

// 500 agents of the unstructured population, whose check comes every 10000001 steps.
TEST(ForgedCheckpoint, UnstructuredStateIsRefused) {
  const ForgedRun run{Culture::nolattice, {"6000000", "2000000", "500", "4", "3", "0.3"}, 500, 4, 3, 10000000};
  std::vector<Forgery> all = sharedForgeries;
  all.insert(all.end(), unstructuredForgeries.begin(), unstructuredForgeries.end());
  expectForgeriesRefused(run, all);
}

// A run of simT 0 prints the group sizes as its transient leaves them, and no labelling comes
// before a checkpoint there: sizes that a labelling could give, read back, would be its result.
TEST(ForgedCheckpoint, GroupSizesOfARunWithoutMeasuredStepsAreRefused) {
  const ForgedRun run{Culture::nolattice, {"0", "8000000", "500", "4", "3", "0.3"}, 500, 4, 3, 10000000};
  expectForgeriesRefused(run, {{"every agent in one group",
                                [](State& s, const ForgedRun& r) {
                                  s.colores = std::vector<int64_t>(static_cast<std::size_t>(r.agents) + 1, 0);
                                  (*s.colores)[0] = r.agents - 1;
                                }}});
}

// The space-time diagram of a population drawn as a column, inside the observation state:
// columns, stride and observations, then the kept pixels, 3 bytes for each of rows nodes a column.
struct Diagram {
  int64_t columns = 0, stride = 0, observations = 0;
  std::string kept;
};

// Where the diagram starts: the first place that holds a column count, a stride, a count of
// observations and then as many pixels as the columns take.
std::size_t diagramAt(const std::string& observation, int64_t rows) {
  for (std::size_t at = 0; at + 32 <= observation.size(); ++at) {
    Bytes b(observation, at);
    const auto columns = b.get<int64_t>(), stride = b.get<int64_t>(), observations = b.get<int64_t>();
    const auto n = b.get<uint64_t>();
    if (columns >= 1 && columns <= 4096 && stride >= 1 && observations >= columns &&
        n == static_cast<uint64_t>(columns * 3 * rows) && n <= observation.size() - at - 32)
      return at;
  }
  throw std::runtime_error("no space-time diagram in the observation state");
}

Diagram diagramOf(const std::string& observation, std::size_t at) {
  Bytes b(observation, at);
  Diagram d;
  d.columns = b.get<int64_t>();
  d.stride = b.get<int64_t>();
  d.observations = b.get<int64_t>();
  const std::vector<char> kept = b.getVector<char>();
  d.kept.assign(kept.begin(), kept.end());
  return d;
}

// The observation state with the diagram at `at` replaced by d.
std::string withDiagram(const std::string& observation, std::size_t at, const Diagram& d) {
  const Diagram old = diagramOf(observation, at);
  std::string out = observation.substr(0, at);
  put(out, d.columns);
  put(out, d.stride);
  put(out, d.observations);
  put<uint64_t>(out, d.kept.size());
  return out + d.kept + observation.substr(at + 32 + old.kept.size());
}

// A row a step over 20000 steps: the diagram of 50 nodes has been thinned out twice or more when
// the last checkpoint comes.
TEST(ForgedCheckpoint, SpaceTimeDiagramIsRefused) {
  const ForgedRun run{Culture::nolattice, {"20000", "0", "50", "3", "3", "0.3"}, 50, 3, 3, 10000000};
  Scratch dir("forged_picture");
  const std::string trace = dir.path("trace.tsv");
  const Args options = {"--trace", trace, "--trace-every", "1", "--picture", dir.path("picture.png")};
  const Written w = writeCheckpoint(run, options, dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string wholeTrace = readText(trace), picture = readText(dir.path("picture.png"));
  const std::size_t at = diagramAt(w.state.observation, run.agents);
  const Diagram diagram = diagramOf(w.state.observation, at);
  ASSERT_GE(diagram.stride, 4);
  const auto column = static_cast<std::size_t>(3 * run.agents);
  struct DiagramForgery {
    const char* what;
    std::function<void(Diagram&)> change;
  };
  const DiagramForgery forgeries[] = {
      {"a stride of 0", [](Diagram& d) { d.stride = 0; }},
      {"a stride of 3", [](Diagram& d) { d.stride = 3; }},
      {"a stride of 2^62", [](Diagram& d) { d.stride = int64_t{1} << 62; }},
      {"a stride halved", [](Diagram& d) { d.stride /= 2; }},
      {"a stride doubled", [](Diagram& d) { d.stride *= 2; }},
      {"a column more of observations than the columns show", [](Diagram& d) { d.observations += d.stride; }},
      {"observations the largest count", [](Diagram& d) { d.observations = int64Max; }},
      {"observations negative", [](Diagram& d) { d.observations = -1; }},
      {"a column fewer than the observations",
       [&](Diagram& d) {
         --d.columns;
         d.kept.resize(d.kept.size() - column);
       }},
      {"observations that the last thinning came after",
       [&](Diagram& d) {
         // 4096 columns of half the stride, thinned: the thinning to this stride is yet to come.
         d.observations = 4096 * (d.stride / 2);
         d.columns = 2048;
         d.kept.resize(static_cast<std::size_t>(d.columns) * column);
       }},
      {"a pixel of no group's colour", [](Diagram& d) { d.kept.replace(0, 3, "\x01\x02\x03"); }},
  };
  const std::string file = dir.path("forged.ckp");
  for (const DiagramForgery& f : forgeries) {
    SCOPED_TRACE(f.what);
    Diagram d = diagram;
    f.change(d);
    State s = w.state;
    s.observation = withDiagram(w.state.observation, at, d);
    writeText(file, forged(w.file, encode(s)));
    writeText(trace, wholeTrace);
    expectRefused(resume(run, options, file), headerOf(w.whole.out), file);
  }
  // Unchanged, the checkpoint goes on to the end of the whole run, picture and trace included.
  writeText(file, forged(w.file, encode(w.state)));
  writeText(trace, wholeTrace);
  expectRun(resume(run, options, file), w.whole.out, w.whole.err, 0);
  EXPECT_TRUE(readText(trace) == wholeTrace);
  EXPECT_TRUE(readText(dir.path("picture.png")) == picture);
}

}  // namespace
