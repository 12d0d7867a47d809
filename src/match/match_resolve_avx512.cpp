// SPDX-License-Identifier: Apache-2.0
// The listing step of a resolution with many survivors, sixteen survivors at
// a time (AVX-512): each survivor's two entry numbers looked up in the entry
// table, those with a listed correspondence packed with their score for the
// support sums, those with both listed kept as candidates. Reads survivorWord,
// survivorScore and entryOf; writes packedListed, candidateWord and
// candidateScore.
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

FPALG_AVX512 int PackListedAvx512(FastSearch* s, int count, const uint16_t* entries, int entryCount, int* candidates) {
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i byte = _mm512_set1_epi32(255), none = _mm512_set1_epi32(kNoEntry);
  const __m512i side = _mm512_set1_epi32(kMaxMinutiae);
  const int* entryWords = reinterpret_cast<const int*>(s->entryOf);  // read at byte offsets
  // the vector minutiae with an entry: only their correspondences are looked up
  alignas(64) uint32_t listedWords[16] = {};
  for (int e = 0; e < entryCount; ++e) {
    const int v = entries[e] / kMaxMinutiae;
    listedWords[v >> 5] |= 1u << (v & 31);
  }
  const __m512i listed = _mm512_load_si512(listedWords);
  int kept = 0, both = 0;
  for (int k = 0; k < count; k += 16) {
    const __mmask16 live = _mm512_cmplt_epi32_mask(_mm512_add_epi32(_mm512_set1_epi32(k), lane), _mm512_set1_epi32(count));
    const __m512i w1 = _mm512_maskz_loadu_epi32(live, s->survivorWord + k);
    const __m512i vi = _mm512_srli_epi32(w1, 24), vj = _mm512_and_si512(_mm512_srli_epi32(w1, 16), byte);
    const __mmask16 m1 = InSet(live, vi, listed), m2 = InSet(live, vj, listed);
    if ((m1 | m2) == 0) continue;
    const __m512i score = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(live, s->survivorScore + k));
    // (vi, li) and (vj, lj) as v * 120 + l
    const __m512i first = _mm512_add_epi32(_mm512_mullo_epi32(vi, side), _mm512_and_si512(_mm512_srli_epi32(w1, 8), byte));
    const __m512i second = _mm512_add_epi32(_mm512_mullo_epi32(vj, side), _mm512_and_si512(w1, byte));
    const __m512i e1 = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, m1, first, entryWords, 1), byte);
    const __m512i e2 = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, m2, second, entryWords, 1), byte);
    const __mmask16 l1 = _mm512_mask_cmpneq_epi32_mask(live, e1, none), l2 = _mm512_mask_cmpneq_epi32_mask(live, e2, none);
    const __mmask16 any = l1 | l2, all = l1 & l2;
    const __m512i packed = _mm512_or_si512(_mm512_or_si512(e1, _mm512_slli_epi32(e2, 8)), _mm512_slli_epi32(score, 16));
    _mm512_storeu_si512(s->packedListed + kept, _mm512_maskz_compress_epi32(any, packed));
    _mm512_storeu_si512(s->candidateWord + both, _mm512_maskz_compress_epi32(all, w1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s->candidateScore + both),
                     _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(all, score)));
    kept += __builtin_popcount(any);
    both += __builtin_popcount(all);
  }
  *candidates = both;
  return kept;
}

}  // namespace fpalg::match

#endif
