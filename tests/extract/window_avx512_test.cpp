// SPDX-License-Identifier: Apache-2.0
// The AVX-512 forms of the window stages and of the thinning against the
// plain path, stage by stage on random planes whose widths sit on either side
// of the 16-, 32- and 64-pixel steps (and below the 129-pixel deviation
// window), each within its scratch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "extract/extract_window_avx512.h"
#include "grey_stage_fixture.h"
#include "util/code_path.h"

namespace fpalg::test {
namespace {

struct StageCase {
  const char* name;
  std::function<void(StageRecord&)> run;
};

// Coherence-like values spread around the mask's threshold, in blobs.
Plane Blobs(int w, int h, uint32_t seed) {
  const Plane noise = RandomPlane(w, h, seed);
  Plane p(noise.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>(((x / 9 + y / 7) % 3) * 60 + noise[y * w + x] % 50);
  return p;
}

const StageCase kStages[] = {
    {"3 x 3 mean", [](StageRecord& r) { r->Mean3x3(r->imagePlane); }},
    {"9 x 9 mean", [](StageRecord& r) { r->LocalMean9x9(r->imagePlane, r->auxPlane); }},
    {"contrast", [](StageRecord& r) {
       r->LocalMean9x9(r->imagePlane, r->auxPlane);
       r->NormaliseContrast(r->imagePlane, r->auxPlane);
     }},
    {"mask", [](StageRecord& r) {
       r.SetAux(Blobs(r.width(), r.height(), 7));
       r->MakeForegroundMask(r->auxPlane);
       // the statistics travel in the image plane's first bytes
       const int32_t stats[2] = {r->foregroundCount, r->foregroundMean};
       std::memcpy(r->imagePlane, stats, std::min<long>(sizeof stats, r.Bytes()));
     }},
    {"binarise", [](StageRecord& r) { r->Binarise(r->imagePlane); }},
    {"majority", [](StageRecord& r) { r->MajorityFilter(r->imagePlane); }},
    {"thinning", [](StageRecord& r) {
       r->MajorityFilter(r->imagePlane);
       r->Thin(r->imagePlane);
     }},
};

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{15, 9},  {16, 3},  {17, 40}, {31, 12}, {32, 33}, {33, 2},   {63, 70},
                           {64, 5},  {65, 31}, {96, 4},  {127, 19}, {128, 140}, {130, 66}, {200, 3}};

std::pair<Plane, Plane> RunOn(const StageCase& stage, const Plane& image, Size s, CodePath path, bool* intact) {
  StageRecord r(s.w, s.h);
  r->path = path;
  r.SetImage(image);
  r.SetAux(Plane(image.size(), 0));
  stage.run(r);
  *intact = r.CanaryIntact();
  return {r.Image(), r.Aux()};
}

TEST(WindowStagesAvx512, SameBytesAsPlainAcrossVectorSteps) {
  if (UsableCodePath(CodePath::kAvx512) != CodePath::kAvx512) GTEST_SKIP() << "CPU lacks AVX-512";
  for (const StageCase& stage : kStages) {
    SCOPED_TRACE(stage.name);
    for (const Size& s : kSizes) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
      const Plane image = RandomPlane(s.w, s.h, static_cast<uint32_t>(s.w * 31 + s.h));
      bool plainIntact = false, fastIntact = false;
      const auto want = RunOn(stage, image, s, CodePath::kPlain, &plainIntact);
      const auto got = RunOn(stage, image, s, CodePath::kAvx512, &fastIntact);
      EXPECT_TRUE(fastIntact) << "wrote past its scratch";
      ASSERT_EQ(FirstDifference(got.first, want.first), -1);
      ASSERT_EQ(FirstDifference(got.second, want.second), -1);
    }
  }
}

#if FPALG_X86_64
TEST(WindowStagesAvx512, LaneDivisorsMatchTrueDivision) {
  // every window size of the means up to 11 x 11, every sum of its terms
  for (int d = 2; d <= 121; ++d) {
    const extract::LaneDivisor l = extract::LaneDivisorFor(d);
    for (uint32_t s = 0; s <= 255u * d; ++s) {
      ASSERT_EQ(((s * l.mul) >> 16) >> l.shift, s / d) << "d " << d << ", s " << s;
    }
  }
  // a power of two, whose multiplier 2^16 would not fit, shifts instead
  EXPECT_EQ(extract::LaneDivisorFor(4).mul, 16384);
  EXPECT_EQ(extract::LaneDivisorFor(4).shift, 0);
}
#endif

}  // namespace
}  // namespace fpalg::test
