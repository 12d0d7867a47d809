// SPDX-License-Identifier: Apache-2.0
// The pair comparison against a line index with its lanes and screen: the
// same records, notes, count and result as the portable comparison on every
// path, with and without the screen, at every pool size where the guard
// trips and at small record capacities; the screen against its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/crafted_minutiae.h"
#include "match/match_compare.h"
#include "match/match_prepared.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::CodePath;
using fpalg::test::NewRecord;
using fpalg::test::SetMinutiae;

// A line set indexed with its lanes and screen, and a vector set's pairs.
struct Setup {
  std::unique_ptr<_vry_Structure> vry = NewRecord();
  std::vector<uint32_t> shape = std::vector<uint32_t>(kAngleLineRoom), ends = shape, rank = shape;
  std::vector<ScreenBits> cells = std::vector<ScreenBits>(kScreenCells);
  std::vector<SelectedPair> pairs = std::vector<SelectedPair>(kMaxPairs);
  int pairCount = 0;
  LineLanes lanes() const {
    return {const_cast<uint32_t*>(shape.data()), const_cast<uint32_t*>(ends.data()),
            const_cast<uint32_t*>(rank.data()), const_cast<ScreenBits*>(cells.data())};
  }
};

std::unique_ptr<Setup> MakeSetup(const _xMinutiae& vectors, const _xMinutiae& lines) {
  auto s = std::make_unique<Setup>();
  s->vry->vectorSet = vectors;
  s->vry->lineSet = lines;
  EXPECT_EQ(s->vry->makeVerifyLine(&s->vry->work.lines), 0);
  const _xMinutiae& v = s->vry->vectorSet;
  s->pairCount = SelectPairsOf(v.minutiae, v.count, kNeighbourCount, s->vry->pairLength, s->vry->pairSelected,
                               s->pairs.data());
  const LineLanes l = s->lanes();
  BuildLineLanes(s->vry->work.lines, l);
  BuildScreen(s->vry->work.lines, l.cells);
  return s;
}

using Out = fpalg::test::RecordsOut;

// The portable comparison's records and notes (the reference).
std::unique_ptr<Out> Portable(const Setup& s, int poolSize = kMatchPoolSize) {
  auto out = std::make_unique<Out>();
  RecordNotes notes{out->keys.data(), out->group.data(), out->within.data()};
  out->rc = ComparePairs(s.vry->vectorSet.minutiae, s.pairs.data(), s.pairCount, s.vry->work.lines, poolSize,
                         out->records.data(), &out->count, &notes, CodePath::kScalar);
  return out;
}

struct Form {
  CodePath path;
  bool screen, notes;
};

std::unique_ptr<Out> Lanes(const Setup& s, const Form& f, int poolSize = kMatchPoolSize, int capacity = kMaxRecords) {
  auto out = std::make_unique<Out>();
  RecordNotes notes{out->keys.data(), out->group.data(), out->within.data()};
  LineLanes lanes = s.lanes();
  if (!f.screen) lanes.cells = nullptr;
  out->rc = ComparePairsLanes(s.vry->vectorSet.minutiae, s.pairs.data(), s.pairCount, s.vry->work.lines, lanes,
                              poolSize, capacity, out->records.data(), &out->count, f.notes ? &notes : nullptr,
                              f.path);
  return out;
}

std::vector<Form> Forms() {
  std::vector<Form> forms;
  for (const CodePath p : fpalg::test::VerifyPaths())
    for (const bool screen : {false, true})
      for (const bool notes : {false, true}) forms.push_back({p, screen, notes});
  return forms;
}

// The first n records (and, with notes, their notes) of got and want agree.
void ExpectSamePrefix(const Out& got, const Out& want, int n, bool notes) {
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(got.records[k].first, want.records[k].first) << k;
    ASSERT_EQ(got.records[k].second, want.records[k].second) << k;
    if (!notes) continue;
    ASSERT_EQ(got.keys[k], want.keys[k]) << k;
    ASSERT_EQ(got.group[k], want.group[k]) << k;
    ASSERT_EQ(got.within[k], want.within[k]) << k;
  }
}

_xMinutiae SetOf(const std::vector<fpalg::tmpl::GabMinutia>& m) {
  _xMinutiae set;
  SetMinutiae(&set, m);
  return set;
}

// Seeded, crafted (runs of far more than 16 lines, the pool overflowing) and
// real pairs of sets.
std::vector<std::pair<_xMinutiae, _xMinutiae>> Cases() {
  namespace crafted = fpalg::test::crafted;
  std::vector<std::pair<_xMinutiae, _xMinutiae>> cases;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const auto a = fpalg::test::RandomMinutiae(seed, 20 + 15 * static_cast<int>(seed));
    cases.push_back({SetOf(a), SetOf(fpalg::test::Impression(a, seed + 50, 4 * static_cast<int>(seed), 3, -2, 2, 10))});
    cases.push_back({SetOf(a), SetOf(fpalg::test::RandomMinutiae(seed + 90, 70))});
  }
  cases.push_back({SetOf(crafted::Grid(10, 10, 14, 0)), SetOf(crafted::Shifted(crafted::Grid(10, 10, 14, 0), 3, 2))});
  cases.push_back({SetOf(crafted::SameDirection(120, 9)), SetOf(crafted::SameDirection(120, 10))});
  cases.push_back({SetOf(crafted::Circle(120, 100.0, true)), SetOf(crafted::Circle(120, 100.0, true))});
  cases.push_back({SetOf(crafted::Line(60, 4)), SetOf(crafted::Clusters(5, 10, 8, 2))});
  cases.push_back({SetOf({}), SetOf(fpalg::test::RandomMinutiae(7, 40))});
  cases.push_back({SetOf(fpalg::test::RandomMinutiae(8, 40)), SetOf({{10, 10, 0}})});
  const auto& reals = fpalg::test::Reals();
  if (!reals.empty())
    for (int f = 101; f <= 104; ++f)
      if (reals.has(0, f, 1) && reals.has(0, f, 2) && reals.has(1, f, 1)) {
        _xMinutiae a, b, c;
        DecodeTemplate(reals.at(0, f, 1).data(), &a);
        DecodeTemplate(reals.at(0, f, 2).data(), &b);
        DecodeTemplate(reals.at(1, f, 1).data(), &c);
        cases.push_back({a, b});
        cases.push_back({a, c});
      }
  return cases;
}

TEST(PairCompareLanes, EveryFormWritesThePortableRecordsAndNotes) {
  const auto cases = Cases();
  int overflowed = 0;
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const auto s = MakeSetup(cases[c].first, cases[c].second);
    const auto want = Portable(*s);
    overflowed += want->rc == kVerifyFull;
    for (const Form& f : Forms()) {
      SCOPED_TRACE(testing::Message() << fpalg::CodePathName(f.path) << " screen " << f.screen << " notes " << f.notes);
      const auto got = Lanes(*s, f);
      ASSERT_EQ(got->rc, want->rc);
      ASSERT_EQ(got->count, want->count);
      ExpectSamePrefix(*got, *want, got->count, f.notes);
    }
  }
  EXPECT_GE(overflowed, 1);  // the ring's pool overflows
}

// The guard looks at the count before every vector pair; the screened form
// skips searches, and still trips before the same pair with the same count.
TEST(PairCompareLanes, PoolGuardTripsWhereThePortableOneDoes) {
  const auto cases = Cases();
  for (size_t c = 0; c < cases.size(); c += 3) {
    SCOPED_TRACE(c);
    const auto s = MakeSetup(cases[c].first, cases[c].second);
    const auto full = Portable(*s);
    if (full->rc != 0) continue;
    // the counts before each pair, from the records' vector minutiae
    std::vector<int> sizes = {0, kPoolGuardReserve - 1, kPoolGuardReserve};
    for (int n = 0; n <= full->count; n += std::max(1, full->count / 40))
      for (const int d : {-1, 0}) sizes.push_back(kPoolGuardReserve + kPoolBytesPerRecord * n + d);
    for (const int size : sizes) {
      SCOPED_TRACE(size);
      const auto want = Portable(*s, size);
      for (const Form& f : Forms()) {
        const auto got = Lanes(*s, f, size);
        ASSERT_EQ(got->rc, want->rc);
        ASSERT_EQ(got->count, want->count);
      }
    }
  }
}

// With room for fewer records than the comparison makes, it fails at the
// record that would not fit, with the records before it written.
TEST(PairCompareLanes, CapacityFailsAtTheFirstRecordThatWouldNotFit) {
  const auto cases = Cases();
  const auto s = MakeSetup(cases[0].first, cases[0].second);
  const auto full = Portable(*s);
  ASSERT_EQ(full->rc, 0);
  ASSERT_GT(full->count, 40);
  for (const int capacity : {0, 1, 15, 16, 17, 33, full->count - 1, full->count, full->count + 20}) {
    SCOPED_TRACE(capacity);
    for (const Form& f : Forms()) {
      const auto got = Lanes(*s, f, kMatchPoolSize, capacity);
      ASSERT_EQ(got->rc, capacity < full->count ? kVerifyFull : kVerifyOk);
      ASSERT_EQ(got->count, std::min(capacity, full->count));
      ExpectSamePrefix(*got, *full, got->count, f.notes);
    }
  }
}

// Cell (lead, bucket b), bit c: some line lies within T_a of lead in its
// first angle, within T_a of an angle of bucket b in its second and within
// T_d of a length of bucket c (checked against every line, by the definition).
TEST(PairCompareLanes, ScreenCellsFollowTheirDefinition) {
  const auto circ = [](int a, int b) {
    const int d = std::abs(a - b) % 240;
    return std::min(d, 240 - d);
  };
  for (const uint32_t seed : {3u, 11u}) {
    SCOPED_TRACE(seed);
    const auto s = MakeSetup(SetOf({}), SetOf(fpalg::test::RandomMinutiae(seed, 30)));
    const _xVerifyLines& lines = s->vry->work.lines;
    ASSERT_GT(lines.lineCount, 50);
    const int angleWidth = 1 << kCellAngleShift, lengthWidth = 1 << kCellLengthShift;
    for (int lead = 0; lead < kFullTurn; ++lead)
      for (int b = 0; b < kTrailBuckets; ++b) {
        ScreenBits want = 0;
        for (int k = 0; k < lines.lineCount; ++k) {
          const xVerifyLine& q = lines.lineArray[k];
          if (circ(lead, q.angle1) > kAngleTolerance) continue;
          int nearest = 240;
          for (int t = b * angleWidth; t < (b + 1) * angleWidth; ++t) nearest = std::min(nearest, circ(t, q.angle2));
          if (nearest > kAngleTolerance) continue;
          for (int c = 0; c < 64; ++c) {
            const int lo = c * lengthWidth, hi = lo + lengthWidth - 1;
            const int gap = q.length < lo ? lo - q.length : q.length > hi ? q.length - hi : 0;
            if (gap <= kLenTolerance) want |= ScreenBits{1} << c;
          }
        }
        ASSERT_EQ(s->cells[ScreenCell(lead, b * angleWidth)], want) << lead << " " << b;
      }
  }
}

}  // namespace

namespace {

// A probe held for a run of entries (its screen made along the way): both
// passes' records of every entry are those the plain set-up writes with each
// template in each role.
TEST(PairCompareLanes, HeldProbeGivesThePlainRecordsOfEveryEntry) {
  using fpalg::test::MakeTemplate;
  const auto probeSet = fpalg::test::RandomMinutiae(21, 70);
  const auto probe = MakeTemplate(probeSet);
  std::vector<fpalg::test::Template> entries;
  for (uint32_t k = 0; k < 10; ++k)
    entries.push_back(MakeTemplate(k % 2 ? fpalg::test::RandomMinutiae(40 + k, 30 + 8 * static_cast<int>(k))
                                         : fpalg::test::Impression(probeSet, k, 3 * static_cast<int>(k), 2, 1, 2, 15)));
  auto held = std::make_unique<PreparedTemplate>(), entry = std::make_unique<PreparedTemplate>();
  ASSERT_GE(PrepareTemplate(probe.data(), held.get()), 0);
  for (const CodePath path : fpalg::test::VerifyPaths()) {
    SCOPED_TRACE(fpalg::CodePathName(path));
    const VerifyScratchPtr scratch = NewVerifyScratch(path);
    for (size_t k = 0; k < entries.size(); ++k) {
      SCOPED_TRACE(k);
      ASSERT_GE(PrepareTemplate(entries[k].data(), entry.get()), 0);
      auto first = NewRecord(), second = NewRecord();
      ASSERT_EQ(PreparePass(first.get(), probe.data(), entries[k].data()), 0);
      ASSERT_EQ(PreparePass(second.get(), entries[k].data(), probe.data()), 0);
      PassRecordsOut got{};
      ASSERT_EQ(PassRecords(*held, *entry, scratch.get(), &got), 0);
      for (const auto& [vry, records] : {std::pair{first.get(), got.first}, std::pair{second.get(), got.second}}) {
        ASSERT_EQ(got.count, vry->work.data.matchCount);
        for (int n = 0; n < got.count; ++n) {
          ASSERT_EQ(records[n].first, vry->matchPool->records[n].first) << n;
          ASSERT_EQ(records[n].second, vry->matchPool->records[n].second) << n;
        }
      }
    }
  }
}

}  // namespace
