// Culture table: sizing, the counts by size after a fill, and the removal of a culture.
#include "dynamics/culture_table.h"

#include <algorithm>
#include <bit>

template <class T>
void CultureCounts<T>::reset(int64_t agents, int64_t featureCount) {
  F_ = featureCount;
  const std::size_t slots = std::bit_ceil(static_cast<std::size_t>(2 * std::max<int64_t>(agents, 1)));
  slot_.assign(slots, 0);
  // Room for a key per agent, made once: a view never holds more cultures than agents.
  const auto room = static_cast<std::size_t>(std::max<int64_t>(agents, 1));
  if (keyCount_.size() < room) {
    keyCount_.resize(room, 0);
    keys_.resize(room * static_cast<std::size_t>(F_) + static_cast<std::size_t>(kTraitSlack<T>), 0);
  }
  keyTotal_ = 0;
  freeKeys_.clear();
  // Only sizes up to the largest group held since the last reset can be counted.
  if (ofSize_.size() != static_cast<std::size_t>(agents) + 1)
    ofSize_.assign(static_cast<std::size_t>(agents) + 1, 0);
  else
    std::fill(ofSize_.begin(), ofSize_.begin() + top_ + 1, 0);
  top_ = 0;
  groups_ = 0;
  largest_ = 0;
}

template <class T>
void CultureCounts<T>::finishFill() {
  int64_t largest = 0, single = 0;
  for (int64_t k = 0; k < keyTotal_; ++k) {
    const int64_t c = keyCount_[static_cast<std::size_t>(k)];
    largest = std::max(largest, c);
    // Most groups of a disordered state are single agents: counted apart, so that the
    // increments do not queue on one entry.
    if (c == 1)
      ++single;
    else
      ++ofSize_[static_cast<std::size_t>(c)];
  }
  if (single > 0) ofSize_[1] += single;
  groups_ = keyTotal_;
  largest_ = top_ = largest;
}

template <class T>
int64_t CultureCounts<T>::second() const {
  if (largest_ == 0) return 0;
  if (ofSize_[static_cast<std::size_t>(largest_)] >= 2) return largest_;
  for (int64_t s = largest_ - 1; s > 0; --s)
    if (ofSize_[static_cast<std::size_t>(s)] > 0) return s;
  return 0;
}

// Empties slot s and moves later entries of its run back, so that no probe ever stops short.
// An entry's home is found again from its key's hash, the one it was placed by.
template <class T>
void CultureCounts<T>::erase(std::size_t s) {
  const std::size_t mask = slot_.size() - 1;
  freeKeys_.push_back(keyOf(slot_[s]));
  --groups_;
  std::size_t hole = s;
  for (std::size_t n = (hole + 1) & mask; slot_[n] != 0; n = (n + 1) & mask) {
    const std::size_t home = static_cast<std::size_t>(cultureHashOf(keyCulture(keyOf(slot_[n])), F_)) & mask;
    // The entry at n may fill the hole unless its home lies after the hole, up to n.
    const bool homeBetween = hole <= n ? (home > hole && home <= n) : (home > hole || home <= n);
    if (homeBetween) continue;
    slot_[hole] = slot_[n];
    hole = n;
  }
  slot_[hole] = 0;
}

template class CultureCounts<uint8_t>;
template class CultureCounts<uint16_t>;
template class CultureCounts<int32_t>;
