// SPDX-License-Identifier: Apache-2.0
// The voters of every rotation trial of a fast pass, found record by record
// before any trial runs: for each record (grouped by rotation key) and each
// of the 2 T_a + 1 trials that visit it, whether it passes the trial's row
// and column checks. Gives every trial's exact voter score (its bound), its
// number of voters and a bit per record and trial, so a trial touches only
// its voters. Reads the fast search's sorted records and sets; writes bound,
// voterCount and voteBits.
#include "extract/avx512_intrinsics.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extract/geometry/geometry.h"
#include "match/match_trial.h"
#include "match/match_voters.h"
#if FPALG_X86_64
#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#endif

namespace fpalg::match {

namespace {

// The turn of every trial a record of key q visits, at q .. q + 2 T_a for
// the trials r = q - T_a .. q + T_a (and a few beyond, masked): as pairs of
// 16-bit factors (cos, -sin) for the turned row and (sin, cos) for the
// turned column of a point (y, x).
constexpr int kTurnSlots = kRotations + kVoteSpan + 3;
struct TurnTable {
  int32_t sn[kTurnSlots], cs[kTurnSlots];
  uint32_t rowFactors[kTurnSlots], columnFactors[kTurnSlots];
  uint32_t lastFactors[2 * kTurnSlots];  // rowFactors[k], columnFactors[k] side by side
  TurnTable() {
    for (int k = 0; k < kTurnSlots; ++k) {
      const int r = Mod240(k - kAngleTolerance);
      sn[k] = Glb_Sin16384[Mod240(kFullTurn - r)];
      cs[k] = Glb_Cos16384[Mod240(kFullTurn - r)];
      rowFactors[k] = static_cast<uint16_t>(cs[k]) | static_cast<uint32_t>(static_cast<uint16_t>(-sn[k])) << 16;
      columnFactors[k] = static_cast<uint16_t>(sn[k]) | static_cast<uint32_t>(static_cast<uint16_t>(cs[k])) << 16;
      lastFactors[2 * k] = rowFactors[k];
      lastFactors[2 * k + 1] = columnFactors[k];
    }
  }
};

// What one record needs for its voter checks: the vector pair's row and
// column steps and both line minutiae's offsets from the turning centre.
struct VoterRecord {
  int32_t stepY, stepX, yi, xi, yj, xj, score;
};

// The record's vote bits (bit d: trial q - T_a + d); adds its score at
// sum[d] and 1 at count[d] for every such trial.
inline uint32_t AddVoter(const TurnTable& turns, int q, const VoterRecord& v, int td, int32_t* sum,
                         int32_t* count) {
  const unsigned window = static_cast<unsigned>(2 * td);
  uint32_t bits = 0;
  for (int d = 0; d < kVoteSpan; ++d) {
    const int32_t c = turns.cs[q + d], sn = turns.sn[q + d];
    const int32_t turnedY = ((c * v.yi - sn * v.xi) >> kRotationShift) - ((c * v.yj - sn * v.xj) >> kRotationShift);
    const int32_t turnedX = ((c * v.xi + sn * v.yi) >> kRotationShift) - ((c * v.xj + sn * v.yj) >> kRotationShift);
    const int32_t pass = (static_cast<unsigned>(v.stepY - turnedY + td) <= window) &
                         (static_cast<unsigned>(v.stepX - turnedX + td) <= window);
    sum[d] += v.score & -pass;
    count[d] += pass;
    bits |= static_cast<uint32_t>(pass) << d;
  }
  return bits;
}

#if defined(__SSE2__)
// The same four trials at a time: a 16-bit multiply-add of the point (y, x)
// with (cos, -sin) gives cos y - sin x exactly in 32 bits, as the plain
// products do. Lanes beyond 2 T_a are masked off.
inline uint32_t AddVoterSse2(const TurnTable& turns, int q, const VoterRecord& v, int td, int32_t* sum,
                             int32_t* count) {
  static_assert(kVoteSpan <= 20 && kVoteSpan > 16, "five groups of four trials, the last one partly");
  const __m128i pi = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(v.yi) | static_cast<uint32_t>(v.xi) << 16));
  const __m128i pj = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(v.yj) | static_cast<uint32_t>(v.xj) << 16));
  const __m128i stepY = _mm_set1_epi32(v.stepY), stepX = _mm_set1_epi32(v.stepX);
  const __m128i below = _mm_set1_epi32(-td - 1), above = _mm_set1_epi32(td + 1);
  const __m128i score = _mm_set1_epi32(v.score);
  uint32_t bits = 0;
  for (int g = 0; g < 5; ++g) {
    const int k = q + 4 * g;
    const __m128i fy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(turns.rowFactors + k));
    const __m128i fx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(turns.columnFactors + k));
    const __m128i turnedY = _mm_sub_epi32(_mm_srai_epi32(_mm_madd_epi16(fy, pi), kRotationShift),
                                          _mm_srai_epi32(_mm_madd_epi16(fy, pj), kRotationShift));
    const __m128i turnedX = _mm_sub_epi32(_mm_srai_epi32(_mm_madd_epi16(fx, pi), kRotationShift),
                                          _mm_srai_epi32(_mm_madd_epi16(fx, pj), kRotationShift));
    const __m128i ey = _mm_sub_epi32(stepY, turnedY), ex = _mm_sub_epi32(stepX, turnedX);
    __m128i pass = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(ey, below), _mm_cmplt_epi32(ey, above)),
                                 _mm_and_si128(_mm_cmpgt_epi32(ex, below), _mm_cmplt_epi32(ex, above)));
    if (g == 4) pass = _mm_and_si128(pass, _mm_setr_epi32(-1, 0, 0, 0));  // d = 16 only
    __m128i* at = reinterpret_cast<__m128i*>(sum + 4 * g);
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_and_si128(pass, score)));
    __m128i* n = reinterpret_cast<__m128i*>(count + 4 * g);
    _mm_storeu_si128(n, _mm_sub_epi32(_mm_loadu_si128(n), pass));
    bits |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(pass))) << (4 * g);
  }
  return bits;
}
#endif

// Everything a pass's records need for their checks.
struct VoterInput {
  const FastSearch* s;
  const int16_t* ry;  // line minutiae's offsets from the turning centre
  const int16_t* rx;
  int td;
};

inline VoterRecord RecordAt(const VoterInput& in, int p) {
  const FastSearch& s = *in.s;
  const uint32_t w1 = s.sorted[p].second;
  const int vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
  return {s.vy[vi] - s.vy[vj], s.vx[vi] - s.vx[vj], in.ry[li], in.rx[li], in.ry[lj], in.rx[lj],
          static_cast<int32_t>(s.sorted[p].first & 255)};
}

void PortableVoters(const TurnTable& turns, const VoterInput& in, uint32_t* voteBits, int32_t* sum,
                    int32_t* count, bool sse2) {
  const FastSearch& s = *in.s;
  for (int q = 0; q < kRotations; ++q)
    for (int p = s.bucketStart[q]; p < s.bucketStart[q + 1]; ++p) {
      const VoterRecord v = RecordAt(in, p);
#if defined(__SSE2__)
      voteBits[p] = sse2 ? AddVoterSse2(turns, q, v, in.td, sum + q, count + q)
                         : AddVoter(turns, q, v, in.td, sum + q, count + q);
#else
      (void)sse2;
      voteBits[p] = AddVoter(turns, q, v, in.td, sum + q, count + q);
#endif
    }
}

#if FPALG_X86_64
// Sixteen trials of a record at once in 32-bit lanes (the same multiply-adds
// as the SSE2 form), the seventeenth apart.
static_assert(kVoteSpan == 17, "sixteen lanes and one more trial");
// (the masked form of the shift: GCC 12 warns about the unmasked one's
// undefined pass-through operand)
FPALG_AVX512 inline __m512i ShiftRight14(__m512i v) { return _mm512_maskz_srai_epi32(0xFFFF, v, kRotationShift); }

// Whether a record of key `key` passes the checks of its seventeenth trial
// (slot key + 16): row and column in lanes 0 and 1, the vector pair's steps
// from its packed minutiae vi, vj, the line minutiae broadcast in pi, pj.
FPALG_AVX512 inline int LastTrialPasses(const TurnTable& turns, int key, int32_t vi, int32_t vj, __m512i pi, __m512i pj,
                                        int td) {
  const __m128i f2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(turns.lastFactors + 2 * (key + 16)));
  const __m128i steps = _mm_sub_epi32(_mm_cvtepi16_epi32(_mm_cvtsi32_si128(vi)), _mm_cvtepi16_epi32(_mm_cvtsi32_si128(vj)));
  const __m128i turned2 = _mm_sub_epi32(_mm_srai_epi32(_mm_madd_epi16(f2, _mm512_castsi512_si128(pi)), kRotationShift),
                                        _mm_srai_epi32(_mm_madd_epi16(f2, _mm512_castsi512_si128(pj)), kRotationShift));
  const __m128i e2 = _mm_add_epi32(_mm_sub_epi32(steps, turned2), _mm_set1_epi32(td));
  return (_mm_cmple_epu32_mask(e2, _mm_set1_epi32(2 * td)) & 3) == 3;
}

// The records in their key order, each with its seventeen trials: d =
// 0..15 in sixteen lanes at slots key .. key + 15, d = 2 T_a at slot key +
// 16 in two lanes (row and column) of their own. The sums and counts of
// slots cur .. cur + 15 stay in registers, those of slot cur + 16 in
// scalars: once a record of a greater key comes, no later record reaches
// the slots below its key (keys only grow), so those are stored as they
// stand (each slot once; slots no record reaches stay zero), and the
// registers move on to the new key, slot cur + 16 joining them when it is
// still ahead. No branch on the keys. Packs the records' minutiae on the
// way (packVi .. packLj, from vectorPacked and linePacked). With Packed, a
// slot's sum and count share one lane, sum | count << 16, which needs every
// slot's sum below 1 << 16 (at most kMaxRecordScore a record), and count
// is left for the caller to unpack. Needs sum, count zero.
template <bool Packed>
FPALG_AVX512 void VotersInKeyOrder(const TurnTable& turns, const VoterInput& in, FastSearch* packs, uint32_t* voteBits,
                                   int32_t* sum, int32_t* count) {
  const FastSearch& s = *in.s;
  const __m512i window = _mm512_set1_epi32(2 * in.td);
  const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int32_t counted = Packed ? 1 << 16 : 0;  // what a vote adds to the count half
  __m512i sums = zero, counts = zero;
  int32_t lastSum = 0, lastCount = 0;  // slot cur + 16
  int cur = 0;
  const int n = s.recordCount;
  for (int p = 0; p < n; ++p) {
    const int key = s.sortedKey[p];
    const int delta = key - cur;
    const __mmask16 done = static_cast<__mmask16>(delta >= 16 ? 0xFFFFu : (1u << delta) - 1);
    const __mmask16 kept = static_cast<__mmask16>(delta >= 16 ? 0u : 0xFFFFu >> delta);
    // slot cur + 16 becomes lane 16 - delta, or is complete beyond the lanes
    // (stored in any case: a later store of its lane overwrites it)
    const __mmask16 joins = static_cast<__mmask16>(delta >= 1 && delta <= 16 ? 1u << (16 - delta) : 0u);
    const __m512i from = _mm512_add_epi32(lane, _mm512_set1_epi32(delta));
    _mm512_mask_storeu_epi32(sum + cur, done, sums);
    sum[cur + 16] = lastSum;
    sums = _mm512_maskz_permutexvar_epi32(kept, from, sums);
    sums = _mm512_mask_add_epi32(sums, joins, sums, _mm512_set1_epi32(lastSum));
    lastSum = delta ? 0 : lastSum;
    if (!Packed) {
      _mm512_mask_storeu_epi32(count + cur, done, counts);
      count[cur + 16] = lastCount;
      counts = _mm512_maskz_permutexvar_epi32(kept, from, counts);
      counts = _mm512_mask_add_epi32(counts, joins, counts, _mm512_set1_epi32(lastCount));
      lastCount = delta ? 0 : lastCount;
    }
    cur = key;
    const __m512i fy = _mm512_loadu_si512(turns.rowFactors + key);
    const __m512i fx = _mm512_loadu_si512(turns.columnFactors + key);
    const uint32_t w1 = s.sorted[p].second;
    const int32_t vi = s.vectorPacked[w1 >> 24], vj = s.vectorPacked[(w1 >> 16) & 255];
    const int32_t li = s.linePacked[(w1 >> 8) & 255], lj = s.linePacked[w1 & 255];
    packs->packVi[p] = vi;
    packs->packVj[p] = vj;
    packs->packLi[p] = li;
    packs->packLj[p] = lj;
    const int32_t stepY = static_cast<int16_t>(vi) - static_cast<int16_t>(vj), stepX = (vi >> 16) - (vj >> 16);
    const __m512i pi = _mm512_set1_epi32(li), pj = _mm512_set1_epi32(lj);
    const __m512i turnedY = _mm512_sub_epi32(ShiftRight14(_mm512_madd_epi16(fy, pi)),
                                             ShiftRight14(_mm512_madd_epi16(fy, pj)));
    const __m512i turnedX = _mm512_sub_epi32(ShiftRight14(_mm512_madd_epi16(fx, pi)),
                                             ShiftRight14(_mm512_madd_epi16(fx, pj)));
    // |step - turned| <= T_d as one unsigned comparison of step - turned + T_d with 2 T_d
    const __m512i ey = _mm512_sub_epi32(_mm512_set1_epi32(stepY + in.td), turnedY);
    const __m512i ex = _mm512_sub_epi32(_mm512_set1_epi32(stepX + in.td), turnedX);
    const __mmask16 pass = _mm512_mask_cmple_epu32_mask(_mm512_cmple_epu32_mask(ey, window), ex, window);
    const int pass2 = LastTrialPasses(turns, key, vi, vj, pi, pj, in.td);
    const int32_t vote = s.sortedScore[p] | counted;
    sums = _mm512_mask_add_epi32(sums, pass, sums, _mm512_set1_epi32(vote));
    lastSum += vote & -pass2;
    if (!Packed) {
      counts = _mm512_mask_add_epi32(counts, pass, counts, one);
      lastCount += pass2;
    }
    voteBits[p] = static_cast<uint32_t>(pass) | static_cast<uint32_t>(pass2) << (kVoteSpan - 1);
  }
  _mm512_storeu_si512(sum + cur, sums);
  sum[cur + 16] = lastSum;
  if (!Packed) {
    _mm512_storeu_si512(count + cur, counts);
    count[cur + 16] = lastCount;
  }
}

FPALG_AVX512 void Avx512Voters(const TurnTable& turns, const VoterInput& in, FastSearch* packs, uint32_t* voteBits,
                               int32_t* sum, int32_t* count) {
  // every slot's sum is at most the records' summed scores
  if (static_cast<int64_t>(kMaxRecordScore) * in.s->recordCount < (1 << 16)) {
    VotersInKeyOrder<true>(turns, in, packs, voteBits, sum, count);
    for (int k = 0; k < kTurnSlots; ++k) {
      count[k] = sum[k] >> 16;
      sum[k] &= 0xFFFF;
    }
  } else {
    VotersInKeyOrder<false>(turns, in, packs, voteBits, sum, count);
  }
}
#endif

}  // namespace

// A trial turns both line minutiae of a record about the same centre, so
// the row difference it checks, (V[vi].y - L'[li].y) - (V[vj].y - L'[lj].y),
// is the vector pair's row step less the turned offsets' (the centre
// cancels); the same for columns. Exactly Visit's arithmetic, record by
// record instead of trial by trial.
void VoterBounds(const PassView& view, FastSearch* s) { VoterBoundsOn(view, s, s->path); }

void VoterBoundsOn(const PassView& view, FastSearch* s, CodePath path) {
  static const TurnTable turns;
  const int td = view.lenTolerance, ta = view.angleTolerance;
  std::fill(std::begin(s->bound), std::end(s->bound), 0);
  std::fill(std::begin(s->voterCount), std::end(s->voterCount), 0);
  s->haveVoteBits = ta == kAngleTolerance;
  if (!s->haveVoteBits) {
    // other tolerances (tests only) keep the bound of the visited records
    for (int q = 0; q < kRotations; ++q)
      for (int p = s->bucketStart[q]; p < s->bucketStart[q + 1]; ++p)
        for (int d = -ta; d <= ta; ++d) s->bound[Mod240(q + d)] += s->sorted[p].first & 255;
    return;
  }
  int32_t sum[kTurnSlots] = {}, count[kTurnSlots] = {};
  int16_t ry[kMaxMinutiae], rx[kMaxMinutiae];
  for (int k = 0; k < s->lineMinutiae; ++k) {
    ry[k] = static_cast<int16_t>(s->ly0[k] - s->centreY);
    rx[k] = static_cast<int16_t>(s->lx0[k] - s->centreX);
  }
  const VoterInput in{s, ry, rx, td};
#if FPALG_X86_64
  if (path >= CodePath::kAvx512 && s->path >= CodePath::kAvx512) {
    Avx512Voters(turns, in, s, s->voteBits, sum, count);
    s->packsReady = true;
  } else {
    PortableVoters(turns, in, s->voteBits, sum, count, path >= CodePath::kSse2);
  }
#else
  PortableVoters(turns, in, s->voteBits, sum, count, path >= CodePath::kSse2);
#endif
  for (int k = 0; k < kRotations + 2 * kAngleTolerance; ++k) {
    s->bound[Mod240(k - kAngleTolerance)] += sum[k];
    s->voterCount[Mod240(k - kAngleTolerance)] += count[k];
  }
}

}  // namespace fpalg::match
