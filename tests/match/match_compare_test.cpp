// SPDX-License-Identifier: Apache-2.0
// Pair comparison: record scores, tolerances, the record order and the pool's
// capacity rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "common/crafted_minutiae.h"
#include "match/match_compare.h"
#include "match/match_prepared.h"
#include "match/match_trial.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::test::NewRecord;
using fpalg::test::SetMinutiae;
using fpalg::tmpl::GabMinutia;

struct Built {
  std::unique_ptr<_vry_Structure> vry;
  int rc;
  std::vector<xVerifyMatch> records() const {
    const auto* r = vry->matchPool->records;
    return {r, r + vry->work.data.matchCount};
  }
};

Built Compare(const std::vector<GabMinutia>& vectors, const std::vector<GabMinutia>& lines,
              int poolSize = kMatchPoolSize) {
  Built b{NewRecord(), 0};
  SetMinutiae(&b.vry->vectorSet, vectors);
  SetMinutiae(&b.vry->lineSet, lines);
  b.vry->matchPoolSize = poolSize;
  b.rc = b.vry->makeVerifyLine(&b.vry->work.lines);
  if (b.rc == 0) b.rc = b.vry->verifyVerifyData(&b.vry->work.data);
  return b;
}

uint32_t Second(int vi, int vj, int li, int lj) {
  return uint32_t(vi) << 24 | uint32_t(vj) << 16 | uint32_t(li) << 8 | uint32_t(lj);
}

// The vector pair: minutiae 30 apart along the row, pair direction 0,
// relative angles a1 = 0 and a2 = 60.
const std::vector<GabMinutia> kVector = {{100, 100, 0}, {130, 100, 60}};

TEST(PairCompare, ScoreValues) {
  struct Case {
    const char* name;
    std::vector<GabMinutia> line;
    int want;  // score of the single record, 0 for none
  };
  // line angle1 = 0 - d0, angle2 = 120 - d1 (pair direction 0)
  const Case cases[] = {
      {"equal", {{100, 100, 0}, {130, 100, 60}}, 19 + 9 + 9 - 10},
      {"12 longer", {{100, 100, 0}, {142, 100, 60}}, 1 + 9 + 9 - 10},
      {"13 longer", {{100, 100, 0}, {143, 100, 60}}, 0},
      {"12 shorter", {{100, 100, 0}, {118 + 0, 100, 60}}, 0},  // 18: never selected
      {"6 longer, angles 4 off", {{100, 100, 236}, {136, 100, 56}}, 10 + 5 + 5 - 10},
      {"angle1 8 off", {{100, 100, 232}, {130, 100, 60}}, 19 + 1 + 9 - 10},
      {"angle1 9 off", {{100, 100, 231}, {130, 100, 60}}, 0},
      {"angle2 8 off", {{100, 100, 0}, {130, 100, 52}}, 19 + 9 + 1 - 10},
      {"angle2 9 off", {{100, 100, 0}, {130, 100, 51}}, 0},
      {"12 longer, both 8 off", {{100, 100, 232}, {142, 100, 52}}, 0},  // 1 + 1 + 1 - 10
      {"any orientation", {{100, 100, 60}, {100, 130, 120}}, 27},      // the line runs down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = Compare(kVector, c.line);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.vry->work.data.vectorCount, 1);
    const auto recs = b.records();
    if (c.want == 0) {
      EXPECT_TRUE(recs.empty());
      continue;
    }
    // the reverse search (lead 60) never meets a line with angle1 near 0
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].first & 255, static_cast<uint32_t>(c.want));
    EXPECT_EQ(recs[0].first >> 16 & 255, 0u);  // vector pair orientation
    EXPECT_EQ(recs[0].second, Second(0, 1, 0, 1));
  }
}

TEST(PairCompare, LineOrientationInTheTopByte) {
  const Built b = Compare(kVector, {{100, 100, 60}, {100, 130, 120}});
  ASSERT_EQ(b.records().size(), 1u);
  EXPECT_EQ(b.records()[0].first >> 24, 60u);  // a line running down
}

TEST(PairCompare, RelativeAnglesWrapAround) {
  // vector a1 = (0 - 4) mod 240 = 236, line angle1 = 4: circular difference 8
  const Built b = Compare({{100, 100, 4}, {130, 100, 60}}, {{100, 100, 236}, {130, 100, 60}});
  ASSERT_EQ(b.rc, 0);
  ASSERT_EQ(b.records().size(), 1u);
  EXPECT_EQ(b.records()[0].first & 255, 19u + 1 + 9 - 10);
}

TEST(PairCompare, ReverseSearchReadsThePairBackwards) {
  // a1 = 60, a2 = 0: read from j to i the pair has relative angles (0, 60)
  const Built b = Compare({{100, 100, 180}, {130, 100, 120}}, kVector);
  ASSERT_EQ(b.rc, 0);
  ASSERT_EQ(b.records().size(), 1u);
  EXPECT_EQ(b.records()[0].second, Second(1, 0, 0, 1));
  EXPECT_EQ(b.records()[0].first & 255, 27u);
}

TEST(PairCompare, NoPairsNoRecords) {
  for (const auto& v : {std::vector<GabMinutia>{}, std::vector<GabMinutia>{{10, 10, 0}}}) {
    const Built b = Compare(v, fpalg::test::RandomMinutiae(3, 40));
    EXPECT_EQ(b.rc, 0);
    EXPECT_EQ(b.vry->work.data.vectorCount, 0);
    EXPECT_EQ(b.vry->work.data.matchCount, 0);
  }
}

// Independent record list: every selected vector pair against every line by
// the definitions, then put into the stated order (pair order, forward before
// reverse, angle offset ascending, longer line first, creation order).
struct Expected {
  std::vector<xVerifyMatch> records;
  std::vector<int> perPair;  // records of each selected vector pair
};

std::vector<std::pair<int, int>> Selection(_vry_Structure* vry, const _xMinutiae* set) {
  vry->getVerifyVectors(set);
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < set->count; ++i)
    for (int j = i + 1; j < set->count; ++j)
      if (vry->IsSelected(i, j)) out.push_back({i, j});
  return out;
}

Expected BruteForce(const std::vector<GabMinutia>& vectors, const std::vector<GabMinutia>& lines) {
  auto vry = NewRecord();
  SetMinutiae(&vry->vectorSet, vectors);
  SetMinutiae(&vry->lineSet, lines);
  const xMinutia* V = vry->vectorSet.minutiae;
  const xMinutia* L = vry->lineSet.minutiae;
  const auto linePairs = Selection(vry.get(), &vry->lineSet);
  const auto vectorPairs = Selection(vry.get(), &vry->vectorSet);
  const auto mod = [](int d) { return ((d % 240) + 240) % 240; };
  const auto circ = [](int a, int b) { const int d = std::abs(a - b); return std::min(d, 240 - d); };
  using Key = std::tuple<int, int, int, int, int>;
  std::vector<std::pair<Key, xVerifyMatch>> all;
  Expected out;
  for (size_t p = 0; p < vectorPairs.size(); ++p) {
    const auto [i, j] = vectorPairs[p];
    const int d = PairLength(V[i], V[j]);
    const int theta = PairDirection(V[i], V[j]);
    const int a1 = mod(theta - V[i].direction), a2 = mod(theta + 120 - V[j].direction);
    int count = 0;
    for (int dir = 0; dir < 2; ++dir) {
      const int lead = dir ? a2 : a1, trail = dir ? a1 : a2;
      for (size_t c = 0; c < linePairs.size(); ++c) {
        const auto [li, lj] = linePairs[c];
        const int len = PairLength(L[li], L[lj]);
        const int lt = PairDirection(L[li], L[lj]);
        const int angle1 = mod(lt - L[li].direction), angle2 = mod(lt + 120 - L[lj].direction);
        const int offset = mod(angle1 - lead + 8);
        if (std::abs(d - len) > 12 || offset > 16) continue;
        const int e = circ(trail, angle2);
        if (e > 8) continue;
        const int score = (13 - std::abs(d - len)) * 393 / 256 + (9 - circ(angle1, lead)) * 284 / 256 +
                          (9 - e) * 284 / 256 - 10;
        if (score <= 0) continue;
        xVerifyMatch m;
        m.first = uint32_t(lt % 120) << 24 | uint32_t(theta % 120) << 16 | uint32_t(score);
        m.second = dir ? Second(j, i, li, lj) : Second(i, j, li, lj);
        all.push_back({Key(int(p), dir, offset, -len, int(c)), m});
        ++count;
      }
    }
    out.perPair.push_back(count);
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& a : all) out.records.push_back(a.second);
  return out;
}

void ExpectSameRecords(const std::vector<GabMinutia>& v, const std::vector<GabMinutia>& l) {
  const Built b = Compare(v, l);
  ASSERT_EQ(b.rc, 0);
  const Expected want = BruteForce(v, l);
  const auto got = b.records();
  ASSERT_EQ(got.size(), want.records.size());
  for (size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(got[k].first, want.records[k].first) << k;
    ASSERT_EQ(got[k].second, want.records[k].second) << k;
  }
  EXPECT_EQ(b.vry->work.data.vectorCount, static_cast<int>(want.perPair.size()));
}

TEST(PairCompare, RecordsAndOrderMatchBruteForceOnRandomSets) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const auto a = fpalg::test::RandomMinutiae(seed, 20 + seed * 8);
    // a second impression of the same print makes many agreeing pairs
    const auto b = fpalg::test::Impression(a, seed + 100, 10 * static_cast<int>(seed), 5, -3, 2, 15);
    ExpectSameRecords(a, b);
    ExpectSameRecords(b, a);
  }
}

TEST(PairCompare, EqualLengthLinesKeepCreationOrder) {
  // four parallel pairs of one length and one angle: records in creation order
  std::vector<GabMinutia> lines;
  for (int k = 0; k < 4; ++k) {
    lines.push_back({20 + 60 * k, 100 + 50 * k, 0});
    lines.push_back({50 + 60 * k, 100 + 50 * k, 60});
  }
  ExpectSameRecords(kVector, lines);
  const Built b = Compare(kVector, lines);
  ASSERT_GE(b.records().size(), 4u);
  EXPECT_EQ(b.records()[0].second & 0xFFFF, 0x0001u);  // line (0, 1) was created first
}

// 120 minutiae on a circle of radius 100, each pointing at the centre: every
// chord of one length has the same relative angles, so the lines of a few
// lengths agree with every vector pair.
std::vector<GabMinutia> Ring() {
  std::vector<GabMinutia> m;
  for (int k = 0; k < 120; ++k) {
    const double a = k * 3.14159265358979323846 / 60.0;
    const int x = static_cast<int>(std::lround(128 + 100 * std::cos(a)));
    const int y = static_cast<int>(std::lround(180 + 100 * std::sin(a)));
    m.push_back({x, y, (k * 2 + 120) % 240});
  }
  return m;
}

TEST(PairCompare, PoolCapacity) {
  const auto ring = Ring();
  // the full pool is far too small for the ring compared with itself
  const Built full = Compare(ring, ring);
  EXPECT_EQ(full.rc, kVerifyFull);

  // with a smaller pool, the guard trips exactly when 12 x records + 12096
  // exceeds the size before a vector pair
  const auto v = fpalg::test::RandomMinutiae(5, 60);
  const auto l = fpalg::test::Impression(v, 6, 3, 1, 1, 1, 0);
  const Expected want = BruteForce(v, l);
  int before = 0, lastBefore = -1;
  for (int c : want.perPair) {
    if (c > 0) lastBefore = before;
    before += c;
  }
  ASSERT_GT(lastBefore, 0);
  const Built fits = Compare(v, l, kPoolGuardReserve + kPoolBytesPerRecord * lastBefore);
  EXPECT_EQ(fits.rc, 0);
  EXPECT_EQ(fits.vry->work.data.matchCount, static_cast<int>(want.records.size()));
  const Built short1 = Compare(v, l, kPoolGuardReserve + kPoolBytesPerRecord * lastBefore - 1);
  EXPECT_EQ(short1.rc, kVerifyFull);
}

}  // namespace

namespace {

// Both passes' records as the prepared comparison derives them (the second
// from the first) equal the ones a plain selection and comparison writes in
// each role, in the same order, and their rotation keys are those the fast
// search computes from the records alone.
void ExpectKeys(const _vry_Structure& vry, const uint8_t* keys) {
  const PassView view = ViewOf(vry);
  std::vector<uint8_t> want(std::max(1, view.recordCount));
  KeyWindowBound(view, want.data());
  for (int k = 0; k < view.recordCount; ++k) ASSERT_EQ(keys[k], want[k]) << k;
}

void ExpectSameRecordList(const _vry_Structure& vry, const xVerifyMatch* got, int n) {
  ASSERT_EQ(n, vry.work.data.matchCount);
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(got[k].first, vry.matchPool->records[k].first) << k;
    ASSERT_EQ(got[k].second, vry.matchPool->records[k].second) << k;
  }
}

// One scratch per code path, kept across calls (so that a probe held from
// the call before must give way to the next one).
VerifyScratch* PathScratch(fpalg::CodePath path) {
  static std::vector<std::pair<fpalg::CodePath, VerifyScratchPtr>> made;
  for (auto& m : made)
    if (m.first == path) return m.second.get();
  made.emplace_back(path, NewVerifyScratch(path));
  return made.back().second.get();
}

void ExpectMirrorMatches(const fpalg::test::Template& a, const fpalg::test::Template& b) {
  auto pa = std::make_unique<PreparedTemplate>(), pb = std::make_unique<PreparedTemplate>();
  ASSERT_GE(PrepareTemplate(a.data(), pa.get()), 0);
  ASSERT_GE(PrepareTemplate(b.data(), pb.get()), 0);
  auto first = NewRecord(), second = NewRecord();
  const int firstRc = PreparePass(first.get(), a.data(), b.data());
  const int secondRc = PreparePass(second.get(), b.data(), a.data());
  for (const fpalg::CodePath path : fpalg::test::VerifyPaths()) {
    SCOPED_TRACE(fpalg::CodePathName(path));
    PassRecordsOut got{};
    const int rc = PassRecords(*pa, *pb, PathScratch(path), &got);
    if (firstRc < 0 || secondRc < 0) {
      EXPECT_EQ(rc, kVerifyFull);
      continue;
    }
    ASSERT_EQ(rc, 0);
    ExpectSameRecordList(*first, got.first, got.count);
    ExpectKeys(*first, got.firstKeys);
    ExpectSameRecordList(*second, got.second, got.count);
    ExpectKeys(*second, got.secondKeys);
    // the second pass's best window of keys is the first's (keys negated);
    // key room from the plain passes, so a wrong count fails cleanly
    const PassView firstView = ViewOf(*first), secondView = ViewOf(*second);
    std::vector<uint8_t> keyRoom(std::max(firstView.recordCount, secondView.recordCount) + 1);
    const int firstBound = KeyWindowBound(firstView, keyRoom.data());
    EXPECT_EQ(firstBound, KeyWindowBound(secondView, keyRoom.data()));
    EXPECT_EQ(KeyWindow(got.first, got.firstKeys, got.count), firstBound);
  }
}

TEST(Mirror, SecondPassRecordsOnSeededTemplates) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    const auto m = fpalg::test::RandomMinutiae(seed, 2 + static_cast<int>(seed * 17 % 119));
    const auto a = fpalg::test::MakeTemplate(m);
    const auto b = fpalg::test::MakeTemplate(fpalg::test::Impression(m, seed, static_cast<int>(seed * 7) - 100, 4, -2, 2, 20));
    const auto c = fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(seed + 300, 60));
    ExpectMirrorMatches(a, b);
    ExpectMirrorMatches(a, c);
    ExpectMirrorMatches(a, a);
  }
}

// Crafted sets of one direction: angle windows of far more than one vector
// of lines, and groups of the ordering far larger than a short sort's.
TEST(Mirror, SecondPassRecordsOnCraftedTemplates) {
  namespace crafted = fpalg::test::crafted;
  const crafted::Minutiae sets[] = {
      crafted::Grid(10, 10, 14, 0),          crafted::Grid(8, 6, 20, 120),
      crafted::Line(40, 5),                  crafted::Clusters(4, 12, 6, 3),
      crafted::Duplicates(6, 5),             crafted::SameDirection(90, 7),
      crafted::Circle(60, 90.0, true),       crafted::Shifted(crafted::Grid(10, 10, 14, 0), 5, -3),
  };
  for (size_t i = 0; i < std::size(sets); ++i)
    for (size_t j = 0; j < std::size(sets); ++j) {
      SCOPED_TRACE(testing::Message() << i << " against " << j);
      ExpectMirrorMatches(fpalg::test::MakeTemplate(sets[i]), fpalg::test::MakeTemplate(sets[j]));
    }
}

TEST(Mirror, SecondPassRecordsOnRealTemplates) {
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
  for (int s = 0; s < 4; ++s)
    for (int f = 101; f <= 110; ++f)
      for (int i = 1; i <= 8; i += 2) {
        const int j = i % 8 + 1;
        if (reals.has(s, f, i) && reals.has(s, f, j)) ExpectMirrorMatches(reals.at(s, f, i), reals.at(s, f, j));
        const int g = f % 10 + 101;
        if (reals.has(s, f, i) && reals.has(s, g, i)) ExpectMirrorMatches(reals.at(s, f, i), reals.at(s, g, i));
      }
}

}  // namespace

namespace {

// The score terms as tables: each term from its definition, zero past the
// tolerance, and their sum the score the plain comparison writes.
TEST(PairCompare, ScoreTermsFollowTheirDefinition) {
  const struct {
    int value, length, angle;
  } cases[] = {{0, 19, 9}, {1, 18, 8}, {4, 13, 5}, {8, 7, 1}, {9, 6, 0}, {12, 1, 0}, {13, 0, 0}, {15, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(kLengthTerm[c.value], c.length);  // (13 - v) * 393 / 256
    EXPECT_EQ(kAngleTerm[c.value], c.angle);    // (9 - v) * 284 / 256
  }
  EXPECT_EQ(kLengthTerm[0] + 2 * kAngleTerm[0] - kScoreOffset, kMaxRecordScore);
}

// Every code path of the pair comparison writes the portable form's records
// and notes, and trips the pool guard at the same record.
TEST(PairCompare, EveryPathWritesThePortableRecordsAndNotes) {
  namespace crafted = fpalg::test::crafted;
  const std::pair<crafted::Minutiae, crafted::Minutiae> cases[] = {
      {fpalg::test::RandomMinutiae(3, 80), fpalg::test::Impression(fpalg::test::RandomMinutiae(3, 80), 4, 5, 2, 1, 1, 10)},
      {crafted::Grid(10, 10, 14, 0), crafted::Shifted(crafted::Grid(10, 10, 14, 0), 3, 2)},
      {crafted::SameDirection(120, 9), crafted::SameDirection(120, 10)},
      {crafted::Circle(120, 100.0, true), crafted::Circle(120, 100.0, true)},  // the pool overflows
      {crafted::Line(60, 4), crafted::Clusters(5, 10, 8, 2)},
  };
  using Out = fpalg::test::RecordsOut;
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(c);
    auto vry = NewRecord();
    SetMinutiae(&vry->vectorSet, cases[c].first);
    SetMinutiae(&vry->lineSet, cases[c].second);
    ASSERT_EQ(vry->makeVerifyLine(&vry->work.lines), 0);
    const _xMinutiae& v = vry->vectorSet;
    std::vector<SelectedPair> pairs(kMaxPairs);
    const int n = SelectPairsOf(v.minutiae, v.count, kNeighbourCount, vry->pairLength, vry->pairSelected, pairs.data());
    const auto run = [&](fpalg::CodePath path) {
      auto out = std::make_unique<Out>();
      RecordNotes notes{out->keys.data(), out->group.data(), out->within.data()};
      out->rc = ComparePairs(v.minutiae, pairs.data(), n, vry->work.lines, kMatchPoolSize, out->records.data(),
                             &out->count, &notes, path);
      return out;
    };
    const auto want = run(fpalg::CodePath::kScalar);
    EXPECT_GT(want->count, 100);
    for (const fpalg::CodePath path : fpalg::test::VerifyPaths()) {
      SCOPED_TRACE(fpalg::CodePathName(path));
      const auto got = run(path);
      ASSERT_EQ(got->rc, want->rc);
      ASSERT_EQ(got->count, want->count);
      for (int k = 0; k < got->count; ++k) {
        ASSERT_EQ(got->records[k].first, want->records[k].first) << k;
        ASSERT_EQ(got->records[k].second, want->records[k].second) << k;
        ASSERT_EQ(got->keys[k], want->keys[k]) << k;
        ASSERT_EQ(got->group[k], want->group[k]) << k;
        ASSERT_EQ(got->within[k], want->within[k]) << k;
      }
    }
  }
}

}  // namespace
