// SPDX-License-Identifier: Apache-2.0
// The orientation field shared by the orientation stage and the oriented
// smoothing passes: the structure tensor of a plane's gradients summed over a
// clipped 25 x 25 window (rows top to bottom, incrementally), the orientation
// and coherence of one window, and the smoothing of a row along its
// orientations with the directional kernels.
#pragma once

#include <cstdint>
#include <memory>

#include "extract/extract_divide.h"
#include "extract/params.h"
#include "util/code_path.h"

namespace fpalg::extract {

// The divisions of the fast paths as multiplications (see ExactDivisor),
// proven exact over every reachable value: the largest window sum of
// gradient products (plus the rounding term), the largest weighted sum of a
// kernel and the largest squared energy of the coherence.
inline constexpr uint64_t kMaxWindowSum = 625ull * 1530 * 1530 + kSumRounding;
inline constexpr uint64_t kMaxKernelSum = uint64_t{kKernelTotal} * 255;

inline constexpr ExactDivisor kOrientDivisor(kOrientScale, 40);
inline constexpr ExactDivisor kCoherenceDivisor(kCoherenceScale, 45);
inline constexpr ExactDivisor kKernelDivisor(kKernelTotal, 42);
// (a / 4 + b / 4)^2 / 255^2 of the coherence, a and b at most 65025
inline constexpr uint64_t kMaxSquaredEnergy = (2ull * (65025 / 4)) * (2ull * (65025 / 4));
inline constexpr ExactDivisor kSquareNormDivisor(kCoherenceNorm, 47);
// the multipliers fit the 32 x 32-bit lane products and cover every reachable sum
static_assert(kOrientDivisor.mul < (uint64_t{1} << 32) && kOrientDivisor.limit >= kMaxWindowSum);
static_assert(kCoherenceDivisor.mul < (uint64_t{1} << 32) && kCoherenceDivisor.limit >= kMaxWindowSum);
static_assert(kKernelDivisor.mul < (uint64_t{1} << 32) && kKernelDivisor.limit >= kMaxKernelSum);
static_assert(kSquareNormDivisor.mul < (uint64_t{1} << 32) && kSquareNormDivisor.limit >= kMaxSquaredEnergy);
static_assert(kMaxWindowSum / kCoherenceScale <= 65025);

// Ridge orientation 0..119 of a window's gradient sums Sxx, Syy, Sxy.
int WindowOrientation(int32_t sxx, int32_t syy, int32_t sxy);

// Coherence 0..255 of a window: about 255 sqrt((Sxx - Syy)^2 + 4 Sxy^2) / (Sxx + Syy),
// 0 when the gradient energy is too small.
int WindowCoherence(int32_t sxx, int32_t syy, int32_t sxy);

// Gradient window sums of a source plane, moved down one output row at a
// time. Keeps a ring of the 27 source rows that the sums still need, so the
// caller may overwrite a source row once its output row is reached. The ring
// holds every row twice (slots r mod 27 and r mod 27 + 27), so that any 13
// consecutive rows in it lie one after the other.
class TensorScan {
 public:
  // scratch must be 8-byte aligned and hold (12 + 2 x 27) x width bytes:
  // three column-sum arrays and the ring. Copies the first 13 source rows and
  // adds gradient rows 1 to 11; path AVX2 adds gradient rows 8 columns at a
  // time.
  TensorScan(const unsigned char* source, int height, int width, unsigned char* scratch,
             CodePath path);

  // Brings the sums to the window of output row y (call for y = 0, 1, 2, ...).
  // Afterwards Row(r) is valid for y - 13 <= r <= y + 13 inside the plane.
  void Advance(int y);

  // Calls f(x, sxx, syy, sxy) for x = 0 .. width - 1, left to right.
  template <class F>
  void ForEachColumn(F f) const;

  // The same sums into three arrays of width entries (not the column sums).
  void RowSums(int32_t* sxx, int32_t* syy, int32_t* sxy) const;

  const unsigned char* Row(int r) const {
    return ring_ + static_cast<long>(r % kTensorRingRows) * width_;
  }

  // Row y with rows y - 6 .. y + 6 around it at multiples of the width
  // (y >= 6, all of them valid).
  const unsigned char* Block13(int y) const {
    return ring_ + static_cast<long>((y - kKernelRadius) % kTensorRingRows + kKernelRadius) * width_;
  }

  // First byte after this scan's scratch.
  unsigned char* End() const { return ring_ + 2L * kTensorRingRows * width_; }

 private:
  void CopyRow(int r);
  template <int kSign>
  void AddGradientRow(int r);

  const unsigned char* source_;
  int height_, width_;
  CodePath path_;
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

// Orientations of one row of window sums, n entries.
void RowOrientations(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                     unsigned char* orient, CodePath path);

// Coherences of one row of window sums, n entries.
void RowCoherences(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                   unsigned char* coherence, CodePath path);

// The portable form of RowCoherences (the paths from kScalar on without a
// vector form of their own).
void CoherencesPortable(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                        unsigned char* coherence);

// A kernel laid out for sixteen pixels at a time: entry 0 is the centre
// (offset 0, its pixel counted once), entries 1 .. n the taps, padded with a
// weightless one to an even count; weights[p] holds the weights of entries 2p
// (low half) and 2p + 1 (high half), count the number of pairs.
struct SmoothPairs {
  int32_t offset[16];
  uint32_t weights[8];
  int32_t count;
};

// The kernels by tap position, for blocks of pixels whose orientations lie
// within kSpan consecutive ones: one weighted sum per position that any of
// them uses, each pixel weighting it by its own kernel (0 where its kernel
// has no tap). Position p of the half plane: (dy + 6) 13 + dx + 6 for dy < 0,
// 78 + dx + 6 for dy = 0 and dx < 0; position kCentre is the centre pixel
// (counted once). Weights are split into low and high bytes so that a byte
// shuffle looks up sixteen orientations at once; orientation index o + j runs
// past 119 and wraps (entries 120 .. 120 + kSpan - 1 repeat 0 ..).
struct PositionWeights {
  static constexpr int kPositions = 84;
  static constexpr int kCentre = kPositions;
  static constexpr int kSpan = 16;
  uint8_t lo[kPositions + 1][kOrientations + kSpan];
  uint8_t hi[kPositions + 1][kOrientations + kSpan];
  // the whole weights, for spans of up to 8 orientations (one shuffle of 16 bytes)
  uint16_t whole[kPositions + 1][kOrientations + kSpan];
  // the positions that orientations o .. o + n use are the first
  // spanCount[o][n] of spanList[o]: each orientation adds the positions
  // that the ones before it lack
  uint8_t spanList[kOrientations][kPositions];
  uint8_t spanCount[kOrientations][kSpan];
  int8_t dy[kPositions], dx[kPositions];
};

// The table, built from the kernel tables once (thread-safely).
const PositionWeights& KernelPositions();

// Row length of the zero-padded edge copies of the vector edge columns.
inline constexpr int kEdgeStride32 = 32;

// AVX2 forms (x86-64 only); callers check the CPU. OrientationsAvx2 and CoherencesAvx2 are
// RowOrientations and RowCoherences;
// SmoothInnerAvx2 writes out[6 .. width - 7] as RowSmoother::Smooth does,
// for width >= 28 and block as there.
#if FPALG_X86_64
void OrientationsAvx2(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                      unsigned char* orient);
void CoherencesAvx2(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                    unsigned char* coherence);
// Adds the gradient products of row ci (between pi and ni) to the column
// sums and takes those of row co (between po and no) away, columns 1 ..
// width - 2.
void SwapGradientsAvx2(const unsigned char* po, const unsigned char* co, const unsigned char* no,
                       const unsigned char* pi, const unsigned char* ci, const unsigned char* ni, int width,
                       int32_t* xx, int32_t* yy, int32_t* xy);
// TensorScan::RowSums of the three column-sum arrays cols into out.
void WindowRowsAvx2(const int32_t* const cols[3], int width, int32_t* const out[3]);
// positionOffset[p] is dy x width + dx of position p (PositionWeights). With
// totals, pixels of orientation o divide by totals[o] instead of 112211.
void SmoothInnerAvx2(const SmoothPairs* kernels, const int32_t* positionOffset, const unsigned char* block,
                     const unsigned char* orient, int width, unsigned char* out, const int32_t* totals = nullptr);
// The first and last 6 pixels of a row as RowSmoother::SmoothEdgeColumns
// does (width >= 26): kernels and positionOffset laid out for rows of
// kEdgeStride32 bytes, edgeTotal the divisors of the 12 edge columns.
void SmoothEdgesAvx2(const SmoothPairs* kernels, const int32_t* positionOffset, const unsigned char* block,
                     const unsigned char* orient, int width, const int32_t (*edgeTotal)[2 * kKernelRadius],
                     unsigned char* out);
// The same from rows widened to 16 bits (WideRows), all inside.
void SmoothInnerWideAvx2(const SmoothPairs* kernels, const int32_t* positionOffset, const uint16_t* block,
                         const unsigned char* orient, int width, unsigned char* out);
#endif

// AVX-512 forms of the tensor part (x86-64 only); callers check the CPU.
// OrientationsAvx512 is RowOrientations and needs VBMI besides F, BW and VL
// (OrientationsAvx512Usable tells).
#if FPALG_X86_64
bool OrientationsAvx512Usable();
void OrientationsAvx512(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                        unsigned char* orient);
// SwapGradientsAvx2 sixteen columns at a time.
void SwapGradientProductsAvx512(const unsigned char* po, const unsigned char* co, const unsigned char* no,
                                const unsigned char* pi, const unsigned char* ci, const unsigned char* ni,
                                int width, int32_t* xx, int32_t* yy, int32_t* xy);
// RowCoherences.
void CoherencesAvx512(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                      unsigned char* coherence);
// WindowRowsAvx2 sixteen columns at a time.
void WindowRowsAvx512(const int32_t* const cols[3], int width, int32_t* const out[3]);
#endif

// The image rows y - 6 .. y + 6 of the smoothing widened to 16 bits, for the
// vector sums: every row in slots r mod 13 and r mod 13 + 13, so that the 13
// rows lie one after the other. Scratch of 26 x width 16-bit values.
class WideRows {
 public:
  WideRows(uint16_t* scratch, int width) : rows_(scratch), width_(width) {}
  void Put(int r, const unsigned char* src) {
    uint16_t* a = rows_ + static_cast<long>(r % kKernelRingRows) * width_;
    uint16_t* b = a + static_cast<long>(kKernelRingRows) * width_;
    for (int x = 0; x < width_; ++x) a[x] = b[x] = src[x];
  }
  // Row y with rows y - 6 .. y + 6 around it (all put, y >= 6).
  const uint16_t* Block13(int y) const {
    return rows_ + static_cast<long>((y - kKernelRadius) % kKernelRingRows + kKernelRadius) * width_;
  }
  static long Bytes(int width) { return 2L * kKernelRingRows * width * 2; }

 private:
  uint16_t* rows_;
  int width_;
};

class RowSmoother;

// The smoother of rows of this width on this path: a constant table for the
// 256-column images, else one built into *own for the caller's pass.
const RowSmoother& SmootherFor(int width, CodePath path, std::unique_ptr<RowSmoother>* own);

// Smooths rows along their orientations with the directional kernels.
class RowSmoother {
 public:
  RowSmoother(int width, CodePath path);

  // Writes row y of the smoothed image into out: each pixel the kernel-
  // weighted mean along its orientation orient[x]. rows[dy + 6] is the
  // unsmoothed row y + dy, or null outside the image; only pixels inside the
  // image count, in the sum and in the divisor. block, when not null, is row y
  // with rows y - 6 .. y + 6 around it at multiples of the width (all inside).
  // pad, when not null, is room for 13 x width bytes that a row near the top
  // or bottom uses to stand zeros in for the rows outside.
  // wide, when not null, is block widened to 16 bits (WideRows::Block13).
  void Smooth(const unsigned char* const rows[kKernelRingRows], const unsigned char* block,
              const unsigned char* orient, unsigned char* out, unsigned char* pad = nullptr,
              const uint16_t* wide = nullptr) const;

  int width() const { return width_; }
  CodePath path() const { return path_; }

  // The same from the rows alone, tap by tap as the kernel tables list them.
  void SmoothPlain(const unsigned char* const rows[kKernelRingRows], const unsigned char* orient,
                   unsigned char* out) const;

 private:
  unsigned char PlainPixel(const unsigned char* const rows[kKernelRingRows], int o, int x) const;
  void SmoothInner(const unsigned char* block, const unsigned char* orient, unsigned char* out) const;
  void SmoothEdgeColumns(const unsigned char* block, const unsigned char* orient, unsigned char* out) const;
  void SmoothBorderRow(const unsigned char* const rows[kKernelRingRows], const unsigned char* orient,
                       unsigned char* out, unsigned char* pad) const;

  static constexpr int kMaxTaps = 15;
  // the first and last 6 columns are smoothed from a copy of the 12 columns
  // nearest to the edge with 6 zero columns beyond it
  static constexpr int kEdgeColumns = 2 * kKernelRadius;
  static constexpr int kEdgeStride = kEdgeColumns + kKernelRadius;
  struct Tap {
    int32_t offset;  // dy x width + dx
    uint16_t weight;
    int16_t dx;
    int16_t dy;
    int16_t edgeOffset;  // dy x kEdgeStride + dx
  };
  int width_;
  CodePath path_;
  bool rows512_ = false;  // whole rows by the AVX-512 forms
  // every kernel padded to 15 taps with weight 0, offsets for this width
  Tap taps_[kOrientations][kMaxTaps];
  SmoothPairs pairs_[kOrientations];
  int32_t positionOffset_[PositionWeights::kPositions];
  // the same for the edge copies of rows of kEdgeStride32 bytes
  SmoothPairs edgePairs_[kOrientations];
  int32_t edgePositionOffset_[PositionWeights::kPositions];
  // weight of kernel o's taps in rows y - k and y + k ([k][o]; each tap
  // counted once, its two pixels lie in the two rows)
  int32_t rowWeight_[kKernelRadius + 1][kOrientations];
  // divisor of edge column e (0..5 the first columns, 6..11 the last ones)
  // when every row lies inside
  int32_t edgeTotal_[kOrientations][kEdgeColumns];
};

#if FPALG_X86_64
// AVX-512 forms: the whole row as RowSmoother::Smooth writes it, for width
// >= kMinWidthAvx512, from block (or its widened form) as there, or from
// rows near the top or bottom (centre: row y of 13 rows that hold zeros
// for those outside, rows: the caller's rows, null outside).
inline constexpr int kMinWidthAvx512 = 32 + kKernelRadius;
void SmoothRowAvx512(const int32_t* positionOffset, const unsigned char* centre, const unsigned char* orient,
                     int width, unsigned char* out);
void SmoothRowWideAvx512(const int32_t* positionOffset, const uint16_t* centre, const unsigned char* orient,
                         int width, unsigned char* out);
void SmoothBorderRowAvx512(const int32_t* positionOffset, const unsigned char* centre,
                           const unsigned char* const rows[kKernelRingRows], const unsigned char* orient,
                           int width, unsigned char* out);
bool SmoothRowsAvx512Usable();
#endif

}  // namespace fpalg::extract
