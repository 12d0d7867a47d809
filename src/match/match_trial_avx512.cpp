// SPDX-License-Identifier: Apache-2.0
// The voters of a fast trial sixteen records at a time (AVX-512): for the
// sorted records of a run, the turned line minutiae, the row and column
// checks, both correspondences' differences and the translation bins, the
// voters packed into the trial arrays exactly as the scalar visit and the
// translation step write them. Reads the sorted records and the pass's
// packed minutiae; writes votedAt, voterWord, dy, dx, voteScore, voteY, voteX.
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

namespace {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

static_assert(sizeof(FastSearch::Sorted) == 12, "three words a sorted record");

// Signed low and high halves of packed (y | x << 16) lanes.
FPALG_AVX512 inline __m512i Low16(__m512i v) { return _mm512_srai_epi32(_mm512_slli_epi32(v, 16), 16); }
FPALG_AVX512 inline __m512i High16(__m512i v) { return _mm512_srai_epi32(v, 16); }

struct Axis {
  __m512i least, greatest;
};

// Deinterleaving sixteen sorted records held in three registers: word w of
// record k is int 3 k + w, taken from the first two registers below 32,
// else from the third (the lanes in fromThird).
struct Picks {
  int32_t firstTwo[3][16], third[3][16];
  uint16_t fromThird[3];
  constexpr Picks() : firstTwo{}, third{}, fromThird{} {
    for (int w = 0; w < 3; ++w)
      for (int k = 0; k < 16; ++k) {
        const int at = 3 * k + w;
        firstTwo[w][k] = at & 31;
        third[w][k] = (at - 32) & 15;
        if (at >= 32) fromThird[w] = static_cast<uint16_t>(fromThird[w] | 1u << k);
      }
  }
};
constexpr Picks kPicks;

FPALG_AVX512 inline __m512i Word(int w, __m512i r0, __m512i r1, __m512i r2) {
  const __m512i low = _mm512_permutex2var_epi32(r0, _mm512_loadu_si512(kPicks.firstTwo[w]), r1);
  return _mm512_mask_permutexvar_epi32(low, kPicks.fromThird[w], _mm512_loadu_si512(kPicks.third[w]), r2);
}

// The first n of sixteen lanes (none for n <= 0).
inline __mmask16 Head(int n) { return static_cast<__mmask16>(n >= 16 ? 0xFFFF : n <= 0 ? 0 : (1u << n) - 1); }

// A block's voters into the trial arrays at `at`: compressed, or as they
// stand when every lane votes (dense sets of one direction), which saves
// the compressions.
struct VoterLanes {
  __m512i index, word, packY, packX, score, binY, binX;
};
template <bool kWhole>
FPALG_AVX512 inline __m512i Keep(__mmask16 vote, __m512i x) {
  return kWhole ? x : _mm512_maskz_compress_epi32(vote, x);
}
template <bool kWhole>
FPALG_AVX512 inline void StoreVoters(FastSearch* s, int at, __mmask16 vote, const VoterLanes& v) {
  const auto keep = [vote](__m512i x) FPALG_AVX512 { return Keep<kWhole>(vote, x); };
  _mm512_storeu_si512(s->votedAt + at, keep(v.index));
  _mm512_storeu_si512(s->voterWord + at, keep(v.word));
  _mm512_storeu_si512(&s->dy[at][0], keep(v.packY));
  _mm512_storeu_si512(&s->dx[at][0], keep(v.packX));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s->voteScore + at), _mm512_cvtepi32_epi8(keep(v.score)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s->voteY + at), _mm512_cvtepi32_epi16(keep(v.binY)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s->voteX + at), _mm512_cvtepi32_epi16(keep(v.binX)));
}

// One run sorted[begin..end) of trial r; returns the new voter count. The
// ranges are kept in registers over the run (the trial arrays' stores
// would otherwise send them through memory every block).
FPALG_AVX512 int VisitRun(FastSearch* s, int begin, int end, int r, int td, int voted, Axis* axisY, Axis* axisX) {
  const int32_t sn = Glb_Sin16384[Mod240(kFullTurn - r)];
  const int32_t cs = Glb_Cos16384[Mod240(kFullTurn - r)];
  // (cos, -sin) turns a packed offset's row, (sin, cos) its column
  const __m512i rowF = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(cs) |
                                                              static_cast<uint32_t>(static_cast<uint16_t>(-sn)) << 16));
  const __m512i colF = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(sn) |
                                                              static_cast<uint32_t>(static_cast<uint16_t>(cs)) << 16));
  const __m512i centreY = _mm512_set1_epi32(s->centreY), centreX = _mm512_set1_epi32(s->centreX);
  const __m512i tol = _mm512_set1_epi32(td), window = _mm512_set1_epi32(2 * td);
  const __m512i bias = _mm512_set1_epi32(kVoteBias), bins = _mm512_set1_epi32(kVoteBins);
  const __m512i noBin = _mm512_set1_epi32(kNoBin), byte = _mm512_set1_epi32(255);
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int* words = reinterpret_cast<const int*>(s->sorted);
  Axis ay = *axisY, ax = *axisX;
  for (int p = begin; p < end; p += 16) {
    const __m512i place = _mm512_add_epi32(_mm512_set1_epi32(p), lane);
    const __mmask16 inRun = _mm512_cmplt_epi32_mask(place, _mm512_set1_epi32(end));
    const int ints = 3 * std::min(16, end - p);
    const __m512i r0 = _mm512_maskz_loadu_epi32(Head(ints), words + 3 * p);
    const __m512i r1 = _mm512_maskz_loadu_epi32(Head(ints - 16), words + 3 * p + 16);
    const __m512i r2 = _mm512_maskz_loadu_epi32(Head(ints - 32), words + 3 * p + 32);
    const __m512i pvi = _mm512_maskz_loadu_epi32(inRun, s->packVi + p);
    const __m512i pvj = _mm512_maskz_loadu_epi32(inRun, s->packVj + p);
    const __m512i pli = _mm512_maskz_loadu_epi32(inRun, s->packLi + p);
    const __m512i plj = _mm512_maskz_loadu_epi32(inRun, s->packLj + p);
    // turned line minutiae, centre added back, as the scalar turn gives them
    const __m512i lyi = _mm512_add_epi32(centreY, _mm512_srai_epi32(_mm512_madd_epi16(pli, rowF), kRotationShift));
    const __m512i lxi = _mm512_add_epi32(centreX, _mm512_srai_epi32(_mm512_madd_epi16(pli, colF), kRotationShift));
    const __m512i lyj = _mm512_add_epi32(centreY, _mm512_srai_epi32(_mm512_madd_epi16(plj, rowF), kRotationShift));
    const __m512i lxj = _mm512_add_epi32(centreX, _mm512_srai_epi32(_mm512_madd_epi16(plj, colF), kRotationShift));
    const __m512i dyi = _mm512_sub_epi32(Low16(pvi), lyi), dxi = _mm512_sub_epi32(High16(pvi), lxi);
    const __m512i dyj = _mm512_sub_epi32(Low16(pvj), lyj), dxj = _mm512_sub_epi32(High16(pvj), lxj);
    // checks 2 and 3: |dyi - dyj| <= T_d and |dxi - dxj| <= T_d
    const __mmask16 rowOk =
        _mm512_mask_cmple_epu32_mask(inRun, _mm512_add_epi32(_mm512_sub_epi32(dyi, dyj), tol), window);
    const __mmask16 vote =
        _mm512_mask_cmple_epu32_mask(rowOk, _mm512_add_epi32(_mm512_sub_epi32(dxi, dxj), tol), window);
    if (vote == 0) continue;
    const __m512i ty = _mm512_add_epi32(_mm512_srai_epi32(_mm512_add_epi32(dyi, dyj), 1), bias);
    const __m512i tx = _mm512_add_epi32(_mm512_srai_epi32(_mm512_add_epi32(dxi, dxj), 1), bias);
    const __mmask16 rowIn = _mm512_mask_cmplt_epu32_mask(vote, ty, bins);
    const __mmask16 columnIn = _mm512_mask_cmplt_epu32_mask(vote, tx, bins);
    ay.least = _mm512_mask_min_epi32(ay.least, rowIn, ay.least, ty);
    ay.greatest = _mm512_mask_max_epi32(ay.greatest, rowIn, ay.greatest, ty);
    ax.least = _mm512_mask_min_epi32(ax.least, columnIn, ax.least, tx);
    ax.greatest = _mm512_mask_max_epi32(ax.greatest, columnIn, ax.greatest, tx);
    // the voters packed: record index and word, both differences per axis,
    // score, bins
    const VoterLanes v{
        Word(2, r0, r1, r2),
        Word(1, r0, r1, r2),
        _mm512_or_si512(_mm512_and_si512(dyi, _mm512_set1_epi32(0xFFFF)), _mm512_slli_epi32(dyj, 16)),
        _mm512_or_si512(_mm512_and_si512(dxi, _mm512_set1_epi32(0xFFFF)), _mm512_slli_epi32(dxj, 16)),
        _mm512_and_si512(Word(0, r0, r1, r2), byte),
        _mm512_mask_blend_epi32(rowIn, noBin, ty),
        _mm512_mask_blend_epi32(columnIn, noBin, tx)};
    if (vote == 0xFFFF) {
      StoreVoters<true>(s, voted, vote, v);
      voted += 16;
    } else {
      StoreVoters<false>(s, voted, vote, v);
      voted += __builtin_popcount(vote);
    }
  }
  *axisY = ay;
  *axisX = ax;
  return voted;
}

}  // namespace

FPALG_AVX512 int VotersAvx512(const PassView& view, int r, FastSearch* s, VoteRanges* ranges) {
  const int ta = view.angleTolerance, td = view.lenTolerance;
  const int* start = s->bucketStart;
  Axis ay{_mm512_set1_epi32(INT_MAX), _mm512_set1_epi32(INT_MIN)};
  Axis ax{_mm512_set1_epi32(INT_MAX), _mm512_set1_epi32(INT_MIN)};
  // the groups r - T_a .. r + T_a are consecutive in the sorted records
  const int first = r - ta, last = r + ta;
  int voted = 0;
  if (first < 0) {
    voted = VisitRun(s, start[first + kRotations], start[kRotations], r, td, voted, &ay, &ax);
    voted = VisitRun(s, start[0], start[last + 1], r, td, voted, &ay, &ax);
  } else if (last >= kRotations) {
    voted = VisitRun(s, start[first], start[kRotations], r, td, voted, &ay, &ax);
    voted = VisitRun(s, start[0], start[last - kRotations + 1], r, td, voted, &ay, &ax);
  } else {
    voted = VisitRun(s, start[first], start[last + 1], r, td, voted, &ay, &ax);
  }
  *ranges = {_mm512_reduce_min_epi32(ay.least), _mm512_reduce_max_epi32(ay.greatest), _mm512_reduce_min_epi32(ax.least),
             _mm512_reduce_max_epi32(ax.greatest)};
  return voted;
}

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
    if (inside == 0) continue;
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
