// The local field's tests and trace shares, over the frozen link table.
#include "dynamics/local_field.h"

namespace local_field_detail {
std::vector<int32_t> tally;
std::vector<int32_t> tied;
}  // namespace local_field_detail

namespace {

// Calls visit(n, standing) for every agent, in the table and the width in use.
template <class Visit>
void forEachStanding(Visit&& visit) {
  freezeLinks();
  withTraits([&]<class T>(std::type_identity<T>) {
    const auto over = [&](const auto& g) {
      for (int64_t n = 0; n < nn; ++n) visit(localStanding<T>(g, n));
    };
    if (wideLinks)
      over(links64);
    else
      over(links32);
  });
}

}  // namespace

void localFieldTest() {
  activocampo = 0;
  if (B <= 0 || nn <= 0) {
    nc = -1;
    return;
  }
  forEachStanding([](const LocalStanding& s) { activocampo += s.active; });
  if (activocampo == 0) nc = -1;
}

void localFieldShares(int64_t& same, int64_t& active) {
  same = active = 0;
  forEachStanding([&](const LocalStanding& s) {
    same += s.same;
    active += s.active;
  });
}
