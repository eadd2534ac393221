// The state of a run as bytes, which checkpoints hold: the writer and reader that every module
// saves and restores its own state with, and the modules' save and load operations. A module
// includes this, not the checkpoint machinery.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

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

// The modules' own state, written and read in a fixed order.
void saveStream(StateWriter& w);
bool loadStream(StateReader& r);
void saveDynamics(StateWriter& w);
bool loadDynamics(StateReader& r);
void saveObservation(StateWriter& w);
bool loadObservation(StateReader& r);
