// SPDX-License-Identifier: Apache-2.0
// Prepared templates: their layout, their pairs against the plain selection,
// and comparisons of two of them against the plain formulation, with floors
// (exact at or above the floor, below it otherwise), on seeded, crafted and
// real templates; the exact voter bound of every rotation; pool overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "match/match_prepared.h"
#include "match/match_trial.h"
#include "match/match_voters.h"
#include "match_test_util.h"
#if defined(FPALG_HAVE_SYNTH)
#include "synth/synth.h"
#endif

namespace {

using namespace fpalg::match;
using fpalg::test::MakeTemplate;
using fpalg::test::RandomMinutiae;
using fpalg::test::Template;
using fpalg::tmpl::GabMinutia;

constexpr int kFloors[] = {0, 1, 20, 40, 100};

std::unique_ptr<PreparedTemplate> Prepared(const Template& t) {
  auto p = std::make_unique<PreparedTemplate>();
  EXPECT_GE(PrepareTemplate(t.data(), p.get()), 0);
  return p;
}

// For every floor: the plain score when it reaches the floor, else below it.
void ExpectFloorsHold(const Template& a, const Template& b, VerifyScratch* scratch) {
  const int plain = Verify(a.data(), b.data(), fpalg::CodePath::kPlain);
  const auto pa = Prepared(a), pb = Prepared(b);
  for (const int floor : kFloors) {
    SCOPED_TRACE(testing::Message() << "floor " << floor << " plain " << plain);
    const int got = VerifyPrepared(*pa, *pb, floor, scratch);
    if (plain >= floor || plain == kVerifyFull) {
      EXPECT_EQ(got, plain);
    } else {
      EXPECT_LT(got, floor);
    }
  }
}

// 120 minutiae of one direction in rows: records far beyond the prepared pairs' room
std::vector<GabMinutia> Crowd(int n, int step) {
  std::vector<GabMinutia> m;
  for (int k = 0; k < n; ++k) m.push_back({20 + (k % 12) * step, 40 + (k / 12) * step, 0});
  return m;
}

// Four tight clusters, the first three more than 255 apart from each other
// and about 200 from the last: every minutia of the first three selects about
// ten partners in the last, far more pairs than a prepared template holds.
std::vector<GabMinutia> FourClusters() {
  std::vector<GabMinutia> m;
  const int centres[4][2] = {{0, 100}, {245, 380}, {0, 440}, {120, 256}};
  for (const auto& c : centres)
    for (int k = 0; k < 30; ++k) m.push_back({c[0] + k % 6, c[1] + k / 6, (k * 37) % 240});
  return m;
}

TEST(Prepared, LayoutIsFixedAndPairsAreThePlainSelection) {
  // the plain selection (working record) against the prepared pairs
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const auto m = RandomMinutiae(seed, static_cast<int>(seed * 10));
    const Template t = MakeTemplate(m);
    const auto p = Prepared(t);
    auto vry = fpalg::test::NewRecord();
    DecodeTemplate(t.data(), &vry->vectorSet);
    const int selected = vry->getVerifyVectors(&vry->vectorSet);
    ASSERT_EQ(p->pairCount, selected);
    ASSERT_EQ(p->complete, 1);
    int k = 0;
    for (int i = 0; i < p->count; ++i)
      for (int j = i + 1; j < p->count; ++j) {
        if (!vry->IsSelected(i, j)) continue;
        const SelectedPair& q = p->pairs[k++];
        ASSERT_EQ(q.first, i);
        ASSERT_EQ(q.second, j);
        EXPECT_EQ(q.length, PairLength(vry->vectorSet.minutiae[i], vry->vectorSet.minutiae[j]));
        EXPECT_EQ(q.direction, PairDirection(vry->vectorSet.minutiae[i], vry->vectorSet.minutiae[j]));
      }
    // the rest of the block is zero, so stored copies are reproducible
    for (int r = k; r < kPreparedPairs; ++r) EXPECT_EQ(p->pairs[r].length, 0);
  }
  Template bad = MakeTemplate(RandomMinutiae(3, 20));
  bad[511] ^= 1;
  PreparedTemplate p;
  EXPECT_EQ(PrepareTemplate(bad.data(), &p), kVerifyBadTemplate);
}

TEST(Prepared, SoundnessOfBlocksReadFromOutside) {
  // everything PrepareTemplate makes is sound, complete or not
  for (const auto& m : {RandomMinutiae(4, 60), RandomMinutiae(5, 120), FourClusters(), std::vector<GabMinutia>{}}) {
    const auto p = Prepared(MakeTemplate(m));
    EXPECT_TRUE(PreparedIsSound(*p));
  }
  const auto good = Prepared(MakeTemplate(RandomMinutiae(6, 50)));
  ASSERT_GT(good->pairCount, 3);
  struct Case {
    const char* name;
    void (*damage)(PreparedTemplate*);
  };
  const Case cases[] = {
      {"count 121", [](PreparedTemplate* t) { t->count = 121; }},
      {"row 512", [](PreparedTemplate* t) { t->y[3] = 512; }},
      {"negative column", [](PreparedTemplate* t) { t->x[0] = -1; }},
      {"column 256", [](PreparedTemplate* t) { t->x[7] = 256; }},
      {"complete 2", [](PreparedTemplate* t) { t->complete = 2; }},
      {"more pairs than ten a minutia", [](PreparedTemplate* t) { t->pairCount = 10 * t->count + 1; }},
      {"incomplete yet fits", [](PreparedTemplate* t) { t->complete = 0; }},
      {"pair beyond the count", [](PreparedTemplate* t) { t->pairs[t->pairCount - 1].second = t->count; }},
      {"pair reversed", [](PreparedTemplate* t) { std::swap(t->pairs[0].first, t->pairs[0].second); }},
      {"pairs out of order", [](PreparedTemplate* t) { std::swap(t->pairs[0], t->pairs[1]); }},
      {"pair repeated", [](PreparedTemplate* t) { t->pairs[1] = t->pairs[0]; }},
      {"length 19", [](PreparedTemplate* t) { t->pairs[2].length = 19; }},
      {"direction 240", [](PreparedTemplate* t) { t->pairs[2].direction = 240; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedTemplate t = *good;
    c.damage(&t);
    EXPECT_FALSE(PreparedIsSound(t));
  }
}

TEST(Prepared, FloorsOnSeededTemplates) {
  auto scratch = NewVerifyScratch();
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    const auto m = RandomMinutiae(seed, 3 + static_cast<int>(seed * 23 % 118));
    const Template a = MakeTemplate(m);
    const Template b = MakeTemplate(fpalg::test::Impression(m, seed, static_cast<int>(seed % 9) * 8 - 32, 4, -3, 2, 20));
    const Template c = MakeTemplate(RandomMinutiae(seed + 700, 45));
    ExpectFloorsHold(a, b, scratch.get());
    ExpectFloorsHold(b, a, scratch.get());
    ExpectFloorsHold(a, c, scratch.get());
    ExpectFloorsHold(a, a, scratch.get());
  }
}

TEST(Prepared, FloorsOnCraftedTemplates) {
  auto scratch = NewVerifyScratch();
  // no minutiae, one, two, a crowd of one direction (more pairs than the
  // prepared block holds), duplicates, and raw rows and angles up to 511
  Template raw{};
  raw[19] = 90;
  std::mt19937 rng(12);
  for (int i = 0; i < 90; ++i) fpalg::test::PutRaw(&raw, i, rng() % 256, rng() % 512, rng() % 512);
  fpalg::test::Reseal(&raw);
  const Template cases[] = {
      MakeTemplate({}),
      MakeTemplate({{100, 100, 0}}),
      MakeTemplate({{100, 100, 0}, {130, 100, 60}}),
      MakeTemplate(FourClusters()),
      MakeTemplate(Crowd(100, 14)),
      MakeTemplate(std::vector<GabMinutia>(40, GabMinutia{50, 60, 10})),
      raw,
      MakeTemplate(RandomMinutiae(5, 120)),
  };
  const auto crowd = Prepared(cases[3]);
  EXPECT_EQ(crowd->complete, 0) << crowd->pairCount;
  for (const Template& a : cases)
    for (const Template& b : cases) ExpectFloorsHold(a, b, scratch.get());
}

TEST(Prepared, FloorsOnRealTemplates) {
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
  auto scratch = NewVerifyScratch();
#if defined(__SANITIZE_ADDRESS__)
  const int fingers = 3;
#else
  const int fingers = 10;
#endif
  for (int s = 0; s < 4; ++s)
    for (int f = 101; f < 101 + fingers; ++f) {
      SCOPED_TRACE(testing::Message() << fpalg::test::kSets[s] << " " << f);
      // a genuine pair and an impostor pair per finger
      if (reals.has(s, f, 1) && reals.has(s, f, 2)) ExpectFloorsHold(reals.at(s, f, 1), reals.at(s, f, 2), scratch.get());
      const int g = f % 10 + 101;
      if (reals.has(s, f, 3) && reals.has(s, g, 4)) ExpectFloorsHold(reals.at(s, f, 3), reals.at(s, g, 4), scratch.get());
    }
}

TEST(Prepared, FloorsOnSyntheticPrints) {
#if !defined(FPALG_HAVE_SYNTH)
  GTEST_SKIP() << "built without the synthetic print generator";
#else
#if defined(__SANITIZE_ADDRESS__)
  const int fingers = 3;
#else
  const int fingers = 6;
#endif
  // two impressions of each finger: genuine pairs and impostor pairs
  std::vector<Template> t;
  for (int f = 1; f <= fingers; ++f)
    for (int i = 1; i <= 2; ++i) {
      const auto im = fpalg::synth::MakeImpression(2026, f, i);
      Template tpl{};
      if (GAB_Extract(256, 360, im.pixels.data(), tpl.data()) >= 0) t.push_back(tpl);
    }
  ASSERT_GE(t.size(), 4u);
  auto scratch = NewVerifyScratch();
  for (size_t a = 0; a < t.size(); ++a)
    for (size_t b = a + 1; b < t.size(); ++b) {
      SCOPED_TRACE(testing::Message() << a << " vs " << b);
      ExpectFloorsHold(t[a], t[b], scratch.get());
    }
#endif
}

TEST(Prepared, GabVerifyIsTheComparisonOfTwoPreparedTemplates) {
  auto scratch = NewVerifyScratch();
  for (uint32_t seed = 40; seed <= 50; ++seed) {
    const auto m = RandomMinutiae(seed, 60);
    const Template a = MakeTemplate(m);
    const Template b = MakeTemplate(fpalg::test::Impression(m, seed, 15, 3, 3, 2, 15));
    const auto pa = Prepared(a), pb = Prepared(b);
    EXPECT_EQ(GAB_Verify(a.data(), b.data()), VerifyPrepared(*pa, *pb, 0, scratch.get()));
    EXPECT_EQ(GAB_Verify(b.data(), a.data()), VerifyPrepared(*pb, *pa, 0, scratch.get()));
  }
}

// The voter bound of every rotation equals the summed scores of the records
// that the trial itself finds passing its checks.
void ExpectBoundsExact(const Template& a, const Template& b) {
  const fpalg::test::PreparedPass pass(a, b);
  ASSERT_TRUE(pass.ok);
  const PassView& view = pass.view;
  auto fast = fpalg::test::NewFastSearch();
  PrepareFastSearch(view, fast.get());
  for (int r = 0; r < kRotations; ++r) ASSERT_EQ(fast->bound[r], VisitedScore(view, r, fast.get())) << r;
  // every vector form of the voter pass gives the plain one's bounds, counts and bits
  auto plain = std::make_unique<FastSearch>(*fast);
  VoterBoundsOn(view, plain.get(), fpalg::CodePath::kPlain);
  for (const fpalg::CodePath path : {fpalg::CodePath::kScalar, fpalg::CodePath::kSse2, fpalg::CodePath::kAvx2,
                                     fpalg::CodePath::kAvx512}) {
    SCOPED_TRACE(fpalg::CodePathName(fpalg::UsableCodePath(path)));
    VoterBoundsOn(view, fast.get(), fpalg::UsableCodePath(path));
    for (int r = 0; r < kRotations; ++r) {
      ASSERT_EQ(fast->bound[r], plain->bound[r]) << r;
      ASSERT_EQ(fast->voterCount[r], plain->voterCount[r]) << r;
    }
    for (int p = 0; p < view.recordCount; ++p) ASSERT_EQ(fast->voteBits[p], plain->voteBits[p]) << p;
  }
}

TEST(VoterBound, EqualsTheVisitedScoresOfEveryTrial) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    const auto m = RandomMinutiae(seed, 20 + static_cast<int>(seed * 9));
    const Template a = MakeTemplate(m);
    const Template b = MakeTemplate(fpalg::test::Impression(m, seed, static_cast<int>(seed) * 20 - 100, 5, 5, 2, 10));
    ExpectBoundsExact(a, b);
    ExpectBoundsExact(a, MakeTemplate(RandomMinutiae(seed + 90, 70)));
  }
  // rows up to 511 and crowded directions stretch the turned offsets
  Template raw{};
  raw[19] = 80;
  std::mt19937 rng(4);
  for (int i = 0; i < 80; ++i) fpalg::test::PutRaw(&raw, i, rng() % 256, 300 + rng() % 212, rng() % 40);
  fpalg::test::Reseal(&raw);
  ExpectBoundsExact(raw, raw);
  ExpectBoundsExact(MakeTemplate(Crowd(100, 14)), MakeTemplate(Crowd(100, 14)));
  const auto& reals = fpalg::test::Reals();
  if (!reals.empty() && reals.has(0, 101, 1) && reals.has(0, 101, 2)) ExpectBoundsExact(reals.at(0, 101, 1), reals.at(0, 101, 2));
}

// A scratch keeps the probe's line index between comparisons: a different
// probe, also one written over the first at the same address and one that
// differs from it in the minutiae's directions only, is compared as itself;
// and a probe need not outlive the comparison (each fresh copy of an equal
// probe is freed before the next, which the sanitizer build checks).
TEST(Prepared, AScratchComparesEachProbeAsItself) {
  const auto m = RandomMinutiae(41, 50);
  auto turned = m;  // the same pairs, with other relative angles
  for (auto& t : turned) t.direction = (t.direction + 30) % 240;
  const Template probes[] = {MakeTemplate(m), MakeTemplate(RandomMinutiae(42, 70)), MakeTemplate(turned),
                             MakeTemplate(m), MakeTemplate({}), MakeTemplate(Crowd(100, 14))};
  const Template entry = MakeTemplate(fpalg::test::Impression(m, 43, 10, 4, -3, 2, 10));
  const auto pe = Prepared(entry);
  for (const fpalg::CodePath path : fpalg::test::VerifyPaths()) {
    SCOPED_TRACE(fpalg::CodePathName(path));
    auto scratch = NewVerifyScratch(path);
    auto probe = std::make_unique<PreparedTemplate>();  // one address for every probe
    for (const Template& t : probes) {
      ASSERT_GE(PrepareTemplate(t.data(), probe.get()), 0);
      const int want = Verify(t.data(), entry.data(), fpalg::CodePath::kPlain);
      EXPECT_EQ(VerifyPrepared(*probe, *pe, 0, scratch.get()), want);
      // the entry as the probe and back, through the same scratch
      EXPECT_EQ(VerifyPrepared(*pe, *probe, 0, scratch.get()), Verify(entry.data(), t.data(), fpalg::CodePath::kPlain));
      EXPECT_EQ(VerifyPrepared(*probe, *pe, 0, scratch.get()), want);
      VerifyPrepared(*pe, *probe, 0, scratch.get());  // the entry held, so the first copy is taken anew
      for (int copy = 0; copy < 2; ++copy) {
        auto fresh = std::make_unique<PreparedTemplate>(*probe);
        EXPECT_EQ(VerifyPrepared(*fresh, *pe, 0, scratch.get()), want);
      }
      EXPECT_EQ(OverflowsPool(*std::make_unique<PreparedTemplate>(*probe), scratch.get()),
                Verify(t.data(), t.data(), fpalg::CodePath::kPlain) == kVerifyFull);
      EXPECT_EQ(VerifyPrepared(*probe, *pe, 0, scratch.get()), want);
    }
  }
}

TEST(PoolOverflow, ExactlyWhenTheTemplateOverflowsAgainstItself) {
  auto scratch = NewVerifyScratch();
  std::vector<GabMinutia> line60, line50;
  for (int k = 0; k < 60; ++k) line60.push_back({10 + 4 * k % 236, 100 + (4 * k) / 236, 0});
  for (int k = 0; k < 50; ++k) line50.push_back({10 + 4 * k, 100, 0});
  std::vector<GabMinutia> ring;
  for (int k = 0; k < 120; ++k) {
    const double a = k * 3.14159265358979323846 / 60.0;
    ring.push_back({static_cast<int>(std::lround(128 + 100 * std::cos(a))),
                    static_cast<int>(std::lround(180 + 100 * std::sin(a))), (k * 2 + 120) % 240});
  }
  const Template cases[] = {MakeTemplate(line60), MakeTemplate(line50), MakeTemplate(ring),
                            MakeTemplate(Crowd(120, 9)), MakeTemplate(RandomMinutiae(8, 120)), MakeTemplate({})};
  int overflowing = 0;
  for (const Template& t : cases) {
    const auto p = Prepared(t);
    const bool overflows = GAB_Verify(t.data(), t.data()) == kVerifyFull;
    EXPECT_EQ(OverflowsPool(*p, scratch.get()), overflows);
    overflowing += overflows;
  }
  EXPECT_GE(overflowing, 2);  // the ring and the long line at least
}

}  // namespace
