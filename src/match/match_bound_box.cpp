// SPDX-License-Identifier: Apache-2.0
// The box bound: the most that the position check can keep at any shift of
// both axes at once, from the voters' boxes of allowed shifts. The plain
// form reads a trial's voters (their row and column differences at their
// two correspondences, as the visit writes them); the lane form reads boxes
// (a group's hulls, match_bound_group.cpp). Writes nothing.
//
// Why it holds. The position check at shift (Sy, Sx) keeps a voter exactly
// when both its row differences lie within T_d of Sy and both its column
// differences within T_d of Sx, that is when (Sy, Sx) lies in its box
//   [max(dy0, dy1) - T_d, min(dy0, dy1) + T_d] x [max(dx0, dx1) - T_d, min(dx0, dx1) + T_d]
// (never empty: the voter checks hold |dy0 - dy1| <= T_d and |dx0 - dx1| <= T_d).
// Let i be the survivor whose row interval starts last. Every survivor j then
// has loY(j) <= loY(i) <= Sy <= hiY(j), so its row interval holds loY(i); and
// its column interval meets i's, both holding Sx. So the survivors are among
// the voters j with loY(j) <= loY(i) <= hiY(j) and loX(j) <= hiX(i),
// loX(i) <= hiX(j), and the greatest over voters i of those voters' summed
// scores is at least the survivors' sum, whichever shift the vote picks; the
// records a trial confirms are a subset of the survivors.
#include "match/match_trial.h"

#include <algorithm>
#include <climits>

namespace fpalg::match {

namespace {

// A voter's box, as above.
struct Box {
  int loY, hiY, loX, hiX;
};

inline Box BoxOf(const int16_t* dy, const int16_t* dx, int td) {
  return {std::max(dy[0], dy[1]) - td, std::min(dy[0], dy[1]) + td, std::max(dx[0], dx[1]) - td,
          std::min(dx[0], dx[1]) + td};
}

// Whether voter j is counted at anchor i.
inline bool CountedAt(const Box& i, const Box& j) {
  return j.loY <= i.loY && i.loY <= j.hiY && j.loX <= i.hiX && i.loX <= j.hiX;
}

}  // namespace

int BoxBound(const int16_t (*dy)[2], const int16_t (*dx)[2], const uint8_t* score, int k, int td) {
  int best = 0;
  for (int i = 0; i < k; ++i) {
    const Box a = BoxOf(dy[i], dx[i], td);
    int sum = 0;
    for (int j = 0; j < k; ++j)
      if (CountedAt(a, BoxOf(dy[j], dx[j], td))) sum += score[j];
    best = std::max(best, sum);
  }
  return best;
}

}  // namespace fpalg::match

#if FPALG_X86_64
#include "extract/avx512_intrinsics.h"

namespace fpalg::match {

namespace {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// The first n of 32 lanes.
inline __mmask32 Lanes(int n) { return n >= 32 ? 0xFFFFFFFFu : n <= 0 ? 0u : (1u << n) - 1; }

// Greatest of 32 unsigned 16-bit lanes.
FPALG_AVX512 inline int GreatestU16(__m512i v) {
  const __m256i a = _mm256_max_epu16(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  const __m128i b = _mm_max_epu16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  return 0xFFFF - (_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(b, _mm_set1_epi16(-1)))) & 0xFFFF);
}

// A 16-bit lane twice in 32 bits, for the 32 lanes of v: at to[0..32), so
// that broadcasting one of them is a plain load.
FPALG_AVX512 inline void Twice(__m512i v, int32_t* to) {
  const __m512i low = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(v));
  const __m512i high = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1));
  _mm512_store_si512(to, _mm512_or_si512(low, _mm512_slli_epi32(low, 16)));
  _mm512_store_si512(to + 16, _mm512_or_si512(high, _mm512_slli_epi32(high, 16)));
}

// The lanes of v that m selects, in order, at to[0..popcount(m)) (and
// anything up to to[32)).
FPALG_AVX512 inline void Compress16(__m512i v, __mmask32 m, int16_t* to) {
  const __mmask16 low = static_cast<__mmask16>(m), high = static_cast<__mmask16>(m >> 16);
  const __m512i a = _mm512_maskz_compress_epi32(low, _mm512_cvtepi16_epi32(_mm512_castsi512_si256(v)));
  const __m512i b = _mm512_maskz_compress_epi32(high, _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(v, 1)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm512_cvtepi32_epi16(a));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + __builtin_popcount(low)), _mm512_cvtepi32_epi16(b));
}

#define FPALG_AVX512_INLINE inline __attribute__((always_inline, target("avx512f,avx512bw,avx512vl")))

// The voters' intervals, each value twice in 32 bits, and their scores
// (the columns' are written once the rows' counts reach need).
struct Broadcasts {
  const int32_t *loY, *hiY;
  int32_t *loX, *hiX;
  const int32_t* points;
};

// The rows' counts of the anchors in N registers (ly: their rows' starts)
// over voters [0..k), added to sums; N is known to the compiler, so the
// registers stay registers and the loop has no branch per register.
template <int N>
FPALG_AVX512_INLINE void RowCounts(const __m512i* ly, const Broadcasts& b, int k, __m512i* sums) {
  for (int j = 0; j < k; ++j) {
    const __m512i jLoY = _mm512_set1_epi32(b.loY[j]), jHiY = _mm512_set1_epi32(b.hiY[j]);
    const __m512i s = _mm512_set1_epi32(b.points[j]);
    for (int r = 0; r < N; ++r)
      sums[r] = _mm512_mask_add_epi16(
          sums[r], _mm512_mask_cmple_epi16_mask(_mm512_cmpge_epi16_mask(ly[r], jLoY), ly[r], jHiY), sums[r], s);
  }
}

// The whole boxes' counts of the anchors in N registers (ky: their rows'
// starts, kx and kh their columns' intervals).
template <int N>
FPALG_AVX512_INLINE void BoxCounts(const __m512i* ky, const __m512i* kx, const __m512i* kh, const Broadcasts& b, int k,
                                   __m512i* sums) {
  for (int j = 0; j < k; ++j) {
    const __m512i jLoY = _mm512_set1_epi32(b.loY[j]), jHiY = _mm512_set1_epi32(b.hiY[j]);
    const __m512i jLoX = _mm512_set1_epi32(b.loX[j]), jHiX = _mm512_set1_epi32(b.hiX[j]);
    const __m512i s = _mm512_set1_epi32(b.points[j]);
    for (int r = 0; r < N; ++r) {
      // loY(j) <= loY(i) <= hiY(j), loX(j) <= hiX(i), loX(i) <= hiX(j)
      __mmask32 m = _mm512_cmpge_epi16_mask(ky[r], jLoY);
      m = _mm512_mask_cmple_epi16_mask(m, ky[r], jHiY);
      m = _mm512_mask_cmpge_epi16_mask(m, kh[r], jLoX);
      m = _mm512_mask_cmple_epi16_mask(m, kx[r], jHiX);
      sums[r] = _mm512_mask_add_epi16(sums[r], m, sums[r], s);
    }
  }
}

// RowCounts or BoxCounts (with kx, kh) for the n <= R registers in use.
template <int N, int R>
FPALG_AVX512_INLINE void CountsIn(int n, const __m512i* ky, const __m512i* kx, const __m512i* kh, const Broadcasts& b,
                                  int k, __m512i* sums) {
  if (n == N) {
    if (kx) {
      BoxCounts<N>(ky, kx, kh, b, k, sums);
    } else {
      RowCounts<N>(ky, b, k, sums);
    }
  } else if constexpr (N < R) {
    CountsIn<N + 1, R>(n, ky, kx, kh, b, k, sums);
  }
}

// The box count at anchor a alone, the voters in lanes.
FPALG_AVX512_INLINE int CountAt(int a, const int16_t* loY16, const int16_t* hiY16, const int16_t* loX16,
                                const int16_t* hiX16, const uint8_t* score, int k) {
  const __m512i ya = _mm512_set1_epi16(loY16[a]), lxa = _mm512_set1_epi16(loX16[a]), hxa = _mm512_set1_epi16(hiX16[a]);
  __m512i sum = _mm512_setzero_si512();
  for (int r = 0; 32 * r < k; ++r) {
    const __mmask32 live = Lanes(k - 32 * r);
    // loY(j) <= loY(a) <= hiY(j), loX(j) <= hiX(a), loX(a) <= hiX(j)
    __mmask32 m = _mm512_mask_cmple_epi16_mask(live, _mm512_maskz_loadu_epi16(live, loY16 + 32 * r), ya);
    m = _mm512_mask_cmpge_epi16_mask(m, _mm512_maskz_loadu_epi16(live, hiY16 + 32 * r), ya);
    m = _mm512_mask_cmple_epi16_mask(m, _mm512_maskz_loadu_epi16(live, loX16 + 32 * r), hxa);
    m = _mm512_mask_cmpge_epi16_mask(m, _mm512_maskz_loadu_epi16(live, hiX16 + 32 * r), lxa);
    sum = _mm512_add_epi16(sum, _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, score + 32 * r)));
  }
  return _mm512_reduce_add_epi32(_mm512_madd_epi16(sum, _mm512_set1_epi16(1)));
}

// The whole box counts once the rows' counts (sums, at the anchors' rows'
// starts ly) are known and reach need: the greatest box count if it reaches
// need, else need - 1. First the anchor with the greatest rows' count alone
// (its count L is at most the bound); an anchor whose rows' count is below
// max(need, L + 1) has a box count below need or at most L, so the others
// are counted (packed into fewer registers) and the bound is the greater of
// L and their greatest count whenever it reaches need.
template <int R>
FPALG_AVX512_INLINE int WholeBoxes(const int16_t* loY16, const int16_t* loX16, const int16_t* hiY16, const int16_t* hiX16,
                                   const uint8_t* score, int k, int need, int rows, const __m512i* ly, __m512i* sums,
                                   const Broadcasts& b, BoxMode mode) {
  alignas(64) int16_t keptLoY[32 * R + 32], keptLoX[32 * R + 32], keptHiX[32 * R + 32];
  const int regs = (k + 31) / 32;
  int best = 0;
  for (int r = regs - 1; r >= 0; --r) {
    const __mmask32 m = _mm512_cmpeq_epi16_mask(sums[r], _mm512_set1_epi16(static_cast<int16_t>(rows)));
    if (m) best = 32 * r + __builtin_ctz(m);
  }
  const int first = CountAt(best, loY16, hiY16, loX16, hiX16, score, k);
  // one shift region holding need is all that a verdict asks for
  if (mode == BoxMode::kReach && first >= need) return first;
  const __m512i atLeast = _mm512_set1_epi16(static_cast<int16_t>(std::max(need, first + 1)));
  const __m512i top = _mm512_set1_epi16(SHRT_MAX), bottom = _mm512_set1_epi16(SHRT_MIN);
  int kept = 0;
  for (int r = 0; r < regs; ++r) {
    const __mmask32 live = Lanes(k - 32 * r);
    const __m512i lx = _mm512_mask_loadu_epi16(top, live, loX16 + 32 * r);
    const __m512i hx = _mm512_mask_loadu_epi16(bottom, live, hiX16 + 32 * r);
    Twice(lx, b.loX + 32 * r);
    Twice(hx, b.hiX + 32 * r);
    const __mmask32 m = _mm512_mask_cmpge_epu16_mask(live, sums[r], atLeast);
    if (m == 0) continue;
    Compress16(ly[r], m, keptLoY + kept);
    Compress16(lx, m, keptLoX + kept);
    Compress16(hx, m, keptHiX + kept);
    kept += __builtin_popcount(m);
  }
  const int keptRegs = (kept + 31) / 32;
  __m512i ky[R], kx[R], kh[R];
  for (int r = 0; r < keptRegs; ++r) {
    const __mmask32 live = Lanes(kept - 32 * r);
    ky[r] = _mm512_mask_loadu_epi16(top, live, keptLoY + 32 * r);
    kx[r] = _mm512_mask_loadu_epi16(top, live, keptLoX + 32 * r);
    kh[r] = _mm512_mask_loadu_epi16(bottom, live, keptHiX + 32 * r);
    sums[r] = _mm512_setzero_si512();
  }
  CountsIn<1, R>(keptRegs, ky, kx, kh, b, k, sums);
  __m512i most = _mm512_set1_epi16(static_cast<int16_t>(first));
  for (int r = 0; r < keptRegs; ++r) most = _mm512_max_epu16(most, sums[r]);
  const int box = GreatestU16(most);
  return box >= need ? box : need - 1;
}

}  // namespace

// Every anchor i at once in 16-bit lanes (sums up to 256 x 27), each voter j
// broadcast in turn: the rows alone first, loY(j) <= loY(i) <= hiY(j). That
// count is at least the box's count at the same anchor, so it settles most
// calls below need at half the work, and the whole box is counted only at
// the anchors that can still matter (WholeBoxes). Intervals at lo/hi[0..k)
// of each axis, k <= 32 R; the columns' are filled by columns() once needed.
template <int R, class Columns>
FPALG_AVX512 int BoxCore(const int16_t* loY16, const int16_t* hiY16, const int16_t* loX16, const int16_t* hiX16,
                         const uint8_t* score, int k, int need, BoxMode mode, Columns columns) {
  static_assert(32 * R * kMaxRecordScore <= 0xFFFF, "sums fit 16-bit lanes");
  if (k == 0) return 0;
  alignas(64) int32_t loY[32 * R], hiY[32 * R], loX[32 * R], hiX[32 * R], points[32 * R];
  __m512i ly[R], sums[R];
  for (__m512i& v : sums) v = _mm512_setzero_si512();
  const int regs = (k + 31) / 32;
  const __m512i top = _mm512_set1_epi16(SHRT_MAX), bottom = _mm512_set1_epi16(SHRT_MIN);
  for (int r = 0; r < regs; ++r) {
    // lanes beyond k: an interval no voter's can hold
    const __mmask32 live = Lanes(k - 32 * r);
    ly[r] = _mm512_mask_loadu_epi16(top, live, loY16 + 32 * r);
    Twice(ly[r], loY + 32 * r);
    Twice(_mm512_mask_loadu_epi16(bottom, live, hiY16 + 32 * r), hiY + 32 * r);
    Twice(_mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(live, score + 32 * r)), points + 32 * r);
  }
  const Broadcasts b{loY, hiY, loX, hiX, points};
  CountsIn<1, R>(regs, ly, nullptr, nullptr, b, k, sums);
  __m512i most = _mm512_setzero_si512();
  for (int r = 0; r < regs; ++r) most = _mm512_max_epu16(most, sums[r]);
  const int rows = GreatestU16(most);
  if (rows < need) return rows;
  columns();
  return WholeBoxes<R>(loY16, loX16, hiY16, hiX16, score, k, need, rows, ly, sums, b, mode);
}

FPALG_AVX512 int BoxesBoundAvx512(BoxLanes* boxes, int k, int need, const ColumnsLater* later, BoxMode mode) {
  static_assert(kGroupBoxLanes == 256, "four or eight registers");
  const auto columns = [=] {
    if (later) later->fill(later->context, boxes);
  };
  return k <= 128 ? BoxCore<4>(boxes->loY, boxes->hiY, boxes->loX, boxes->hiX, boxes->score, k, need, mode, columns)
                  : BoxCore<8>(boxes->loY, boxes->hiY, boxes->loX, boxes->hiX, boxes->score, k, need, mode, columns);
}

}  // namespace fpalg::match

#endif
