// SPDX-License-Identifier: Apache-2.0
// What every form of the pair comparison shares: the state of one vector
// pair's searches, the run of lines an angle window covers, the score terms
// as tables and the writing of one record with its notes. Internal to the
// pair comparison (match_compare*.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "extract/geometry/geometry.h"
#include "match/vry_structure.h"

namespace fpalg::match {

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
  int capacity;          // room for records (and notes): a record at or past it fails
};

inline PairSearch StartSearch(const _xVerifyLines& lines, RecordNotes* notes) {
  PairSearch s;
  s.notes = notes;
  s.position = 0;
  s.capacity = kMaxRecords;
  s.lines = &lines;
  s.length = 0;
  s.orientation = 0;
  s.direction = 0;
  s.lenTolerance = kLenTolerance;
  s.angleTolerance = kAngleTolerance;
  s.weightLength = 5120 / (kLenTolerance + 1);
  s.weightAngle = 2560 / (kAngleTolerance + 1);
  s.scoreOffset = kScoreOffset;
  return s;
}

// Sets up the searches of the k-th vector pair p; a1, a2 get its relative angles.
inline void StartPair(PairSearch* s, const xMinutia* m, const SelectedPair& p, int k, int* a1, int* a2) {
  const int theta = p.direction;
  s->length = p.length;
  s->orientation = Glb_Orient[theta];
  s->direction = theta;
  s->position = WithinLine(p.length, k);
  *a1 = Mod240(theta - m[p.first].direction);
  *a2 = Mod240(Glb_Reverse[theta] - m[p.second].direction);
}

// d brought into 0..239 for d in -240..479 (a difference of two directions
// plus less than a turn).
inline int Fold(int d) {
  d += d < 0 ? kFullTurn : 0;
  return d >= kFullTurn ? d - kFullTurn : d;
}

// The angle groups a = lead - T_a .. lead + T_a (mod 240) in ascending a, each
// longest line first, as one run [*from, *to) of the angle-ordered lines: the
// groups are consecutive, and those past 239 follow again after the last line.
inline void RunOf(const _xVerifyLines& lines, int lead, int* from, int* to) {
  *from = lines.runStart[lead];
  *to = lines.runEnd[lead];
}

// The same from the cumulative counts (what BuildLineIndex puts into runStart
// and runEnd).
inline void RunFromCounts(const _xVerifyLines& lines, int lead, int* from, int* to) {
  const uint16_t* byAngle = lines.byAngle;  // group b starts at byAngle[b], ends at byAngle[b + 1]
  const int made = lines.lineCount;
  const int first = lead - kAngleTolerance;
  const int last = lead + kAngleTolerance;
  // a window wraps past 0 only from a lead below T_a, to at most group 2 T_a - 1
  static_assert(2 * kAngleTolerance <= kWrappedGroups, "a wrapped window stays within the copied groups");
  if (first < 0) {
    *from = byAngle[first + kFullTurn];
    *to = made + byAngle[last + 1];
  } else if (last >= kFullTurn) {
    *from = byAngle[first];
    *to = made + byAngle[last - kFullTurn + 1];
  } else {
    *from = byAngle[first];
    *to = byAngle[last + 1];
  }
}

// The three score terms as tables (16 entries, zero beyond the tolerance):
// a record scores kLengthTerm[|d - length|] + kAngleTerm[c] + kAngleTerm[e]
// less the offset, for a length difference within T_d and angle differences
// c, e within T_a.
constexpr std::array<uint8_t, 16> ScoreTerms(int tolerance, int weight) {
  std::array<uint8_t, 16> t{};
  for (int v = 0; v <= tolerance && v < 16; ++v) t[v] = static_cast<uint8_t>(((tolerance + 1 - v) * weight) >> 8);
  return t;
}
inline constexpr std::array<uint8_t, 16> kLengthTerm = ScoreTerms(kLenTolerance, 5120 / (kLenTolerance + 1));
inline constexpr std::array<uint8_t, 16> kAngleTerm = ScoreTerms(kAngleTolerance, 2560 / (kAngleTolerance + 1));
static_assert(kLenTolerance < 16 && kAngleTolerance < 16, "one table of 16 a term");

// Writes the record (score 1..27) of a line that agrees with the vector pair;
// false when it would not fit into the pool. `reverse`: the pair is read
// from its second minutia to its first (lead is then its second relative angle).
inline bool WriteRecord(const PairSearch& s, const xVerifyLine& line, int lead, int trail, int reverse,
                        uint32_t vectors, int score, xVerifyMatch* records, int* count) {
  if (*count >= s.capacity) return false;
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
    const int offset = Fold(firstAngle - (reverse ? line.angle2 : line.angle1) + s.angleTolerance);
    s.notes->group[n] = static_cast<uint16_t>(line.rank << 1 | reverse);
    s.notes->within[n] = static_cast<uint32_t>(offset) << kWithinOffsetShift | s.position;
  }
  return true;
}

// The angle-ordered lines of a line index (angleLines, with the copied low
// groups) once more as three words a line, so that a vector form takes a
// line's every field from one lane of three loads: the tests and the score
// from `shape`, the record's words from `ends`, the swapped pass's group
// from `rank`. Built once per line set (a gallery search: once per probe).
//
// Beside them a screen of the searches: cell (lead a, trail bucket b) has
// bit c set when some line lies within T_a of a in its first relative angle
// (its run), within T_a of some angle of bucket b in its second, and within
// T_d of some length of bucket c. A search (lead, trail, d) can make a
// record only if the bit of (lead, trail >> kCellAngleShift, d >>
// kCellLengthShift) is set, so a clear bit skips it.
inline constexpr int kCellAngleShift = 2;   // second relative angles in buckets of 4
inline constexpr int kCellLengthShift = 2;  // lengths in buckets of 4, 64 a cell
inline constexpr int kTrailBuckets = kFullTurn >> kCellAngleShift;
inline constexpr int kScreenCells = kFullTurn * kTrailBuckets;
using ScreenBits = uint64_t;  // one cell
static_assert(kFullTurn % (1 << kCellAngleShift) == 0, "buckets tile the turn");
static_assert((kLengthLimit >> kCellLengthShift) == 64, "one bit a length bucket in a 64-bit cell");
inline int ScreenCell(int lead, int trail) { return lead * kTrailBuckets + (trail >> kCellAngleShift); }
// The comparison with one held line set from which on its searches are
// screened: building the screen costs about what it saves in two or three
// comparisons with the AVX-512 scan, six or seven with the portable one
// (whose searches cost less), so the short runs of one template that
// GAB_Verify sees do without it, and a gallery search has it early on.
inline constexpr int kScreenAfter = 4;
inline constexpr int kScreenAfterPortable = 8;

struct LineLanes {
  uint32_t* shape;  // length | angle1 << 8 | angle2 << 16 | direction << 24
  uint32_t* ends;   // second | first << 8 | orient << 16
  uint32_t* rank;   // rank << 1, the swapped pass's group of a forward record
  ScreenBits* cells;  // the screen, kScreenCells cells; null: every search is made
};
// Fills the lanes of every angle-ordered line of `lines` (room: kAngleLineRoom each).
void BuildLineLanes(const _xVerifyLines& lines, const LineLanes& lanes);
// Fills the screen (kScreenCells cells) of the lines. It costs about as much
// as a few thousand searches, so it pays only for a set compared many times.
void BuildScreen(const _xVerifyLines& lines, ScreenBits* cells);

// ComparePairs against a line index that also has its lanes: the same
// records, notes, count and result. `capacity` is the room of records and of
// the notes' arrays: no record is written at or past it, and a record that
// would go there fails the comparison as a full pool does (kMaxRecords: what
// ComparePairs allows).
int ComparePairsLanes(const xMinutia* m, const SelectedPair* pairs, int pairCount, const _xVerifyLines& lines,
                      const LineLanes& lanes, int poolSize, int capacity, xVerifyMatch* records, int* recordCount,
                      RecordNotes* notes, CodePath path);

#if FPALG_X86_64
// ComparePairs with the AVX-512 scan (F, BW); the same records and notes.
int ComparePairsAvx512(const xMinutia* m, const SelectedPair* pairs, int pairCount, const _xVerifyLines& lines,
                       int poolSize, xVerifyMatch* records, int* recordCount, RecordNotes* notes);
// ComparePairsLanes with AVX-512 (F, BW, VL): 16 lines a step in 32-bit
// lanes, each record's words and notes made in lanes and packed by compress.
int ComparePairsLanesAvx512(const xMinutia* m, const SelectedPair* pairs, int pairCount, const _xVerifyLines& lines,
                            const LineLanes& lanes, int poolSize, int capacity, xVerifyMatch* records,
                            int* recordCount, RecordNotes* notes);
#endif

}  // namespace fpalg::match
