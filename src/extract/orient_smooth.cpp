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

void _ext_Structure::ARM_OrientSmoothImage(unsigned char* image, unsigned char* aux) {
  const int h = height, w = width;
  unsigned char* scratch = AlignScratch(work);
  TensorScan scan(aux, h, w, scratch);
  // ring of the unsmoothed image rows y - 6 .. y + 6, then the orientation row
  unsigned char* imageRing = scan.End();
  unsigned char* orient = imageRing + static_cast<long>(kKernelRingRows) * w;
  auto ringRow = [&](int r) { return imageRing + static_cast<long>(r % kKernelRingRows) * w; };
  auto copyImageRow = [&](int r) {
    std::copy(image + static_cast<long>(r) * w, image + static_cast<long>(r + 1) * w, ringRow(r));
  };
  for (int r = 0; r < kKernelRadius && r < h; ++r) copyImageRow(r);

  const unsigned char* rows[kKernelRingRows];
  for (int y = 0; y < h; ++y) {
    if (y + kKernelRadius < h) copyImageRow(y + kKernelRadius);
    scan.Advance(y);
    // aux row y is no longer needed as a source: the ring holds rows up to y + 13
    unsigned char* coherence = aux + static_cast<long>(y) * w;
    scan.ForEachColumn([&](int x, int32_t sxx, int32_t syy, int32_t sxy) {
      orient[x] = static_cast<unsigned char>(WindowOrientation(sxx, syy, sxy));
      coherence[x] = static_cast<unsigned char>(WindowCoherence(sxx, syy, sxy));
    });
    for (int i = 0; i < kKernelRingRows; ++i) {
      const int r = y + i - kKernelRadius;
      rows[i] = r >= 0 && r < h ? ringRow(r) : nullptr;
    }
    SmoothRowAlongOrientation(rows, orient, w, image + static_cast<long>(y) * w);
  }
}
