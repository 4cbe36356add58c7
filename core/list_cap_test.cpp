/*
 * Runs `trim_to_cap_sparing` over a table of lists, newest first, and compares what is left.
 */
#include "core/list_cap.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace bv {
namespace {

TEST(ListCap, DropsSparedEntriesOnlyWhenTheyAloneExceedTheCap) {
  struct Case {
    std::vector<int> list;
    size_t cap;
    std::vector<int> spared;
    std::vector<int> kept;
  };
  // Third case: two must go, 5 is spared, so 4 and 3 are dropped and 1, 2, 5 stay.
  const Case cases[] = {
      {{1, 2, 3}, 3, {}, {1, 2, 3}},
      {{1, 2, 3, 4, 5}, 3, {}, {1, 2, 3}},
      {{1, 2, 3, 4, 5}, 3, {5}, {1, 2, 5}},
      {{1, 2, 3, 4, 5}, 3, {1, 4, 5}, {1, 4, 5}},
      {{1, 2, 3, 4, 5}, 2, {2, 3, 4}, {2, 3}},
      {{1, 2, 3}, 0, {1}, {}},
  };
  for (const auto& c : cases) {
    auto list = c.list;
    trim_to_cap_sparing(list, c.cap, [&](int v) { return std::find(c.spared.begin(), c.spared.end(), v) != c.spared.end(); });
    EXPECT_EQ(list, c.kept);
  }
}

}  // namespace
}  // namespace bv
