// SPDX-License-Identifier: Apache-2.0
// The box bound: hand-made voters against the rule, seeded voter
// sets against the most that the position check keeps at any shift (tried
// shift by shift), the lane form against the scalar one, and whole prepared
// comparisons of real prints and crafted sets at every floor 1..100 against
// the plain formulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "common/crafted_minutiae.h"
#include "match/match_prepared.h"
#include "match/match_trial.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::CodePath;
using fpalg::test::Template;

struct Voter {
  int dy0, dy1, dx0, dx1, score;
};

struct Voters {
  std::vector<std::array<int16_t, 2>> dy, dx;
  std::vector<uint8_t> score;
  explicit Voters(const std::vector<Voter>& v) {
    for (const Voter& w : v) {
      dy.push_back({static_cast<int16_t>(w.dy0), static_cast<int16_t>(w.dy1)});
      dx.push_back({static_cast<int16_t>(w.dx0), static_cast<int16_t>(w.dx1)});
      score.push_back(static_cast<uint8_t>(w.score));
    }
  }
  int k() const { return static_cast<int>(score.size()); }
  const int16_t (*y() const)[2] { return reinterpret_cast<const int16_t(*)[2]>(dy.data()); }
  const int16_t (*x() const)[2] { return reinterpret_cast<const int16_t(*)[2]>(dx.data()); }
};

// The position check's sum at shift (sy, sx), from its definition: every
// voter whose four differences lie within td of the shift.
int KeptAt(const Voters& v, int sy, int sx, int td) {
  int sum = 0;
  for (int j = 0; j < v.k(); ++j) {
    const bool inside = std::abs(v.dy[j][0] - sy) <= td && std::abs(v.dy[j][1] - sy) <= td &&
                        std::abs(v.dx[j][0] - sx) <= td && std::abs(v.dx[j][1] - sx) <= td;
    sum += inside ? v.score[j] : 0;
  }
  return sum;
}

// The most the position check keeps at any shift, shift by shift.
int MostKept(const Voters& v, int td) {
  int least = INT_MAX, greatest = INT_MIN;
  for (int j = 0; j < v.k(); ++j)
    for (const int d : {v.dy[j][0], v.dy[j][1], v.dx[j][0], v.dx[j][1]}) {
      least = std::min(least, d);
      greatest = std::max(greatest, d);
    }
  int most = 0;
  for (int sy = least - td; sy <= greatest + td; ++sy)
    for (int sx = least - td; sx <= greatest + td; ++sx) most = std::max(most, KeptAt(v, sy, sx, td));
  return most;
}

struct BoxCase {
  const char* name;
  std::vector<Voter> voters;
  int bound;  // by hand from the rule (T_d = 12)
};

TEST(BoxBound, HandMadeVoters) {
  const BoxCase cases[] = {
      {"none", {}, 0},
      {"one voter", {{0, 3, 5, -2, 17}}, 17},
      // rows [-12, 12] and [18, 42]: never both kept
      {"rows 30 apart", {{0, 0, 0, 0, 10}, {30, 30, 0, 0, 20}}, 20},
      {"columns 30 apart", {{0, 0, 0, 0, 10}, {0, 0, 30, 30, 20}}, 20},
      // rows [-12, 12] and [12, 36] meet at 12, columns the same
      {"boxes touching at a corner", {{0, 0, 0, 0, 10}, {24, 24, 24, 24, 20}}, 30},
      // rows [-12, 12], [13, 37]: one apart
      {"rows 25 apart", {{0, 0, 0, 0, 10}, {25, 25, 0, 0, 20}}, 20},
      // differences 12 apart narrow the row interval to [0, 0]; [1, 25] misses it
      {"narrow interval", {{-12, 12, 0, 0, 10}, {13, 13, 0, 0, 20}}, 20},
      // rows [-12, 12], [12, 36], [36, 60], each meeting the next: the
      // anchor at the last counts it and the middle one (5 + 7 at row 12,
      // 7 + 11 at row 36)
      {"chain of three", {{0, 0, 0, 0, 5}, {24, 24, 0, 0, 7}, {48, 48, 0, 0, 11}}, 18},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Voters v(c.voters);
    EXPECT_EQ(BoxBound(v.y(), v.x(), v.score.data(), v.k(), kLenTolerance), c.bound);
    EXPECT_GE(c.bound, MostKept(v, kLenTolerance));
  }
}

// Seeded voters as a trial has them: both differences of an axis within
// T_d of each other, the voters near one another, spread, or far apart.
Voters SeededVoters(std::mt19937& rng, int k, int spread) {
  std::vector<Voter> v(k);
  const auto near = [&](int c) { return c + static_cast<int>(rng() % (2 * kLenTolerance + 1)) - kLenTolerance; };
  for (Voter& w : v) {
    const int cy = static_cast<int>(rng() % (2 * spread + 1)) - spread;
    const int cx = static_cast<int>(rng() % (2 * spread + 1)) - spread;
    w = {cy, near(cy), cx, near(cx), 1 + static_cast<int>(rng() % kMaxRecordScore)};
    if (std::abs(w.dy1 - w.dy0) > kLenTolerance) w.dy1 = w.dy0;
    if (std::abs(w.dx1 - w.dx0) > kLenTolerance) w.dx1 = w.dx0;
  }
  return Voters(v);
}

TEST(BoxBound, NeverBelowWhatAnyShiftKeeps) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const Voters v = SeededVoters(rng, 1 + static_cast<int>(rng() % 24), round % 2 ? 20 : 60);
    const int bound = BoxBound(v.y(), v.x(), v.score.data(), v.k(), kLenTolerance);
    ASSERT_GE(bound, MostKept(v, kLenTolerance));
    // and never above all the voters together
    int total = 0;
    for (uint8_t s : v.score) total += s;
    ASSERT_LE(bound, total);
  }
}

#if FPALG_X86_64
// The voters' boxes as the lane form reads them.
void PutBoxes(const Voters& v, BoxLanes* lanes) {
  const int td = kLenTolerance;
  for (int j = 0; j < v.k(); ++j) {
    lanes->loY[j] = static_cast<int16_t>(std::max(v.dy[j][0], v.dy[j][1]) - td);
    lanes->hiY[j] = static_cast<int16_t>(std::min(v.dy[j][0], v.dy[j][1]) + td);
    lanes->loX[j] = static_cast<int16_t>(std::max(v.dx[j][0], v.dx[j][1]) - td);
    lanes->hiX[j] = static_cast<int16_t>(std::min(v.dx[j][0], v.dx[j][1]) + td);
    lanes->score[j] = v.score[j];
  }
}

// The lane form's value at `need` against the scalar bound: the same verdict,
// the bound itself once reached (kExact) or a count at most the bound
// (kReach), and below need still at least the bound.
void ExpectLanes(BoxLanes* lanes, int k, int scalar, int need) {
  const int got = BoxesBoundAvx512(lanes, k, need);
  ASSERT_EQ(got >= need, scalar >= need) << "need " << need;
  if (got >= need) {
    ASSERT_EQ(got, scalar) << "need " << need;
  } else {
    ASSERT_GE(got, scalar) << "below need " << need << ", still a bound";
  }
  const int reach = BoxesBoundAvx512(lanes, k, need, nullptr, BoxMode::kReach);
  ASSERT_EQ(reach >= need, scalar >= need) << "need " << need;
  if (reach >= need) {
    ASSERT_LE(reach, scalar) << "need " << need;
  } else {
    ASSERT_GE(reach, scalar) << "need " << need;
  }
}

TEST(BoxBound, LanesAgreeWithTheScalarForm) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  std::mt19937 rng(12);
  auto lanes = std::make_unique<BoxLanes>();
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    const int k = 1 + static_cast<int>(rng() % 128);
    const Voters v = SeededVoters(rng, k, round % 3 == 0 ? 15 : round % 3 == 1 ? 200 : 3000);
    PutBoxes(v, lanes.get());
    const int scalar = BoxBound(v.y(), v.x(), v.score.data(), k, kLenTolerance);
    ASSERT_EQ(BoxesBoundAvx512(lanes.get(), k, 0), scalar);
    ASSERT_NO_FATAL_FAILURE(ExpectLanes(lanes.get(), k, scalar, static_cast<int>(rng() % (scalar + 40))));
  }
}

// The boxes' form (a group's hulls) up to kGroupBoxLanes, in four or eight
// registers: every need against the scalar count over the same boxes
// (voters' differences give the boxes, as BoxBound reads them).
TEST(BoxBound, BoxLanesAgreeWithTheScalarForm) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  std::mt19937 rng(13);
  auto lanes = std::make_unique<BoxLanes>();
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    const int k = 1 + static_cast<int>(rng() % kGroupBoxLanes);
    const Voters v = SeededVoters(rng, k, round % 3 == 0 ? 15 : round % 3 == 1 ? 60 : 400);
    PutBoxes(v, lanes.get());
    const int scalar = BoxBound(v.y(), v.x(), v.score.data(), k, kLenTolerance);
    ASSERT_EQ(BoxesBoundAvx512(lanes.get(), k, 0), scalar);
    for (const int need : {1, scalar / 2, scalar - 1, scalar, scalar + 1, static_cast<int>(rng() % (scalar + 40))})
      ASSERT_NO_FATAL_FAILURE(ExpectLanes(lanes.get(), k, scalar, need));
  }
}
#endif

// ---- whole comparisons with floors ----------------------------------------

std::unique_ptr<PreparedTemplate> Prepared(const Template& t) {
  auto p = std::make_unique<PreparedTemplate>();
  EXPECT_GE(PrepareTemplate(t.data(), p.get()), 0);
  return p;
}

// Every floor 1..100 on every code path: the plain score whenever it
// reaches the floor, else something below the floor.
void ExpectEveryFloor(const Template& a, const Template& b) {
  const int plain = Verify(a.data(), b.data(), CodePath::kPlain);
  const auto pa = Prepared(a), pb = Prepared(b);
  for (const CodePath path : fpalg::test::VerifyPaths()) {
    SCOPED_TRACE(fpalg::CodePathName(path));
    auto scratch = NewVerifyScratch(path);
    for (int floor = 1; floor <= 100; ++floor) {
      const int got = VerifyPrepared(*pa, *pb, floor, scratch.get());
      if (plain >= floor || plain == kVerifyFull) {
        ASSERT_EQ(got, plain) << "floor " << floor;
      } else {
        ASSERT_LT(got, floor) << "floor " << floor << " plain " << plain;
      }
    }
  }
}

TEST(BoxBound, RealPrintsAtEveryFloor) {
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
  // genuine pairs (impressions 1 and 2..4 of a finger) and impostor pairs
  // (first impressions of neighbouring fingers), in every set
  for (int s = 0; s < 4; ++s)
    for (int f = 101; f <= 110; f += 3) {
      SCOPED_TRACE(testing::Message() << "set " << s << " finger " << f);
      for (int i = 2; i <= 4; ++i)
        if (reals.has(s, f, 1) && reals.has(s, f, i)) ExpectEveryFloor(reals.at(s, f, 1), reals.at(s, f, i));
      if (f < 110 && reals.has(s, f, 1) && reals.has(s, f + 1, 1)) ExpectEveryFloor(reals.at(s, f, 1), reals.at(s, f + 1, 1));
    }
}

TEST(BoxBound, CraftedSetsAtEveryFloor) {
  using namespace fpalg::test::crafted;
  const std::vector<std::vector<fpalg::tmpl::GabMinutia>> sets = {
      Grid(6, 5, 4, 0), Grid(8, 6, 12, 0), Circle(30, 60, false), Line(24, 4), Clusters(4, 6, 25, 6)};
  for (size_t k = 0; k < sets.size(); ++k) {
    SCOPED_TRACE(k);
    const Template a = fpalg::test::MakeTemplate(sets[k]);
    const Template b = fpalg::test::MakeTemplate(Shifted(sets[k], 3, -2));
    ExpectEveryFloor(a, b);
  }
}

}  // namespace
