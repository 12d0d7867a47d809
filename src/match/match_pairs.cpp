// SPDX-License-Identifier: Apache-2.0
// Pair geometry and pair selection of one minutiae set, and the line index:
// reads a set's count, y, x and direction; writes pairLength, pairSelected
// and, for the line set, the line array with its length and angle indexes.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extract/geometry/geometry.h"
#include "match/match_compare.h"
#include "match/match_pairs.h"
#include "match/vry_structure.h"

namespace fpalg::match {

int TableAtan(int s, int l) {
  const int32_t q = (Glb_reciprocal16777216[l] * s) >> 13;
  return Glb_Atan_x_32[q] >> 5;
}

int TableLength(int dx, int dy) {
  const int ax = Abs(dx);
  const int ay = Abs(dy);
  const int big = ax > ay ? ax : ay;
  const int small = ax > ay ? ay : ax;
  const int32_t q = (Glb_reciprocal16777216[big] * small) >> 13;
  int32_t v = (Glb_Sec_x_2097152[Glb_Atan_x_32[q]] * big) >> 21;
  // the secant estimate is at most one short: round up when nearer v + 1
  if (Glb_Sqr[v] + Glb_Sqr[v + 1] < 2 * (Glb_Sqr[ax] + Glb_Sqr[ay])) ++v;
  return v;
}

int PairLength(const xMinutia& p, const xMinutia& q) {
  const int dx = p.x - q.x, dy = p.y - q.y;
  // the table length is the nearest integer: from 255.5 on it is 256 or more
  if (dx * dx + dy * dy >= kFarSquare) return 0;
  const int v = TableLength(dx, dy);
  return v >= kLengthLimit ? 0 : v;
}

const uint8_t* StoredLengths() {
  static const auto* table = [] {
    static uint8_t lengths[kLengthLimit * kLengthLimit + kLengthTableSlack];
    xMinutia origin{};
    for (int dy = 0; dy < kLengthLimit; ++dy)
      for (int dx = 0; dx < kLengthLimit; ++dx) {
        xMinutia q{};
        q.y = static_cast<int16_t>(dy);
        q.x = static_cast<int16_t>(dx);
        lengths[dy * kLengthLimit + dx] = static_cast<uint8_t>(PairLength(q, origin));
      }
    return lengths;
  }();
  return table;
}

// The direction is the octant's base plus or minus the table arctangent of
// the smaller component over the larger, by octant: (dy < 0, dx < 0, |dx| <
// |dy|). Without branches on the octant, which a set's pairs take at random.
// A zero component is covered: its arctangent is 0 (as is that of 0 / 0),
// which puts the axes and the point itself where the case table does
// (0, 60, 120, 180, and 0 for two equal points); 240 folds to 0.
int PairDirection(const xMinutia& p, const xMinutia& q) {
  const int dy = q.y - p.y;
  const int dx = q.x - p.x;
  const int ax = Abs(dx);
  const int ay = Abs(dy);
  const int steep = ax < ay;
  const int a = TableAtan(steep ? ax : ay, steep ? ay : ax);
  static constexpr int16_t kBase[8] = {0, 60, 120, 60, 240, 180, 120, 180};
  static constexpr int16_t kSign[8] = {1, -1, -1, 1, -1, 1, 1, -1};
  const int octant = (dy < 0) << 2 | (dx < 0) << 1 | steep;
  const int theta = kBase[octant] + kSign[octant] * a;
  return theta == kFullTurn ? 0 : theta;
}

}  // namespace fpalg::match

using namespace fpalg::match;

namespace {

// Bit of pair (i, j) in the triangle of 120 minutiae, most significant bit first.
inline int SelectionBit(int i, int j) { return PairNumber(i, j, kMaxMinutiae); }

// The sum of the eight counts from h[0]: one minutia's partners number
// below 256 in all, so no partial sum of the bytes carries into the next.
inline int EightCounts(const uint8_t* h) {
  uint64_t w;
  std::memcpy(&w, h, sizeof w);
  return static_cast<int>((w * 0x0101010101010101ull) >> 56);
}

// Clears the 256 counts of a histogram (short explicit stores: a string
// store's start-up costs more than the whole clearing at this size).
inline void ClearCounts(uint8_t* counts) {
#if defined(__SSE2__)
  for (int k = 0; k < kLengthLimit; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + k), _mm_setzero_si128());
#else
  std::memset(counts, 0, kLengthLimit);
#endif
}

// Lower end of a minutia's length band: the shortest length from which down
// to 20 no more than K partners lie, at most 60.
int LowerBound(const uint8_t* histogram, int k) {
  int s = 0;
  int v = kMaxLowerBound;
  // whole runs of eight lengths (v - 7 .. v) that keep the sum within K hold no end
  for (; v - 7 >= kMinPairLength; v -= 8) {
    const int e = EightCounts(histogram + v - 7);
    if (s + e > k) break;
    s += e;
  }
  for (; v >= kMinPairLength; --v) {
    s += histogram[v];
    if (s > k) return v + 1 > kMaxLowerBound ? kMaxLowerBound : v + 1;
  }
  return kMinPairLength;
}

// Upper end: the band from the lower end holds at most K partners. `above`
// is the number of partners of length `lower` or more.
int UpperBound(const uint8_t* histogram, int lower, int above, int k) {
  if (above <= k) return kLengthLimit - 1;  // the scan would run to the end
  int s = 0;
  int v = lower;
  // whole runs of eight lengths that keep the sum within K hold no end
  for (; v + 8 <= kLengthLimit; v += 8) {
    const int e = EightCounts(histogram + v);
    if (s + e > k) break;
    s += e;
  }
  for (; v < kLengthLimit; ++v) {
    s += histogram[v];
    if (s > k) return v - 1;
  }
  return kLengthLimit - 1;
}

}  // namespace

bool _vry_Structure::IsSelected(int i, int j) const {
  const int b = SelectionBit(i, j);
  return (pairSelected[b >> 3] & (128 >> (b & 7))) != 0;
}

namespace fpalg::match {

int SelectPairsOf(const xMinutia* m, int n, int neighbourCount, uint8_t* pairLength, uint8_t* pairSelected,
                  SelectedPair* list) {
  std::memset(pairSelected, 0, kPairBitBytes);
  if (n < 2) return 0;
  // pair lengths in pair order, and as a symmetric table for the histograms
  uint8_t lengthOf[kMaxMinutiae][kMaxMinutiae];
  const uint8_t* lengths = StoredLengths();
  for (int i = 0, k = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j, ++k) {
      const uint8_t len = static_cast<uint8_t>(TabledPairLength(lengths, m[i], m[j]));
      pairLength[k] = len;
      lengthOf[i][j] = lengthOf[j][i] = len;
    }
  }

  int selected = 0;
  // at most 119 partners per length; cleared whole, word by word, per minutia
  union {
    uint8_t counts[kLengthLimit];
    uint64_t words[kLengthLimit / 8];
  } histogram;
  for (int i = 0; i < n; ++i) lengthOf[i][i] = 0;
  for (int i = 0; i + 1 < n; ++i) {
    ClearCounts(histogram.counts);
    for (int j = 0; j < n; ++j) ++histogram.counts[lengthOf[i][j]];
    --histogram.counts[0];  // the minutia itself, counted at length 0 above
    const int lower = LowerBound(histogram.counts, neighbourCount);
    int above = n - 1;
    int v = 0;
    for (; v + 8 <= lower; v += 8) above -= EightCounts(histogram.counts + v);
    for (; v < lower; ++v) above -= histogram.counts[v];
    const int upper = UpperBound(histogram.counts, lower, above, neighbourCount);
    // only the band of the pair's first minutia decides
    for (int j = i + 1, bit = _vry_Structure::RowBit(i); j < n; ++j, ++bit) {
      const int len = lengthOf[i][j];
      if (len >= lower && len <= upper) {
        pairSelected[bit >> 3] |= static_cast<uint8_t>(128 >> (bit & 7));
        if (list)
          list[selected] = {static_cast<uint8_t>(i), static_cast<uint8_t>(j), static_cast<uint8_t>(len),
                            static_cast<uint8_t>(PairDirection(m[i], m[j]))};
        ++selected;
      }
    }
  }
  return selected;
}

}  // namespace fpalg::match

int _vry_Structure::SelectPairs(const _xMinutiae* set) {
  const int n = set->count > kMaxMinutiae ? kMaxMinutiae : set->count;
  return SelectPairsOf(set->minutiae, n, neighbourCount, pairLength, pairSelected, nullptr);
}

int16_t _vry_Structure::getVerifyVectors(const _xMinutiae* set) {
  return static_cast<int16_t>(SelectPairs(set));
}

namespace fpalg::match {

int ListPairs(const xMinutia* m, int n, SelectedPair* list, CodePath path) {
#if FPALG_X86_64
  if (path >= CodePath::kAvx512 && UsableCodePath(path) >= CodePath::kAvx512) {
    int16_t y[kMaxMinutiae], x[kMaxMinutiae];
    for (int k = 0; k < n; ++k) {
      y[k] = m[k].y;
      x[k] = m[k].x;
    }
    return ListPairsAvx512(y, x, n, list);
  }
#else
  (void)path;
#endif
  uint8_t pairLength[kMaxPairs];
  uint8_t pairSelected[kPairBitBytes];
  return SelectPairsOf(m, n, kNeighbourCount, pairLength, pairSelected, list);
}

int ListSelectedPairs(const xMinutia* m, int n, const uint8_t* pairLength, const uint8_t* pairSelected,
                      SelectedPair* out) {
  int made = 0;
  for (int i = 0, k = 0; i + 1 < n; ++i)
    for (int j = i + 1, bit = _vry_Structure::RowBit(i); j < n; ++j, ++k, ++bit)
      if (pairSelected[bit >> 3] & (128 >> (bit & 7)))
        out[made++] = {static_cast<uint8_t>(i), static_cast<uint8_t>(j), pairLength[k],
                       static_cast<uint8_t>(PairDirection(m[i], m[j]))};
  return made;
}

namespace {

// (d mod 240) for d = a direction 0..239 less a decoded one 0..255.
// By masks: a compiler may branch on the sign otherwise, and the pairs of a
// set take either sign at random.
inline int TurnBack(int d) {
  d += kFullTurn & -static_cast<int>(d < 0);
  return d + (kFullTurn & -static_cast<int>(d < 0));
}

// Writes the line of pair p: its minutiae, length, direction and relative
// angles, field by field (a record put together elsewhere and copied would be
// read back as a whole before its byte stores have landed).
inline void PutLine(const xMinutia* m, const SelectedPair& p, int k, int angle1, xVerifyLine* line) {
  const int theta = p.direction;
  line->first = p.first;
  line->second = p.second;
  line->length = p.length;
  line->orient = Glb_Orient[theta];
  line->angle1 = static_cast<uint8_t>(angle1);
  line->angle2 = static_cast<uint8_t>(TurnBack(Glb_Reverse[theta] - m[p.second].direction));
  line->direction = static_cast<uint8_t>(theta);
  line->spare = 0;
  line->rank = static_cast<uint16_t>(k);
}

// counts[e] becomes the sum of counts[0..e], for the `entries` entries, into
// out (the total stays below 2^16). With SSE2, eight at a time: the running
// sums within a vector by three shifted adds, then the total before it; only
// the totals wait on each other.
inline void Cumulate(const uint16_t* counts, int entries, uint16_t* out) {
  int e = 0;
  uint16_t sum = 0;
#if defined(__SSE2__)
  __m128i before = _mm_setzero_si128();
  for (; e + 8 <= entries; e += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + e));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi16(v, before);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), v);
    const __m128i last = _mm_shufflehi_epi16(v, 0xFF);  // lanes 4..7: lane 7
    before = _mm_unpackhi_epi64(last, last);
  }
  sum = static_cast<uint16_t>(_mm_extract_epi16(before, 0));
#endif
  for (; e < entries; ++e) out[e] = sum = static_cast<uint16_t>(sum + counts[e]);
}

// Counting sort by angle1 over the length order: longest line first in a
// group; the lines themselves and their bytes go along. Then the low groups
// once more after the last line, for windows that wrap past 0, and the block
// of slack that the pair comparison reads beyond them.
void PlaceByAngle(const uint16_t* byAngle, int made, _xVerifyLines* lines) {
  uint16_t nextAngle[kAngleIndexEntries];
  std::memcpy(nextAngle, byAngle, sizeof nextAngle);
  const xVerifyLine* lineArray = lines->lineArray;
  uint16_t* angleIndex = lines->angleIndex;
  xVerifyLine* angleLines = lines->angleLines;
  uint8_t* angleLength = lines->angleLength;
  uint8_t* angleSecond = lines->angleSecond;
  uint8_t* angleFirst = lines->angleFirst;
  for (int p = 0; p < made; ++p) {
    const xVerifyLine& line = lineArray[p];
    const int place = --nextAngle[line.angle1 + kAngleIndexOffset];
    angleIndex[place] = static_cast<uint16_t>(p);
    angleLines[place] = line;
    angleLength[place] = line.length;
    angleSecond[place] = line.angle2;
    angleFirst[place] = line.angle1;
  }
  const int wrapped = byAngle[kWrappedGroups];
  std::memcpy(angleLines + made, angleLines, sizeof(xVerifyLine) * wrapped);
  std::memcpy(angleLength + made, angleLength, wrapped);
  std::memcpy(angleSecond + made, angleSecond, wrapped);
  std::memcpy(angleFirst + made, angleFirst, wrapped);
  const int copied = made + wrapped;
  std::memset(angleLength + copied, 0, kLineBlock);
  std::memset(angleSecond + copied, 0, kLineBlock);
  std::memset(angleFirst + copied, 0, kLineBlock);
}

// The run of every lead angle: windows within 0..239 straight from the
// counts, the few that wrap by the rule.
void SetRuns(const uint16_t* byAngle, _xVerifyLines* lines) {
  for (int a = kAngleTolerance; a + kAngleTolerance < kFullTurn; ++a) {
    lines->runStart[a] = byAngle[a - kAngleTolerance];
    lines->runEnd[a] = byAngle[a + kAngleTolerance + 1];
  }
  for (int k = 0; k < kAngleTolerance; ++k)
    for (const int a : {k, kFullTurn - 1 - k}) {
      int from = 0, to = 0;
      RunFromCounts(*lines, a, &from, &to);
      lines->runStart[a] = static_cast<uint16_t>(from);
      lines->runEnd[a] = static_cast<uint16_t>(to);
    }
}

}  // namespace

// Both counting sorts place the lines straight into their final arrays: the
// counts come first (they need only the pairs' lengths and first angles),
// then each line is written once at its place in length order, then copied
// once to its place in angle order. The counts and places are kept in locals:
// the line records are bytes, which may alias anything, so counts kept behind
// `lines` would be loaded and stored again around every record written.
// Directions are 0..239 (pair directions; a prepared block read from outside
// is checked for it) and minutia directions 0..255.
void BuildLineIndex(const xMinutia* m, const SelectedPair* pairs, int made, _xVerifyLines* lines,
                    xVerifyLine* /*created*/) {
  uint16_t lengthCount[kLengthIndexEntries] = {};
  uint16_t angleCount[kAngleIndexEntries] = {};
  uint8_t firstAngle[kMaxSelectedPairs];
  for (int k = 0; k < made; ++k) {
    const SelectedPair p = pairs[k];
    const int angle1 = TurnBack(p.direction - m[p.first].direction);
    firstAngle[k] = static_cast<uint8_t>(angle1);
    ++lengthCount[p.length + kLengthIndexOffset];
    ++angleCount[angle1 + kAngleIndexOffset];
  }
  lines->lineCount = made;

  // cumulative counts: entry l + 25 = lines of length at most l (0 below
  // length 0, all of them from 255 on, as no line is longer)
  uint16_t next[kLengthIndexEntries];
  Cumulate(lengthCount, kLengthIndexEntries, next);
  std::memcpy(lines->byLength, next, sizeof next);
  uint16_t byAngle[kAngleIndexEntries];
  Cumulate(angleCount, kAngleIndexEntries, byAngle);
  std::memcpy(lines->byAngle, byAngle, sizeof byAngle);

  // counting sort by length, in creation order: each line at the last free
  // place of its group
  xVerifyLine* lineArray = lines->lineArray;
  for (int k = 0; k < made; ++k)
    PutLine(m, pairs[k], k, firstAngle[k], lineArray + --next[pairs[k].length + kLengthIndexOffset]);

  PlaceByAngle(byAngle, made, lines);
  SetRuns(byAngle, lines);
}

}  // namespace fpalg::match

int32_t _vry_Structure::makeVerifyLine(_xVerifyLines* lines) {
  const _xMinutiae* set = lines->lineSet;
  const int selected = SelectPairs(set);
  if (selected > kMaxSelectedPairs) return kVerifyFull;
  const int n = set->count > kMaxMinutiae ? kMaxMinutiae : set->count;
  // the pairs, then the lines in creation order, built in the pool before it holds records
  SelectedPair pairs[kMaxPairs] = {};
  const int made = ListSelectedPairs(set->minutiae, n, pairLength, pairSelected, pairs);
  for (int k = 0; k < made; ++k)
    lineDirection[PairNumber(pairs[k].first, pairs[k].second, n)] = pairs[k].direction;
  BuildLineIndex(set->minutiae, pairs, made, lines, matchPool->scratchLines);
  if (made != selected) return kVerifyBadTemplate;
  return kVerifyOk;
}

void _vry_Structure::SetParameters() {
  neighbourCount = kNeighbourCount;
  lenTolerance = kLenTolerance;
  angleTolerance = kAngleTolerance;
  scoreOffset = kScoreOffset;
  normCount = kNormCount;
  scoreDivisor = kScoreDivisor;
}

void _vry_Structure::WireWorkArea() {
  work.data.vectorSet = &vectorSet;
  work.data.lines = &work.lines;
  work.lines.lineSet = &lineSet;
  work.lines.lineArray = work.lineArray;
  work.lines.angleIndex = work.angleIndex;
  work.lines.angleLines = work.angleLines;
  work.lines.angleLength = work.angleLength;
  work.lines.angleSecond = work.angleSecond;
  work.lines.angleFirst = work.angleFirst;
  matchPool = &work.pool;
  matchPoolSize = kMatchPoolSize;
}
