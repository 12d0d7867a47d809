// SPDX-License-Identifier: Apache-2.0
// The order of a fast pass's rotations against a comparison sort of its
// definition: decreasing bound, the lowest rotation first on ties, only the
// rotations whose bound reaches the need.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "match/match_trial.h"

namespace {

using namespace fpalg::match;

// The definition, sorted by comparisons.
std::vector<int> DefinedOrder(const std::vector<int>& bound, int need) {
  std::vector<int> order;
  for (int r = 0; r < kRotations; ++r)
    if (bound[r] >= need) order.push_back(r);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return bound[a] > bound[b]; });
  return order;
}

std::vector<int> FastOrder(const std::vector<int>& bound, int need) {
  uint8_t order[kRotations];
  const int size = RotationsByBound(bound.data(), need, order);
  return std::vector<int>(order, order + size);
}

TEST(RotationOrder, HandMadeBounds) {
  // every bound 0; one rotation ahead; ties across bytes of the bound (256
  // and 0 share their low byte); bounds of three bytes
  std::vector<int> zero(kRotations, 0), one(kRotations, 5), bytes(kRotations, 0), wide(kRotations, 70000);
  one[77] = 6;
  for (int r = 0; r < kRotations; ++r) bytes[r] = r % 3 == 0 ? 256 : r % 3 == 1 ? 0 : 1;
  wide[3] = 70001;
  wide[200] = 65536;
  const std::vector<int> firstOf = FastOrder(one, 0);
  EXPECT_EQ(firstOf.front(), 77);
  EXPECT_EQ(firstOf[1], 0);  // the tie of all others, lowest first
  EXPECT_EQ(FastOrder(zero, 1).size(), 0u);
  EXPECT_EQ(FastOrder(zero, 0), DefinedOrder(zero, 0));
  EXPECT_EQ(FastOrder(bytes, 0), DefinedOrder(bytes, 0));
  EXPECT_EQ(FastOrder(bytes, 1).size(), 160u);  // the bounds 256 and 1
  const std::vector<int> w = FastOrder(wide, 0);
  EXPECT_EQ(w.front(), 3);
  EXPECT_EQ(w.back(), 200);
  EXPECT_EQ(w, DefinedOrder(wide, 0));
}

TEST(RotationOrder, SeededBoundsAgreeWithTheDefinition) {
  std::mt19937 rng(21);
  for (int round = 0; round < 3000; ++round) {
    // few distinct values (many ties), a spread over two bytes, a spread
    // over three, the whole score range of a full pool
    const int most = round % 4 == 0 ? 4 : round % 4 == 1 ? 3000 : round % 4 == 2 ? 300000 : kMaxRecordScore * kMaxRecords;
    std::vector<int> bound(kRotations);
    for (int& b : bound) b = static_cast<int>(rng() % (most + 1));
    const int need = round % 3 == 0 ? 0 : static_cast<int>(rng() % (most + 2));
    ASSERT_EQ(FastOrder(bound, need), DefinedOrder(bound, need)) << "round " << round;
  }
}

}  // namespace
