// SPDX-License-Identifier: Apache-2.0
// The candidate lists taken from marked records sixteen at a time against
// the record-by-record form: the same entries in the same order, the same
// entry table, the marks cleared, on the records of crafted dense sets and
// of real prints, with marks from sparse to full, windows that start and end
// inside a block of sixteen, lists that start empty or nearly full.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/crafted_minutiae.h"
#include "match_test_util.h"

namespace {

using namespace fpalg::match;
using fpalg::CodePath;
using fpalg::test::MakeTemplate;
using fpalg::test::NewFastSearch;
using Pass = fpalg::test::PreparedPass;
using namespace fpalg::test::crafted;

#if FPALG_X86_64
struct Lists {
  uint16_t entries[kCandidateCapacity] = {};
  int support[kCandidateCapacity] = {};
  int count = 0;
};

// Lists first filled from the records at `preset` (the state a window
// before leaves them in), then from the marked records.
void Fill(const PassView& view, FastSearch* s, const std::vector<uint32_t>& preset, Lists* lists) {
  for (const uint32_t i : preset)
    if (!AddEntries(view.records[i].second, s, lists->entries, lists->support, &lists->count)) break;
}

// Both forms from the same marks and lists; then the entry table is
// cleared again for the next case.
void ExpectSameLists(const PassView& view, FastSearch* scalar, FastSearch* lanes, const std::vector<uint32_t>& marked,
                     const std::vector<uint32_t>& preset, uint32_t least, uint32_t greatest) {
  Lists a, b;
  Fill(view, scalar, preset, &a);
  Fill(view, lanes, preset, &b);
  for (const uint32_t i : marked) scalar->survivorMark[i] = lanes->survivorMark[i] = 1;
  const bool growingA = AddMarked(view, scalar, scalar->survivorMark, least, greatest, a.entries, a.support, &a.count);
  const bool growingB = AddMarkedAvx512(view, lanes, lanes->survivorMark, least, greatest, b.entries, b.support, &b.count);
  ASSERT_EQ(a.count, b.count);
  EXPECT_TRUE(std::equal(a.entries, a.entries + a.count, b.entries));
  EXPECT_TRUE(std::equal(a.support, a.support + a.count, b.support));
  // the lanes stop as soon as the lists are full; the record form only at
  // the next record, which adds nothing
  EXPECT_EQ(growingB, b.count < kCandidateStop);
  if (!growingA) {
    EXPECT_FALSE(growingB);
  }
  EXPECT_TRUE(std::equal(scalar->entryOf, scalar->entryOf + kMaxMinutiae * kMaxMinutiae, lanes->entryOf));
  const auto clean = [&](const FastSearch& s) {
    return std::all_of(s.survivorMark, s.survivorMark + view.recordCount + 8, [](uint8_t m) { return m == 0; });
  };
  EXPECT_TRUE(clean(*scalar));
  EXPECT_TRUE(clean(*lanes));
  for (int k = 0; k < a.count; ++k) scalar->entryOf[a.entries[k]] = lanes->entryOf[b.entries[k]] = kNoEntry;
}

// Marked records: every record of [least, greatest] with probability
// `density`, the window's ends always.
std::vector<uint32_t> Marks(std::mt19937* rng, uint32_t least, uint32_t greatest, double density) {
  std::vector<uint32_t> marked;
  std::bernoulli_distribution pick(density);
  for (uint32_t i = least; i <= greatest; ++i)
    if (i == least || i == greatest || pick(*rng)) marked.push_back(i);
  return marked;
}

void ExpectSameListsOnPass(const PassView& view) {
  auto scalar = NewFastSearch(), lanes = NewFastSearch();
  for (auto* s : {scalar.get(), lanes.get()}) PrepareFastSearch(view, s);
  const uint32_t n = static_cast<uint32_t>(view.recordCount);
  ASSERT_GT(n, 40u);
  std::mt19937 rng(n);
  struct Window {
    uint32_t least, greatest;
  };
  const Window windows[] = {{0, n - 1}, {3, std::min(n - 1, 37u)}, {n / 2 + 5, n - 1}, {n - 1, n - 1}, {17, 17}};
  for (const Window& w : windows) {
    for (const double density : {0.002, 0.05, 0.5, 1.0}) {
      for (const int presetCount : {0, 50, 400}) {
        std::vector<uint32_t> preset;
        for (int k = 0; k < presetCount && static_cast<uint32_t>(k) < n; ++k) preset.push_back(rng() % n);
        SCOPED_TRACE(testing::Message() << "window " << w.least << ".." << w.greatest << ", density " << density
                                        << ", " << presetCount << " preset records");
        ExpectSameLists(view, scalar.get(), lanes.get(), Marks(&rng, w.least, w.greatest, density), preset, w.least,
                        w.greatest);
      }
    }
  }
}

TEST(ListsInLanes, AgreeWithTheRecordFormOnDenseSets) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  const struct {
    const char* name;
    std::vector<fpalg::tmpl::GabMinutia> first, second;
  } pairs[] = {
      {"grid 3 apart", Grid(12, 10, 3, 0), Grid(12, 10, 3, 0)},
      {"grid against its copy turned by 5", Grid(12, 10, 3, 0), Turned(Grid(12, 10, 3, 0), 5, 93.5, 153.5)},
      {"line of 59", Line(59, 4), Line(59, 4)},
      {"seeded", fpalg::test::RandomMinutiae(3, 80), fpalg::test::RandomMinutiae(4, 90)},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.name);
    const Pass pass(MakeTemplate(p.first), MakeTemplate(p.second));
    ASSERT_TRUE(pass.ok);
    ExpectSameListsOnPass(pass.view);
  }
}

TEST(ListsInLanes, AgreeWithTheRecordFormOnRealPrints) {
  if (fpalg::BestCodePath() < CodePath::kAvx512) GTEST_SKIP() << "no AVX-512";
  const auto& reals = fpalg::test::Reals();
  if (reals.empty()) GTEST_SKIP() << "no real images";
  for (int set = 0; set < 4; ++set) {
    if (!reals.has(set, 101, 1) || !reals.has(set, 101, 2) || !reals.has(set, 102, 1)) continue;
    for (const Pass& p : {Pass(reals.at(set, 101, 1), reals.at(set, 101, 2)), Pass(reals.at(set, 101, 1), reals.at(set, 102, 1))}) {
      ASSERT_TRUE(p.ok);
      if (p.view.recordCount <= 40) continue;  // too few for the windows
      SCOPED_TRACE(testing::Message() << "set " << set);
      ExpectSameListsOnPass(p.view);
    }
  }
}
#endif

}  // namespace
