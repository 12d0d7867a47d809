// Pair comparison: reads the vector set and the line index; writes one scored
// pair-match record into the pool for every line that agrees with a selected
// vector pair in length and in both relative angles.
#include "extract/geometry/geometry.h"
#include "match/vry_structure.h"

using namespace fpalg::match;

namespace {

// What one search needs to know about the vector pair and the tolerances.
struct PairSearch {
  const _xVerifyLines* lines;
  int length;  // vector pair length d
  int lo, hi;  // lineArray positions of the lines within d +- T_d
  int lenTolerance, angleTolerance;
  int weightLength, weightAngle;
  int scoreOffset;
  uint32_t orientation;  // orientation of the vector pair
};

inline int Abs(int v) { return v < 0 ? -v : v; }

// Walks the angle groups around `lead` and appends a record for every line
// whose other relative angle lies within tolerance of `trail`; `vectors`
// holds the two vector minutiae in bits 31..16 of the second word. Returns
// false when a record would not fit into the pool.
bool Search(const PairSearch& s, int lead, int trail, uint32_t vectors, xVerifyMatch* records,
            int* count) {
  const _xVerifyLines* lines = s.lines;
  const int ta = s.angleTolerance;
  for (int a = lead - ta; a <= lead + ta; ++a) {
    const int b = Mod240(a);
    const int c = CircularDiff(b, lead);
    const int start = lines->byAngle[b + kAngleIndexOffset - 1];
    const int end = lines->byAngle[b + kAngleIndexOffset];
    // longest line first: skip the lines above the window, stop below it
    for (int k = start; k < end; ++k) {
      const int position = lines->angleIndex[k];
      if (position >= s.hi) continue;
      if (position < s.lo) break;
      const xVerifyLine& line = lines->lineArray[position];
      const int e = CircularDiff(trail, line.angle2);
      if (e > ta) continue;
      const int score = (((s.lenTolerance + 1 - Abs(s.length - line.length)) * s.weightLength) >> 8) +
                        (((ta + 1 - c) * s.weightAngle) >> 8) + (((ta + 1 - e) * s.weightAngle) >> 8) -
                        s.scoreOffset;
      if (score <= 0) continue;
      if (*count >= kMaxRecords) return false;
      xVerifyMatch& r = records[(*count)++];
      r.first = static_cast<uint32_t>(line.orient) << 24 | s.orientation << 16 | static_cast<uint32_t>(score);
      r.second = vectors | static_cast<uint32_t>(line.first) << 8 | line.second;
    }
  }
  return true;
}

}  // namespace

int32_t _vry_Structure::verifyVerifyData(xVerifyData* data) {
  const _xMinutiae* set = data->vectorSet;
  const int selected = getVerifyVectors(set);
  if (selected > kMaxSelectedPairs) return kVerifyFull;

  PairSearch s;
  s.lines = data->lines;
  s.lenTolerance = lenTolerance;
  s.angleTolerance = angleTolerance;
  s.weightLength = 5120 / (lenTolerance + 1);
  s.weightAngle = 2560 / (angleTolerance + 1);
  s.scoreOffset = scoreOffset;
  const uint16_t* byLength = s.lines->byLength;

  xVerifyMatch* records = matchPool->records;
  int count = 0;
  int handled = 0;
  const int n = set->count > kMaxMinutiae ? kMaxMinutiae : set->count;
  const xMinutia* m = set->minutiae;
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (!IsSelected(i, j)) continue;
      if (kPoolBytesPerRecord * count + kPoolGuardReserve > matchPoolSize) return kVerifyFull;
      ++handled;
      s.length = pairLength[PairNumber(i, j, n)];
      const int theta = PairDirection(m[i], m[j]);
      s.orientation = Glb_Orient[theta];
      const int a1 = Mod240(theta - m[i].direction);
      const int a2 = Mod240(Glb_Reverse[theta] - m[j].direction);
      s.lo = byLength[s.length - lenTolerance - 1 + kLengthIndexOffset];
      s.hi = byLength[s.length + lenTolerance + kLengthIndexOffset];
      const uint32_t forward = static_cast<uint32_t>(i) << 24 | static_cast<uint32_t>(j) << 16;
      const uint32_t reverse = static_cast<uint32_t>(j) << 24 | static_cast<uint32_t>(i) << 16;
      // the pair read from i to j, then from j to i (relative angles swapped)
      if (!Search(s, a1, a2, forward, records, &count)) return kVerifyFull;
      if (!Search(s, a2, a1, reverse, records, &count)) return kVerifyFull;
    }
  }
  data->vectorCount = static_cast<int16_t>(handled);
  data->matchCount = count;
  data->matches = records;
  if (handled != selected) return kVerifyBadTemplate;
  return kVerifyOk;
}
