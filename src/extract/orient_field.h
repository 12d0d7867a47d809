// The orientation field shared by the orientation stage and the oriented
// smoothing passes: the structure tensor of a plane's gradients summed over a
// clipped 25 x 25 window (rows top to bottom, incrementally), the orientation
// and coherence of one window, and the smoothing of a row along its
// orientations with the directional kernels.
#pragma once

#include <cstdint>

#include "extract/params.h"

namespace fpalg::extract {

// Ridge orientation 0..119 of a window's gradient sums Sxx, Syy, Sxy.
int WindowOrientation(int32_t sxx, int32_t syy, int32_t sxy);

// Coherence 0..255 of a window: about 255 sqrt((Sxx - Syy)^2 + 4 Sxy^2) / (Sxx + Syy),
// 0 when the gradient energy is too small.
int WindowCoherence(int32_t sxx, int32_t syy, int32_t sxy);

// Gradient window sums of a source plane, moved down one output row at a
// time. Keeps a ring of the 27 source rows that the sums still need, so the
// caller may overwrite a source row once its output row is reached.
class TensorScan {
 public:
  // Scratch bytes from an 8-byte aligned start: three column-sum arrays and the ring.
  static long ScratchBytes(int width) { return (12L + kTensorRingRows) * width; }

  // scratch must be 8-byte aligned. Copies the first 13 source rows and adds
  // gradient rows 1 to 11.
  TensorScan(const unsigned char* source, int height, int width, unsigned char* scratch);

  // Brings the sums to the window of output row y (call for y = 0, 1, 2, ...).
  // Afterwards Row(r) is valid for y - 13 <= r <= y + 13 inside the plane.
  void Advance(int y);

  // Calls f(x, sxx, syy, sxy) for x = 0 .. width - 1, left to right.
  template <class F>
  void ForEachColumn(F f) const;

  const unsigned char* Row(int r) const {
    return ring_ + static_cast<long>(r % kTensorRingRows) * width_;
  }

  // First byte after this scan's scratch.
  unsigned char* End() const { return ring_ + static_cast<long>(kTensorRingRows) * width_; }

 private:
  void CopyRow(int r);
  void AddGradientRow(int r, int sign);

  const unsigned char* source_;
  int height_, width_;
  int32_t* sxx_;
  int32_t* syy_;
  int32_t* sxy_;
  unsigned char* ring_;
};

template <class F>
void TensorScan::ForEachColumn(F f) const {
  // gradient columns are 1 .. width - 2; the window is columns t - 12 .. t + 12
  const int last = width_ - 2;
  int32_t xx = 0, yy = 0, xy = 0;
  for (int c = 1; c <= last && c < kTensorRadius; ++c) {
    xx += sxx_[c];
    yy += syy_[c];
    xy += sxy_[c];
  }
  for (int t = 0; t < width_; ++t) {
    const int in = t + kTensorRadius;
    const int out = t - kTensorRadius - 1;
    if (in >= 1 && in <= last) {
      xx += sxx_[in];
      yy += syy_[in];
      xy += sxy_[in];
    }
    if (out >= 1) {
      xx -= sxx_[out];
      yy -= syy_[out];
      xy -= sxy_[out];
    }
    f(t, xx, yy, xy);
  }
}

// Writes row y of the smoothed image into out: each pixel the kernel-weighted
// mean along its orientation orient[x]. rows[dy + 6] is the unsmoothed row
// y + dy, or null outside the image; only pixels inside the image count, in
// the sum and in the divisor.
void SmoothRowAlongOrientation(const unsigned char* const rows[kKernelRingRows],
                               const unsigned char* orient, int width, unsigned char* out);

}  // namespace fpalg::extract
