// SPDX-License-Identifier: Apache-2.0
// The listing step of a resolution with many survivors, sixteen survivors at
// a time (AVX-512): the survivors that touch a listed vector minutia (the
// only ones that can add to a support or be confirmed) kept with their two
// correspondences and their score; their entry numbers are looked up after,
// one survivor at a time, which costs less than gathering them in lanes.
// Reads survivorWord and survivorScore; writes listedPlaces and listedScore.
#include "extract/avx512_intrinsics.h"
#include "match/match_trial.h"

#if FPALG_X86_64

namespace fpalg::match {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// Lanes whose minutia v (0..127) has bit v set in the 128-bit set held in
// the low four lanes of `bits`.
FPALG_AVX512 inline __mmask16 InSet(__mmask16 live, __m512i v, __m512i bits) {
  const __m512i word = _mm512_permutexvar_epi32(_mm512_srli_epi32(v, 5), bits);
  const __m512i bit = _mm512_srlv_epi32(word, _mm512_and_si512(v, _mm512_set1_epi32(31)));
  return _mm512_mask_test_epi32_mask(live, bit, _mm512_set1_epi32(1));
}

FPALG_AVX512 int ListedCorrespondencesAvx512(FastSearch* s, int count, const uint16_t* entries, int entryCount) {
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i byte = _mm512_set1_epi32(255), side = _mm512_set1_epi32(kMaxMinutiae);
  // the vector minutiae with an entry: only survivors touching them can add support
  alignas(64) uint32_t listedWords[16] = {};
  for (int e = 0; e < entryCount; ++e) {
    const int v = entries[e] / kMaxMinutiae;
    listedWords[v >> 5] |= 1u << (v & 31);
  }
  const __m512i listed = _mm512_load_si512(listedWords);
  int kept = 0;
  for (int k = 0; k < count; k += 16) {
    const __mmask16 live = _mm512_cmplt_epi32_mask(_mm512_add_epi32(_mm512_set1_epi32(k), lane), _mm512_set1_epi32(count));
    const __m512i w1 = _mm512_maskz_loadu_epi32(live, s->survivorWord + k);
    const __m512i vi = _mm512_srli_epi32(w1, 24), vj = _mm512_and_si512(_mm512_srli_epi32(w1, 16), byte);
    const __mmask16 any = InSet(live, vi, listed) | InSet(live, vj, listed);
    if (any == 0) continue;
    // (vi, li) | (vj, lj) << 16, each as v * 120 + l
    const __m512i first = _mm512_add_epi32(_mm512_mullo_epi32(vi, side), _mm512_and_si512(_mm512_srli_epi32(w1, 8), byte));
    const __m512i second = _mm512_add_epi32(_mm512_mullo_epi32(vj, side), _mm512_and_si512(w1, byte));
    const __m512i both = _mm512_or_si512(first, _mm512_slli_epi32(second, 16));
    const __m512i score = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(live, s->survivorScore + k));
    _mm512_storeu_si512(s->listedPlaces + kept, _mm512_maskz_compress_epi32(any, both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s->listedScore + kept),
                     _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(any, score)));
    kept += __builtin_popcount(any);
  }
  return kept;
}

}  // namespace fpalg::match

#endif
