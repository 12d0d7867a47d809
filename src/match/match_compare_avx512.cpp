// SPDX-License-Identifier: Apache-2.0
// The pair comparison with AVX-512 (F, BW): the lines of a vector pair's
// angle window 64 at a time, the run's end by a load mask, the length and
// both angle tests and the score (its three terms as 16-entry byte tables)
// in byte lanes, so that only the lines that make a record leave the vector
// registers. Reads and writes what the portable comparison does.
#include "extract/avx512_intrinsics.h"
#include "match/match_compare.h"

#if FPALG_X86_64

namespace fpalg::match {

namespace {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw")))
#define FPALG_AVX512_INLINE inline __attribute__((always_inline, target("avx512f,avx512bw")))

constexpr int kLanes = 64;

struct Lanes {
  __m512i lengthTerm, angleTerm;  // the score tables in every 128-bit lane
  __m512i lenTolerance, angleTolerance, turn, offset;
  uint8_t* sums;  // room for one vector of score sums
};

FPALG_AVX512 inline __m512i Table(const std::array<uint8_t, 16>& t) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// |a - b| of bytes: the sum of the two saturated differences.
FPALG_AVX512 inline __m512i AbsDiff(__m512i a, __m512i b) {
  return _mm512_or_si512(_mm512_subs_epu8(a, b), _mm512_subs_epu8(b, a));
}

// The circular difference of angles 0..239, from their plain difference.
FPALG_AVX512 inline __m512i Circular(__m512i d, __m512i turn) { return _mm512_min_epu8(d, _mm512_sub_epi8(turn, d)); }

// The records of the lines at angleLines[from..to) that agree with the vector
// pair read from lead to trail; false when one would not fit into the pool.
FPALG_AVX512_INLINE bool ScanRun(const PairSearch& s, const Lanes& v, int from, int to, int lead, int trail, int reverse,
                          uint32_t vectors, xVerifyMatch* records, int* count) {
  const _xVerifyLines& lines = *s.lines;
  const __m512i d = _mm512_set1_epi8(static_cast<char>(s.length));
  const __m512i t = _mm512_set1_epi8(static_cast<char>(trail));
  const __m512i l = _mm512_set1_epi8(static_cast<char>(lead));
  for (int base = from; base < to; base += kLanes) {
    const int n = to - base;
    const __mmask64 run = n >= kLanes ? ~0ull : (1ull << n) - 1;
    const __m512i length = _mm512_maskz_loadu_epi8(run, lines.angleLength + base);
    const __m512i second = _mm512_maskz_loadu_epi8(run, lines.angleSecond + base);
    const __m512i dl = AbsDiff(length, d);
    const __m512i e = Circular(AbsDiff(second, t), v.turn);
    const __mmask64 near = _mm512_mask_cmple_epu8_mask(_mm512_mask_cmple_epu8_mask(run, dl, v.lenTolerance), e,
                                                       v.angleTolerance);
    if (!near) continue;
    // every line of the run lies within T_a of lead in its first angle, so
    // all three table indexes of a near line lie within the tables
    const __m512i first = _mm512_maskz_loadu_epi8(run, lines.angleFirst + base);
    const __m512i c = Circular(AbsDiff(first, l), v.turn);
    const __m512i terms = _mm512_add_epi8(_mm512_shuffle_epi8(v.lengthTerm, dl),
                                          _mm512_add_epi8(_mm512_shuffle_epi8(v.angleTerm, c),
                                                          _mm512_shuffle_epi8(v.angleTerm, e)));
    uint64_t hits = _mm512_mask_cmpgt_epu8_mask(near, terms, v.offset);
    if (!hits) continue;
    uint8_t* sums = v.sums;
    _mm512_store_si512(sums, terms);
    for (; hits != 0; hits &= hits - 1) {
      const int k = __builtin_ctzll(hits);
      if (!WriteRecord(s, lines.angleLines[base + k], lead, trail, reverse, vectors, sums[k] - s.scoreOffset, records,
                       count))
        return false;
    }
  }
  return true;
}

FPALG_AVX512_INLINE bool Search(const PairSearch& s, const Lanes& v, int lead, int trail, int reverse,
                                uint32_t vectors, xVerifyMatch* records, int* count) {
  int from = 0, to = 0;
  RunOf(*s.lines, lead, &from, &to);
  return ScanRun(s, v, from, to, lead, trail, reverse, vectors, records, count);
}

}  // namespace

FPALG_AVX512 int ComparePairsAvx512(const xMinutia* m, const SelectedPair* pairs, int pairCount,
                                    const _xVerifyLines& lines, int poolSize, xVerifyMatch* records, int* recordCount,
                                    RecordNotes* notes) {
  PairSearch s = StartSearch(lines, notes);
  Lanes v;
  v.lengthTerm = Table(kLengthTerm);
  v.angleTerm = Table(kAngleTerm);
  v.lenTolerance = _mm512_set1_epi8(static_cast<char>(s.lenTolerance));
  v.angleTolerance = _mm512_set1_epi8(static_cast<char>(s.angleTolerance));
  v.turn = _mm512_set1_epi8(static_cast<char>(kFullTurn));
  v.offset = _mm512_set1_epi8(static_cast<char>(s.scoreOffset));
  alignas(64) uint8_t sums[kLanes];
  v.sums = sums;
  int count = 0;
  for (int k = 0; k < pairCount; ++k) {
    *recordCount = count;
    if (kPoolBytesPerRecord * count + kPoolGuardReserve > poolSize) return kVerifyFull;
    const SelectedPair& p = pairs[k];
    int a1 = 0, a2 = 0;
    StartPair(&s, m, p, k, &a1, &a2);
    const uint32_t forward = static_cast<uint32_t>(p.first) << 24 | static_cast<uint32_t>(p.second) << 16;
    const uint32_t reverse = static_cast<uint32_t>(p.second) << 24 | static_cast<uint32_t>(p.first) << 16;
    const bool fits = Search(s, v, a1, a2, 0, forward, records, &count) &&
                      Search(s, v, a2, a1, 1, reverse, records, &count);
    *recordCount = count;
    if (!fits) return kVerifyFull;
  }
  *recordCount = count;
  return kVerifyOk;
}

}  // namespace fpalg::match

#endif
