// SPDX-License-Identifier: Apache-2.0
// The matcher's working record and the records it holds: the line index of
// one set's minutia pairs and the scored pair-match records of a pass. Also
// the pair geometry (length, direction, relative angles) and pair selection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpalg.h"
#include "match/match_params.h"
#include "util/code_path.h"

// The compact record's functions take _xMinutiae from applications, so its
// layout is fixed to the byte.
static_assert(sizeof(xMinutia) == 16);
static_assert(offsetof(xMinutia, y) == 0 && offsetof(xMinutia, x) == 2);
static_assert(offsetof(xMinutia, direction) == 4 && offsetof(xMinutia, type) == 5);
static_assert(sizeof(_xMinutiae) == 24 + 120 * 16);
static_assert(offsetof(_xMinutiae, height) == 2 && offsetof(_xMinutiae, width) == 4);
static_assert(offsetof(_xMinutiae, infoB) == 6 && offsetof(_xMinutiae, infoA) == 12);
static_assert(offsetof(_xMinutiae, count) == 14 && offsetof(_xMinutiae, infoC) == 15);
static_assert(offsetof(_xMinutiae, infoD) == 16 && offsetof(_xMinutiae, infoE) == 17);
static_assert(offsetof(_xMinutiae, minutiae) == 24);

// One line: a selected pair of the line set. Minutiae are held by slot index.
struct xVerifyLine {
  uint8_t first;   // slot of the pair's first minutia (the lower index)
  uint8_t second;  // slot of the pair's second minutia
  uint8_t length;  // 20..255
  uint8_t orient;  // orientation of the line, 0..119
  uint8_t angle1;  // first minutia's direction relative to the line
  uint8_t angle2;  // second minutia's direction relative to the reversed line
  // kept beside the record for the rotation search: the pair direction from
  // first to second (orient is it modulo a half turn) and the line's place in
  // creation order, which is the set's pair order
  uint8_t direction;
  uint8_t spare;
  uint16_t rank;
};
static_assert(sizeof(xVerifyLine) == 10);

// The line set indexed by length and by first relative angle.
struct _xVerifyLines {
  const _xMinutiae* lineSet;
  int32_t lineCount;
  xVerifyLine* lineArray;  // sorted by length, reverse creation order within a length
  // entry l + 25: number of lines of length at most l, l = -25..279
  uint16_t byLength[fpalg::match::kLengthIndexEntries];
  // lineArray positions sorted by angle1, the longest line first within a group
  uint16_t* angleIndex;
  // entry a + 1: number of lines with angle1 at most a, a = -1..240
  uint16_t byAngle[fpalg::match::kAngleIndexEntries];
  // the lines themselves in angleIndex order, followed by the groups of
  // angle1 0..kWrappedGroups - 1 again, so that the 17 angle groups around
  // any angle are one run of memory; their lengths, angle2 and angle1 also as
  // plain byte arrays, for a branch-free first look
  xVerifyLine* angleLines;
  uint8_t* angleLength;
  uint8_t* angleSecond;
  uint8_t* angleFirst;
  // by lead angle a = 0..239: the run of angleLines that holds the groups
  // a - T_a .. a + T_a (mod 240) in ascending angle, [runStart, runEnd)
  uint16_t runStart[fpalg::match::kFullTurn];
  uint16_t runEnd[fpalg::match::kFullTurn];
};

// One pair-match record.
//   first:  line orient << 24 | vector pair orientation << 16 | score (1..27)
//   second: vi << 24 | vj << 16 | li << 8 | lj, where vector minutia vi goes
//           with line minutia li and vj with lj
struct xVerifyMatch {
  uint32_t first;
  uint32_t second;
};
static_assert(sizeof(xVerifyMatch) == fpalg::match::kRecordBytes);

namespace fpalg::match {
// One selected pair of a set, as pair selection leaves it: its two slots
// (first < second), its length and its direction from first to second.
struct SelectedPair {
  uint8_t first, second, length, direction;
};
static_assert(sizeof(SelectedPair) == 4);
}  // namespace fpalg::match

// The header of the work area.
struct xVerifyData {
  const _xMinutiae* vectorSet;
  _xVerifyLines* lines;
  int16_t vectorCount;  // selected pairs of the vector set
  uint16_t rotation;    // rotation of the current trial
  int16_t shiftY;       // row translation of the current trial
  int16_t shiftX;       // column translation of the current trial
  int32_t matchCount;   // pair-match records
  const xVerifyMatch* matches;
};

// The pool: the two vote histograms, then the pair-match records. Until the
// records are written, makeVerifyLine builds its unsorted lines there.
struct MatchPool {
  uint32_t rowVotes[fpalg::match::kVoteBins];
  uint32_t columnVotes[fpalg::match::kVoteBins];
  union {
    xVerifyMatch records[fpalg::match::kMaxRecords];
    xVerifyLine scratchLines[fpalg::match::kMaxSelectedPairs];
  };
  uint8_t recordFlags[fpalg::match::kMatchPoolSize - fpalg::match::kVoteBytes -
                      fpalg::match::kMaxRecords * fpalg::match::kRecordBytes];
};
static_assert(offsetof(MatchPool, records) == fpalg::match::kVoteBytes);
static_assert(sizeof(MatchPool) == fpalg::match::kMatchPoolSize);
static_assert(sizeof(MatchPool::recordFlags) >= fpalg::match::kMaxRecords);

struct _vry_Structure {
  _xMinutiae vectorSet;
  _xMinutiae lineSet;

  // The work area. The pass state it holds is read-only during the rotation
  // trials; each trial keeps its own data apart, so nothing is saved or restored.
  struct WorkArea {
    xVerifyData data;
    _xVerifyLines lines;
    xVerifyLine lineArray[fpalg::match::kMaxSelectedPairs];
    uint16_t angleIndex[fpalg::match::kMaxSelectedPairs];
    xVerifyLine angleLines[fpalg::match::kAngleLineRoom];
    uint8_t angleLength[fpalg::match::kAngleLineRoom];
    uint8_t angleSecond[fpalg::match::kAngleLineRoom];
    uint8_t angleFirst[fpalg::match::kAngleLineRoom];
    MatchPool pool;
  } work;

  MatchPool* matchPool;
  int32_t matchPoolSize;

  int32_t neighbourCount;
  int32_t lenTolerance;
  int32_t angleTolerance;
  int32_t scoreOffset;
  int32_t normCount;
  int32_t scoreDivisor;

  uint8_t pairLength[fpalg::match::kMaxPairs];        // per pair, in pair order
  uint8_t pairSelected[fpalg::match::kPairBitBytes];  // one bit per pair of 120 minutiae

  // Pair directions of the selected pairs, in pair order, of the line set
  // (makeVerifyLine) and of the vector set (verifyVerifyData), for the
  // rotation search.
  uint8_t lineDirection[fpalg::match::kMaxPairs];
  uint8_t vectorDirection[fpalg::match::kMaxPairs];

  // The six parameters of a pass.
  void SetParameters();
  // Points the headers at the sets, the line array, the angle index and the pool.
  void WireWorkArea();

  // Selects the pairs of set; returns their number.
  int16_t getVerifyVectors(const _xMinutiae* set);
  // Selects and indexes the pairs of lines->lineSet: 0, -6 (too many pairs)
  // or -5 (line count differs from the selection).
  int32_t makeVerifyLine(_xVerifyLines* lines);
  // Compares the vector set's pairs with the indexed lines and writes the
  // pair-match records: 0, -6 (too many pairs, pool full) or -5.
  int32_t verifyVerifyData(xVerifyData* data);

  bool IsSelected(int i, int j) const;
  // Walking the pairs of one minutia i in order: pair (i, j) has selection
  // bit RowBit(i) + (j - i - 1).
  static int RowBit(int i) { return i * (2 * fpalg::match::kMaxMinutiae - i - 1) / 2; }
  bool SelectedBit(int bit) const { return (pairSelected[bit >> 3] & (128 >> (bit & 7))) != 0; }

 private:
  int SelectPairs(const _xMinutiae* set);
};

namespace fpalg::match {

// d brought into 0..239 for any d (a true remainder, also for decoded
// directions up to 255 and any difference of them).
inline int Mod240(int d) {
  // one fold each way covers -240..479, every sum or difference of two
  // directions; the remainder handles the rest
  if (static_cast<unsigned>(d) + kFullTurn < 3u * kFullTurn) {
    d += d < 0 ? kFullTurn : 0;
    return d >= kFullTurn ? d - kFullTurn : d;
  }
  const int m = d % kFullTurn;
  return m < 0 ? m + kFullTurn : m;
}

// Plain absolute value: differences of decoded rows and directions can lie
// outside the range of the absolute-value table.
inline int Abs(int v) { return v < 0 ? -v : v; }

// Circular difference of two directions 0..239: 0..120.
inline int CircularDiff(int a, int b) {
  const int d = Abs(a - b);
  return d < kFullTurn - d ? d : kFullTurn - d;
}

// Nearest integer to the length of (dx, dy), |dx|, |dy| <= 512, by the
// reciprocal, arctangent and secant tables.
int TableLength(int dx, int dy);
// Table arctangent of s / l in direction units 0..30, 0 <= s <= l <= 512.
int TableAtan(int s, int l);
// Length of pair (p, q); lengths of 256 or more are stored as 0.
int PairLength(const xMinutia& p, const xMinutia& q);
// The same from a table made once from PairLength (row 256 * |dy| + |dx|
// for |dy|, |dx| < 256; farther pairs are 256 or more long, stored as 0).
const uint8_t* StoredLengths();
inline int TabledPairLength(const uint8_t* table, const xMinutia& p, const xMinutia& q) {
  int dy = p.y - q.y, dx = p.x - q.x;
  dy = dy < 0 ? -dy : dy;
  dx = dx < 0 ? -dx : dx;
  return (dy | dx) < kLengthLimit ? table[dy * kLengthLimit + dx] : 0;
}
// Direction 0..239 of the vector from p to q.
int PairDirection(const xMinutia& p, const xMinutia& q);
// Pair selection of the n minutiae at m: the lengths of all pairs in pair
// order into pairLength, the selection bits (triangle of 120) into
// pairSelected; returns the number selected. The rule of every selection.
// With a list, also the selected pairs in pair order, as ListSelectedPairs
// gives them (room for every pair of n minutiae).
int SelectPairsOf(const xMinutia* m, int n, int neighbourCount, uint8_t* pairLength, uint8_t* pairSelected,
                  SelectedPair* list = nullptr);
// The selected pairs in pair order, from the selection bits and lengths
// that SelectPairsOf left; returns their number.
int ListSelectedPairs(const xMinutia* m, int n, const uint8_t* pairLength, const uint8_t* pairSelected,
                      SelectedPair* out);
// The line index of a set from its selected pairs in pair order (what
// makeVerifyLine builds after selecting): fills lineCount, the line array,
// both cumulative counts, the angle index and the angle-ordered copies.
// `created` is scratch for `count` lines.
void BuildLineIndex(const xMinutia* m, const SelectedPair* pairs, int count, _xVerifyLines* lines,
                    xVerifyLine* created);
// What the pair comparison can note of every record it writes, for the
// rotation search of its pass and for the records of the pass with the roles
// swapped (see match_mirror.cpp). All three arrays have room for every record.
struct RecordNotes {
  uint8_t* keys;      // the record's rotation key: its vector pair's direction less its line's, mod 240
  uint16_t* group;    // line rank << 1 | (1 for a record of the reverse search)
  uint32_t* within;   // its angle offset in the swapped pass << kWithinOffsetShift | WithinLine(vector pair)
};
// The order of a vector pair (length, place k in pair order) among the lines
// of one angle group of the swapped pass, where it is a line: the longer line
// first, then creation order. Below 1 << kWithinOffsetShift.
inline constexpr int kWithinOffsetShift = 24;
inline uint32_t WithinLine(int length, int k) {
  return static_cast<uint32_t>(kLengthLimit - 1 - length) << 16 | static_cast<uint32_t>(k);
}
static_assert(kMaxSelectedPairs < (1 << 16) && 2 * kAngleTolerance < (1 << (32 - kWithinOffsetShift)));
// The pair-match records of a vector set's selected pairs (pair order)
// against a line index, with the pool guard of a pool of poolSize bytes:
// 0, or -6 when the pool is exhausted. *count gets the number written.
// With notes, also each record's notes.
// `path` picks the form of the scan (kAvx512 and up: whole runs of 64 lines
// at a time, where the CPU has it); every form writes the same records.
int ComparePairs(const xMinutia* m, const SelectedPair* pairs, int count, const _xVerifyLines& lines,
                 int poolSize, xVerifyMatch* records, int* recordCount, RecordNotes* notes = nullptr,
                 CodePath path = CodePath::kScalar);
// Number of pair (i, j), i < j < n, in pair order.
inline int PairNumber(int i, int j, int n) { return i * (2 * n - i - 1) / 2 + (j - i - 1); }

}  // namespace fpalg::match
