// libFuzzer target: the reading of checkpoint files, in process.
//
// Every input is read twice by readCheckpointFile: as it is, and with its last four bytes
// replaced by the CRC-32 of the rest, so that the search gets past the checksum to the parts
// behind it. A file the reader accepts must be exactly the file that checkpointFile makes of
// what was read, in the file's format version. Its state is then read the way a resumed run starts: the loop position and
// the random stream (loadStream), and the stream must then give draws in [0, 1), which the
// dynamics turn into indices. After that a StateReader takes arrays, vectors and strings of
// the lengths the bytes claim, and must never read past the end. A violation aborts, which
// makes the fuzzer save the input.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kovra/checkpoint.h"
#include "kovra/func_tk.h"

extern "C" {
const char* __asan_default_options() { return "detect_leaks=0"; }
const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
}

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "checkpoint reader: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The same bytes with their last four replaced by the CRC-32 of the rest.
std::string withChecksum(std::string bytes) {
  if (bytes.size() < 4) return bytes;
  const std::size_t body = bytes.size() - 4;
  const auto crc = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(body)));
  std::memcpy(bytes.data() + body, &crc, sizeof crc);
  return bytes;
}

// Reads what the state claims to hold, value by value; every read checks what is left.
void readValues(const std::string& state) {
  StateReader r(state);
  uint8_t transient = 0;
  int64_t t = 0;
  r.get(transient);
  r.get(t);
  const bool streamRead = loadStream(r);
  if (streamRead) {
    // As many numbers as a step may look at, and beyond a block, so that one is made.
    for (int i = 0; i < 40; ++i) {
      const double* next = upcomingDraws();
      for (int k = 0; k < kUpcoming; ++k)
        require(next[k] >= 0.0 && next[k] < 1.0, "a stream read back gives a number outside [0, 1)");
      skipDraws(kUpcoming);
    }
  }
  // The rest as the kinds of values the modules read: fixed values, arrays of a known count,
  // vectors and strings of a bounded length.
  std::vector<int32_t> ints;
  std::vector<int64_t> longs;
  std::string text;
  int64_t fixed[8];
  std::size_t count = 0;
  for (int round = 0; round < 8 && r.ok() && !r.atEnd(); ++round) {
    uint8_t kind = 0;
    r.get(kind);
    switch (kind % 5) {
      case 0:
        r.getVectorUpTo(ints, 1 << 16);
        break;
      case 1:
        r.getVector(longs, kind % 7);
        break;
      case 2:
        r.getArrayUpTo(fixed, 8, count);
        require(!r.ok() || count <= 8, "an array longer than its bound");
        break;
      case 3:
        r.getString(text, 1 << 12);
        require(!r.ok() || text.size() <= 1 << 12, "a string longer than its bound");
        break;
      default:
        r.getArray(fixed, kind % 9);
        break;
    }
  }
  // A reader that failed stays failed.
  if (!r.ok()) {
    uint64_t v = 0;
    require(!r.get(v), "a read succeeded after a failed one");
  }
}

void readFile(const std::string& bytes) {
  CheckpointIdentity id;
  std::string state;
  if (!readCheckpointFile(bytes, id, state).empty()) return;
  // Files of an earlier format version are read too: the version is the file's own.
  std::string again = checkpointFile(id, state);
  std::memcpy(again.data() + 8, bytes.data() + 8, 4);
  require(withChecksum(again) == bytes, "an accepted file is not what its identity and state make");
  readValues(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  readFile(bytes);
  readFile(withChecksum(bytes));
  return 0;
}
