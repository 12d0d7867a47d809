// SPDX-License-Identifier: Apache-2.0
// The orientation stage: from the gradients of the cleaned, contrast-normalised
// plane (aux) it takes each pixel's ridge orientation and coherence, writes the
// coherence over aux and smooths the image plane along the orientation, in
// place, one row at a time.
#include <algorithm>

#include "extract/ext_structure.h"
#include "extract/extract_window.h"
#include "extract/orient_field.h"
#include "extract/params.h"

using namespace fpalg::extract;
using fpalg::CodePath;

void _ext_Structure::ARM_OrientSmoothImage(unsigned char* image, unsigned char* aux) {
  const int h = height, w = width;
  unsigned char* scratch = AlignScratch(work);
  TensorScan scan(aux, h, w, scratch, path);
  // ring of the unsmoothed image rows y - 6 .. y + 6, every row in slots
  // r mod 13 and r mod 13 + 13 so that the 13 rows also lie one after the
  // other; then the orientation row
  unsigned char* imageRing = scan.End();
  unsigned char* orient = imageRing + 2L * kKernelRingRows * w;
  // the fast path takes the window sums of a row first, then all orientations
  auto* sxx = reinterpret_cast<int32_t*>(AlignScratch(orient + w));
  int32_t* syy = sxx + w;
  int32_t* sxy = syy + w;
  unsigned char* pad = reinterpret_cast<unsigned char*>(sxy + w);  // 13 rows for the top and bottom
  // the vector sums read the ring's rows widened to 16 bits
  const bool widen = path >= CodePath::kAvx2;
  WideRows wide(reinterpret_cast<uint16_t*>(AlignScratch(pad + static_cast<long>(kKernelRingRows) * w)), w);
  auto ringRow = [&](int r) { return imageRing + static_cast<long>(r % kKernelRingRows) * w; };
  auto copyImageRow = [&](int r) {
    const unsigned char* src = image + static_cast<long>(r) * w;
    std::copy(src, src + w, ringRow(r));
    std::copy(src, src + w, ringRow(r) + static_cast<long>(kKernelRingRows) * w);
    if (widen) wide.Put(r, src);
  };
  for (int r = 0; r < kKernelRadius && r < h; ++r) copyImageRow(r);

  std::unique_ptr<RowSmoother> own;
  const RowSmoother& smoother = SmootherFor(w, path, &own);
  const unsigned char* rows[kKernelRingRows];
  for (int y = 0; y < h; ++y) {
    if (y + kKernelRadius < h) copyImageRow(y + kKernelRadius);
    scan.Advance(y);
    // aux row y is no longer needed as a source: the ring holds rows up to y + 13
    unsigned char* coherence = aux + static_cast<long>(y) * w;
    if (path != CodePath::kPlain) {
      scan.RowSums(sxx, syy, sxy);
      RowOrientations(sxx, syy, sxy, w, orient, path);
      RowCoherences(sxx, syy, sxy, w, coherence, path);
    } else {
      scan.ForEachColumn([&](int x, int32_t xx, int32_t yy, int32_t xy) {
        orient[x] = static_cast<unsigned char>(WindowOrientation(xx, yy, xy));
        coherence[x] = static_cast<unsigned char>(WindowCoherence(xx, yy, xy));
      });
    }
    for (int i = 0; i < kKernelRingRows; ++i) {
      const int r = y + i - kKernelRadius;
      rows[i] = r >= 0 && r < h ? ringRow(r) : nullptr;
    }
    const bool inner = y >= kKernelRadius && y + kKernelRadius < h;
    const unsigned char* block =
        inner ? imageRing + static_cast<long>((y - kKernelRadius) % kKernelRingRows + kKernelRadius) * w
              : nullptr;
    smoother.Smooth(rows, block, orient, image + static_cast<long>(y) * w, pad,
                    inner && widen ? wide.Block13(y) : nullptr);
  }
}
