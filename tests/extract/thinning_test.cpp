// SPDX-License-Identifier: Apache-2.0
// Thinning: a three-pixel bar to one pixel, isolated pixels and line ends
// kept, the seven-iteration limit, and the stage against a formulation with
// whole-plane copies per sub-pass on odd sizes and real binary images.
#include <gtest/gtest.h>

#include "common/test_images.h"
#include "grey_stage_fixture.h"

namespace fpalg::test {
namespace {

Plane RunThin(const Plane& in, int w, int h) {
  StageRecord r(w, h);
  r.SetImage(in);
  r->Thin(r->imagePlane);
  EXPECT_TRUE(r.CanaryIntact());
  return r.Image();
}

// A 255 plane with the 0 rectangle rows y0..y1, columns x0..x1.
Plane WithBlock(int w, int h, int y0, int y1, int x0, int x1, Plane p = {}) {
  if (p.empty()) p.assign(static_cast<size_t>(w) * h, 255);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) p[y * w + x] = 0;
  return p;
}

int RidgeInColumn(const Plane& p, int w, int h, int x) {
  int n = 0;
  for (int y = 0; y < h; ++y) n += p[y * w + x] == 0;
  return n;
}

TEST(GreyThinning, ThreePixelBarBecomesOneLine) {
  constexpr int kW = 30, kH = 9;
  const Plane out = RunThin(WithBlock(kW, kH, 3, 5, 4, 25), kW, kH);
  for (int x = 6; x <= 23; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(RidgeInColumn(out, kW, kH, x), 1);
  }
  // and it stays a connected line: each column's ridge pixel touches the next
  int prev = -1;
  for (int x = 6; x <= 23; ++x) {
    int y = 0;
    while (out[y * kW + x] != 0) ++y;
    if (prev >= 0) {
      EXPECT_LE(std::abs(y - prev), 1);
    }
    prev = y;
  }
}

TEST(GreyThinning, IsolatedPixelAndLineEndsStay) {
  constexpr int kW = 20, kH = 12;
  Plane p = WithBlock(kW, kH, 2, 2, 3, 3);        // isolated pixel (code 0)
  p = WithBlock(kW, kH, 6, 6, 4, 15, p);          // one-pixel horizontal line
  p = WithBlock(kW, kH, 3, 9, 18, 18, p);         // one-pixel vertical line
  EXPECT_EQ(RunThin(p, kW, kH), p);
}

TEST(GreyThinning, StopsAfterSevenIterations) {
  // a 40 x 40 block needs more than seven iterations: the limit is visible
  // as the difference between seven and eight iterations of the plain form
  constexpr int kW = 60, kH = 60;
  const Plane block = WithBlock(kW, kH, 10, 49, 10, 49);
  const Plane seven = RefThin(block, kW, kH, 7);
  const Plane eight = RefThin(block, kW, kH, 8);
  ASSERT_NE(FirstDifference(seven, eight), -1) << "the fixture must still be thinning";
  EXPECT_EQ(FirstDifference(RunThin(block, kW, kH), seven), -1);
}

TEST(GreyThinning, EarlyStopChangesNothing) {
  // a bar converges in a few iterations; more iterations would not change it
  constexpr int kW = 30, kH = 9;
  const Plane bar = WithBlock(kW, kH, 3, 5, 4, 25);
  EXPECT_EQ(RunThin(bar, kW, kH), RefThin(bar, kW, kH, 50));
}

// A framed random binary image with blobs, as the majority filter leaves it.
Plane RandomBinary(int w, int h, uint32_t seed) {
  const Plane noise = RandomPlane(w, h, seed);
  Plane p = RefMajority(RefMajority(noise, w, h), w, h);  // smoothed blobs, framed
  for (auto& v : p) v = v ? 255 : 0;
  return p;
}

TEST(GreyThinning, MatchesPlainFormulationOnOddSizes) {
  struct Size { int w, h; };
  // widths around 64 and 128 put ridges on both sides of a 64-pixel word
  constexpr Size kSizes[] = {{1, 1},   {2, 5},   {5, 2},   {3, 3},    {3, 43},   {4, 4},   {37, 23}, {63, 9},
                             {64, 17}, {65, 12}, {66, 5},  {127, 20}, {128, 31}, {129, 8}, {256, 360}};
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    for (uint32_t seed : {1u, 2u, 3u}) {
      const Plane p = RandomBinary(s.w, s.h, seed + s.w);
      ASSERT_EQ(FirstDifference(RunThin(p, s.w, s.h), RefThin(p, s.w, s.h, 7)), -1) << seed;
    }
  }
}

TEST(GreyThinning, GreyValuesAndAnOpenFrameStay) {
  // only 0 is ridge: every other value counts as background and is never
  // written; ridge pixels on the outermost rows and columns are never removed
  for (const int w : {30, 64, 70, 128}) {
    SCOPED_TRACE(w);
    constexpr int kH = 24;
    Plane p = RandomBinary(w, kH, 11u + w);
    const Plane noise = RandomPlane(w, kH, 5u + w);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t& v = p[y * w + x];
        const uint8_t n = noise[y * w + x];
        if (y == 0 || x == 0 || y == kH - 1 || x == w - 1) {
          v = n % 2 ? 255 : 0;
        } else if (v != 0 && n % 3 == 0) {
          v = static_cast<uint8_t>(1 + n % 254);
        }
      }
    }
    const Plane want = RefThin(p, w, kH, 7);
    ASSERT_NE(FirstDifference(want, p), -1) << "the fixture must still thin";
    EXPECT_EQ(FirstDifference(RunThin(p, w, kH), want), -1);
  }
}

TEST(GreyThinning, MatchesPlainFormulationOnRealImages) {
  const auto images = RealImagesForStageTest(20, 3);
  if (images.empty()) GTEST_SKIP() << "no fingerprint images at " << DataDir();
  for (const auto& [name, pixels] : images) {
    SCOPED_TRACE(name);
    StageRecord r = RealRecordBefore(pixels, GreyStage::kThin);
    const Plane binary = r.Image();
    r->Thin(r->imagePlane);
    ASSERT_EQ(FirstDifference(r.Image(), RefThin(binary, kWidth, kHeight, 7)), -1);
  }
}

}  // namespace
}  // namespace fpalg::test
