// Culture table: the cultures present and how many agents hold each, for the trace's views.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dynamics/culture_compare.h"

// Open addressing with linear probing; every culture is stored once as a key of its own, so
// the table stays right however the agents that hold it change. A slot is one word, the key's
// index and 24 bits of its hash, so that the table of a population of 10^4 stays in a core's
// cache; at most half full. Cultures given to it are padded, of the store's width T.
template <class T>
class CultureCounts {
 public:
  // Empties the table for up to `agents` agents of `featureCount` features.
  void reset(int64_t agents, int64_t featureCount);

  // Right after reset, adds `agents` holders of the culture of hash h, as add does but
  // without the counts of groups by size, which finishFill makes once for all.
  void fill(const T* culture, int64_t agents, uint64_t h);
  // Ends the fills: groups, the largest, and the groups of each size.
  void finishFill();

  // Adds `agents` (1 or more) holders of the culture of hash h (cultureHashOf's, as for
  // every culture given with its hash).
  void add(const T* culture, int64_t agents, uint64_t h);
  // Takes one holder of the culture of hash h, which is present, away.
  void remove(const T* culture, uint64_t h);

  // Asks for the slot where a culture of hash h is looked for first.
  void prefetch(uint64_t h) const { __builtin_prefetch(slot_.data() + (static_cast<std::size_t>(h) & (slot_.size() - 1))); }

  int64_t groups() const { return groups_; }    // cultures present
  int64_t largest() const { return largest_; }  // agents of the most held culture
  int64_t second() const;                       // agents of the second (the largest if two tie)

  // Calls visit(culture, agents) for every culture present.
  template <class Visit>
  void forEach(Visit visit) const {
    for (const uint64_t e : slot_)
      if (e != 0) visit(keyCulture(keyOf(e)), keyCount_[static_cast<std::size_t>(keyOf(e))]);
  }

 private:
  static constexpr unsigned kKeyBits = 40;  // more keys than any memory holds cultures for
  static uint64_t tagOf(uint64_t h) { return h >> kKeyBits; }
  static int64_t keyOf(uint64_t e) { return static_cast<int64_t>(e & ((uint64_t{1} << kKeyBits) - 1)) - 1; }
  const T* keyCulture(int64_t k) const { return keys_.data() + k * F_; }

  std::size_t find(const T* culture, uint64_t h) const;
  int64_t newKey(const T* culture);
  void erase(std::size_t s);

  int64_t F_ = 0;
  std::vector<uint64_t> slot_;      // 0: empty; else the hash's top 24 bits and key index + 1
  std::vector<T> keys_;             // F_ traits per key, then kTraitSlack spare entries
  std::vector<int64_t> keyCount_;   // agents holding each key
  int64_t keyTotal_ = 0;            // keys handed out (live or freed)
  std::vector<int64_t> freeKeys_;
  std::vector<int64_t> ofSize_;     // groups of each size
  int64_t top_ = 0;                 // ofSize_ is 0 past this size
  int64_t groups_ = 0;
  int64_t largest_ = 0;
};

// A view calls these once per agent or per changed agent: inline.

template <class T>
[[gnu::always_inline]] inline std::size_t CultureCounts<T>::find(const T* culture, uint64_t h) const {
  const std::size_t mask = slot_.size() - 1;
  std::size_t s = static_cast<std::size_t>(h) & mask;
  const uint64_t tag = tagOf(h);
  while (slot_[s] != 0 && ((slot_[s] >> kKeyBits) != tag || !sameCulture(culture, keyCulture(keyOf(slot_[s])), F_)))
    s = (s + 1) & mask;
  return s;
}

template <class T>
[[gnu::always_inline]] inline void CultureCounts<T>::fill(const T* culture, int64_t agents, uint64_t h) {
  const std::size_t s = find(culture, h);
  if (slot_[s] != 0) {
    keyCount_[static_cast<std::size_t>(keyOf(slot_[s]))] += agents;
    return;
  }
  const int64_t k = keyTotal_++;
  slot_[s] = (tagOf(h) << kKeyBits) | static_cast<uint64_t>(k + 1);
  copyCulture(keys_.data() + k * F_, culture, F_);
  keyCount_[static_cast<std::size_t>(k)] = agents;
}

template <class T>
inline int64_t CultureCounts<T>::newKey(const T* culture) {
  int64_t k;
  if (!freeKeys_.empty()) {
    k = freeKeys_.back();
    freeKeys_.pop_back();
  } else {
    k = keyTotal_++;
    keyCount_[static_cast<std::size_t>(k)] = 0;
  }
  copyCulture(keys_.data() + k * F_, culture, F_);
  return k;
}

template <class T>
inline void CultureCounts<T>::add(const T* culture, int64_t agents, uint64_t h) {
  const std::size_t s = find(culture, h);
  if (slot_[s] == 0) {
    slot_[s] = (tagOf(h) << kKeyBits) | static_cast<uint64_t>(newKey(culture) + 1);
    ++groups_;
  }
  int64_t& count = keyCount_[static_cast<std::size_t>(keyOf(slot_[s]))];
  const int64_t c = count;
  count += agents;
  if (c > 0) --ofSize_[static_cast<std::size_t>(c)];
  ++ofSize_[static_cast<std::size_t>(count)];
  largest_ = std::max(largest_, count);
  top_ = std::max(top_, largest_);
}

template <class T>
inline void CultureCounts<T>::remove(const T* culture, uint64_t h) {
  const std::size_t s = find(culture, h);
  const int64_t c = keyCount_[static_cast<std::size_t>(keyOf(slot_[s]))]--;
  --ofSize_[static_cast<std::size_t>(c)];
  if (c > 1) ++ofSize_[static_cast<std::size_t>(c - 1)];
  while (largest_ > 0 && ofSize_[static_cast<std::size_t>(largest_)] == 0) --largest_;
  if (c == 1) erase(s);
}

extern template class CultureCounts<uint8_t>;
extern template class CultureCounts<uint16_t>;
extern template class CultureCounts<int32_t>;
