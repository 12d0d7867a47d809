// SPDX-License-Identifier: Apache-2.0
// The position check, the listing of survivors and the vote for few voters
// of a fast trial, sixteen or thirty-two lanes at a time (AVX-512), to the
// scalar forms' values (the voters' visit: match_visit_lanes_avx512.cpp).
// Reads and writes the trial arrays.
#include "match/match_trial.h"

#if FPALG_X86_64
#include <immintrin.h>

#include <algorithm>
#include <climits>

#include "extract/geometry/geometry.h"

// GCC 12's AVX-512 shifts and gathers start from an "undefined" register,
// which its uninitialised-use check mistakes for a real read
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace fpalg::match {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

FPALG_AVX512 int PositionCheckAvx512(FastSearch* s, int voted, int td, int shiftY, int shiftX, int* sum) {
  const __m512i window = _mm512_set1_epi16(static_cast<int16_t>(2 * td));
  const __m512i lowY = _mm512_set1_epi16(static_cast<int16_t>(td - shiftY));
  const __m512i lowX = _mm512_set1_epi16(static_cast<int16_t>(td - shiftX));
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i total = _mm512_setzero_si512();
  int count = 0;
  for (int k = 0; k < voted; k += 16) {
    const __mmask16 live = _mm512_cmplt_epi32_mask(_mm512_add_epi32(_mm512_set1_epi32(k), lane), _mm512_set1_epi32(voted));
    const __m512i dy = _mm512_maskz_loadu_epi32(live, &s->dy[k][0]), dx = _mm512_maskz_loadu_epi32(live, &s->dx[k][0]);
    // all four differences within T_d of the shift, a voter's two of an
    // axis in the halves of its lane: a difference of two coordinates below
    // 512 (one turned about the set's centre) is below 2048 in size and a
    // shift below 512, so 16 bits hold every sum and the unsigned compare
    // reads as the 32-bit one; a voter is inside when both its halves are
    const __mmask32 halves = _mm512_mask_cmple_epu16_mask(_mm512_cmple_epu16_mask(_mm512_add_epi16(dy, lowY), window),
                                                          _mm512_add_epi16(dx, lowX), window);
    const __mmask16 inside = _mm512_mask_cmpeq_epi32_mask(live, _mm512_movm_epi16(halves), _mm512_set1_epi32(-1));
    // no branch on an empty block: where few survive (sets whose voters
    // spread over many shifts) it would be mispredicted half the time
    const __m512i score = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(live, s->voteScore + k));
    total = _mm512_mask_add_epi32(total, inside, total, score);
    _mm512_storeu_si512(s->survivors + count, _mm512_maskz_compress_epi32(inside, _mm512_maskz_loadu_epi32(live, s->votedAt + k)));
    _mm512_storeu_si512(s->survivorWord + count,
                        _mm512_maskz_compress_epi32(inside, _mm512_maskz_loadu_epi32(live, s->voterWord + k)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s->survivorScore + count),
                     _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(inside, score)));
    count += __builtin_popcount(inside);
  }
  alignas(64) int32_t lanes[16];
  _mm512_store_si512(lanes, total);
  *sum = 0;
  for (const int32_t v : lanes) *sum += v;
  return count;
}

FPALG_AVX512 int ListedAvx512(FastSearch* s, int count, int* candidates) {
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i byte = _mm512_set1_epi32(255), none = _mm512_set1_epi32(kNoEntry);
  const __m512i side = _mm512_set1_epi32(kMaxMinutiae);
  const int* entryWords = reinterpret_cast<const int*>(s->entryOf);  // read at byte offsets
  int kept = 0, both = 0;
  for (int k = 0; k < count; k += 16) {
    const __mmask16 live = _mm512_cmplt_epi32_mask(_mm512_add_epi32(_mm512_set1_epi32(k), lane), _mm512_set1_epi32(count));
    const __m512i w1 = _mm512_maskz_loadu_epi32(live, s->survivorWord + k);
    const __m512i score = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(live, s->survivorScore + k));
    // (vi, li) and (vj, lj) as v * 120 + l
    const __m512i first = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(w1, 24), side),
                                           _mm512_and_si512(_mm512_srli_epi32(w1, 8), byte));
    const __m512i second = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_and_si512(_mm512_srli_epi32(w1, 16), byte), side),
                                            _mm512_and_si512(w1, byte));
    const __m512i e1 = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, live, first, entryWords, 1), byte);
    const __m512i e2 = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, live, second, entryWords, 1), byte);
    const __mmask16 l1 = _mm512_mask_cmpneq_epi32_mask(live, e1, none), l2 = _mm512_mask_cmpneq_epi32_mask(live, e2, none);
    const __mmask16 any = l1 | l2, all = l1 & l2;
    // in place: the kept lanes go at or before the ones read
    _mm512_storeu_si512(s->survivorWord + kept, _mm512_maskz_compress_epi32(any, w1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s->survivorScore + kept),
                     _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(any, score)));
    _mm512_storeu_si512(s->candidateWord + both, _mm512_maskz_compress_epi32(all, w1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s->candidateScore + both),
                     _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(all, score)));
    kept += __builtin_popcount(any);
    both += __builtin_popcount(all);
  }
  *candidates = both;
  return kept;
}

// Greatest and least of 32 unsigned 16-bit lanes.
FPALG_AVX512 inline int MaxU16(__m512i v) {
  const __m256i a = _mm256_max_epu16(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  const __m128i b = _mm_max_epu16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  return 0xFFFF - (_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(b, _mm_set1_epi16(-1)))) & 0xFFFF);
}
FPALG_AVX512 inline int MinU16(__m512i v) {
  const __m256i a = _mm256_min_epu16(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  const __m128i b = _mm_min_epu16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  return _mm_cvtsi128_si32(_mm_minpos_epu16(b)) & 0xFFFF;
}

// The first n of 32 lanes.
inline __mmask32 Head32(int n) { return n >= 32 ? 0xFFFFFFFFu : n <= 0 ? 0u : (1u << n) - 1; }

// Every window count of the sliding sum that FastShift evaluates, for all
// candidates at once: with the bins in 16-bit lanes, each vote adds one to
// the lanes whose window [t_i - 8, t_i] (the window of c_i = t_i - 4) holds
// it. The winner is then picked as FastShift picks it: the greatest count,
// the lowest place on ties, the range start before every candidate.
FPALG_AVX512 int FastShiftAvx512(const int16_t* t, int k, int least, int greatest) {
  constexpr int kRegisters = kWideVoteLanes / 32;
  const int lo = std::max(least, kVoteHalfWindow + 1);
  const int hi = std::min(greatest, kVoteBins - kVoteHalfWindow - 1);
  if (lo > hi) return 0;
  const int regs = (k + 31) / 32;
  const __m512i eight = _mm512_set1_epi16(2 * kVoteHalfWindow), one = _mm512_set1_epi16(1);
  __m512i bins[kRegisters], low[kRegisters], n[kRegisters];
  for (int r = 0; r < regs; ++r) {
    bins[r] = _mm512_mask_loadu_epi16(_mm512_set1_epi16(kNoBin), Head32(k - 32 * r), t + 32 * r);
    low[r] = _mm512_sub_epi16(bins[r], eight);
    n[r] = _mm512_setzero_si512();
  }
  for (int j = 0; j < k; ++j) {
    const __m512i b = _mm512_set1_epi16(t[j]);
    for (int r = 0; r < regs; ++r)
      n[r] = _mm512_mask_add_epi16(n[r], _mm512_mask_cmple_epi16_mask(_mm512_cmpge_epi16_mask(b, low[r]), b, bins[r]),
                                   n[r], one);
  }
  // the window at the range start, and the candidates c = bin - 4 in (lo, hi]
  const __m512i a = _mm512_set1_epi16(static_cast<int16_t>(lo - kVoteHalfWindow));
  const __m512i z = _mm512_set1_epi16(static_cast<int16_t>(lo + kVoteHalfWindow));
  const __m512i four = _mm512_set1_epi16(kVoteHalfWindow);
  const __m512i above = _mm512_set1_epi16(static_cast<int16_t>(lo)), upto = _mm512_set1_epi16(static_cast<int16_t>(hi));
  int atLo = 0;
  __mmask32 valid[kRegisters];
  __m512i place[kRegisters], counted = _mm512_setzero_si512();
  for (int r = 0; r < regs; ++r) {
    atLo += __builtin_popcount(_mm512_mask_cmple_epi16_mask(_mm512_cmpge_epi16_mask(bins[r], a), bins[r], z));
    place[r] = _mm512_sub_epi16(bins[r], four);
    valid[r] = _mm512_mask_cmple_epi16_mask(_mm512_cmpgt_epi16_mask(place[r], above), place[r], upto);
    counted = _mm512_max_epu16(counted, _mm512_maskz_add_epi16(valid[r], n[r], one));  // count + 1, 0 for none
  }
  const int most = MaxU16(counted) - 1;
  if (most <= atLo) return lo - kVoteBias;
  __m512i lowest = _mm512_set1_epi16(SHRT_MAX);
  for (int r = 0; r < regs; ++r) {
    const __mmask32 top = _mm512_mask_cmpeq_epi16_mask(valid[r], n[r], _mm512_set1_epi16(static_cast<int16_t>(most)));
    lowest = _mm512_min_epu16(lowest, _mm512_mask_blend_epi16(top, _mm512_set1_epi16(SHRT_MAX), place[r]));
  }
  return MinU16(lowest) - kVoteBias;
}

}  // namespace fpalg::match

#endif
