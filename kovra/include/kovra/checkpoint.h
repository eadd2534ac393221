// Checkpoints: the whole state of a run in one file, written on a timer and on signals, and
// read back to go on with the run as if it had never stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "kovra/files.h"

// The state of the modules as bytes: fixed-size values and arrays of them, in the host's
// byte order (a checkpoint goes on on the machine kind that wrote it).
class StateWriter {
 public:
  template <class T>
  void put(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  template <class T>
  void putArray(const T* data, std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    put<uint64_t>(count);
    bytes_.append(reinterpret_cast<const char*>(data), count * sizeof(T));
  }
  template <class T, class A>
  void putVector(const std::vector<T, A>& v) {
    putArray(v.data(), v.size());
  }
  void putString(const std::string& s) { putArray(s.data(), s.size()); }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what a StateWriter wrote. Every read checks the bytes left, so a short or damaged
// state makes ok() false instead of reading past the end; reads after a failure do nothing.
class StateReader {
 public:
  explicit StateReader(const std::string& bytes) : bytes_(bytes) {}

  template <class T>
  bool get(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!ok_ || bytes_.size() - at_ < sizeof v) return ok_ = false;
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  // An array of exactly `count` values.
  template <class T>
  bool getArray(T* data, std::size_t count) {
    uint64_t n = 0;
    if (!get(n) || n != count || (bytes_.size() - at_) / sizeof(T) < count) return ok_ = false;
    if (count != 0) std::memcpy(data, bytes_.data() + at_, count * sizeof(T));
    at_ += count * sizeof(T);
    return true;
  }
  // An array of at most `most` values; count is how many were written.
  template <class T>
  bool getArrayUpTo(T* data, std::size_t most, std::size_t& count) {
    uint64_t n = 0;
    const std::size_t mark = at_;
    if (!get(n) || n > most) return ok_ = false;
    at_ = mark;
    count = static_cast<std::size_t>(n);
    return getArray(data, count);
  }
  // A vector of exactly `count` values.
  template <class T, class A>
  bool getVector(std::vector<T, A>& v, std::size_t count) {
    if (!ok_) return false;
    v.resize(count);
    return getArray(v.data(), count);
  }
  // A vector of at most `most` values, as many as were written.
  template <class T>
  bool getVectorUpTo(std::vector<T>& v, std::size_t most) {
    uint64_t n = 0;
    const std::size_t mark = at_;
    if (!get(n) || n > most || (bytes_.size() - at_) / sizeof(T) < n) return ok_ = false;
    at_ = mark;
    return getVector(v, static_cast<std::size_t>(n));
  }
  bool getString(std::string& s, std::size_t most) {
    std::vector<char> chars;
    if (!getVectorUpTo(chars, most)) return false;
    s.assign(chars.begin(), chars.end());
    return true;
  }

  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// What a checkpoint is of: the program, the seed of its stream and the command line without
// the seed and checkpoint options.
struct CheckpointIdentity {
  std::string program;
  int64_t seed = 0;
  std::vector<std::string> args;
  int64_t traceBytes = -1;  // length of the trace when the checkpoint was written; -1: no trace
};

// The file: a magic number, the format version, the identity, the state, and the CRC-32 of
// all that (zlib's).
std::string checkpointFile(const CheckpointIdentity& id, const std::string& state);

// Reads the bytes of a checkpoint file: "" with the identity and the state, or why the file
// cannot be trusted (damaged, cut short, not a checkpoint, of an unknown version).
std::string readCheckpointFile(const std::string& bytes, CheckpointIdentity& id, std::string& state);

// ----- Checkpointing a run ------------------------------------------------------------------

// Whether name is --checkpoint, --checkpoint-every or --resume.
bool isCheckpointOption(const std::string& name);
// Takes one of them and its value: "" or the line that refuses it.
std::string takeCheckpointOption(const std::string& name, const std::string& value);
// Checks them as a whole: "" or the refusal.
std::string checkCheckpointOptions();

// The run's identity; with --resume, first checks the file against it ("" or the refusal,
// before anything is printed) and gives the seed to use: the checkpoint's.
bool resuming();
// The --checkpoint path ("" without one), and the files the checkpoint options name, for the
// check that no two of the run's files are one file (--checkpoint and --resume may be).
const std::string& checkpointPath();
// The format version of the checkpoint --resume read (the current one before any is read).
uint32_t resumedVersion();
std::vector<NamedFile> checkpointFiles();
std::string startCheckpoints(const std::string& program, bool seeded, int64_t& seed,
                             const std::vector<std::string>& args);

// Set by the signals and the timer, bit by bit: checkpointAsked asks for a checkpoint,
// stopAsked for a checkpoint and a stop. Handlers only add bits, and the run takes them all
// in one exchange, so that no request is lost or downgraded.
constexpr int checkpointAsked = 1;
constexpr int stopAsked = 2;
extern std::atomic<int> checkpointRequest;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need a lock-free flag");

// The next step the run loop makes, which a checkpoint records and a resumed run starts at.
struct LoopPosition {
  bool transient = false;
  int64_t t = 0;
};

// Serves a request at a step boundary: writes the checkpoint, and ends the process with the
// stop status after a stop request.
void serveCheckpointRequest(const LoopPosition& next);

// After the set-up of a resumed run has replayed the build: puts back the state that the
// checkpoint holds and gives the step to go on at. "" or why the state does not fit the run.
std::string restoreCheckpoint(LoopPosition& next);

// A periodic checkpoint that could not be written, as the line that reports it ("" when none).
const std::string& checkpointFailure();

// Exit status of a run stopped by SIGTERM or SIGINT after writing its checkpoint.
constexpr int stoppedStatus = 75;
// Exit status of a run one of whose files (an observation file, a checkpoint) could not be
// written.
constexpr int writeFailedStatus = 74;

// The modules' own state, written and read in a fixed order.
void saveStream(StateWriter& w);
bool loadStream(StateReader& r);
void saveDynamics(StateWriter& w);
bool loadDynamics(StateReader& r);
void saveObservation(StateWriter& w);
bool loadObservation(StateReader& r);
