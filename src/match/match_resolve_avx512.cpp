// SPDX-License-Identifier: Apache-2.0
// The listing step of a resolution with many survivors, sixteen survivors at
// a time (AVX-512): the survivors that touch a listed vector minutia (the
// only ones that can add to a support) kept with the places of their listed
// correspondences and their score, and those whose two vector minutiae are
// both listed (the only ones that can be confirmed) kept as candidates. No
// entry number is looked up: the supports are summed by place afterwards.
// Reads survivorWord and survivorScore; writes listedPlaces, listedScore,
// candidateWord and candidateScore.
#include "extract/avx512_intrinsics.h"
#include "match/match_trial.h"

#if FPALG_X86_64

#include <algorithm>

namespace fpalg::match {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// Lanes whose minutia v (0..127) has bit v set in the 128-bit set held in
// the low four lanes of `bits`.
FPALG_AVX512 inline __mmask16 InSet(__mmask16 live, __m512i v, __m512i bits) {
  const __m512i word = _mm512_permutexvar_epi32(_mm512_srli_epi32(v, 5), bits);
  const __m512i bit = _mm512_srlv_epi32(word, _mm512_and_si512(v, _mm512_set1_epi32(31)));
  return _mm512_mask_test_epi32_mask(live, bit, _mm512_set1_epi32(1));
}

// The first n of sixteen lanes (none for n <= 0).
inline __mmask16 Head(int n) { return static_cast<__mmask16>(n >= 16 ? 0xFFFF : n <= 0 ? 0 : (1u << n) - 1); }

FPALG_AVX512 int ListedPlacesAvx512(FastSearch* s, int count, const uint16_t* entries, int entryCount, int* candidates) {
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i byte = _mm512_set1_epi32(255);
  static_assert(kSinkPlaces >= 16, "a sink per lane");
  const __m512i sink = _mm512_add_epi32(_mm512_set1_epi32(kPlaceSink), lane);
  // the vector minutiae with an entry: only survivors touching them can add support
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
    const __mmask16 any = m1 | m2, all = m1 & m2;
    if (any == 0) continue;
    // v * kPlaceRow + l for a listed v, else the sink
    const __m512i first = _mm512_mask_blend_epi32(
        m1, sink, _mm512_or_si512(_mm512_slli_epi32(vi, kPlaceRowShift), _mm512_and_si512(_mm512_srli_epi32(w1, 8), byte)));
    const __m512i second =
        _mm512_mask_blend_epi32(m2, sink, _mm512_or_si512(_mm512_slli_epi32(vj, kPlaceRowShift), _mm512_and_si512(w1, byte)));
    const __m512i score = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(live, s->survivorScore + k));
    _mm512_storeu_si512(s->listedPlaces + kept, _mm512_maskz_compress_epi32(any, _mm512_or_si512(first, _mm512_slli_epi32(second, 16))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s->listedScore + kept),
                     _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(any, score)));
    kept += __builtin_popcount(any);
    if (all == 0) continue;
    _mm512_storeu_si512(s->candidateWord + both, _mm512_maskz_compress_epi32(all, w1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s->candidateScore + both),
                     _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(all, score)));
    both += __builtin_popcount(all);
  }
  *candidates = both;
  return kept;
}

namespace {

// Lanes' entries v (0..127) of a table of 128 held in eight registers.
struct Table128 {
  __m512i part[8];
};
FPALG_AVX512 inline __m512i Look(const Table128& t, __m512i v) {
  const __m512i a = _mm512_permutex2var_epi32(t.part[0], v, t.part[1]);
  const __m512i b = _mm512_permutex2var_epi32(t.part[2], v, t.part[3]);
  const __m512i c = _mm512_permutex2var_epi32(t.part[4], v, t.part[5]);
  const __m512i d = _mm512_permutex2var_epi32(t.part[6], v, t.part[7]);
  const __mmask16 bit5 = _mm512_test_epi32_mask(v, _mm512_set1_epi32(32));
  const __mmask16 bit6 = _mm512_test_epi32_mask(v, _mm512_set1_epi32(64));
  return _mm512_mask_blend_epi32(bit6, _mm512_mask_blend_epi32(bit5, a, b), _mm512_mask_blend_epi32(bit5, c, d));
}

}  // namespace

// The map (one byte per vector minutia) widened into a table in registers,
// each candidate's two vector minutiae looked up in it.
FPALG_AVX512 int ConfirmedScoresAvx512(const FastSearch& s, int candidates) {
  static_assert(kMaxMinutiae <= 128 && kMaxMinutiae > 112, "the map fills eight registers, the last in part");
  Table128 map;
  for (int q = 0; q < 8; ++q)
    map.part[q] = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(Head(kMaxMinutiae - 16 * q), s.map + 16 * q));
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i byte = _mm512_set1_epi32(255);
  __m512i total = _mm512_setzero_si512();
  for (int k = 0; k < candidates; k += 16) {
    const __mmask16 live =
        _mm512_cmplt_epi32_mask(_mm512_add_epi32(_mm512_set1_epi32(k), lane), _mm512_set1_epi32(candidates));
    const __m512i w1 = _mm512_maskz_loadu_epi32(live, s.candidateWord + k);
    const __m512i vi = _mm512_srli_epi32(w1, 24), vj = _mm512_and_si512(_mm512_srli_epi32(w1, 16), byte);
    const __m512i li = _mm512_and_si512(_mm512_srli_epi32(w1, 8), byte), lj = _mm512_and_si512(w1, byte);
    const __mmask16 confirmed = _mm512_mask_cmpeq_epi32_mask(_mm512_mask_cmpeq_epi32_mask(live, Look(map, vi), li),
                                                             Look(map, vj), lj);
    const __m512i score = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(live, s.candidateScore + k));
    total = _mm512_mask_add_epi32(total, confirmed, total, score);
  }
  return _mm512_reduce_add_epi32(total);
}

// Records in lanes: a run starts at a lane whose unordered vector pair
// differs from the lane before (the first lane compared with the last
// record of the block before), and each stretch of lanes of one run adds
// its greatest score per order at once.
FPALG_AVX512 int ScanRunsAvx512(const PassView& view, FastSearch* s) {
  const int n = view.recordCount;
  const int* words = reinterpret_cast<const int*>(view.records);  // first, second of each record in turn
  static_assert(sizeof(xVerifyMatch) == 8, "two words a record");
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
  const __m512i byte = _mm512_set1_epi32(255), side = _mm512_set1_epi32(kMaxMinutiae);
  bool lowerFirst = true;
  int runs = 0;
  uint32_t last = ~0u;
  for (int k = 0; k < n; k += 16) {
    const __mmask16 live = Head(n - k);
    const __m512i a = _mm512_maskz_loadu_epi32(Head(2 * (n - k)), words + 2 * k);
    const __m512i b = _mm512_maskz_loadu_epi32(Head(2 * (n - k) - 16), words + 2 * k + 16);
    const __m512i w1 = _mm512_permutex2var_epi32(a, odd, b);
    const __m512i score = _mm512_and_si512(_mm512_permutex2var_epi32(a, even, b), byte);
    const __m512i vi = _mm512_srli_epi32(w1, 24), vj = _mm512_and_si512(_mm512_srli_epi32(w1, 16), byte);
    const __mmask16 bad = _mm512_mask_cmpeq_epi32_mask(live, vi, vj) | _mm512_mask_cmpge_epu32_mask(live, vi, side) |
                          _mm512_mask_cmpge_epu32_mask(live, vj, side);
    if (bad != 0) return -1;
    const __mmask16 lower = _mm512_mask_cmplt_epu32_mask(live, _mm512_and_si512(_mm512_srli_epi32(w1, 8), byte),
                                                         _mm512_and_si512(w1, byte));
    lowerFirst &= lower == live;
    const __m512i pair = _mm512_or_si512(_mm512_slli_epi32(_mm512_min_epu32(vi, vj), 8), _mm512_max_epu32(vi, vj));
    const __m512i before = _mm512_alignr_epi32(pair, _mm512_set1_epi32(static_cast<int>(last)), 15);
    const __mmask16 higher = _mm512_mask_cmpgt_epu32_mask(live, vi, vj);  // runBest[.][1]: vi > vj
    uint32_t starts = _mm512_mask_cmpneq_epi32_mask(live, pair, before);
    alignas(64) uint32_t pairs[16];
    if (starts != 0) _mm512_store_si512(pairs, pair);
    const int count = std::min(16, n - k);
    for (int from = 0;;) {
      const int to = starts != 0 ? __builtin_ctz(starts) : count;
      if (to > from) {  // lanes [from, to) continue run runs - 1
        const __mmask16 stretch = static_cast<__mmask16>(((1u << to) - 1) & ~((1u << from) - 1));
        uint8_t* best = s->runBest[runs - 1];
        best[0] = static_cast<uint8_t>(std::max<uint32_t>(best[0], _mm512_mask_reduce_max_epu32(stretch & ~higher, score)));
        best[1] = static_cast<uint8_t>(std::max<uint32_t>(best[1], _mm512_mask_reduce_max_epu32(stretch & higher, score)));
      }
      if (starts == 0) break;
      if (runs == kMaxRuns) return -1;
      s->runBest[runs][0] = s->runBest[runs][1] = 0;
      s->runStart[runs] = static_cast<uint32_t>(k + to);
      s->runFirst[runs] = static_cast<uint8_t>(pairs[to] >> 8);
      s->runSecond[runs] = static_cast<uint8_t>(pairs[to] & 255);
      ++runs;
      from = to;
      starts &= starts - 1;
    }
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, pair);
    last = lanes[count - 1];
  }
  s->lowerFirst = lowerFirst;
  return runs;
}

}  // namespace fpalg::match

#endif
