// SPDX-License-Identifier: Apache-2.0
// The final minutia filter (clusters, opposite pairs, mask margin, count
// limit, compaction) and the quality score, on hand-made candidate stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "skeleton_fixture.h"

using fpalg::test::SkeletonFixture;

namespace {

struct Cand {
  int x, y, dir, type;
};

std::unique_ptr<_xM_MAXMAX> Store(const std::vector<Cand>& cands) {
  auto s = std::make_unique<_xM_MAXMAX>();
  s->count = static_cast<int32_t>(cands.size());
  for (size_t i = 0; i < cands.size(); ++i) {
    s->rec[i].column = static_cast<int16_t>(cands[i].x);
    s->rec[i].row = static_cast<int16_t>(cands[i].y);
    s->rec[i].direction = static_cast<uint8_t>(cands[i].dir);
    s->rec[i].type = static_cast<uint8_t>(cands[i].type);
    s->rec[i].degrees = 0;
  }
  return s;
}

// Runs the filter on a 256 x 360 all-foreground record; returns the kept
// candidates as "x,y" in store order.
std::vector<std::string> Kept(const std::vector<Cand>& cands, SkeletonFixture* fixture = nullptr) {
  SkeletonFixture local(256, 360);
  SkeletonFixture& f = fixture ? *fixture : local;
  auto s = Store(cands);
  f.rec().FilterMinutiae(s.get());
  std::vector<std::string> out;
  for (int i = 0; i < f.rec().minutiaCount; ++i)
    out.push_back(std::to_string(s->rec[i].column) + "," + std::to_string(s->rec[i].row));
  EXPECT_EQ(s->count, f.rec().minutiaCount);
  return out;
}

using Names = std::vector<std::string>;

TEST(MinutiaFilter, EmptyStoreKeepsNothing) {
  SkeletonFixture f(256, 360);
  f.rec().minutiaCount = 77;
  f.rec().foregroundCount = 49152;
  f.rec().foregroundMean = 200;
  auto s = Store({});
  f.rec().FilterMinutiae(s.get());
  EXPECT_EQ(f.rec().minutiaCount, 0);
  EXPECT_EQ(f.rec().QualityScore(), 0);
}

TEST(MinutiaFilter, Clusters) {
  // (100,100) .. (105,105): pairwise distances 5 and 7, all below 15
  const Cand a{100, 100, 10, 0}, b{105, 100, 20, 0}, c{100, 105, 30, 0}, d{105, 105, 40, 0};
  EXPECT_EQ(Kept({a, b, c}), (Names{"100,100", "105,100", "100,105"}));
  EXPECT_EQ(Kept({a, b, c, d}), Names{});
  // a removed candidate still counts as a neighbour
  EXPECT_EQ(Kept({a, b, c, {105, 105, 255, 0}}), Names{});
  // distance 13 counts, 14 (reported as 15) does not
  const Cand hub{100, 100, 0, 0};
  EXPECT_EQ(Kept({hub, {113, 100, 0, 0}, {100, 113, 0, 0}, {87, 100, 0, 0}}),
            (Names{"113,100", "100,113", "87,100"}));
  EXPECT_EQ(Kept({hub, {114, 100, 0, 0}, {100, 113, 0, 0}, {87, 100, 0, 0}}),
            (Names{"100,100", "114,100", "100,113", "87,100"}));
}

TEST(MinutiaFilter, OppositePairs) {
  struct Case {
    const char* name;
    Cand a, b;
    bool removed;
  };
  const Case kCases[] = {
      {"bifurcations 5 apart, 0 and 120", {100, 100, 0, 1}, {105, 100, 120, 1}, true},
      {"bifurcations 5 apart, 0 and 100", {100, 100, 0, 1}, {105, 100, 100, 1}, false},
      {"difference 102", {100, 100, 0, 1}, {105, 100, 138, 1}, true},
      {"difference 138", {100, 100, 0, 1}, {105, 100, 102, 1}, true},
      {"difference 101", {100, 100, 0, 1}, {105, 100, 139, 1}, false},
      {"difference 139", {100, 100, 0, 1}, {105, 100, 101, 1}, false},
      {"across direction 0", {100, 100, 230, 1}, {104, 103, 110, 1}, true},
      {"bifurcations 6 apart (distance 7)", {100, 100, 0, 1}, {106, 100, 120, 1}, false},
      {"endings at distance 3 are not compared", {100, 100, 0, 0}, {103, 100, 120, 0}, false},
      {"ending and bifurcation 5 apart", {100, 100, 0, 0}, {105, 100, 120, 1}, false},
      {"adjacent endings", {100, 100, 0, 0}, {101, 101, 120, 0}, true},
      {"adjacent, not opposite", {100, 100, 0, 0}, {101, 101, 60, 0}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Names got = Kept({c.a, c.b});
    EXPECT_EQ(got.size(), c.removed ? 0u : 2u);
  }
}

TEST(MinutiaFilter, OppositePairRemovalIsSeenByLaterPairs) {
  // a meets b first and both go; c, opposite b too, then has no partner
  const Cand a{100, 100, 0, 1}, b{104, 100, 120, 1}, c{108, 100, 0, 1};
  EXPECT_EQ(Kept({a, b, c}), Names{"108,100"});
}

TEST(MinutiaFilter, MaskMargin) {
  struct Case {
    const char* name;
    int x, y;
    bool kept;
  };
  constexpr Case kCases[] = {
      {"3 from the left border", 3, 100, false}, {"4 from the left border", 4, 100, true},
      {"3 from the top", 100, 3, false},         {"4 from the top", 100, 4, true},
      {"3 from the right", 252, 100, false},     {"4 from the right", 251, 100, true},
      {"3 from the bottom", 100, 356, false},    {"4 from the bottom", 100, 355, true},
      {"background 4 away", 196, 100, false},    {"background 5 away", 195, 100, true},
      {"background diagonal", 196, 104, false},  {"background corner 5 away", 195, 95, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SkeletonFixture f(256, 360);
    f.MaskOut(200, 100);
    f.MaskOut(200, 108);
    EXPECT_EQ(Kept({{c.x, c.y, 0, 0}}, &f).size(), c.kept ? 1u : 0u);
  }
}

TEST(MinutiaFilter, LimitPeelsFromTheMaskEdge) {
  // 16 x 23 grid 15 apart (no clusters) on a rectangular foreground: a
  // candidate survives sweep k while it is k or more from the rectangle's
  // edge, so the kept ones are those with the largest distance d, cut at
  // the first k that leaves 120 or fewer.
  SkeletonFixture f(256, 360);
  const int x0 = 3, y0 = 5, x1 = 250, y1 = 352;
  f.MaskOutRect(0, 0, 255, 359);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) f.rec().auxRows[y][x] = 0;
  std::vector<Cand> cands;
  for (int gy = 0; gy < 23; ++gy)
    for (int gx = 0; gx < 16; ++gx) cands.push_back({10 + 15 * gx, 12 + 15 * gy, (gx * 7 + gy) % 240, 0});
  auto edge = [&](const Cand& c) { return std::min({c.x - x0, c.y - y0, x1 - c.x, y1 - c.y}); };
  int k = 0;
  auto survivors = [&](int kk) {
    return std::count_if(cands.begin(), cands.end(), [&](const Cand& c) { return edge(c) >= std::max(kk, 4); });
  };
  while (survivors(k) > 120) ++k;
  Names want;
  for (const auto& c : cands)
    if (edge(c) >= std::max(k, 4)) want.push_back(std::to_string(c.x) + "," + std::to_string(c.y));
  ASSERT_GT(cands.size(), 120u);
  ASSERT_LE(want.size(), 120u);
  ASSERT_GT(want.size(), 0u);
  EXPECT_EQ(Kept(cands, &f), want);
}

TEST(MinutiaFilter, CompactionKeepsStoreOrder) {
  std::vector<Cand> cands;
  for (int i = 0; i < 10; ++i) cands.push_back({20 + 20 * i, 50 + 17 * i, i % 2 ? 255 : 30, i % 2});
  EXPECT_EQ(Kept(cands), (Names{"20,50", "60,84", "100,118", "140,152", "180,186"}));
}

TEST(QualityScore, FormulaTable) {
  struct Case {
    int n, foreground, mean, want;
  };
  constexpr Case kCases[] = {
      {12, 49152, 200, 100}, {20, 92160, 255, 100},  // every term capped
      {3, 92160, 255, 0},    {4, 19999, 200, 0},    {12, 49152, 59, 0},
      {4, 20000, 60, 0},     {4, 49152, 60, 42},    {12, 20000, 60, 33},
      {4, 20000, 200, 25},   {8, 34576, 130, 50},   // 21 + 16.5 + 12.5
      {5, 20000, 60, 4},                            // 4.125
      {7, 30000, 100, 33},   {10, 40000, 150, 69},  {11, 45000, 199, 89},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.foreground) + " " + std::to_string(c.mean));
    SkeletonFixture f(8, 8);
    f.rec().minutiaCount = c.n;
    f.rec().foregroundCount = c.foreground;
    f.rec().foregroundMean = c.mean;
    EXPECT_EQ(f.rec().QualityScore(), c.want);
  }
}

}  // namespace

// Every code path's filter against the plain one on crowded seeded stores
// (clusters, opposite pairs, removed candidates, counts on either side of
// 16), compared byte for byte with the store's order and count.
TEST(MinutiaFilter, PathsAgreeOnCrowdedStores) {
  for (const int n : {1, 15, 16, 17, 100, 400, 1024}) {
    SCOPED_TRACE(n);
    uint32_t state = 12345u + static_cast<uint32_t>(n);
    auto next = [&state](int mod) {
      state = state * 1664525u + 1013904223u;
      return static_cast<int>((state >> 8) % static_cast<uint32_t>(mod));
    };
    std::vector<Cand> cands;
    for (int i = 0; i < n; ++i) {
      // a quarter of them piled into small patches, the rest anywhere
      const bool patch = next(4) == 0;
      const int x = patch ? 40 + 40 * next(4) + next(6) : next(256);
      const int y = patch ? 50 + 60 * next(4) + next(6) : next(360);
      cands.push_back({x, y, next(5) == 0 ? 255 : next(240), next(2)});
    }
    std::vector<std::vector<uint8_t>> results;
    for (const fpalg::CodePath path : {fpalg::CodePath::kPlain, fpalg::BestCodePath()}) {
      SkeletonFixture f(256, 360);
      f.rec().path = path;
      auto s = Store(cands);
      f.rec().FilterMinutiae(s.get());
      const auto* bytes = reinterpret_cast<const uint8_t*>(s.get());
      results.emplace_back(bytes, bytes + sizeof(int32_t) + sizeof(_xM_Candidate) * static_cast<size_t>(n));
    }
    EXPECT_EQ(results[0], results[1]);
  }
}
