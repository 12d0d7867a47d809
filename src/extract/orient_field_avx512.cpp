// SPDX-License-Identifier: Apache-2.0
// The AVX-512 path of the orientation field: the gradient products of one
// row in and another out of the column sums, the window rows of the tensor
// sums, and the window orientations of a row, sixteen columns at a time.
// All give the bytes of the scalar formulations (see orient_field.h).
#include "extract/orient_field.h"

#include "extract/avx512_lanes.h"

#if FPALG_X86_64

#include <array>

#include "extract/geometry/geometry.h"

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#define FPALG_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace fpalg::extract {

namespace {

using geom::kAtanSide;

constexpr __mmask16 kOddLanes = 0xAAAA;

// floor(n / d) of sixteen 32-bit lanes, 0 <= n <= d.limit (d.shift >= 32):
// the odd lanes' quotients land in the high halves of their 64-bit products
// shifted by d.shift - 32.
FPALG_AVX512 inline __m512i Divide16(__m512i n, ExactDivisor d) {
  const __m512i m = _mm512_set1_epi64(static_cast<long long>(d.mul));
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(n, m), d.shift);
  const __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(n, 32), m), d.shift - 32);
  return _mm512_mask_blend_epi32(kOddLanes, even, odd);
}

// (n + 312) / 625 of sixteen lanes, truncated towards zero as the scalar
// division does, n a window sum (or its negation bounded alike).
FPALG_AVX512 inline __m512i ScaleSigned(__m512i n) {
  const __m512i t = _mm512_add_epi32(n, _mm512_set1_epi32(kSumRounding));
  const __m512i q = Divide16(_mm512_abs_epi32(t), kOrientDivisor);
  return _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(t, _mm512_setzero_si512()), _mm512_setzero_si512(), q);
}

// The two 128-byte tables of the vector lookups. first[q] is the half angle
// rqAtans2 of the folded vector (49, q) scaled from one whose larger
// component is gx, first[64 + q] that of (q, 49) (gy larger); fold[32 code +
// a] turns half angle a of quadrant code (as in xRQ42_Orient: 0 for gx <= 0
// and gy <= 0, 1 for gx <= 0 and gy > 0, 2 for gx > 0 and gy < 0, 3 for
// gx > 0 and gy >= 0) into the ridge orientation. byQuadrant[4 (ay 50 + ax)
// + code] is the orientation of the vectors small enough to index rqAtans2
// directly.
struct OrientLookup {
  alignas(64) uint8_t first[128];
  alignas(64) uint8_t fold[128];
  std::array<uint8_t, 4 * kAtanSide * kAtanSide> byQuadrant;
};

uint8_t Fold(int code, int a) {
  switch (code) {
    case 0: return static_cast<uint8_t>(a);
    case 1: return static_cast<uint8_t>(a == 0 ? 0 : kOrientations - a);
    case 2: return static_cast<uint8_t>(kOrientations / 2 - a);
    default: return static_cast<uint8_t>(a + kOrientations / 2);
  }
}

const OrientLookup& Lookup() {
  static const OrientLookup table = [] {
    OrientLookup t{};
    constexpr int last = kAtanSide - 1;
    for (int q = 0; q < kAtanSide; ++q) {
      t.first[q] = rqAtans2[q * kAtanSide + last];
      t.first[64 + q] = rqAtans2[last * kAtanSide + q];
    }
    for (int code = 0; code < 4; ++code)
      for (int a = 0; a <= kOrientations / 4; ++a) t.fold[32 * code + a] = Fold(code, a);
    for (int i = 0; i < kAtanSide * kAtanSide; ++i)
      for (int code = 0; code < 4; ++code) t.byQuadrant[4 * i + code] = Fold(code, rqAtans2[i]);
    return t;
  }();
  return table;
}

// The orientation inputs of sixteen windows: packed holds the first table's
// index in its low byte and 32 x the quadrant code in its second byte;
// direct marks the windows whose doubled-angle components both lie below
// 50, whose orientation is byQuadrant[directIndex].
struct OrientLanes {
  __m512i packed;
  __m512i directIndex;
  __mmask16 direct;
};

FPALG_AVX512 inline OrientLanes OrientLanes16(__m512i sxx, __m512i syy, __m512i sxy) {
  const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
  const __m512i round = _mm512_set1_epi32(kSumRounding);
  const __m512i a = Divide16(_mm512_add_epi32(sxx, round), kOrientDivisor);
  const __m512i b = Divide16(_mm512_add_epi32(syy, round), kOrientDivisor);
  const __m512i c = ScaleSigned(sxy);
  // doubled-angle gradient vector (Sxx - Syy, 2 Sxy); the ridge runs across it
  const __m512i gx = _mm512_sub_epi32(a, b), gy = _mm512_add_epi32(c, c);
  const __m512i ax = _mm512_abs_epi32(gx), ay = _mm512_abs_epi32(gy);
  const __m512i big = _mm512_max_epi32(_mm512_max_epi32(ax, ay), one);
  const __m512i small = _mm512_min_epi32(ax, ay);
  // the larger component scales to 49, the smaller to q = (49 small + big / 2) / big:
  // num < 2^28, and an approximate reciprocal puts the quotient within 0.01 of
  // the exact one, so its truncation is off by at most one, which the
  // remainder corrects
  const __m512i num = _mm512_add_epi32(_mm512_mullo_epi32(small, _mm512_set1_epi32(kAtanSide - 1)),
                                       _mm512_srli_epi32(big, 1));
  const __m512 inverse = _mm512_rcp14_ps(_mm512_cvtepi32_ps(big));
  __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(num), inverse));
  const __m512i rest = _mm512_sub_epi32(num, _mm512_mullo_epi32(q, big));
  q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(rest, zero), q, one);
  q = _mm512_mask_add_epi32(q, _mm512_cmpge_epi32_mask(rest, big), q, one);
  // gy larger: the second half of the first table
  q = _mm512_mask_add_epi32(q, _mm512_cmpgt_epi32_mask(ay, ax), q, _mm512_set1_epi32(64));
  // quadrant code x 32 in the second byte
  const __mmask16 gxPos = _mm512_cmpgt_epi32_mask(gx, zero);
  __m512i code = _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(gy, zero), _mm512_set1_epi32(1 << 13));
  code = _mm512_mask_mov_epi32(code, gxPos, _mm512_set1_epi32(2 << 13));
  code = _mm512_mask_add_epi32(code, gxPos & _mm512_cmpge_epi32_mask(gy, zero), code,
                               _mm512_set1_epi32(1 << 13));
  OrientLanes out;
  out.packed = _mm512_or_si512(q, code);
  out.direct = _mm512_cmplt_epi32_mask(_mm512_max_epi32(ax, ay), _mm512_set1_epi32(kAtanSide));
  out.directIndex = out.direct ? _mm512_or_si512(_mm512_slli_epi32(_mm512_add_epi32(_mm512_mullo_epi32(ay, _mm512_set1_epi32(kAtanSide)), ax), 2),
                                                 _mm512_srli_epi32(code, 13))
                               : zero;
  return out;
}

// Byte index of pixel p in the two vectors of words that _mm512_packus_epi32
// makes of four sixteen-lane vectors (each 128-bit lane takes four words of
// its first operand, then four of its second), low bytes (high = 0) or the
// second bytes (high = 1).
struct PackOrder {
  alignas(64) uint8_t index[2][64];
  constexpr PackOrder() : index() {
    for (int p = 0; p < 64; ++p) {
      const int group = p / 16, r = p % 16;
      const int word = 8 * (r / 4) + 4 * (group % 2) + r % 4;
      for (int high = 0; high < 2; ++high)
        index[high][p] = static_cast<uint8_t>(2 * word + high + (group >= 2 ? 64 : 0));
    }
  }
};
constexpr PackOrder kPackOrder;

// The orientations of count <= 64 windows.
FPALG_AVX512_VBMI inline void Orientations64(const int32_t* sxx, const int32_t* syy, const int32_t* sxy,
                                            int count, const OrientLookup& t, unsigned char* orient) {
  OrientLanes lanes[4];
  uint64_t direct = 0;
  for (int g = 0; g < 4; ++g) {
    const int left = count - 16 * g;
    const __mmask16 m = left >= 16 ? __mmask16{0xFFFF} : left <= 0 ? __mmask16{0} : static_cast<__mmask16>((1u << left) - 1);
    lanes[g] = OrientLanes16(_mm512_maskz_loadu_epi32(m, sxx + 16 * g), _mm512_maskz_loadu_epi32(m, syy + 16 * g),
                             _mm512_maskz_loadu_epi32(m, sxy + 16 * g));
    direct |= static_cast<uint64_t>(lanes[g].direct & m) << (16 * g);
  }
  const __m512i w01 = _mm512_packus_epi32(lanes[0].packed, lanes[1].packed);
  const __m512i w23 = _mm512_packus_epi32(lanes[2].packed, lanes[3].packed);
  const __m512i low = _mm512_load_si512(kPackOrder.index[0]);
  const __m512i high = _mm512_load_si512(kPackOrder.index[1]);
  const __m512i first = _mm512_permutex2var_epi8(w01, low, w23);
  const __m512i code = _mm512_permutex2var_epi8(w01, high, w23);
  const __m512i half = _mm512_permutex2var_epi8(_mm512_load_si512(t.first), first, _mm512_load_si512(t.first + 64));
  const __m512i o = _mm512_permutex2var_epi8(_mm512_load_si512(t.fold), _mm512_or_si512(half, code),
                                             _mm512_load_si512(t.fold + 64));
  const __mmask64 keep = count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
  _mm512_mask_storeu_epi8(orient, keep, o);
  if (direct == 0) return;
  alignas(64) int32_t index[64];
  for (int g = 0; g < 4; ++g) _mm512_store_si512(index + 16 * g, lanes[g].directIndex);
  for (; direct != 0; direct &= direct - 1) {
    const int i = __builtin_ctzll(direct);
    orient[i] = t.byQuadrant[index[i]];
  }
}

// The sixteen columns s .. s + 15 of a row pair, as words in pairs (entering
// row's pixel, leaving row's pixel) per 32-bit lane: zero past the row's end.
FPALG_AVX512 inline __m512i PixelPairs(const unsigned char* in, const unsigned char* out, int s, __mmask16 m) {
  const __m512i i = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, in + s));
  const __m512i o = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, out + s));
  return _mm512_or_si512(i, _mm512_slli_epi32(o, 16));
}

// Vertical parts of the gradients of columns s .. s + 15 in pixel pairs:
// p + 4 c + n (for gx) and n - p (for gy), each word on its own.
struct Columns {
  __m512i v, d;
};

FPALG_AVX512 inline Columns ColumnParts(const unsigned char* const rows[6], int s, int width) {
  const int left = width - s;
  const __mmask16 m = left >= 16 ? __mmask16{0xFFFF} : left <= 0 ? __mmask16{0} : static_cast<__mmask16>((1u << left) - 1);
  const __m512i p = PixelPairs(rows[3], rows[0], s, m);
  const __m512i c = PixelPairs(rows[4], rows[1], s, m);
  const __m512i n = PixelPairs(rows[5], rows[2], s, m);
  return {_mm512_add_epi16(_mm512_add_epi16(p, n), _mm512_slli_epi16(c, 2)), _mm512_sub_epi16(n, p)};
}

}  // namespace

// Each 32-bit lane holds a column's entering and leaving gradient as two
// words, the leaving one negated in the second operand, so that one
// multiply-add of word pairs gives gin^2 - gout^2 (or gxin gyin - gxout gyout).
FPALG_AVX512 void SwapGradientProductsAvx512(const unsigned char* po, const unsigned char* co,
                                             const unsigned char* no, const unsigned char* pi,
                                             const unsigned char* ci, const unsigned char* ni, int width,
                                             int32_t* xx, int32_t* yy, int32_t* xy) {
  const unsigned char* const rows[6] = {po, co, no, pi, ci, ni};
  const __m512i zero = _mm512_setzero_si512();
  constexpr __mmask32 kLeaving = 0xAAAAAAAA;
  Columns prev{zero, zero};
  Columns cur = ColumnParts(rows, 0, width);
  for (int s = 0; s < width; s += 16) {
    const Columns next = ColumnParts(rows, s + 16, width);
    // columns s - 1 .. s + 14 and s + 1 .. s + 16
    const __m512i vl = _mm512_alignr_epi32(cur.v, prev.v, 15), vr = _mm512_alignr_epi32(next.v, cur.v, 1);
    const __m512i dl = _mm512_alignr_epi32(cur.d, prev.d, 15), dr = _mm512_alignr_epi32(next.d, cur.d, 1);
    const __m512i gx = _mm512_sub_epi16(vr, vl);
    const __m512i gy = _mm512_add_epi16(_mm512_add_epi16(dl, dr), _mm512_slli_epi16(cur.d, 2));
    const __m512i gxn = _mm512_mask_sub_epi16(gx, kLeaving, zero, gx);
    const __m512i gyn = _mm512_mask_sub_epi16(gy, kLeaving, zero, gy);
    // gradients exist in columns 1 .. width - 2 only
    const int first = s == 0 ? 1 : 0, end = width - 1 - s;
    const __mmask16 m = static_cast<__mmask16>(
        (end >= 16 ? 0xFFFFu : end <= 0 ? 0u : (1u << end) - 1) & (0xFFFFu << first));
    _mm512_mask_storeu_epi32(xx + s, m, _mm512_add_epi32(_mm512_maskz_loadu_epi32(m, xx + s), _mm512_madd_epi16(gx, gxn)));
    _mm512_mask_storeu_epi32(yy + s, m, _mm512_add_epi32(_mm512_maskz_loadu_epi32(m, yy + s), _mm512_madd_epi16(gy, gyn)));
    _mm512_mask_storeu_epi32(xy + s, m, _mm512_add_epi32(_mm512_maskz_loadu_epi32(m, xy + s), _mm512_madd_epi16(gx, gyn)));
    prev = cur;
    cur = next;
  }
}

namespace {

// Running sums of sixteen lanes from carry: lane i gets carry + d[0] + .. +
// d[i] (wrapping, as the scalar sums do).
FPALG_AVX512 inline __m512i PrefixSums16(__m512i d, __m512i carry) {
  const __m512i zero = _mm512_setzero_si512();
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 15));
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 14));
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 12));
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 8));
  return _mm512_add_epi32(d, carry);
}

}  // namespace

// WindowRowsAvx2 sixteen columns at a time.
FPALG_AVX512 void WindowRowsAvx512(const int32_t* const cols[3], int w, int32_t* const out[3]) {
  constexpr int r = kTensorRadius;
  uint32_t run[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < r && c < w; ++c) run[k] += static_cast<uint32_t>(cols[k][c]);
  int t = 0;
  for (; t <= r && t < w; ++t) {  // nothing leaves yet
    for (int k = 0; k < 3; ++k) {
      if (t + r < w) run[k] += static_cast<uint32_t>(cols[k][t + r]);
      out[k][t] = static_cast<int32_t>(run[k]);
    }
  }
  __m512i carry[3];
  for (int k = 0; k < 3; ++k) carry[k] = _mm512_set1_epi32(static_cast<int32_t>(run[k]));
  const __m512i last = _mm512_set1_epi32(15);
  for (; t + 16 + r <= w; t += 16) {
    for (int k = 0; k < 3; ++k) {
      const __m512i d = _mm512_sub_epi32(_mm512_loadu_si512(cols[k] + t + r), _mm512_loadu_si512(cols[k] + t - r - 1));
      const __m512i sums = PrefixSums16(d, carry[k]);
      _mm512_storeu_si512(out[k] + t, sums);
      carry[k] = _mm512_permutexvar_epi32(last, sums);
    }
  }
  for (int k = 0; k < 3; ++k) run[k] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(carry[k])));
  for (; t < w; ++t) {
    for (int k = 0; k < 3; ++k) {
      if (t + r < w) run[k] += static_cast<uint32_t>(cols[k][t + r]);
      run[k] -= static_cast<uint32_t>(cols[k][t - r - 1]);
      out[k][t] = static_cast<int32_t>(run[k]);
    }
  }
}

namespace {

// WindowCoherence of sixteen windows.
FPALG_AVX512 inline __m512i Coherence16(__m512i sxx, __m512i syy, __m512i sxy) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i round = _mm512_set1_epi32(kSumRounding);
  const __m512i a = Divide16(_mm512_add_epi32(sxx, round), kCoherenceDivisor);
  const __m512i b = Divide16(_mm512_add_epi32(syy, round), kCoherenceDivisor);
  const __m512i t = _mm512_add_epi32(sxy, round);
  const __m512i q = Divide16(_mm512_abs_epi32(t), kCoherenceDivisor);
  const __m512i c = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(t, zero), zero, q);
  const __m512i a4 = _mm512_srli_epi32(a, 2), b4 = _mm512_srli_epi32(b, 2);
  const __m512i s4 = _mm512_add_epi32(a4, b4);
  const __m512i n = Divide16(_mm512_mullo_epi32(s4, s4), kSquareNormDivisor);
  const __m512i c4 = _mm512_slli_epi32(_mm512_srai_epi32(c, 2), 1);
  const __m512i d4 = _mm512_sub_epi32(a4, b4);
  const __m512i spread = _mm512_add_epi32(_mm512_mullo_epi32(d4, d4), _mm512_mullo_epi32(c4, c4));
  // every value from 65535 on has the root 255
  const __m512i v = _mm512_min_epi32(TruncatedQuotient16(spread, _mm512_max_epi32(n, _mm512_set1_epi32(1))),
                                     _mm512_set1_epi32(65535));
  // xRQ42_SqrtCoh(v) is the rounded root r + (v > r (r + 1)) of r = floor(sqrt(v)),
  // at most 255; for v < 2^16 the single-precision root truncates to r
  const __m512i r = _mm512_cvttps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(v)));
  const __mmask16 up = _mm512_cmpgt_epi32_mask(v, _mm512_mullo_epi32(r, _mm512_add_epi32(r, _mm512_set1_epi32(1))));
  const __m512i root = _mm512_min_epi32(_mm512_mask_add_epi32(r, up, r, _mm512_set1_epi32(1)), _mm512_set1_epi32(255));
  // too little gradient energy to judge, or none left after the scaling
  const __mmask16 none = _mm512_cmplt_epi32_mask(_mm512_add_epi32(a, b), _mm512_set1_epi32(kCoherenceMinEnergy)) |
                         _mm512_cmpeq_epi32_mask(n, zero);
  return _mm512_mask_mov_epi32(root, none, zero);
}

}  // namespace

FPALG_AVX512 void CoherencesAvx512(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                                   unsigned char* coherence) {
  for (int x = 0; x < n; x += 16) {
    const int left = n - x;
    const __mmask16 m = left >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << left) - 1);
    const __m512i c = Coherence16(_mm512_maskz_loadu_epi32(m, sxx + x), _mm512_maskz_loadu_epi32(m, syy + x),
                                  _mm512_maskz_loadu_epi32(m, sxy + x));
    _mm512_mask_cvtepi32_storeu_epi8(coherence + x, m, c);
  }
}

bool OrientationsAvx512Usable() { return CpuHasAvx512Vbmi(); }

FPALG_AVX512_VBMI void OrientationsAvx512(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                                          unsigned char* orient) {
  const OrientLookup& t = Lookup();
  for (int x = 0; x < n; x += 64) Orientations64(sxx + x, syy + x, sxy + x, n - x, t, orient + x);
}

}  // namespace fpalg::extract

#endif  // FPALG_X86_64
