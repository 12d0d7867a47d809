// SPDX-License-Identifier: Apache-2.0
// Structure tensor window sums, window orientation and coherence, and the
// smoothing of one row along its orientations (see orient_field.h).
#include "extract/orient_field.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "extract/geometry/geometry.h"
#include "extract/orient_kernels.h"

namespace fpalg::extract {

namespace {

// The quadrant fold of xRQ42_Orient as a table: [code][a], code 0 for
// gx <= 0 and gy <= 0, 1 for gx <= 0 and gy > 0, 2 for gx > 0 and gy < 0,
// 3 for gx > 0 and gy >= 0.
struct OrientFold {
  uint8_t v[4][31];
  constexpr OrientFold() : v() {
    for (int a = 0; a <= 30; ++a) {
      v[0][a] = static_cast<uint8_t>(a);
      v[1][a] = static_cast<uint8_t>(a == 0 ? 0 : 120 - a);
      v[2][a] = static_cast<uint8_t>(60 - a);
      v[3][a] = static_cast<uint8_t>(a + 60);
    }
  }
};
constexpr OrientFold kFold;

// xRQ42_Orient with one 32-bit division: the larger component always scales
// to 49, so only the smaller one needs dividing. Valid for |gx|, |gy| < 2^31 / 49.
inline int OrientOfVector(int32_t gx, int32_t gy) {
  const int32_t ax = gx < 0 ? -gx : gx;
  const int32_t ay = gy < 0 ? -gy : gy;
  int index = ay * 50 + ax;
  if (ax >= 50 || ay >= 50) {
    const int32_t big = ax >= ay ? ax : ay;
    const int32_t small = ax >= ay ? ay : ax;
    const int32_t q = (49 * small + big / 2) / big;
    index = ax >= ay ? q * 50 + 49 : 49 * 50 + q;
  }
  const int a = rqAtans2[index];  // half the angle of the folded vector
  const int code = gx > 0 ? 2 + (gy >= 0) : (gy > 0);
  return kFold.v[code][a];
}

}  // namespace

int WindowOrientation(int32_t sxx, int32_t syy, int32_t sxy) {
  const int32_t a = (sxx + kSumRounding) / kOrientScale;
  const int32_t b = (syy + kSumRounding) / kOrientScale;
  const int32_t c = (sxy + kSumRounding) / kOrientScale;
  // doubled-angle gradient vector (Sxx - Syy, 2 Sxy); the ridge runs across it.
  // Window sums stay below 625 (6 x 255)^2, so both components stay below 2^23.
  return OrientOfVector(a - b, 2 * c);
}

int WindowCoherence(int32_t sxx, int32_t syy, int32_t sxy) {
  const int32_t a = (sxx + kSumRounding) / kCoherenceScale;
  const int32_t b = (syy + kSumRounding) / kCoherenceScale;
  if (a + b < kCoherenceMinEnergy) return 0;  // too little gradient energy to judge
  // a, b < 2^16 for every window sum, so the squares below fit in 32 bits
  const int32_t a4 = a >> 2;
  const int32_t b4 = b >> 2;
  const int32_t n = (a4 + b4) * (a4 + b4) / kCoherenceNorm;
  const int32_t c4 = (((sxy + kSumRounding) / kCoherenceScale) >> 2) * 2;
  if (n == 0) return 0;
  const uint32_t spread = static_cast<uint32_t>((a4 - b4) * (a4 - b4)) + static_cast<uint32_t>(c4 * c4);
  return xRQ42_SqrtCoh(spread / static_cast<uint32_t>(n));
}

TensorScan::TensorScan(const unsigned char* source, int height, int width, unsigned char* scratch,
                       CodePath path)
    : source_(source), height_(height), width_(width), path_(path) {
  sxx_ = reinterpret_cast<int32_t*>(scratch);
  syy_ = sxx_ + width;
  sxy_ = syy_ + width;
  ring_ = reinterpret_cast<unsigned char*>(sxy_ + width);
  std::fill(sxx_, sxx_ + 3L * width, 0);
  for (int r = 0; r <= kTensorRadius && r < height; ++r) CopyRow(r);
  for (int r = 1; r < kTensorRadius && r <= height - 2; ++r) AddGradientRow<+1>(r);
}

void TensorScan::Advance(int y) {
  // the window holds gradient rows y - 12 .. y + 12 (those with gradients)
#if FPALG_X86_64
  if (path_ >= CodePath::kAvx2 && y >= kTensorRadius + 2 && y + kTensorRadius + 1 < height_) {
    // row y + 13 still lies unchanged in the source: the entering gradient
    // row reads it there before it replaces row y - 14 in the ring
    const int out = y - kTensorRadius - 1, in = y + kTensorRadius;
    auto swap = path_ >= CodePath::kAvx512 ? SwapGradientProductsAvx512 : SwapGradientsAvx2;
    swap(Row(out - 1), Row(out), Row(out + 1), Row(in - 1), Row(in),
         source_ + static_cast<long>(in + 1) * width_, width_, sxx_, syy_, sxy_);
    CopyRow(in + 1);
    return;
  }
#endif
  if (y >= kTensorRadius + 2) AddGradientRow<-1>(y - kTensorRadius - 1);
  if (y + kTensorRadius + 1 < height_) CopyRow(y + kTensorRadius + 1);
  if (y + kTensorRadius <= height_ - 2) AddGradientRow<+1>(y + kTensorRadius);
}

void TensorScan::CopyRow(int r) {
  const unsigned char* src = source_ + static_cast<long>(r) * width_;
  unsigned char* dst = ring_ + static_cast<long>(r % kTensorRingRows) * width_;
  std::copy(src, src + width_, dst);
  std::copy(src, src + width_, dst + static_cast<long>(kTensorRingRows) * width_);
}

namespace {

// Adds kSign times the gradient products of the row c (between p and n) to
// the column sums, columns 1 .. width - 2.
template <int kSign>
__attribute__((always_inline)) inline void AddGradientProducts(const unsigned char* __restrict p,
                                                               const unsigned char* __restrict c,
                                                               const unsigned char* __restrict n, int width,
                                                               int32_t* __restrict xx, int32_t* __restrict yy,
                                                               int32_t* __restrict xy) {
  for (int x = 1; x <= width - 2; ++x) {
    const int32_t gx = (p[x + 1] + 4 * c[x + 1] + n[x + 1]) - (p[x - 1] + 4 * c[x - 1] + n[x - 1]);
    const int32_t gy = (n[x - 1] + 4 * n[x] + n[x + 1]) - (p[x - 1] + 4 * p[x] + p[x + 1]);
    xx[x] += kSign * (gx * gx);
    yy[x] += kSign * (gy * gy);
    xy[x] += kSign * (gx * gy);
  }
}

#if FPALG_X86_64
// The same loop compiled for AVX2, eight columns at a time.
template <int kSign>
__attribute__((target("avx2"))) void AddGradientProductsAvx2(const unsigned char* p, const unsigned char* c,
                                                             const unsigned char* n, int width, int32_t* xx,
                                                             int32_t* yy, int32_t* xy) {
  AddGradientProducts<kSign>(p, c, n, width, xx, yy, xy);
}
#endif

template <int kSign>
void AddGradientProductsPlain(const unsigned char* p, const unsigned char* c, const unsigned char* n,
                              int width, int32_t* xx, int32_t* yy, int32_t* xy) {
  AddGradientProducts<kSign>(p, c, n, width, xx, yy, xy);
}

}  // namespace

template <int kSign>
void TensorScan::AddGradientRow(int r) {
  auto add = AddGradientProductsPlain<kSign>;
#if FPALG_X86_64
  if (path_ >= CodePath::kAvx2) add = AddGradientProductsAvx2<kSign>;
#endif
  add(Row(r - 1), Row(r), Row(r + 1), width_, sxx_, syy_, sxy_);
}

void TensorScan::RowSums(int32_t* __restrict oxx, int32_t* __restrict oyy, int32_t* __restrict oxy) const {
#if FPALG_X86_64
  if (path_ >= CodePath::kAvx2) {
    const int32_t* const cols[3] = {sxx_, syy_, sxy_};
    int32_t* const out[3] = {oxx, oyy, oxy};
    (path_ >= CodePath::kAvx512 ? WindowRowsAvx512 : WindowRowsAvx2)(cols, width_, out);
    return;
  }
#endif
  // columns 0 and width - 1 have no gradients and stay 0 in the column sums,
  // so the window may take them in: columns t - 12 .. t + 12 inside the row
  const int32_t* __restrict xx = sxx_;
  const int32_t* __restrict yy = syy_;
  const int32_t* __restrict xy = sxy_;
  const int w = width_, r = kTensorRadius;
  int32_t a = 0, b = 0, c = 0;
  for (int col = 0; col < r && col < w; ++col) a += xx[col], b += yy[col], c += xy[col];
  auto put = [&](int t) { oxx[t] = a, oyy[t] = b, oxy[t] = c; };
  int t = 0;
  for (; t <= r && t < w; ++t) {  // nothing leaves yet
    if (t + r < w) a += xx[t + r], b += yy[t + r], c += xy[t + r];
    put(t);
  }
  for (; t + r < w; ++t) {
    a += xx[t + r] - xx[t - r - 1];
    b += yy[t + r] - yy[t - r - 1];
    c += xy[t + r] - xy[t - r - 1];
    put(t);
  }
  for (; t < w; ++t) {  // nothing enters
    a -= xx[t - r - 1], b -= yy[t - r - 1], c -= xy[t - r - 1];
    put(t);
  }
}

namespace {

inline int TapDy(int t) { return (KEY_G_xYX[t] >> 4) - kKernelRadius; }
inline int TapDx(int t) { return (KEY_G_xYX[t] & 15) - kKernelRadius; }

// Index of tap position (dy, dx) of the half plane (see PositionWeights).
inline int PositionOf(int dy, int dx) {
  return dy < 0 ? (dy + kKernelRadius) * 13 + dx + kKernelRadius : 78 + dx + kKernelRadius;
}

}  // namespace

const PositionWeights& KernelPositions() {
  static const PositionWeights table = [] {
    PositionWeights t{};
    auto put = [&t](int p, int o, int w) {
      for (int j = o; j < kOrientations + PositionWeights::kSpan; j += kOrientations) {
        t.lo[p][j] = static_cast<uint8_t>(w & 0xFF);
        t.hi[p][j] = static_cast<uint8_t>(w >> 8);
        t.whole[p][j] = static_cast<uint16_t>(w);
      }
    };
    for (int p = 0; p < PositionWeights::kPositions; ++p) {
      const int dy = p < 78 ? p / 13 - kKernelRadius : 0;
      const int dx = p < 78 ? p % 13 - kKernelRadius : p - 78 - kKernelRadius;
      t.dy[p] = static_cast<int8_t>(dy);
      t.dx[p] = static_cast<int8_t>(dx);
    }
    for (int o = 0; o < kOrientations; ++o) {
      put(PositionWeights::kCentre, o, KEY_G_xW0[o]);
      for (int tap = KEY_G_xOfst[o]; tap < KEY_G_xOfst[o + 1]; ++tap) {
        const int p = PositionOf(TapDy(tap), TapDx(tap));
        put(p, o, KEY_G_xW[tap]);
      }
    }
    for (int o = 0; o < kOrientations; ++o) {
      bool listed[PositionWeights::kPositions] = {};
      int n = 0;
      for (int j = 0; j < PositionWeights::kSpan; ++j) {
        const int k = (o + j) % kOrientations;
        for (int tap = KEY_G_xOfst[k]; tap < KEY_G_xOfst[k + 1]; ++tap) {
          const int p = PositionOf(TapDy(tap), TapDx(tap));
          if (!listed[p]) listed[p] = true, t.spanList[o][n++] = static_cast<uint8_t>(p);
        }
        t.spanCount[o][j] = static_cast<uint8_t>(n);
      }
    }
    return t;
  }();
  return table;
}

namespace {
constexpr int kFixedWidth = 256;  // the interface's images
constexpr int kCodePaths = static_cast<int>(CodePath::kAvx512) + 1;
}  // namespace

const RowSmoother& SmootherFor(int width, CodePath path, std::unique_ptr<RowSmoother>* own) {
  // The kernels laid out for the library's own width are constant data,
  // built once per path; other widths get theirs for the call.
  static const std::array<std::unique_ptr<RowSmoother>, kCodePaths> fixed = [] {
    std::array<std::unique_ptr<RowSmoother>, kCodePaths> t;
    for (int p = 0; p < kCodePaths; ++p) t[p] = std::make_unique<RowSmoother>(kFixedWidth, static_cast<CodePath>(p));
    return t;
  }();
  if (width == kFixedWidth) return *fixed[static_cast<int>(path)];
  *own = std::make_unique<RowSmoother>(width, path);
  return **own;
}

RowSmoother::RowSmoother(int width, CodePath path) : width_(width), path_(path) {
#if FPALG_X86_64
  rows512_ = path >= CodePath::kAvx512 && width >= kMinWidthAvx512 && SmoothRowsAvx512Usable();
#endif
  const PositionWeights& positions = KernelPositions();
  for (int p = 0; p < PositionWeights::kPositions; ++p) {
    positionOffset_[p] = positions.dy[p] * width + positions.dx[p];
    edgePositionOffset_[p] = positions.dy[p] * kEdgeStride32 + positions.dx[p];
  }
  for (int o = 0; o < kOrientations; ++o) {
    int i = 0;
    for (int t = KEY_G_xOfst[o]; t < KEY_G_xOfst[o + 1]; ++t, ++i) {
      taps_[o][i] = {TapDy(t) * width + TapDx(t), KEY_G_xW[t], static_cast<int16_t>(TapDx(t)),
                     static_cast<int16_t>(TapDy(t)), static_cast<int16_t>(TapDy(t) * kEdgeStride + TapDx(t))};
    }
    const int taps = i;
    for (; i < kMaxTaps; ++i) taps_[o][i] = {0, 0, 0, 0, 0};
    for (int k = 0; k <= kKernelRadius; ++k) rowWeight_[k][o] = 0;
    for (const Tap& tap : taps_[o]) rowWeight_[-tap.dy][o] += tap.weight;
    for (int e = 0; e < kEdgeColumns; ++e) {
      const int x = e < kKernelRadius ? e : width - kEdgeColumns + e;
      int32_t total = KEY_G_xW0[o];
      for (const Tap& tap : taps_[o]) {
        total +=
            tap.weight * ((x + tap.dx >= 0 && x + tap.dx < width) + (x - tap.dx >= 0 && x - tap.dx < width));
      }
      edgeTotal_[o][e] = total;
    }
    // centre, taps, and a weightless tap when the count is odd
    SmoothPairs& k = pairs_[o];
    uint16_t weight[16] = {KEY_G_xW0[o]};
    k.offset[0] = 0;
    for (int j = 0; j < 15; ++j) {
      k.offset[j + 1] = taps_[o][j].offset;
      weight[j + 1] = taps_[o][j].weight;
    }
    k.count = (taps + 2) / 2;
    for (int p = 0; p < 8; ++p) k.weights[p] = weight[2 * p] | static_cast<uint32_t>(weight[2 * p + 1]) << 16;
    edgePairs_[o] = k;
    for (int j = 0; j < 15; ++j) edgePairs_[o].offset[j + 1] = taps_[o][j].dy * kEdgeStride32 + taps_[o][j].dx;
  }
}

unsigned char RowSmoother::PlainPixel(const unsigned char* const rows[kKernelRingRows], int o,
                                      int x) const {
  // only the pixels inside the image count, in the sum and in the divisor;
  // the centre always counts
  int32_t sum = KEY_G_xW0[o] * rows[kKernelRadius][x];
  int32_t total = KEY_G_xW0[o];
  for (int t = KEY_G_xOfst[o]; t < KEY_G_xOfst[o + 1]; ++t) {
    const int dy = TapDy(t), dx = TapDx(t), w = KEY_G_xW[t];
    const unsigned char* a = rows[kKernelRadius + dy];
    const unsigned char* b = rows[kKernelRadius - dy];
    if (a && x + dx >= 0 && x + dx < width_) {
      sum += w * a[x + dx];
      total += w;
    }
    if (b && x - dx >= 0 && x - dx < width_) {
      sum += w * b[x - dx];
      total += w;
    }
  }
  return static_cast<unsigned char>(sum / total);
}

// The first and last 6 columns of a row whose 13 rows all lie inside: the
// columns beyond the edge read as zeros and the divisor counts the weights of
// the columns inside.
void RowSmoother::SmoothEdgeColumns(const unsigned char* block, const unsigned char* orient,
                                    unsigned char* out) const {
  unsigned char edge[kKernelRingRows][kEdgeStride];
  for (int side = 0; side < 2; ++side) {
    const int first = side == 0 ? 0 : width_ - kEdgeColumns;  // image column of edge[.][6 or 0]
    const int lead = side == 0 ? kKernelRadius : 0;            // zero columns before it
    for (int i = 0; i < kKernelRingRows; ++i) {
      const unsigned char* row = block + static_cast<long>(i - kKernelRadius) * width_ + first;
      std::memset(edge[i], 0, kEdgeStride);
      std::memcpy(edge[i] + lead, row, kEdgeColumns);
    }
    for (int e = 0; e < kKernelRadius; ++e) {
      const int x = side == 0 ? e : width_ - kKernelRadius + e;
      const int o = orient[x];
      const unsigned char* c = &edge[kKernelRadius][x - first + lead];
      int32_t sum = KEY_G_xW0[o] * c[0];
      for (const Tap& tap : taps_[o]) sum += tap.weight * (c[tap.edgeOffset] + c[-tap.edgeOffset]);
      out[x] = static_cast<unsigned char>(sum / edgeTotal_[o][side * kKernelRadius + e]);
    }
  }
}

// A row within 6 of the top or bottom: zero rows stand in for those outside
// and the divisor of each orientation counts the weights of the rows inside;
// the first and last 6 columns go pixel by pixel.
void RowSmoother::SmoothBorderRow(const unsigned char* const rows[kKernelRingRows],
                                  const unsigned char* orient, unsigned char* out, unsigned char* pad) const {
  for (int i = 0; i < kKernelRingRows; ++i) {
    unsigned char* dst = pad + static_cast<long>(i) * width_;
    if (rows[i]) std::copy(rows[i], rows[i] + width_, dst);
    else std::fill(dst, dst + width_, 0);
  }
  const unsigned char* centre = pad + static_cast<long>(kKernelRadius) * width_;
#if FPALG_X86_64
  if (rows512_) {
    SmoothBorderRowAvx512(positionOffset_, centre, rows, orient, width_, out);
    return;
  }
#endif
  // each orientation's weights of the rows inside, row pair by row pair
  int32_t total[kOrientations];
  for (int o = 0; o < kOrientations; ++o) total[o] = KEY_G_xW0[o];
  for (int k = 0; k <= kKernelRadius; ++k) {
    const int inside = (rows[kKernelRadius - k] != nullptr) + (rows[kKernelRadius + k] != nullptr);
    for (int o = 0; o < kOrientations; ++o) total[o] += rowWeight_[k][o] * inside;
  }
  for (int x = 0; x < kKernelRadius; ++x) out[x] = PlainPixel(rows, orient[x], x);
#if FPALG_X86_64
  if (path_ >= CodePath::kAvx2 && width_ >= 2 * kKernelRadius + 16) {
    SmoothInnerAvx2(pairs_, positionOffset_, centre, orient, width_, out, total);
  } else
#endif
  {
    for (int x = kKernelRadius; x < width_ - kKernelRadius; ++x) {
      const int o = orient[x];
      const unsigned char* c = centre + x;
      int32_t sum = KEY_G_xW0[o] * c[0];
      for (const Tap& tap : taps_[o]) sum += tap.weight * (c[tap.offset] + c[-tap.offset]);
      out[x] = static_cast<unsigned char>(sum / total[o]);
    }
  }
  for (int x = width_ - kKernelRadius; x < width_; ++x) out[x] = PlainPixel(rows, orient[x], x);
}

void RowSmoother::SmoothPlain(const unsigned char* const rows[kKernelRingRows],
                              const unsigned char* orient, unsigned char* out) const {
  for (int x = 0; x < width_; ++x) out[x] = PlainPixel(rows, orient[x], x);
}

void RowSmoother::Smooth(const unsigned char* const rows[kKernelRingRows], const unsigned char* block,
                         const unsigned char* orient, unsigned char* out, unsigned char* pad,
                         const uint16_t* wide) const {
  (void)wide;  // read by the AVX2 sums only
  if (path_ == CodePath::kPlain || width_ < 2 * kKernelRadius + 1 || (!block && !pad)) {
    SmoothPlain(rows, orient, out);
    return;
  }
  if (!block) {
    SmoothBorderRow(rows, orient, out, pad);
    return;
  }
  // inside every tap pixel is in the image and the weights add up to the
  // constant divisor; the padding taps weigh nothing
#if FPALG_X86_64
  if (rows512_) {
    if (wide) {
      SmoothRowWideAvx512(positionOffset_, wide, orient, width_, out);
    } else {
      SmoothRowAvx512(positionOffset_, block, orient, width_, out);
    }
    return;
  }
  if (path_ >= CodePath::kAvx2 && width_ >= 2 * kKernelRadius + 16) {
    if (wide) {
      SmoothInnerWideAvx2(pairs_, positionOffset_, wide, orient, width_, out);
    } else {
      SmoothInnerAvx2(pairs_, positionOffset_, block, orient, width_, out);
    }
  } else
#endif
  {
    SmoothInner(block, orient, out);
  }
#if FPALG_X86_64
  if (path_ >= CodePath::kAvx2 && width_ >= kEdgeStride32 - kKernelRadius) {
    SmoothEdgesAvx2(edgePairs_, edgePositionOffset_, block, orient, width_, edgeTotal_, out);
    return;
  }
#endif
  SmoothEdgeColumns(block, orient, out);
}

void RowSmoother::SmoothInner(const unsigned char* block, const unsigned char* orient,
                              unsigned char* out) const {
  for (int x = kKernelRadius; x < width_ - kKernelRadius; ++x) {
    const int o = orient[x];
    const unsigned char* c = block + x;
    const Tap* tap = taps_[o];
    int32_t sum = KEY_G_xW0[o] * c[0];
    for (int i = 0; i < kMaxTaps; ++i) sum += tap[i].weight * (c[tap[i].offset] + c[-tap[i].offset]);
    out[x] = static_cast<unsigned char>(sum / kKernelTotal);
  }
}

void RowCoherences(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                   unsigned char* coherence, CodePath path) {
#if FPALG_X86_64
  if (path >= CodePath::kAvx512) {
    CoherencesAvx512(sxx, syy, sxy, n, coherence);
    return;
  }
  if (path >= CodePath::kAvx2) {
    CoherencesAvx2(sxx, syy, sxy, n, coherence);
    return;
  }
#endif
  if (path >= CodePath::kScalar) {
    CoherencesPortable(sxx, syy, sxy, n, coherence);
    return;
  }
  for (int x = 0; x < n; ++x)
    coherence[x] = static_cast<unsigned char>(WindowCoherence(sxx[x], syy[x], sxy[x]));
}

void RowOrientations(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                     unsigned char* orient, CodePath path) {
#if FPALG_X86_64
  if (path >= CodePath::kAvx512 && OrientationsAvx512Usable()) {
    OrientationsAvx512(sxx, syy, sxy, n, orient);
    return;
  }
  if (path >= CodePath::kAvx2) {
    OrientationsAvx2(sxx, syy, sxy, n, orient);
    return;
  }
#else
  (void)path;
#endif
  for (int x = 0; x < n; ++x)
    orient[x] = static_cast<unsigned char>(WindowOrientation(sxx[x], syy[x], sxy[x]));
}

}  // namespace fpalg::extract
