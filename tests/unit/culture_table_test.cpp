// Culture table: its counts against a plain map of the cultures, through fills, additions and
// removals that crowd its slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "dynamics/culture_compare.h"
#include "dynamics/culture_table.h"

namespace {

template <class Visit>
void forEachWidth(Visit visit) {
  visit(std::type_identity<uint8_t>{});
  visit(std::type_identity<uint16_t>{});
  visit(std::type_identity<int32_t>{});
}

// Compares the table with the plain counts: groups, largest, second and every culture.
template <class T>
void expectSame(const CultureCounts<T>& table, const std::map<std::vector<T>, int64_t>& plain, int64_t F) {
  std::vector<int64_t> sizes;
  for (const auto& [culture, n] : plain)
    if (n > 0) sizes.push_back(n);
  std::sort(sizes.begin(), sizes.end(), std::greater<>());
  ASSERT_EQ(table.groups(), static_cast<int64_t>(sizes.size()));
  ASSERT_EQ(table.largest(), sizes.empty() ? 0 : sizes[0]);
  ASSERT_EQ(table.second(), sizes.size() < 2 ? 0 : sizes[1]);
  std::map<std::vector<T>, int64_t> listed;
  table.forEach([&](const T* c, int64_t n) {
    EXPECT_TRUE(listed.emplace(std::vector<T>(c, c + F), n).second) << "a culture listed twice";
  });
  std::map<std::vector<T>, int64_t> present;
  for (const auto& [culture, n] : plain)
    if (n > 0) present.emplace(culture, n);
  ASSERT_EQ(listed, present);
}

// A population of agents whose cultures change one at a time, as between two views: each
// change takes the agent's old culture out and puts its new one in. Few traits make
// cultures repeat; a table of 2 * agents slots makes its probe runs long.
TEST(CultureTable, MatchesPlainCountsOverChanges) {
  forEachWidth([&]<class T>(std::type_identity<T>) {
    for (const int64_t F : {1, 2, 3, 5, 8, 16, 17}) {
      for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(std::to_string(8 * sizeof(T)) + "-bit, F " + std::to_string(F) + ", seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        const int64_t agents = 1 + static_cast<int64_t>(rng() % 24);
        const auto traitsPer = static_cast<uint32_t>(1 + rng() % 3);
        // The agents' cultures in one padded block, as in a store.
        std::vector<T> x(static_cast<std::size_t>(agents * F + kTraitSlack<T>), 0);
        const auto draw = [&](int64_t a) {
          for (int64_t f = 0; f < F; ++f)
            x[static_cast<std::size_t>(a * F + f)] = static_cast<T>((rng() % traitsPer) << (8 * (sizeof(T) - 1)));
        };
        const auto cultureOf = [&](int64_t a) { return std::vector<T>(x.begin() + a * F, x.begin() + (a + 1) * F); };
        for (int64_t a = 0; a < agents; ++a) draw(a);

        // A fresh view: runs of equal neighbours filled at once, with the hash a short
        // culture's load gives when it has one, as the views do.
        CultureCounts<T> table;
        table.reset(agents, F);
        std::map<std::vector<T>, int64_t> plain;
        for (int64_t a = 0; a < agents;) {
          int64_t b = a + 1;
          while (b < agents && cultureOf(b) == cultureOf(a)) ++b;
          const T* c = x.data() + a * F;
          uint64_t h = cultureHashOf(c, F);
#if defined(__SSE2__)
          if (F * static_cast<int64_t>(sizeof(T)) <= 16)
            h = cultureHashOfLoad(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)),
                                                keepBytes(F * static_cast<int64_t>(sizeof(T)))),
                                  F);
#endif
          table.fill(c, b - a, h);
          plain[cultureOf(a)] += b - a;
          a = b;
        }
        table.finishFill();
        expectSame(table, plain, F);

        std::vector<T> before(static_cast<std::size_t>(F + kTraitSlack<T>), 0);
        for (int change = 0; change < 60; ++change) {
          const auto a = static_cast<int64_t>(rng() % static_cast<uint64_t>(agents));
          std::copy(x.begin() + a * F, x.begin() + (a + 1) * F, before.begin());
          --plain[cultureOf(a)];
          draw(a);
          ++plain[cultureOf(a)];
          table.remove(before.data(), cultureHashOf(before.data(), F));
          table.add(x.data() + a * F, 1, cultureHashOf(x.data() + a * F, F));
          expectSame(table, plain, F);
        }
      }
    }
  });
}

}  // namespace
