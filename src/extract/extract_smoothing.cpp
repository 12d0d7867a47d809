// SPDX-License-Identifier: Apache-2.0
// The first stages of the extraction: the 3 x 3 mean of the image plane (in
// place), the 9 x 9 local mean into the auxiliary plane, and the contrast
// normalisation that replaces the local mean by the stretched image. The image
// plane keeps the 3 x 3 mean.
#include <array>
#include <cstdlib>
#include <cstring>
#include "util/code_path.h"
#if FPALG_X86_64
#include <immintrin.h>
#endif

#include "extract/ext_structure.h"
#include "extract/extract_divide.h"
#include "extract/extract_window.h"
#include "extract/params.h"

using namespace fpalg::extract;
using fpalg::CodePath;

// the same clipped 3 x 3 mean in place as the image cleanup
void _ext_Structure::Mean3x3(unsigned char* plane) { ARM_PuttyImage(plane); }

void _ext_Structure::LocalMean9x9(const unsigned char* image, unsigned char* localMean) {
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

void _ext_Structure::NormaliseContrast(const unsigned char* image, unsigned char* aux) {
#if FPALG_X86_64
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
