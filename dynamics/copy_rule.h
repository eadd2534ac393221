// Copy rule of one meeting, inline because every step runs it.
#pragma once

#include <cstdint>

#include "dynamics/culture.h"
#include "dynamics/culture_compare.h"
#include "kovra/func_tk.h"

// The meeting of two cultures of F features that agree on o of them (on those of the mask
// agree when F <= 64).
template <class T>
[[gnu::always_inline]] inline int meetWith(T* row, const T* s, const double* w, int32_t F, int32_t o, uint64_t agree) {
  // Some but not all features agree: 1 <= o <= F - 1.
  if (static_cast<uint32_t>(o - 1) >= static_cast<uint32_t>(F - 1)) return 0;
  // int_unif(1, F): u * F + 1 lies in [1, F + 1), no range check needed.
  if (static_cast<int32_t>(w[0] * static_cast<double>(F) + 1.0) > o) return 1;
  copyFeature<T>(row, s, agree, o, w[1]);
  return 2;
}

// The meeting of copyRule for Fixed features, or for any number up to 64 when Fixed is 0.
template <int32_t Fixed, class T>
[[gnu::always_inline]] inline int copyRuleFor(T* row, const T* s, const double* w) {
  const int32_t F = Fixed != 0 ? Fixed : static_cast<int32_t>(features);
  int32_t o = 0;
  const uint64_t agree = agreementMask(row, s, F, o);
  return meetWith(row, s, w, F, o, agree);
}

// The meeting of cultures of more than 64 features, which has no mask. Out of line, reached by
// a tail call: inline, the registers of its count would be saved and restored in every
// meeting, whatever its feature count.
template <class T>
[[gnu::noinline]] int copyRuleLong(T* row, const T* s, const double* w) {
  const auto F = static_cast<int32_t>(features);
  return meetWith(row, s, w, F, static_cast<int32_t>(agreement(row, s, F)), 0);
}

// The agent with culture row meets the culture s; w holds the coming numbers of the stream.
// Returns how many of them the meeting draws: 0 without partial agreement, 1 when the
// agreement draw refuses the copy, 2 with a copy (then made, with the census updated).
// The common small feature counts get a rule with the count built in.
template <class T>
inline int copyRule(T* row, const T* s, const double* w) {
  switch (features) {
    case 2: return copyRuleFor<2, T>(row, s, w);
    case 3: return copyRuleFor<3, T>(row, s, w);
    case 4: return copyRuleFor<4, T>(row, s, w);
    case 5: return copyRuleFor<5, T>(row, s, w);
    case 6: return copyRuleFor<6, T>(row, s, w);
    case 7: return copyRuleFor<7, T>(row, s, w);
    case 8: return copyRuleFor<8, T>(row, s, w);
    case 9: return copyRuleFor<9, T>(row, s, w);
    case 10: return copyRuleFor<10, T>(row, s, w);
    case 11: return copyRuleFor<11, T>(row, s, w);
    case 12: return copyRuleFor<12, T>(row, s, w);
    case 16: return copyRuleFor<16, T>(row, s, w);
    case 20: return copyRuleFor<20, T>(row, s, w);
    default: return features <= 64 ? copyRuleFor<0, T>(row, s, w) : copyRuleLong(row, s, w);
  }
}
