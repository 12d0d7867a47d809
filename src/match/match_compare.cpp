// SPDX-License-Identifier: Apache-2.0
// Pair comparison: reads the vector set and the line index; writes one scored
// pair-match record into the pool for every line that agrees with a selected
// vector pair in length and in both relative angles.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match/match_compare.h"

using namespace fpalg::match;

namespace {

// The record of one line that passed the first look, if it scores (the
// score from its definition); false when it would not fit into the pool.
bool Append(const PairSearch& s, const xVerifyLine& line, int lead, int trail, int reverse, uint32_t vectors,
            xVerifyMatch* records, int* count) {
  const int td = s.lenTolerance, ta = s.angleTolerance;
  const int dl = Abs(s.length - line.length);
  const int e = CircularDiff(trail, line.angle2);
  const int c = CircularDiff(line.angle1, lead);
  const int score = (((td + 1 - dl) * s.weightLength) >> 8) + (((ta + 1 - c) * s.weightAngle) >> 8) +
                    (((ta + 1 - e) * s.weightAngle) >> 8) - s.scoreOffset;
  if (score <= 0) return true;
  return WriteRecord(s, line, lead, trail, reverse, vectors, score, records, count);
}

// Bit k: the line at angle position base + k lies within d +- T_d and its
// other relative angle within T_a of `trail` (circularly). The arrays have a
// block of slack beyond the last line.
#if defined(__SSE2__)
inline unsigned BlockHits(const PairSearch& s, int base, int trail) {
  const __m128i lengths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.lines->angleLength + base));
  const __m128i seconds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.lines->angleSecond + base));
  const __m128i d = _mm_set1_epi8(static_cast<char>(s.length));
  const __m128i t = _mm_set1_epi8(static_cast<char>(trail));
  // |a - b| of bytes as the sum of the two saturated differences; the
  // circular difference of angles 0..239 is the smaller of that and 240 less it
  const __m128i dl = _mm_or_si128(_mm_subs_epu8(lengths, d), _mm_subs_epu8(d, lengths));
  const __m128i da = _mm_or_si128(_mm_subs_epu8(seconds, t), _mm_subs_epu8(t, seconds));
  const __m128i circular = _mm_min_epu8(da, _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(kFullTurn)), da));
  const __m128i zero = _mm_setzero_si128();
  const __m128i near = _mm_and_si128(
      _mm_cmpeq_epi8(_mm_subs_epu8(dl, _mm_set1_epi8(static_cast<char>(s.lenTolerance))), zero),
      _mm_cmpeq_epi8(_mm_subs_epu8(circular, _mm_set1_epi8(static_cast<char>(s.angleTolerance))), zero));
  return static_cast<unsigned>(_mm_movemask_epi8(near));
}
#else
inline unsigned BlockHits(const PairSearch& s, int base, int trail) {
  const int td = s.lenTolerance, ta = s.angleTolerance;
  const uint8_t* lengths = s.lines->angleLength + base;
  const uint8_t* seconds = s.lines->angleSecond + base;
  unsigned hits = 0;
  for (int k = 0; k < kLineBlock; ++k) {
    const int dl = s.length - lengths[k];
    int t = seconds[k] - trail;
    t += (t >> 31) & kFullTurn;  // the difference brought into 0..239
    const unsigned lengthNear = static_cast<unsigned>(dl + td) <= static_cast<unsigned>(2 * td);
    hits |= (lengthNear & ((t <= ta) | (t >= kFullTurn - ta))) << k;
  }
  return hits;
}
#endif
static_assert(kLineBlock == 16, "one 16-bit mask per block");

// Appends the records of the lines at angleLines[from..to) whose length lies
// within d +- T_d and whose other relative angle lies within tolerance of
// `trail`. Returns false when a record would not fit into the pool.
inline bool ScanRun(const PairSearch& s, int from, int to, int lead, int trail, int reverse, uint32_t vectors,
                    xVerifyMatch* records, int* count) {
  for (int base = from; base < to; base += kLineBlock) {
    // a branch-free first look at a whole block; few lines pass it, and
    // lines beyond the run are never hits
    unsigned hits = BlockHits(s, base, trail);
    if (to - base < kLineBlock) hits &= (1u << (to - base)) - 1;
    for (; hits != 0; hits &= hits - 1) {
      const int k = __builtin_ctz(hits);
      if (!Append(s, s.lines->angleLines[base + k], lead, trail, reverse, vectors, records, count)) return false;
    }
  }
  return true;
}

// The records of the vector pair read from lead to trail against the lines
// of its angle window. `vectors` holds the two vector minutiae in bits 31..16.
inline bool Search(const PairSearch& s, int lead, int trail, int reverse, uint32_t vectors, xVerifyMatch* records,
                   int* count) {
  int from = 0, to = 0;
  RunOf(*s.lines, lead, &from, &to);
  return ScanRun(s, from, to, lead, trail, reverse, vectors, records, count);
}

// Whether the screen (null: none) leaves the search of a pair of length d
// from lead to trail to be made.
inline bool MayMatch(const ScreenBits* cells, int lead, int trail, int d) {
  return !cells || (cells[ScreenCell(lead, trail)] >> (d >> kCellLengthShift) & 1);
}

// The portable comparison with room for `capacity` records, skipping the
// searches the screen (if any) rules out.
int ComparePortable(const xMinutia* m, const SelectedPair* pairs, int pairCount, const _xVerifyLines& lines,
                    int poolSize, int capacity, xVerifyMatch* records, int* recordCount, RecordNotes* notes,
                    const ScreenBits* cells = nullptr) {
  PairSearch s = StartSearch(lines, notes);
  s.capacity = capacity;
  int count = 0;
  for (int k = 0; k < pairCount; ++k) {
    *recordCount = count;
    if (kPoolBytesPerRecord * count + kPoolGuardReserve > poolSize) return kVerifyFull;
    const SelectedPair& p = pairs[k];
    int a1 = 0, a2 = 0;
    StartPair(&s, m, p, k, &a1, &a2);
    const uint32_t forward = static_cast<uint32_t>(p.first) << 24 | static_cast<uint32_t>(p.second) << 16;
    const uint32_t reverse = static_cast<uint32_t>(p.second) << 24 | static_cast<uint32_t>(p.first) << 16;
    // the pair read from i to j, then from j to i (relative angles swapped)
    const bool fits = (!MayMatch(cells, a1, a2, p.length) || Search(s, a1, a2, 0, forward, records, &count)) &&
                      (!MayMatch(cells, a2, a1, p.length) || Search(s, a2, a1, 1, reverse, records, &count));
    *recordCount = count;
    if (!fits) return kVerifyFull;
  }
  *recordCount = count;
  return kVerifyOk;
}

}  // namespace

namespace fpalg::match {

int ComparePairs(const xMinutia* m, const SelectedPair* pairs, int pairCount, const _xVerifyLines& lines,
                 int poolSize, xVerifyMatch* records, int* recordCount, RecordNotes* notes, CodePath path) {
#if FPALG_X86_64
  if (path >= CodePath::kAvx512 && UsableCodePath(CodePath::kAvx512) == CodePath::kAvx512)
    return ComparePairsAvx512(m, pairs, pairCount, lines, poolSize, records, recordCount, notes);
#else
  (void)path;
#endif
  return ComparePortable(m, pairs, pairCount, lines, poolSize, kMaxRecords, records, recordCount, notes);
}

void BuildLineLanes(const _xVerifyLines& lines, const LineLanes& lanes) {
  // the angle-ordered lines and the low groups copied after them
  const int copied = lines.lineCount + lines.byAngle[kWrappedGroups];
  for (int k = 0; k < copied; ++k) {
    const xVerifyLine& q = lines.angleLines[k];
    lanes.shape[k] = static_cast<uint32_t>(q.length) | static_cast<uint32_t>(q.angle1) << 8 |
                     static_cast<uint32_t>(q.angle2) << 16 | static_cast<uint32_t>(q.direction) << 24;
    lanes.ends[k] = static_cast<uint32_t>(q.second) | static_cast<uint32_t>(q.first) << 8 |
                    static_cast<uint32_t>(q.orient) << 16;
    lanes.rank[k] = static_cast<uint32_t>(q.rank) << 1;
  }
}

void BuildScreen(const _xVerifyLines& lines, ScreenBits* cells) {
  std::memset(cells, 0, sizeof(ScreenBits) * kScreenCells);
  constexpr int width = 1 << kCellAngleShift;
  for (int k = 0; k < lines.lineCount; ++k) {
    const xVerifyLine& q = lines.angleLines[k];
    // the length buckets within T_d of the line's length
    const int low = std::max(0, q.length - kLenTolerance) >> kCellLengthShift;
    const int high = std::min(kLengthLimit - 1, q.length + kLenTolerance) >> kCellLengthShift;
    const ScreenBits lengths = (~ScreenBits{0} >> (63 - high)) & (~ScreenBits{0} << low);
    // the buckets of the 2 T_a + 1 second angles around angle2
    const int start = Mod240(q.angle2 - kAngleTolerance);
    const int buckets = (((start & (width - 1)) + 2 * kAngleTolerance) >> kCellAngleShift) + 1;
    for (int d = -kAngleTolerance; d <= kAngleTolerance; ++d) {
      ScreenBits* row = cells + Mod240(q.angle1 + d) * kTrailBuckets;
      for (int b = 0; b < buckets; ++b) row[((start >> kCellAngleShift) + b) % kTrailBuckets] |= lengths;
    }
  }
}

int ComparePairsLanes(const xMinutia* m, const SelectedPair* pairs, int pairCount, const _xVerifyLines& lines,
                      const LineLanes& lanes, int poolSize, int capacity, xVerifyMatch* records, int* recordCount,
                      RecordNotes* notes, CodePath path) {
#if FPALG_X86_64
  if (path >= CodePath::kAvx512 && UsableCodePath(CodePath::kAvx512) == CodePath::kAvx512)
    return ComparePairsLanesAvx512(m, pairs, pairCount, lines, lanes, poolSize, capacity, records, recordCount,
                                   notes);
#else
  (void)path;
#endif
  return ComparePortable(m, pairs, pairCount, lines, poolSize, capacity, records, recordCount, notes, lanes.cells);
}

}  // namespace fpalg::match

int32_t _vry_Structure::verifyVerifyData(xVerifyData* data) {
  const _xMinutiae* set = data->vectorSet;
  const int selected = getVerifyVectors(set);
  if (selected > kMaxSelectedPairs) return kVerifyFull;
  const int n = set->count > kMaxMinutiae ? kMaxMinutiae : set->count;
  SelectedPair pairs[kMaxPairs] = {};
  const int handled = ListSelectedPairs(set->minutiae, n, pairLength, pairSelected, pairs);
  for (int k = 0; k < handled; ++k)
    vectorDirection[PairNumber(pairs[k].first, pairs[k].second, n)] = pairs[k].direction;
  int count = 0;
  const int rc = ComparePairs(set->minutiae, pairs, handled, *data->lines, matchPoolSize, matchPool->records, &count);
  data->vectorCount = static_cast<int16_t>(handled);
  data->matchCount = count;
  data->matches = matchPool->records;
  if (rc < 0) return rc;
  if (handled != selected) return kVerifyBadTemplate;
  return kVerifyOk;
}
