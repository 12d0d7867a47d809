// SPDX-License-Identifier: Apache-2.0
// The AVX2 path of the oriented smoothing: the inner pixels of a row sixteen
// at a time, summed once per tap position where their orientations lie
// close together (each pixel weighting a position by its own kernel), else
// once per kernel among them; and the six edge columns on each side from a
// zero-padded copy. All give the bytes of RowSmoother's scalar forms.
#include "extract/orient_field.h"

#if FPALG_X86_64
#include <cstring>

#include "extract/avx2_lanes.h"

namespace fpalg::extract {

namespace {

// 16 pixels from p as 16-bit lanes: from bytes, or from rows already widened.
FPALG_AVX2 inline __m256i Pixels16(const unsigned char* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
FPALG_AVX2 inline __m256i Pixels16(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sum of both pixels of a tap at offset o from c, 16 pixels as 16-bit lanes.
template <class Px>
FPALG_AVX2 inline __m256i TapSum(const Px* c, int32_t o) {
  return _mm256_add_epi16(Pixels16(c + o), Pixels16(c - o));
}

// The kernel-weighted sums of the 16 pixels from c, all under one kernel, as
// 32-bit lanes in the order 0-3, 8-11 (lo) and 4-7, 12-15 (hi).
template <class Px>
FPALG_AVX2 inline void Sums16(const Px* c, const SmoothPairs& k, __m256i* lo, __m256i* hi) {
  // the centre pairs with the first tap; each pair of 16-bit sums meets its
  // pair of weights in one multiply-add
  const __m256i centre = Pixels16(c);
  const __m256i first = TapSum(c, k.offset[1]);
  __m256i w = _mm256_set1_epi32(static_cast<int32_t>(k.weights[0]));
  __m256i l = _mm256_madd_epi16(_mm256_unpacklo_epi16(centre, first), w);
  __m256i h = _mm256_madd_epi16(_mm256_unpackhi_epi16(centre, first), w);
  for (int p = 1; p < k.count; ++p) {
    const __m256i s0 = TapSum(c, k.offset[2 * p]);
    const __m256i s1 = TapSum(c, k.offset[2 * p + 1]);
    w = _mm256_set1_epi32(static_cast<int32_t>(k.weights[p]));
    l = _mm256_add_epi32(l, _mm256_madd_epi16(_mm256_unpacklo_epi16(s0, s1), w));
    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_unpackhi_epi16(s0, s1), w));
  }
  *lo = l;
  *hi = h;
}

// Smallest and largest byte of v, in byte 0 of each result.
FPALG_AVX2 inline void ByteRange(__m128i v, __m128i* lo, __m128i* hi) {
  __m128i a = _mm_min_epu8(v, _mm_srli_si128(v, 8)), b = _mm_max_epu8(v, _mm_srli_si128(v, 8));
  a = _mm_min_epu8(a, _mm_srli_si128(a, 4)), b = _mm_max_epu8(b, _mm_srli_si128(b, 4));
  a = _mm_min_epu8(a, _mm_srli_si128(a, 2)), b = _mm_max_epu8(b, _mm_srli_si128(b, 2));
  *lo = _mm_min_epu8(a, _mm_srli_si128(a, 1));
  *hi = _mm_max_epu8(b, _mm_srli_si128(b, 1));
}

// For 16 orientations within PositionWeights::kSpan consecutive ones
// (turning past 119 to 0): the first of them and each one's distance from it.
// False when they spread wider.
FPALG_AVX2 inline bool NarrowSpan(__m128i ov, int* first, int* span, __m128i* index) {
  constexpr int kSpan = PositionWeights::kSpan, kHalf = kOrientations / 2;
  __m128i lo, hi;
  ByteRange(ov, &lo, &hi);
  int mn = _mm_cvtsi128_si32(lo) & 0xFF, mx = _mm_cvtsi128_si32(hi) & 0xFF;
  if (mx - mn < kSpan) {
    *first = mn;
    *span = mx - mn;
    *index = _mm_sub_epi8(ov, _mm_set1_epi8(static_cast<char>(mn)));
    return true;
  }
  // around the turn from 119 to 0: measure from half a turn on
  const __m128i high = _mm_cmpgt_epi8(ov, _mm_set1_epi8(kHalf - 1));  // orientations < 128: signed compare is fine
  const __m128i turned = _mm_sub_epi8(_mm_add_epi8(ov, _mm_set1_epi8(kHalf)),
                                      _mm_and_si128(high, _mm_set1_epi8(static_cast<char>(kOrientations))));
  ByteRange(turned, &lo, &hi);
  mn = _mm_cvtsi128_si32(lo) & 0xFF, mx = _mm_cvtsi128_si32(hi) & 0xFF;
  if (mx - mn >= kSpan) return false;
  *first = (mn + kHalf) % kOrientations;
  *span = mx - mn;
  *index = _mm_sub_epi8(turned, _mm_set1_epi8(static_cast<char>(mn)));
  return true;
}

// Weights of one position for 16 pixels: byte shuffles of the position's
// low and high bytes at orientations first .. first + 15.
FPALG_AVX2 inline __m256i LaneWeights(const PositionWeights& t, int p, int first, __m256i pickLo, __m256i pickHi) {
  const __m256i lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.lo[p][first])));
  const __m256i hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.hi[p][first])));
  return _mm256_or_si256(_mm256_shuffle_epi8(lo, pickLo), _mm256_shuffle_epi8(hi, pickHi));
}

// The same for spans of up to 8: the 16-bit weights of 8 orientations in one
// shuffle.
FPALG_AVX2 inline __m256i LaneWeights8(const PositionWeights& t, int p, int first, __m256i pick) {
  return _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.whole[p][first]))), pick);
}

// The 16 sums from c when every pixel's orientation lies within 16 of
// base (index: each one's distance): the sum runs over every position that
// any of their kernels uses, each pixel weighting it by its own kernel.
template <bool kEight, class Px>
FPALG_AVX2 inline void SumsByPosition(const PositionWeights& t, const Px* c, const int32_t* offset,
                                      int base, int span, __m128i index, __m256i* lo, __m256i* hi) {
  const uint8_t* ps = t.spanList[base];
  const int n = t.spanCount[base][span];
  // pixel i's 16-bit weight: low byte from the low table, high byte from the
  // high one; or, for 8 orientations, bytes 2 j and 2 j + 1 of the whole weights
  const __m256i index16 = _mm256_cvtepu8_epi16(index);
  const __m256i pickLo = kEight ? _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(index16, 1),
                                                                    _mm256_slli_epi16(index16, 9)),
                                                    _mm256_set1_epi16(0x0100))
                                : _mm256_or_si256(index16, _mm256_set1_epi16(static_cast<short>(0x8000)));
  const __m256i pickHi = _mm256_or_si256(_mm256_slli_epi16(index16, 8), _mm256_set1_epi16(0x0080));
  auto weights = [&](int p) FPALG_AVX2 {
    return kEight ? LaneWeights8(t, p, base, pickLo) : LaneWeights(t, p, base, pickLo, pickHi);
  };
  // the centre (counted once) pairs with the first position, then the rest
  // two by two, the last one alone when they are odd
  const __m256i centre = Pixels16(c);
  const __m256i wc = weights(PositionWeights::kCentre);
  const __m256i s0 = TapSum(c, offset[ps[0]]), w0 = weights(ps[0]);
  __m256i l = _mm256_madd_epi16(_mm256_unpacklo_epi16(centre, s0), _mm256_unpacklo_epi16(wc, w0));
  __m256i h = _mm256_madd_epi16(_mm256_unpackhi_epi16(centre, s0), _mm256_unpackhi_epi16(wc, w0));
  int i = 1;
  for (; i + 1 < n; i += 2) {
    const __m256i sa = TapSum(c, offset[ps[i]]), wa = weights(ps[i]);
    const __m256i sb = TapSum(c, offset[ps[i + 1]]), wb = weights(ps[i + 1]);
    l = _mm256_add_epi32(l, _mm256_madd_epi16(_mm256_unpacklo_epi16(sa, sb), _mm256_unpacklo_epi16(wa, wb)));
    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_unpackhi_epi16(sa, sb), _mm256_unpackhi_epi16(wa, wb)));
  }
  if (i < n) {
    const __m256i sa = TapSum(c, offset[ps[i]]), wa = weights(ps[i]);
    const __m256i zero = _mm256_setzero_si256();
    l = _mm256_add_epi32(l, _mm256_madd_epi16(_mm256_unpacklo_epi16(sa, zero), _mm256_unpacklo_epi16(wa, zero)));
    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_unpackhi_epi16(sa, zero), _mm256_unpackhi_epi16(wa, zero)));
  }
  *lo = l;
  *hi = h;
}

template <class Px>
FPALG_AVX2 inline void SumsByPosition(const PositionWeights& t, const Px* c, const int32_t* offset, int base,
                                      int span, __m128i index, __m256i* lo, __m256i* hi) {
  if (span < 8) {
    SumsByPosition<true>(t, c, offset, base, span, index, lo, hi);
  } else {
    SumsByPosition<false>(t, c, offset, base, span, index, lo, hi);
  }
}

// The sums of the 16 pixels from c by position where their orientations
// ov lie close together, or those of each half of them do; returns 0 then,
// else the pixels left to do (all of them).
template <class Px>
FPALG_AVX2 inline unsigned ByPosition(const PositionWeights& t, const Px* c, __m128i ov,
                                      const int32_t* offset, __m256i* lo, __m256i* hi) {
  int base, span;
  __m128i index;
  if (NarrowSpan(ov, &base, &span, &index)) {
    SumsByPosition(t, c, offset, base, span, index, lo, hi);
    return 0;
  }
  // pixels 0..7 and 8..15 each padded with copies of their own end pixel
  const __m128i left = _mm_unpacklo_epi64(ov, _mm_shuffle_epi8(ov, _mm_set1_epi8(7)));
  const __m128i right = _mm_unpackhi_epi64(_mm_shuffle_epi8(ov, _mm_set1_epi8(8)), ov);
  int base2, span2;
  __m128i index2;
  if (!NarrowSpan(left, &base, &span, &index) || !NarrowSpan(right, &base2, &span2, &index2)) return 0xFFFF;
  __m256i l1, h1, l2, h2;
  SumsByPosition(t, c, offset, base, span, index, &l1, &h1);
  SumsByPosition(t, c, offset, base2, span2, index2, &l2, &h2);
  // the low 128 bits of the sums hold pixels 0..7, the high ones 8..15
  *lo = _mm256_blend_epi32(l1, l2, 0xF0);
  *hi = _mm256_blend_epi32(h1, h2, 0xF0);
  return 0;
}

}  // namespace

namespace {

template <class Px>
FPALG_AVX2 inline void SmoothInner(const SmoothPairs* kernels, const int32_t* positionOffset, const Px* block,
                                   const unsigned char* orient, int width, unsigned char* out,
                                   const int32_t* totals) {
  const PositionWeights& positions = KernelPositions();
  const int first = kKernelRadius, end = width - kKernelRadius;  // end - first >= 16
  for (int x = first;; x += 16) {
    if (x + 16 > end) x = end - 16;  // the last block overlaps the one before
    const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(orient + x));
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    __m256i totalLo = _mm256_set1_epi32(1), totalHi = totalLo;
    unsigned todo = ByPosition(positions, block + x, ov, positionOffset, &lo, &hi);
    if (totals) {
      // each pixel divides by its orientation's weights inside, in the order of the sums
      alignas(32) int32_t d[16];
      for (int i = 0; i < 16; ++i) d[i] = totals[orient[x + i]];
      totalLo = _mm256_setr_epi32(d[0], d[1], d[2], d[3], d[8], d[9], d[10], d[11]);
      totalHi = _mm256_setr_epi32(d[4], d[5], d[6], d[7], d[12], d[13], d[14], d[15]);
    }
    // otherwise one kernel per orientation among the 16; each keeps the sums
    // of the pixels it owns, the byte mask widened to the order of the sums
    while (todo != 0) {
      const int o = orient[x + __builtin_ctz(todo)];
      const __m128i own = _mm_cmpeq_epi8(ov, _mm_set1_epi8(static_cast<char>(o)));
      const __m256i own16 = _mm256_cvtepi8_epi16(own);
      __m256i l, h;
      Sums16(block + x, kernels[o], &l, &h);
      const __m256i ownLo = _mm256_unpacklo_epi16(own16, own16), ownHi = _mm256_unpackhi_epi16(own16, own16);
      lo = _mm256_blendv_epi8(lo, l, ownLo);
      hi = _mm256_blendv_epi8(hi, h, ownHi);
      todo &= ~static_cast<unsigned>(_mm_movemask_epi8(own));
    }
    // packing lo with hi restores the pixel order 0..15 in 16-bit lanes
    const __m256i q =
        totals ? _mm256_packus_epi32(TruncatedQuotient(lo, totalLo), TruncatedQuotient(hi, totalHi))
               : _mm256_packus_epi32(DivideLanes(lo, kKernelDivisor), DivideLanes(hi, kKernelDivisor));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
    if (x + 16 >= end) break;
  }
}

// The kernel sums of the 16 pixels from c (orientations ov), by position
// where they lie close, else kernel by kernel.
FPALG_AVX2 inline void BlockSums(const PositionWeights& positions, const SmoothPairs* kernels,
                                 const int32_t* positionOffset, const unsigned char* c, const unsigned char* orient,
                                 __m128i ov, __m256i* lo, __m256i* hi) {
  *lo = _mm256_setzero_si256(), *hi = _mm256_setzero_si256();
  for (unsigned todo = ByPosition(positions, c, ov, positionOffset, lo, hi); todo != 0;) {
    const int o = orient[__builtin_ctz(todo)];
    const __m128i own = _mm_cmpeq_epi8(ov, _mm_set1_epi8(static_cast<char>(o)));
    const __m256i own16 = _mm256_cvtepi8_epi16(own);
    __m256i l, h;
    Sums16(c, kernels[o], &l, &h);
    *lo = _mm256_blendv_epi8(*lo, l, _mm256_unpacklo_epi16(own16, own16));
    *hi = _mm256_blendv_epi8(*hi, h, _mm256_unpackhi_epi16(own16, own16));
    todo &= ~static_cast<unsigned>(_mm_movemask_epi8(own));
  }
}

}  // namespace

FPALG_AVX2 void SmoothEdgesAvx2(const SmoothPairs* kernels, const int32_t* positionOffset,
                                const unsigned char* block, const unsigned char* orient, int width,
                                const int32_t (*edgeTotal)[2 * kKernelRadius], unsigned char* out) {
  constexpr int r = kKernelRadius, kRows = kKernelRingRows;
  const PositionWeights& positions = KernelPositions();
  alignas(32) unsigned char edge[kRows][kEdgeStride32];
  alignas(16) int32_t total[16];
  alignas(16) unsigned char result[16];
  for (int side = 0; side < 2; ++side) {
    // the 16 pixels nearest the edge with r zero columns beyond it: columns
    // 0 .. 25 after r zeros, or w - 26 .. w - 1 before them
    const int copied = kEdgeStride32 - r, from = side == 0 ? 0 : width - copied, at = side == 0 ? r : 0;
    for (int i = 0; i < kRows; ++i) {
      std::memset(edge[i], 0, kEdgeStride32);
      std::memcpy(edge[i] + at, block + static_cast<long>(i - r) * width + from, copied);
    }
    const int x0 = side == 0 ? 0 : width - 16;  // image column of lane 0
    const unsigned char* c = &edge[r][side == 0 ? r : kEdgeStride32 - r - 16];
    const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(orient + x0));
    __m256i lo, hi;
    BlockSums(positions, kernels, positionOffset, c, orient + x0, ov, &lo, &hi);
    // the r edge pixels divide by the weights inside; the others are unused
    for (int i = 0; i < 16; ++i) total[i] = 1;
    for (int e = 0; e < r; ++e) {
      const int lane = side == 0 ? e : 16 - r + e;
      total[lane] = edgeTotal[orient[x0 + lane]][side * r + e];
    }
    // lo holds pixels 0-3 and 8-11, hi 4-7 and 12-15
    const __m256i tLo = _mm256_setr_epi32(total[0], total[1], total[2], total[3], total[8], total[9], total[10],
                                          total[11]);
    const __m256i tHi = _mm256_setr_epi32(total[4], total[5], total[6], total[7], total[12], total[13], total[14],
                                          total[15]);
    const __m256i q = _mm256_packus_epi32(TruncatedQuotient(lo, tLo), TruncatedQuotient(hi, tHi));
    _mm_store_si128(reinterpret_cast<__m128i*>(result),
                    _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
    if (side == 0) {
      std::memcpy(out, result, r);
    } else {
      std::memcpy(out + width - r, result + 16 - r, r);
    }
  }
}

FPALG_AVX2 void SmoothInnerAvx2(const SmoothPairs* kernels, const int32_t* positionOffset,
                                const unsigned char* block, const unsigned char* orient, int width,
                                unsigned char* out, const int32_t* totals) {
  SmoothInner(kernels, positionOffset, block, orient, width, out, totals);
}

FPALG_AVX2 void SmoothInnerWideAvx2(const SmoothPairs* kernels, const int32_t* positionOffset,
                                    const uint16_t* block, const unsigned char* orient, int width,
                                    unsigned char* out) {
  SmoothInner(kernels, positionOffset, block, orient, width, out, nullptr);
}

}  // namespace fpalg::extract

#endif  // FPALG_X86_64
