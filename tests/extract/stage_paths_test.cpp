// SPDX-License-Identifier: Apache-2.0
// The code paths of the grey stages give the same bytes: the exact divisions
// by multiply and shift, the vectorised orientations and row smoothing
// against their scalar forms, and every stage on every path against the
// plain path on random, odd-size and real images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/test_images.h"
#include "extract/orient_field.h"
#include "grey_stage_fixture.h"

namespace fpalg::test {
namespace {

using extract::ExactDivisor;
bool Supported(CodePath p) { return UsableCodePath(p) == p; }

std::string PathName(const testing::TestParamInfo<CodePath>& info) { return CodePathName(info.param); }

uint32_t Next(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

TEST(ExactDivision, KernelTotalOverEveryReachableSum) {
  // every weighted sum of a kernel over 8-bit pixels: 0 .. 112211 x 255
  const ExactDivisor& d = extract::kKernelDivisor;
  ASSERT_EQ(d.divisor, 112211u);
  for (uint32_t n = 0; n <= 112211u * 255; ++n) {
    if (d(n) != n / 112211u) FAIL() << n;
  }
}

TEST(ExactDivision, WindowScalesAtEveryMultiple) {
  // the quotient can only go wrong just below a multiple of the divisor,
  // where the error term carries it over: check both sides of each multiple
  // up to the largest window sum 625 x 1530^2 + 312
  for (const ExactDivisor* d : {&extract::kOrientDivisor, &extract::kCoherenceDivisor}) {
    SCOPED_TRACE(d->divisor);
    const uint64_t top = 625ull * 1530 * 1530 + 312;
    ASSERT_GE(d->limit, top);
    for (uint64_t q = 0; q * d->divisor <= top + d->divisor; ++q) {
      for (uint64_t n : {q * d->divisor, q * d->divisor + d->divisor - 1}) {
        if (n > top) continue;
        if (d->operator()(static_cast<uint32_t>(n)) != n / d->divisor) FAIL() << n;
      }
    }
  }
}

TEST(ExactDivision, StretchAndDeviationDivisors) {
  // the contrast stretch divides n <= 255^2 by 1..255 with k = 24: every pair;
  // the deviation divides n <= 255 d by a pixel count d <= 129^2 with k = 37:
  // both sides of every multiple
  for (uint32_t d = 1; d <= 255; ++d) {
    const ExactDivisor div(d, 24);
    ASSERT_GE(div.limit, 255u * 255u) << d;
    for (uint32_t n = 0; n <= 255u * 255u; ++n)
      if (div(n) != n / d) FAIL() << n << " / " << d;
  }
  for (uint32_t d = 1; d <= 129u * 129u; ++d) {
    const ExactDivisor div(d, 37);
    ASSERT_GE(div.limit, 255u * d) << d;
    for (uint32_t q = 1; q <= 255; ++q) {
      if (div(q * d - 1) != q - 1 || div(q * d) != q) FAIL() << q << " x " << d;
    }
  }
}

TEST(ExactDivision, FloatQuotientsTruncateExactly) {
  // the vectorised stretch divides in single precision: (v - lo) 255 by
  // 1..255, and window sums up to 255 d by pixel counts d <= 129^2
  for (int d = 1; d <= 255; ++d)
    for (int n = 0; n <= 255 * 255; ++n)
      if (static_cast<int>(static_cast<float>(n) / static_cast<float>(d)) != n / d) FAIL() << n << " / " << d;
  for (int d = 1; d <= 129 * 129; ++d)
    for (int q = 1; q <= 255; ++q)
      for (int n : {q * d - 1, q * d})
        if (static_cast<int>(static_cast<float>(n) / static_cast<float>(d)) != n / d) FAIL() << n << " / " << d;
}

TEST(ExactDivision, BoundRejectsATooShortShift) {
  // with k = 20 the multiplier for 625 errs within the window range; the
  // bound must say so and a counterexample must exist above it
  constexpr ExactDivisor d(625, 20);
  EXPECT_LT(d.limit, 625ull * 1530 * 1530);
  bool wrong = false;
  for (uint64_t n = d.limit; n < d.limit + 1000000 && !wrong; ++n)
    wrong = d(static_cast<uint32_t>(n)) != n / 625;
  EXPECT_TRUE(wrong);
}

TEST(CoherenceRoot, RoundedRootFromTheFloatRoot) {
  // the vector coherences take the root as floor(sqrt(v)) in single
  // precision, rounded by one comparison: that needs the table root to be
  // the rounded root (capped at 255) and the float root to truncate exactly
  for (int v = 0; v < 65536; ++v) {
    const int r = static_cast<int>(std::sqrt(static_cast<double>(v)));
    ASSERT_EQ(static_cast<int>(std::sqrt(static_cast<float>(v))), r) << v;
    ASSERT_EQ(xRQ42_SqrtCoh(v), std::min(255, r + (v > r * (r + 1)))) << v;
  }
  // hand-made: 2 x 2 + 2 = 6 rounds down, 7 up; 255.5^2 = 65280.25
  for (auto [v, want] : {std::pair{6, 2}, {7, 3}, {65280, 255}, {65281, 255}, {65535, 255}, {65536, 255}})
    EXPECT_EQ(xRQ42_SqrtCoh(v), want) << v;
}

TEST(HalfAngleTable, ScaledVectorsMirror) {
  // the AVX2 orientations look up the half angle of (49, q) and take that of
  // (q, 49) as 30 minus it: atan2(49, q) = pi / 2 - atan2(q, 49), and no
  // angle of the grid rounds from exactly half a unit
  for (int q = 0; q < geom::kAtanSide; ++q) {
    ASSERT_EQ(rqAtans2[49 * 50 + q], 30 - rqAtans2[q * 50 + 49]) << q;
    EXPECT_EQ(rqAtans2[q * 50 + 49], static_cast<int>(std::lround(std::atan2(q, 49.0) * 60 / 3.14159265358979)))
        << q;
  }
}

class RowPaths : public testing::TestWithParam<CodePath> {
 protected:
  void SetUp() override {
    if (!Supported(GetParam())) GTEST_SKIP() << "CPU lacks this path";
  }
};

// Window sums over the whole reachable range (small and large windows
// alike) and the sums at the rounding and scaling steps of both divisors.
struct SumRow {
  std::vector<int32_t> xx, yy, xy;
};

SumRow TelltaleSums() {
  constexpr int32_t kMax = 625 * 1530 * 1530;
  SumRow r;
  uint32_t s = 7;
  for (int i = 0; i < 200000; ++i) {
    const int32_t m = std::min<int32_t>(kMax, 1 << (Next(s) % 31));
    r.xx.push_back(static_cast<int32_t>(Next(s) % m));
    r.yy.push_back(static_cast<int32_t>(Next(s) % m));
    r.xy.push_back(static_cast<int32_t>(Next(s) % (2u * m + 1)) - m);
  }
  const int32_t edges[] = {0, 1, 312, 313, 937, 938, 30937, 31249, 31250, 31562, 31563, 62187,
                           22187, 22188, 4900 * 22500 - 312, 4900 * 22500 - 313, 2450 * 22500 - 312,
                           99999999, 1000000000, kMax};
  for (int32_t a : edges)
    for (int32_t b : edges)
      for (int32_t c : edges)
        for (int sign : {1, -1}) r.xx.push_back(a), r.yy.push_back(b), r.xy.push_back(sign * c);
  // doubled-angle vectors (gx, gy) whose scaled smaller component
  // (49 small + big / 2) / big lies on or next to a whole number, with
  // components large enough for a single-precision quotient to round to the
  // wrong side
  auto vector = [&r](int32_t gx, int32_t gy) {
    // Sxx = 625 gx - 312 and Syy = 0 give gx; Sxy = 625 gy / 2 - 312 gives gy (gy even)
    r.xx.push_back(625 * gx - 312), r.yy.push_back(0), r.xy.push_back(625 * (gy / 2) - 312);
  };
  for (int32_t big : {2161684, 2165212, 2271052, 2339998, 1470588, 1048578, 999998}) {
    for (int32_t small = 0; small <= big; small += 2) {
      const int64_t rest = (49LL * small + big / 2) % big;
      if (rest > 2 && rest < big - 2) continue;
      vector(big, small);
      vector(small, big);
    }
  }
  return r;
}

TEST_P(RowPaths, CoherencesOfWindowSums) {
  const SumRow r = TelltaleSums();
  const int n = static_cast<int>(r.xx.size());
  std::vector<uint8_t> got(n);
  extract::RowCoherences(r.xx.data(), r.yy.data(), r.xy.data(), n, got.data(), GetParam());
  int coherent = 0;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(got[i], RefCoherence(r.xx[i], r.yy[i], r.xy[i])) << r.xx[i] << " " << r.yy[i] << " " << r.xy[i];
    coherent += got[i] > 0;
  }
  EXPECT_GT(coherent, n / 10);  // the sums reach past the energy threshold
}

TEST_P(RowPaths, OrientationsOfWindowSums) {
  const SumRow r = TelltaleSums();
  const int n = static_cast<int>(r.xx.size());
  std::vector<uint8_t> got(n);
  extract::RowOrientations(r.xx.data(), r.yy.data(), r.xy.data(), n, got.data(), GetParam());
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(got[i], RefOrientation(r.xx[i], r.yy[i], r.xy[i]))
        << r.xx[i] << " " << r.yy[i] << " " << r.xy[i];
}

// Orientation rows: runs of one orientation of random lengths, and noise.
Plane OrientRow(int width, uint32_t& s, bool runs) {
  Plane o(width);
  for (int x = 0; x < width;) {
    const int v = static_cast<int>(Next(s) % 120);
    const int len = runs ? 1 + static_cast<int>(Next(s) % 40) : 1;
    for (int i = 0; i < len && x < width; ++i) o[x++] = static_cast<uint8_t>(v);
  }
  return o;
}

TEST_P(RowPaths, SmoothingOfRowsOnOddWidths) {
  // the vectorised inner part needs 16 columns inside the 6-column margins;
  // widths around that and blocks that overlap at the end of the row
  for (int w : {13, 27, 28, 29, 30, 43, 44, 45, 256, 301}) {
    SCOPED_TRACE(w);
    constexpr int kH = 13;
    const Plane pixels = RandomPlane(w, kH, w);
    const unsigned char* rows[13];
    for (int i = 0; i < 13; ++i) rows[i] = pixels.data() + i * w;
    const extract::RowSmoother smoother(w, GetParam());
    const extract::RowSmoother plain(w, CodePath::kPlain);
    uint32_t s = 3u + w;
    for (int trial = 0; trial < 40; ++trial) {
      const Plane orient = OrientRow(w, s, trial % 2);
      Plane got(w), want(w);
      smoother.Smooth(rows, rows[6], orient.data(), got.data());
      plain.SmoothPlain(rows, orient.data(), want.data());
      ASSERT_EQ(FirstDifference(got, want), -1) << "trial " << trial;
    }
  }
}

TEST_P(RowPaths, SmoothingOfSlowlyTurningRows) {
  // orientation fields that turn slowly along the row, through 119 to 0 and
  // back, so that blocks of pixels hold a few close orientations (spans just
  // inside and just beyond 16, and halves of blocks that differ)
  constexpr int kW = 256;
  const Plane pixels = RandomPlane(kW, 13, 99);
  const unsigned char* rows[13];
  for (int i = 0; i < 13; ++i) rows[i] = pixels.data() + i * kW;
  const extract::RowSmoother smoother(kW, GetParam());
  struct Turn { int start, num, den; };
  constexpr Turn kTurns[] = {{0, 1, 1}, {110, 1, 1}, {100, 15, 16}, {119, 1, 2}, {60, -1, 3}, {5, -1, 1},
                             {118, 1, 8}, {50, 17, 16}, {0, 0, 1}, {119, 0, 1}, {100, 2, 1}, {3, -5, 4}};
  for (const Turn& t : kTurns) {
    SCOPED_TRACE(testing::Message() << t.start << " + x " << t.num << " / " << t.den);
    Plane orient(kW), got(kW), want(kW);
    for (int x = 0; x < kW; ++x)
      orient[x] = static_cast<uint8_t>(((t.start + x * t.num / t.den) % 120 + 120) % 120);
    smoother.Smooth(rows, rows[6], orient.data(), got.data());
    smoother.SmoothPlain(rows, orient.data(), want.data());
    ASSERT_EQ(FirstDifference(got, want), -1);
  }
}

TEST_P(RowPaths, SmoothingOfExtremeRows) {
  // all 255 around a 0 centre row, and the reverse, for every orientation:
  // the largest sums and the emptiest ones
  constexpr int kW = 64;
  for (int bright : {0, 1}) {
    Plane pixels(13 * kW, bright ? 255 : 0);
    for (int x = 0; x < kW; ++x) pixels[6 * kW + x] = bright ? (x % 2 ? 0 : 255) : 255;
    const unsigned char* rows[13];
    for (int i = 0; i < 13; ++i) rows[i] = pixels.data() + i * kW;
    const extract::RowSmoother smoother(kW, GetParam());
    for (int o = 0; o < 120; ++o) {
      Plane orient(kW, static_cast<uint8_t>(o)), got(kW), want(kW);
      smoother.Smooth(rows, rows[6], orient.data(), got.data());
      smoother.SmoothPlain(rows, orient.data(), want.data());
      ASSERT_EQ(FirstDifference(got, want), -1) << "orientation " << o;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, RowPaths,
                         testing::Values(CodePath::kPlain, CodePath::kScalar, CodePath::kSse2, CodePath::kAvx2,
                                         CodePath::kAvx512),
                         PathName);

// Every plane the first half leaves, in order, on one path.
std::vector<Plane> FirstHalfPlanes(const Plane& image, int w, int h, CodePath path) {
  StageRecord r(w, h);
  r->path = path;
  r.SetImage(image);
  std::vector<Plane> planes;
  r->Mean3x3(r->imagePlane);
  planes.push_back(r.Image());
  r->LocalMean9x9(r->imagePlane, r->auxPlane);
  planes.push_back(r.Aux());
  r->NormaliseContrast(r->imagePlane, r->auxPlane);
  planes.push_back(r.Aux());
  r->ARM_PuttyImage(r->auxPlane);
  planes.push_back(r.Aux());
  r->ARM_OrientSmoothImage(r->imagePlane, r->auxPlane);
  planes.push_back(r.Image());
  planes.push_back(r.Aux());
  r->MakeForegroundMask(r->auxPlane);
  planes.push_back(r.Aux());
  planes.push_back(
      Plane{static_cast<uint8_t>(r->foregroundCount & 255), static_cast<uint8_t>(r->foregroundCount >> 8),
            static_cast<uint8_t>(r->foregroundCount >> 16), static_cast<uint8_t>(r->foregroundMean)});
  r->Binarise(r->imagePlane);
  planes.push_back(r.Image());
  for (int i = 0; i < extract::kSmoothingPasses; ++i) {
    r->OrientedSmoothPass(r->imagePlane);
    planes.push_back(r.Image());
  }
  r->Binarise(r->imagePlane);
  planes.push_back(r.Image());
  r->MajorityFilter(r->imagePlane);
  planes.push_back(r.Image());
  r->Thin(r->imagePlane);
  planes.push_back(r.Image());
  EXPECT_TRUE(r.CanaryIntact());
  return planes;
}

const char* const kPlaneNames[] = {"smoothed", "local mean", "normalised", "cleaned", "oriented smoothing",
                                   "coherence", "mask", "mask count and mean", "binary", "pass 1", "pass 2",
                                   "pass 3", "binary2", "majority", "skeleton"};

void ExpectSamePlanes(const Plane& image, int w, int h, CodePath path) {
  const auto want = FirstHalfPlanes(image, w, h, CodePath::kPlain);
  const auto got = FirstHalfPlanes(image, w, h, path);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(kPlaneNames[i]);
    ASSERT_EQ(FirstDifference(got[i], want[i]), -1);
  }
}

class StagePaths : public RowPaths {};

TEST_P(StagePaths, SameBytesOnOddSizes) {
  struct Size { int w, h; };
  constexpr Size kSizes[] = {{1, 1},   {5, 2},   {3, 43},  {43, 3},  {10, 30}, {13, 14},  {27, 40},
                             {28, 13}, {28, 40}, {29, 31}, {44, 27}, {45, 60}, {256, 20}, {301, 77}};
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    ExpectSamePlanes(RandomPlane(s.w, s.h, s.w * 7 + s.h), s.w, s.h, GetParam());
    // smooth content gives long runs of one orientation
    Plane ramp(static_cast<size_t>(s.w) * s.h);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        ramp[y * s.w + x] = static_cast<uint8_t>((x * 9 + y * 5 + x * y / 7) & 255);
    ExpectSamePlanes(ramp, s.w, s.h, GetParam());
  }
}

TEST_P(StagePaths, SameBytesOnRealImages) {
#if defined(__SANITIZE_ADDRESS__)
  const auto images = AllImages(3);
#else
  const auto images = AllImages();
#endif
  if (images.empty()) GTEST_SKIP() << "no fingerprint images at " << DataDir();
  for (const auto& [name, pixels] : images) {
    SCOPED_TRACE(name);
    ExpectSamePlanes(pixels, kWidth, kHeight, GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, StagePaths,
                         testing::Values(CodePath::kScalar, CodePath::kSse2, CodePath::kAvx2, CodePath::kAvx512),
                         PathName);

}  // namespace
}  // namespace fpalg::test
