// SPDX-License-Identifier: Apache-2.0
// GAB_Verify as a caller sees it: symmetry, refused templates, header
// independence, decoding corner cases, bad input, threads, real prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "common/crafted_minutiae.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::test::MakeTemplate;
using fpalg::test::RandomMinutiae;
using fpalg::test::Reseal;
using fpalg::test::Template;
using fpalg::tmpl::GabMinutia;

// Two minutiae 30 apart along the row with directions 0 and 60: pair direction
// 0, angle1 = 0, angle2 = 60.
Template TwoMinutiae() { return MakeTemplate({{100, 100, 0}, {130, 100, 60}}); }

Template WithCount(int n) {
  auto t = MakeTemplate(RandomMinutiae(9, 120));
  t[19] = static_cast<unsigned char>(n);
  Reseal(&t);
  return t;
}

TEST(Verify, TwoMinutiaeWithItselfScoreTen) {
  const Template t = TwoMinutiae();
  auto vry = fpalg::test::NewRecord();
  ASSERT_EQ(PreparePass(vry.get(), t.data(), t.data()), 0);
  const PassView view = ViewOf(*vry);
  // one pair each side, one record of 27 (the reverse search finds nothing)
  ASSERT_EQ(view.recordCount, 1);
  EXPECT_EQ(view.records[0].first & 255, 27u);
  TrialTrace trace;
  EXPECT_EQ(PlainTrial(view, 0, &trace), 10);
  EXPECT_EQ(trace.shiftY, 0);
  EXPECT_EQ(trace.shiftX, 0);
  EXPECT_EQ(trace.sum, 27);
  EXPECT_EQ(GAB_Verify(t.data(), t.data()), 10);  // (27 + 27) / 5
}

TEST(Verify, EmptyTemplateScoresZero) {
  const Template empty = MakeTemplate({});
  const Template others[] = {empty, TwoMinutiae(), MakeTemplate(RandomMinutiae(4, 60)), WithCount(120)};
  for (const Template& o : others) {
    EXPECT_EQ(GAB_Verify(empty.data(), o.data()), 0);
    EXPECT_EQ(GAB_Verify(o.data(), empty.data()), 0);
  }
}

TEST(Verify, RefusedTemplatesAndSymmetry) {
  const Template good = MakeTemplate(RandomMinutiae(11, 45));
  const Template genuine = MakeTemplate(fpalg::test::Impression(RandomMinutiae(11, 45), 3, 12, 4, -6, 2, 10));
  Template badCrc = good;
  badCrc[511] ^= 0x40;
  Template badCrcOther = genuine;
  badCrcOther[511] += 1;
  const Template count121 = WithCount(121);
  const Template count255 = WithCount(255);
  const Template count120 = WithCount(120);
  Template flippedBit = good;
  flippedBit[31 + 3] ^= 0x80;  // bits 2..7 of b3 are ignored but covered by the CRC
  struct Case { const char* name; const Template *a, *b; int want; };
  const Case cases[] = {
      {"crc wrong", &badCrc, &good, -5},        {"both crc wrong", &badCrc, &badCrcOther, -5},
      {"count 121", &count121, &good, -5},      {"count 255", &count255, &genuine, -5},
      {"crc and count", &badCrc, &count121, -5}, {"flipped b3 bit", &flippedBit, &good, -5},
      {"count 120 accepted", &count120, &good, 0}, {"count 120 itself", &count120, &count120, 1},
      {"genuine", &good, &genuine, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int ab = GAB_Verify(c.a->data(), c.b->data());
    EXPECT_EQ(GAB_Verify(c.b->data(), c.a->data()), ab);  // symmetric, failures included
    if (c.want < 0) {
      EXPECT_EQ(ab, c.want);
    } else if (c.want == 1) {
      EXPECT_GT(ab, 0);
    } else {
      EXPECT_GE(ab, 0);
    }
  }
}

TEST(Verify, PoolExhaustedIsSymmetric) {
  // 120 minutiae on a circle, each pointing at the centre: far more agreeing
  // pairs than the pool holds
  std::vector<GabMinutia> ring;
  for (int k = 0; k < 120; ++k) {
    const double a = k * 3.14159265358979323846 / 60.0;
    ring.push_back({static_cast<int>(std::lround(128 + 100 * std::cos(a))),
                    static_cast<int>(std::lround(180 + 100 * std::sin(a))), (k * 2 + 120) % 240});
  }
  const Template t = MakeTemplate(ring);
  const Template other = MakeTemplate(RandomMinutiae(2, 30));
  EXPECT_EQ(GAB_Verify(t.data(), t.data()), kVerifyFull);
  EXPECT_EQ(GAB_Verify(t.data(), other.data()), GAB_Verify(other.data(), t.data()));
  Template bad = other;
  bad[511] ^= 1;
  // the first pass fails first: its vector template's CRC is checked before anything
  EXPECT_EQ(GAB_Verify(t.data(), bad.data()), -5);
  EXPECT_EQ(GAB_Verify(bad.data(), t.data()), -5);
}

TEST(Verify, HeaderBytesDoNotMatter) {
  const auto m = RandomMinutiae(21, 50);
  const Template a = MakeTemplate(m);
  const Template b = MakeTemplate(fpalg::test::Impression(m, 8, -20, 10, 5, 2, 15));
  Template changed = a;
  for (int k = 0; k <= 30; ++k)
    if (k != 19) changed[k] = static_cast<unsigned char>(k * 37 + 5);
  Reseal(&changed);
  EXPECT_EQ(GAB_Verify(changed.data(), a.data()), GAB_Verify(a.data(), a.data()));
  EXPECT_EQ(GAB_Verify(changed.data(), b.data()), GAB_Verify(a.data(), b.data()));
  // the unused minutia area carries no meaning either
  Template tail = a;
  for (int k = 31 + 4 * 50; k < 511; ++k) tail[k] = 0xA5;
  Reseal(&tail);
  EXPECT_EQ(GAB_Verify(tail.data(), b.data()), GAB_Verify(a.data(), b.data()));
}

TEST(Verify, EquivalentStoredAnglesScoreAlike) {
  // stored angle 0 reads as 240 and behaves as 360 (direction 0); 382 reads
  // as 241 and behaves as 358 (direction 1), 361 reads as 255 like 337 (15)
  const auto m = RandomMinutiae(31, 40);
  const Template other = MakeTemplate(fpalg::test::Impression(m, 4, 6, 2, 2, 1, 10));
  const Template third = MakeTemplate(RandomMinutiae(32, 40));
  struct Case { int stored, same; };
  for (const Case c : {Case{0, 360}, Case{382, 358}, Case{361, 337}}) {
    SCOPED_TRACE(c.stored);
    Template a = MakeTemplate(m), b = MakeTemplate(m);
    for (int i = 0; i < 40; i += 3) {
      fpalg::test::PutRaw(&a, i, m[i].x, m[i].y, c.stored);
      fpalg::test::PutRaw(&b, i, m[i].x, m[i].y, c.same);
    }
    Reseal(&a);
    Reseal(&b);
    const Template* const others[] = {&other, &third, &a};
    for (const Template* o : others) {
      EXPECT_EQ(GAB_Verify(a.data(), o->data()), GAB_Verify(b.data(), o->data()));
      EXPECT_EQ(GAB_Verify(o->data(), a.data()), GAB_Verify(o->data(), b.data()));
    }
  }
}

TEST(Verify, SamePrintScoresAboveDifferentPrints) {
  // synthetic impressions: turned, shifted, jittered, a fifth dropped
  int worstGenuine = 1 << 30, bestImpostor = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const auto m = RandomMinutiae(seed, 40);
    const Template a = MakeTemplate(m);
    const Template b = MakeTemplate(fpalg::test::Impression(m, seed, static_cast<int>(seed * 11 % 60) - 30,
                                                            static_cast<int>(seed % 21) - 10, 5, 2, 20));
    const Template c = MakeTemplate(RandomMinutiae(seed + 500, 40));
    worstGenuine = std::min(worstGenuine, GAB_Verify(a.data(), b.data()));
    bestImpostor = std::max(bestImpostor, GAB_Verify(a.data(), c.data()));
  }
  EXPECT_GT(worstGenuine, bestImpostor);
}

TEST(Verify, RegressionPins) {
  // regression pin (own output): scores of seeded templates, to catch changes;
  // the behaviour itself is shown by the tests above and the plain path
  const auto m = RandomMinutiae(1234, 60);
  const Template a = MakeTemplate(m);
  const Template b = MakeTemplate(fpalg::test::Impression(m, 99, 17, -6, 9, 2, 20));
  const Template c = MakeTemplate(RandomMinutiae(4321, 55));
  EXPECT_EQ(GAB_Verify(a.data(), a.data()), 864);
  EXPECT_EQ(GAB_Verify(a.data(), b.data()), 410);
  EXPECT_EQ(GAB_Verify(a.data(), c.data()), 5);
  EXPECT_EQ(GAB_Verify(b.data(), c.data()), 5);
}

TEST(BadInput, RandomBytesNeverCrash) {
  std::mt19937 rng(2024);
  const Template good = MakeTemplate(RandomMinutiae(3, 50));
  for (int round = 0; round < 300; ++round) {
    Template t;
    for (auto& b : t) b = static_cast<unsigned char>(rng());
    if (round % 2) {
      // a valid CRC and count: arbitrary rows, columns and angles
      t[19] = static_cast<unsigned char>(rng() % 121);
      Reseal(&t);
      const int s = GAB_Verify(t.data(), good.data());
      EXPECT_TRUE(s >= 0 || s == kVerifyFull) << s;
      EXPECT_EQ(GAB_Verify(good.data(), t.data()), s);
      const int self = GAB_Verify(t.data(), t.data());
      EXPECT_TRUE(self >= 0 || self == kVerifyFull) << self;
    } else {
      if (xGetCRCGAB(t.data()) == t[511]) continue;
      EXPECT_EQ(GAB_Verify(t.data(), good.data()), kVerifyBadTemplate);
    }
  }
}

TEST(BadInput, TruncatedCountsAndDamagedMinutiae) {
  const auto m = RandomMinutiae(17, 80);
  const Template full = MakeTemplate(m);
  const Template other = MakeTemplate(fpalg::test::Impression(m, 5, 4, 3, 3, 2, 10));
  for (int n : {0, 1, 2, 3, 10, 79}) {
    Template t = full;
    t[19] = static_cast<unsigned char>(n);  // the minutiae beyond n are ignored
    Reseal(&t);
    const Template prefix = MakeTemplate(std::vector<GabMinutia>(m.begin(), m.begin() + n));
    EXPECT_EQ(GAB_Verify(t.data(), other.data()), GAB_Verify(prefix.data(), other.data())) << n;
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 100; ++round) {
    Template t = full;
    for (int k = 0; k < 20; ++k) t[31 + rng() % 320] = static_cast<unsigned char>(rng());
    Reseal(&t);
    const int s = GAB_Verify(t.data(), other.data());
    EXPECT_TRUE(s >= 0 || s == kVerifyFull);
    EXPECT_EQ(GAB_Verify(other.data(), t.data()), s);
  }
}

// A calling thread keeps the templates it prepared last, by their bytes: no
// order of calls, reuse of a buffer with new bytes, or refused template in
// between may change a result. Expected: the plain formulation, which keeps
// nothing between calls.
TEST(Verify, EarlierCallsDoNotChangeResults) {
  std::vector<Template> ts;
  const auto m = RandomMinutiae(3, 40);
  ts.push_back(MakeTemplate(m));
  ts.push_back(MakeTemplate(fpalg::test::Impression(m, 3, 10, 3, 3, 2, 15)));
  ts.push_back(MakeTemplate(RandomMinutiae(4, 35)));
  ts.push_back(MakeTemplate({}));
  ts.push_back(MakeTemplate(fpalg::test::crafted::Line(60, 3)));  // overflows the pool with itself
  Template damaged = ts[0];
  damaged[511] ^= 1;
  ts.push_back(damaged);
  const int n = static_cast<int>(ts.size());
  std::vector<int> want(n * n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) want[a * n + b] = Verify(ts[a].data(), ts[b].data(), fpalg::CodePath::kPlain);
  EXPECT_EQ(want[4 * n + 4], kVerifyFull);
  EXPECT_EQ(want[5 * n + 0], kVerifyBadTemplate);
  EXPECT_EQ(want[0 * n + 5], kVerifyBadTemplate);
  // rows (the first template repeats), columns (the second repeats), then a
  // scattered order
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) EXPECT_EQ(GAB_Verify(ts[a].data(), ts[b].data()), want[a * n + b]) << a << " " << b;
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) EXPECT_EQ(GAB_Verify(ts[a].data(), ts[b].data()), want[a * n + b]) << a << " " << b;
  for (int k = 0; k < 3 * n * n; ++k) {
    const int a = (k * 7 + k / n) % n, b = (k * 5 + 3) % n;
    EXPECT_EQ(GAB_Verify(ts[a].data(), ts[b].data()), want[a * n + b]) << a << " " << b;
  }
  // one buffer, its bytes rewritten between calls
  Template buffer = ts[0];
  for (int a : {0, 1, 5, 1, 2, 2, 0}) {
    buffer = ts[a];
    EXPECT_EQ(GAB_Verify(buffer.data(), ts[2].data()), want[a * n + 2]) << a;
    EXPECT_EQ(GAB_Verify(ts[1].data(), buffer.data()), want[1 * n + a]) << a;
  }
}

TEST(Threads, ConcurrentComparisonsAgree) {
  std::vector<Template> ts;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const auto m = RandomMinutiae(seed, 30 + 10 * seed);
    ts.push_back(MakeTemplate(m));
    ts.push_back(MakeTemplate(fpalg::test::Impression(m, seed, 10, 3, 3, 2, 15)));
  }
  const int n = static_cast<int>(ts.size());
  std::vector<int> want(n * n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) want[a * n + b] = GAB_Verify(ts[a].data(), ts[b].data());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  const int rounds = 1;
#else
  const int rounds = 3;
#endif
  std::vector<std::vector<int>> got(4, std::vector<int>(n * n));
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < rounds; ++round)
        for (int a = 0; a < n; ++a)
          for (int b = 0; b < n; ++b) got[k][a * n + b] = GAB_Verify(ts[a].data(), ts[b].data());
    });
  for (auto& t : threads) t.join();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], want) << "thread " << k;
}

}  // namespace
