// SPDX-License-Identifier: Apache-2.0
// The voter pass on record sets laid out by rotation key on purpose: keys
// far apart and close together, one key crowded, the first and last keys,
// none at all. Records are made up (any two minutiae of each set, any key),
// since the voter pass reads only their minutiae, scores and keys; half the
// minutiae lie in a tight cluster, so that their records pass the checks at
// every trial, the others at few. Every form of the pass must give the
// plain one's bounds, counts and bits, the bounds must be what each trial's
// own visit finds, and the packed minutiae must be those of the records in
// key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "match/match_trial.h"
#include "match/match_voters.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::CodePath;

constexpr int kSetSize = 40;

void FillSet(std::mt19937* rng, _xMinutiae* set) {
  std::uniform_int_distribution<int> row(0, 511), column(0, 255), direction(0, 239), near(0, 5);
  set->count = kSetSize;
  for (int k = 0; k < kSetSize; ++k) {
    xMinutia& m = set->minutiae[k];
    // even slots in a 6 x 6 cluster: their pairs' steps stay within the
    // tolerance at any turn
    m.y = static_cast<int16_t>(k % 2 ? row(*rng) : 200 + near(*rng));
    m.x = static_cast<int16_t>(k % 2 ? column(*rng) : 100 + near(*rng));
    m.direction = static_cast<uint8_t>(direction(*rng));
  }
}

struct KeyLayout {
  const char* name;
  std::vector<int> keys;  // one record per key, in record order
};

std::vector<int> Stepped(int first, int step, int count) {
  std::vector<int> keys;
  for (int k = 0; k < count; ++k) keys.push_back((first + step * k) % kRotations);
  return keys;
}

std::vector<KeyLayout> Layouts() {
  std::mt19937 rng(7);
  std::vector<int> shuffled;
  for (int k = 0; k < 2 * kRotations; ++k) shuffled.push_back((k / 2) % kRotations);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::vector<int> random, many;
  std::uniform_int_distribution<int> key(0, kRotations - 1);
  for (int k = 0; k < 600; ++k) random.push_back(key(rng));
  // more records than sums of one 16-bit half can hold at one slot
  for (int k = 0; k < 3000; ++k) many.push_back(key(rng) % 24);
  return {
      {"no records", {}},
      {"one at key 0", {0}},
      {"one at the last key", {kRotations - 1}},
      {"one key crowded", std::vector<int>(40, 7)},
      {"steps of 15", Stepped(3, 15, 16)},
      {"steps of 16", Stepped(0, 16, 15)},
      {"steps of 17", Stepped(5, 17, 14)},
      {"far apart and neighbours", {3, 100, 101, 238, 239, 0, 1, 120}},
      {"the last keys crowded", Stepped(224, 1, 16)},
      {"every key twice, shuffled", shuffled},
      {"600 at random", random},
      {"3000 over 24 keys", many},
  };
}

// Records over two sets, with scores 1..27; the first joins two cluster
// minutiae of each set, so it passes the checks at every trial.
std::vector<xVerifyMatch> MakeRecords(std::mt19937* rng, size_t count) {
  std::uniform_int_distribution<int> slot(0, kSetSize - 1), score(1, kMaxRecordScore), orient(0, 119);
  std::vector<xVerifyMatch> records;
  for (size_t k = 0; k < count; ++k) {
    int vi = slot(*rng), li = slot(*rng);
    int vj = (vi + 1 + slot(*rng) % (kSetSize - 1)) % kSetSize;
    int lj = (li + 1 + slot(*rng) % (kSetSize - 1)) % kSetSize;
    if (k == 0) vi = li = 0, vj = lj = 2;
    records.push_back({static_cast<uint32_t>(orient(*rng)) << 24 | static_cast<uint32_t>(orient(*rng)) << 16 |
                           static_cast<uint32_t>(score(*rng)),
                       static_cast<uint32_t>(vi) << 24 | static_cast<uint32_t>(vj) << 16 |
                           static_cast<uint32_t>(li) << 8 | static_cast<uint32_t>(lj)});
  }
  return records;
}

PassView ViewOver(const _xMinutiae& vectors, const _xMinutiae& lines, const std::vector<xVerifyMatch>& records,
                  int angleTolerance) {
  PassView view{};
  view.vectorSet = &vectors;
  view.lineSet = &lines;
  view.records = records.data();
  view.recordCount = static_cast<int>(records.size());
  view.vectorCount = kSetSize * (kSetSize - 1) / 2;
  view.lineCount = view.vectorCount;
  view.lenTolerance = kLenTolerance;
  view.angleTolerance = angleTolerance;
  view.normCount = kNormCount;
  view.scoreDivisor = kScoreDivisor;
  return view;
}

// The packed minutiae of the sorted records, read from the sets directly.
void ExpectPacked(const PassView& view, const FastSearch& s) {
  const auto pack = [](int y, int x) { return static_cast<int32_t>(static_cast<uint16_t>(y) | static_cast<uint32_t>(x) << 16); };
  const xMinutia* v = view.vectorSet->minutiae;
  const xMinutia* l = view.lineSet->minutiae;
  for (int p = 0; p < view.recordCount; ++p) {
    const uint32_t w1 = s.sorted[p].second;
    const int vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
    ASSERT_EQ(s.packVi[p], pack(v[vi].y, v[vi].x)) << p;
    ASSERT_EQ(s.packVj[p], pack(v[vj].y, v[vj].x)) << p;
    ASSERT_EQ(s.packLi[p], pack(l[li].y - s.centreY, l[li].x - s.centreX)) << p;
    ASSERT_EQ(s.packLj[p], pack(l[lj].y - s.centreY, l[lj].x - s.centreX)) << p;
  }
}

TEST(VoterPass, EveryFormAgreesOnEveryKeyLayout) {
  std::mt19937 rng(2026);
  auto vectors = std::make_unique<_xMinutiae>(), lines = std::make_unique<_xMinutiae>();
  FillSet(&rng, vectors.get());
  FillSet(&rng, lines.get());
  for (const KeyLayout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    const std::vector<xVerifyMatch> records = MakeRecords(&rng, layout.keys.size());
    std::vector<uint8_t> keys(layout.keys.begin(), layout.keys.end());
    const PassView view = ViewOver(*vectors, *lines, records, kAngleTolerance);
    auto fast = fpalg::test::NewFastSearch();
    PrepareFastSearch(view, fast.get(), keys.data());
    // (only the AVX-512 path packs the records)
    if (fast->path >= CodePath::kAvx512) ExpectPacked(view, *fast);
    int voting = 0;
    for (int r = 0; r < kRotations; ++r) {
      ASSERT_EQ(fast->bound[r], VisitedScore(view, r, fast.get())) << r;
      voting += fast->voterCount[r] > 0;
    }
    // the layout reaches trials (unless it has no records)
    EXPECT_EQ(voting > 0, !records.empty());
    auto plain = std::make_unique<FastSearch>(*fast);
    VoterBoundsOn(view, plain.get(), CodePath::kPlain);
    for (const CodePath path : fpalg::test::VerifyPaths()) {
      SCOPED_TRACE(fpalg::CodePathName(path));
      auto other = std::make_unique<FastSearch>(*fast);
      std::fill(std::begin(other->voteBits), std::end(other->voteBits), 0xFFFFFFFFu);
      VoterBoundsOn(view, other.get(), path);
      for (int r = 0; r < kRotations; ++r) {
        ASSERT_EQ(other->bound[r], plain->bound[r]) << r;
        ASSERT_EQ(other->voterCount[r], plain->voterCount[r]) << r;
      }
      for (int p = 0; p < view.recordCount; ++p) ASSERT_EQ(other->voteBits[p], plain->voteBits[p]) << p;
    }
  }
}

// With another angle tolerance the trials find their voters themselves and
// the voter pass makes no bits; the packed minutiae are still made.
TEST(VoterPass, PacksTheRecordsWithoutVoteBits) {
  std::mt19937 rng(11);
  auto vectors = std::make_unique<_xMinutiae>(), lines = std::make_unique<_xMinutiae>();
  FillSet(&rng, vectors.get());
  FillSet(&rng, lines.get());
  const std::vector<xVerifyMatch> records = MakeRecords(&rng, 300);
  std::vector<uint8_t> keys;
  for (int k = 0; k < 300; ++k) keys.push_back(static_cast<uint8_t>((k * 37) % kRotations));
  for (const int tolerance : {kAngleTolerance - 1, kAngleTolerance}) {
    SCOPED_TRACE(tolerance);
    const PassView view = ViewOver(*vectors, *lines, records, tolerance);
    auto fast = fpalg::test::NewFastSearch();
    fast->path = CodePath::kAvx512 <= fpalg::BestCodePath() ? CodePath::kAvx512 : fpalg::BestCodePath();
    PrepareFastSearch(view, fast.get(), keys.data());
    EXPECT_EQ(fast->haveVoteBits, tolerance == kAngleTolerance);
    if (fast->path >= CodePath::kAvx512) ExpectPacked(view, *fast);
  }
}

}  // namespace
