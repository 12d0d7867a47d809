// SPDX-License-Identifier: Apache-2.0
// The pair comparison with AVX-512 (F, BW): the lines of a vector pair's
// angle window 64 at a time, the run's end by a load mask, the length and
// both angle tests and the score (its three terms as 16-entry byte tables)
// in byte lanes, so that only the lines that make a record leave the vector
// registers. Reads and writes what the portable comparison does.
#include "extract/avx512_intrinsics.h"
#include "match/match_compare.h"

#include <algorithm>
#include <cstddef>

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

namespace {

#define FPALG_AVX512VL __attribute__((target("avx512f,avx512bw,avx512vl")))
#define FPALG_AVX512VL_INLINE inline __attribute__((always_inline, target("avx512f,avx512bw,avx512vl")))

constexpr int kLineLanes = 16;  // lines a step, one 32-bit lane each

struct DwordLanes {
  __m512i lengthTerm, angleTerm;  // the score tables, one term a lane
  __m512i byte, endsLow, orientByte;
  __m512i lenTolerance, angleTolerance, turn, offset;
  __m512i lowRecords, highRecords;  // the two words of records 0..7 and 8..15, interleaved
  int32_t* scores;                  // room for one vector of scores
};

FPALG_AVX512VL inline __m512i DwordTable(const std::array<uint8_t, 16>& t) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// x mod 240 for x in 0..719: two folds of the turn.
FPALG_AVX512VL_INLINE __m512i FoldTurns(__m512i x, __m512i turn) {
  x = _mm512_min_epu32(x, _mm512_sub_epi32(x, turn));  // below the turn, x - turn wraps far above x
  return _mm512_min_epu32(x, _mm512_sub_epi32(x, turn));
}

// The circular difference of angles 0..239 in 32-bit lanes.
FPALG_AVX512VL_INLINE __m512i CircularLanes(__m512i a, __m512i b, __m512i turn) {
  const __m512i d = _mm512_abs_epi32(_mm512_sub_epi32(a, b));
  return _mm512_min_epu32(d, _mm512_sub_epi32(turn, d));
}

// The notes of the records in `hits`, packed to the front, at `n`: the key
// is the fold of direction (+ a half turn read backward) less the line's, the
// offset that of the first relative angle less the line's angle at that end,
// plus T_a (WriteRecord's rules, in lanes).
FPALG_AVX512VL_INLINE void WriteNotes(const PairSearch& s, const DwordLanes& v, const LineLanes& lanes, int base,
                                      __mmask16 run, __m512i shape, __m512i lineAngle, int firstAngle, int reverse,
                                      __mmask16 hits, int n) {
  const __m512i turn = v.turn;
  const int keyBase = s.direction + (reverse ? kHalfTurn : 0) + kFullTurn;  // 240..599 before the line's
  const __m512i key = FoldTurns(_mm512_sub_epi32(_mm512_set1_epi32(keyBase), _mm512_srli_epi32(shape, 24)), turn);
  const int offsetBase = firstAngle + s.angleTolerance + kFullTurn;
  const __m512i offset = FoldTurns(_mm512_sub_epi32(_mm512_set1_epi32(offsetBase), lineAngle), turn);
  const __m512i within = _mm512_or_si512(_mm512_slli_epi32(offset, kWithinOffsetShift),
                                         _mm512_set1_epi32(static_cast<int>(s.position)));
  const __m512i group = _mm512_or_si512(_mm512_maskz_loadu_epi32(run, lanes.rank + base), _mm512_set1_epi32(reverse));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s.notes->keys + n), _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(hits, key)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.notes->group + n),
                      _mm512_cvtepi32_epi16(_mm512_maskz_compress_epi32(hits, group)));
  _mm512_storeu_si512(s.notes->within + n, _mm512_maskz_compress_epi32(hits, within));
}

// The records of the lines at [from, to) of the angle order that agree with
// the vector pair read from lead to trail, 16 lines a step; false when one
// would not fit. Every step stores 16 records (and notes) from the count on,
// those past the hits being overwritten later, so it runs only while 16 fit;
// nearer the end the hits are written one by one.
template <bool kNotes>
FPALG_AVX512VL_INLINE bool ScanLanes(const PairSearch& s, const DwordLanes& v, const LineLanes& lanes, int from,
                                     int to, int lead, int trail, int reverse, uint32_t vectors,
                                     xVerifyMatch* records, int* count) {
  const __m512i d = _mm512_set1_epi32(s.length);
  const __m512i l = _mm512_set1_epi32(lead);
  const __m512i t = _mm512_set1_epi32(trail);
  const __m512i recordFirst = _mm512_set1_epi32(static_cast<int>(s.orientation << 16));
  const __m512i recordSecond = _mm512_set1_epi32(static_cast<int>(vectors));
  for (int base = from; base < to; base += kLineLanes) {
    const int n = to - base;
    const __mmask16 run = n >= kLineLanes ? 0xFFFF : static_cast<__mmask16>((1u << n) - 1);
    const __m512i shape = _mm512_maskz_loadu_epi32(run, lanes.shape + base);
    const __m512i angle1 = _mm512_and_si512(_mm512_srli_epi32(shape, 8), v.byte);
    const __m512i angle2 = _mm512_and_si512(_mm512_srli_epi32(shape, 16), v.byte);
    const __m512i dl = _mm512_abs_epi32(_mm512_sub_epi32(_mm512_and_si512(shape, v.byte), d));
    const __m512i e = CircularLanes(angle2, t, v.turn);
    const __mmask16 near = _mm512_mask_cmple_epu32_mask(_mm512_mask_cmple_epu32_mask(run, dl, v.lenTolerance), e,
                                                        v.angleTolerance);
    // every line of the run lies within T_a of lead in its first angle, so
    // the three table indexes of a near line lie within the tables (the
    // others' terms, taken from their low four bits, are never used)
    const __m512i c = CircularLanes(angle1, l, v.turn);
    const __m512i terms = _mm512_add_epi32(_mm512_permutexvar_epi32(dl, v.lengthTerm),
                                           _mm512_add_epi32(_mm512_permutexvar_epi32(c, v.angleTerm),
                                                            _mm512_permutexvar_epi32(e, v.angleTerm)));
    const __mmask16 hits = _mm512_mask_cmpgt_epi32_mask(near, terms, v.offset);
    const __m512i score = _mm512_sub_epi32(terms, v.offset);
    if (*count + kLineLanes > s.capacity) {
      _mm512_storeu_si512(v.scores, score);
      for (unsigned h = hits; h != 0; h &= h - 1) {
        const int k = __builtin_ctz(h);
        if (!WriteRecord(s, s.lines->angleLines[base + k], lead, trail, reverse, vectors, v.scores[k], records, count))
          return false;
      }
      continue;
    }
    const __m512i ends = _mm512_maskz_loadu_epi32(run, lanes.ends + base);
    const __m512i first =
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(ends, v.orientByte), 8), _mm512_or_si512(recordFirst, score));
    const __m512i second = _mm512_or_si512(_mm512_and_si512(ends, v.endsLow), recordSecond);
    const __m512i f = _mm512_maskz_compress_epi32(hits, first);
    const __m512i g = _mm512_maskz_compress_epi32(hits, second);
    _mm512_storeu_si512(records + *count, _mm512_permutex2var_epi32(f, v.lowRecords, g));
    _mm512_storeu_si512(records + *count + 8, _mm512_permutex2var_epi32(f, v.highRecords, g));
    if (kNotes)
      WriteNotes(s, v, lanes, base, run, shape, reverse ? angle2 : angle1, reverse ? trail : lead, reverse, hits,
                 *count);
    *count += __builtin_popcount(hits);
  }
  return true;
}

constexpr int kChunkPairs = 64;  // pairs whose searches are screened at once

// One chunk of pairs: their relative angles and the searches the screen
// leaves, in search order (2 i for pair i read forward, 2 i + 1 reverse).
struct Screened {
  alignas(64) int32_t angle1[kChunkPairs];
  alignas(64) int32_t angle2[kChunkPairs];
  alignas(64) uint32_t searches[2 * kChunkPairs + kLineLanes];
};

// x mod 240 for x in 0..719.
inline int FoldTwice(int x) {
  x = x >= kFullTurn ? x - kFullTurn : x;
  return x >= kFullTurn ? x - kFullTurn : x;
}

// The relative angles of pairs[0..n) (StartPair's: direction differences
// within -255..239, brought into 0..239 from two turns above) and those of
// their searches whose screen bit is set; returns how many searches. Written
// without branches on the screen: a search's number is stored at the next
// place, which only moves on when its bit is set.
inline int Screen(const xMinutia* m, const SelectedPair* pairs, int n, const LineLanes& lanes, Screened* out) {
  // without a screen every search is made: one cell, read as set
  static const ScreenBits kNoScreen = 0;
  const ScreenBits* cells = lanes.cells ? lanes.cells : &kNoScreen;
  const int cellMask = lanes.cells ? -1 : 0;
  const ScreenBits pass = lanes.cells ? 0 : 1;
  int made = 0;
  for (int i = 0; i < n; ++i) {
    const SelectedPair& p = pairs[i];
    const int theta = p.direction;
    const int a1 = FoldTwice(theta + 2 * kFullTurn - m[p.first].direction);
    const int a2 = FoldTwice(Glb_Reverse[theta] + 2 * kFullTurn - m[p.second].direction);
    out->angle1[i] = a1;
    out->angle2[i] = a2;
    const int bit = p.length >> kCellLengthShift;
    out->searches[made] = static_cast<uint32_t>(2 * i);
    made += static_cast<int>((cells[ScreenCell(a1, a2) & cellMask] >> bit | pass) & 1);
    out->searches[made] = static_cast<uint32_t>(2 * i + 1);
    made += static_cast<int>((cells[ScreenCell(a2, a1) & cellMask] >> bit | pass) & 1);
  }
  return made;
}

template <bool kNotes>
FPALG_AVX512VL int CompareLanes(const xMinutia* m, const SelectedPair* pairs, int pairCount,
                                const _xVerifyLines& lines, const LineLanes& lanes, int poolSize, int capacity,
                                xVerifyMatch* records, int* recordCount, RecordNotes* notes) {
  PairSearch s = StartSearch(lines, notes);
  s.capacity = capacity;
  DwordLanes v;
  v.lengthTerm = DwordTable(kLengthTerm);
  v.angleTerm = DwordTable(kAngleTerm);
  v.byte = _mm512_set1_epi32(0xFF);
  v.endsLow = _mm512_set1_epi32(0xFFFF);
  v.orientByte = _mm512_set1_epi32(0xFF0000);
  v.lenTolerance = _mm512_set1_epi32(s.lenTolerance);
  v.angleTolerance = _mm512_set1_epi32(s.angleTolerance);
  v.turn = _mm512_set1_epi32(kFullTurn);
  v.offset = _mm512_set1_epi32(s.scoreOffset);
  v.lowRecords = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  v.highRecords = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  alignas(64) int32_t scores[kLineLanes];
  v.scores = scores;
  Screened screened;
  // The pool guard looks at the count before every pair. Only searches
  // change the count, so it can first trip before the pair after one that
  // made records (or before the first pair, at count 0), with the count as
  // that pair left it: checked whenever a search starts a new pair, and
  // once after the last search unless its pair was the last.
  const auto trips = [poolSize](int n) { return kPoolBytesPerRecord * n + kPoolGuardReserve > poolSize; };
  int count = 0, last = -1;
  *recordCount = 0;
  if (pairCount > 0 && trips(0)) return kVerifyFull;
  for (int k0 = 0; k0 < pairCount; k0 += kChunkPairs) {
    const int searches = Screen(m, pairs + k0, std::min(kChunkPairs, pairCount - k0), lanes, &screened);
    for (int q = 0; q < searches; ++q) {
      const int i = static_cast<int>(screened.searches[q] >> 1), reverse = static_cast<int>(screened.searches[q] & 1);
      const int k = k0 + i;
      // one branch, rarely taken (the searches' pairs come in no order a
      // branch could learn)
      if ((k != last) & (last >= 0) & trips(count)) return kVerifyFull;
      last = k;
      const SelectedPair& p = pairs[k];
      s.length = p.length;
      s.orientation = Glb_Orient[p.direction];
      s.direction = p.direction;
      s.position = WithinLine(p.length, k);
      const int a1 = screened.angle1[i], a2 = screened.angle2[i];
      const int lead = reverse ? a2 : a1, trail = reverse ? a1 : a2;
      const uint32_t vectors = reverse ? static_cast<uint32_t>(p.second) << 24 | static_cast<uint32_t>(p.first) << 16
                                       : static_cast<uint32_t>(p.first) << 24 | static_cast<uint32_t>(p.second) << 16;
      int from = 0, to = 0;
      RunOf(lines, lead, &from, &to);
      const bool fits = ScanLanes<kNotes>(s, v, lanes, from, to, lead, trail, reverse, vectors, records, &count);
      *recordCount = count;
      if (!fits) return kVerifyFull;
    }
  }
  if (last >= 0 && last < pairCount - 1 && trips(count)) return kVerifyFull;
  return kVerifyOk;
}

}  // namespace

FPALG_AVX512VL int ComparePairsLanesAvx512(const xMinutia* m, const SelectedPair* pairs, int pairCount,
                                           const _xVerifyLines& lines, const LineLanes& lanes, int poolSize,
                                           int capacity, xVerifyMatch* records, int* recordCount,
                                           RecordNotes* notes) {
  return notes ? CompareLanes<true>(m, pairs, pairCount, lines, lanes, poolSize, capacity, records, recordCount, notes)
               : CompareLanes<false>(m, pairs, pairCount, lines, lanes, poolSize, capacity, records, recordCount,
                                     notes);
}

}  // namespace fpalg::match

#endif
