// SPDX-License-Identifier: Apache-2.0
// The row smoother on every code path against the kernel-weighted mean as
// defined (RefSmoothPixel, from the kernel tables tap by tap): rows near
// the top and bottom, where zero rows stand in for those outside; rows fed
// widened to 16 bits as the drivers do; widths around the 32-pixel blocks;
// and orientation rows whose blocks take each way of summing (close
// orientations, wider spans, halves, kernel by kernel).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/orient_field.h"
#include "grey_stage_fixture.h"

namespace fpalg::test {
namespace {

class SmootherPaths : public testing::TestWithParam<CodePath> {};

// Orientation rows: a ramp of `num / den` orientations per pixel from
// `start` (turning past 119 to 0), or noise for den 0.
struct OrientPattern {
  const char* name;
  int start, num, den;
};
constexpr OrientPattern kPatterns[] = {
    {"constant", 17, 0, 1},      {"span under 32", 100, 31, 32}, {"span under 64", 90, 3, 2},
    {"halves", 5, 5, 2},         {"halves wider", 60, 4, 1},     {"kernel by kernel", 3, 5, 1},
    {"falling", 10, -7, 8},      {"noise", 0, 0, 0},
};

Plane OrientRow(const OrientPattern& p, int width, uint32_t seed) {
  Plane o(width);
  const Plane noise = RandomPlane(width, 1, seed);
  for (int x = 0; x < width; ++x) {
    const int v = p.den == 0 ? noise[x] % 120 : p.start + x * p.num / p.den;
    o[x] = static_cast<uint8_t>((v % 120 + 120) % 120);
  }
  return o;
}

// Row y of a plane of height h smoothed as the drivers call the smoother:
// rows outside the image null, the 13 rows as one block inside (and
// widened to 16 bits when `widened`), a scratch pad near the top and bottom.
Plane SmoothOneRow(const extract::RowSmoother& smoother, const Plane& plane, int w, int h, int y,
                   const Plane& orient, bool widened) {
  const unsigned char* rows[extract::kKernelRingRows];
  for (int i = 0; i < extract::kKernelRingRows; ++i) {
    const int r = y + i - extract::kKernelRadius;
    rows[i] = r >= 0 && r < h ? plane.data() + static_cast<long>(r) * w : nullptr;
  }
  const bool inner = y >= extract::kKernelRadius && y + extract::kKernelRadius < h;
  std::vector<uint16_t> wide(plane.begin(), plane.end());
  Plane pad(extract::kKernelRingRows * w), out(w);
  smoother.Smooth(rows, inner ? plane.data() + static_cast<long>(y) * w : nullptr, orient.data(), out.data(),
                  pad.data(), inner && widened ? wide.data() + static_cast<long>(y) * w : nullptr);
  return out;
}

Plane Expected(const Plane& plane, int w, int h, int y, const Plane& orient) {
  Plane want(w);
  for (int x = 0; x < w; ++x) want[x] = RefSmoothPixel(plane, w, h, y, x, orient[x]);
  return want;
}

TEST_P(SmootherPaths, RowsNearTheTopAndBottom) {
  // every row of short planes: the top and bottom six rows miss some of
  // their kernel's rows, planes under 13 rows miss rows on both sides
  struct Size { int w, h; };
  constexpr Size kSizes[] = {{38, 13}, {64, 20}, {256, 14}, {45, 8}, {97, 1}};
  for (const Size& s : kSizes) {
    const Plane plane = RandomPlane(s.w, s.h, s.w * 7 + s.h);
    const extract::RowSmoother smoother(s.w, GetParam());
    for (const OrientPattern& p : kPatterns) {
      for (int y = 0; y < s.h; ++y) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << " row " << y << " " << p.name);
        const Plane orient = OrientRow(p, s.w, y + 1);
        ASSERT_EQ(FirstDifference(SmoothOneRow(smoother, plane, s.w, s.h, y, orient, true),
                                  Expected(plane, s.w, s.h, y, orient)),
                  -1);
      }
    }
  }
}

TEST_P(SmootherPaths, InnerRowsWidenedOrNot) {
  // widths around one and two blocks of 32 inside the 6-column margins and
  // blocks that overlap at the end of the row; bright and dark extremes
  constexpr int kH = 13;
  for (int w : {37, 38, 39, 63, 64, 65, 70, 96, 97, 256, 301}) {
    const extract::RowSmoother smoother(w, GetParam());
    for (int fill : {-1, 0, 255}) {
      Plane plane = RandomPlane(w, kH, w);
      if (fill >= 0) {
        for (int i = 0; i < w * kH; ++i) plane[i] = i / w == 6 ? static_cast<uint8_t>(255 - fill) : fill;
      }
      for (const OrientPattern& p : kPatterns) {
        const Plane orient = OrientRow(p, w, w + fill);
        const Plane want = Expected(plane, w, kH, 6, orient);
        for (bool widened : {false, true}) {
          SCOPED_TRACE(testing::Message() << "width " << w << " fill " << fill << " " << p.name
                                          << (widened ? " widened" : ""));
          ASSERT_EQ(FirstDifference(SmoothOneRow(smoother, plane, w, kH, 6, orient, widened), want), -1);
        }
      }
    }
  }
}

std::string PathName(const testing::TestParamInfo<CodePath>& info) { return CodePathName(info.param); }

INSTANTIATE_TEST_SUITE_P(Paths, SmootherPaths,
                         testing::Values(CodePath::kPlain, CodePath::kScalar, CodePath::kSse2, CodePath::kAvx2,
                                         CodePath::kAvx512),
                         PathName);

}  // namespace
}  // namespace fpalg::test
