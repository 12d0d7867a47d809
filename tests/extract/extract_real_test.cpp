// SPDX-License-Identifier: Apache-2.0
// Whole extraction on the real prints: determinism, and the late stages'
// promises checked with plain formulations on real skeletons (skipped when
// the images are absent).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/test_images.h"
#include "extract/ext_structure.h"
#include "extract/geometry/geometry.h"
#include "extract/skeleton_scan.h"
#include "fpalg.h"
#include "skeleton_fixture.h"

using fpalg::test::SkeletonFixture;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kPerSet = 12;  // keep the sanitizer run short
#else
constexpr int kPerSet = 80;
#endif

// Keeps copies of the planes and stores the driver hands out.
struct Recorder : ExtractSink {
  std::map<std::string, std::vector<uint8_t>> planes;
  std::map<std::string, std::vector<_xM_Candidate>> stores;
  void Plane(const char* stage, const uint8_t* plane, int width, int height) override {
    planes[stage].assign(plane, plane + width * height);
  }
  void Candidates(const char* stage, const _xM_MAXMAX& store) override {
    stores[stage].assign(store.rec, store.rec + store.count);
  }
};

struct Extraction {
  std::vector<uint8_t> feature = std::vector<uint8_t>(512);
  int quality = -1;
  Recorder rec;
};

std::unique_ptr<Extraction> Extract(const std::vector<uint8_t>& image) {
  auto e = std::make_unique<Extraction>();
  e->quality = fpalg::extract::ExtractWithSink(256, 360, image.data(), e->feature.data(), &e->rec);
  return e;
}

// A fixture record holding a given skeleton and mask.
std::unique_ptr<SkeletonFixture> Load(const std::vector<uint8_t>& skeleton, const std::vector<uint8_t>& mask) {
  auto f = std::make_unique<SkeletonFixture>(256, 360);
  std::copy(skeleton.begin(), skeleton.end(), f->rec().imagePlane);
  std::copy(mask.begin(), mask.end(), f->rec().auxPlane);
  return f;
}

// Crossing number written out the long way round.
int Crossings(const std::vector<uint8_t>& s, int x, int y) {
  const int dx[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0}, dy[9] = {-1, -1, 0, 1, 1, 1, 0, -1, -1};
  int c = 0;
  for (int i = 0; i < 8; ++i) {
    const bool bg = s[(y + dy[i]) * 256 + x + dx[i]] == 255;
    const bool ridge = s[(y + dy[i + 1]) * 256 + x + dx[i + 1]] == 0;
    c += bg && ridge;
  }
  return c;
}

class RealPrints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { images_ = fpalg::test::AllImages(kPerSet); }
  void SetUp() override {
    if (images_.empty()) GTEST_SKIP() << "no real images in " << fpalg::test::DataDir();
  }
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> images_;
};
std::vector<std::pair<std::string, std::vector<uint8_t>>> RealPrints::images_;

TEST_F(RealPrints, SameBytesEveryRunAndDigestFile) {
  // FNV-1a of each template, written for comparing builds
  std::string digests;
  for (const auto& [name, image] : images_) {
    std::vector<uint8_t> a(512, 0x11), b(512, 0x22);
    const int qa = GAB_Extract(256, 360, image.data(), a.data());
    const int qb = GAB_Extract(256, 360, image.data(), b.data());
    ASSERT_EQ(qa, qb) << name;
    ASSERT_EQ(a, b) << name;
    uint64_t h = 1469598103934665603ull;
    for (uint8_t v : a) h = (h ^ v) * 1099511628211ull;
    char line[128];
    std::snprintf(line, sizeof line, "%s %016llx %d\n", name.c_str(), static_cast<unsigned long long>(h), qa);
    digests += line;
  }
  const std::string path = std::string(FPALG_BINARY_DIR) + "/extract_digests.txt";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(digests.c_str(), f);
    std::fclose(f);
  }
}

// FNV-1a of every template and quality of the loaded prints, in order.
uint64_t TemplatesDigest(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& images,
                         fpalg::CodePath path) {
  uint64_t h = 1469598103934665603ull;
  std::vector<uint8_t> feature(512);
  for (const auto& [name, image] : images) {
    const int q = fpalg::extract::ExtractWithSink(256, 360, image.data(), feature.data(), nullptr, path);
    feature.push_back(static_cast<uint8_t>(q));
    for (uint8_t v : feature) h = (h ^ v) * 1099511628211ull;
    feature.resize(512);
  }
  return h;
}

TEST_F(RealPrints, TemplatesPinnedOnEveryCodePath) {
  // regression pin (own output, taken before the stages were reworked for
  // speed): the templates must never change; the plain path, which follows
  // the definitions, is the evidence the other paths are held to
  constexpr uint64_t kAll = kPerSet == 80 ? 0x67e2047c1d13ad13ull : 0xb689433a681c76f4ull;
  const uint64_t plain = TemplatesDigest(images_, fpalg::CodePath::kPlain);
  EXPECT_EQ(plain, kAll) << std::hex << plain;
  for (fpalg::CodePath p : {fpalg::CodePath::kScalar, fpalg::CodePath::kSse2, fpalg::CodePath::kAvx2,
                            fpalg::CodePath::kAvx512}) {
    if (fpalg::UsableCodePath(p) != p) continue;
    SCOPED_TRACE(fpalg::CodePathName(p));
    EXPECT_EQ(TemplatesDigest(images_, p), plain);
  }
}

TEST_F(RealPrints, LeftoverRecordGivesTheTemplateOfAFreshOne) {
  // a thread's record is reused: whatever an earlier call or garbage left in
  // it must not reach the template
  auto record = std::make_unique<_ext_Structure>();
  std::vector<uint8_t> want(512), got(512);
  const uint8_t kFills[] = {0x00, 0xFF, 0xA5, 0x7F};
  for (size_t i = 0; i < images_.size(); i += 7) {
    const auto& [name, image] = images_[i];
    SCOPED_TRACE(name);
    const int q = GAB_Extract(256, 360, image.data(), want.data());
    for (uint8_t fill : kFills) {
      std::memset(static_cast<void*>(record.get()), fill, sizeof(_ext_Structure));
      ASSERT_EQ(fpalg::extract::ExtractOnRecord(record.get(), 256, 360, image.data(), got.data(), nullptr,
                                                fpalg::BestCodePath()),
                q);
      ASSERT_EQ(got, want) << "fill " << int{fill};
    }
    // and what the previous print left
    const auto& next = images_[(i + 1) % images_.size()].second;
    fpalg::extract::ExtractOnRecord(record.get(), 256, 360, next.data(), got.data(), nullptr,
                                    fpalg::BestCodePath());
    fpalg::extract::ExtractOnRecord(record.get(), 256, 360, image.data(), got.data(), nullptr,
                                    fpalg::BestCodePath());
    ASSERT_EQ(got, want);
  }
}

TEST_F(RealPrints, ThreadsOnDifferentPathsDoNotInterfere) {
  // one thread on the plain path, the others on the best one, at the same
  // time: each call keeps its own path and record
  const size_t n = std::min<size_t>(images_.size(), 24);
  std::vector<std::vector<uint8_t>> want(n, std::vector<uint8_t>(512));
  for (size_t i = 0; i < n; ++i) GAB_Extract(256, 360, images_[i].second.data(), want[i].data());
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([&, t] {
      const fpalg::CodePath path = t == 0 ? fpalg::CodePath::kPlain : fpalg::BestCodePath();
      std::vector<uint8_t> got(512);
      for (size_t i = 0; i < n; ++i) {
        fpalg::extract::ExtractWithSink(256, 360, images_[i].second.data(), got.data(), nullptr, path);
        wrong[t] += got != want[i];
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// A sink that extracts another print from inside the extraction.
struct Reentrant : ExtractSink {
  const std::vector<uint8_t>* other = nullptr;
  std::vector<uint8_t> inner = std::vector<uint8_t>(512);
  void Plane(const char* stage, const uint8_t*, int, int) override {
    if (std::string(stage) == "mask") GAB_Extract(256, 360, other->data(), inner.data());
  }
  void Candidates(const char*, const _xM_MAXMAX&) override {}
};

TEST_F(RealPrints, ExtractionInsideASinkKeepsBothResults) {
  if (images_.size() < 2) GTEST_SKIP();
  std::vector<uint8_t> wantOuter(512), wantInner(512), outer(512);
  GAB_Extract(256, 360, images_[0].second.data(), wantOuter.data());
  GAB_Extract(256, 360, images_[1].second.data(), wantInner.data());
  Reentrant sink;
  sink.other = &images_[1].second;
  fpalg::extract::ExtractWithSink(256, 360, images_[0].second.data(), outer.data(), &sink);
  EXPECT_EQ(outer, wantOuter);
  EXPECT_EQ(sink.inner, wantInner);
}

// The skeleton is only ever 0 and 255 (the ring tables rely on it), and line
// joining only adds ridge pixels.
void CheckSkeletons(const std::string& name, const Extraction* e) {
  {
    const auto& before = e->rec.planes.at("skeleton");
    const auto& after = e->rec.planes.at("lines_joined");
    const auto& repaired = e->rec.planes.at("repaired");
    for (size_t i = 0; i < before.size(); ++i) {
      // the ring tables rely on a skeleton of 0 and 255 only
      ASSERT_TRUE(before[i] == 0 || before[i] == 255) << name << " pixel " << i;
      ASSERT_TRUE(repaired[i] == 0 || repaired[i] == 255) << name << " pixel " << i;
      ASSERT_TRUE(e->rec.planes.at("mask")[i] == 0 || e->rec.planes.at("mask")[i] == 255) << name << " " << i;
      ASSERT_FALSE(before[i] == 0 && after[i] != 0) << name << " lost pixel " << i;
    }
  }
}

// The bit-row candidate scan finds, row by row, what the pixel-by-pixel scan
// finds, for each kind of candidate, on the skeleton before and after repair.
void CheckScan(const Extraction* e) {
  using fpalg::extract::CandidateScan;
  using fpalg::extract::Crossings;
  for (const char* plane : {"skeleton", "repaired"}) {
    auto f = Load(e->rec.planes.at(plane), e->rec.planes.at("mask"));
    std::vector<uint64_t> scratch(CandidateScan::ScratchWords(256));
    unsigned char** skel = f->rec().imageRows;
    unsigned char** mask = f->rec().auxRows;
    for (auto want : {Crossings::kEnding, Crossings::kBifurcation, Crossings::kEither}) {
      CandidateScan scan(skel, mask, 256, want, scratch.data());
      for (int y = 1; y <= 358; ++y) {
        scan.LoadRow(y);
        int x = 1, plainX = 1;
        do {
          x = scan.Next(x, 255);
          plainX = fpalg::extract::NextCandidatePlain(skel, mask, y, plainX, 255, want);
          ASSERT_EQ(x, plainX) << plane << " row " << y;
          ++x;
          ++plainX;
        } while (x <= 255);
      }
    }
  }
}

// The candidates are exactly the endings and bifurcations inside the mask,
// in scan order, and the stage leaves the skeleton as it found it.
void CheckCandidates(const Extraction* e) {
  {
    const auto& skel = e->rec.planes.at("repaired");
    const auto& mask = e->rec.planes.at("mask");
    const auto& store = e->rec.stores.at("minutiae");
    std::vector<_xM_Candidate> want;
    for (int y = 2; y <= 357; ++y) {
      for (int x = 2; x <= 253; ++x) {
        if (mask[y * 256 + x] != 0 || skel[y * 256 + x] != 0) continue;
        const int c = Crossings(skel, x, y);
        if (c == 1 || c == 3) want.push_back({int16_t(y), int16_t(x), 0, uint8_t(c == 1 ? 0 : 1), 0});
      }
    }
    if (want.size() > 1024) want.resize(1024);
    ASSERT_EQ(store.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(store[i].row, want[i].row);
      ASSERT_EQ(store[i].column, want[i].column);
      ASSERT_EQ(store[i].type, want[i].type);
      if (store[i].direction == 255) {
        ASSERT_EQ(store[i].degrees, 0);
      }
    }
    // and the stage leaves the skeleton as it found it
    auto f = Load(skel, mask);
    auto again = std::make_unique<_xM_MAXMAX>();
    f->rec().ARM_ExtractMinutiae(again.get());
    EXPECT_EQ(f->Skeleton(), skel);
    ASSERT_EQ(again->count, static_cast<int>(store.size()));
    for (int i = 0; i < again->count; ++i) {
      EXPECT_EQ(again->rec[i].direction, store[i].direction);
    }
  }
}

// The node tracer with keep set leaves the skeleton untouched, at every
// three-way point of the repaired skeleton; returns the number of points.
int CheckNodeTracer(const Extraction* e) {
  int nodes = 0;
  {
    const auto& skel = e->rec.planes.at("repaired");
    auto f = Load(skel, e->rec.planes.at("mask"));
    for (int y = 2; y <= 357; ++y) {
      for (int x = 2; x <= 253; ++x) {
        if (skel[y * 256 + x] != 0 || Crossings(skel, x, y) < 3) continue;
        _ext_Structure::_RQSNode n;
        f->rec().RQGetSNode(x, y, &n, 1, 30);
        ++nodes;
        EXPECT_EQ(f->Skeleton(), skel) << "node " << x << "," << y;
        if (f->Skeleton() != skel) return nodes;
      }
    }
  }
  return nodes;
}

// Kept minutiae are candidates in store order inside a 9 x 9 foreground
// square, at most 120, counted in the template; the quality follows from
// the kept count and the mask.
void CheckFilter(const Extraction* e) {
  {
    const auto& mask = e->rec.planes.at("mask");
    const auto& cands = e->rec.stores.at("minutiae");
    const auto& kept = e->rec.stores.at("kept");
    ASSERT_LE(kept.size(), 120u);
    EXPECT_EQ(e->feature[19], kept.size());
    // kept ones are candidates, in store order, with a 9 x 9 foreground square
    size_t j = 0;
    for (const auto& k : kept) {
      while (j < cands.size() && (cands[j].row != k.row || cands[j].column != k.column)) ++j;
      ASSERT_LT(j, cands.size()) << "kept minutia not among the candidates, or out of order";
      EXPECT_NE(k.direction, 255);
      for (int y = k.row - 4; y <= k.row + 4; ++y)
        for (int x = k.column - 4; x <= k.column + 4; ++x) ASSERT_EQ(mask[y * 256 + x], 0);
      ++j;
    }
    // quality from the kept count, the mask's foreground and its mean coherence
    const auto& coherence = e->rec.planes.at("coherence");
    long fg = 0, sum = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      if (mask[i] == 0) {
        ++fg;
        sum += coherence[i];
      }
    }
    const long G = std::min(fg ? sum / fg : 0L, 200L), F = std::min(fg, 49152L);
    const long m = std::min<long>(static_cast<long>(kept.size()), 12);
    int want = 0;
    if (m >= 4 && F >= 20000 && G >= 60) {
      const double t = (F - 20000) * 0.42 / 291.52 + (m - 4) * 0.33 / 0.08 + (G - 60) * 0.25 / 1.4;
      want = static_cast<int>(t);
      // the plain sum may round the other way only right at an integer
      if (std::abs(t - static_cast<long>(t + 0.5)) < 1e-9) want = e->quality;
    }
    EXPECT_EQ(e->quality, want);
    EXPECT_GE(e->quality, 0);
    EXPECT_LE(e->quality, 100);
  }
}

TEST_F(RealPrints, LateStagesKeepTheirPromises) {
  long nodes = 0;
  for (const auto& [name, image] : images_) {
    SCOPED_TRACE(name);
    auto e = Extract(image);
    CheckSkeletons(name, e.get());
    CheckScan(e.get());
    CheckCandidates(e.get());
    nodes += CheckNodeTracer(e.get());
    CheckFilter(e.get());
    if (HasFailure()) break;
  }
  EXPECT_GT(nodes, 0);
}

// Random skeletons of many sizes through the late stages: stores stay in
// bounds, the skeleton stays binary, and no stage writes past the scratch
// that the size is allowed (a canary fills the rest of the pixel area).
TEST(ExtractWhole, LateStagesOnRandomSkeletonsStayInBounds) {
  struct Size {
    int w, h;
  };
  constexpr Size kSizes[] = {{1, 1}, {4, 4}, {5, 5}, {7, 43}, {43, 43}, {44, 61}, {97, 50}, {256, 360}};
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const auto& sz : kSizes) {
    for (int density : {2, 3, 6}) {
      SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " 1/" + std::to_string(density));
      SkeletonFixture f(sz.w, sz.h);
      _ext_Structure& r = f.rec();
      for (int y = 1; y + 1 < sz.h; ++y)
        for (int x = 1; x + 1 < sz.w; ++x) {
          if (next() % density == 0) f.Ridge(x, y);
          if (next() % 9 == 0) f.MaskOut(x, y);
        }
      const long plane = static_cast<long>(sz.w) * sz.h;
      unsigned char* allowedEnd = r.auxPlane + plane + fpalg::extract::ScratchBytes(sz.w, sz.h);
      unsigned char* areaEnd = r.pixelArea + sizeof r.pixelArea;
      std::fill(allowedEnd, areaEnd, 0xA5);
      auto store = std::make_unique<_xM_MAXMAX>();
      r.ARM_EliminateLines();
      if (sz.h >= 43) r.RepairThreeWayPoints();
      r.ARM_ExtractMinutiae(store.get());
      EXPECT_GE(store->count, 0);
      EXPECT_LE(store->count, 1024);
      r.FilterMinutiae(store.get());
      EXPECT_LE(r.minutiaCount, 120);
      EXPECT_EQ(store->count, r.minutiaCount);
      for (unsigned char v : f.Skeleton()) ASSERT_TRUE(v == 0 || v == 255);
      EXPECT_TRUE(std::all_of(allowedEnd, areaEnd, [](unsigned char v) { return v == 0xA5; }));
    }
  }
}

TEST(ExtractWhole, AllZeroImageGivesNothing) {
  std::vector<uint8_t> image(256 * 360, 0), feature(512, 0xAA);
  EXPECT_EQ(GAB_Extract(256, 360, image.data(), feature.data()), 0);
  EXPECT_EQ(feature[19], 0);  // no minutiae
  for (int i = 31; i < 511; ++i) ASSERT_EQ(feature[i], 0) << i;
}

TEST(ExtractWhole, SmallAndOddSizesComplete) {
  struct Case {
    int w, h;
  };
  constexpr Case kCases[] = {{1, 1}, {3, 3}, {5, 5}, {42, 42}, {43, 43}, {64, 42}, {43, 100}, {300, 200}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<uint8_t> image(c.w * c.h), feature(512);
    for (int i = 0; i < c.w * c.h; ++i) image[i] = static_cast<uint8_t>((i * 37 + (i / c.w) * 11) & 0xFF);
    const int q = GAB_Extract(c.w, c.h, image.data(), feature.data());
    EXPECT_GE(q, 0);
    EXPECT_LE(q, 100);
  }
}

}  // namespace
