// SPDX-License-Identifier: Apache-2.0
// The foreground mask: the auxiliary plane (coherence) becomes 0 where enough
// of the 33 x 33 neighbourhood is clearly oriented and 255 elsewhere, in place.
// Sets foregroundCount and foregroundMean (mean coherence of the foreground).
#include "extract/ext_structure.h"
#include "extract/extract_window.h"
#include "extract/extract_window_avx512.h"
#include "extract/params.h"

using namespace fpalg::extract;

#if FPALG_X86_64
namespace {

// The mask 32 pixels at a time; the foreground's coherences summed by byte
// sums of the masked values.
FPALG_AVX512 void MaskAvx512(unsigned char* aux, int h, int w, unsigned char* scratch, int32_t* count,
                             int32_t* coherenceSum) {
  const __m256i one = _mm256_set1_epi8(1), threshold = _mm256_set1_epi8(static_cast<char>(kMaskCoherence));
  __m256i sum = _mm256_setzero_si256();
  int32_t n = 0;
  ForEachWindowRowAvx512<kMaskRadius, 1>(  // terms of 0 and 1

      h, w, scratch,
      [&](int row, unsigned char* terms) FPALG_AVX512 {
        const unsigned char* c = aux + static_cast<long>(row) * w;
        for (int x = 0; x < w; x += 32) {
          const __mmask32 m = Lanes32(w, x);
          const __mmask32 oriented = _mm256_mask_cmpgt_epu8_mask(m, _mm256_maskz_loadu_epi8(m, c + x), threshold);
          _mm256_mask_storeu_epi8(terms + x, m, _mm256_maskz_mov_epi8(oriented, one));
        }
      },
      [&](int y, const uint16_t* oriented, int) FPALG_AVX512 {
        unsigned char* c = aux + static_cast<long>(y) * w;
        const __m512i limit = _mm512_set1_epi16(kMaskMinCount);
        for (int x = 0; x < w; x += 32) {
          const __mmask32 m = Lanes32(w, x);
          const __mmask32 fg = _mm512_mask_cmpgt_epu16_mask(m, _mm512_loadu_si512(oriented + x), limit);
          const __m256i v = _mm256_maskz_loadu_epi8(fg, c + x);
          sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, _mm256_setzero_si256()));
          n += __builtin_popcount(fg);
          _mm256_mask_storeu_epi8(c + x, m, _mm256_movm_epi8(~fg));
        }
      });
  alignas(32) int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
  *count = n;
  *coherenceSum = static_cast<int32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

}  // namespace
#endif

void _ext_Structure::MakeForegroundMask(unsigned char* aux) {
  const int w = width;
  int32_t count = 0;
  int32_t coherenceSum = 0;
#if FPALG_X86_64
  if (path >= fpalg::CodePath::kAvx512) {
    MaskAvx512(aux, height, w, work, &count, &coherenceSum);
    foregroundCount = count;
    foregroundMean = count > 0 ? coherenceSum / count : 0;
    return;
  }
#endif
  ForEachWindowSum<kMaskRadius>(
      height, width, work,
      [&](int row, unsigned char* terms) {
        const unsigned char* c = aux + static_cast<long>(row) * w;
        for (int x = 0; x < w; ++x) terms[x] = c[x] > kMaskCoherence ? 1 : 0;
      },
      [&](int y, int x, int32_t oriented, int) {
        // a clipped window needs the same absolute count, so the border band
        // is background unless nearly all of its reduced window is oriented
        const long i = static_cast<long>(y) * w + x;
        if (oriented > kMaskMinCount) {
          ++count;
          coherenceSum += aux[i];
          aux[i] = 0;
        } else {
          aux[i] = 255;
        }
      });
  foregroundCount = count;
  foregroundMean = count > 0 ? coherenceSum / count : 0;
}
