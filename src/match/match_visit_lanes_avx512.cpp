// SPDX-License-Identifier: Apache-2.0
// The voters of a fast trial in lanes (AVX-512). A trial with many records
// takes them thirty-two at a time: the trial's turned line set and the
// vector set held as tables of 16-bit coordinates in registers, each
// record's four minutiae looked up in them by the slots of its second
// word, the row and column checks, both correspondences' differences and
// the translation bins in 16-bit lanes. Coordinates lie below 512 and a
// turned offset from the set's centre below 725, so every value there (a
// difference below 2048 in size, a sum of two below 4096) fits 16 bits and
// each step is the scalar one's. A trial with few records takes them
// sixteen at a time in 32-bit lanes from the records' packed minutiae. The
// voters are packed into the trial arrays exactly as the scalar visit and
// the translation step write them. Reads the sorted records, their scores
// and the pass's minutiae; writes votedAt, voterWord, dy, dx, voteScore,
// voteY, voteX.
#include "extract/avx512_intrinsics.h"
#include "match/match_trial.h"

#if FPALG_X86_64
#include <algorithm>
#include <climits>

#include "extract/geometry/geometry.h"

namespace fpalg::match {

namespace {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

static_assert(sizeof(FastSearch::Sorted) == 12, "three words a sorted record");
static_assert(kMaxMinutiae <= 128, "a set fits a table of four registers");

// 128 16-bit entries in four registers; entry v of lanes' slots v.
struct Table {
  __m512i part[4];
};
FPALG_AVX512 inline __m512i Look(const Table& t, __m512i v, __mmask32 upper) {
  const __m512i low = _mm512_permutex2var_epi16(t.part[0], v, t.part[1]);
  const __m512i high = _mm512_permutex2var_epi16(t.part[2], v, t.part[3]);
  return _mm512_mask_blend_epi16(upper, low, high);
}
FPALG_AVX512 inline Table LoadTable(const int16_t* entries) {
  Table t;
  for (int q = 0; q < 4; ++q) {
    const int n = kMaxMinutiae - 32 * q;
    const __mmask32 in = n >= 32 ? 0xFFFFFFFFu : n <= 0 ? 0u : (1u << n) - 1;
    t.part[q] = _mm512_maskz_loadu_epi16(in, entries + 32 * q);
  }
  return t;
}

// The trial's tables and constants.
struct Tables {
  Table vy, vx, ly, lx;
};

// Deinterleaving sixteen sorted records held in three registers: word w of
// record k is int 3 k + w, taken from the first two registers below 32,
// else from the third (the lanes in fromThird).
struct Picks {
  int32_t firstTwo[3][16], third[3][16];
  uint16_t fromThird[3];
  // 16-bit lanes of two registers of words: the high halves (vi << 8 | vj),
  // the low halves (li << 8 | lj), and a half of 16 records' two
  // differences interleaved into words
  int16_t high[32], low[32], interleave[2][32];
  constexpr Picks() : firstTwo{}, third{}, fromThird{}, high{}, low{}, interleave{} {
    for (int w = 0; w < 3; ++w)
      for (int k = 0; k < 16; ++k) {
        const int at = 3 * k + w;
        firstTwo[w][k] = at & 31;
        third[w][k] = (at - 32) & 15;
        if (at >= 32) fromThird[w] = static_cast<uint16_t>(fromThird[w] | 1u << k);
      }
    for (int k = 0; k < 32; ++k) {
      high[k] = static_cast<int16_t>(2 * k + 1);
      low[k] = static_cast<int16_t>(2 * k);
    }
    for (int h = 0; h < 2; ++h)
      for (int m = 0; m < 16; ++m) {
        interleave[h][2 * m] = static_cast<int16_t>(16 * h + m);
        interleave[h][2 * m + 1] = static_cast<int16_t>(32 + 16 * h + m);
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

// Sixteen sorted records from p (n of them in the run): their index and
// second word.
struct Half {
  __m512i index, word;
};
FPALG_AVX512 inline Half LoadHalf(const FastSearch& s, int p, int n) {
  const int* words = reinterpret_cast<const int*>(s.sorted) + 3 * p;
  const int ints = 3 * std::max(0, n);
  const __m512i r0 = _mm512_maskz_loadu_epi32(Head(ints), words);
  const __m512i r1 = _mm512_maskz_loadu_epi32(Head(ints - 16), words + 16);
  const __m512i r2 = _mm512_maskz_loadu_epi32(Head(ints - 32), words + 32);
  return {Word(2, r0, r1, r2), Word(1, r0, r1, r2)};
}

template <bool kWhole>
FPALG_AVX512 inline __m512i Keep(__mmask16 vote, __m512i x) {
  return kWhole ? x : _mm512_maskz_compress_epi32(vote, x);
}

// Signed low and high halves of packed (y | x << 16) lanes.
FPALG_AVX512 inline __m512i Low16(__m512i v) { return _mm512_srai_epi32(_mm512_slli_epi32(v, 16), 16); }
FPALG_AVX512 inline __m512i High16(__m512i v) { return _mm512_srai_epi32(v, 16); }

struct Axis {
  __m512i least, greatest;
};

// A block's voters into the trial arrays at `at`: compressed, or as they
// stand when every lane votes (dense sets of one direction), which saves
// the compressions.
struct VoterLanes {
  __m512i index, word, packY, packX, score, binY, binX;
};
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

// One run sorted[begin..end) of trial r, sixteen records at a time in
// 32-bit lanes from the records' packed minutiae (packVi .. packLj), each
// line minutia turned in lanes: for trials with few records, which the
// tables' set-up would cost more than it saves. Returns the new voter
// count. The ranges are kept in registers over the run (the trial arrays' stores
// would otherwise send them through memory every block).
FPALG_AVX512 int VisitRunPacked(FastSearch* s, int begin, int end, int r, int td, int voted, Axis* axisY, Axis* axisX) {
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


// Running least and greatest bins per axis, 16-bit lanes.
struct Ranges16 {
  __m512i leastY, greatestY, leastX, greatestX;
};


// Half h (16 records) of a block's voters into the trial arrays at `at`.
template <bool kWhole>
FPALG_AVX512 inline void StoreHalf(FastSearch* s, int at, int p, int n, __mmask16 vote, const Half& half, __m512i packY,
                                   __m512i packX, __m256i binY, __m256i binX) {
  const __m512i score = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(Head(n), s->sortedScore + p));
  _mm512_storeu_si512(s->votedAt + at, Keep<kWhole>(vote, half.index));
  _mm512_storeu_si512(s->voterWord + at, Keep<kWhole>(vote, half.word));
  _mm512_storeu_si512(&s->dy[at][0], Keep<kWhole>(vote, packY));
  _mm512_storeu_si512(&s->dx[at][0], Keep<kWhole>(vote, packX));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s->voteScore + at), _mm512_cvtepi32_epi8(Keep<kWhole>(vote, score)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s->voteY + at),
                      _mm512_cvtepi32_epi16(Keep<kWhole>(vote, _mm512_cvtepi16_epi32(binY))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s->voteX + at),
                      _mm512_cvtepi32_epi16(Keep<kWhole>(vote, _mm512_cvtepi16_epi32(binX))));
}

FPALG_AVX512 inline int StoreHalfVoters(FastSearch* s, int voted, int p, int n, __mmask16 vote, const Half& half,
                                        __m512i packY, __m512i packX, __m256i binY, __m256i binX) {
  if (vote == 0) return voted;
  if (vote == 0xFFFF) {  // every lane votes (dense sets): stored as they stand
    StoreHalf<true>(s, voted, p, n, vote, half, packY, packX, binY, binX);
    return voted + 16;
  }
  StoreHalf<false>(s, voted, p, n, vote, half, packY, packX, binY, binX);
  return voted + __builtin_popcount(vote);
}

// One run sorted[begin..end) of the trial; returns the new voter count.
FPALG_AVX512 int VisitRun(FastSearch* s, const Tables& t, int begin, int end, int td, int voted, Ranges16* ranges) {
  const __m512i tol = _mm512_set1_epi16(static_cast<int16_t>(td));
  const __m512i window = _mm512_set1_epi16(static_cast<int16_t>(2 * td));
  const __m512i bias = _mm512_set1_epi16(kVoteBias), bins = _mm512_set1_epi16(kVoteBins);
  const __m512i noBin = _mm512_set1_epi16(kNoBin), byte = _mm512_set1_epi16(255);
  const __m512i upperSlot = _mm512_set1_epi16(64);
  const __m512i high = _mm512_loadu_si512(kPicks.high), low = _mm512_loadu_si512(kPicks.low);
  const __m512i mix0 = _mm512_loadu_si512(kPicks.interleave[0]), mix1 = _mm512_loadu_si512(kPicks.interleave[1]);
  Ranges16 r = *ranges;
  for (int p = begin; p < end; p += 32) {
    const int n = end - p;
    const __mmask32 inRun = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    const Half h0 = LoadHalf(*s, p, n), h1 = LoadHalf(*s, p + 16, n - 16);
    const __m512i pairV = _mm512_permutex2var_epi16(h0.word, high, h1.word);  // vi << 8 | vj
    const __m512i pairL = _mm512_permutex2var_epi16(h0.word, low, h1.word);   // li << 8 | lj
    const __m512i vi = _mm512_srli_epi16(pairV, 8), vj = _mm512_and_si512(pairV, byte);
    const __m512i li = _mm512_srli_epi16(pairL, 8), lj = _mm512_and_si512(pairL, byte);
    const __mmask32 ui = _mm512_test_epi16_mask(vi, upperSlot), uj = _mm512_test_epi16_mask(vj, upperSlot);
    const __mmask32 wi = _mm512_test_epi16_mask(li, upperSlot), wj = _mm512_test_epi16_mask(lj, upperSlot);
    const __m512i dyi = _mm512_sub_epi16(Look(t.vy, vi, ui), Look(t.ly, li, wi));
    const __m512i dyj = _mm512_sub_epi16(Look(t.vy, vj, uj), Look(t.ly, lj, wj));
    const __m512i dxi = _mm512_sub_epi16(Look(t.vx, vi, ui), Look(t.lx, li, wi));
    const __m512i dxj = _mm512_sub_epi16(Look(t.vx, vj, uj), Look(t.lx, lj, wj));
    // checks 2 and 3: |dyi - dyj| <= T_d and |dxi - dxj| <= T_d
    const __mmask32 rowOk =
        _mm512_mask_cmple_epu16_mask(inRun, _mm512_add_epi16(_mm512_sub_epi16(dyi, dyj), tol), window);
    const __mmask32 vote =
        _mm512_mask_cmple_epu16_mask(rowOk, _mm512_add_epi16(_mm512_sub_epi16(dxi, dxj), tol), window);
    if (vote == 0) continue;
    const __m512i ty = _mm512_add_epi16(_mm512_srai_epi16(_mm512_add_epi16(dyi, dyj), 1), bias);
    const __m512i tx = _mm512_add_epi16(_mm512_srai_epi16(_mm512_add_epi16(dxi, dxj), 1), bias);
    const __mmask32 rowIn = _mm512_mask_cmplt_epu16_mask(vote, ty, bins);
    const __mmask32 columnIn = _mm512_mask_cmplt_epu16_mask(vote, tx, bins);
    r.leastY = _mm512_mask_min_epi16(r.leastY, rowIn, r.leastY, ty);
    r.greatestY = _mm512_mask_max_epi16(r.greatestY, rowIn, r.greatestY, ty);
    r.leastX = _mm512_mask_min_epi16(r.leastX, columnIn, r.leastX, tx);
    r.greatestX = _mm512_mask_max_epi16(r.greatestX, columnIn, r.greatestX, tx);
    const __m512i binY = _mm512_mask_blend_epi16(rowIn, noBin, ty), binX = _mm512_mask_blend_epi16(columnIn, noBin, tx);
    voted = StoreHalfVoters(s, voted, p, n, static_cast<__mmask16>(vote), h0, _mm512_permutex2var_epi16(dyi, mix0, dyj),
                            _mm512_permutex2var_epi16(dxi, mix0, dxj), _mm512_castsi512_si256(binY),
                            _mm512_castsi512_si256(binX));
    voted = StoreHalfVoters(s, voted, p + 16, n - 16, static_cast<__mmask16>(vote >> 16), h1,
                            _mm512_permutex2var_epi16(dyi, mix1, dyj), _mm512_permutex2var_epi16(dxi, mix1, dxj),
                            _mm512_extracti64x4_epi64(binY, 1), _mm512_extracti64x4_epi64(binX, 1));
  }
  *ranges = r;
  return voted;
}

// The trial's turned line set as RotateLines turns it (centre added back),
// 16-bit, zero past the set.
FPALG_AVX512 void TurnedLines(const FastSearch& s, int r, int16_t* ly, int16_t* lx) {
  const int32_t sn = Glb_Sin16384[Mod240(kFullTurn - r)];
  const int32_t cs = Glb_Cos16384[Mod240(kFullTurn - r)];
  // (cos, -sin) turns a packed offset's row, (sin, cos) its column
  const __m512i rowF = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(cs) |
                                                              static_cast<uint32_t>(static_cast<uint16_t>(-sn)) << 16));
  const __m512i colF = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(sn) |
                                                              static_cast<uint32_t>(static_cast<uint16_t>(cs)) << 16));
  const __m512i centreY = _mm512_set1_epi32(s.centreY), centreX = _mm512_set1_epi32(s.centreX);
  for (int k = 0; k < 128; k += 16) {
    const __mmask16 in = Head(s.lineMinutiae - k);
    const __m512i pl = _mm512_maskz_loadu_epi32(in, s.linePacked + k);
    const __m512i y = _mm512_add_epi32(centreY, _mm512_srai_epi32(_mm512_madd_epi16(pl, rowF), kRotationShift));
    const __m512i x = _mm512_add_epi32(centreX, _mm512_srai_epi32(_mm512_madd_epi16(pl, colF), kRotationShift));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ly + k), _mm512_maskz_cvtepi32_epi16(in, y));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lx + k), _mm512_maskz_cvtepi32_epi16(in, x));
  }
}

// Least and greatest of an axis's lanes as VoteRanges holds them.
FPALG_AVX512 void Reduce(__m512i least, __m512i greatest, int* lo, int* hi) {
  const __m512i l32 = _mm512_min_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(least)),
                                       _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(least, 1)));
  const __m512i g32 = _mm512_max_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(greatest)),
                                       _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(greatest, 1)));
  const int l = _mm512_reduce_min_epi32(l32), g = _mm512_reduce_max_epi32(g32);
  *lo = l == SHRT_MAX ? INT_MAX : l;
  *hi = g == SHRT_MIN ? INT_MIN : g;
}

// Trial r's one or two runs of sorted records: the groups r - T_a .. r + T_a
// are consecutive in the sorted records, but for the wrap past the last key.
struct Runs {
  int begin[2], end[2], count;
};
Runs RunsOf(const FastSearch& s, int r, int ta) {
  const int* start = s.bucketStart;
  const int first = r - ta, last = r + ta;
  if (first < 0) return {{start[first + kRotations], start[0]}, {start[kRotations], start[last + 1]}, 2};
  if (last >= kRotations) return {{start[first], start[0]}, {start[kRotations], start[last - kRotations + 1]}, 2};
  return {{start[first], 0}, {start[last + 1], 0}, 1};
}

// Below this many records a trial visits them from their packed minutiae.
constexpr int kTableRecords = 1024;

}  // namespace

FPALG_AVX512 int VotersAvx512(const PassView& view, int r, FastSearch* s, VoteRanges* ranges) {
  const int td = view.lenTolerance;
  const Runs runs = RunsOf(*s, r, view.angleTolerance);
  int records = 0;
  for (int k = 0; k < runs.count; ++k) records += runs.end[k] - runs.begin[k];
  int voted = 0;
  if (records < kTableRecords) {
    Axis ay{_mm512_set1_epi32(INT_MAX), _mm512_set1_epi32(INT_MIN)};
    Axis ax{_mm512_set1_epi32(INT_MAX), _mm512_set1_epi32(INT_MIN)};
    for (int k = 0; k < runs.count; ++k) voted = VisitRunPacked(s, runs.begin[k], runs.end[k], r, td, voted, &ay, &ax);
    *ranges = {_mm512_reduce_min_epi32(ay.least), _mm512_reduce_max_epi32(ay.greatest),
               _mm512_reduce_min_epi32(ax.least), _mm512_reduce_max_epi32(ax.greatest)};
    return voted;
  }
  alignas(64) int16_t ly[128], lx[128];
  TurnedLines(*s, r, ly, lx);
  const Tables t{LoadTable(s->vy), LoadTable(s->vx), LoadTable(ly), LoadTable(lx)};
  Ranges16 r16{_mm512_set1_epi16(SHRT_MAX), _mm512_set1_epi16(SHRT_MIN), _mm512_set1_epi16(SHRT_MAX),
               _mm512_set1_epi16(SHRT_MIN)};
  for (int k = 0; k < runs.count; ++k) voted = VisitRun(s, t, runs.begin[k], runs.end[k], td, voted, &r16);
  Reduce(r16.leastY, r16.greatestY, &ranges->leastY, &ranges->greatestY);
  Reduce(r16.leastX, r16.greatestX, &ranges->leastX, &ranges->greatestX);
  return voted;
}

}  // namespace fpalg::match

#endif
