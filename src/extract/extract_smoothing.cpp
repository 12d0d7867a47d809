// The first stages of the extraction: the 3 x 3 mean of the image plane (in
// place), the 9 x 9 local mean into the auxiliary plane, and the contrast
// normalisation that replaces the local mean by the stretched image. The image
// plane keeps the 3 x 3 mean.
#include <array>
#include <cstdlib>

#include "extract/ext_structure.h"
#include "extract/extract_divide.h"
#include "extract/extract_paths.h"
#include "extract/extract_window.h"
#include "extract/params.h"

using namespace fpalg::extract;

void _ext_Structure::Mean3x3() {
  if (ActiveStagePath() == StagePath::kPlain) {
    ClippedMean<kMean3Radius>(imagePlane, imagePlane, height, width, work);
  } else {
    ClippedMeanRows<kMean3Radius>(imagePlane, imagePlane, height, width, work);
  }
}

void _ext_Structure::LocalMean9x9() {
  if (ActiveStagePath() == StagePath::kPlain) {
    ClippedMean<kLocalMeanRadius>(imagePlane, auxPlane, height, width, work);
  } else {
    ClippedMeanRows<kLocalMeanRadius>(imagePlane, auxPlane, height, width, work);
  }
}

namespace {

// Stretches v from [lo, hi] around the local mean M (lo = M - D, hi = M + D,
// clipped to 0..255) to the full grey range.
inline unsigned char Stretch(int v, int localMean, int deviation) {
  const int lo = std::max(0, localMean - deviation);
  const int hi = std::min(255, localMean + deviation);
  if (hi == lo) return static_cast<unsigned char>(v);
  if (v <= lo) return 0;
  if (v >= hi) return 255;
  return static_cast<unsigned char>((v - lo) * 255 / (hi - lo));
}

// The stretch divides (v - lo) 255 <= 254 x 255 by hi - lo = 1..255; with
// k = 24 every n e stays below 255 d <= 2^24 (see ExactDivisor).
constexpr int kStretchShift = 24;
constexpr auto kStretchMul = [] {
  std::array<uint32_t, 256> m{};
  for (int d = 1; d < 256; ++d) m[d] = static_cast<uint32_t>(ExactDivisor(d, kStretchShift).mul);
  return m;
}();
constexpr bool StretchExact() {
  for (int d = 1; d < 256; ++d)
    if (ExactDivisor(d, kStretchShift).limit < 255u * 255u) return false;
  return true;
}
static_assert(StretchExact());

// Stretch without branches (the cases mispredict): v clamped to [lo, hi]
// maps to 0 at lo and exactly 255 at hi.
inline unsigned char StretchFast(int v, int localMean, int deviation) {
  const int lo = std::max(0, localMean - deviation);
  const int hi = std::min(255, localMean + deviation);
  const int d = hi - lo;
  const int t = std::min(std::max(v - lo, 0), d);
  const int q = static_cast<int>((static_cast<uint64_t>(t * 255) * kStretchMul[d]) >> kStretchShift);
  return static_cast<unsigned char>(d == 0 ? v : q);
}

// The deviation divides a window sum n <= 255 d by its pixel count d <=
// 129^2; with k = 37, n e < 255 d^2 < 2^37.
constexpr int kDeviationShift = 37;
static_assert(255ull * (2 * kDeviationRadius + 1) * (2 * kDeviationRadius + 1) * (2 * kDeviationRadius + 1) *
                  (2 * kDeviationRadius + 1) < (1ull << kDeviationShift));

}  // namespace

// The same with the divisions as multiplications: the pixel count of a
// column's window changes only in the rows near the top and bottom, so each
// column keeps the multiplier of its last count.
void _ext_Structure::NormaliseContrastFast() {
  const unsigned char* image = imagePlane;
  unsigned char* aux = auxPlane;
  const int w = width;
  // after the column sums and the ring of ForEachWindowSum
  const long ringBytes = 4L * w + static_cast<long>(std::min(2 * kDeviationRadius + 1, static_cast<int>(height))) * w;
  auto* lastCount = reinterpret_cast<int32_t*>(AlignScratch(AlignScratch(work) + ringBytes));
  auto* mul = reinterpret_cast<uint64_t*>(lastCount + w + (w & 1));
  std::fill(lastCount, lastCount + w, 0);
  ForEachWindowSum<kDeviationRadius>(
      height, width, work,
      [&](int row, unsigned char* terms) {
        const unsigned char* v = image + static_cast<long>(row) * w;
        const unsigned char* m = aux + static_cast<long>(row) * w;
        for (int x = 0; x < w; ++x) terms[x] = static_cast<unsigned char>(std::abs(v[x] - m[x]));
      },
      [&](int y, int x, int32_t sum, int count) {
        if (lastCount[x] != count) {
          lastCount[x] = count;
          mul[x] = ExactDivisor(count, kDeviationShift).mul;
        }
        const long i = static_cast<long>(y) * w + x;
        const int deviation = static_cast<int>((static_cast<uint64_t>(sum) * mul[x]) >> kDeviationShift);
        aux[i] = StretchFast(image[i], aux[i], deviation);
      });
}

void _ext_Structure::NormaliseContrast() {
  if (ActiveStagePath() != StagePath::kPlain) {
    NormaliseContrastFast();
    return;
  }
  const unsigned char* image = imagePlane;
  unsigned char* aux = auxPlane;
  const int w = width;
  // D is the mean of |v - M| over the clipped 129 x 129 window; the ring
  // keeps the deviations of the rows whose local means are already replaced.
  ForEachWindowSum<kDeviationRadius>(
      height, width, work,
      [&](int row, unsigned char* terms) {
        const unsigned char* v = image + static_cast<long>(row) * w;
        const unsigned char* m = aux + static_cast<long>(row) * w;
        for (int x = 0; x < w; ++x) terms[x] = static_cast<unsigned char>(std::abs(v[x] - m[x]));
      },
      [&](int y, int x, int32_t sum, int count) {
        const long i = static_cast<long>(y) * w + x;
        aux[i] = Stretch(image[i], aux[i], sum / count);
      });
}
