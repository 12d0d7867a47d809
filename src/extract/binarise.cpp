// From the enhanced grey image to a clean binary one, all in place on the
// image plane: the 11 x 11 local-mean threshold (ridges 0, valleys 255), one
// pass of smoothing along the plane's own orientation field, and the 3 x 3
// majority filter that also frames the image with background.
#include "extract/ext_structure.h"
#include "extract/extract_window.h"
#include "extract/orient_field.h"
#include "extract/params.h"

using namespace fpalg::extract;

void _ext_Structure::Binarise() {
  unsigned char* plane = imagePlane;
  const int w = width;
  ForEachWindowSum<kBinariseRadius>(
      height, width, work,
      [&](int row, unsigned char* terms) {
        std::memcpy(terms, plane + static_cast<long>(row) * w, w);
      },
      [&](int y, int x, int32_t sum, int count) {
        // at least as bright as the local mean: valley
        unsigned char& v = plane[static_cast<long>(y) * w + x];
        v = v * count >= sum ? 255 : 0;
      });
}

void _ext_Structure::OrientedSmoothPass() {
  const int h = height, w = width;
  unsigned char* plane = imagePlane;
  unsigned char* scratch = AlignScratch(work);
  // the ring of 27 rows serves the gradients and the kernels: each pass reads
  // only the plane as it was when the pass started
  TensorScan scan(plane, h, w, scratch);
  unsigned char* orient = scan.End();
  auto* sxx = reinterpret_cast<int32_t*>(AlignScratch(orient + w));
  int32_t* syy = sxx + w;
  int32_t* sxy = syy + w;
  unsigned char* pad = reinterpret_cast<unsigned char*>(sxy + w);  // 13 rows for the top and bottom
  const StagePath path = ActiveStagePath();
  const RowSmoother smoother(w, path);
  const unsigned char* rows[kKernelRingRows];
  for (int y = 0; y < h; ++y) {
    scan.Advance(y);
    if (path == StagePath::kAvx2) {
      scan.RowSums(sxx, syy, sxy);
      RowOrientations(sxx, syy, sxy, w, orient, path);
    } else {
      scan.ForEachColumn([&](int x, int32_t xx, int32_t yy, int32_t xy) {
        orient[x] = static_cast<unsigned char>(WindowOrientation(xx, yy, xy));
      });
    }
    for (int i = 0; i < kKernelRingRows; ++i) {
      const int r = y + i - kKernelRadius;
      rows[i] = r >= 0 && r < h ? scan.Row(r) : nullptr;
    }
    const bool inner = y >= kKernelRadius && y + kKernelRadius < h;
    smoother.Smooth(rows, inner ? scan.Block13(y) : nullptr, orient, plane + static_cast<long>(y) * w, pad);
  }
}

void _ext_Structure::MajorityFilter() {
  unsigned char* plane = imagePlane;
  const int h = height, w = width;
  ForEachWindowSum<1>(
      height, width, work,
      [&](int row, unsigned char* terms) {
        std::memcpy(terms, plane + static_cast<long>(row) * w, w);
      },
      [&](int y, int x, int32_t sum, int) {
        // the outermost rows and columns become background, so thinning
        // never needs a neighbour outside the image
        const bool frame = y == 0 || y == h - 1 || x == 0 || x == w - 1;
        plane[static_cast<long>(y) * w + x] = frame || sum > kMajorityLimit ? 255 : 0;
      });
}
