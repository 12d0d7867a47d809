// SPDX-License-Identifier: Apache-2.0
// The box bound of a group of rotation trials: its hulls and its value
// against an independent computation from the definitions (a trial's voters
// are the records of keys within T_a that pass its row and column checks on
// the turned line set; a voter's box holds the shifts that keep it), and the
// value against every plain trial of the group, on seeded, crafted and real
// passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "common/crafted_minutiae.h"
#include "extract/geometry/geometry.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::test::Template;

struct Hull {
  int loY = INT_MAX, hiY = INT_MIN, loX = INT_MAX, hiX = INT_MIN, score = 0;
};

// The hulls of the group's voters, from the pass view alone.
std::vector<Hull> ReferenceHulls(const PassView& view, int g) {
  const _xMinutiae& V = *view.vectorSet;
  const _xMinutiae& L = *view.lineSet;
  int minY = INT_MAX, maxY = INT_MIN, minX = INT_MAX, maxX = INT_MIN;
  for (int k = 0; k < L.count; ++k) {
    minY = std::min<int>(minY, L.minutiae[k].y);
    maxY = std::max<int>(maxY, L.minutiae[k].y);
    minX = std::min<int>(minX, L.minutiae[k].x);
    maxX = std::max<int>(maxX, L.minutiae[k].x);
  }
  const int cy = (minY + maxY) >> 1, cx = (minX + maxX) >> 1;
  std::vector<uint8_t> keys(view.recordCount);
  KeyWindowBound(view, keys.data());
  const int td = view.lenTolerance;
  std::vector<Hull> hulls;
  for (int k = 0; k < view.recordCount; ++k) {
    const uint32_t w1 = view.records[k].second;
    const int vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
    Hull h;
    h.score = view.records[k].first & 255;
    bool votes = false;
    for (int r = g * kBoundGroup; r < (g + 1) * kBoundGroup; ++r) {
      if (CircularDiff(keys[k], r) > view.angleTolerance) continue;
      const int s = Glb_Sin16384[Mod240(kFullTurn - r)], c = Glb_Cos16384[Mod240(kFullTurn - r)];
      const auto turnY = [&](int l) { return cy + ((c * (L.minutiae[l].y - cy) - s * (L.minutiae[l].x - cx)) >> kRotationShift); };
      const auto turnX = [&](int l) { return cx + ((c * (L.minutiae[l].x - cx) + s * (L.minutiae[l].y - cy)) >> kRotationShift); };
      const int dyi = V.minutiae[vi].y - turnY(li), dyj = V.minutiae[vj].y - turnY(lj);
      const int dxi = V.minutiae[vi].x - turnX(li), dxj = V.minutiae[vj].x - turnX(lj);
      if (std::abs(dyi - dyj) > td || std::abs(dxi - dxj) > td) continue;
      votes = true;
      h.loY = std::min(h.loY, std::max(dyi, dyj) - td);
      h.hiY = std::max(h.hiY, std::min(dyi, dyj) + td);
      h.loX = std::min(h.loX, std::max(dxi, dxj) - td);
      h.hiX = std::max(h.hiX, std::min(dxi, dxj) + td);
    }
    if (votes) hulls.push_back(h);
  }
  return hulls;
}

// The anchor count over the hulls, written out.
int ReferenceBound(const std::vector<Hull>& hulls) {
  int best = 0;
  for (const Hull& a : hulls) {
    int sum = 0;
    for (const Hull& b : hulls)
      if (b.loY <= a.loY && a.loY <= b.hiY && b.loX <= a.hiX && a.loX <= b.hiX) sum += b.score;
    best = std::max(best, sum);
  }
  return best;
}

// Every group of a pass: the lanes' hulls (as a multiset) and bound equal
// the reference, and no plain trial of the group confirms more.
void ExpectGroupsHold(const Template& a, const Template& b) {
  const fpalg::test::PreparedPass pass(a, b);
  ASSERT_TRUE(pass.ok);
  const PassView& view = pass.view;
  auto fast = fpalg::test::NewFastSearch();
  PrepareFastSearch(view, fast.get());
  for (int g = 0; g < kBoundGroups; ++g) {
    SCOPED_TRACE(testing::Message() << "group " << g);
    const std::vector<Hull> hulls = ReferenceHulls(view, g);
    const int bound = ReferenceBound(hulls);
    for (int r = g * kBoundGroup; r < (g + 1) * kBoundGroup; ++r) {
      TrialTrace trace;
      PlainTrial(view, r, &trace);
      ASSERT_GE(bound, trace.sum) << "rotation " << r;
    }
#if FPALG_X86_64
    if (fpalg::BestCodePath() < fpalg::CodePath::kAvx512) continue;
    auto lanes = std::make_unique<BoxLanes>();
    const int k = GroupBoxesAvx512(view, *fast, g, lanes.get());
    if (static_cast<int>(hulls.size()) > kGroupBoxLanes) {
      ASSERT_EQ(k, -1);
      continue;
    }
    ASSERT_EQ(k, static_cast<int>(hulls.size()));
    std::vector<std::array<int, 5>> got, want;
    for (int j = 0; j < k; ++j) got.push_back({lanes->loY[j], lanes->hiY[j], lanes->loX[j], lanes->hiX[j], lanes->score[j]});
    for (const Hull& h : hulls) want.push_back({h.loY, h.hiY, h.loX, h.hiX, h.score});
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got, want);
    ASSERT_EQ(BoxesBoundAvx512(lanes.get(), k, 0), bound);
    // in two steps, the columns filled only once the rows' count reaches
    // the need: the same verdict at every need, the bound whenever reached
    for (const int need : {1, bound / 2, bound - 1, bound, bound + 1, bound + 30}) {
      SCOPED_TRACE(testing::Message() << "need " << need);
      auto rows = std::make_unique<BoxLanes>();
      ASSERT_EQ(GroupRowsAvx512(view, *fast, g, rows.get()), k);
      struct Place {
        const PassView* view;
        const FastSearch* fast;
        int g, k;
        int fills;
      } place{&view, fast.get(), g, k, 0};
      const auto fill = [](const void* context, BoxLanes* boxes) {
        auto* at = static_cast<Place*>(const_cast<void*>(context));
        ++at->fills;
        GroupColumnsAvx512(*at->view, *at->fast, at->g, boxes, at->k);
      };
      const ColumnsLater later{fill, &place};
      const int got = BoxesBoundAvx512(rows.get(), k, need, &later);
      ASSERT_EQ(got >= need, bound >= need);
      if (got >= need) {
        ASSERT_EQ(got, bound);
      }
      ASSERT_GE(got, bound);
      ASSERT_LE(place.fills, 1);
      if (place.fills) {
        for (int j = 0; j < k; ++j) {
          ASSERT_EQ(rows->loX[j], lanes->loX[j]) << j;
          ASSERT_EQ(rows->hiX[j], lanes->hiX[j]) << j;
        }
      }
    }
#endif
  }
}

// GroupReaches over a pass's needs as a search asks them (growing, each
// group asked several times): the reference's verdict every time; and for
// needs in any order, never "no" where the reference says "yes".
void ExpectVerdicts(const Template& a, const Template& b) {
  const fpalg::test::PreparedPass pass(a, b);
  ASSERT_TRUE(pass.ok);
  const PassView& view = pass.view;
  std::vector<int> bounds;
  for (int g = 0; g < kBoundGroups; ++g) {
    const std::vector<Hull> hulls = ReferenceHulls(view, g);
    bounds.push_back(static_cast<int>(hulls.size()) > kGroupBoxLanes ? INT_MAX : ReferenceBound(hulls));
  }
  auto fast = fpalg::test::NewFastSearch();
  if (fast->path < fpalg::CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  PrepareFastSearch(view, fast.get());
  for (int need = 1; need <= 400; need += 7)
    for (int g = 0; g < kBoundGroups; g += 1 + need % 3) {
      SCOPED_TRACE(testing::Message() << "group " << g << " need " << need);
      ASSERT_EQ(GroupReaches(view, g, need, fast.get()), bounds[g] >= need);
    }
  PrepareFastSearch(view, fast.get());
  for (const int need : {200, 40, 5, 300, 1, 90, 90, 17})
    for (int g = 0; g < kBoundGroups; ++g)
      if (bounds[g] >= need) {
        ASSERT_TRUE(GroupReaches(view, g, need, fast.get())) << g << " " << need;
      }
}

TEST(GroupBound, VerdictsAsASearchAsks) {
  const Template a = fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(7, 60));
  const Template b = fpalg::test::MakeTemplate(fpalg::test::Impression(fpalg::test::RandomMinutiae(7, 60), 7, 12, 4, -3, 2, 10));
  ExpectVerdicts(a, b);
  ExpectVerdicts(a, fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(8, 70)));
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    if (reals.has(s, 103, 1) && reals.has(s, 103, 3)) ExpectVerdicts(reals.at(s, 103, 1), reals.at(s, 103, 3));
    if (reals.has(s, 103, 1) && reals.has(s, 104, 1)) ExpectVerdicts(reals.at(s, 103, 1), reals.at(s, 104, 1));
  }
}

TEST(GroupBound, SeededPasses) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const auto m = fpalg::test::RandomMinutiae(seed, 20 + static_cast<int>(seed * 11));
    const Template a = fpalg::test::MakeTemplate(m);
    const Template b = fpalg::test::MakeTemplate(fpalg::test::Impression(m, seed, static_cast<int>(seed) * 30 - 100, 6, -4, 2, 10));
    const Template c = fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(seed + 100, 40));
    ExpectGroupsHold(a, b);
    ExpectGroupsHold(a, c);
  }
}

TEST(GroupBound, CraftedPasses) {
  using namespace fpalg::test::crafted;
  for (const auto& m : {Grid(6, 5, 4, 0), Circle(30, 60, false), Clusters(4, 6, 25, 6)}) {
    const Template a = fpalg::test::MakeTemplate(m), b = fpalg::test::MakeTemplate(Shifted(m, 3, -2));
    ExpectGroupsHold(a, b);
  }
}

TEST(GroupBound, RealPasses) {
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    if (reals.has(s, 101, 1) && reals.has(s, 101, 2)) ExpectGroupsHold(reals.at(s, 101, 1), reals.at(s, 101, 2));
    if (reals.has(s, 101, 1) && reals.has(s, 102, 1)) ExpectGroupsHold(reals.at(s, 101, 1), reals.at(s, 102, 1));
  }
}

}  // namespace
