// Structure tensor window sums, window orientation and coherence, and the
// smoothing of one row along its orientations (see orient_field.h).
#include "extract/orient_field.h"

#include <algorithm>

#include "extract/geometry/geometry.h"
#include "extract/orient_kernels.h"

namespace fpalg::extract {

int WindowOrientation(int32_t sxx, int32_t syy, int32_t sxy) {
  const int32_t a = (sxx + kSumRounding) / kOrientScale;
  const int32_t b = (syy + kSumRounding) / kOrientScale;
  const int32_t c = (sxy + kSumRounding) / kOrientScale;
  // doubled-angle gradient vector (Sxx - Syy, 2 Sxy); the ridge runs across it
  return xRQ42_Orient(a - b, 2 * c);
}

int WindowCoherence(int32_t sxx, int32_t syy, int32_t sxy) {
  const int32_t a = (sxx + kSumRounding) / kCoherenceScale;
  const int32_t b = (syy + kSumRounding) / kCoherenceScale;
  if (a + b < kCoherenceMinEnergy) return 0;  // too little gradient energy to judge
  const int64_t a4 = a >> 2;
  const int64_t b4 = b >> 2;
  const int64_t n = (a4 + b4) * (a4 + b4) / kCoherenceNorm;
  const int64_t c4 = (((sxy + kSumRounding) / kCoherenceScale) >> 2) * 2;
  if (n == 0) return 0;
  return xRQ42_SqrtCoh(((a4 - b4) * (a4 - b4) + c4 * c4) / n);
}

TensorScan::TensorScan(const unsigned char* source, int height, int width, unsigned char* scratch)
    : source_(source), height_(height), width_(width) {
  sxx_ = reinterpret_cast<int32_t*>(scratch);
  syy_ = sxx_ + width;
  sxy_ = syy_ + width;
  ring_ = reinterpret_cast<unsigned char*>(sxy_ + width);
  std::fill(sxx_, sxx_ + 3L * width, 0);
  for (int r = 0; r <= kTensorRadius && r < height; ++r) CopyRow(r);
  for (int r = 1; r < kTensorRadius && r <= height - 2; ++r) AddGradientRow(r, +1);
}

void TensorScan::Advance(int y) {
  // the window holds gradient rows y - 12 .. y + 12 (those with gradients)
  if (y >= kTensorRadius + 2) AddGradientRow(y - kTensorRadius - 1, -1);
  if (y + kTensorRadius + 1 < height_) CopyRow(y + kTensorRadius + 1);
  if (y + kTensorRadius <= height_ - 2) AddGradientRow(y + kTensorRadius, +1);
}

void TensorScan::CopyRow(int r) {
  std::copy(source_ + static_cast<long>(r) * width_, source_ + static_cast<long>(r + 1) * width_,
            ring_ + static_cast<long>(r % kTensorRingRows) * width_);
}

void TensorScan::AddGradientRow(int r, int sign) {
  const unsigned char* p = Row(r - 1);
  const unsigned char* c = Row(r);
  const unsigned char* n = Row(r + 1);
  for (int x = 1; x <= width_ - 2; ++x) {
    const int32_t gx = (p[x + 1] + 4 * c[x + 1] + n[x + 1]) - (p[x - 1] + 4 * c[x - 1] + n[x - 1]);
    const int32_t gy = (n[x - 1] + 4 * n[x] + n[x + 1]) - (p[x - 1] + 4 * p[x] + p[x + 1]);
    sxx_[x] += sign * (gx * gx);
    syy_[x] += sign * (gy * gy);
    sxy_[x] += sign * (gx * gy);
  }
}

namespace {

inline int TapDy(int t) { return (KEY_G_xYX[t] >> 4) - kKernelRadius; }
inline int TapDx(int t) { return (KEY_G_xYX[t] & 15) - kKernelRadius; }

// Near the border only the pixels inside the image count, in the sum and in
// the divisor; the centre always counts.
unsigned char SmoothClipped(const unsigned char* const rows[kKernelRingRows], int o, int x,
                            int width) {
  int32_t sum = KEY_G_xW0[o] * rows[kKernelRadius][x];
  int32_t total = KEY_G_xW0[o];
  for (int t = KEY_G_xOfst[o]; t < KEY_G_xOfst[o + 1]; ++t) {
    const int dy = TapDy(t), dx = TapDx(t), w = KEY_G_xW[t];
    const unsigned char* a = rows[kKernelRadius + dy];
    const unsigned char* b = rows[kKernelRadius - dy];
    if (a && x + dx >= 0 && x + dx < width) {
      sum += w * a[x + dx];
      total += w;
    }
    if (b && x - dx >= 0 && x - dx < width) {
      sum += w * b[x - dx];
      total += w;
    }
  }
  return static_cast<unsigned char>(sum / total);
}

// Every tap pixel inside: the weights add up to the constant divisor.
inline unsigned char SmoothInterior(const unsigned char* const rows[kKernelRingRows], int o, int x) {
  int32_t sum = KEY_G_xW0[o] * rows[kKernelRadius][x];
  for (int t = KEY_G_xOfst[o]; t < KEY_G_xOfst[o + 1]; ++t) {
    const int dy = TapDy(t), dx = TapDx(t);
    sum += KEY_G_xW[t] * (rows[kKernelRadius + dy][x + dx] + rows[kKernelRadius - dy][x - dx]);
  }
  return static_cast<unsigned char>(sum / kKernelTotal);
}

}  // namespace

void SmoothRowAlongOrientation(const unsigned char* const rows[kKernelRingRows],
                               const unsigned char* orient, int width, unsigned char* out) {
  bool allRows = true;
  for (int i = 0; i < kKernelRingRows; ++i) allRows = allRows && rows[i] != nullptr;
  for (int x = 0; x < width; ++x) {
    const bool interior = allRows && x >= kKernelRadius && x < width - kKernelRadius;
    out[x] = interior ? SmoothInterior(rows, orient[x], x) : SmoothClipped(rows, orient[x], x, width);
  }
}

}  // namespace fpalg::extract
