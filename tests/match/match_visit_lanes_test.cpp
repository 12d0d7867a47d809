// SPDX-License-Identifier: Apache-2.0
// The voters' visit in lanes against a visit written out here from the
// trial's definition (turn the line set about its centre, take both
// correspondences' differences, keep a record when they agree within the
// length tolerance on both axes, halve their sums into translation bins):
// every voter array and both axes' ranges, at every rotation, on crafted
// dense sets, seeded random sets and real prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "common/crafted_minutiae.h"
#include "extract/geometry/geometry.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::CodePath;
using fpalg::test::MakeTemplate;
using fpalg::test::NewFastSearch;
using Pass = fpalg::test::PreparedPass;
using namespace fpalg::test::crafted;

#if FPALG_X86_64
struct Voter {
  uint32_t index, word;
  int16_t dy[2], dx[2];
  uint8_t score;
  int16_t binY, binX;
  bool operator==(const Voter& o) const {
    return index == o.index && word == o.word && dy[0] == o.dy[0] && dy[1] == o.dy[1] && dx[0] == o.dx[0] &&
           dx[1] == o.dx[1] && score == o.score && binY == o.binY && binX == o.binX;
  }
};

// Trial r's voters in visiting order (the 2 T_a + 1 key groups around r,
// each in sorted order) and their bins' ranges.
std::vector<Voter> DefinedVoters(const PassView& view, const FastSearch& s, int r, VoteRanges* ranges) {
  const _xMinutiae& V = *view.vectorSet;
  const _xMinutiae& L = *view.lineSet;
  const int cs = Glb_Cos16384[(kFullTurn - r) % kFullTurn], sn = Glb_Sin16384[(kFullTurn - r) % kFullTurn];
  const auto turned = [&](int l, int* y, int* x) {
    const int dy = L.minutiae[l].y - s.centreY, dx = L.minutiae[l].x - s.centreX;
    *y = s.centreY + ((cs * dy - sn * dx) >> kRotationShift);
    *x = s.centreX + ((cs * dx + sn * dy) >> kRotationShift);
  };
  *ranges = {INT_MAX, INT_MIN, INT_MAX, INT_MIN};
  std::vector<Voter> voters;
  const int td = view.lenTolerance;
  for (int e = -view.angleTolerance; e <= view.angleTolerance; ++e) {
    const int q = (r + e + kRotations) % kRotations;
    for (int p = s.bucketStart[q]; p < s.bucketStart[q + 1]; ++p) {
      const uint32_t w1 = s.sorted[p].second;
      const int vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
      int yi, xi, yj, xj;
      turned(li, &yi, &xi);
      turned(lj, &yj, &xj);
      const int dyi = V.minutiae[vi].y - yi, dyj = V.minutiae[vj].y - yj;
      const int dxi = V.minutiae[vi].x - xi, dxj = V.minutiae[vj].x - xj;
      if (std::abs(dyi - dyj) > td || std::abs(dxi - dxj) > td) continue;
      const int ty = ((dyi + dyj) >> 1) + kVoteBias, tx = ((dxi + dxj) >> 1) + kVoteBias;
      const bool rowIn = ty >= 0 && ty < kVoteBins, columnIn = tx >= 0 && tx < kVoteBins;
      if (rowIn) ranges->leastY = std::min(ranges->leastY, ty), ranges->greatestY = std::max(ranges->greatestY, ty);
      if (columnIn) ranges->leastX = std::min(ranges->leastX, tx), ranges->greatestX = std::max(ranges->greatestX, tx);
      voters.push_back({s.sorted[p].index, w1, {static_cast<int16_t>(dyi), static_cast<int16_t>(dyj)},
                        {static_cast<int16_t>(dxi), static_cast<int16_t>(dxj)}, static_cast<uint8_t>(s.sorted[p].first & 255),
                        rowIn ? static_cast<int16_t>(ty) : kNoBin, columnIn ? static_cast<int16_t>(tx) : kNoBin});
    }
  }
  return voters;
}

// Every rotation (or every `step`-th) of a pass.
void ExpectDefinedVoters(const PassView& view, int step) {
  auto s = NewFastSearch();
  s->path = CodePath::kAvx512;
  PrepareFastSearch(view, s.get());
  for (int r = 0; r < kRotations; r += step) {
    SCOPED_TRACE(testing::Message() << "rotation " << r);
    VoteRanges want{}, got{};
    const std::vector<Voter> voters = DefinedVoters(view, *s, r, &want);
    const int n = VotersAvx512(view, r, s.get(), &got);
    ASSERT_EQ(n, static_cast<int>(voters.size()));
    for (int k = 0; k < n; ++k) {
      const Voter v{s->votedAt[k], s->voterWord[k], {s->dy[k][0], s->dy[k][1]}, {s->dx[k][0], s->dx[k][1]},
                    s->voteScore[k], s->voteY[k], s->voteX[k]};
      ASSERT_TRUE(v == voters[k]) << "voter " << k;
    }
    EXPECT_EQ(got.leastY, want.leastY);
    EXPECT_EQ(got.greatestY, want.greatestY);
    EXPECT_EQ(got.leastX, want.leastX);
    EXPECT_EQ(got.greatestX, want.greatestX);
  }
}

TEST(VisitInLanes, CraftedAndSeededSetsGiveTheDefinedVoters) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  // dense sets of one direction (thousands of voters a trial, whole blocks
  // and runs that end inside one), a set turned against the other, corners
  // of the coordinate range, seeded sets of few voters
  const struct {
    const char* name;
    std::vector<fpalg::tmpl::GabMinutia> first, second;
    int step;
  } cases[] = {
      {"grid 3 apart", Grid(12, 10, 3, 0), Grid(12, 10, 3, 0), 7},
      {"grid against its copy turned by 5", Grid(12, 10, 3, 0), Turned(Grid(12, 10, 3, 0), 5, 93.5, 153.5), 7},
      {"line of 59", Line(59, 4), Line(59, 4), 5},
      {"circle of radius 60", Circle(120, 60, false), Shifted(Circle(120, 60, false), 3, -2), 5},
      {"far corners", {{0, 0, 0}, {255, 511, 0}, {0, 511, 9}, {255, 0, 9}, {128, 256, 60}, {3, 500, 30}},
       {{255, 511, 0}, {0, 0, 0}, {255, 0, 9}, {0, 511, 9}, {120, 250, 60}, {250, 10, 30}}, 1},
      {"seeded 80 against 90", fpalg::test::RandomMinutiae(3, 80), fpalg::test::RandomMinutiae(4, 90), 1},
      {"seeded 120 against itself", fpalg::test::RandomMinutiae(9, 120), fpalg::test::RandomMinutiae(9, 120), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pass pass(MakeTemplate(c.first), MakeTemplate(c.second));
    ASSERT_TRUE(pass.ok);
    ExpectDefinedVoters(pass.view, c.step);
  }
}

TEST(VisitInLanes, RealPrintsGiveTheDefinedVoters) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
  for (int set = 0; set < 4; ++set) {
    if (!reals.has(set, 103, 1) || !reals.has(set, 103, 4) || !reals.has(set, 104, 2)) continue;
    SCOPED_TRACE(testing::Message() << "set " << set);
    for (const Pass& p : {Pass(reals.at(set, 103, 1), reals.at(set, 103, 4)), Pass(reals.at(set, 103, 1), reals.at(set, 104, 2))}) {
      ASSERT_TRUE(p.ok);
      ExpectDefinedVoters(p.view, 1);
    }
  }
}
#endif

}  // namespace
