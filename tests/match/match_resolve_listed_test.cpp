// SPDX-License-Identifier: Apache-2.0
// Trials with many survivors (the lists taken from the key groups' heads in
// record order, the supports added in banks, the cap from the listed vector
// pairs' best records): every fast trial against the plain trial, the pruned
// pass against the plain pass at floors around its best, and whole
// comparisons of different dense sets against the plain comparison, on
// every code path, over crafted 120-minutia sets, seeded dense sets and real
// prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/crafted_minutiae.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::CodePath;
using fpalg::test::MakeTemplate;
using Minutiae = std::vector<fpalg::tmpl::GabMinutia>;
using namespace fpalg::test::crafted;

// Trials from this many survivors on take the many-survivor resolution.
constexpr int kManySurvivors = 1024;

// n minutiae of one direction at random in a square of `side` pixels.
Minutiae DenseBox(uint32_t seed, int n, int side, int direction) {
  auto m = fpalg::test::RandomMinutiae(seed, n);
  for (auto& p : m) {
    p.x = 60 + p.x % side;
    p.y = 100 + p.y % side;
    p.direction = direction;
  }
  return m;
}

struct DensePair {
  const char* name;
  Minutiae first, second;
};

// Each has trials with thousands of survivors whose lists fill within the
// first few vector pairs.
const std::vector<DensePair>& DensePairs() {
  static const std::vector<DensePair> pairs = {
      {"grid 12 x 10, 3 apart", Grid(12, 10, 3, 0), Grid(12, 10, 3, 0)},
      {"grid 3 apart against 4 apart", Grid(12, 10, 3, 0), Grid(12, 10, 4, 0)},
      {"grid against its copy turned by 5", Grid(12, 10, 3, 0), Turned(Grid(12, 10, 3, 0), 5, 93.5, 153.5)},
      {"grid of two directions", TwoDirectionGrid(12, 10, 4, 0, 8), TwoDirectionGrid(12, 10, 4, 0, 8)},
      {"circle of 120, one direction", Circle(120, 60, false), Shifted(Circle(120, 60, false), 3, -2)},
      {"line of 59", Line(59, 4), Line(59, 4)},
      {"clusters 12 x 10", Clusters(12, 10, 25, 6), Clusters(12, 10, 25, 6)},
      {"seeded dense box", DenseBox(4, 90, 40, 30), DenseBox(5, 90, 40, 30)},
      {"seeded dense box against itself", DenseBox(7, 100, 48, 200), DenseBox(7, 100, 48, 200)},
  };
  return pairs;
}

using Pass = fpalg::test::PreparedPass;
using fpalg::test::NewFastSearch;

// Every fast trial equals the plain one, and the pruned pass gives the
// plain pass's best at floors below, at and above it, on every path.
// Returns how many plain trials had many survivors.
int ExpectPassAgrees(const PassView& view, FastSearch* s) {
  std::vector<int> plain(kRotations);
  int many = 0;
  for (int r = 0; r < kRotations; ++r) {
    TrialTrace t;
    plain[r] = PlainTrial(view, r, &t);
    many += t.survivors >= kManySurvivors;
  }
  const int best = *std::max_element(plain.begin(), plain.end());
  for (const CodePath path : fpalg::test::TrialPaths()) {
    SCOPED_TRACE(fpalg::CodePathName(path));
    s->path = path;
    PrepareFastSearch(view, s);
    for (int r = 0; r < kRotations; ++r) EXPECT_EQ(FastTrial(view, r, s), plain[r]) << "rotation " << r;
    for (const int floor : {0, best - 1, best, best + 1})
      EXPECT_EQ(FastPassScore(view, std::max(0, floor), s), std::max({0, floor, best})) << "floor " << floor;
  }
  return many;
}

TEST(ManySurvivors, TrialsAndPrunedPassesAgreeWithThePlainOnes) {
  auto s = NewFastSearch();
  for (const DensePair& p : DensePairs()) {
    SCOPED_TRACE(p.name);
    const auto a = MakeTemplate(p.first), b = MakeTemplate(p.second);
    const Pass pass(a, b);
    ASSERT_TRUE(pass.ok);
    // the family reaches the many-survivor resolution at all
    EXPECT_GT(ExpectPassAgrees(pass.view, s.get()), 0);
  }
}

TEST(ManySurvivors, RealPrintsAgreeWithThePlainPass) {
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
  auto s = NewFastSearch();
  for (int set = 0; set < 4; ++set)
    for (const int f : {101, 105}) {
      if (!reals.has(set, f, 1) || !reals.has(set, f, 3) || !reals.has(set, f + 1, 2)) continue;
      for (const Pass& p : {Pass(reals.at(set, f, 1), reals.at(set, f, 3)), Pass(reals.at(set, f, 1), reals.at(set, f + 1, 2))})
        if (p.ok) ExpectPassAgrees(p.view, s.get());
    }
}

// Both passes (the second from the first's records) and the prepared
// comparison's bounds, on every path, against the plain comparison.
// (Three pairs of different sets: the plain comparison is slow.)
TEST(ManySurvivors, WholeComparisonsOfDenseSets) {
  int compared = 0;
  for (const DensePair& p : DensePairs()) {
    if (compared == 3) break;
    if (p.first.size() == p.second.size() && std::equal(p.first.begin(), p.first.end(), p.second.begin(),
                                                        [](auto u, auto v) { return u.x == v.x && u.y == v.y && u.direction == v.direction; }))
      continue;
    SCOPED_TRACE(p.name);
    const auto a = MakeTemplate(p.first), b = MakeTemplate(p.second);
    const int plain = Verify(a.data(), b.data(), CodePath::kPlain);
    ASSERT_GE(plain, 0);
    ++compared;
    for (const CodePath path : fpalg::test::VerifyPaths()) {
      SCOPED_TRACE(fpalg::CodePathName(path));
      EXPECT_EQ(Verify(a.data(), b.data(), path), plain);
    }
  }
}

// The pass's runs of one vector pair as the lane scan and the scalar scan
// derive them, field by field.
void ExpectSameRuns(const PassView& view, FastSearch* s) {
  s->path = CodePath::kScalar;
  DeriveRuns(view, s);
  const auto scalar = std::make_unique<FastSearch>(*s);
  s->path = CodePath::kAvx512;
  DeriveRuns(view, s);
  ASSERT_EQ(s->runsUsable, scalar->runsUsable);
  if (!s->runsUsable) return;
  const int runs = s->runCount;
  ASSERT_EQ(runs, scalar->runCount);
  EXPECT_EQ(s->lowerFirst, scalar->lowerFirst);
  EXPECT_TRUE(std::equal(s->runStart, s->runStart + runs + 1, scalar->runStart));
  EXPECT_TRUE(std::equal(s->runFirst, s->runFirst + runs, scalar->runFirst));
  EXPECT_TRUE(std::equal(s->runSecond, s->runSecond + runs, scalar->runSecond));
  EXPECT_TRUE(std::equal(&s->runBest[0][0], &s->runBest[0][0] + 2 * runs, &scalar->runBest[0][0]));
  EXPECT_TRUE(std::equal(s->runsFrom, s->runsFrom + kMaxMinutiae + 1, scalar->runsFrom));
  EXPECT_TRUE(std::equal(s->runsOf, s->runsOf + 2 * runs, scalar->runsOf));
}

TEST(Runs, LanesAgreeWithTheScalarScan) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  auto s = NewFastSearch();
  for (const DensePair& p : DensePairs()) {
    SCOPED_TRACE(p.name);
    const Pass pass(MakeTemplate(p.first), MakeTemplate(p.second));
    ASSERT_TRUE(pass.ok);
    ExpectSameRuns(pass.view, s.get());
    EXPECT_TRUE(s->runsUsable);
    // malformed records (one minutia twice, a minutia beyond the set) and
    // the order broken into more runs than there is room for, each first,
    // in the middle of a block of sixteen and last; a record with li > lj
    std::vector<xVerifyMatch> records(pass.view.records, pass.view.records + pass.view.recordCount);
    const int n = static_cast<int>(records.size());
    for (const int at : {0, 21, n - 1}) {
      for (const uint32_t word : {0x05050102u, 0x78030102u, 0x0304FF01u}) {
        std::vector<xVerifyMatch> edited = records;
        edited[at].second = word;
        PassView view = pass.view;
        view.records = edited.data();
        SCOPED_TRACE(testing::Message() << "record " << at << " " << std::hex << word);
        ExpectSameRuns(view, s.get());
      }
    }
    std::vector<xVerifyMatch> alternating = records;
    for (int k = 0; k < n; ++k) alternating[k].second = (k % 2 ? 0x0102u : 0x0203u) << 16 | 0x0405u;
    PassView view = pass.view;
    view.records = alternating.data();
    for (const int count : {std::min(n, kMaxRuns), std::min(n, kMaxRuns + 1), n}) {
      view.recordCount = count;
      SCOPED_TRACE(testing::Message() << count << " alternating records");
      ExpectSameRuns(view, s.get());
    }
  }
}

// Regression pins (taken from the library's own output, checked against
// the plain comparison above for the dense pairs): the crafted benchmark's
// scores, which no speed-up may change.
TEST(ManySurvivors, CraftedScoresArePinned) {
  struct Pin {
    const char* name;
    Minutiae first, second;
    int score;
  };
  const Pin pins[] = {
      {"grid 3 apart", Grid(12, 10, 3, 0), Grid(12, 10, 3, 0), 20},
      {"grid 4 apart", Grid(12, 10, 4, 0), Grid(12, 10, 4, 0), 42},
      {"grid 5 apart", Grid(12, 10, 5, 0), Grid(12, 10, 5, 0), 56},
      {"grid 12 apart", Grid(12, 10, 12, 0), Grid(12, 10, 12, 0), 350},
      {"circle of radius 60", Circle(120, 60, false), Circle(120, 60, false), 162},
      {"60 inward", Circle(60, 100, true), Circle(60, 100, true), 864},
      {"line of 59", Line(59, 4), Line(59, 4), 453},
      {"clusters 12 x 10", Clusters(12, 10, 25, 6), Clusters(12, 10, 25, 6), 212},
      {"grid 3 against 4 apart", Grid(12, 10, 3, 0), Grid(12, 10, 4, 0), 26},
      {"grid against its copy turned by 8", Grid(12, 10, 4, 0), Turned(Grid(12, 10, 4, 0), 8, 93.5, 153.5), 42},
      {"grid of two directions", TwoDirectionGrid(12, 10, 3, 0, 120), TwoDirectionGrid(12, 10, 3, 0, 120), 90},
  };
  for (const Pin& p : pins) {
    SCOPED_TRACE(p.name);
    const auto a = MakeTemplate(p.first), b = MakeTemplate(p.second);
    EXPECT_EQ(GAB_Verify(a.data(), b.data()), p.score);
  }
}

}  // namespace
