// SPDX-License-Identifier: Apache-2.0
// Image cleanup: a 3 x 3 mean of one grey plane in place, so that single-pixel
// noise does not disturb the gradients of the orientation stage. Every output
// is the mean of the plane as it was on entry (the window ring keeps the rows).
#include "extract/ext_structure.h"
#include "extract/extract_window.h"
#include "extract/extract_window_avx512.h"
#include "extract/params.h"

void _ext_Structure::ARM_PuttyImage(unsigned char* plane) {
  // divisors 9 inside, 6 along the edges, 4 in the corners: the clipped window
  using namespace fpalg::extract;
  using fpalg::CodePath;
#if FPALG_X86_64
  if (path >= CodePath::kAvx512 && height >= 2 && width >= 2) {
    ClippedMeanRowsAvx512<kMean3Radius>(plane, plane, height, width, work);
    return;
  }
#endif
  if (path == CodePath::kPlain) {
    ClippedMean<kMean3Radius>(plane, plane, height, width, work);
  } else {
    ClippedMeanRows<kMean3Radius>(plane, plane, height, width, work);
  }
}
