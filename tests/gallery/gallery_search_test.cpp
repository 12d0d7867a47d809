// SPDX-License-Identifier: Apache-2.0
// Searches through the gallery give exactly what the plain loop over
// GAB_Verify gives: the same ids, the same scores, in the same order, for
// thresholds and top-K limits, on the real prints, on synthetic galleries with
// and without the probe's mate, and on crafted templates.
#include <gtest/gtest.h>

#include <thread>

#include "gallery_test_util.h"

namespace {

using fpalg::test::BuildGallery;
using fpalg::test::GallerySearch;
using fpalg::test::Hit;
using fpalg::test::PlainScores;
using fpalg::test::RankScores;
using fpalg::test::Template;

constexpr int kThresholds[] = {0, 1, 20, 40, 100};
constexpr size_t kTops[] = {0, 1, 10, 100};

// Ids out of insertion order, so that ties are not ordered by accident.
std::vector<uint64_t> ShuffledIds(size_t n) {
  std::vector<uint64_t> ids(n);
  for (size_t i = 0; i < n; ++i) ids[i] = 5000 + (i * 37) % n * 3 + (i % 3);
  return ids;
}

// Every threshold and top against the reference, for each probe given
// (with its plain scores when known).
void ExpectSameAsPlain(const fpalg_gallery* g, const std::vector<Template>& entries,
                       const std::vector<uint64_t>& ids, const std::vector<Template>& probes, int threads,
                       const std::vector<std::vector<int>>* known = nullptr) {
  for (size_t p = 0; p < probes.size(); ++p) {
    const std::vector<int> scores = known ? (*known)[p] : PlainScores(probes[p], entries);
    for (int t : kThresholds) {
      for (size_t k : kTops) {
        SCOPED_TRACE("probe " + std::to_string(p) + " threshold " + std::to_string(t) + " top " + std::to_string(k));
        int rc = 1;
        const std::vector<Hit> got = GallerySearch(g, probes[p], t, k, threads, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(got, RankScores(scores, ids, t, k));
      }
    }
  }
}

TEST(GallerySearch, RealPrintsEveryProbeEveryEntry) {
  const auto& reals = fpalg::test::Reals();
  if (reals.templates.empty()) GTEST_SKIP() << "no real images";
  const auto& entries = reals.templates;
  const std::vector<uint64_t> ids = ShuffledIds(entries.size());
  auto g = BuildGallery(entries, ids);
  ASSERT_TRUE(g);
  std::vector<std::vector<int>> plain;
  for (const auto& t : entries) plain.push_back(PlainScores(t, entries));
  // every probe against the whole gallery: all scores (threshold 0) and a top-10 list
  std::vector<size_t> found(entries.size());
  std::vector<int> status(entries.size());
  const size_t cap = entries.size();
  std::vector<uint64_t> outIds(entries.size() * cap);
  std::vector<int32_t> outScores(entries.size() * cap);
  std::vector<unsigned char> probes;
  for (const auto& t : entries) probes.insert(probes.end(), t.begin(), t.end());
  for (const auto& [threshold, top] : std::vector<std::pair<int, size_t>>{{0, 0}, {40, 10}}) {
    ASSERT_EQ(fpalg_gallery_search_many(g.get(), probes.data(), entries.size(), threshold, top, 0, outIds.data(),
                                        outScores.data(), cap, found.data(), status.data()),
              0);
    for (size_t p = 0; p < entries.size(); ++p) {
      SCOPED_TRACE(reals.names[p] + " threshold " + std::to_string(threshold));
      ASSERT_EQ(status[p], 0);
      std::vector<Hit> got;
      for (size_t k = 0; k < found[p]; ++k) got.push_back({outIds[p * cap + k], outScores[p * cap + k]});
      ASSERT_EQ(got, RankScores(plain[p], ids, threshold, top));
    }
  }
  // the whole grid of thresholds and limits on a probe from each set and finger
  std::vector<Template> some;
  std::vector<std::vector<int>> someScores;
  for (size_t p = 0; p < entries.size(); p += 19) {
    some.push_back(entries[p]);
    someScores.push_back(plain[p]);
  }
  ExpectSameAsPlain(g.get(), entries, ids, some, 0, &someScores);
}

// Fingers of random minutiae; the gallery holds impression 1 of each.
struct Synthetic {
  std::vector<std::vector<fpalg::tmpl::GabMinutia>> fingers;
  std::vector<Template> entries;
  std::vector<uint64_t> ids;
};
Synthetic MakeSynthetic(int fingers) {
  Synthetic s;
  for (int f = 0; f < fingers; ++f) {
    s.fingers.push_back(fpalg::test::RandomMinutiae(100 + f, 25 + f % 30));
    s.entries.push_back(fpalg::test::MakeTemplate(fpalg::test::Impression(s.fingers.back(), 1000 + f, f % 11 - 5, 3, -2)));
    s.ids.push_back(static_cast<uint64_t>(f) * 7 + 1);
  }
  return s;
}

TEST(GallerySearch, SyntheticWithAndWithoutMate) {
  Synthetic s = MakeSynthetic(150);
  for (int f : {0, 17, 88}) {
    const Template probe = fpalg::test::MakeTemplate(fpalg::test::Impression(s.fingers[f], 2000 + f, 4, -5, 6));
    SCOPED_TRACE("finger " + std::to_string(f));
    auto with = BuildGallery(s.entries, s.ids);
    ASSERT_TRUE(with);
    const auto mateFirst = GallerySearch(with.get(), probe, 0, 1, 0);
    ASSERT_EQ(mateFirst.size(), 1u);
    EXPECT_EQ(mateFirst[0].id, s.ids[f]);  // the mate ranks first
    ExpectSameAsPlain(with.get(), s.entries, s.ids, {probe}, 0);
    // without the mate: removed from a copy of the lists and from the gallery
    std::vector<Template> entries = s.entries;
    std::vector<uint64_t> ids = s.ids;
    entries.erase(entries.begin() + f);
    ids.erase(ids.begin() + f);
    ASSERT_EQ(fpalg_gallery_remove(with.get(), s.ids[f]), 0);
    ExpectSameAsPlain(with.get(), entries, ids, {probe}, 3);
  }
}

TEST(GallerySearch, CraftedTemplates) {
  // entries of 0, 1, 2 and 120 minutiae, two collinear ones the pool holds
  // against themselves but not against a longer line, and a few ordinary ones;
  // probes: all of them, and two templates that overflow the pool even
  // against themselves (a ring pointing at its centre, 64 collinear minutiae)
  const fpalg::tmpl::GabMinutia two[] = {{100, 100, 0}, {130, 100, 60}};
  std::vector<Template> entries = {
      fpalg::test::MakeTemplate({}),
      fpalg::test::MakeTemplate({{120, 200, 30}}),
      fpalg::test::MakeTemplate({two[0], two[1]}),
      fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(7, 120)),
      fpalg::test::LineTemplate(45),
      fpalg::test::LineTemplate(50),
  };
  for (int k = 0; k < 6; ++k) entries.push_back(fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(50 + k, 40)));
  const Template ring = fpalg::test::RingTemplate(), line = fpalg::test::LineTemplate(64);
  // the crafting works: the plain loop overflows exactly there
  for (const Template* t : {&ring, &line}) ASSERT_EQ(GAB_Verify(t->data(), t->data()), FPALG_EFULL);
  for (size_t k : {4, 5}) {
    ASSERT_GE(GAB_Verify(entries[k].data(), entries[k].data()), 0);
    ASSERT_EQ(GAB_Verify(line.data(), entries[k].data()), FPALG_EFULL);
  }
  const std::vector<uint64_t> ids = ShuffledIds(entries.size());
  auto g = BuildGallery(entries, ids);
  ASSERT_TRUE(g);
  std::vector<Template> probes = entries;
  probes.push_back(ring);
  probes.push_back(line);
  ExpectSameAsPlain(g.get(), entries, ids, probes, 1);
  // a comparison that overflows is never a candidate, even at threshold 0
  for (const Hit& h : GallerySearch(g.get(), line, 0, 0, 1)) EXPECT_TRUE(h.id != ids[4] && h.id != ids[5]);
  // templates that could never be compared with their own copy are refused at add
  for (const Template* t : {&ring, &line}) EXPECT_EQ(fpalg_gallery_add(g.get(), 1, t->data(), nullptr), FPALG_EFULL);
}

TEST(GallerySearch, ConcurrentSearchesEqualSequentialOnes) {
  Synthetic s = MakeSynthetic(120);
  auto g = BuildGallery(s.entries, s.ids);
  ASSERT_TRUE(g);
  std::vector<Template> probes;
  for (int f = 0; f < 16; ++f)
    probes.push_back(fpalg::test::MakeTemplate(fpalg::test::Impression(s.fingers[f * 7], 3000 + f, -3, 2, 2)));
  struct Query {
    int threshold;
    size_t top;
  };
  const Query queries[] = {{0, 10}, {20, 0}, {0, 1}};
  std::vector<std::vector<Hit>> sequential;
  for (const Template& p : probes)
    for (const Query& q : queries) sequential.push_back(GallerySearch(g.get(), p, q.threshold, q.top, 1));
  std::vector<std::vector<Hit>> concurrent(sequential.size());
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) {
    pool.emplace_back([&, t] {
      for (size_t k = static_cast<size_t>(t); k < concurrent.size(); k += 8) {
        const Query& q = queries[k % 3];
        concurrent[k] = GallerySearch(g.get(), probes[k / 3], q.threshold, q.top, 2);
      }
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(concurrent, sequential);
}

}  // namespace

namespace {

// Many workers filling one shared list of the best K: copies of one print
// under shuffled ids all score the same, so the K smallest ids must win every
// tie, and an unrelated print among them ranks by its own score.
TEST(GallerySearch, TiesAcrossWorkersGoToTheSmallestIds) {
  const Template print = fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(21, 45));
  const Template other = fpalg::test::MakeTemplate(fpalg::test::RandomMinutiae(22, 45));
  const int self = GAB_Verify(print.data(), print.data());
  ASSERT_GT(self, GAB_Verify(print.data(), other.data()));
  std::vector<Template> entries(300, print);
  entries[150] = other;
  const std::vector<uint64_t> ids = ShuffledIds(entries.size());
  auto g = BuildGallery(entries, ids);
  ASSERT_TRUE(g);
  std::vector<uint64_t> copies;  // ids of the copies, smallest first
  for (size_t i = 0; i < ids.size(); ++i)
    if (i != 150) copies.push_back(ids[i]);
  std::sort(copies.begin(), copies.end());
  for (size_t k : {1, 10, 299}) {
    for (int threads : {1, 4, 16}) {
      SCOPED_TRACE("top " + std::to_string(k) + " threads " + std::to_string(threads));
      std::vector<Hit> want;
      for (size_t j = 0; j < k; ++j) want.push_back({copies[j], self});
      EXPECT_EQ(GallerySearch(g.get(), print, 0, k, threads), want);
    }
  }
  // all of them: the unrelated print comes last
  const std::vector<Hit> all = GallerySearch(g.get(), print, 0, 300, 16);
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all.back().id, ids[150]);
}

}  // namespace
