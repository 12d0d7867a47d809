// SPDX-License-Identifier: Apache-2.0
// The AVX-512 path of the oriented smoothing: whole rows 32 pixels at a time
// as 16-bit lanes, edge columns included (masked loads read the columns
// beyond the edge as zeros). A block whose orientations lie within 64
// consecutive ones sums once per tap position that any of their kernels
// uses, each pixel's weight looked up by a word permute from the position's
// weights at those 64 orientations; a wider block does so for each half, and
// kernel by kernel where a half spreads wider still. Two positions' tap sums
// meet their weights in one multiply-add with accumulation (AVX-512 VNNI).
// Rows near the top and bottom take their divisors from the same sums over
// rows of ones and zeros. Gives the bytes of RowSmoother's scalar forms.
#include "extract/orient_field.h"

#include "extract/avx512_lanes.h"

#if FPALG_X86_64

#include <cstring>
#include <type_traits>

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2")))

namespace fpalg::extract {

namespace {

constexpr int kLanes = 32;  // pixels per block
constexpr int kReach = 64;  // orientations one block's weight lookup covers
constexpr int kCentre = PositionWeights::kCentre;
constexpr int kCountStride = 64;  // row length of the ones and zeros that count rows inside

// Which block of a row: one wholly inside, or the first or last one, whose
// loads leave out the columns beyond the edge.
enum Edge { kInside, kLeft, kRight };

// The weights of every tap position (and the centre) by orientation, each
// row running on past 119 by kReach entries (repeating 0 ..), so that the
// kReach orientations from any first one lie one after the other; and the
// positions that orientations o .. o + j use, in the order that adding one
// orientation after the other lists them: the first count[o][j] of list[o].
struct ReachTables {
  static constexpr int kRow = kOrientations + kReach;
  alignas(64) uint16_t weight[kCentre + 1][kRow];
  uint8_t list[kOrientations][PositionWeights::kPositions];
  uint8_t count[kOrientations][kReach];
  // the lanes of a block whose pixel (dy, dx) of position p, or (-dy, -dx)
  // for mirror 1, lies inside the row: [edge][mirror][p]
  uint32_t inside[3][2][kCentre + 1];
  // multipliers of the exact division by each edge column's divisor (the
  // weights of the kernel's columns inside): [o][e], e 0..5 the first
  // columns, 6..11 the last ones
  uint32_t edgeMul[kOrientations][2 * kKernelRadius];
  // dy x kCountStride + dx of each position
  int32_t countOffset[PositionWeights::kPositions];
};

// Every divisor of the smoothing lies between the centre weight (at least
// 9323, so the multipliers fit 32 bits) and 112211; dividing sums of up to
// 255 d by d with k = 42 is exact while 255 d^2 < 2^42 (see ExactDivisor).
constexpr int kEdgeShift = 42;
static_assert(255ull * kKernelTotal * kKernelTotal < (1ull << kEdgeShift));
static_assert((1ull << kEdgeShift) / 9323 + 1 < (1ull << 32));

const ReachTables& Tables() {
  static const ReachTables table = [] {
    const PositionWeights& pw = KernelPositions();
    ReachTables t{};
    for (int p = 0; p < PositionWeights::kPositions; ++p) t.countOffset[p] = pw.dy[p] * kCountStride + pw.dx[p];
    for (int p = 0; p <= kCentre; ++p) {
      for (int mirror = 0; mirror < 2; ++mirror) {
        const int dx = p == kCentre ? 0 : mirror ? -pw.dx[p] : pw.dx[p];
        t.inside[kInside][mirror][p] = 0xFFFFFFFFu;
        t.inside[kLeft][mirror][p] = dx < 0 ? 0xFFFFFFFFu << -dx : 0xFFFFFFFFu;
        t.inside[kRight][mirror][p] = dx > 0 ? 0xFFFFFFFFu >> dx : 0xFFFFFFFFu;
      }
    }
    for (int p = 0; p <= kCentre; ++p)
      for (int j = 0; j < ReachTables::kRow; ++j) t.weight[p][j] = pw.whole[p][j % kOrientations];
    for (int o = 0; o < kOrientations; ++o) {
      for (int e = 0; e < 2 * kKernelRadius; ++e) {
        // column offsets d inside: e + d >= 0 on the left, d < 12 - e on the right
        auto inside = [e](int d) { return e < kKernelRadius ? e + d >= 0 : d < 2 * kKernelRadius - e; };
        uint64_t total = pw.whole[kCentre][o];
        for (int p = 0; p < PositionWeights::kPositions; ++p)
          total += uint64_t{pw.whole[p][o]} * (inside(pw.dx[p]) + inside(-pw.dx[p]));
        t.edgeMul[o][e] = static_cast<uint32_t>(ExactDivisor(total, kEdgeShift).mul);
      }
    }
    for (int o = 0; o < kOrientations; ++o) {
      bool listed[PositionWeights::kPositions] = {};
      int n = 0;
      for (int j = 0; j < kReach; ++j) {
        const int k = (o + j) % kOrientations;
        for (int p = 0; p < PositionWeights::kPositions; ++p)
          if (t.weight[p][k] != 0 && !listed[p]) listed[p] = true, t.list[o][n++] = static_cast<uint8_t>(p);
        t.count[o][j] = static_cast<uint8_t>(n);
      }
    }
    return t;
  }();
  return table;
}

// 32 pixels from p as 16-bit lanes, the lanes outside `inside` (columns
// beyond the edge) as zeros.
template <int kEdge>
FPALG_AVX512 inline __m512i Pixels32(const unsigned char* p, uint32_t inside) {
  if (kEdge == kInside) return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(inside, p));
}
template <int kEdge>
FPALG_AVX512 inline __m512i Pixels32(const uint16_t* p, uint32_t inside) {
  if (kEdge == kInside) return _mm512_loadu_si512(p);
  return _mm512_maskz_loadu_epi16(inside, p);
}

// Sum of both pixels of tap position p (offset o) from c.
template <int kEdge, class Px>
FPALG_AVX512 inline __m512i TapSum(const ReachTables& t, const Px* c, int p, int32_t o) {
  return _mm512_add_epi16(Pixels32<kEdge>(c + o, t.inside[kEdge][0][p]),
                          Pixels32<kEdge>(c - o, t.inside[kEdge][1][p]));
}

// Position p's 16-bit weight for each pixel, index its orientation's
// distance from base (below 32, or below 64 when kWide).
template <bool kWide>
FPALG_AVX512 inline __m512i LaneWeights(const ReachTables& t, int p, int base, __m512i index) {
  const uint16_t* row = t.weight[p] + base;
  if (!kWide) return _mm512_permutexvar_epi16(index, _mm512_loadu_si512(row));
  return _mm512_permutex2var_epi16(_mm512_loadu_si512(row), index, _mm512_loadu_si512(row + 32));
}

// acc + the products of the 16-bit pairs of a and b, summed per 32-bit lane.
FPALG_AVX512 inline __m512i MultiplyAdd(__m512i acc, __m512i a, __m512i b) {
  return _mm512_dpwssd_epi32(acc, a, b);
}

// The tap sums and weights of two positions (or of the centre and one)
// into the sums of their pixels: 16-bit pairs of the two for each pixel
// meet in one multiply-add.
FPALG_AVX512 inline void AddPair(__m512i sa, __m512i sb, __m512i wa, __m512i wb, __m512i* lo, __m512i* hi) {
  *lo = MultiplyAdd(*lo, _mm512_unpacklo_epi16(sa, sb), _mm512_unpacklo_epi16(wa, wb));
  *hi = MultiplyAdd(*hi, _mm512_unpackhi_epi16(sa, sb), _mm512_unpackhi_epi16(wa, wb));
}

// The kernel sums of the 32 pixels from c when every one's orientation lies
// within kReach of base (index: each one's distance): the first n positions
// of list[base] and the centre, each weighted by the pixel's own kernel.
// lo gets pixels 0-3, 8-11, 16-19, 24-27 and hi 4-7, 12-15, 20-23, 28-31
// (the order of the 16-bit unpacks), as 32-bit lanes.
template <bool kWide, int kEdge, class Px>
FPALG_AVX512 inline void PositionSums(const ReachTables& t, const Px* c, const int32_t* offset, int base, int n,
                                      __m512i index, __m512i* lo, __m512i* hi) {
  const uint8_t* ps = t.list[base];
  auto tap = [&](int p) FPALG_AVX512 { return TapSum<kEdge>(t, c, p, offset[p]); };
  auto weights = [&](int p) FPALG_AVX512 { return LaneWeights<kWide>(t, p, base, index); };
  // the centre (counted once) pairs with the first position, then the rest
  // two by two into two sets of sums, the last one alone when they are odd
  __m512i l0 = _mm512_setzero_si512(), h0 = l0, l1 = l0, h1 = l0;
  AddPair(Pixels32<kEdge>(c, 0xFFFFFFFFu), tap(ps[0]), weights(kCentre), weights(ps[0]), &l0, &h0);
  int i = 1;
  for (; i + 3 < n; i += 4) {
    AddPair(tap(ps[i]), tap(ps[i + 1]), weights(ps[i]), weights(ps[i + 1]), &l1, &h1);
    AddPair(tap(ps[i + 2]), tap(ps[i + 3]), weights(ps[i + 2]), weights(ps[i + 3]), &l0, &h0);
  }
  if (i + 1 < n) {
    AddPair(tap(ps[i]), tap(ps[i + 1]), weights(ps[i]), weights(ps[i + 1]), &l1, &h1);
    i += 2;
  }
  if (i < n) {
    const __m512i zero = _mm512_setzero_si512();
    AddPair(tap(ps[i]), zero, weights(ps[i]), zero, &l0, &h0);
  }
  *lo = _mm512_add_epi32(l0, l1);
  *hi = _mm512_add_epi32(h0, h1);
}

// Smallest and largest byte of a and b (16 each).
FPALG_AVX512 inline void ByteRange(__m128i a, __m128i b, int* lo, int* hi) {
  __m128i l = _mm_min_epu8(a, b), h = _mm_max_epu8(a, b);
  l = _mm_min_epu8(l, _mm_srli_si128(l, 8)), h = _mm_max_epu8(h, _mm_srli_si128(h, 8));
  l = _mm_min_epu8(l, _mm_srli_si128(l, 4)), h = _mm_max_epu8(h, _mm_srli_si128(h, 4));
  l = _mm_min_epu8(l, _mm_srli_si128(l, 2)), h = _mm_max_epu8(h, _mm_srli_si128(h, 2));
  *lo = _mm_cvtsi128_si32(_mm_min_epu8(l, _mm_srli_si128(l, 1))) & 0xFF;
  *hi = _mm_cvtsi128_si32(_mm_max_epu8(h, _mm_srli_si128(h, 1))) & 0xFF;
}

// Orientations turned by half a turn (o + 60 mod 120), so that a group
// around the turn from 119 to 0 lies together.
FPALG_AVX512 inline __m128i Turned(__m128i v) {
  constexpr int kHalf = kOrientations / 2;
  const __m128i high = _mm_cmpgt_epi8(v, _mm_set1_epi8(kHalf - 1));  // orientations < 128: signed is fine
  return _mm_sub_epi8(_mm_add_epi8(v, _mm_set1_epi8(kHalf)),
                      _mm_and_si128(high, _mm_set1_epi8(static_cast<char>(kOrientations))));
}

// For the orientations in a and b (16 each; the same twice for a half
// block): the first of them, turning past 119 to 0, and the span to the
// last; false when they spread over kReach or more. index gets the
// distance from the first of each of the block's 32 orientations lo, hi
// (as 16-bit lanes; those outside a and b are of no use).
FPALG_AVX512 inline bool Reach(__m128i lo, __m128i hi, __m128i a, __m128i b, int* base, int* span,
                               __m512i* index) {
  int mn, mx;
  ByteRange(a, b, &mn, &mx);
  bool turned = false;
  if (mx - mn >= kReach) {
    ByteRange(Turned(a), Turned(b), &mn, &mx);
    if (mx - mn >= kReach) return false;
    turned = true;
    lo = Turned(lo), hi = Turned(hi);
  }
  *base = turned ? (mn + kOrientations / 2) % kOrientations : mn;
  *span = mx - mn;
  const __m256i ov = _mm256_set_m128i(hi, lo);
  *index = _mm512_cvtepu8_epi16(_mm256_sub_epi8(ov, _mm256_set1_epi8(static_cast<char>(mn))));
  return true;
}

template <int kEdge, class Px>
FPALG_AVX512 inline void SpanSums(const ReachTables& t, const Px* c, const int32_t* offset, int base, int span,
                                  __m512i index, __m512i* lo, __m512i* hi) {
  const int n = t.count[base][span];
  if (span < 32) {
    PositionSums<false, kEdge>(t, c, offset, base, n, index, lo, hi);
  } else {
    PositionSums<true, kEdge>(t, c, offset, base, n, index, lo, hi);
  }
}

// The pixels that a block's sums read: from c at the position offsets.
// For the rows near the top and bottom a second source of ones (rows
// inside) and zeros (rows outside) gives each pixel's divisor by the same
// sums.
template <class Px>
struct Source {
  const Px* c;
  const int32_t* offset;
};

// How a block sums: by position for the whole block (base, span and
// index [0]), for each half ([0] and [1]), or kernel by kernel.
struct BlockPlan {
  enum Mode { kWhole, kHalves, kKernels } mode;
  int base[2], span[2];
  __m512i index[2];
};

FPALG_AVX512 inline void PlanBlock(const unsigned char* orient, BlockPlan* plan) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(orient));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(orient + 16));
  if (Reach(first, second, first, second, &plan->base[0], &plan->span[0], &plan->index[0])) {
    plan->mode = BlockPlan::kWhole;
  } else if (Reach(first, second, first, first, &plan->base[0], &plan->span[0], &plan->index[0]) &&
             Reach(first, second, second, second, &plan->base[1], &plan->span[1], &plan->index[1])) {
    plan->mode = BlockPlan::kHalves;
  } else {
    plan->mode = BlockPlan::kKernels;
  }
}

// The kernel sums of the 32 pixels of each source, orientations
// orient[0 .. 31], as planned.
template <int kEdge, int kSources, class Px>
FPALG_AVX512 inline void BlockSums(const ReachTables& t, const BlockPlan& plan, const Source<Px> (&from)[kSources],
                                   const unsigned char* orient, __m512i (&lo)[kSources], __m512i (&hi)[kSources]) {
  if (plan.mode == BlockPlan::kWhole) {
    for (int k = 0; k < kSources; ++k)
      SpanSums<kEdge>(t, from[k].c, from[k].offset, plan.base[0], plan.span[0], plan.index[0], &lo[k], &hi[k]);
    return;
  }
  // pixels 0 .. 15 are lanes 0 .. 7 of both sums, 16 .. 31 lanes 8 .. 15
  constexpr __mmask16 kSecondHalf = 0xFF00;
  if (plan.mode == BlockPlan::kHalves) {
    for (int k = 0; k < kSources; ++k) {
      __m512i l2, h2;
      SpanSums<kEdge>(t, from[k].c, from[k].offset, plan.base[0], plan.span[0], plan.index[0], &lo[k], &hi[k]);
      SpanSums<kEdge>(t, from[k].c, from[k].offset, plan.base[1], plan.span[1], plan.index[1], &l2, &h2);
      lo[k] = _mm512_mask_blend_epi32(kSecondHalf, lo[k], l2);
      hi[k] = _mm512_mask_blend_epi32(kSecondHalf, hi[k], h2);
    }
    return;
  }
  // each kernel among them for the pixels of its orientation
  const __m512i zero = _mm512_setzero_si512();
  const __m512i ov16 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(orient)));
  const __m512i orientLo = _mm512_unpacklo_epi16(ov16, zero), orientHi = _mm512_unpackhi_epi16(ov16, zero);
  for (int k = 0; k < kSources; ++k) lo[k] = zero, hi[k] = zero;
  for (uint64_t todo = 0xFFFFFFFFu; todo != 0;) {
    const int o = orient[__builtin_ctzll(todo)];
    const __m512i wanted = _mm512_set1_epi32(o);
    const __mmask16 ownLo = _mm512_cmpeq_epi32_mask(orientLo, wanted);
    const __mmask16 ownHi = _mm512_cmpeq_epi32_mask(orientHi, wanted);
    for (int k = 0; k < kSources; ++k) {
      __m512i l, h;
      PositionSums<false, kEdge>(t, from[k].c, from[k].offset, o, t.count[o][0], zero, &l, &h);
      lo[k] = _mm512_mask_mov_epi32(lo[k], ownLo, l);
      hi[k] = _mm512_mask_mov_epi32(hi[k], ownHi, h);
    }
    todo &= ~static_cast<uint64_t>(_mm512_cmpeq_epi16_mask(ov16, _mm512_set1_epi16(static_cast<short>(o))));
  }
}

// floor(n / 112211) of 16 lanes by multiply and shift (see kKernelDivisor).
FPALG_AVX512 inline __m512i DivideByTotal(__m512i n) {
  const ExactDivisor& d = kKernelDivisor;
  const __m512i m = _mm512_set1_epi64(static_cast<long long>(d.mul));
  const __m512i low = _mm512_srli_epi64(_mm512_mul_epu32(n, m), d.shift);
  // the high lane's quotient shifted straight into the high half
  const __m512i high = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(n, 32), m), d.shift - 32);
  return _mm512_mask_blend_epi32(0xAAAA, low, high);
}

// lo holds pixels 8 L + 0 .. 3 of 128-bit lane L, hi 8 L + 4 .. 7: the
// 32 values of v in that order.
FPALG_AVX512 inline void LaneOrder(const int32_t* v, __m512i* lo, __m512i* hi) {
  const __m512i a = _mm512_loadu_si512(v), b = _mm512_loadu_si512(v + 16);
  const __m512i pick = _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
  *lo = _mm512_permutex2var_epi32(a, pick, b);
  *hi = _mm512_permutex2var_epi32(a, _mm512_add_epi32(pick, _mm512_set1_epi32(4)), b);
}

// floor(n / d) of 16 lanes by the multipliers m of each lane's d.
FPALG_AVX512 inline __m512i DivideByMultipliers(__m512i n, __m512i m) {
  const __m512i low = _mm512_srli_epi64(_mm512_mul_epu32(n, m), kEdgeShift);
  const __m512i high =
      _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(n, 32), _mm512_srli_epi64(m, 32)), kEdgeShift - 32);
  return _mm512_mask_blend_epi32(0xAAAA, low, high);
}

// The quotients of the first or last block of a row: its edge pixels
// divide by the weights of their kernels' columns inside.
template <int kEdge>
FPALG_AVX512 inline void EdgeQuotients(const ReachTables& t, const unsigned char* orient, __m512i* lo,
                                       __m512i* hi) {
  static_assert(kKernelDivisor.shift == kEdgeShift);
  alignas(64) int32_t mul[kLanes];
  for (int i = 0; i < kLanes; ++i) mul[i] = static_cast<int32_t>(kKernelDivisor.mul);
  for (int e = 0; e < kKernelRadius; ++e) {
    const int lane = kEdge == kLeft ? e : kLanes - kKernelRadius + e;
    mul[lane] = static_cast<int32_t>(t.edgeMul[orient[lane]][kEdge == kLeft ? e : kKernelRadius + e]);
  }
  __m512i ml, mh;
  LaneOrder(mul, &ml, &mh);
  *lo = DivideByMultipliers(*lo, ml), *hi = DivideByMultipliers(*hi, mh);
}

// Pixels x0 .. x0 + 31 of a row whose 13 rows lie inside.
template <int kEdge, class Px>
FPALG_AVX512 inline void SmoothBlock(const ReachTables& t, const BlockPlan& plan, const int32_t* offset,
                                     const Px* centre, const unsigned char* orient, int x0, unsigned char* out) {
  __m512i lo[1], hi[1];
  const Source<Px> from[1] = {{centre + x0, offset}};
  BlockSums<kEdge>(t, plan, from, orient + x0, lo, hi);
  if (kEdge == kInside) {
    lo[0] = DivideByTotal(lo[0]), hi[0] = DivideByTotal(hi[0]);
  } else {
    EdgeQuotients<kEdge>(t, orient + x0, &lo[0], &hi[0]);
  }
  // packing lo with hi restores the pixel order in 16-bit lanes
  const __m512i q = _mm512_packus_epi32(lo[0], hi[0]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x0), _mm512_cvtepi16_epi8(q));
}

// The same near the top or bottom: inside counts from rows of ones and
// zeros (stride kCountStride) that say which rows lie inside.
template <int kEdge>
FPALG_AVX512 inline void SmoothBorderBlock(const ReachTables& t, const BlockPlan& plan, const int32_t* offset,
                                           const unsigned char* centre, const unsigned char* inside,
                                           const unsigned char* orient, int x0, unsigned char* out) {
  __m512i lo[2], hi[2];
  const Source<unsigned char> from[2] = {{centre + x0, offset}, {inside, t.countOffset}};
  BlockSums<kEdge>(t, plan, from, orient + x0, lo, hi);
  const __m512i q = _mm512_packus_epi32(TruncatedQuotient16(lo[0], lo[1]), TruncatedQuotient16(hi[0], hi[1]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x0), _mm512_cvtepi16_epi8(q));
}

// The blocks of a row: the first and last hold the edge columns; the ones
// between lie inside (the last of them overlapping the one before where
// needed). Each run of blocks is planned before any of it is summed, so
// that a block's sums never wait for its plan.
template <class F>
FPALG_AVX512 inline void ForEachBlock(int width, const unsigned char* orient, F block) {
  constexpr int kRun = 8;
  BlockPlan plans[kRun];
  int at[kRun];
  const int lastInside = width - kLanes - kKernelRadius;
  for (int next = 0; next < width;) {
    int n = 0;
    for (; n < kRun && next < width; ++n) {
      at[n] = next == 0 ? 0 : next >= width - kLanes ? width - kLanes : next < lastInside ? next : lastInside;
      PlanBlock(orient + at[n], &plans[n]);
      next = at[n] == width - kLanes ? width : next + kLanes;
    }
    for (int i = 0; i < n; ++i) {
      if (at[i] == 0) {
        block(std::integral_constant<int, kLeft>(), plans[i], 0);
      } else if (at[i] == width - kLanes) {
        block(std::integral_constant<int, kRight>(), plans[i], at[i]);
      } else {
        block(std::integral_constant<int, kInside>(), plans[i], at[i]);
      }
    }
  }
}

template <class Px>
FPALG_AVX512 inline void SmoothRow(const int32_t* offset, const Px* centre, const unsigned char* orient, int width,
                                   unsigned char* out) {
  const ReachTables& t = Tables();
  ForEachBlock(width, orient, [&](auto edge, const BlockPlan& plan, int x0) FPALG_AVX512 {
    SmoothBlock<decltype(edge)::value>(t, plan, offset, centre, orient, x0, out);
  });
}

}  // namespace

// the multiply-adds accumulate in one instruction (AVX-512 VNNI)
bool SmoothRowsAvx512Usable() { return CpuHasAvx512Vnni(); }

FPALG_AVX512 void SmoothRowAvx512(const int32_t* positionOffset, const unsigned char* centre,
                                  const unsigned char* orient, int width, unsigned char* out) {
  SmoothRow(positionOffset, centre, orient, width, out);
}

FPALG_AVX512 void SmoothRowWideAvx512(const int32_t* positionOffset, const uint16_t* centre,
                                      const unsigned char* orient, int width, unsigned char* out) {
  SmoothRow(positionOffset, centre, orient, width, out);
}

FPALG_AVX512 void SmoothBorderRowAvx512(const int32_t* positionOffset, const unsigned char* centre,
                                        const unsigned char* const rows[kKernelRingRows],
                                        const unsigned char* orient, int width, unsigned char* out) {
  const ReachTables& t = Tables();
  // the loads of a block reach columns -6 .. 37 from its first one
  alignas(64) unsigned char inside[kKernelRingRows][kCountStride];
  for (int i = 0; i < kKernelRingRows; ++i) std::memset(inside[i], rows[i] != nullptr, kCountStride);
  const unsigned char* middle = &inside[kKernelRadius][(kCountStride - kLanes) / 2];
  ForEachBlock(width, orient, [&](auto edge, const BlockPlan& plan, int x0) FPALG_AVX512 {
    SmoothBorderBlock<decltype(edge)::value>(t, plan, positionOffset, centre, middle, orient, x0, out);
  });
}

}  // namespace fpalg::extract

#endif  // FPALG_X86_64
