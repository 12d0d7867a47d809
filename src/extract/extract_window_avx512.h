// SPDX-License-Identifier: Apache-2.0
// The row-at-a-time window sums of extract_window.h with AVX-512, 32 columns
// a step: the column sums lie between R zero columns on either side, so every
// window, clipped or not, is the sum of 2R + 1 neighbouring columns, and the
// clipped means divide lane by lane by a multiply and a variable shift. Only
// for x86-64 CPUs with AVX-512 F, BW and VL (CodePath::kAvx512).
#pragma once

#include "extract/avx512_intrinsics.h"

#if FPALG_X86_64

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "extract/extract_window.h"

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

namespace fpalg::extract {

inline unsigned char* AlignTo64(unsigned char* p) {
  return reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

// The lanes of the 32 columns from x that lie inside a row of `width`.
inline __mmask32 Lanes32(int width, int x) {
  const int n = width - x;
  return n >= 32 ? ~__mmask32{0} : (__mmask32{1} << n) - 1;
}

// Column sums with their zero margins, rounded up to whole 32-lane steps.
template <int R>
constexpr long PaddedColumns(int width) {
  return (width + 2L * R + 32 + 31) / 32 * 32;
}

// Scratch bytes ForEachWindowRowAvx512 takes, from the start of its scratch.
template <int R>
constexpr long WindowRowAvx512Bytes(int width, int height) {
  return 64 + 6 * PaddedColumns<R>(width) + 2L * (width + 32) + 64 +
         static_cast<long>(std::min(2 * R + 2, height)) * width;
}

// The window sums of one row from its padded column sums: directly for
// small windows; for wide ones from the inclusive prefix sums q of the
// padded row (16-bit, wrapping: the differences of two prefixes are the
// true sums, which fit), sums[x] = q[x + 2R] - q[x - 1].
template <int R>
FPALG_AVX512 inline void RowSumsAvx512(const uint16_t* padded, uint16_t* prefix, uint16_t* sums, int width) {
  if constexpr (R < 8) {
    for (int x = 0; x < width; x += 32) {
      __m512i s = _mm512_loadu_si512(padded + x);  // columns x - R ..
      for (int d = 1; d <= 2 * R; ++d) s = _mm512_add_epi16(s, _mm512_loadu_si512(padded + x + d));
      _mm512_storeu_si512(sums + x, s);
    }
  } else {
    // prefix[-1] is 0: the scan starts one whole zero vector in
    const __m512i lane = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                          13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m512i carry = _mm512_setzero_si512();
    for (int x = 0; x < width + 2 * R; x += 32) {
      __m512i v = _mm512_loadu_si512(padded + x);
      for (int k = 1; k < 32; k *= 2) {  // + the lane k before, for lanes k and up
        const __m512i from = _mm512_sub_epi16(lane, _mm512_set1_epi16(static_cast<short>(k)));
        v = _mm512_add_epi16(v, _mm512_maskz_permutexvar_epi16(~__mmask32{0} << k, from, v));
      }
      v = _mm512_add_epi16(v, carry);
      _mm512_storeu_si512(prefix + x, v);
      carry = _mm512_permutexvar_epi16(_mm512_set1_epi16(31), v);
    }
    for (int x = 0; x < width; x += 32) {
      _mm512_storeu_si512(sums + x, _mm512_sub_epi16(_mm512_loadu_si512(prefix + x + 2 * R),
                                                     _mm512_loadu_si512(prefix + x - 1)));
    }
  }
}

// As ForEachWindowRow: emitRow(y, sums, rows) for every row, sums[x] the sum
// over the clipped window of (y, x) (valid for x < width; the array has room
// for 32 lanes past it), termRow(row, dst) called once per row in order
// before any output of row `row` - R. Terms up to kTop, with (2R + 1)^2 x
// kTop < 2^16.
// The column sums of the next row go into a second buffer before the current
// ones are read across: the shifted loads of the window then find the
// columns in the cache, not in stores still on their way there.
template <int R, int kTop = 255, class TermRow, class EmitRow>
FPALG_AVX512 void ForEachWindowRowAvx512(int height, int width, unsigned char* scratch, TermRow termRow,
                                         EmitRow emitRow) {
  static_assert((2 * R + 1) * (2 * R + 1) * kTop < 65536);
  const long padded = PaddedColumns<R>(width);
  auto* cols = reinterpret_cast<uint16_t*>(AlignTo64(scratch));
  uint16_t* prefix = cols + 2 * padded + 32;  // after one vector of zeros
  uint16_t* sums = prefix + padded;
  unsigned char* ring = reinterpret_cast<unsigned char*>(sums + width + 32);
  std::memset(cols, 0, 4 * padded + 64);
  uint16_t* cur = cols;  // R zero columns, then the column sums
  uint16_t* next = cols + padded;
  const int ringRows = std::min(2 * R + 2, height);  // the leaving row stays while the next enters
  auto slot = [&](int row) { return ring + static_cast<long>(row % ringRows) * width; };
  // to = from + the terms of row `in` (if any) - those of row `out` (if any)
  auto step = [&](const uint16_t* from, uint16_t* to, int in, int out) FPALG_AVX512 {
    const unsigned char* add = nullptr;
    if (in < height) {
      add = slot(in);
      termRow(in, slot(in));
    }
    const unsigned char* sub = out >= 0 ? slot(out) : nullptr;
    for (int x = 0; x < width; x += 32) {
      const __mmask32 m = Lanes32(width, x);
      __m512i c = _mm512_maskz_loadu_epi16(m, from + R + x);
      if (add) c = _mm512_add_epi16(c, _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, add + x)));
      if (sub) c = _mm512_sub_epi16(c, _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, sub + x)));
      _mm512_mask_storeu_epi16(to + R + x, m, c);
    }
  };
  for (int row = 0; row < R + 1 && row < height; ++row) {
    step(cur, next, row, -1);
    std::swap(cur, next);
  }
  for (int y = 0; y < height; ++y) {
    if (y + 1 < height) step(cur, next, y + R + 1, y - R);  // the columns of row y + 1
    RowSumsAvx512<R>(cur, prefix, sums, width);
    emitRow(y, static_cast<const uint16_t*>(sums), std::min(height - 1, y + R) - std::max(0, y - R) + 1);
    std::swap(cur, next);
  }
}

// floor(s / d) for s <= 255 d as the high half of s x mul, shifted by shift:
// MeanDivisor's multiplier, or for a power of two (whose multiplier would
// need 17 bits) 2^16 / d unshifted.
struct LaneDivisor {
  uint16_t mul, shift;
};
constexpr bool PowerOfTwo(int d) { return (d & (d - 1)) == 0; }
constexpr LaneDivisor LaneDivisorFor(int d) {
  if (PowerOfTwo(d)) return {static_cast<uint16_t>(65536 / d), 0};
  const MeanDivisor m(d);
  return {m.mul, static_cast<uint16_t>(m.shift)};
}
// Exact for every s <= 255 d: a power of two by its shift, the others by
// MeanDivisor's bound (the tests also compare every s with true division).
constexpr bool LaneDivisorExact(int d) { return PowerOfTwo(d) || MeanDivisor(d).ExactUpTo(255u * d); }

constexpr bool LaneDivisorsExactUpTo(int maxPixels) {
  for (int d = 2; d <= maxPixels; ++d)
    if (!LaneDivisorExact(d)) return false;
  return true;
}

// Per-column divisors of the clipped windows of one row with `rows` window
// rows, rebuilt only when that changes (near the top and the bottom).
template <int R>
struct RowDivisors {
  static constexpr int kMaxPixels = (2 * R + 1) * (2 * R + 1);
  static_assert(LaneDivisorsExactUpTo(kMaxPixels));
  static constexpr std::array<LaneDivisor, kMaxPixels + 1> kTable = [] {
    std::array<LaneDivisor, kMaxPixels + 1> t{};
    for (int d = 2; d <= kMaxPixels; ++d) t[d] = LaneDivisorFor(d);
    return t;
  }();
  uint16_t* mul;    // width + 32 entries
  uint16_t* shift;  // width + 32 entries
  int width, rows = -1;

  void For(int windowRows) {
    if (windowRows == rows) return;
    rows = windowRows;
    for (int x = 0; x < width; ++x) {
      const LaneDivisor l = kTable[rows * WindowColumns<R>(width, x)];
      mul[x] = l.mul;
      shift[x] = l.shift;
    }
  }
};

// Bytes ClippedMeanRowsAvx512 takes from its scratch.
template <int R>
constexpr long ClippedMeanAvx512Bytes(int width, int height) {
  return WindowRowAvx512Bytes<R>(width, height) + 64 + 4L * (width + 32);
}

// ClippedMeanRows with AVX-512; dst may be src. Needs width, height >= 2 (a
// window of one pixel has no 16-bit divisor).
template <int R>
FPALG_AVX512 void ClippedMeanRowsAvx512(const unsigned char* src, unsigned char* dst, int height, int width,
                                        unsigned char* scratch) {
  auto* divs = reinterpret_cast<uint16_t*>(AlignTo64(scratch + WindowRowAvx512Bytes<R>(width, height)));
  RowDivisors<R> div{divs, divs + width + 32, width};
  ForEachWindowRowAvx512<R>(
      height, width, scratch,
      [&](int row, unsigned char* terms) { std::memcpy(terms, src + static_cast<long>(row) * width, width); },
      [&](int y, const uint16_t* sums, int rows) FPALG_AVX512 {
        div.For(rows);
        unsigned char* out = dst + static_cast<long>(y) * width;
        for (int x = 0; x < width; x += 32) {
          const __m512i s = _mm512_loadu_si512(sums + x);
          const __m512i q = _mm512_srlv_epi16(_mm512_mulhi_epu16(s, _mm512_loadu_si512(div.mul + x)),
                                              _mm512_loadu_si512(div.shift + x));
          _mm512_mask_cvtepi16_storeu_epi8(out + x, Lanes32(width, x), q);
        }
      });
}

}  // namespace fpalg::extract

#endif  // FPALG_X86_64
