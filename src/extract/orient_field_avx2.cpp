// SPDX-License-Identifier: Apache-2.0
// The AVX2 path of the orientation field: window orientations and
// coherences of a row of gradient sums eight at a time, and the window rows
// of the tensor sums. All give the bytes of the scalar formulations (see
// orient_field.h); the orientations' table lookups stay scalar, gathers
// being slower here.
#include "extract/orient_field.h"

#if FPALG_X86_64
#include <array>

#include "extract/avx2_lanes.h"
#include "extract/geometry/geometry.h"

namespace fpalg::extract {

namespace {

using geom::kAtanSide;

// Orientation of a folded vector by table index 4 (ay 50 + ax) + quadrant
// code, the quadrant codes as in xRQ42_Orient: 0 for gx <= 0 and gy <= 0,
// 1 for gx <= 0 and gy > 0, 2 for gx > 0 and gy < 0, 3 for gx > 0 and gy >= 0
// (built once).
const uint8_t* OrientByQuadrant() {
  static const std::array<uint8_t, 4 * kAtanSide * kAtanSide> table = [] {
    std::array<uint8_t, 4 * kAtanSide * kAtanSide> t{};
    for (int i = 0; i < kAtanSide * kAtanSide; ++i) {
      const int a = rqAtans2[i];  // half the folded angle
      // the ridge runs a quarter turn from the gradient
      t[4 * i + 0] = static_cast<uint8_t>(a);
      t[4 * i + 1] = static_cast<uint8_t>(a == 0 ? 0 : kOrientations - a);
      t[4 * i + 2] = static_cast<uint8_t>(kOrientations / 2 - a);
      t[4 * i + 3] = static_cast<uint8_t>(a + kOrientations / 2);
    }
    return t;
  }();
  return table.data();
}

// (49 small + big / 2) / big of eight lanes, 0 <= small <= big, big >= 1
// (num < 2^30). num times the approximate reciprocal of big (relative error
// below 1.5 x 2^-12, num rounding by 2^-24) lies within 0.02 of the exact
// quotient, which is below 50, so its truncation is off by at most one,
// which the remainder corrects.
FPALG_AVX2 inline __m256i ScaleSmaller(__m256i small, __m256i big) {
  const __m256i num = _mm256_add_epi32(_mm256_mullo_epi32(small, _mm256_set1_epi32(kAtanSide - 1)),
                                       _mm256_srli_epi32(big, 1));
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(num), _mm256_rcp_ps(_mm256_cvtepi32_ps(big))));
  const __m256i rest = _mm256_sub_epi32(num, _mm256_mullo_epi32(q, big));
  q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), rest));  // rest < 0: one less
  return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rest, _mm256_sub_epi32(big, _mm256_set1_epi32(1))));  // rest >= big
}

// The orientation inputs of eight windows (WindowOrientation): for the
// shuffle lookups packed = q + 64 (gy larger) + 256 x quadrant code, q the
// smaller component scaled, which holds where scaled is set (the larger
// component reaches 50); the components and the code for IndexOf.
struct OrientParts {
  __m256i packed, scaled, q, ax, ay, code;
};

FPALG_AVX2 inline OrientParts OrientParts8(__m256i sxx, __m256i syy, __m256i sxy) {
  const __m256i round = _mm256_set1_epi32(kSumRounding);
  const __m256i a = DivideLanes(_mm256_add_epi32(sxx, round), kOrientDivisor);
  const __m256i b = DivideLanes(_mm256_add_epi32(syy, round), kOrientDivisor);
  const __m256i t = _mm256_add_epi32(sxy, round);  // the quotient truncates towards zero
  const __m256i c = _mm256_sign_epi32(DivideLanes(_mm256_abs_epi32(t), kOrientDivisor), t);
  const __m256i gx = _mm256_sub_epi32(a, b);
  const __m256i gy = _mm256_add_epi32(c, c);
  OrientParts out;
  out.ax = _mm256_abs_epi32(gx), out.ay = _mm256_abs_epi32(gy);
  const __m256i big = _mm256_max_epi32(out.ax, out.ay), small = _mm256_min_epi32(out.ax, out.ay);
  // both components below 50 index the table directly; otherwise the larger
  // scales to 49 and the smaller in proportion
  const __m256i q = ScaleSmaller(small, _mm256_max_epi32(big, _mm256_set1_epi32(1)));
  out.scaled = _mm256_cmpgt_epi32(big, _mm256_set1_epi32(kAtanSide - 1));
  // quadrant code: gx > 0 ? 3 + (gy < 0 ? -1 : 0) : -(gy > 0 ? -1 : 0)
  const __m256i zero = _mm256_setzero_si256();
  const __m256i gxPos = _mm256_cmpgt_epi32(gx, zero);
  out.code = _mm256_blendv_epi8(_mm256_sub_epi32(zero, _mm256_cmpgt_epi32(gy, zero)),
                                _mm256_add_epi32(_mm256_set1_epi32(3), _mm256_cmpgt_epi32(zero, gy)), gxPos);
  const __m256i yWins = _mm256_cmpgt_epi32(out.ay, out.ax);  // ay > ax: ay scales to 49
  out.packed = _mm256_or_si256(_mm256_or_si256(q, _mm256_and_si256(yWins, _mm256_set1_epi32(64))),
                               _mm256_slli_epi32(out.code, 8));
  out.q = q;
  return out;
}

// Index into OrientByQuadrant of the eight windows, with the ones whose
// components both stay below 50 (direct) or all of them.
FPALG_AVX2 inline __m256i DirectIndex(const OrientParts& p) {
  const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(p.ay, _mm256_set1_epi32(kAtanSide)), p.ax);
  return _mm256_or_si256(_mm256_slli_epi32(index, 2), p.code);
}

FPALG_AVX2 inline __m256i IndexOf(const OrientParts& p) {
  const __m256i side = _mm256_set1_epi32(kAtanSide);
  const __m256i yWins = _mm256_cmpgt_epi32(p.ay, p.ax);
  const __m256i scaled =
      _mm256_blendv_epi8(_mm256_add_epi32(_mm256_mullo_epi32(p.q, side), _mm256_set1_epi32(kAtanSide - 1)),
                         _mm256_add_epi32(_mm256_set1_epi32((kAtanSide - 1) * kAtanSide), p.q), yWins);
  return _mm256_blendv_epi8(DirectIndex(p), _mm256_or_si256(_mm256_slli_epi32(scaled, 2), p.code), p.scaled);
}
// The half angles rqAtans2 of the folded vectors (49, q), q = 0 .. 63 (zero
// past 49), as four 16-byte shuffle tables repeated in both halves; the
// vector (q, 49) has 30 minus that (built once).
struct HalfAngles {
  alignas(32) uint8_t part[4][32];
};

const HalfAngles& ScaledHalfAngles() {
  static const HalfAngles table = [] {
    HalfAngles t{};
    for (int q = 0; q < kAtanSide; ++q)
      t.part[q / 16][q % 16] = t.part[q / 16][16 + q % 16] = rqAtans2[q * kAtanSide + kAtanSide - 1];
    return t;
  }();
  return table;
}

// Orientations of 32 windows by byte shuffles; the windows whose components
// both stay below 50 read OrientByQuadrant one by one.
FPALG_AVX2 inline void Orientations32(const int32_t* sxx, const int32_t* syy, const int32_t* sxy,
                                      const HalfAngles& half, const uint8_t* byQuadrant, unsigned char* orient) {
  OrientParts p[4];
  uint32_t direct = 0;
  for (int g = 0; g < 4; ++g) {
    p[g] = OrientParts8(Load8(sxx + 8 * g), Load8(syy + 8 * g), Load8(sxy + 8 * g));
    direct |= static_cast<uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(p[g].scaled)) & 0xFF) << (8 * g);
  }
  // bytes in the packing order: dword k holds windows 8 (k % 4) + 4 (k / 4) .. + 3
  const __m256i w01 = _mm256_packus_epi32(p[0].packed, p[1].packed);
  const __m256i w23 = _mm256_packus_epi32(p[2].packed, p[3].packed);
  const __m256i lowByte = _mm256_set1_epi16(0xFF);
  const __m256i first = _mm256_packus_epi16(_mm256_and_si256(w01, lowByte), _mm256_and_si256(w23, lowByte));
  const __m256i code = _mm256_packus_epi16(_mm256_srli_epi16(w01, 8), _mm256_srli_epi16(w23, 8));
  const __m256i q = _mm256_and_si256(first, _mm256_set1_epi8(63));
  __m256i part[4];
  for (int k = 0; k < 4; ++k) part[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(half.part[k]));
  __m256i a = _mm256_shuffle_epi8(part[0], q);
  a = _mm256_blendv_epi8(a, _mm256_shuffle_epi8(part[1], q), _mm256_cmpgt_epi8(q, _mm256_set1_epi8(15)));
  a = _mm256_blendv_epi8(a, _mm256_shuffle_epi8(part[2], q), _mm256_cmpgt_epi8(q, _mm256_set1_epi8(31)));
  a = _mm256_blendv_epi8(a, _mm256_shuffle_epi8(part[3], q), _mm256_cmpgt_epi8(q, _mm256_set1_epi8(47)));
  const __m256i yWins = _mm256_cmpeq_epi8(_mm256_and_si256(first, _mm256_set1_epi8(64)), _mm256_set1_epi8(64));
  a = _mm256_blendv_epi8(a, _mm256_sub_epi8(_mm256_set1_epi8(kOrientations / 4), a), yWins);
  // the quadrant fold: base + a or base - a, base 0, 120, 60, 60 for codes 0 .. 3,
  // and 0 for half angle 0 of code 1
  const __m256i base = _mm256_shuffle_epi8(_mm256_setr_epi8(0, 120, 60, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            120, 60, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                           code);
  const __m256i minus = _mm256_shuffle_epi8(_mm256_setr_epi8(0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                            code);
  __m256i o = _mm256_add_epi8(base, _mm256_sub_epi8(_mm256_xor_si256(a, minus), minus));
  const __m256i zero = _mm256_setzero_si256();
  o = _mm256_andnot_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(code, _mm256_set1_epi8(1))), o);
  o = _mm256_permutevar8x32_epi32(o, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(orient), o);
  if (direct == 0) return;
  alignas(32) int32_t index[32];
  for (int g = 0; g < 4; ++g) _mm256_store_si256(reinterpret_cast<__m256i*>(index + 8 * g), DirectIndex(p[g]));
  for (; direct != 0; direct &= direct - 1) {
    const int i = __builtin_ctz(direct);
    orient[i] = byQuadrant[index[i]];
  }
}

}  // namespace

FPALG_AVX2 void OrientationsAvx2(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                                 unsigned char* orient) {
  const uint8_t* table = OrientByQuadrant();
  const HalfAngles& half = ScaledHalfAngles();
  int x = 0;
  for (; x + 32 <= n; x += 32) Orientations32(sxx + x, syy + x, sxy + x, half, table, orient + x);
  alignas(32) int32_t index[8];
  for (; x + 8 <= n; x += 8) {
    // byte lookups beat a gather here
    _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                       IndexOf(OrientParts8(Load8(sxx + x), Load8(syy + x), Load8(sxy + x))));
    for (int i = 0; i < 8; ++i) orient[x + i] = table[index[i]];
  }
  for (; x < n; ++x) orient[x] = static_cast<unsigned char>(WindowOrientation(sxx[x], syy[x], sxy[x]));
}

namespace {

// WindowCoherence of eight windows.
FPALG_AVX2 inline __m256i Coherence8(__m256i sxx, __m256i syy, __m256i sxy) {
  const __m256i round = _mm256_set1_epi32(kSumRounding);
  const __m256i a = DivideLanes(_mm256_add_epi32(sxx, round), kCoherenceDivisor);
  const __m256i b = DivideLanes(_mm256_add_epi32(syy, round), kCoherenceDivisor);
  const __m256i t = _mm256_add_epi32(sxy, round);
  const __m256i q = _mm256_sign_epi32(DivideLanes(_mm256_abs_epi32(t), kCoherenceDivisor), t);
  const __m256i a4 = _mm256_srli_epi32(a, 2), b4 = _mm256_srli_epi32(b, 2);
  const __m256i s4 = _mm256_add_epi32(a4, b4);
  const __m256i n = DivideLanes(_mm256_mullo_epi32(s4, s4), kSquareNormDivisor);
  const __m256i c4 = _mm256_slli_epi32(_mm256_srai_epi32(q, 2), 1);
  const __m256i d4 = _mm256_sub_epi32(a4, b4);
  const __m256i spread = _mm256_add_epi32(_mm256_mullo_epi32(d4, d4), _mm256_mullo_epi32(c4, c4));
  // spread < 2^31 over n < 2^14: the quotient lies at least 1 / n from the
  // next integer, far beyond the rounding error of a double; every value
  // from 65535 on has the root 255
  const __m256i v = _mm256_min_epi32(TruncatedQuotient(spread, _mm256_max_epi32(n, _mm256_set1_epi32(1))),
                                     _mm256_set1_epi32(65535));
  // xRQ42_SqrtCoh(v) is the rounded root r + (v > r (r + 1)) of r = floor(sqrt(v)),
  // at most 255; for v < 2^16 the single-precision root truncates to r
  const __m256i r = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(v)));
  const __m256i up = _mm256_cmpgt_epi32(v, _mm256_mullo_epi32(r, _mm256_add_epi32(r, _mm256_set1_epi32(1))));
  const __m256i root = _mm256_min_epi32(_mm256_sub_epi32(r, up), _mm256_set1_epi32(255));
  // too little gradient energy to judge, or none left after the scaling
  const __m256i none = _mm256_or_si256(
      _mm256_cmpgt_epi32(_mm256_set1_epi32(kCoherenceMinEnergy), _mm256_add_epi32(a, b)),
      _mm256_cmpeq_epi32(n, _mm256_setzero_si256()));
  return _mm256_andnot_si256(none, root);
}

}  // namespace

FPALG_AVX2 void CoherencesAvx2(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                               unsigned char* coherence) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i c = Coherence8(Load8(sxx + x), Load8(syy + x), Load8(sxy + x));
    // eight values below 256 into the low bytes of each half, then side by side
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(c, c), _mm256_setzero_si256());
    const __m256i low = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(coherence + x), _mm256_castsi256_si128(low));
  }
  for (; x < n; ++x) coherence[x] = static_cast<unsigned char>(WindowCoherence(sxx[x], syy[x], sxy[x]));
}

namespace {

FPALG_AVX2 inline __m256i Words16(const unsigned char* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The gradients of columns x .. x + 15 of row c (between p and n) as words.
struct Gradients {
  __m256i gx, gy;
};

FPALG_AVX2 inline Gradients Gradients16(const unsigned char* p, const unsigned char* c, const unsigned char* n,
                                        int x) {
  const __m256i pl = Words16(p + x - 1), pm = Words16(p + x), pr = Words16(p + x + 1);
  const __m256i nl = Words16(n + x - 1), nm = Words16(n + x), nr = Words16(n + x + 1);
  const __m256i cl = Words16(c + x - 1), cr = Words16(c + x + 1);
  const __m256i right = _mm256_add_epi16(_mm256_add_epi16(pr, nr), _mm256_slli_epi16(cr, 2));
  const __m256i left = _mm256_add_epi16(_mm256_add_epi16(pl, nl), _mm256_slli_epi16(cl, 2));
  const __m256i below = _mm256_add_epi16(_mm256_add_epi16(nl, nr), _mm256_slli_epi16(nm, 2));
  const __m256i above = _mm256_add_epi16(_mm256_add_epi16(pl, pr), _mm256_slli_epi16(pm, 2));
  return {_mm256_sub_epi16(right, left), _mm256_sub_epi16(below, above)};
}

// Word pairs (a, b) of columns 0 .. 7 and 8 .. 15 in 32-bit lanes.
struct Pairs {
  __m256i first, second;
};

FPALG_AVX2 inline Pairs Interleave(__m256i a, __m256i b) {
  const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
  return {_mm256_permute2x128_si256(lo, hi, 0x20), _mm256_permute2x128_si256(lo, hi, 0x31)};
}

FPALG_AVX2 inline void AddPairs(int32_t* sums, __m256i delta) {
  __m256i* p = reinterpret_cast<__m256i*>(sums);
  _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), delta));
}

// The swap of columns x .. x + 15, rows the leaving row's p, c, n and the
// entering row's: the columns from `from` on take their products.
FPALG_AVX2 inline void SwapBlock(const unsigned char* const rows[6], int x, int from, int32_t* const sums[3]) {
  const __m256i zero = _mm256_setzero_si256();
  const Gradients in = Gradients16(rows[3], rows[4], rows[5], x), out = Gradients16(rows[0], rows[1], rows[2], x);
  const Pairs gx = Interleave(in.gx, out.gx), gxn = Interleave(in.gx, _mm256_sub_epi16(zero, out.gx));
  const Pairs gy = Interleave(in.gy, out.gy), gyn = Interleave(in.gy, _mm256_sub_epi16(zero, out.gy));
  const __m256i column = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i first = _mm256_cmpgt_epi32(column, _mm256_set1_epi32(from - 1));
  const __m256i second = _mm256_cmpgt_epi32(column, _mm256_set1_epi32(from - 9));
  AddPairs(sums[0] + x, _mm256_and_si256(first, _mm256_madd_epi16(gx.first, gxn.first)));
  AddPairs(sums[0] + x + 8, _mm256_and_si256(second, _mm256_madd_epi16(gx.second, gxn.second)));
  AddPairs(sums[1] + x, _mm256_and_si256(first, _mm256_madd_epi16(gy.first, gyn.first)));
  AddPairs(sums[1] + x + 8, _mm256_and_si256(second, _mm256_madd_epi16(gy.second, gyn.second)));
  AddPairs(sums[2] + x, _mm256_and_si256(first, _mm256_madd_epi16(gx.first, gyn.first)));
  AddPairs(sums[2] + x + 8, _mm256_and_si256(second, _mm256_madd_epi16(gx.second, gyn.second)));
}

}  // namespace

// One row's gradient products in and another's out: each 32-bit lane holds
// a column's entering and leaving gradient as two words, the leaving one
// negated in the second operand, so that one multiply-add of word pairs
// gives gin^2 - gout^2 (or gxin gyin - gxout gyout).
FPALG_AVX2 void SwapGradientsAvx2(const unsigned char* po, const unsigned char* co, const unsigned char* no,
                                  const unsigned char* pi, const unsigned char* ci, const unsigned char* ni,
                                  int width, int32_t* xx, int32_t* yy, int32_t* xy) {
  const unsigned char* const rows[6] = {po, co, no, pi, ci, ni};
  int32_t* const sums[3] = {xx, yy, xy};
  int x = 1;
  for (; x + 16 <= width - 1; x += 16) SwapBlock(rows, x, x, sums);
  if (x > 1 && x <= width - 2) {
    // the last block of the row overlaps the one before it
    SwapBlock(rows, width - 17, x, sums);
    return;
  }
  for (; x <= width - 2; ++x) {
    const int32_t gxo = (po[x + 1] + 4 * co[x + 1] + no[x + 1]) - (po[x - 1] + 4 * co[x - 1] + no[x - 1]);
    const int32_t gyo = (no[x - 1] + 4 * no[x] + no[x + 1]) - (po[x - 1] + 4 * po[x] + po[x + 1]);
    const int32_t gxi = (pi[x + 1] + 4 * ci[x + 1] + ni[x + 1]) - (pi[x - 1] + 4 * ci[x - 1] + ni[x - 1]);
    const int32_t gyi = (ni[x - 1] + 4 * ni[x] + ni[x + 1]) - (pi[x - 1] + 4 * pi[x] + pi[x + 1]);
    xx[x] += gxi * gxi - gxo * gxo;
    yy[x] += gyi * gyi - gyo * gyo;
    xy[x] += gxi * gyi - gxo * gyo;
  }
}

namespace {

// Running sums of eight lanes from carry: lane i gets carry + d[0] + .. + d[i]
// (wrapping, as the scalar sums do).
FPALG_AVX2 inline __m256i PrefixSums(__m256i d, __m256i carry) {
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
  // the low half's total into every lane of the high half
  const __m256i low = _mm256_shuffle_epi32(d, 0xFF);
  d = _mm256_add_epi32(d, _mm256_permute2x128_si256(low, low, 0x08));
  return _mm256_add_epi32(d, carry);
}

}  // namespace

// out[k][t] is the sum of cols[k] over columns t - r .. t + r inside the
// row; the three arrays go side by side so that their running sums overlap.
FPALG_AVX2 void WindowRowsAvx2(const int32_t* const cols[3], int w, int32_t* const out[3]) {
  constexpr int r = kTensorRadius;
  // wrapping arithmetic: the window sums themselves fit 32 bits, so the
  // differences of running sums give them exactly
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
  __m256i carry[3];
  for (int k = 0; k < 3; ++k) carry[k] = _mm256_set1_epi32(static_cast<int32_t>(run[k]));
  const __m256i last = _mm256_set1_epi32(7);
  for (; t + 8 + r <= w; t += 8) {
    for (int k = 0; k < 3; ++k) {
      const __m256i d = _mm256_sub_epi32(Load8(cols[k] + t + r), Load8(cols[k] + t - r - 1));
      const __m256i sums = PrefixSums(d, carry[k]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + t), sums);
      carry[k] = _mm256_permutevar8x32_epi32(sums, last);
    }
  }
  for (int k = 0; k < 3; ++k) run[k] = static_cast<uint32_t>(_mm256_cvtsi256_si32(carry[k]));
  for (; t < w; ++t) {
    for (int k = 0; k < 3; ++k) {
      if (t + r < w) run[k] += static_cast<uint32_t>(cols[k][t + r]);
      run[k] -= static_cast<uint32_t>(cols[k][t - r - 1]);
      out[k][t] = static_cast<int32_t>(run[k]);
    }
  }
}

}  // namespace fpalg::extract

#endif  // FPALG_X86_64
