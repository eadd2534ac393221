// The state as the trace reports it (observeState) against straightforward counts over every
// agent, link and pair: groups, the two largest, active links or pairs, agreement with the
// field, and the budget of the pair count; observed again and again as copies change the
// cultures, the way a run's rows are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dynamics/census.h"
#include "dynamics/culture.h"
#include "kovra/func_tk.h"
#include "kovra/kovra.h"
#include "support/run_program.h"
#include "support/support.h"

namespace {

// Built into the unstructured population's tests, where every two agents can meet, and into
// the network programs' tests, which count over the node lists; the suite is named after the
// variant, so that the two executables' tests have names of their own.
#ifdef KOVRA_UNSTRUCTURED_DYNAMICS
constexpr bool unstructured = true;
#define OBSERVED ObservedPopulation
#else
constexpr bool unstructured = false;
#define OBSERVED ObservedNetwork
#endif

constexpr int64_t unlimited = std::numeric_limits<int64_t>::max();

Rows currentRows() {
  Rows rows(static_cast<std::size_t>(nn), std::vector<int32_t>(features));
  for (int64_t i = 0; i < nn; ++i)
    for (uint32_t f = 0; f < features; ++f) rows[i][f] = traitOf(i, f);
  return rows;
}

std::vector<int32_t> fieldCulture() { return std::vector<int32_t>(moda.begin(), moda.begin() + features); }

int64_t agreement(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  int64_t o = 0;
  for (std::size_t f = 0; f < a.size(); ++f) o += a[f] == b[f];
  return o;
}

// What observeState must report on the current state, counted agent by agent and pair by
// pair; the field's culture is the mode as last recomputed.
StateView plainCounts(const std::vector<List>& lists) {
  const Rows rows = currentRows();
  const std::vector<int32_t> field = fieldCulture();
  StateView e;
  const auto F = static_cast<int64_t>(features);
  std::map<std::vector<int32_t>, int64_t> sizeOf;
  for (const auto& r : rows) ++sizeOf[r];
  std::vector<int64_t> sizes;
  for (const auto& [culture, size] : sizeOf) sizes.push_back(size);
  std::sort(sizes.rbegin(), sizes.rend());
  e.groups = static_cast<int64_t>(sizes.size());
  e.largest = sizes.empty() ? 0 : sizes[0];
  e.second = sizes.size() > 1 ? sizes[1] : 0;
  auto active = [&](std::size_t n, std::size_t m) {
    const int64_t o = agreement(rows[n], rows[m]);
    return o > 0 && o < F;
  };
  for (std::size_t n = 0; n < rows.size(); ++n) {
    if (unstructured) {
      for (std::size_t m = 0; m < rows.size(); ++m)
        if (m != n) {
          ++e.links;
          e.activeLinks += active(n, m);
        }
    } else {
      for (const int64_t m : lists[n]) {
        ++e.links;
        e.activeLinks += active(n, static_cast<std::size_t>(m));
      }
    }
    const int64_t a = agreement(rows[n], field);
    e.fieldSame += a == F;
    e.fieldActive += B > 0 && a > 0 && a < F;
  }
  return e;
}

// "" when the views agree, else what differs.
std::string differences(const StateView& v, const StateView& e) {
  std::string d;
  auto one = [&](const char* name, int64_t got, int64_t want) {
    if (got != want) d += std::string(name) + " " + std::to_string(got) + ", not " + std::to_string(want) + "; ";
  };
  one("largest", v.largest, e.largest);
  one("second", v.second, e.second);
  one("groups", v.groups, e.groups);
  one("links", v.links, e.links);
  one("activeLinks", v.activeLinks, e.activeLinks);
  one("fieldSame", v.fieldSame, e.fieldSame);
  one("fieldActive", v.fieldActive, e.fieldActive);
  return d;
}

// observeState on the state as it stands. It borrows no state of the run: the cultures, the
// field and the group sizes (at 0 between labellings) are as they were.
StateView observe(int64_t budget, std::string& report) {
  std::fill(colores.begin(), colores.end(), 0);
  const Rows before = currentRows();
  const std::vector<int32_t> fieldBefore = moda;
  StateView v;
  observeState(v, budget);
  if (colores != std::vector<int64_t>(static_cast<std::size_t>(nn) + 1, 0)) report += "group sizes not left at 0; ";
  if (currentRows() != before) report += "cultures changed; ";
  if (moda != fieldBefore) report += "field changed; ";
  return v;
}

// observeState may follow the changes since its previous call, as the rows of one run do; so
// every population is set up and observed in a child process of its own. body returns "" or
// what went wrong.
void inChild(const std::string& what, const std::function<std::string()>& body) {
  const ProgramRun r = runInChild(body);
  EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
  EXPECT_EQ(r.report, "") << what;
}

// Random cultures of F features and T traits on the graph `lists`, with field probability b.
void randomPopulation(std::mt19937_64& pick, const std::vector<List>& lists, uint32_t F, uint32_t T, double b) {
  Rows rows(lists.size(), std::vector<int32_t>(F));
  for (auto& r : rows)
    for (auto& v : r) v = static_cast<int32_t>(pick() % T);
  setCultures(T, rows, b);
  setLists(lists);
}

std::vector<List> randomLists(std::mt19937_64& pick, int64_t agents) {
  std::vector<List> lists(static_cast<std::size_t>(agents));
  for (auto& l : lists) {
    const auto entries = static_cast<int64_t>(pick() % 5);  // 0: a node without out-neighbours
    for (int64_t e = 0; e < entries; ++e) l.push_back(static_cast<int64_t>(pick() % static_cast<uint64_t>(agents)));
  }
  return lists;
}

// Meetings as the steps make them: an agent meets another (and copies a feature with the
// probability of their agreement) or, when the field is on, the field's mode, which is then
// recomputed. Under B = 0 the mode stays as it was at the start, however the cultures change.
void meetings(std::mt19937_64& pick, int64_t count) {
  for (int64_t s = 0; s < count; ++s) {
    const auto n = static_cast<int64_t>(pick() % static_cast<uint64_t>(nn));
    if (B > 0 && pick() % 3 == 0)
      fieldStep(n);
    else
      meetAgent(n, static_cast<int64_t>(pick() % static_cast<uint64_t>(nn)));
  }
}

// Observes a population row after row, with a few meetings, none, or many between rows,
// comparing every row with the plain counts.
std::string observeRun(std::mt19937_64& pick, const std::vector<List>& lists, int rows) {
  std::string report;
  for (int row = 0; row < rows && report.empty(); ++row) {
    const int64_t between[] = {0, 1, 3, nn / 2 + 1, 10 * nn};
    if (row > 0) meetings(pick, between[pick() % 5]);
    const StateView v = observe(unlimited, report);
    report += differences(v, plainCounts(lists));
    if (!report.empty()) report = "row " + std::to_string(row) + ": " + report;
  }
  return report;
}

TEST(OBSERVED, MatchesPlainCountsRowAfterRow) {
  const double fields[] = {0, 0.4, 1};
  // Every width of the culture store, and past seed 80 cultures longer than one 16-byte load.
  for (int64_t seed = 1; seed <= 110; ++seed) {
    inChild("seed " + std::to_string(seed), [seed, &fields]() {
      std::mt19937_64 pick(static_cast<uint64_t>(seed));
      set_rand_seed(seed);
      const ForcedTraitWidth width(1 << (seed % 3));
      const auto agents = static_cast<int64_t>(1 + pick() % 30);
      // 0 included: one culture of everybody.
      const auto F = static_cast<uint32_t>(seed <= 80 ? pick() % 5 : 14 + pick() % 6);
      const auto T = static_cast<uint32_t>(1 + pick() % 4);
      const double b = fields[pick() % 3];
      const std::vector<List> lists = randomLists(pick, agents);
      randomPopulation(pick, lists, F, T, b);
      return observeRun(pick, lists, 12);
    });
  }
}

// Worked by hand. Agents 0 and 1 hold (0,0,0); 2: (0,1,1); 3: (1,1,1); 4: (2,2,2);
// 5: (0,0,2). The mode takes 0 in features 0 and 1 (four and three agents) and 2 in feature 2,
// where 0, 1 and 2 are held twice each and the highest wins: the field is (0,0,2).
TEST(OBSERVED, HandWorkedPopulation) {
  for (const double b : {0.5, 0.0}) {
    inChild("B " + std::to_string(b), [b]() -> std::string {
      setCultures(3, {{0, 0, 0}, {0, 0, 0}, {0, 1, 1}, {1, 1, 1}, {2, 2, 2}, {0, 0, 2}}, b);
      setLists({{1, 2}, {0}, {3}, {2, 4}, {}, {0, 4}});
      if (fieldCulture() != std::vector<int32_t>{0, 0, 2}) return "the field is not (0,0,2)";
      StateView e;
      // Groups: agents 0 and 1, then four agents alone.
      e.largest = 2;
      e.second = 1;
      e.groups = 5;
      // Agreement with the field: 2, 2, 1, 0, 1, 3 features; a field never met changes no one.
      e.fieldSame = 1;
      e.fieldActive = b > 0 ? 4 : 0;
      if (unstructured) {
        // Pairs that agree on one or two features: 0-2, 0-5, 1-2, 1-5, 2-3, 2-5, 4-5; each
        // counts both ways, among the 6 * 5 ordered pairs.
        e.links = 30;
        e.activeLinks = 14;
      } else {
        // Of the links 0->1, 0->2, 1->0, 2->3, 3->2, 3->4, 5->0, 5->4: 0->2, 2->3, 3->2, 5->0, 5->4.
        e.links = 8;
        e.activeLinks = 5;
      }
      std::string report;
      const StateView v = observe(unlimited, report);
      return report + differences(v, e);
    });
  }
}

#ifdef KOVRA_UNSTRUCTURED_DYNAMICS

// The pair count is either made in full or left out (-1), and a larger budget never leaves
// out what a smaller one counted.
TEST(OBSERVED, PairCountIsExactOrLeftOut) {
  for (int64_t seed = 1; seed <= 40; ++seed) {
    inChild("seed " + std::to_string(seed), [seed]() -> std::string {
      std::mt19937_64 pick(static_cast<uint64_t>(seed) + 1000);
      set_rand_seed(seed);
      const auto agents = static_cast<int64_t>(1 + pick() % 60);
      const auto F = static_cast<int64_t>(pick() % 6);
      const std::vector<List> lists(static_cast<std::size_t>(agents));
      randomPopulation(pick, lists, static_cast<uint32_t>(F), static_cast<uint32_t>(1 + pick() % 6), 0.3);
      std::string report;
      for (int row = 0; row < 4; ++row) {
        meetings(pick, row == 0 ? 0 : agents);
        const int64_t exact = plainCounts(lists).activeLinks;
        bool counted = false;
        for (const int64_t budget : {int64_t{0}, int64_t{1}, agents, agents * F, 4 * agents * F, agents * agents * F,
                                     unlimited}) {
          const int64_t got = observe(budget, report).activeLinks;
          if (got != exact && (got != -1 || counted))
            report += "budget " + std::to_string(budget) + ": " + std::to_string(got) + ", not " + std::to_string(exact) + "; ";
          counted = got != -1;
        }
      }
      return report;
    });
  }
}

// 300 agents of nearly as many cultures of 8 features: counting their active pairs takes far
// more comparisons than a trace row is allowed at the least (nn * Features), so the count is
// left out; everything else is still reported.
TEST(OBSERVED, PairCountOverTheBudgetIsLeftOut) {
  inChild("300 agents", []() -> std::string {
    std::mt19937_64 pick(77);
    const std::vector<List> lists(300);
    randomPopulation(pick, lists, 8, 3, 0.2);
    StateView expected = plainCounts(lists);
    if (expected.groups < 250) return "only " + std::to_string(expected.groups) + " cultures";
    std::string report;
    const StateView v = observe(300 * 8, report);
    if (v.activeLinks != -1) report += "counted over the budget; ";
    expected.activeLinks = -1;
    report += differences(v, expected);
    const StateView counted = observe(unlimited, report);
    return report + differences(counted, plainCounts(lists));
  });
}

#else

// One comparison per link is always allowed: the link count is never left out.
TEST(OBSERVED, LinkCountIsNeverLeftOut) {
  inChild("300 nodes", []() {
    std::mt19937_64 pick(78);
    const std::vector<List> lists = randomLists(pick, 300);
    randomPopulation(pick, lists, 8, 3, 0.2);
    std::string report;
    const StateView v = observe(0, report);
    return report + differences(v, plainCounts(lists));
  });
}

// Symmetric graphs, whose links are counted once from their lower end, and graphs one entry
// short of symmetric, which must not be: repeated links, self-links, and lists both short and
// longer than 64 entries.
TEST(OBSERVED, MatchesPlainCountsOnSymmetricGraphs) {
  for (int64_t seed = 1; seed <= 48; ++seed) {
    inChild("seed " + std::to_string(seed), [seed]() {
      std::mt19937_64 pick(static_cast<uint64_t>(seed) + 3000);
      set_rand_seed(seed);
      const ForcedTraitWidth width(1 << (seed % 3));
      const auto agents = static_cast<int64_t>(2 + pick() % (seed % 4 == 0 ? 120 : 30));
      const auto pairs = static_cast<int64_t>(pick() % static_cast<uint64_t>(3 * agents));
      std::vector<List> lists(static_cast<std::size_t>(agents));
      auto link = [&](int64_t a, int64_t b) {
        lists[static_cast<std::size_t>(a)].push_back(b);
        if (a != b) lists[static_cast<std::size_t>(b)].push_back(a);
      };
      for (int64_t k = 0; k < pairs; ++k) {
        const auto a = static_cast<int64_t>(pick() % static_cast<uint64_t>(agents));
        link(a, pick() % 8 == 0 ? a : static_cast<int64_t>(pick() % static_cast<uint64_t>(agents)));
      }
      if (seed % 4 == 0)  // a hub: node 0 linked to every node, some twice
        for (int64_t m = 1; m < agents; ++m) {
          link(0, m);
          if (m % 5 == 0) link(m, 0);
        }
      for (List& l : lists) std::shuffle(l.begin(), l.end(), pick);
      if (seed % 2 == 0) {
        // A few entries added, or dropped so that their links go up only, down only, or
        // (kind 3) some up and as many down.
        const int64_t kind = seed / 2 % 4;
        for (int k = 0; k < 4; ++k) {
          const bool up = kind == 1 || (kind == 3 && k % 2 == 0);
          std::vector<std::pair<std::size_t, std::size_t>> entries;  // node, place
          for (std::size_t n = 0; n < lists.size(); ++n)
            for (std::size_t e = 0; e < lists[n].size(); ++e)
              if (up ? lists[n][e] > static_cast<int64_t>(n) : lists[n][e] < static_cast<int64_t>(n))
                entries.emplace_back(n, e);
          if (kind != 0 && !entries.empty()) {
            const auto [n, e] = entries[pick() % entries.size()];
            lists[n].erase(lists[n].begin() + static_cast<std::ptrdiff_t>(e));
          } else {
            lists[0].push_back(1 + static_cast<int64_t>(pick() % static_cast<uint64_t>(agents - 1)));
          }
        }
      }
      // Of two or more features and traits where the graph is not symmetric, so that its
      // one-way links can be active.
      const uint32_t least = seed % 2 == 0 ? 2 : 1;
      randomPopulation(pick, lists, least + static_cast<uint32_t>(pick() % 4), least + static_cast<uint32_t>(pick() % 2), 0.4);
      return observeRun(pick, lists, 10);
    });
  }
}

// The program's own lattices, rewired or not, with random cultures, row after row.
TEST(OBSERVED, MatchesPlainCountsOnLattices) {
  struct Shape {
    const char *side, *dim, *k, *p, *boundary;
  };
  const Shape shapes[] = {{"5", "2", "1", "0", "P"},   {"6", "2", "2", "0.3", "O"}, {"20", "1", "2", "0.5", "P"},
                          {"3", "3", "1", "0.2", "P"}, {"6", "0", "1", "0", "O"},   {"1", "2", "1", "0", "P"}};
  int64_t seed = 500;
  for (const Shape& s : shapes)
    for (int trial = 0; trial < 4; ++trial) {
      ++seed;
      inChild("seed " + std::to_string(seed) + " lattice " + s.side + "^" + s.dim + " k " + s.k + " p " + s.p,
              [seed, &s]() -> std::string {
                set_rand_seed(seed);
                if (readSpace({s.side, s.dim, s.k, s.p, s.boundary}).last != 7) return "lattice arguments refused";
                nn = systemSize();
                allocate_lattice();
                setNeighbourhood();
                const std::vector<List> lists = allLists();
                std::mt19937_64 pick(static_cast<uint64_t>(seed));
                const auto F = static_cast<uint32_t>(1 + pick() % 4);
                randomPopulation(pick, lists, F, static_cast<uint32_t>(1 + pick() % 3), seed % 2 ? 0.5 : 0.0);
                return observeRun(pick, lists, 8);
              });
    }
}

#endif

}  // namespace
