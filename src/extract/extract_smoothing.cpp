// The first stages of the extraction: the 3 x 3 mean of the image plane (in
// place), the 9 x 9 local mean into the auxiliary plane, and the contrast
// normalisation that replaces the local mean by the stretched image. The image
// plane keeps the 3 x 3 mean.
#include <cstdlib>

#include "extract/ext_structure.h"
#include "extract/extract_window.h"
#include "extract/params.h"

using namespace fpalg::extract;

void _ext_Structure::Mean3x3() {
  ClippedMean<kMean3Radius>(imagePlane, imagePlane, height, width, work);
}

void _ext_Structure::LocalMean9x9() {
  ClippedMean<kLocalMeanRadius>(imagePlane, auxPlane, height, width, work);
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

}  // namespace

void _ext_Structure::NormaliseContrast() {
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
