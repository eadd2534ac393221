// Set-up shared by the in-process tests.
#include "support/support.h"

#include <gtest/gtest.h>

#include "dynamics/culture.h"
#include "kovra/kovra.h"

// Moves test data into and out of the simulation's global state. setLists fills the node store and
// setCultures the culture parameters and traits, while listOf, allLists and allTraits read them
// back. Both set nn, so the later call decides how many nodes or agents the readers walk. argvOf
// gives pointers into args, which must outlive them and keep its strings unchanged meanwhile.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

SpaceRead readSpace(const std::vector<std::string>& spaceArgs, int paramCntr) {
  // Padding puts the space arguments right after index paramCntr: with 2 the vector begins prog,
  // 1, 1 and spaceArgs start at index 3.
  std::vector<std::string> args{"prog"};
  while (static_cast<int>(args.size()) <= paramCntr) args.push_back("1");
  args.insert(args.end(), spaceArgs.begin(), spaceArgs.end());
  std::vector<char*> argv = argvOf(args);
  SpaceRead r;
  testing::internal::CaptureStdout();
  // The count comes from args, since argv also holds the closing null pointer.
  r.last = readSpaceParameters(static_cast<int>(args.size()), argv.data(), paramCntr, r.syntax);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

void setLists(const std::vector<List>& lists) {
  nn = static_cast<int64_t>(lists.size());
  allocate_lattice();
  for (std::size_t j = 0; j < lists.size(); ++j) {
    node[j].n_nei = static_cast<int64_t>(lists[j].size());
    // An empty list gets no storage; its n_nei of 0 already describes it.
    if (lists[j].empty()) continue;
    node[j].nb = makeList(static_cast<int64_t>(lists[j].size()));
    for (std::size_t k = 0; k < lists[j].size(); ++k) node[j].nb[k] = lists[j][k];
  }
}

List listOf(int64_t j) {
  List list;
  for (int64_t k = 0; k < degreeOf(j); ++k) list.push_back(neighbourAt(j, k));
  return list;
}

std::vector<List> allLists() {
  std::vector<List> lists;
  for (int64_t j = 0; j < nn; ++j) lists.push_back(listOf(j));
  return lists;
}

Positions columnOf(int64_t count) {
  Positions p;
  for (int64_t n = 0; n < count; ++n) p.push_back({0.0f, static_cast<float>(n)});
  return p;
}

Positions gridOf(int64_t side) {
  // Side 2 gives (0, 0), (1, 0), (0, 1), (1, 1): the column runs fastest.
  Positions p;
  for (int64_t row = 0; row < side; ++row)
    for (int64_t column = 0; column < side; ++column) p.push_back({static_cast<float>(column), static_cast<float>(row)});
  return p;
}

void expectDisplay(float extent, const Positions& positions) {
  // A mismatch ends this function only; the calling test goes on.
  ASSERT_EQ(nn, static_cast<int64_t>(positions.size()));
  // Values that no display sets, so that anything left unset shows.
  const std::array<float, 2> unset{-1.0f, -1.0f};
  hv.assign(positions.size(), unset);
  poly_h = {7, 7, 7, 7};
  poly_v = {7, 7, 7, 7};
  int corners = 0, b = 7, c = 7;
  float extentH = -1, extentV = -1;
  setup_display(corners, b, c, extentH, extentV);
  EXPECT_EQ(corners, 4);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(extentH, extent);
  EXPECT_EQ(extentV, extent);
  // The unit square, corner by corner: (1, 1), (1, 0), (0, 0), (0, 1).
  EXPECT_EQ(poly_h, (std::array<float, 4>{1, 1, 0, 0}));
  EXPECT_EQ(poly_v, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(hv, positions);
  // Unset again, or the positions left by setup_display would hide a setHV that writes nothing.
  hv.assign(positions.size(), unset);
  setHV();
  EXPECT_EQ(hv, positions) << "setHV alone";
  hv.clear();
}

void setCultures(uint32_t traitCount, const Rows& rows, double b) {
  nn = static_cast<int64_t>(rows.size());
  // The first row sets the width for all, so a shorter row would be read past its end.
  features = rows.empty() ? 0 : static_cast<uint32_t>(rows[0].size());
  traits = traitCount;
  B = b;
  allocateCulturalState();
  for (int64_t i = 0; i < nn; ++i)
    for (uint32_t f = 0; f < features; ++f) setTrait(i, f, rows[i][f]);
  // Runs last, when every trait is in the store.
  buildFirstMode();
}

std::vector<int32_t> allTraits() {
  std::vector<int32_t> all;
  for (int64_t i = 0; i < nn; ++i)
    for (uint32_t f = 0; f < features; ++f) all.push_back(traitOf(i, f));
  return all;
}

ForcedTraitWidth::ForcedTraitWidth(int bytes) : limit8_(traitLimit8), limit16_(traitLimit16) {
  // A store of 8 bits holds at most 256 ranks, of 16 bits 65536: limits of 0 push every
  // population past them, and limits at the stores' capacities let 8 bits take what fits.
  if (bytes >= 2) traitLimit8 = 0;
  // With 4 both limits become 0, with 2 only the 8-bit one, and with 1 neither changes.
  if (bytes >= 4) traitLimit16 = 0;
}

ForcedTraitWidth::~ForcedTraitWidth() {
  traitLimit8 = limit8_;
  traitLimit16 = limit16_;
}
