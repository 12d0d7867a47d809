// SPDX-License-Identifier: Apache-2.0
// Pair geometry, template decoding, pair selection and the line index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "extract/geometry/geometry.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::test::NewRecord;
using fpalg::test::SetMinutiae;
using fpalg::tmpl::GabMinutia;

// Takes the row before the column, while the GabMinutia lists in the tests below give the column
// first. The direction is cut to eight bits, so values up to 255 survive.
xMinutia At(int y, int x, int direction = 0) {
  xMinutia m{};
  m.y = static_cast<int16_t>(y);
  m.x = static_cast<int16_t>(x);
  m.direction = static_cast<uint8_t>(direction);
  return m;
}

TEST(PairLength, NearestIntegerForEveryVectorUpTo512) {
  // independent: the nearest integer to the Euclidean length (no exact halves occur)
  for (int dy = 0; dy <= 512; ++dy)
    for (int dx = 0; dx <= 512; ++dx) {
      // A length of k + 1/2 would need a squared length of k*k + k + 1/4, which no sum of two
      // integer squares gives, so the way lround breaks ties cannot influence the expected value.
      const int want = static_cast<int>(std::lround(std::sqrt(double(dx) * dx + double(dy) * dy)));
      ASSERT_EQ(TableLength(dx, dy), want) << dx << "," << dy;
      ASSERT_EQ(TableLength(-dx, dy), want);
    }
}

TEST(PairLength, StoredLengths) {
  // The end point is given as row, then column, measured from (0, 0). The last field is the stored
  // length, which reads 0 once the rounded length exceeds 255: (511, 255) is about 571 long and
  // stores 0.
  struct Case { const char* name; int y2, x2, want; };
  const Case cases[] = {
      {"30 apart", 0, 30, 30},         {"3-4-5 times 10", 30, 40, 50},
      {"255 still stored", 0, 255, 255}, {"256 stored as 0", 256, 0, 0},
      {"300 stored as 0", 300, 0, 0},  {"rows up to 511", 511, 255, 0},
      {"same point", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairLength(At(0, 0), At(c.y2, c.x2)), c.want);
    // Swapping the two points must not change the length, since pair selection measures a pair
    // from either end.
    EXPECT_EQ(PairLength(At(c.y2, c.x2), At(0, 0)), c.want);
  }
}

TEST(PairLength, TableAgreesWithTheRuleOverEveryDifference) {
  // every row difference of decoded rows (0..511) and column difference,
  // then differences no decoded set has (the table reads as 0 beyond 255)
  const uint8_t* table = StoredLengths();
  for (int dy = -511; dy <= 511; ++dy)
    for (int dx = -255; dx <= 255; ++dx) {
      // dy and dx are p minus q. A negative difference is put on q instead, so both points keep
      // coordinates of 0 or more: dy = -5 gives rows 0 and 5, dy = 5 gives rows 5 and 0.
      const xMinutia p = At(dy < 0 ? 0 : dy, dx < 0 ? 0 : dx), q = At(dy < 0 ? -dy : 0, dx < 0 ? -dx : 0);
      ASSERT_EQ(TabledPairLength(table, p, q), PairLength(p, q)) << dy << "," << dx;
    }
  // Each row is y and x of p, then y and x of q. The differences are 32767 rows, 2000 rows with
  // 255 columns, 600 columns, and 256 rows, the last being the shortest length that stores as 0.
  const int far[][4] = {{0, 0, 32767, 0}, {-1000, 0, 1000, 255}, {0, -300, 0, 300}, {1000, 5, 744, 5}};
  for (const auto& f : far) {
    const xMinutia p = At(f[0], f[1]), q = At(f[2], f[3]);
    EXPECT_EQ(TabledPairLength(table, p, q), PairLength(p, q));
  }
}

// The reference adds or subtracts whole turns, so it does not depend on how % treats a negative
// operand: -241 steps to -1 and then to 239.
TEST(Directions, Mod240IsATrueRemainderEverywhere) {
  // independent: step the value into 0..239 a turn at a time
  const auto plain = [](long d) {
    while (d < 0) d += 240;
    while (d >= 240) d -= 240;
    return static_cast<int>(d);
  };
  for (int d = -5000; d <= 5000; ++d) ASSERT_EQ(Mod240(d), plain(d)) << d;
  // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int, and the
  // braced list needs one common type. The two extremes reduce to 127 for the largest int and 112
  // for the smallest.
  for (int d : {-240, -241, 479, 480, 481, 2147483647, -2147483647 - 1, 1 << 20, -(1 << 20)})
    EXPECT_EQ(Mod240(d), plain(d)) << d;
}

TEST(PairDirection, CompassAndFold) {
  // Rows grow downwards, so south is a positive y and directions run clockwise on the image. A
  // full turn is 240 units, which makes a quarter 60 and a diagonal 30.
  struct Case { const char* name; int y, x, want; };
  const Case cases[] = {
      {"east", 0, 5, 0},     {"south", 5, 0, 60},      {"west", 0, -5, 120},
      {"north", -5, 0, 180}, {"south-east", 5, 5, 30}, {"240 folds to 0", -1, 100, 0},
      {"same point", 0, 0, 0}, {"south-west", 5, -5, 90}, {"north-west", -5, -5, 150},
      {"north-east", -5, 5, 210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairDirection(At(0, 0), At(c.y, c.x)), c.want);
  }
}

// The case table of the pair direction, case by case as it reads.
int DirectionByCases(int dy, int dx) {
  // s is the shorter side and l the longer. The callers below keep s <= l and l above 0, so the
  // lookup covers just the first eighth of a turn, 0 to 30 units, and each case adds or subtracts
  // that from an axis.
  const auto atan = [](int s, int l) { return Glb_Atan_x_32[(Glb_reciprocal16777216[l] * s) >> 13] >> 5; };
  const int ax = std::abs(dx), ay = std::abs(dy);
  if (dy == 0) return dx < 0 ? 120 : 0;
  if (dy > 0) {
    if (dx == 0) return 60;
    // The angle is measured from the nearer axis: a steep vector is taken back from south (60), a
    // flat one forward from east (0). Equal sides go to the flat branch.
    if (dx > 0) return ax < ay ? 60 - atan(ax, ay) : atan(ay, ax);
    // For (5, -5) the sides are equal, so the result is 120 - 30 = 90.
    return ax < ay ? 60 + atan(ax, ay) : 120 - atan(ay, ax);
  }
  if (dx == 0) return 180;
  if (dx > 0) {
    if (ax < ay) return 180 + atan(ax, ay);
    const int theta = 240 - atan(ay, ax);
    // Only this branch can reach 240, when the looked-up angle is 0: one row up and 100 columns
    // right is under half a unit. Folding it keeps the result within 0..239.
    return theta == 240 ? 0 : theta;
  }
  return ax < ay ? 180 - atan(ax, ay) : 120 + atan(ay, ax);
}

TEST(PairDirection, TheCaseTableForEveryDifference) {
  // every row difference of rows 0..511 and column difference of columns 0..255
  for (int dy = -511; dy <= 511; ++dy)
    for (int dx = -255; dx <= 255; ++dx)
      ASSERT_EQ(PairDirection(At(0, 0), At(dy, dx)), DirectionByCases(dy, dx)) << dy << "," << dx;
}

TEST(PairDirection, WithinOneUnitOfTheTrueAngleEverywhere) {
  // independent: atan2 in direction units (clockwise on the image, 0 along +x)
  for (int dy = -300; dy <= 300; dy += 7)
    for (int dx = -255; dx <= 255; dx += 5) {
      if (dx == 0 && dy == 0) continue;
      // atan2 yields radians from -pi to pi, so units runs from -120 to 120 while the direction
      // under test runs from 0 to 239.
      const double units = std::atan2(double(dy), double(dx)) * 120.0 / M_PI;
      const int got = PairDirection(At(100, 0), At(100 + dy, dx));
      ASSERT_GE(got, 0);
      ASSERT_LT(got, 240);
      double diff = std::fabs(got - units);
      // Compares around the circle: for north-east the direction is 210 and atan2 gives -30, a
      // difference of 240 that folds to 0.
      diff = std::min(diff, 240.0 - diff);
      ASSERT_LE(diff, 1.0) << dx << "," << dy;
    }
}

TEST(Decode, StoredAngles) {
  struct Case { int stored, want; };
  // 1..359 run the other way round; 0 gives 240 (= 0); crafted angles reach 255
  const Case cases[] = {{0, 240}, {1, 239}, {2, 238}, {359, 0}, {356, 2}, {360, 0},
                        {358, 1}, {382, 241}, {361, 255}, {383, 240}, {511, 155}};
  for (const Case& c : cases) EXPECT_EQ(DecodedDirection(c.stored), c.want) << c.stored;
}

TEST(Decode, WrittenDirectionsComeBackEvenOrOneLess) {
  std::vector<GabMinutia> m;
  for (int d = 0; d < 240; d += 2) m.push_back({d % 250, 300 + d % 60, d});
  std::vector<GabMinutia> odd;
  // Even and odd directions go into separate sets because each makes 120 minutiae, the largest
  // count a template may hold.
  for (int d = 1; d < 240; d += 2) odd.push_back({d, d, d});
  for (const auto* set : {&m, &odd}) {
    const auto t = fpalg::test::MakeTemplate(*set);
    _xMinutiae decoded;
    ASSERT_EQ(DecodeTemplate(t.data(), &decoded), static_cast<int>(set->size()));
    for (size_t k = 0; k < set->size(); ++k) {
      const int d = (*set)[k].direction;
      // Direction 1 is expected back as 0, not 240: the value 240 belongs to stored angle 0 alone,
      // which is what direction 0 is written as.
      const int want = d == 0 ? 240 : (d & 1 ? d - 1 : d);  // stored angle 0 reads as 240
      EXPECT_EQ(decoded.minutiae[k].direction, want) << d;
      EXPECT_EQ(decoded.minutiae[k].y, (*set)[k].y);
      EXPECT_EQ(decoded.minutiae[k].x, (*set)[k].x);
    }
  }
}

TEST(Decode, RefusedTemplates) {
  auto t = fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(1, 20));
  _xMinutiae set;
  EXPECT_EQ(DecodeTemplate(t.data(), &set), 20);
  auto bad = t;
  // The changed byte is not resealed, so the template must be refused for its seal even though its
  // count is still good.
  bad[511] ^= 1;
  EXPECT_EQ(DecodeTemplate(bad.data(), &set), kVerifyBadTemplate);
  bad = t;
  bad[19] = 121;
  // Resealing after the edit leaves the count of 121 as the sole reason for the refusal.
  fpalg::test::Reseal(&bad);
  EXPECT_EQ(DecodeTemplate(bad.data(), &set), kVerifyBadTemplate);
  bad[19] = 120;
  fpalg::test::Reseal(&bad);
  // 120 is the inclusive limit. The count byte decides the result, although the template was made
  // from 20 minutiae.
  EXPECT_EQ(DecodeTemplate(bad.data(), &set), 120);
}

// Independent selection: per minutia the band from its length histogram,
// written from the rule as a plain scan.
std::vector<std::pair<int, int>> ExpectedPairs(const _xMinutiae& s) {
  const int n = s.count;
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i + 1 < n; ++i) {
    // Lengths to every other minutia count, including those with a smaller index, even though the
    // pairs emitted for i run only to larger ones.
    std::vector<int> lens;
    for (int j = 0; j < n; ++j)
      if (j != i) lens.push_back(PairLength(s.minutiae[i], s.minutiae[j]));
    const auto within = [&](int a, int b) {
      int c = 0;
      for (int l : lens) c += (l >= a && l <= b);
      return c;
    };
    // Walks down from 60 until [v, 60] holds more than ten lengths, then starts the band just
    // above v. With eleven partners at 30, v stops at 30 and lower becomes 31, which shuts all
    // eleven out. Without such a crowd the band starts at 20.
    int lower = 20;
    for (int v = 60; v >= 20; --v)
      if (within(v, 60) > 10) { lower = std::min(v + 1, 60); break; }
    // The band ends just before the length that would bring in an eleventh partner. When lower was
    // clamped to 60 and more than ten lie at 60, upper becomes 59 and the band is empty.
    int upper = 255;
    for (int v = lower; v <= 255; ++v)
      if (within(lower, v) > 10) { upper = v - 1; break; }
    // The band of the smaller index alone decides a pair; the partner's own band has no say.
    // Lengths stored as 0 fall below 20 and drop out here.
    for (int j = i + 1; j < n; ++j) {
      const int l = PairLength(s.minutiae[i], s.minutiae[j]);
      if (l >= lower && l <= upper) out.push_back({i, j});
    }
  }
  return out;
}

// Reads the selection back in the same order ExpectedPairs emits, i then j ascending, so the two
// vectors can be compared directly.
std::vector<std::pair<int, int>> SelectedPairs(const _vry_Structure& vry, int n) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (vry.IsSelected(i, j)) out.push_back({i, j});
  return out;
}

TEST(PairSelection, SmallSets) {
  struct Case { const char* name; std::vector<GabMinutia> m; int want; };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one minutia", {{100, 100, 0}}, 0},
      {"30 apart", {{100, 100, 0}, {130, 100, 0}}, 1},
      {"15 apart", {{100, 100, 0}, {115, 100, 0}}, 0},
      {"300 apart (stored 0)", {{100, 10, 0}, {100, 310, 0}}, 0},
      {"exactly 20", {{100, 100, 0}, {120, 100, 0}}, 1},
      {"19.x", {{100, 100, 0}, {119, 100, 0}}, 0},
  };
  // One record serves all the cases, so selections or lines left over from an earlier case would
  // show up in a later count.
  auto vry = NewRecord();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMinutiae(&vry->vectorSet, c.m);
    EXPECT_EQ(vry->getVerifyVectors(&vry->vectorSet), c.want);
    SetMinutiae(&vry->lineSet, c.m);
    EXPECT_EQ(vry->makeVerifyLine(&vry->work.lines), 0);
    EXPECT_EQ(vry->work.lines.lineCount, c.want);
  }
}

// Minutia 0 at (200, 150) with `partners` others at exactly length 60.
std::vector<GabMinutia> Star(int partners) {
  // Offsets are row, then column, each exactly 60 long (36, 48, 60 is a right triangle). There are
  // twelve, so partners must not exceed 12.
  const int offsets[][2] = {{60, 0},  {0, 60},   {-60, 0},  {0, -60}, {36, 48},  {48, 36},
                            {-36, 48}, {48, -36}, {-48, 36}, {36, -48}, {-36, -48}, {-48, -36}};
  std::vector<GabMinutia> m = {{150, 200, 0}};
  for (int k = 0; k < partners; ++k) m.push_back({150 + offsets[k][1], 200 + offsets[k][0], 0});
  return m;
}

TEST(PairSelection, ElevenPartnersAtSixtyEmptyTheBand) {
  auto vry = NewRecord();
  for (int partners : {10, 11}) {
    SCOPED_TRACE(partners);
    const auto m = Star(partners);
    SetMinutiae(&vry->vectorSet, m);
    vry->getVerifyVectors(&vry->vectorSet);
    int fromCentre = 0;
    // Counts pairs of the centre alone; the partners also form pairs among themselves, which is
    // why the total from getVerifyVectors is not used.
    for (int j = 1; j <= partners; ++j) fromCentre += vry->IsSelected(0, j);
    // 10 partners: L = 20, U = 255, all selected; 11: L = 60 (61 clamped), U = 59
    EXPECT_EQ(fromCentre, partners == 10 ? 10 : 0);
  }
}

TEST(PairSelection, CrowdedLengthsMatchPlainRule) {
  // partners crowded at a few lengths, so that a band's ends fall at, just
  // inside and just outside runs of eight lengths; the centre first or last
  struct Case { const char* name; int partners, dx0, dxStep, dyStep, lastDx = 0; };
  const Case cases[] = {
      {"eleven near 27", 11, 27, 0, 1},        {"twelve near 60", 12, 60, 0, 1},
      {"ten at 28, one at 36", 11, 28, 0, 0, 36},  {"every eighth from 20", 30, 20, 8, 0},
      {"a run from 100", 25, 100, 1, 0},       {"sparse out to 255", 23, 25, 10, 0},
      {"eleven at 61", 11, 61, 0, 0},          {"119 partners", 119, 20, 2, 0},
  };
  auto vry = NewRecord();
  for (const Case& c : cases) {
    for (const bool centreFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (centreFirst ? " centre first" : " centre last"));
      std::vector<GabMinutia> m;
      if (centreFirst) m.push_back({0, 180, 0});
      for (int k = 0; k < c.partners; ++k) {
        // The centre is at column 0, so dx is also the partner's column and must stay within 255.
        // Among 119 partners the last would land on 256 and is held at 255.
        const int dx = std::min(255, c.dx0 + c.dxStep * k);
        // equal lengths in different directions: spread the partners over rows
        const int dy = c.dyStep ? (k - c.partners / 2) * c.dyStep : (k % 2 ? k : -k);
        m.push_back({c.lastDx && k == c.partners - 1 ? c.lastDx : dx, 180 + dy, 0});
      }
      // As the last minutia the centre leads no pair, but its length still enters the band of
      // every partner.
      if (!centreFirst) m.push_back({0, 180, 0});
      SetMinutiae(&vry->vectorSet, m);
      const int count = vry->getVerifyVectors(&vry->vectorSet);
      const auto want = ExpectedPairs(vry->vectorSet);
      ASSERT_EQ(SelectedPairs(*vry, static_cast<int>(m.size())), want);
      ASSERT_EQ(count, static_cast<int>(want.size()));
    }
  }
}

TEST(PairSelection, MatchesPlainRuleOnRandomSets) {
  auto vry = NewRecord();
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // Sizes range over 2..120. As 37 and 119 share no factor, the 40 seeds give 40 different
    // sizes; seed 1 gives 39.
    const int n = 2 + static_cast<int>(seed * 37 % 119);
    SetMinutiae(&vry->vectorSet, fpalg::test::RandomMinutiae(seed, n));
    const int count = vry->getVerifyVectors(&vry->vectorSet);
    const auto want = ExpectedPairs(vry->vectorSet);
    ASSERT_EQ(SelectedPairs(*vry, n), want) << "seed " << seed;
    ASSERT_EQ(count, static_cast<int>(want.size()));
  }
}

TEST(PairSelection, BitLayoutIsTheTriangleOf120) {
  // pair (i, j) has bit 119 + ... + (120 - i) + (j - i - 1), most significant first
  auto vry = NewRecord();
  SetMinutiae(&vry->vectorSet, {{100, 100, 0}, {130, 100, 0}, {100, 200, 0}});
  ASSERT_EQ(vry->getVerifyVectors(&vry->vectorSet), 3);  // lengths 30, 100, 104
  EXPECT_EQ(vry->pairSelected[0], 0xC0);  // bits 0 and 1: pairs (0, 1) and (0, 2)
  // Minutia 0 owns 119 bits whatever the set's size, so pair (1, 2) comes at bit 119 = 14 * 8 + 7,
  // the lowest bit of byte 14.
  EXPECT_EQ(vry->pairSelected[14], 0x01); // bit 119: pair (1, 2)
  for (int b = 1; b < 14; ++b) EXPECT_EQ(vry->pairSelected[b], 0) << b;
}

TEST(LineIndex, OrderAndCumulativeCounts) {
  auto vry = NewRecord();
  SetMinutiae(&vry->lineSet, fpalg::test::RandomMinutiae(7, 60));
  ASSERT_EQ(vry->makeVerifyLine(&vry->work.lines), 0);
  const _xVerifyLines& L = vry->work.lines;
  const int n = L.lineCount;
  ASSERT_GT(n, 50);
  // the creation order, rebuilt independently from the selection
  std::vector<std::pair<int, int>> created = SelectedPairs(*vry, 60);
  ASSERT_EQ(static_cast<int>(created.size()), n);
  const auto creationOf = [&](const xVerifyLine& l) {
    return std::find(created.begin(), created.end(), std::make_pair<int, int>(l.first, l.second)) -
           created.begin();
  };
  for (int p = 1; p < n; ++p) {
    const xVerifyLine &a = L.lineArray[p - 1], &b = L.lineArray[p];
    ASSERT_LE(a.length, b.length);
    if (a.length == b.length) {
      // Equal lengths must come out with the later created line first; any other tie order would
      // change the positions that angleIndex refers to.
      ASSERT_GT(creationOf(a), creationOf(b));  // reverse creation order
    }
  }
  for (int l = -25; l <= 279; ++l) {
    int want = 0;
    for (int p = 0; p < n; ++p) want += L.lineArray[p].length <= l;
    // Entry l + 25 counts the lines no longer than l, so two entries give the size of a length
    // range: lengths 40 to 50 hold byLength[75] - byLength[64] lines. The 25 extra entries below 0
    // let a range start there without leaving the table.
    ASSERT_EQ(L.byLength[l + 25], want) << l;
  }
  for (int a = -1; a <= 240; ++a) {
    int want = 0;
    for (int p = 0; p < n; ++p) want += L.lineArray[p].angle1 <= a;
    // The same scheme shifted by one: entry 0 stands for angle -1 and is 0, so a range starting at
    // angle 0 needs no special case.
    ASSERT_EQ(L.byAngle[a + 1], want) << a;
  }
  for (int k = 1; k < n; ++k) {
    const xVerifyLine &a = L.lineArray[L.angleIndex[k - 1]], &b = L.lineArray[L.angleIndex[k]];
    ASSERT_LE(a.angle1, b.angle1);
    if (a.angle1 == b.angle1) {
      // angleIndex holds positions in lineArray, which ascends by length, so descending positions
      // within one angle put longer lines first.
      ASSERT_GT(L.angleIndex[k - 1], L.angleIndex[k]);  // longest first
    }
  }
  // every line's fields from its definition
  const xMinutia* m = vry->lineSet.minutiae;
  for (int p = 0; p < n; ++p) {
    const xVerifyLine& l = L.lineArray[p];
    const int theta = PairDirection(m[l.first], m[l.second]);
    EXPECT_EQ(l.length, PairLength(m[l.first], m[l.second]));
    // Opposite directions share one orient: 30 and 150 both give 30.
    EXPECT_EQ(l.orient, theta % 120);
    EXPECT_EQ(l.angle1, ((theta - m[l.first].direction) % 240 + 240) % 240);
    // The second angle looks back along the line, from the second minutia to the first, hence the
    // half turn of 120 before that minutia's direction is taken off.
    EXPECT_EQ(l.angle2, ((theta + 120) % 240 - m[l.second].direction + 240) % 240);
    EXPECT_EQ(l.direction, theta);
    EXPECT_EQ(l.rank, creationOf(l));  // the place in pair order
  }
  // the angle-ordered copies: every line in angleIndex order, then the lines
  // of angle1 0..15 again (for windows that wrap past 0), then zero slack
  int low = 0;
  for (int p = 0; p < n; ++p) low += L.lineArray[p].angle1 < 16;
  ASSERT_GT(low, 0);
  for (int k = 0; k < n + low; ++k) {
    // Positions from n on repeat the start of the angle order, so k - n picks the line being
    // copied.
    const xVerifyLine& want = L.lineArray[L.angleIndex[k < n ? k : k - n]];
    const xVerifyLine& got = L.angleLines[k];
    ASSERT_EQ(std::make_tuple(got.first, got.second, got.rank), std::make_tuple(want.first, want.second, want.rank)) << k;
    ASSERT_EQ(L.angleLength[k], want.length) << k;
    ASSERT_EQ(L.angleSecond[k], want.angle2) << k;
    ASSERT_EQ(L.angleFirst[k], want.angle1) << k;
  }
  for (int k = n + low; k < n + low + kLineBlock; ++k)
    ASSERT_EQ(L.angleLength[k] | L.angleSecond[k] | L.angleFirst[k], 0) << k;
  // the run of every lead angle: exactly the lines whose first relative
  // angle lies within 8 of it (circularly), in ascending angle from lead - 8
  for (int lead = 0; lead < 240; ++lead) {
    int want = 0;
    for (int p = 0; p < n; ++p) want += std::min(std::abs(L.lineArray[p].angle1 - lead), 240 - std::abs(L.lineArray[p].angle1 - lead)) <= 8;
    ASSERT_EQ(L.runEnd[lead] - L.runStart[lead], want) << lead;
    for (int k = L.runStart[lead], before = -1; k < L.runEnd[lead]; ++k) {
      // Distance from the start of the window, taken around the circle: for lead 3 the window
      // starts at 235, so angle 237 has offset 2. Offsets 0..16 are the 17 angles within 8 of the
      // lead.
      const int offset = ((L.angleFirst[k] - lead + 8) % 240 + 240) % 240;
      ASSERT_LE(offset, 16) << lead << " " << k;
      ASSERT_GE(offset, before) << lead << " " << k;
      before = offset;
    }
  }
}

TEST(LineIndex, DecodedDirectionsAboveTheTurnReduceTrulyModulo240) {
  // directions 240..255 come only from crafted stored angles; 241 acts as 1
  auto vry = NewRecord();
  SetMinutiae(&vry->lineSet, {{100, 100, 241}, {130, 100, 255}});
  ASSERT_EQ(vry->makeVerifyLine(&vry->work.lines), 0);
  ASSERT_EQ(vry->work.lines.lineCount, 1);
  // Adding a single turn to -241 would leave -1, so this case fails unless the reduction is a full
  // modulo.
  EXPECT_EQ(vry->work.lines.lineArray[0].angle1, 239);  // (0 - 241) mod 240
  EXPECT_EQ(vry->work.lines.lineArray[0].angle2, 105);  // (120 - 255) mod 240
}

}  // namespace
