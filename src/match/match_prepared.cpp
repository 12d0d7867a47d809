// SPDX-License-Identifier: Apache-2.0
// Prepared templates and the comparison of two of them. Preparing decodes a
// template and selects its pairs once; a comparison then builds the entry's
// line index from its pairs, compares the probe's pairs with it (the first
// pass's records), derives the second pass's records from those, and runs
// the fast rotation search of both passes, each with a floor that lets it
// skip every rotation that cannot reach the score wanted.
#include "match/match_prepared.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "match/match_driver.h"
#include "match/match_trial.h"

namespace fpalg::match {

struct VerifyScratch {
  _xMinutiae sets[2];  // probe, entry as decoded
  // pairs of a template prepared without them, selected again
  SelectedPair selected[2][kMaxPairs];
  uint8_t pairLength[kMaxPairs];
  uint8_t pairSelected[kPairBitBytes];
  uint16_t probePosition[kMaxPairs];  // line array place of each probe pair
  _xVerifyLines lines;                // the entry's line index
  xVerifyLine lineArray[kMaxSelectedPairs];
  xVerifyLine created[kMaxSelectedPairs];
  uint16_t angleIndex[kMaxSelectedPairs];
  xVerifyLine angleLines[kAngleLineRoom];
  uint8_t angleLength[kAngleLineRoom];
  uint8_t angleSecond[kAngleLineRoom];
  xVerifyMatch records[kMaxRecords];   // the first pass's
  xVerifyMatch mirrored[kMaxRecords];  // the second pass's
  uint8_t keys[2][kMaxRecords];        // rotation keys of both passes' records
  uint16_t group[kMaxRecords];         // the first pass's records' notes
  uint32_t within[kMaxRecords];
  MirrorScratch mirror;
  FastSearch fast;
  VerifyCounters counters;
};

void VerifyScratchDeleter::operator()(VerifyScratch* scratch) const { delete scratch; }

VerifyScratchPtr NewVerifyScratch(CodePath path) {
  VerifyScratchPtr scratch(new (std::nothrow) VerifyScratch);
  if (!scratch) return scratch;
  scratch->lines.lineArray = scratch->lineArray;
  scratch->lines.angleIndex = scratch->angleIndex;
  scratch->lines.angleLines = scratch->angleLines;
  scratch->lines.angleLength = scratch->angleLength;
  scratch->lines.angleSecond = scratch->angleSecond;
  scratch->lines.lineSet = &scratch->sets[1];
  InitFastSearch(&scratch->fast);
  scratch->fast.path = UsableCodePath(path);
  return scratch;
}

const VerifyCounters& CountersOf(const VerifyScratch* scratch) { return scratch->counters; }

int PrepareTemplate(const unsigned char* feature, PreparedTemplate* out) {
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->feature, feature, sizeof out->feature);
  _xMinutiae set;
  const int n = DecodeTemplate(feature, &set);
  if (n < 0) return n;
  out->count = static_cast<uint8_t>(n);
  int minY = 0, maxY = 0, minX = 0, maxX = 0;
  for (int k = 0; k < n; ++k) {
    const xMinutia& m = set.minutiae[k];
    out->y[k] = m.y;
    out->x[k] = m.x;
    out->direction[k] = m.direction;
    minY = k ? std::min<int>(minY, m.y) : m.y;
    maxY = k ? std::max<int>(maxY, m.y) : m.y;
    minX = k ? std::min<int>(minX, m.x) : m.x;
    maxX = k ? std::max<int>(maxX, m.x) : m.x;
  }
  out->centreY = static_cast<int16_t>((minY + maxY) >> 1);
  out->centreX = static_cast<int16_t>((minX + maxX) >> 1);
  uint8_t pairLength[kMaxPairs];
  uint8_t pairSelected[kPairBitBytes];
  SelectedPair pairs[kMaxPairs];
  const int selected = SelectPairsOf(set.minutiae, n, kNeighbourCount, pairLength, pairSelected, pairs);
  out->pairCount = static_cast<uint16_t>(selected);
  if (selected <= kPreparedPairs) {
    std::memcpy(out->pairs, pairs, sizeof(SelectedPair) * selected);
    out->complete = 1;
  }
  return n;
}

bool PreparedIsSound(const PreparedTemplate& t) {
  if (t.count > kMaxMinutiae || t.complete > 1) return false;
  for (int k = 0; k < t.count; ++k)
    if (t.y[k] < 0 || t.y[k] > 511 || t.x[k] < 0 || t.x[k] > 255) return false;
  const int n = t.count;
  const int pairs = n * (n - 1) / 2;
  // a minutia's length band holds at most neighbourCount partners
  if (t.pairCount > std::min(pairs, kNeighbourCount * n)) return false;
  if (!t.complete) return t.pairCount > kPreparedPairs;
  if (t.pairCount > kPreparedPairs) return false;
  int previous = -1;
  for (int k = 0; k < t.pairCount; ++k) {
    const SelectedPair& p = t.pairs[k];
    if (p.first >= p.second || p.second >= n || p.length < kMinPairLength || p.direction >= kFullTurn) return false;
    const int number = PairNumber(p.first, p.second, n);
    if (number <= previous) return false;
    previous = number;
  }
  return true;
}

namespace {

void FillSet(const PreparedTemplate& t, _xMinutiae* set) {
  set->count = t.count;
  for (int k = 0; k < t.count; ++k) {
    set->minutiae[k].y = t.y[k];
    set->minutiae[k].x = t.x[k];
    set->minutiae[k].direction = t.direction[k];
  }
}

// The selected pairs of prepared template `side` (0 probe, 1 entry), whose
// set is in s->sets[side], and their number.
const SelectedPair* PairsOf(const PreparedTemplate& t, int side, VerifyScratch* s, int* count) {
  const _xMinutiae& set = s->sets[side];
  *count = t.pairCount;
  if (t.complete) return t.pairs;
  *count = SelectPairsOf(set.minutiae, set.count, kNeighbourCount, s->pairLength, s->pairSelected, s->selected[side]);
  return s->selected[side];
}

// Place of every pair (by its index in pair order) in the length-sorted line
// array that makeVerifyLine would build from them: within a length, reverse
// creation order.
void LinePositions(const SelectedPair* pairs, int count, uint16_t* position) {
  uint16_t atMost[kLengthLimit] = {};
  for (int k = 0; k < count; ++k) ++atMost[pairs[k].length];
  for (int l = 1; l < kLengthLimit; ++l) atMost[l] += atMost[l - 1];
  for (int k = 0; k < count; ++k) position[k] = --atMost[pairs[k].length];
}

PassView MakeView(const _xMinutiae& vectors, const _xMinutiae& lines, const xVerifyMatch* records, int count,
                  int vectorPairs, int linePairs) {
  PassView v;
  v.vectorSet = &vectors;
  v.lineSet = &lines;
  v.records = records;
  v.recordCount = count;
  v.vectorCount = vectorPairs;
  v.lineCount = linePairs;
  v.lenTolerance = kLenTolerance;
  v.angleTolerance = kAngleTolerance;
  v.normCount = kNormCount;
  v.scoreDivisor = kScoreDivisor;
  return v;
}

void AddCounts(const FastSearch::Counts& before, const FastSearch::Counts& after, VerifyCounters* c) {
  c->rotations += after.rotations - before.rotations;
  c->rotationsBounded += after.rotationsBounded - before.rotationsBounded;
  c->trials += after.trials - before.trials;
  c->trialsBounded += after.trialsBounded - before.trialsBounded;
}

// One pass's search: the greatest of `floor` and every trial score.
int SearchPass(const PassView& view, int floor, VerifyScratch* s, const uint8_t* keys) {
  const FastSearch::Counts before = s->fast.counts;
  ++s->counters.passes;
  PrepareFastSearch(view, &s->fast, keys);
  const int score = FastPassScore(view, floor, &s->fast);
  AddCounts(before, s->fast.counts, &s->counters);
  return score;
}

RecordNotes NotesOf(VerifyScratch* s) { return {s->probePosition, s->keys[0], s->group, s->within}; }

// The first pass's records: the probe's pairs against the entry's line index,
// with their notes.
int FirstRecords(const SelectedPair* probePairs, int probeCount, const SelectedPair* entryPairs, int entryCount,
                 VerifyScratch* s, int* count) {
  BuildLineIndex(s->sets[1].minutiae, entryPairs, entryCount, &s->lines, s->created);
  LinePositions(probePairs, probeCount, s->probePosition);
  RecordNotes notes = NotesOf(s);
  return ComparePairs(s->sets[0].minutiae, probePairs, probeCount, s->lines, kMatchPoolSize, s->records, count,
                      &notes);
}

// Both passes' records as far as the search needs them: the first pass's
// with their keys; the second pass's counted (its pool guard), not yet
// ordered. 0 or -6.
int BothPasses(const PreparedTemplate& probe, const PreparedTemplate& entry, VerifyScratch* s, int* probeCount,
               int* entryCount, int* count) {
  FillSet(probe, &s->sets[0]);
  FillSet(entry, &s->sets[1]);
  const SelectedPair* probePairs = PairsOf(probe, 0, s, probeCount);
  const SelectedPair* entryPairs = PairsOf(entry, 1, s, entryCount);
  if (FirstRecords(probePairs, *probeCount, entryPairs, *entryCount, s, count) < 0) return kVerifyFull;
  return CountMirrorGroups(NotesOf(s), *count, *entryCount, kMatchPoolSize, &s->mirror);
}

}  // namespace

int KeyWindow(const xVerifyMatch* records, const uint8_t* keys, int count) {
  int keySum[kRotations] = {};
  for (int k = 0; k < count; ++k) keySum[keys[k]] += records[k].first & 255;
  int sum = 0;
  for (int d = -kAngleTolerance; d <= kAngleTolerance; ++d) sum += keySum[Mod240(d)];
  int best = sum;
  for (int r = 1; r < kRotations; ++r) {
    sum += keySum[Mod240(r + kAngleTolerance)] - keySum[Mod240(r - kAngleTolerance - 1)];
    best = std::max(best, sum);
  }
  return best;
}

int PassRecords(const PreparedTemplate& probe, const PreparedTemplate& entry, VerifyScratch* s, PassRecordsOut* out) {
  int probeCount = 0, entryCount = 0, count = 0;
  const int rc = BothPasses(probe, entry, s, &probeCount, &entryCount, &count);
  if (rc < 0) return rc;
  MirrorRecords(s->records, NotesOf(s), count, entryCount, &s->mirror, s->mirrored, s->keys[1]);
  *out = {s->records, s->keys[0], s->mirrored, s->keys[1], count};
  return kVerifyOk;
}

int VerifyPrepared(const PreparedTemplate& probe, const PreparedTemplate& entry, int floor,
                   VerifyScratch* s) {
  ++s->counters.comparisons;
  int probeCount = 0, entryCount = 0, count = 0;
  // a failure of either pass's pool guard is the result, whatever the scores
  if (BothPasses(probe, entry, s, &probeCount, &entryCount, &count) < 0) return kVerifyFull;

  // below the floor any value will do: trials need only reach it
  const int least = std::max(0, floor - 1);
  const PassView first = MakeView(s->sets[0], s->sets[1], s->records, count, probeCount, entryCount);
  const PassView second = MakeView(s->sets[1], s->sets[0], s->mirrored, count, entryCount, probeCount);
  // No trial of a pass confirms more than its best window of rotation keys
  // (KeyWindowBound). The second pass's records are the first's with each key
  // negated and each score kept, so its windows are the first's reflected
  // and its best window is the same; and a trial score is symmetric in the
  // two pair counts, so one bound serves both passes.
  int window = 0;
  if (least > 0) {
    window = KeyWindow(s->records, s->keys[0], count);
    if (TrialScore(first, window) <= least) {
      s->counters.passesSkipped += 2;
      return least;
    }
  }
  const int best = SearchPass(first, least, s, s->keys[0]);
  // the second pass swaps the roles; its trials need only beat the first pass
  if (least > 0 && TrialScore(second, window) <= best) {
    ++s->counters.secondRecordsSkipped;
    return best;
  }
  MirrorRecords(s->records, NotesOf(s), count, entryCount, &s->mirror, s->mirrored, s->keys[1]);
  return SearchPass(second, best, s, s->keys[1]);
}

bool OverflowsPool(const PreparedTemplate& t, VerifyScratch* s) {
  FillSet(t, &s->sets[0]);
  FillSet(t, &s->sets[1]);
  int pairCount = 0, againCount = 0;
  const SelectedPair* pairs = PairsOf(t, 0, s, &pairCount);
  const SelectedPair* again = PairsOf(t, 1, s, &againCount);
  int count = 0;
  // against itself the second pass is the first one again (the same sets in
  // both roles), so the first pass's pool guard decides
  return FirstRecords(pairs, pairCount, again, againCount, s, &count) < 0;
}

}  // namespace fpalg::match
