// SPDX-License-Identifier: Apache-2.0
// The rotation trials: orientation check, translation vote and its ties,
// position check, one-to-one resolution and score; the fast search against
// the plain formulation, trial by trial and pass by pass.
#include <gtest/gtest.h>

#include <algorithm>

#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::test::SetMinutiae;
using fpalg::tmpl::GabMinutia;

// A pass state made by hand: two sets and a list of records.
struct HandPass {
  _xMinutiae vectors{}, lines{};
  std::vector<xVerifyMatch> records;
  int vectorCount = 1, lineCount = 1;
  std::unique_ptr<FastSearch> fast = std::make_unique<FastSearch>();

  HandPass() { InitFastSearch(fast.get()); }
  void Add(int oLine, int oVector, int score, int vi, int vj, int li, int lj) {
    records.push_back({uint32_t(oLine) << 24 | uint32_t(oVector) << 16 | uint32_t(score),
                       uint32_t(vi) << 24 | uint32_t(vj) << 16 | uint32_t(li) << 8 | uint32_t(lj)});
  }
  PassView View() const {
    return {&vectors, &lines, records.data(), static_cast<int>(records.size()), vectorCount, lineCount,
            kLenTolerance, kAngleTolerance, kNormCount, kScoreDivisor};
  }
  // Plain and fast must agree; returns the plain score. The fast search may
  // rely on records being consistent with the sets' geometry (pairs of
  // length 20 or more, orientations of the pairs' directions); `fast` false
  // for states that are not.
  int Trial(int r, TrialTrace* trace = nullptr, bool checkFast = true) {
    TrialTrace t;
    const int plain = PlainTrial(View(), r, &t);
    for (const fpalg::CodePath path : fpalg::test::TrialPaths()) {
      if (!checkFast) break;
      fast->path = path;
      PrepareFastSearch(View(), fast.get());
      EXPECT_EQ(FastTrial(View(), r, fast.get()), plain) << "rotation " << r << " " << fpalg::CodePathName(path);
    }
    if (trace) *trace = t;
    return plain;
  }
};

TEST(Translation, TieGoesToTheLowestBin) {
  std::vector<uint32_t> counters(1024, 0);
  counters[500] = counters[520] = 1;
  // S(c) = 1 for c = 500..504 and 516..520: the lowest, 500, wins
  EXPECT_EQ(WinningShift(counters.data(), 500, 520), -12);
  counters[521] = 1;
  EXPECT_EQ(WinningShift(counters.data(), 500, 521), 517 - 512);  // 520 and 521 together
  std::vector<uint32_t> none(1024, 0);
  EXPECT_EQ(WinningShift(none.data(), 3, 3), 0);  // range 5..3 is empty
  none[2] = 1;
  EXPECT_EQ(WinningShift(none.data(), 2, 2), 0);
}

TEST(Translation, TieInATrialEitherRecordOrder) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    HandPass p;
    // record A: both correspondences imply row shift -12, record B: +8
    SetMinutiae(&p.vectors, {{50, 100, 0}, {80, 100, 0}, {50, 200, 0}, {80, 200, 0}});
    SetMinutiae(&p.lines, {{50, 112, 0}, {80, 112, 0}, {50, 192, 0}, {80, 192, 0}});
    if (!swapped) p.Add(0, 0, 27, 0, 1, 0, 1);
    p.Add(0, 0, 27, 2, 3, 2, 3);
    if (swapped) p.Add(0, 0, 27, 0, 1, 0, 1);
    TrialTrace t;
    // the rotation by 0 leaves the lines in place; votes at bins 500 and 520
    EXPECT_EQ(p.Trial(0, &t), (27 + 27) / 5);
    EXPECT_EQ(t.shiftY, -12);
    EXPECT_EQ(t.shiftX, 0);
    EXPECT_EQ(t.survivors, 1);  // the +8 record is 20 rows off after the shift
  }
}

TEST(Orientation, ToleranceOfEightEitherSideOfTheHalfTurn) {
  struct Case { int oLine, oVector; bool passes; };
  const Case cases[] = {{0, 8, true},   {0, 9, false},  {0, 112, true}, {0, 111, false},
                        {8, 0, true},   {9, 0, false},  {119, 7, true}, {119, 8, false},
                        {60, 52, true}, {60, 51, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.oLine << " vs " << c.oVector);
    HandPass p;
    SetMinutiae(&p.vectors, {{100, 100, 0}, {130, 100, 0}});
    SetMinutiae(&p.lines, {{100, 100, 0}, {130, 100, 0}});
    p.Add(c.oLine, c.oVector, 27, 0, 1, 0, 1);
    EXPECT_EQ(p.Trial(0), c.passes ? 10 : 0);
  }
}

TEST(Orientation, RotationAddsToTheLineOrientation) {
  // line orientation 100 turned by r = 20 gives 0 (mod 120) against vector 0
  HandPass p;
  // all minutiae at one point: no turn moves them, only the orientation
  // counts (a state no real pass makes, so the plain trial alone)
  SetMinutiae(&p.vectors, {{115, 100, 0}, {115, 100, 0}});
  SetMinutiae(&p.lines, {{115, 100, 0}, {115, 100, 0}});
  p.Add(100, 0, 27, 0, 1, 0, 1);
  EXPECT_EQ(p.Trial(12, nullptr, false), 10);  // 112 vs 0 -> difference 112: passes
  EXPECT_EQ(p.Trial(11, nullptr, false), 0);   // 111
  EXPECT_EQ(p.Trial(28, nullptr, false), 10);  // 128 -> 8
  EXPECT_EQ(p.Trial(29, nullptr, false), 0);
  EXPECT_EQ(p.Trial(148, nullptr, false), 10);  // (100 + 148) mod 240 = 8
}

TEST(Resolution, GreaterSupportWinsPerVectorMinutia) {
  HandPass p;
  p.vectorCount = p.lineCount = 3;
  SetMinutiae(&p.vectors, {{100, 100, 0}, {140, 100, 0}, {100, 140, 0}});
  SetMinutiae(&p.lines, {{100, 100, 0}, {140, 100, 0}, {100, 140, 0}, {0, 0, 0}, {103, 103, 0}});
  p.Add(0, 0, 20, 0, 1, 0, 1);  // (0,0) (1,1)
  p.Add(0, 0, 27, 0, 2, 4, 2);  // (0,4) (2,2)
  p.Add(0, 0, 10, 1, 2, 1, 2);  // (1,1) (2,2)
  // support (0,0) 20 < (0,4) 27: vector 0 goes with line 4; sum 27 + 10
  TrialTrace t;
  EXPECT_EQ(p.Trial(0, &t), (37 + 37) / 5);
  EXPECT_EQ(t.entries, 4);
  EXPECT_EQ(t.sum, 37);
  // equal support: the earlier entry (0,0) stays; sum 20 + 10
  p.records[1].first = 20;
  EXPECT_EQ(p.Trial(0, &t), (30 + 30) / 5);
  EXPECT_EQ(t.sum, 30);
}

TEST(Resolution, GreaterSupportWinsPerLineMinutia) {
  HandPass p;
  SetMinutiae(&p.vectors, {{100, 100, 0}, {140, 100, 0}, {100, 140, 0}, {102, 102, 0}});
  SetMinutiae(&p.lines, {{100, 100, 0}, {140, 100, 0}, {100, 140, 0}});
  p.Add(0, 0, 20, 0, 1, 0, 1);  // (0,0) (1,1)
  p.Add(0, 0, 27, 3, 2, 0, 2);  // (3,0) (2,2): line 0 claimed twice, 27 wins
  TrialTrace t;
  EXPECT_EQ(p.Trial(0, &t), (27 + 27) / 5);
  EXPECT_EQ(t.sum, 27);
}

TEST(Resolution, ListsStopGrowingAt238) {
  // every minutia at one point: all records survive at r = 0
  HandPass p;
  std::vector<GabMinutia> same(120, GabMinutia{100, 100, 0});
  SetMinutiae(&p.vectors, same);
  SetMinutiae(&p.lines, same);
  // 119 records, each with two new correspondences (k, k) and (k + 1, k + 61)
  for (int k = 0; k < 119; ++k) p.Add(0, 0, 10, k, k + 1, k, (k + 61) % 120);
  // this one would win vector 0 and line 100, but the lists are full
  p.Add(0, 0, 27, 0, 119, 100, 101);
  TrialTrace t;
  p.Trial(0, &t);
  EXPECT_EQ(t.entries, 238);
  EXPECT_EQ(t.survivors, 120);
  // ties keep (k + 1, k + 61) for every vector k + 1 and (0, 0) for line 0;
  // only record 0 is confirmed
  EXPECT_EQ(t.sum, 10);
  // with room for it, the strong record takes vector 0 and line 100
  p.records.erase(p.records.begin() + 118);
  p.Trial(0, &t);
  EXPECT_EQ(t.entries, 240 - 2);  // 118 records x 2 + 2
  EXPECT_EQ(t.sum, 27);
}

TEST(Rotation, TurnsTheLinesAboutTheirBoundingBoxCentre) {
  // the vector pair runs right (0), the line pair down (60), and vector 0
  // goes with line 1: turned by r = 60 the lines run left, line 1 at the left
  HandPass p;
  SetMinutiae(&p.vectors, {{100, 130, 0}, {130, 130, 0}});
  SetMinutiae(&p.lines, {{50, 100, 0}, {50, 130, 0}});  // centre (115, 50)
  p.Add(60, 0, 27, 0, 1, 1, 0);
  for (int r = 0; r < 240; ++r) {
    const int s = p.Trial(r);
    // the orientation agrees near r = 60 and 180; only near 60 do the ends meet
    if (s > 0) {
      EXPECT_LE(std::abs(r - 60), 8) << r;
    }
  }
  EXPECT_EQ(p.Trial(60), 10);
}

// Fast against plain, trial by trial, over a template pair.
void ExpectTrialsAgree(const unsigned char* t1, const unsigned char* t2) {
  auto vry = fpalg::test::NewRecord();
  ASSERT_EQ(PreparePass(vry.get(), t1, t2), 0);
  const PassView view = ViewOf(*vry);
  auto fast = std::make_unique<FastSearch>();
  InitFastSearch(fast.get());
  std::vector<int> plain(240);
  for (int r = 0; r < 240; ++r) plain[r] = PlainTrial(view, r, nullptr);
  for (const fpalg::CodePath path : fpalg::test::TrialPaths()) {
    SCOPED_TRACE(fpalg::CodePathName(path));
    fast->path = path;
    PrepareFastSearch(view, fast.get());
    for (int r = 0; r < 240; ++r) ASSERT_EQ(FastTrial(view, r, fast.get()), plain[r]) << "rotation " << r;
  }
}

TEST(FastVsPlain, EveryTrialOnSeededTemplates) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    const auto a = fpalg::test::RandomMinutiae(seed, 10 + (seed * 13) % 110);
    const auto b = fpalg::test::Impression(a, seed + 50, static_cast<int>(seed * 15) - 120, 7, -4, 2, 20);
    const auto ta = fpalg::test::MakeTemplate(a), tb = fpalg::test::MakeTemplate(b);
    const auto tc = fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(seed + 1000, 50));
    ExpectTrialsAgree(ta.data(), tb.data());
    ExpectTrialsAgree(tb.data(), ta.data());
    ExpectTrialsAgree(ta.data(), tc.data());
    ExpectTrialsAgree(ta.data(), ta.data());
  }
}

TEST(FastVsPlain, EveryTrialOnCraftedTemplates) {
  // rows up to 511 and stored angles up to 511 push translations and
  // differences outside the usual ranges
  std::mt19937 rng(77);
  for (int round = 0; round < 12; ++round) {
    fpalg::test::Template t{};
    const int n = 5 + static_cast<int>(rng() % 116);
    t[19] = static_cast<unsigned char>(n);
    for (int i = 0; i < n; ++i) {
      const int y = round % 2 ? static_cast<int>(rng() % 512) : 400 + static_cast<int>(rng() % 112);
      fpalg::test::PutRaw(&t, i, rng() % 256, y, rng() % 512);
    }
    fpalg::test::Reseal(&t);
    const auto other = fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(round, 40));
    ExpectTrialsAgree(t.data(), t.data());
    ExpectTrialsAgree(t.data(), other.data());
    ExpectTrialsAgree(other.data(), t.data());
  }
}

TEST(FastVsPlain, WholeComparisonsOnCraftedTemplates) {
  // the skipped trials (bounds on the visited and surviving scores, also
  // with translations far outside the usual range) must not change a score:
  // crafted rows up to 511 and angles up to 511, against themselves, a moved
  // copy and an unrelated set
  std::mt19937 rng(91);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fpalg::test::Template t{}, moved{};
    const int n = 8 + static_cast<int>(rng() % 100);
    t[19] = moved[19] = static_cast<unsigned char>(n);
    for (int i = 0; i < n; ++i) {
      const int x = static_cast<int>(rng() % 256), angle = static_cast<int>(rng() % 512);
      const int y = round % 2 ? static_cast<int>(rng() % 512) : 380 + static_cast<int>(rng() % 132);
      fpalg::test::PutRaw(&t, i, x, y, angle);
      fpalg::test::PutRaw(&moved, i, std::min(255, x + 5), std::max(0, y - 140), (angle + 7) % 512);
    }
    fpalg::test::Reseal(&t);
    fpalg::test::Reseal(&moved);
    const auto other = fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(round + 300, 60));
    const fpalg::test::Template* others[] = {&t, &moved, &other};
    for (const fpalg::test::Template* b : others) {
      const int plain = Verify(t.data(), b->data(), fpalg::CodePath::kPlain);
      EXPECT_EQ(Verify(t.data(), b->data(), fpalg::BestCodePath()), plain);
      EXPECT_EQ(Verify(b->data(), t.data(), fpalg::BestCodePath()),
                Verify(b->data(), t.data(), fpalg::CodePath::kPlain));
    }
  }
}

TEST(FastVsPlain, WholeComparisonsOnSeededTemplates) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const auto a = fpalg::test::RandomMinutiae(seed, 5 + (seed * 29) % 116);
    const auto b = fpalg::test::Impression(a, seed, static_cast<int>(seed % 7) * 9 - 27, 3, 3, 3, 25);
    const auto ta = fpalg::test::MakeTemplate(a), tb = fpalg::test::MakeTemplate(b);
    const int plain = Verify(ta.data(), tb.data(), fpalg::CodePath::kPlain);
    for (const fpalg::CodePath path : fpalg::test::VerifyPaths())
      EXPECT_EQ(Verify(ta.data(), tb.data(), path), plain) << seed << " " << fpalg::CodePathName(path);
    EXPECT_EQ(GAB_Verify(ta.data(), tb.data()), plain) << seed;
  }
}

TEST(FastVsPlain, RealTemplates) {
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
#if defined(__SANITIZE_ADDRESS__)
  const int fingers = 2;
#else
  const int fingers = 10;
#endif
  int compared = 0;
  for (int s = 0; s < 4; ++s)
    for (int f = 101; f < 101 + fingers; ++f)
      for (int i = 1; i <= 8; ++i)
        for (int j = i + 1; j <= 8; ++j) {
          if (!reals.has(s, f, i) || !reals.has(s, f, j)) continue;
          const auto& a = reals.at(s, f, i);
          const auto& b = reals.at(s, f, j);
          const int plain = Verify(a.data(), b.data(), fpalg::CodePath::kPlain);
          for (const fpalg::CodePath path : fpalg::test::VerifyPaths())
            ASSERT_EQ(Verify(a.data(), b.data(), path), plain)
                << fpalg::test::kSets[s] << " " << f << " " << i << "-" << j << " " << fpalg::CodePathName(path);
          if (j == i + 1 && i <= 2) ExpectTrialsAgree(a.data(), b.data());
          ++compared;
        }
  // impostors: first impressions of different fingers
  for (int s = 0; s < 4; ++s)
    for (int f = 101; f <= 110; ++f)
      for (int g = f + 1; g <= 110; ++g) {
        if (!reals.has(s, f, 1) || !reals.has(s, g, 1)) continue;
        const auto& a = reals.at(s, f, 1);
        const auto& b = reals.at(s, g, 1);
        const int plain = Verify(a.data(), b.data(), fpalg::CodePath::kPlain);
        for (const fpalg::CodePath path : fpalg::test::VerifyPaths())
          ASSERT_EQ(Verify(a.data(), b.data(), path), plain) << fpalg::CodePathName(path);
        ++compared;
      }
  EXPECT_GT(compared, 0);
}

}  // namespace
