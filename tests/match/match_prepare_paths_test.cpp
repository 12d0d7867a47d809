// SPDX-License-Identifier: Apache-2.0
// Preparing a template on every code path: the selected pairs of each form
// against the selection rule written out here (lengths as the nearest
// integer of the Euclidean length, the bands by histogram scans, directions
// by the case table), hand-made band edges, and prepared templates
// byte-identical to the portable path's on real, synthetic, crafted and
// random templates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/crafted_minutiae.h"
#include "extract/geometry/geometry.h"
#include "match/match_pairs.h"
#include "match/match_prepared.h"
#include "match_test_util.h"
#if defined(FPALG_HAVE_SYNTH)
#include "synth/synth.h"
#endif

namespace {

using namespace fpalg::match;
using fpalg::CodePath;
using fpalg::test::MakeTemplate;
using fpalg::test::RandomMinutiae;
using fpalg::test::Template;
using fpalg::tmpl::GabMinutia;
namespace crafted = fpalg::test::crafted;

// Every path this CPU runs, the plainest first.
std::vector<CodePath> AllPaths() {
  std::vector<CodePath> paths;
  for (CodePath p : {CodePath::kPlain, CodePath::kScalar, CodePath::kSse2, CodePath::kAvx2, CodePath::kAvx512})
    if (fpalg::UsableCodePath(p) == p) paths.push_back(p);
  return paths;
}

// The length of a pair: the nearest integer to the Euclidean length (never a
// tie for integer coordinates), 0 from 256 on.
int RoundLength(int dy, int dx) {
  const long v = std::lround(std::sqrt(static_cast<double>(dy) * dy + static_cast<double>(dx) * dx));
  return v >= 256 ? 0 : static_cast<int>(v);
}

int TableArctangent(int s, int l) {
  return Glb_Atan_x_32[(Glb_reciprocal16777216[l] * s) >> 13] >> 5;
}

// The direction from p to q by the case table of the pair direction.
int CaseDirection(const xMinutia& p, const xMinutia& q) {
  const int dy = q.y - p.y, dx = q.x - p.x;
  const int ax = std::abs(dx), ay = std::abs(dy);
  if (dy == 0) return dx < 0 ? 120 : 0;
  if (dx == 0) return dy > 0 ? 60 : 180;
  const bool steep = ax < ay;
  const int a = steep ? TableArctangent(ax, ay) : TableArctangent(ay, ax);
  if (dy > 0 && dx > 0) return steep ? 60 - a : a;
  if (dy > 0) return steep ? 60 + a : 120 - a;
  if (dx > 0) return steep ? 180 + a : (240 - a == 240 ? 0 : 240 - a);
  return steep ? 180 - a : 120 + a;
}

// The selection rule step by step: per minutia a histogram of all its
// partners' lengths, the lower end scanned from 60 down, the upper end from
// there up, the partners after it in the band.
std::vector<SelectedPair> RuleSelection(const _xMinutiae& set) {
  const int n = set.count;
  const xMinutia* m = set.minutiae;
  std::vector<SelectedPair> out;
  for (int i = 0; i + 1 < n; ++i) {
    int h[256] = {};
    for (int j = 0; j < n; ++j)
      if (j != i) ++h[RoundLength(m[i].y - m[j].y, m[i].x - m[j].x)];
    int lower = 20, s = 0;
    for (int v = 60; v >= 20; --v)
      if ((s += h[v]) > kNeighbourCount) {
        lower = std::min(v + 1, 60);
        break;
      }
    int upper = 255;
    s = 0;
    for (int v = lower; v <= 255; ++v)
      if ((s += h[v]) > kNeighbourCount) {
        upper = v - 1;
        break;
      }
    for (int j = i + 1; j < n; ++j) {
      const int len = RoundLength(m[i].y - m[j].y, m[i].x - m[j].x);
      if (len >= lower && len <= upper)
        out.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(j), static_cast<uint8_t>(len),
                       static_cast<uint8_t>(CaseDirection(m[i], m[j]))});
    }
  }
  return out;
}

std::vector<SelectedPair> Listed(const _xMinutiae& set, CodePath path) {
  std::vector<SelectedPair> list(kMaxPairs);
  list.resize(static_cast<size_t>(ListPairs(set.minutiae, set.count, list.data(), path)));
  return list;
}

std::string Show(const std::vector<SelectedPair>& v, size_t k) {
  if (k >= v.size()) return "(none)";
  const SelectedPair& p = v[k];
  return "(" + std::to_string(p.first) + "," + std::to_string(p.second) + " len " + std::to_string(p.length) +
         " dir " + std::to_string(p.direction) + ")";
}

// The first difference of two lists, or empty.
std::string Difference(const std::vector<SelectedPair>& want, const std::vector<SelectedPair>& got) {
  for (size_t k = 0; k < std::max(want.size(), got.size()); ++k)
    if (k >= want.size() || k >= got.size() || std::memcmp(&want[k], &got[k], sizeof(SelectedPair)) != 0)
      return "at " + std::to_string(k) + " of " + std::to_string(want.size()) + "/" + std::to_string(got.size()) +
             ": want " + Show(want, k) + " got " + Show(got, k);
  return "";
}

_xMinutiae SetOf(const std::vector<GabMinutia>& m) {
  _xMinutiae set;
  fpalg::test::SetMinutiae(&set, m);
  return set;
}

// Eleven points at length exactly 60 from (300, 128): the axes and the
// 36-48-60 triangles; `take` of them after the centre.
std::vector<GabMinutia> RingOf60(int take) {
  const int offsets[][2] = {{60, 0}, {-60, 0}, {0, 60}, {0, -60}, {36, 48}, {-36, 48},
                            {36, -48}, {-36, -48}, {48, 36}, {-48, 36}, {48, -36}};
  std::vector<GabMinutia> m{{128, 300, 0}};
  for (int k = 0; k < take; ++k) m.push_back({128 + offsets[k][1], 300 + offsets[k][0], 0});
  return m;
}

// Sets with few, many, repeated and far-apart minutiae.
std::vector<std::pair<std::string, std::vector<GabMinutia>>> CraftedSets() {
  std::vector<std::pair<std::string, std::vector<GabMinutia>>> sets = {
      {"none", {}},
      {"one", {{100, 200, 0}}},
      {"two 30 apart", {{100, 200, 0}, {130, 200, 0}}},
      {"two 15 apart", {{100, 200, 0}, {100, 215, 0}}},
      {"two 255 apart", {{0, 0, 0}, {255, 0, 0}}},
      {"two 254.6 apart", {{0, 0, 0}, {180, 180, 0}}},
      {"two 256 apart", {{0, 0, 0}, {181, 181, 0}}},
      {"two 300 apart", {{0, 0, 0}, {0, 300, 0}}},
      {"two rows 511 apart", {{10, 0, 0}, {10, 511, 0}}},
      {"corners", {{0, 0, 0}, {255, 0, 0}, {0, 511, 0}, {255, 511, 0}, {128, 255, 0}, {128, 256, 0}}},
      {"ring of 11 at 60", RingOf60(11)},
      {"ring of 10 at 60", RingOf60(10)},
      {"duplicates 20 x 6", crafted::Duplicates(20, 6)},
      {"one place 120 times", crafted::Duplicates(1, 120)},
      {"grid 3 px", crafted::Grid(12, 10, 3, 0)},
      {"grid 12 px", crafted::Grid(12, 10, 12, 0)},
      {"grid 25 px", crafted::Grid(10, 12, 25, 0)},
      {"circle 60", crafted::Circle(120, 60, false)},
      {"circle 100 inward", crafted::Circle(60, 100, true)},
      {"line 59", crafted::Line(59, 4)},
      {"line 120", crafted::Line(120, 4)},
      {"clusters 12 x 10", crafted::Clusters(12, 10, 8, 5)},
      {"clusters 4 x 30", crafted::Clusters(4, 30, 6, 9)},
      {"same direction 120", crafted::SameDirection(120, 3)},
      {"random 64", RandomMinutiae(64, 64)},
      {"random 65", RandomMinutiae(65, 65)},
      {"random 120", RandomMinutiae(120, 120)},
  };
  // far apart: rows 0..511 and columns 0..255 in a coarse lattice
  std::vector<GabMinutia> lattice;
  for (int y = 0; y <= 511; y += 73)
    for (int x = 0; x <= 255; x += 51) lattice.push_back({x, y, 0});
  sets.push_back({"lattice over the whole range", lattice});
  return sets;
}

// The table length is the nearest integer to the Euclidean length at every
// offset a decoded set has, so that is what the lane arithmetic computes.
TEST(PairLength, TableAndLanesAreTheNearestIntegerOverTheWholeRange) {
  std::vector<int32_t> dys, dxs;
  std::vector<uint8_t> want;
  for (int dy = -511; dy <= 511; ++dy)
    for (int dx = -255; dx <= 255; ++dx) {
      xMinutia p{}, q{};
      p.y = static_cast<int16_t>(dy < 0 ? 0 : dy);
      q.y = static_cast<int16_t>(dy < 0 ? -dy : 0);
      p.x = static_cast<int16_t>(dx < 0 ? 0 : dx);
      q.x = static_cast<int16_t>(dx < 0 ? -dx : 0);
      const int rounded = RoundLength(dy, dx);
      ASSERT_EQ(PairLength(p, q), rounded) << dy << " " << dx;
      ASSERT_EQ(TabledPairLength(StoredLengths(), p, q), rounded) << dy << " " << dx;
      dys.push_back(dy);
      dxs.push_back(dx);
      want.push_back(static_cast<uint8_t>(rounded));
    }
#if FPALG_X86_64
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  std::vector<uint8_t> got(want.size(), 0xEE);
  PairLengthsAvx512(dys.data(), dxs.data(), static_cast<int>(dys.size()), got.data());
  for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k], want[k]) << dys[k] << " " << dxs[k];
#endif
}

TEST(PairList, EveryPathIsTheSelectionRuleOnCraftedSets) {
  for (const auto& [name, m] : CraftedSets()) {
    const _xMinutiae set = SetOf(m);
    const auto want = RuleSelection(set);
    // at most K per first minutia: the room the lane form's list has
    EXPECT_LE(want.size(), static_cast<size_t>(kMaxListedPairs)) << name;
    for (const CodePath path : AllPaths()) {
      SCOPED_TRACE(name + " on " + fpalg::CodePathName(path));
      EXPECT_EQ(Difference(want, Listed(set, path)), "");
    }
  }
}

TEST(PairList, EveryPathIsTheSelectionRuleOnRandomSets) {
  // whole rows 0..511 and columns 0..255, uniform or in tight clumps (many
  // partners within 20..60, so that lower ends above 20 occur)
  std::mt19937 rng(2027);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = static_cast<int>(rng() % 121);
    const int spread = trial % 3 == 0 ? 512 : trial % 3 == 1 ? 160 : 60;
    const int y0 = static_cast<int>(rng() % (513 - spread)), x0 = static_cast<int>(rng() % 256);
    std::vector<GabMinutia> m;
    for (int k = 0; k < n; ++k)
      m.push_back({std::min(255, x0 / 2 + static_cast<int>(rng() % std::min(spread, 256))),
                   y0 + static_cast<int>(rng() % spread), static_cast<int>(rng() % 240)});
    const _xMinutiae set = SetOf(m);
    const auto want = RuleSelection(set);
    for (const CodePath path : AllPaths()) {
      SCOPED_TRACE("trial " + std::to_string(trial) + " n " + std::to_string(n) + " on " + fpalg::CodePathName(path));
      ASSERT_EQ(Difference(want, Listed(set, path)), "");
    }
  }
}

// Band edges worked out by hand.
TEST(PairList, BandEdgesByHand) {
  struct Case {
    const char* name;
    std::vector<GabMinutia> m;
    std::vector<int> lengths;  // of the selected pairs in pair order
  };
  const Case cases[] = {
      {"30 apart: the single pair is in the band", {{100, 200, 0}, {130, 200, 0}}, {30}},
      {"19 apart: below every band", {{100, 200, 0}, {119, 200, 0}}, {}},
      {"20 apart: the shortest length selected", {{100, 200, 0}, {100, 220, 0}}, {20}},
      {"255 apart: the longest length", {{0, 0, 0}, {255, 0, 0}}, {255}},
      {"180, 180 apart: 254.56 rounds to 255", {{0, 0, 0}, {180, 180, 0}}, {255}},
      {"181, 181 apart: 255.97 rounds to 256, stored as 0", {{0, 0, 0}, {181, 181, 0}}, {}},
      // 11 partners at 60: the centre's band is [60, 59]; each partner has the
      // centre and 10 longer partners, within K, so its band is [20, 255]
      {"centre with 11 partners at 60 selects none", RingOf60(11), {}},
  };
  for (const Case& c : cases) {
    const _xMinutiae set = SetOf(c.m);
    for (const CodePath path : AllPaths()) {
      SCOPED_TRACE(std::string(c.name) + " on " + fpalg::CodePathName(path));
      const auto got = Listed(set, path);
      std::vector<int> lengths;
      for (const SelectedPair& p : got)
        if (c.m.size() == 2 || p.first == 0) lengths.push_back(p.length);
      EXPECT_EQ(lengths, c.lengths);
    }
  }
  // 10 partners at 60: the sum never exceeds K, band [20, 255]: all ten
  const _xMinutiae ten = SetOf(RingOf60(10));
  for (const CodePath path : AllPaths()) {
    int fromCentre = 0;
    for (const SelectedPair& p : Listed(ten, path))
      if (p.first == 0) {
        EXPECT_EQ(p.length, 60);
        ++fromCentre;
      }
    EXPECT_EQ(fromCentre, 10) << fpalg::CodePathName(path);
  }
}

// A line index with room for every pair of 120 minutiae.
struct LineBuffers {
  _xVerifyLines lines{};
  std::vector<xVerifyLine> lineArray, created, angleLines;
  std::vector<uint16_t> angleIndex;
  std::vector<uint8_t> angleLength, angleSecond, angleFirst;
  LineBuffers()
      : lineArray(kMaxPairs), created(kMaxPairs), angleLines(2 * kMaxPairs + kLineBlock), angleIndex(kMaxPairs),
        angleLength(2 * kMaxPairs + kLineBlock, 0xEE), angleSecond(2 * kMaxPairs + kLineBlock, 0xEE),
        angleFirst(2 * kMaxPairs + kLineBlock, 0xEE) {
    lines.lineArray = lineArray.data();
    lines.angleIndex = angleIndex.data();
    lines.angleLines = angleLines.data();
    lines.angleLength = angleLength.data();
    lines.angleSecond = angleSecond.data();
    lines.angleFirst = angleFirst.data();
  }
};

// The line index by its definition: lines in creation order, a counting sort
// by length (last free place of the group), cumulative counts, a counting
// sort of the length order by first angle, the angle-ordered copies with the
// groups 0..15 again and 16 bytes of zero slack, and every lead angle's run.
void RuleIndex(const xMinutia* m, const std::vector<SelectedPair>& pairs, LineBuffers* b) {
  const int n = static_cast<int>(pairs.size());
  std::vector<xVerifyLine> created(n);
  for (int k = 0; k < n; ++k) {
    const SelectedPair& p = pairs[k];
    const int theta = p.direction;
    created[k] = {p.first, p.second, p.length, static_cast<uint8_t>(theta % 120),
                  static_cast<uint8_t>(((theta - m[p.first].direction) % 240 + 240) % 240),
                  static_cast<uint8_t>((((theta + 120) % 240 - m[p.second].direction) % 240 + 240) % 240),
                  static_cast<uint8_t>(theta), 0, static_cast<uint16_t>(k)};
  }
  _xVerifyLines& L = b->lines;
  L.lineCount = n;
  for (int l = -25; l <= 279; ++l) {
    int c = 0;
    for (const auto& line : created) c += line.length <= l;
    L.byLength[l + 25] = static_cast<uint16_t>(c);
  }
  for (int a = -1; a <= 240; ++a) {
    int c = 0;
    for (const auto& line : created) c += line.angle1 <= a;
    L.byAngle[a + 1] = static_cast<uint16_t>(c);
  }
  std::vector<int> free(L.byLength, L.byLength + 305);
  for (const auto& line : created) L.lineArray[--free[line.length + 25]] = line;
  std::vector<int> freeAngle(L.byAngle, L.byAngle + 242);
  for (int p = 0; p < n; ++p) L.angleIndex[--freeAngle[L.lineArray[p].angle1 + 1]] = static_cast<uint16_t>(p);
  const int copied = n + L.byAngle[16];
  for (int k = 0; k < copied + kLineBlock; ++k) {
    const bool line = k < copied;
    const xVerifyLine& l = L.lineArray[line ? L.angleIndex[k < n ? k : k - n] : 0];
    if (line) L.angleLines[k] = l;
    L.angleLength[k] = line ? l.length : 0;
    L.angleSecond[k] = line ? l.angle2 : 0;
    L.angleFirst[k] = line ? l.angle1 : 0;
  }
  for (int lead = 0; lead < 240; ++lead) {
    const int first = lead - 8, last = lead + 8;
    const bool below = first < 0, above = last >= 240;
    L.runStart[lead] = L.byAngle[below ? first + 240 : first];
    L.runEnd[lead] = static_cast<uint16_t>((below || above ? n : 0) + L.byAngle[(above ? last - 240 : last) + 1]);
  }
}

// Every field of the index and every byte of its arrays, with the slack.
void ExpectSameIndex(const LineBuffers& want, const LineBuffers& got, const std::string& name) {
  const _xVerifyLines &w = want.lines, &g = got.lines;
  ASSERT_EQ(g.lineCount, w.lineCount) << name;
  const int n = w.lineCount, copied = n + w.byAngle[16];
  EXPECT_EQ(std::memcmp(g.byLength, w.byLength, sizeof w.byLength), 0) << name;
  EXPECT_EQ(std::memcmp(g.byAngle, w.byAngle, sizeof w.byAngle), 0) << name;
  EXPECT_EQ(std::memcmp(g.runStart, w.runStart, sizeof w.runStart), 0) << name;
  EXPECT_EQ(std::memcmp(g.runEnd, w.runEnd, sizeof w.runEnd), 0) << name;
  EXPECT_EQ(std::memcmp(g.lineArray, w.lineArray, sizeof(xVerifyLine) * n), 0) << name;
  EXPECT_EQ(std::memcmp(g.angleIndex, w.angleIndex, sizeof(uint16_t) * n), 0) << name;
  EXPECT_EQ(std::memcmp(g.angleLines, w.angleLines, sizeof(xVerifyLine) * copied), 0) << name;
  const size_t bytes = static_cast<size_t>(copied + kLineBlock);
  EXPECT_EQ(std::memcmp(g.angleLength, w.angleLength, bytes), 0) << name;
  EXPECT_EQ(std::memcmp(g.angleSecond, w.angleSecond, bytes), 0) << name;
  EXPECT_EQ(std::memcmp(g.angleFirst, w.angleFirst, bytes), 0) << name;
}

void ExpectIndexIsTheRule(const _xMinutiae& set, const std::string& name) {
  const auto pairs = Listed(set, CodePath::kScalar);
  auto want = std::make_unique<LineBuffers>(), got = std::make_unique<LineBuffers>();
  RuleIndex(set.minutiae, pairs, want.get());
  BuildLineIndex(set.minutiae, pairs.data(), static_cast<int>(pairs.size()), &got->lines, got->created.data());
  ExpectSameIndex(*want, *got, name);
}

TEST(LineIndex, IsTheDefinitionOnRealCraftedAndRandomSets) {
  for (const auto& [name, m] : CraftedSets()) ExpectIndexIsTheRule(SetOf(m), name);
  // decoded directions 240..255 (crafted stored angles) reduce truly modulo 240
  std::vector<GabMinutia> high = RandomMinutiae(9, 50);
  for (size_t k = 0; k < high.size(); ++k) high[k].direction = 240 + static_cast<int>(k % 16);
  ExpectIndexIsTheRule(SetOf(high), "directions 240..255");
  for (uint32_t seed = 1; seed <= 20; ++seed) ExpectIndexIsTheRule(SetOf(RandomMinutiae(seed, 20 + 5 * seed)), "random");
  const auto& reals = fpalg::test::Reals();
  for (size_t k = 0; k < reals.templates.size(); ++k) {
    if (!reals.present[k]) continue;
    _xMinutiae set;
    ASSERT_GE(DecodeTemplate(reals.templates[k].data(), &set), 0);
    ExpectIndexIsTheRule(set, "real " + std::to_string(k));
  }
}

// Prepared bytes of every path against the portable path's.
void ExpectSameOnEveryPath(const Template& t, const std::string& name) {
  auto portable = std::make_unique<PreparedTemplate>();
  auto other = std::make_unique<PreparedTemplate>();
  const int want = PrepareTemplate(t.data(), portable.get(), CodePath::kScalar);
  for (const CodePath path : AllPaths()) {
    std::memset(other.get(), 0xA5, sizeof *other);  // every byte must be written
    ASSERT_EQ(PrepareTemplate(t.data(), other.get(), path), want) << name << " on " << fpalg::CodePathName(path);
    ASSERT_EQ(std::memcmp(portable.get(), other.get(), sizeof *other), 0) << name << " on " << fpalg::CodePathName(path);
  }
}

TEST(PreparedPaths, RealPrintsAreByteIdentical) {
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
  int seen = 0;
  for (size_t k = 0; k < reals.templates.size(); ++k)
    if (reals.present[k]) {
      ExpectSameOnEveryPath(reals.templates[k], "real " + std::to_string(k));
      ++seen;
    }
  EXPECT_GT(seen, 0);
}

TEST(PreparedPaths, SyntheticPrintsAreByteIdentical) {
#if !defined(FPALG_HAVE_SYNTH)
  GTEST_SKIP() << "built without the synthetic print generator";
#else
  for (int f = 1; f <= 6; ++f)
    for (int i = 1; i <= 2; ++i) {
      const auto im = fpalg::synth::MakeImpression(77, f, i);
      Template t{};
      if (GAB_Extract(256, 360, im.pixels.data(), t.data()) >= 0)
        ExpectSameOnEveryPath(t, "synthetic " + std::to_string(f) + "_" + std::to_string(i));
    }
#endif
}

TEST(PreparedPaths, CraftedRandomAndRefusedTemplatesAreByteIdentical) {
  for (const auto& [name, m] : CraftedSets()) ExpectSameOnEveryPath(MakeTemplate(m), name);
  for (uint32_t seed = 1; seed <= 40; ++seed)
    ExpectSameOnEveryPath(MakeTemplate(RandomMinutiae(seed, static_cast<int>(seed * 3 % 121))), "random");
  Template bad = MakeTemplate(RandomMinutiae(3, 20));
  bad[511] ^= 1;
  ExpectSameOnEveryPath(bad, "bad checksum");
  Template many = MakeTemplate(RandomMinutiae(4, 20));
  many[19] = 121;
  fpalg::test::Reseal(&many);
  ExpectSameOnEveryPath(many, "count 121");
}

}  // namespace
