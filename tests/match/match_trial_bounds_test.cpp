// SPDX-License-Identifier: Apache-2.0
// The exact bounds of the fast rotation search and its vector forms: the cap
// on confirmed sums against hand-made records and against every plain trial
// of crafted, seeded and real passes; the vector form of the translation
// vote against the sliding sum; whole passes of crafted templates (dense
// grids, circles, lines, clusters of one direction) on every code path
// against the plain pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <tuple>

#include "common/crafted_minutiae.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::CodePath;
using fpalg::tmpl::GabMinutia;
using Minutiae = std::vector<GabMinutia>;
using namespace fpalg::test::crafted;

// ---- crafted sets: many minutiae of one direction --------------------------

struct Family {
  const char* name;
  Minutiae minutiae;
};

// Small enough for the plain pass, dense enough that the candidate lists
// fill up, many rotations tie and the bounds prune.
const std::vector<Family>& Families() {
  static const std::vector<Family> families = {
      {"grid 8x8, 3 apart", Grid(8, 8, 3, 0)},         {"grid 9x7, 5 apart", Grid(9, 7, 5, 0)},
      {"grid 8x6, 12 apart", Grid(8, 6, 12, 0)},       {"circle of 40, one direction", Circle(40, 60, false)},
      {"circle of 36 pointing inward", Circle(36, 100, true)}, {"line of 40", Line(40, 4)},
      {"clusters 6 x 8", Clusters(6, 8, 25, 6)},    {"one direction, seeded", [] {
         auto m = fpalg::test::RandomMinutiae(9, 60);
         for (auto& p : m) p.direction = 120;
         return m;
       }()},
  };
  return families;
}

using Pass = fpalg::test::PreparedPass;
using fpalg::test::NewFastSearch;

// ---- the cap on confirmed sums -----------------------------------------------

struct Rec {
  int vi, vj, li, lj, score;
};
struct CapCase {
  const char* name;
  std::vector<Rec> records;
  int cap;  // by hand from the rule
};

TEST(ConfirmedCap, HandMadeRecords) {
  // lines and vector pairs each count once, with their best record; with
  // every line pair's lower slot first both sides count, else only the lines
  const CapCase cases[] = {
      {"distinct pairs add up", {{0, 1, 0, 1, 20}, {2, 3, 2, 3, 27}, {4, 5, 6, 7, 5}}, 52},
      {"one line pair twice: its best", {{0, 1, 0, 1, 20}, {2, 3, 0, 1, 27}}, 27},
      {"one vector pair both ways: its best", {{0, 1, 0, 1, 20}, {1, 0, 2, 3, 15}}, 20},
      {"line slots reversed: lines only", {{0, 1, 1, 0, 20}, {1, 0, 2, 3, 27}}, 47},
      {"no records", {}, 0},
  };
  auto s = NewFastSearch();
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<xVerifyMatch> records;
    for (const Rec& r : c.records)
      records.push_back({uint32_t(r.score), uint32_t(r.vi) << 24 | uint32_t(r.vj) << 16 | uint32_t(r.li) << 8 |
                                                uint32_t(r.lj)});
    PassView view{};
    view.records = records.data();
    view.recordCount = static_cast<int>(records.size());
    EXPECT_EQ(ConfirmedCap(view, s.get()), c.cap);
    EXPECT_EQ(ConfirmedCap(view, s.get()), c.cap);  // its tables are left clear
  }
}

// No plain trial of the pass confirms more than the cap, nor more than
// kMaxRecordScore per selected pair of either set.
void ExpectCapHolds(const PassView& view, FastSearch* s, bool* reached) {
  const int cap = ConfirmedCap(view, s);
  ASSERT_LE(cap, kMaxRecordScore * std::min(view.vectorCount, view.lineCount));
  for (int r = 0; r < kRotations; ++r) {
    TrialTrace t;
    PlainTrial(view, r, &t);
    ASSERT_LE(t.sum, cap) << "rotation " << r;
    if (t.sum == cap && cap > 0) *reached = true;
  }
}

TEST(ConfirmedCap, NoTrialConfirmsMore) {
  auto s = NewFastSearch();
  bool reached = false;
  for (const Family& f : Families()) {
    SCOPED_TRACE(f.name);
    const auto a = fpalg::test::MakeTemplate(f.minutiae), b = fpalg::test::MakeTemplate(Shifted(f.minutiae, 3, -2));
    for (const Pass& p : {Pass(a, a), Pass(a, b)})
      if (p.ok) ExpectCapHolds(p.view, s.get(), &reached);
  }
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const auto m = fpalg::test::RandomMinutiae(seed, 20 + 15 * static_cast<int>(seed));
    const auto a = fpalg::test::MakeTemplate(m);
    const auto b = fpalg::test::MakeTemplate(fpalg::test::Impression(m, seed, 10, 4, -3, 2, 15));
    const Pass p(a, b);
    ASSERT_TRUE(p.ok);
    ExpectCapHolds(p.view, s.get(), &reached);
  }
  // the ring pointing inward matches itself completely at some rotation: the
  // cap is tight there
  EXPECT_TRUE(reached);
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) return;
  for (int set = 0; set < 4; ++set)
    for (int f = 101; f <= 103; ++f) {
      if (!reals.has(set, f, 1) || !reals.has(set, f, 2) || !reals.has(set, f + 1, 1)) continue;
      for (const Pass& p : {Pass(reals.at(set, f, 1), reals.at(set, f, 2)), Pass(reals.at(set, f, 1), reals.at(set, f + 1, 1))})
        if (p.ok) ExpectCapHolds(p.view, s.get(), &reached);
    }
}

// ---- the translation vote -------------------------------------------------

// Seeded voted bins: narrow clusters (many ties), wide spreads, the
// counters' ends, axes without a vote; least and greatest of the voted ones.
struct Votes {
  std::vector<int16_t> t;
  int least = INT_MAX, greatest = INT_MIN;
};
Votes SeededVotes(std::mt19937& rng, int k, int round) {
  Votes v;
  const int centre = static_cast<int>(rng() % kVoteBins);
  const int spread = round % 3 == 0 ? 6 : round % 3 == 1 ? 40 : kVoteBins;
  for (int j = 0; j < k; ++j) {
    const int bin = round % 3 == 2 ? static_cast<int>(rng() % kVoteBins)
                                   : std::clamp(centre + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, kVoteBins - 1);
    if (rng() % 11 == 0) {
      v.t.push_back(kNoBin);
      continue;
    }
    v.t.push_back(static_cast<int16_t>(bin));
    v.least = std::min(v.least, bin);
    v.greatest = std::max(v.greatest, bin);
  }
  return v;
}

// The sliding sum's winner as defined, from counters built here.
int DefinedShift(const Votes& v) {
  std::vector<uint32_t> counters(kVoteBins, 0);
  for (const int16_t bin : v.t)
    if (bin != kNoBin) ++counters[bin];
  return WinningShift(counters.data(), v.least, v.greatest);
}

TEST(Vote, FastShiftAgreesWithTheSlidingSum) {
  // few votes (counted from the list), many (counters, candidates or the
  // slide) and very many (counted in banks)
  std::mt19937 rng(3);
  std::vector<uint32_t> counters(kVoteBanks * kVoteBins, 0);
  std::vector<uint8_t> tried(kVoteBins, 0);
  for (const int most : {24, 96, 600}) {
    for (int round = 0; round < 600; ++round) {
      const Votes v = SeededVotes(rng, 1 + static_cast<int>(rng() % most), round);
      if (v.least == INT_MAX) continue;
      ASSERT_EQ(FastShift(v.t.data(), static_cast<int>(v.t.size()), v.least, v.greatest, counters.data(), tried.data()),
                DefinedShift(v))
          << most << " " << round;
    }
  }
  // the scratch is left clear
  EXPECT_EQ(std::count(counters.begin(), counters.end(), 0u), static_cast<long>(counters.size()));
  EXPECT_EQ(std::count(tried.begin(), tried.end(), 0), static_cast<long>(tried.size()));
}

#if FPALG_X86_64
TEST(Vote, LanesAgreeWithTheSlidingSum) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    const Votes v = SeededVotes(rng, 1 + static_cast<int>(rng() % kWideVoteLanes), round);
    if (v.least == INT_MAX) continue;
    ASSERT_EQ(FastShiftAvx512(v.t.data(), static_cast<int>(v.t.size()), v.least, v.greatest), DefinedShift(v))
        << "round " << round;
  }
}

// Many votes in a narrow range (as the dense crafted sets give: tens of
// thousands of voters within 30 bins), at the counters' ends, axes with a
// few votes or none, and block tails.
TEST(Vote, ManyInANarrowRangeAgreeWithTheSlidingSum) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  static VoteCounts counts;
  std::mt19937 rng(11);
  struct Case {
    int k, spanMost;
  };
  constexpr Case kCases[] = {{1, 1}, {63, 9}, {64, 30}, {65, 64}, {129, 2},
                             {1000, 64}, {25000, 28}, {48001, 64}};
  for (const Case& c : kCases) {
    for (int round = 0; round < 60; ++round) {
      const int span = 1 + static_cast<int>(rng() % c.spanMost);
      // centres near both ends of the counters, where the limits 5 and 1019 cut
      const int start = round % 4 == 0 ? 0 : round % 4 == 1 ? kVoteBins - span : static_cast<int>(rng() % (kVoteBins - span));
      Votes v;
      for (int j = 0; j < c.k; ++j) {
        if (round % 5 == 4 || rng() % 13 == 0) {  // every fifth round: no vote on this axis
          v.t.push_back(kNoBin);
          continue;
        }
        // a few bins heavily voted (ties and a clear winner both occur)
        const int bin = start + (rng() % 3 == 0 ? static_cast<int>(rng() % span) : static_cast<int>(rng() % 4) * span / 4);
        v.t.push_back(static_cast<int16_t>(bin));
        v.least = std::min(v.least, bin);
        v.greatest = std::max(v.greatest, bin);
      }
      SCOPED_TRACE(testing::Message() << c.k << " votes, round " << round);
      if (v.least == INT_MAX) {
        EXPECT_EQ(ManyShiftAvx512(v.t.data(), c.k, v.least, v.greatest, &counts), 0);
        continue;
      }
      ASSERT_EQ(ManyShiftAvx512(v.t.data(), c.k, v.least, v.greatest, &counts), DefinedShift(v));
    }
  }
}

// Many votes over any range: clusters (one bin voted by every voter, so
// each bank's count is as high as it gets), spreads of a few hundred bins
// as the dense crafted sets give, the whole counter range, axes without a
// vote, chunk and bank tails.
TEST(Vote, ManyOverAnyRangeAgreeWithTheSlidingSum) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  static VoteCounts counts;
  std::mt19937 rng(12);
  for (const int k : {129, 1023, 1024, 1031, 20000, kMaxRecords}) {
    for (int round = 0; round < 24; ++round) {
      Votes v;
      const int spread = round % 4 == 0 ? 0 : round % 4 == 1 ? 150 : round % 4 == 2 ? 400 : kVoteBins;
      const int centre = round % 3 == 0 ? 0 : round % 3 == 1 ? kVoteBins - 1 : static_cast<int>(rng() % kVoteBins);
      for (int j = 0; j < k; ++j) {
        if (round % 6 == 5 || rng() % 17 == 0) {
          v.t.push_back(kNoBin);
          continue;
        }
        const int bin = std::clamp(centre + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, kVoteBins - 1);
        v.t.push_back(static_cast<int16_t>(bin));
        v.least = std::min(v.least, bin);
        v.greatest = std::max(v.greatest, bin);
      }
      SCOPED_TRACE(testing::Message() << k << " votes, round " << round);
      if (v.least == INT_MAX) {
        EXPECT_EQ(ManyShiftAvx512(v.t.data(), k, v.least, v.greatest, &counts), 0);
        continue;
      }
      ASSERT_EQ(ManyShiftAvx512(v.t.data(), k, v.least, v.greatest, &counts), DefinedShift(v));
    }
  }
}

// Both axes of many voters at once (one counter per pair of bins when both
// ranges are narrow, else one axis at a time): each axis's shift as defined,
// with votes missing on either axis, the pair table's limit on both sides
// and an axis without any vote.
TEST(Vote, BothAxesOfManyVotersAgreeWithTheSlidingSum) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  auto s = NewFastSearch();
  std::mt19937 rng(13);
  struct Case {
    int k, spanY, spanX;
  };
  // 44 x 44 pairs fill the table of eight sets exactly (with the spare row
  // and column), 45 x 44 do not; 63 x 63 fill the table of four sets, 64 x 63 do not
  constexpr Case kCases[] = {{200, 1, 1},       {1000, 28, 25},   {48000, 28, 25}, {5000, 44, 44},
                             {5000, 45, 44},    {5000, 15, 372},  {20000, 220, 220}, {3000, 0, 30},
                             {3000, 30, 0},     {6000, 63, 63},   {6000, 64, 63},  {48000, 63, 47}};
  for (const Case& c : kCases) {
    for (int round = 0; round < 20; ++round) {
      Votes y, x;
      const int startY = round % 3 == 0 ? 0 : static_cast<int>(rng() % (kVoteBins - std::max(1, c.spanY)));
      const int startX = round % 3 == 1 ? kVoteBins - std::max(1, c.spanX) : static_cast<int>(rng() % (kVoteBins - std::max(1, c.spanX)));
      for (int j = 0; j < c.k; ++j) {
        for (auto [v, start, span] : {std::tuple<Votes*, int, int>{&y, startY, c.spanY}, {&x, startX, c.spanX}}) {
          if (span == 0 || rng() % 9 == 0) {
            v->t.push_back(kNoBin);
            continue;
          }
          const int bin = start + (rng() % 2 ? static_cast<int>(rng() % span) : static_cast<int>(rng() % 3) * (span - 1) / 2);
          v->t.push_back(static_cast<int16_t>(bin));
          v->least = std::min(v->least, bin);
          v->greatest = std::max(v->greatest, bin);
        }
      }
      std::copy(y.t.begin(), y.t.end(), s->voteY);
      std::copy(x.t.begin(), x.t.end(), s->voteX);
      const VoteRanges ranges{y.least, y.greatest, x.least, x.greatest};
      int shiftY = -1, shiftX = -1;
      ManyVotesShiftAvx512(s.get(), c.k, ranges, &shiftY, &shiftX);
      SCOPED_TRACE(testing::Message() << c.k << " votes, spans " << c.spanY << " x " << c.spanX << ", round " << round);
      EXPECT_EQ(shiftY, y.least == INT_MAX ? 0 : DefinedShift(y));
      EXPECT_EQ(shiftX, x.least == INT_MAX ? 0 : DefinedShift(x));
    }
  }
}
#endif

// ---- whole passes of crafted templates on every path ------------------------

TEST(CraftedPasses, EveryPathGivesThePlainPassScore) {
  auto s = NewFastSearch();
  for (const Family& f : Families()) {
    SCOPED_TRACE(f.name);
    const auto a = fpalg::test::MakeTemplate(f.minutiae), b = fpalg::test::MakeTemplate(Shifted(f.minutiae, 3, -2));
    for (const Pass& p : {Pass(a, a), Pass(a, b), Pass(b, a)}) {
      if (!p.ok) continue;
      std::vector<int> plain(kRotations);
      for (int r = 0; r < kRotations; ++r) plain[r] = PlainTrial(p.view, r, nullptr);
      const int best = *std::max_element(plain.begin(), plain.end());
      for (const CodePath path : fpalg::test::TrialPaths()) {
        SCOPED_TRACE(fpalg::CodePathName(path));
        s->path = path;
        PrepareFastSearch(p.view, s.get());
        for (int r = 0; r < kRotations; ++r) ASSERT_EQ(FastTrial(p.view, r, s.get()), plain[r]) << "rotation " << r;
        // the floors of a second pass: below, at and above the best score
        for (const int floor : {0, best - 1, best, best + 1})
          EXPECT_EQ(FastPassScore(p.view, std::max(0, floor), s.get()), std::max({0, floor, best})) << floor;
      }
    }
  }
}

}  // namespace
