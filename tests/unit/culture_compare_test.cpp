// Culture comparisons, copy and hash, in every width, against plain loops over the traits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dynamics/culture_compare.h"

namespace {

// Calls visit(std::type_identity<T>{}) for every width a store can have.
template <class Visit>
void forEachWidth(Visit visit) {
  visit(std::type_identity<uint8_t>{});
  visit(std::type_identity<uint16_t>{});
  visit(std::type_identity<int32_t>{});
}

template <class T>
std::string widthName() {
  return std::to_string(8 * sizeof(T)) + "-bit";
}

// Feature counts around every lane count (16, 8 and 4 traits to a load), the 2-lane step of
// 32-bit cultures, the mask's 64 and beyond it.
const std::vector<int32_t> featureCounts = {1,  2,  3,  4,  5,  6,  7,  8,  9,  12, 15, 16,  17,
                                            23, 24, 31, 32, 33, 48, 63, 64, 65, 66, 100, 131};

// Which features of a pair agree.
enum class Pattern { all, none, onlyFirst, onlyLast, allButLast, alternate, random };

const std::vector<Pattern> patterns = {Pattern::all,        Pattern::none,      Pattern::onlyFirst, Pattern::onlyLast,
                                       Pattern::allButLast, Pattern::alternate, Pattern::random};

bool agreesAt(Pattern p, int32_t f, int32_t F, std::mt19937_64& rng) {
  switch (p) {
    case Pattern::all: return true;
    case Pattern::none: return false;
    case Pattern::onlyFirst: return f == 0;
    case Pattern::onlyLast: return f == F - 1;
    case Pattern::allButLast: return f != F - 1;
    case Pattern::alternate: return f % 2 == 0;
    case Pattern::random: return rng() % 2 == 0;
  }
  return false;
}

// A trait of any value of T, so that every byte of it varies.
template <class T>
T anyTrait(std::mt19937_64& rng) {
  return static_cast<T>(rng());
}

// Makes a trait differ from t in one byte only, a different byte for each f: a comparison
// that looked at some bytes of a trait only would miss some of these.
template <class T>
T differentAt(T t, int32_t f) {
  const auto byte = static_cast<unsigned>(f) % sizeof(T);
  return static_cast<T>(static_cast<uint32_t>(t) ^ (uint32_t{1} << (8 * byte)));
}

// Two cultures of F traits with the agreement of pattern p. Narrow ones are followed by the
// spare entries of a padded culture, holding padA and padB; 32-bit ones by nothing, as the
// field's 32-bit culture is, so that a read past them is an error under the address sanitizer.
template <class T>
struct CulturePair {
  std::vector<T> a, b;
};

template <class T>
CulturePair<T> makePair(int32_t F, Pattern p, std::mt19937_64& rng, T padA, T padB) {
  const std::size_t spare = sizeof(T) < 4 ? static_cast<std::size_t>(kTraitSlack<T>) : 0;
  CulturePair<T> c{std::vector<T>(static_cast<std::size_t>(F) + spare, padA),
                   std::vector<T>(static_cast<std::size_t>(F) + spare, padB)};
  for (int32_t f = 0; f < F; ++f) {
    const T t = anyTrait<T>(rng);
    c.a[static_cast<std::size_t>(f)] = t;
    c.b[static_cast<std::size_t>(f)] = agreesAt(p, f, F, rng) ? t : differentAt(t, f);
  }
  return c;
}

// Paddings of the pair: equal, so that lanes past the cultures would count as agreeing, and
// different, so that they would make equal cultures differ.
const std::vector<std::pair<uint8_t, uint8_t>> paddings = {{0, 0}, {0x5A, 0x5A}, {0, 0xFF}};

TEST(CultureCompare, AgreementMatchesAPlainCount) {
  std::mt19937_64 rng(20240611);
  forEachWidth([&]<class T>(std::type_identity<T>) {
    for (const int32_t F : featureCounts)
      for (const Pattern p : patterns)
        for (const auto& [padA, padB] : paddings)
          for (int trial = 0; trial < (p == Pattern::random ? 20 : 1); ++trial) {
            SCOPED_TRACE(widthName<T>() + ", F " + std::to_string(F) + ", pattern " + std::to_string(static_cast<int>(p)) +
                         ", padding " + std::to_string(padA) + "/" + std::to_string(padB) + ", trial " + std::to_string(trial));
            const CulturePair<T> c = makePair<T>(F, p, rng, static_cast<T>(padA), static_cast<T>(padB));
            int32_t plain = 0;
            uint64_t plainMask = 0;
            for (int32_t f = 0; f < F; ++f)
              if (c.a[static_cast<std::size_t>(f)] == c.b[static_cast<std::size_t>(f)]) {
                ++plain;
                if (f < 64) plainMask |= uint64_t{1} << f;
              }
            ASSERT_EQ(agreement(c.a.data(), c.b.data(), F), plain);
            ASSERT_EQ(agreement(c.b.data(), c.a.data(), F), plain);
            if (F <= 64) {
              int32_t agreed = -1;
              ASSERT_EQ(agreementMask(c.a.data(), c.b.data(), F, agreed), plainMask);
              ASSERT_EQ(agreed, plain);
            }
            ASSERT_EQ(sameCulture(c.a.data(), c.b.data(), F), plain == F);
            ASSERT_EQ(sameCulture(c.b.data(), c.a.data(), F), plain == F);
          }
  });
}

TEST(CultureCompare, NoFeaturesAgreeOnNothingAndAreEqual) {
  forEachWidth([&]<class T>(std::type_identity<T>) {
    SCOPED_TRACE(widthName<T>());
    const std::vector<T> a(static_cast<std::size_t>(kTraitSlack<T>), 1), b(static_cast<std::size_t>(kTraitSlack<T>), 2);
    int32_t agreed = -1;
    EXPECT_EQ(agreementMask(a.data(), b.data(), 0, agreed), 0u);
    EXPECT_EQ(agreed, 0);
    EXPECT_EQ(agreement(a.data(), b.data(), 0), 0);
    EXPECT_TRUE(sameCulture(a.data(), b.data(), 0));
  });
}

TEST(CultureCompare, CopyWritesTheCultureAndNothingPastIt) {
  std::mt19937_64 rng(7);
  forEachWidth([&]<class T>(std::type_identity<T>) {
    for (const int32_t F : featureCounts) {
      SCOPED_TRACE(widthName<T>() + ", F " + std::to_string(F));
      const auto size = static_cast<std::size_t>(F + kTraitSlack<T>);
      std::vector<T> from(size), to(size);
      for (T& t : from) t = anyTrait<T>(rng);
      for (T& t : to) t = anyTrait<T>(rng);
      const std::vector<T> before = to;
      copyCulture(to.data(), from.data(), F);
      for (std::size_t i = 0; i < size; ++i)
        ASSERT_EQ(to[i], i < static_cast<std::size_t>(F) ? from[i] : before[i]) << "entry " << i;
    }
  });
}

// A padded culture of the traits, followed by spare entries of pad.
template <class T>
std::vector<T> padded(const std::vector<T>& traits, T pad) {
  std::vector<T> row(traits);
  row.resize(traits.size() + static_cast<std::size_t>(kTraitSlack<T>), pad);
  return row;
}

template <class T>
uint64_t hashOf(const std::vector<T>& traits, T pad = 0) {
  const std::vector<T> row = padded(traits, pad);
  return cultureHashOf(row.data(), static_cast<int64_t>(traits.size()));
}

#if defined(__SSE2__)
TEST(CultureHash, LoadFormEqualsTheGeneralForm) {
  // Every culture of up to 16 bytes, the views' short cultures, as the views load it: 16
  // bytes, the bytes past the culture zeroed; the padding holds anything.
  std::mt19937_64 rng(99);
  forEachWidth([&]<class T>(std::type_identity<T>) {
    for (int32_t F = 1; F <= static_cast<int32_t>(16 / sizeof(T)); ++F)
      for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(widthName<T>() + ", F " + std::to_string(F) + ", trial " + std::to_string(trial));
        std::vector<T> row(static_cast<std::size_t>(F + kTraitSlack<T>));
        for (T& t : row) t = anyTrait<T>(rng);
        // Small values too, whose upper bytes are zero as the padding's would be.
        if (trial % 2 == 1)
          for (int32_t f = 0; f < F; ++f) row[static_cast<std::size_t>(f)] = static_cast<T>(rng() % 3);
        const __m128i load = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.data())),
                                           keepBytes(F * static_cast<int64_t>(sizeof(T))));
        ASSERT_EQ(cultureHashOfLoad(load, F), cultureHashOf(row.data(), F));
      }
  });
}
#endif

TEST(CultureHash, EqualCulturesWhateverFollowsThem) {
  std::mt19937_64 rng(5);
  forEachWidth([&]<class T>(std::type_identity<T>) {
    for (const int32_t F : featureCounts) {
      SCOPED_TRACE(widthName<T>() + ", F " + std::to_string(F));
      std::vector<T> traits(static_cast<std::size_t>(F));
      for (T& t : traits) t = anyTrait<T>(rng);
      const uint64_t h = hashOf(traits, T{0});
      for (const T pad : {T{1}, static_cast<T>(0xFF), anyTrait<T>(rng)}) ASSERT_EQ(hashOf(traits, pad), h);
    }
  });
}

TEST(CultureHash, DistinctCulturesDiffer) {
  std::mt19937_64 rng(11);
  forEachWidth([&]<class T>(std::type_identity<T>) {
    for (const int32_t F : featureCounts) {
      SCOPED_TRACE(widthName<T>() + ", F " + std::to_string(F));
      std::vector<T> base(static_cast<std::size_t>(F));
      for (T& t : base) t = anyTrait<T>(rng);
      const uint64_t h = hashOf(base);
      // Every byte of every trait, in the full blocks and in the last, zero-padded one.
      for (int32_t f = 0; f < F; ++f)
        for (int32_t byte = 0; byte < static_cast<int32_t>(sizeof(T)); ++byte) {
          std::vector<T> other = base;
          other[static_cast<std::size_t>(f)] = differentAt(base[static_cast<std::size_t>(f)], byte);
          ASSERT_NE(hashOf(other), h) << "trait " << f << " byte " << byte;
        }
      // The order of the traits counts.
      for (int32_t f = 0; f + 1 < F; ++f) {
        std::vector<T> swapped = base;
        if (swapped[static_cast<std::size_t>(f)] == swapped[static_cast<std::size_t>(f) + 1]) continue;
        std::swap(swapped[static_cast<std::size_t>(f)], swapped[static_cast<std::size_t>(f) + 1]);
        ASSERT_NE(hashOf(swapped), h) << "traits " << f << " and " << f + 1 << " swapped";
      }
    }
    // Cultures of trait 0 only, of every length up to 40: the last block is zero-padded, so
    // only the feature count tells them apart.
    std::set<uint64_t> zeros;
    for (int32_t F = 0; F <= 40; ++F) zeros.insert(hashOf(std::vector<T>(static_cast<std::size_t>(F), 0)));
    EXPECT_EQ(zeros.size(), 41u) << widthName<T>();
    // Every culture of two features, 16 values in the top byte of the first trait and 16 in
    // the low byte of the second: no two alike.
    std::set<uint64_t> all;
    for (uint32_t u = 0; u < 16; ++u)
      for (uint32_t v = 0; v < 16; ++v)
        all.insert(hashOf(std::vector<T>{static_cast<T>(u << (8 * (sizeof(T) - 1))), static_cast<T>(v)}));
    EXPECT_EQ(all.size(), 256u) << widthName<T>();
  });
}

}  // namespace
