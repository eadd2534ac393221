// Checkpoints: the whole state of a run in one file, written on a timer and on signals, and
// read back to go on with the run as if it had never stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kovra/files.h"
#include "kovra/state.h"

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

// Serves a request at a step boundary: writes the checkpoint, and ends the process with
// programs::stoppedStatus after a stop request (programs::writeFailedStatus when the checkpoint
// could not be written).
void serveCheckpointRequest(const LoopPosition& next);

// After the set-up of a resumed run has replayed the build: puts back the state that the
// checkpoint holds and gives the step to go on at. "" or why the state does not fit the run.
std::string restoreCheckpoint(LoopPosition& next);

// A periodic checkpoint that could not be written, as the line that reports it ("" when none).
const std::string& checkpointFailure();
