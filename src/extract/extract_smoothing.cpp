// SPDX-License-Identifier: Apache-2.0
// The first stages of the extraction: the 3 x 3 mean of the image plane (in
// place), the 9 x 9 local mean into the auxiliary plane, and the contrast
// normalisation that replaces the local mean by the stretched image. The image
// plane keeps the 3 x 3 mean.
#include "extract/avx512_intrinsics.h"  // first: see there

#include <array>
#include <cstdlib>
#include <cstring>

#include "extract/ext_structure.h"
#include "extract/extract_divide.h"
#include "extract/extract_window.h"
#include "extract/extract_window_avx512.h"
#include "extract/params.h"

using namespace fpalg::extract;
using fpalg::CodePath;

// the same clipped 3 x 3 mean in place as the image cleanup
void _ext_Structure::Mean3x3(unsigned char* plane) { ARM_PuttyImage(plane); }

void _ext_Structure::LocalMean9x9(const unsigned char* image, unsigned char* localMean) {
#if FPALG_X86_64
  if (path >= CodePath::kAvx512 && height >= 2 && width >= 2) {
    ClippedMeanRowsAvx512<kLocalMeanRadius>(image, localMean, height, width, work);
    return;
  }
#endif
  if (path == CodePath::kPlain) {
    ClippedMean<kLocalMeanRadius>(image, localMean, height, width, work);
  } else {
    ClippedMeanRows<kLocalMeanRadius>(image, localMean, height, width, work);
  }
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

// The stretch divides (v - lo) 255 <= 254 x 255 by hi - lo = 1..255; with
// k = 24 every n e stays below 255 d <= 2^24 (see ExactDivisor).
constexpr int kStretchShift = 24;
constexpr auto kStretchMul = [] {
  std::array<uint32_t, 256> m{};
  for (int d = 1; d < 256; ++d) m[d] = static_cast<uint32_t>(ExactDivisor(d, kStretchShift).mul);
  return m;
}();
constexpr bool StretchExact() {
  for (int d = 1; d < 256; ++d)
    if (ExactDivisor(d, kStretchShift).limit < 255u * 255u) return false;
  return true;
}
static_assert(StretchExact());

// Stretch without branches (the cases mispredict): v clamped to [lo, hi]
// maps to 0 at lo and exactly 255 at hi.
inline unsigned char StretchFast(int v, int localMean, int deviation) {
  const int lo = std::max(0, localMean - deviation);
  const int hi = std::min(255, localMean + deviation);
  const int d = hi - lo;
  const int t = std::min(std::max(v - lo, 0), d);
  const int q = static_cast<int>((static_cast<uint64_t>(t * 255) * kStretchMul[d]) >> kStretchShift);
  return static_cast<unsigned char>(d == 0 ? v : q);
}

// The deviation divides a window sum n <= 255 d by its pixel count d <=
// 129^2; with k = 37, n e < 255 d^2 < 2^37.
constexpr int kDeviationShift = 37;
static_assert(255ull * (2 * kDeviationRadius + 1) * (2 * kDeviationRadius + 1) * (2 * kDeviationRadius + 1) *
                  (2 * kDeviationRadius + 1) < (1ull << kDeviationShift));

#if FPALG_X86_64
#define FPALG_AVX2 __attribute__((target("avx2")))

// Floats hold every window sum (< 2^23), count and (v - lo) 255 exactly; a
// quotient below 256 is rounded by at most 2^-16, less than its distance
// (at least 1 / divisor >= 1 / 129^2) to the next integer, so it truncates
// exactly.
FPALG_AVX2 inline __m256i TruncDiv(__m256i num, __m256i den) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(den)));
}

// One row of the stretch from the row's window sums and pixel counts, 8
// pixels at a time.
FPALG_AVX2 void StretchRowAvx2(const unsigned char* image, unsigned char* aux, const int32_t* sums,
                               const int32_t* counts, int width) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(image + x)));
    const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(aux + x)));
    const __m256i dev = TruncDiv(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + x)));
    const __m256i lo = _mm256_max_epi32(zero, _mm256_sub_epi32(m, dev));
    const __m256i hi = _mm256_min_epi32(top, _mm256_add_epi32(m, dev));
    const __m256i d = _mm256_sub_epi32(hi, lo);
    const __m256i flat = _mm256_cmpeq_epi32(d, zero);
    const __m256i t = _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(v, lo), zero), d);
    // a flat range keeps v (and must not divide by 0)
    const __m256i q = TruncDiv(_mm256_mullo_epi32(t, top), _mm256_blendv_epi8(d, top, flat));
    const __m256i r = _mm256_blendv_epi8(q, v, flat);
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(r, r), zero);
    const uint32_t a = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(packed)));
    const uint32_t b = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)));
    std::memcpy(aux + x, &a, 4);
    std::memcpy(aux + x + 4, &b, 4);
  }
  for (; x < width; ++x) aux[x] = Stretch(image[x], aux[x], sums[x] / counts[x]);
}

#undef FPALG_AVX2

// The stretch of one row 16 pixels at a time, as StretchRowAvx2.
FPALG_AVX512 void StretchRowAvx512(const unsigned char* image, unsigned char* aux, const int32_t* sums,
                                   const int32_t* counts, int width) {
  const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi32(255);
  for (int x = 0; x < width; x += 16) {
    const int n = width - x;
    const __mmask16 m = n >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << n) - 1);
    const __m512i v = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, image + x));
    const __m512i mean = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, aux + x));
    const __m512i dev = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(_mm512_loadu_si512(sums + x)),
                                                          _mm512_cvtepi32_ps(_mm512_loadu_si512(counts + x))));
    const __m512i lo = _mm512_max_epi32(zero, _mm512_sub_epi32(mean, dev));
    const __m512i hi = _mm512_min_epi32(top, _mm512_add_epi32(mean, dev));
    const __m512i d = _mm512_sub_epi32(hi, lo);
    const __mmask16 flat = _mm512_cmpeq_epi32_mask(d, zero);
    const __m512i t = _mm512_min_epi32(_mm512_max_epi32(_mm512_sub_epi32(v, lo), zero), d);
    // a flat range keeps v (and must not divide by 0)
    const __m512i q = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(_mm512_mullo_epi32(t, top)),
                                                        _mm512_cvtepi32_ps(_mm512_mask_blend_epi32(flat, d, top))));
    _mm512_mask_cvtepi32_storeu_epi8(aux + x, m, _mm512_mask_blend_epi32(flat, q, v));
  }
}

// Window sums of one row from its column sums: an inclusive prefix sum,
// 16 columns a step, laid out after R + 1 zeros and followed by copies of
// the row total, so that the sum of the clipped window of x is
// prefix[x + 2R + 1] - prefix[x].
FPALG_AVX512 void RowWindowSums(const uint16_t* col, int32_t* prefix, int32_t* sums, int width) {
  constexpr int R = kDeviationRadius;
  int32_t* p = prefix + R + 1;
  const __m512i zero = _mm512_setzero_si512(), last = _mm512_set1_epi32(15);
  __m512i carry = zero;
  for (int x = 0; x < width; x += 16) {
    const int n = width - x;
    const __mmask16 m = n >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << n) - 1);
    __m512i v = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, col + x));
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 15));  // + the lane 1 before
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 14));  // 2 before
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 12));
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 8));
    v = _mm512_add_epi32(v, carry);
    _mm512_storeu_si512(p + x, v);
    carry = _mm512_permutexvar_epi32(last, v);  // lanes past the width repeat the total
  }
  const __m512i total = _mm512_set1_epi32(p[width - 1]);
  for (int x = width; x < width + R + 16; x += 16) _mm512_storeu_si512(p + x, total);
  for (int x = 0; x < width; x += 16)
    _mm512_storeu_si512(sums + x, _mm512_sub_epi32(_mm512_loadu_si512(prefix + x + 2 * R + 1),
                                                   _mm512_loadu_si512(prefix + x)));
}

// The AVX-512 form: column sums of |v - M| 32 at a time, each row's window
// sums from their prefix sums, the stretch 16 pixels at a time.
FPALG_AVX512 void NormaliseAvx512(const unsigned char* image, unsigned char* aux, int h, int w,
                                  unsigned char* scratch) {
  constexpr int R = kDeviationRadius;
  const int ringRows = std::min(2 * R + 1, h);
  unsigned char* ring = AlignTo64(scratch);
  auto* col = reinterpret_cast<uint16_t*>(AlignTo64(ring + static_cast<long>(ringRows) * w));
  auto* prefix = reinterpret_cast<int32_t*>(AlignTo64(reinterpret_cast<unsigned char*>(col + w + 32)));
  int32_t* sums = prefix + (w + 2 * R + 32 + 15) / 16 * 16;
  int32_t* counts = sums + (w + 16 + 15) / 16 * 16;
  std::memset(col, 0, 2L * (w + 32));
  std::memset(prefix, 0, 4L * (R + 1));
  auto slot = [&](int row) { return ring + static_cast<long>(row % ringRows) * w; };
  auto enter = [&](int row) FPALG_AVX512 {
    unsigned char* terms = slot(row);
    const unsigned char* v = image + static_cast<long>(row) * w;
    const unsigned char* mean = aux + static_cast<long>(row) * w;
    for (int x = 0; x < w; x += 32) {
      const __mmask32 m = Lanes32(w, x);
      const __m256i a = _mm256_maskz_loadu_epi8(m, v + x), b = _mm256_maskz_loadu_epi8(m, mean + x);
      const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));  // |v - M|
      _mm256_mask_storeu_epi8(terms + x, m, d);
      _mm512_mask_storeu_epi16(col + x, m, _mm512_add_epi16(_mm512_maskz_loadu_epi16(m, col + x), _mm512_cvtepu8_epi16(d)));
    }
  };
  auto leave = [&](int row) FPALG_AVX512 {
    const unsigned char* terms = slot(row);
    for (int x = 0; x < w; x += 32) {
      const __mmask32 m = Lanes32(w, x);
      const __m512i t = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, terms + x));
      _mm512_mask_storeu_epi16(col + x, m, _mm512_sub_epi16(_mm512_maskz_loadu_epi16(m, col + x), t));
    }
  };
  for (int row = 0; row < R && row < h; ++row) enter(row);
  int countRows = -1;
  for (int y = 0; y < h; ++y) {
    if (y - R - 1 >= 0) leave(y - R - 1);  // before the entering row takes its buffer
    if (y + R < h) enter(y + R);
    const int rows = std::min(h - 1, y + R) - std::max(0, y - R) + 1;
    if (rows != countRows) {
      countRows = rows;
      for (int x = 0; x < w; ++x) counts[x] = rows * WindowColumns<R>(w, x);
    }
    RowWindowSums(col, prefix, sums, w);
    const long row = static_cast<long>(y) * w;
    StretchRowAvx512(image + row, aux + row, sums, counts, w);
  }
}

#endif

// |v - M| of one row: the terms of the 129 x 129 deviation window.
inline void DeviationTerms(const unsigned char* image, const unsigned char* aux, int w, int row,
                           unsigned char* terms) {
  const unsigned char* v = image + static_cast<long>(row) * w;
  const unsigned char* m = aux + static_cast<long>(row) * w;
  for (int x = 0; x < w; ++x) terms[x] = static_cast<unsigned char>(std::abs(v[x] - m[x]));
}

// Scratch taken by the deviation window's column sums and row ring.
inline long DeviationRingBytes(int w, int h) {
  return 4L * w + static_cast<long>(std::min(2 * kDeviationRadius + 1, h)) * w;
}

}  // namespace

// The AVX2 form: the window sums and counts of a row go into two rows of
// scratch, which are stretched 8 pixels at a time once the row is complete.
void _ext_Structure::NormaliseContrastAvx2(const unsigned char* image, unsigned char* aux) {
#if FPALG_X86_64
  const int w = width;
  const long ringBytes = DeviationRingBytes(w, height);
  auto* sums = reinterpret_cast<int32_t*>(AlignScratch(AlignScratch(work) + ringBytes));
  int32_t* counts = sums + w;
  ForEachWindowSum<kDeviationRadius>(
      height, width, work,
      [&](int row, unsigned char* terms) { DeviationTerms(image, aux, w, row, terms); },
      [&](int y, int x, int32_t sum, int count) {
        sums[x] = sum;
        counts[x] = count;
        if (x == w - 1) {
          const long row = static_cast<long>(y) * w;
          StretchRowAvx2(image + row, aux + row, sums, counts, w);
        }
      });
#else
  (void)image, (void)aux;  // no AVX2 off x86-64; never chosen there
#endif
}

// The same with the divisions as multiplications: the pixel count of a
// column's window changes only in the rows near the top and bottom, so each
// column keeps the multiplier of its last count.
void _ext_Structure::NormaliseContrastFast(const unsigned char* image, unsigned char* aux) {
  const int w = width;
  // after the column sums and the ring of ForEachWindowSum
  const long ringBytes = DeviationRingBytes(w, height);
  auto* lastCount = reinterpret_cast<int32_t*>(AlignScratch(AlignScratch(work) + ringBytes));
  auto* mul = reinterpret_cast<uint64_t*>(lastCount + w + (w & 1));
  std::fill(lastCount, lastCount + w, 0);
  ForEachWindowSum<kDeviationRadius>(
      height, width, work,
      [&](int row, unsigned char* terms) { DeviationTerms(image, aux, w, row, terms); },
      [&](int y, int x, int32_t sum, int count) {
        if (lastCount[x] != count) {
          lastCount[x] = count;
          mul[x] = ExactDivisor(count, kDeviationShift).mul;
        }
        const long i = static_cast<long>(y) * w + x;
        const int deviation = static_cast<int>((static_cast<uint64_t>(sum) * mul[x]) >> kDeviationShift);
        aux[i] = StretchFast(image[i], aux[i], deviation);
      });
}

void _ext_Structure::NormaliseContrastAvx512(const unsigned char* image, unsigned char* aux) {
#if FPALG_X86_64
  NormaliseAvx512(image, aux, height, width, work);
#else
  (void)image, (void)aux;  // no AVX-512 off x86-64; never chosen there
#endif
}

void _ext_Structure::NormaliseContrast(const unsigned char* image, unsigned char* aux) {
#if FPALG_X86_64
  if (path >= CodePath::kAvx512) {
    NormaliseContrastAvx512(image, aux);
    return;
  }
  if (path >= CodePath::kAvx2) {
    NormaliseContrastAvx2(image, aux);
    return;
  }
#endif
  if (path != CodePath::kPlain) {
    NormaliseContrastFast(image, aux);
    return;
  }
  const int w = width;
  // D is the mean of |v - M| over the clipped 129 x 129 window; the ring
  // keeps the deviations of the rows whose local means are already replaced.
  ForEachWindowSum<kDeviationRadius>(
      height, width, work,
      [&](int row, unsigned char* terms) { DeviationTerms(image, aux, w, row, terms); },
      [&](int y, int x, int32_t sum, int count) {
        const long i = static_cast<long>(y) * w + x;
        aux[i] = Stretch(image[i], aux[i], sum / count);
      });
}
