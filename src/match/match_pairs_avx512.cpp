// SPDX-License-Identifier: Apache-2.0
// Pair selection with AVX-512 (F, BW, VL). The lengths of all pairs, taken
// 16 at a time by integer arithmetic, make a symmetric byte table
// whose row j holds the lengths of j's pairs; walked row by row, it feeds 64
// minutiae's length bands at once, each found as an order statistic of the
// minutia's partner lengths (no histogram, no scan). The pairs in a band are
// packed by compress stores, their directions taken 16 at a time with the
// arithmetic of PairDirection. The list equals SelectPairsOf's.
#include "extract/avx512_intrinsics.h"
#include "match/match_pairs.h"

#if FPALG_X86_64

#include "extract/geometry/geometry.h"

namespace fpalg::match {

namespace {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,popcnt")))

constexpr int kRanks = kNeighbourCount + 1;  // a band ends at the (K + 1)-th partner
constexpr int kGroup = 64;                   // minutiae per lane group (byte lanes)
constexpr int kRoom = 2 * kGroup;            // a row's lanes: 120 minutiae in two groups
constexpr int kChunk = 16;                   // 32-bit lanes

struct Work {
  alignas(64) int32_t y[kRoom];  // rows and columns, 0 past the count
  alignas(64) int32_t x[kRoom];
  // length[i][j]: length of pair (i, j) either way round, 0 on the diagonal
  // (a point's table length to itself); lanes past the count are not read
  alignas(64) uint8_t length[kMaxMinutiae][kRoom];
  alignas(64) uint8_t lower[kRoom];  // every minutia's band [lower, upper]
  alignas(64) uint8_t upper[kRoom];
  // per listed pair: dy << 16 | (dx & 0xFFFF), second minus first (rows
  // 0..511 and columns 0..255 keep both within 16 bits)
  alignas(64) int32_t offset[kMaxListedPairs];
};

// Table arctangent in direction units by the quotient index q = 0..2048
// (Glb_Atan_x_32[q] >> 5, 0..30), with room for a four-byte load at any entry.
const uint8_t* AtanUnits() {
  static const auto* table = [] {
    static uint8_t units[Glb_Atan_x_32.size() + kLengthTableSlack];
    for (size_t q = 0; q < Glb_Atan_x_32.size(); ++q) units[q] = static_cast<uint8_t>(Glb_Atan_x_32[q] >> 5);
    return units;
  }();
  return table;
}

// Pair lengths of 16 offsets (|dy| <= 511, |dx| <= 255): the nearest integer
// to the Euclidean length, 0 from 256 on, which is what the length table
// holds at every offset (the tests compare the two over the whole range).
// d = dy^2 + dx^2 is an integer below 2^24, exact in single precision, and
// the square root is correctly rounded, so within 2^-24 s of the root s. A
// half-integer k + 1/2 lies at least 1/4 / (2 s + 1) from s (d differs from
// k^2 + k + 1/4 by 1/4 at least), more than 2^-24 s for every s up to 256,
// so rounding the result gives the nearest integer; from 255.5 on both are
// 256 or more, and stored as 0. No table look-up: the stored table is larger
// than the first-level cache.
FPALG_AVX512 inline __m512i RoundLengths(__m512i dy, __m512i dx) {
  const __m512i packed = _mm512_or_si512(_mm512_and_si512(dy, _mm512_set1_epi32(0xFFFF)), _mm512_slli_epi32(dx, 16));
  const __m512i d = _mm512_madd_epi16(packed, packed);  // exact in single precision: below 2^24
  const __m512 root = _mm512_sqrt_ps(_mm512_cvtepi32_ps(d));
  const __m512i v = _mm512_cvt_roundps_epi32(root, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm512_maskz_mov_epi32(_mm512_cmplt_epi32_mask(v, _mm512_set1_epi32(kLengthLimit)), v);
}

// Row i of the length table for every i < n; the 16-lane chunks past the
// count that the band search reads are zero.
FPALG_AVX512 void FillLengths(Work* w, int n) {
  const int chunks = (n + kChunk - 1) / kChunk;
  const int read = (n > kGroup ? kRoom : kGroup) / kChunk;
  for (int i = 0; i < n; ++i) {
    const __m512i yi = _mm512_set1_epi32(w->y[i]);
    const __m512i xi = _mm512_set1_epi32(w->x[i]);
    uint8_t* row = w->length[i];
    for (int c = 0; c < chunks; ++c) {
      const __m512i dy = _mm512_sub_epi32(yi, _mm512_load_si512(w->y + kChunk * c));
      const __m512i dx = _mm512_sub_epi32(xi, _mm512_load_si512(w->x + kChunk * c));
      _mm_store_si128(reinterpret_cast<__m128i*>(row + kChunk * c), _mm512_cvtepi32_epi8(RoundLengths(dy, dx)));
    }
    for (int c = chunks; c < read; ++c) _mm_store_si128(reinterpret_cast<__m128i*>(row + kChunk * c), _mm_setzero_si128());
  }
}

// Lower ends of the bands of lane group g. The scan from 60 down to 20 stops
// at the first v where the partners of length v..60 exceed K, i.e. number at
// least K + 1: exactly when the (K + 1)-th largest partner length within
// 20..60 is at least v. So it stops at that length a (a lies in 20..60), and
// L = min(a + 1, 60); with K or fewer lengths in 20..60 it never stops and
// L = 20. The lanes keep the K + 1 largest of len - 19 over the window (0
// outside it, below every length inside), sorted by insertion; the last of
// them is a - 19, or 0 when there is no such partner, and L = min(it + 20, 60)
// in both cases.
FPALG_AVX512 __m512i LowerEnds(const Work& w, int n, int g) {
  const __m512i from = _mm512_set1_epi8(kMinPairLength);
  const __m512i span = _mm512_set1_epi8(kMaxLowerBound - kMinPairLength);
  const __m512i one = _mm512_set1_epi8(1);
  __m512i top[kRanks];
  for (__m512i& t : top) t = _mm512_setzero_si512();
  for (int j = 0; j < n; ++j) {
    const __m512i off = _mm512_sub_epi8(_mm512_load_si512(w.length[j] + kGroup * g), from);
    __m512i v = _mm512_maskz_add_epi8(_mm512_cmple_epu8_mask(off, span), off, one);
    for (__m512i& t : top) {
      const __m512i larger = _mm512_max_epu8(t, v);
      v = _mm512_min_epu8(t, v);
      t = larger;
    }
  }
  return _mm512_min_epu8(_mm512_add_epi8(top[kRanks - 1], from), _mm512_set1_epi8(kMaxLowerBound));
}

// Upper ends, given the lower ones. The scan from L up stops at the first v
// where the partners of length L..v number at least K + 1, i.e. at the
// (K + 1)-th smallest partner length b of L or more, and U = b - 1 (L - 1,
// an empty band, when K + 1 partners have length L); with K or fewer such
// partners U = 255. The lanes keep the K + 1 smallest of len - L over the
// partners of length L or more (255 for the others: len - L is at most 235);
// the last is b - L, or 255 when there is no such partner.
FPALG_AVX512 __m512i UpperEnds(const Work& w, int n, int g, __m512i lower) {
  const __m512i none = _mm512_set1_epi8(static_cast<char>(0xFF));
  __m512i least[kRanks];
  for (__m512i& t : least) t = none;
  for (int j = 0; j < n; ++j) {
    const __m512i len = _mm512_load_si512(w.length[j] + kGroup * g);
    __m512i v = _mm512_mask_sub_epi8(none, _mm512_cmpge_epu8_mask(len, lower), len, lower);
    for (__m512i& t : least) {
      const __m512i smaller = _mm512_min_epu8(t, v);
      v = _mm512_max_epu8(t, v);
      t = smaller;
    }
  }
  const __m512i b = least[kRanks - 1];
  const __m512i upper = _mm512_sub_epi8(_mm512_add_epi8(b, lower), _mm512_set1_epi8(1));
  return _mm512_mask_mov_epi8(upper, _mm512_cmpeq_epi8_mask(b, none), none);
}

// Lanes j of lane group g (j = 64 g + lane) with i < j < n.
inline uint64_t Partners(int i, int n, int g) {
  const int first = i + 1 - kGroup * g, end = n - kGroup * g;  // lanes [first, end)
  const uint64_t from = first <= 0 ? ~0ull : first >= kGroup ? 0 : ~0ull << first;
  const uint64_t below = end >= kGroup ? ~0ull : end <= 0 ? 0 : (1ull << end) - 1;
  return from & below;
}

// Packs the selected pairs of row i into the list at `count` (first, second,
// length; the direction byte still 0) with their offsets; the new count.
FPALG_AVX512 int SelectRow(Work* w, int i, int n, SelectedPair* list, int count) {
  const uint8_t* row = w->length[i];
  const __m512i lo = _mm512_set1_epi8(static_cast<char>(w->lower[i]));
  const __m512i hi = _mm512_set1_epi8(static_cast<char>(w->upper[i]));
  uint64_t band[2] = {0, 0};
  for (int g = 0; g * kGroup < n; ++g) {
    const __m512i len = _mm512_load_si512(row + kGroup * g);
    band[g] = _mm512_mask_cmple_epu8_mask(_mm512_cmpge_epu8_mask(len, lo), len, hi) & Partners(i, n, g);
  }
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i yi = _mm512_set1_epi32(w->y[i]);
  const __m512i xi = _mm512_set1_epi32(w->x[i]);
  const __m512i words = _mm512_set1_epi32(0xFFFF);
  const int chunks = (n + kChunk - 1) / kChunk;
  for (int c = (i + 1) / kChunk; c < chunks; ++c) {
    const __mmask16 take = static_cast<__mmask16>(band[c / 4] >> (kChunk * (c % 4)));
    const __m512i second = _mm512_add_epi32(lanes, _mm512_set1_epi32(kChunk * c));
    const __m512i len = _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(row + kChunk * c)));
    const __m512i entry =
        _mm512_or_si512(_mm512_or_si512(_mm512_set1_epi32(i), _mm512_slli_epi32(second, 8)), _mm512_slli_epi32(len, 16));
    const __m512i dy = _mm512_sub_epi32(_mm512_load_si512(w->y + kChunk * c), yi);
    const __m512i dx = _mm512_sub_epi32(_mm512_load_si512(w->x + kChunk * c), xi);
    const __m512i offset = _mm512_or_si512(_mm512_slli_epi32(dy, 16), _mm512_and_si512(dx, words));
    const int taken = __builtin_popcount(take);
    const __mmask16 room = static_cast<__mmask16>((1u << taken) - 1);
    _mm512_mask_storeu_epi32(list + count, room, _mm512_maskz_compress_epi32(take, entry));
    _mm512_mask_storeu_epi32(w->offset + count, room, _mm512_maskz_compress_epi32(take, offset));
    count += taken;
  }
  return count;
}

// The direction byte of every listed pair, from its offset, as PairDirection
// takes it: the octant's base plus or minus the table arctangent of the
// smaller component over the larger.
FPALG_AVX512 void AddDirections(const Work& w, SelectedPair* list, int count) {
  const uint8_t* atan = AtanUnits();
  const __m512i base = _mm512_setr_epi32(0, 60, 120, 60, 240, 180, 120, 180, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i negative = _mm512_setr_epi32(0, -1, -1, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i turn = _mm512_set1_epi32(kFullTurn);
  for (int k = 0; k < count; k += kChunk) {
    const __mmask16 live = count - k >= kChunk ? 0xFFFF : static_cast<__mmask16>((1u << (count - k)) - 1);
    const __m512i offset = _mm512_maskz_loadu_epi32(live, w.offset + k);
    const __m512i dy = _mm512_srai_epi32(offset, 16);
    const __m512i dx = _mm512_srai_epi32(_mm512_slli_epi32(offset, 16), 16);
    const __m512i ax = _mm512_abs_epi32(dx), ay = _mm512_abs_epi32(dy);
    const __mmask16 steep = _mm512_cmplt_epi32_mask(ax, ay);
    const __m512i reciprocal = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, _mm512_max_epi32(ax, ay),
                                                           Glb_reciprocal16777216.data(), 4);
    const __m512i q = _mm512_srai_epi32(_mm512_mullo_epi32(reciprocal, _mm512_min_epi32(ax, ay)), 13);
    const __m512i a = _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, q, atan, 1),
                                       _mm512_set1_epi32(0xFF));
    const __m512i octant =
        _mm512_or_si512(_mm512_or_si512(_mm512_maskz_mov_epi32(_mm512_cmplt_epi32_mask(dy, _mm512_setzero_si512()),
                                                               _mm512_set1_epi32(4)),
                                        _mm512_maskz_mov_epi32(_mm512_cmplt_epi32_mask(dx, _mm512_setzero_si512()),
                                                               _mm512_set1_epi32(2))),
                        _mm512_maskz_mov_epi32(steep, _mm512_set1_epi32(1)));
    const __m512i sign = _mm512_permutexvar_epi32(octant, negative);
    __m512i theta = _mm512_add_epi32(_mm512_permutexvar_epi32(octant, base),
                                     _mm512_sub_epi32(_mm512_xor_si512(a, sign), sign));
    theta = _mm512_maskz_mov_epi32(_mm512_cmpneq_epi32_mask(theta, turn), theta);
    const __m512i entry = _mm512_maskz_loadu_epi32(live, list + k);
    _mm512_mask_storeu_epi32(list + k, live, _mm512_or_si512(entry, _mm512_slli_epi32(theta, 24)));
  }
}

}  // namespace

FPALG_AVX512 void PairLengthsAvx512(const int32_t* dy, const int32_t* dx, int count, uint8_t* out) {
  for (int k = 0; k < count; k += kChunk) {
    const __mmask16 live = count - k >= kChunk ? 0xFFFF : static_cast<__mmask16>((1u << (count - k)) - 1);
    const __m512i v = RoundLengths(_mm512_maskz_loadu_epi32(live, dy + k), _mm512_maskz_loadu_epi32(live, dx + k));
    _mm512_mask_cvtepi32_storeu_epi8(out + k, live, v);
  }
}

FPALG_AVX512 int ListPairsAvx512(const int16_t* y, const int16_t* x, int n, SelectedPair* list) {
  if (n < 2) return 0;
  Work w;
  for (int k = 0; k < kRoom; k += kChunk) {
    _mm512_store_si512(w.y + k, _mm512_setzero_si512());
    _mm512_store_si512(w.x + k, _mm512_setzero_si512());
  }
  for (int k = 0; k < n; ++k) {
    w.y[k] = y[k];
    w.x[k] = x[k];
  }
  FillLengths(&w, n);
  for (int g = 0; g * kGroup < n; ++g) {
    const __m512i lower = LowerEnds(w, n, g);
    _mm512_store_si512(w.lower + kGroup * g, lower);
    _mm512_store_si512(w.upper + kGroup * g, UpperEnds(w, n, g, lower));
  }
  int count = 0;
  for (int i = 0; i + 1 < n; ++i) count = SelectRow(&w, i, n, list, count);
  AddDirections(w, list, count);
  return count;
}

}  // namespace fpalg::match

#endif  // FPALG_X86_64
