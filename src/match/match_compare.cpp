// SPDX-License-Identifier: Apache-2.0
// Pair comparison: reads the vector set and the line index; writes one scored
// pair-match record into the pool for every line that agrees with a selected
// vector pair in length and in both relative angles.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extract/geometry/geometry.h"
#include "match/vry_structure.h"

using namespace fpalg::match;

namespace {

// What one search needs to know about the vector pair and the tolerances.
struct PairSearch {
  const _xVerifyLines* lines;
  int length;  // vector pair length d
  int lenTolerance, angleTolerance;
  int weightLength, weightAngle;
  int scoreOffset;
  uint32_t orientation;  // orientation of the vector pair
  int direction;         // its direction from its first minutia to its second
  RecordNotes* notes;    // null: records only
  uint32_t position;     // the vector pair's place among the swapped pass's lines (WithinLine)
};

// d brought into 0..239 for d in -240..479 (a difference of two directions
// plus less than a turn).
inline int Fold(int d) {
  d += d < 0 ? kFullTurn : 0;
  return d >= kFullTurn ? d - kFullTurn : d;
}

// The record of one line that passed the first look, if it scores; false
// when it would not fit into the pool. `reverse`: the pair is read from its
// second minutia to its first (lead is then its second relative angle).
bool Append(const PairSearch& s, const xVerifyLine& line, int lead, int trail, int reverse, uint32_t vectors,
            xVerifyMatch* records, int* count) {
  const int td = s.lenTolerance, ta = s.angleTolerance;
  const int dl = Abs(s.length - line.length);
  const int e = CircularDiff(trail, line.angle2);
  const int c = CircularDiff(line.angle1, lead);
  const int score = (((td + 1 - dl) * s.weightLength) >> 8) + (((ta + 1 - c) * s.weightAngle) >> 8) +
                    (((ta + 1 - e) * s.weightAngle) >> 8) - s.scoreOffset;
  if (score <= 0) return true;
  if (*count >= kMaxRecords) return false;
  const int n = (*count)++;
  xVerifyMatch& r = records[n];
  r.first = static_cast<uint32_t>(line.orient) << 24 | s.orientation << 16 | static_cast<uint32_t>(score);
  r.second = vectors | static_cast<uint32_t>(line.first) << 8 | line.second;
  if (s.notes) {
    // the vector pair as read against the line: the rotation that turns the
    // line onto it (orientations agree modulo the half turn, so this is the
    // orientation difference lifted to the half turn the directions give)
    s.notes->keys[n] = static_cast<uint8_t>(Fold(s.direction + (reverse ? kHalfTurn : 0) - line.direction));
    // with the roles swapped the line is the vector pair, searched in the same
    // direction from its relative angle at the minutia read first; this pair
    // is then a line in the angle group of its first relative angle (`lead`
    // read forward, `trail` read backward)
    const int firstAngle = reverse ? trail : lead;
    const int offset = Fold(firstAngle - (reverse ? line.angle2 : line.angle1) + ta);
    s.notes->group[n] = static_cast<uint16_t>(line.rank << 1 | reverse);
    s.notes->within[n] = static_cast<uint32_t>(offset) << kWithinOffsetShift | s.position;
  }
  return true;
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

// The angle groups a = lead - T_a .. lead + T_a (mod 240) in ascending a, each
// longest line first, keeping the lines within the length window: the groups
// are consecutive in the angle index, and those past 239 follow again after
// the last line, so this is one run. `vectors` holds the two vector minutiae
// in bits 31..16.
inline bool Search(const PairSearch& s, int lead, int trail, int reverse, uint32_t vectors, xVerifyMatch* records,
                   int* count) {
  const uint16_t* byAngle = s.lines->byAngle;  // group b starts at byAngle[b], ends at byAngle[b + 1]
  const int made = s.lines->lineCount;
  const int first = lead - s.angleTolerance;
  const int last = lead + s.angleTolerance;
  // a window wraps past 0 only from a lead below T_a, to at most group 2 T_a - 1
  static_assert(2 * kAngleTolerance <= kWrappedGroups, "a wrapped window stays within the copied groups");
  if (first < 0) return ScanRun(s, byAngle[first + kFullTurn], made + byAngle[last + 1], lead, trail, reverse,
                                vectors, records, count);
  if (last >= kFullTurn) return ScanRun(s, byAngle[first], made + byAngle[last - kFullTurn + 1], lead, trail,
                                        reverse, vectors, records, count);
  return ScanRun(s, byAngle[first], byAngle[last + 1], lead, trail, reverse, vectors, records, count);
}

}  // namespace

namespace fpalg::match {

int ComparePairs(const xMinutia* m, const SelectedPair* pairs, int pairCount, const _xVerifyLines& lines,
                 int poolSize, xVerifyMatch* records, int* recordCount, RecordNotes* notes) {
  PairSearch s;
  s.notes = notes;
  s.position = 0;
  s.lines = &lines;
  s.lenTolerance = kLenTolerance;
  s.angleTolerance = kAngleTolerance;
  s.weightLength = 5120 / (kLenTolerance + 1);
  s.weightAngle = 2560 / (kAngleTolerance + 1);
  s.scoreOffset = kScoreOffset;
  int count = 0;
  for (int k = 0; k < pairCount; ++k) {
    *recordCount = count;
    if (kPoolBytesPerRecord * count + kPoolGuardReserve > poolSize) return kVerifyFull;
    const SelectedPair& p = pairs[k];
    const int i = p.first, j = p.second, theta = p.direction;
    s.length = p.length;
    s.orientation = Glb_Orient[theta];
    s.direction = theta;
    s.position = WithinLine(p.length, k);
    const int a1 = Mod240(theta - m[i].direction);
    const int a2 = Mod240(Glb_Reverse[theta] - m[j].direction);
    const uint32_t forward = static_cast<uint32_t>(i) << 24 | static_cast<uint32_t>(j) << 16;
    const uint32_t reverse = static_cast<uint32_t>(j) << 24 | static_cast<uint32_t>(i) << 16;
    // the pair read from i to j, then from j to i (relative angles swapped)
    const bool fits =
        Search(s, a1, a2, 0, forward, records, &count) && Search(s, a2, a1, 1, reverse, records, &count);
    *recordCount = count;
    if (!fits) return kVerifyFull;
  }
  *recordCount = count;
  return kVerifyOk;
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
