// SPDX-License-Identifier: Apache-2.0
// Prepared templates and the comparison of two of them. Preparing decodes a
// template and selects its pairs once; a comparison then compares the entry's
// pairs with the probe's line index (the second pass's records; the index is
// built once per probe), derives the first pass's records from those, and runs
// the fast rotation search of both passes, each with a floor that lets it
// skip every rotation that cannot reach the score wanted.
#include "match/match_prepared.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "match/match_compare.h"
#include "match/match_driver.h"
#include "match/match_pairs.h"
#include "match/match_trial.h"
#include "template/gab_template.h"

namespace fpalg::match {

struct VerifyScratch {
  _xMinutiae sets[2];  // probe, entry as decoded
  // pairs of a template prepared without them, selected again
  SelectedPair selected[2][kMaxPairs];
  uint8_t pairLength[kMaxPairs];
  uint8_t pairSelected[kPairBitBytes];
  // The probe's line index, kept while the probe stays the same (a search
  // compares one probe with every entry); sets[0] and the probe's pairs go
  // with it. `held` is the probe it was made from, valid when `holds`.
  bool holds;
  int probeCount;
  const SelectedPair* probePairs;
  PreparedTemplate held;
  _xVerifyLines lines;
  xVerifyLine lineArray[kMaxSelectedPairs];
  xVerifyLine created[kMaxSelectedPairs];
  uint16_t angleIndex[kMaxSelectedPairs];
  xVerifyLine angleLines[kAngleLineRoom];
  uint8_t angleLength[kAngleLineRoom];
  uint8_t angleSecond[kAngleLineRoom];
  uint8_t angleFirst[kAngleLineRoom];
  uint32_t laneShape[kAngleLineRoom];  // the same lines as three words each (LineLanes)
  uint32_t laneEnds[kAngleLineRoom];
  uint32_t laneRank[kAngleLineRoom];
  ScreenBits screen[kScreenCells];
  LineLanes lanes;       // its screen only once the held probe has been compared a few times
  int heldUses;          // comparisons with the held probe so far
  // The second pass's records (the entry's pairs against the probe's lines)
  // with their notes, and the first pass's, ordered from them.
  xVerifyMatch first[kMaxRecords];
  xVerifyMatch second[kMaxRecords];
  uint8_t keys[2][kMaxRecords];  // rotation keys of both passes' records
  uint16_t group[kMaxRecords];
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
  scratch->lines.angleFirst = scratch->angleFirst;
  scratch->lines.lineSet = &scratch->sets[0];
  scratch->lanes = {scratch->laneShape, scratch->laneEnds, scratch->laneRank, nullptr};
  scratch->holds = false;
  InitFastSearch(&scratch->fast);
  scratch->fast.path = UsableCodePath(path);
  return scratch;
}

const VerifyCounters& CountersOf(const VerifyScratch* scratch) { return scratch->counters; }

namespace {

// The centre of the minutiae's bounding box (0, 0 for none).
void SetCentre(PreparedTemplate* out) {
  int minY = 0, maxY = 0, minX = 0, maxX = 0;
  for (int k = 0; k < out->count; ++k) {
    const int y = out->y[k], x = out->x[k];
    minY = k ? std::min(minY, y) : y;
    maxY = k ? std::max(maxY, y) : y;
    minX = k ? std::min(minX, x) : x;
    maxX = k ? std::max(maxX, x) : x;
  }
  out->centreY = static_cast<int16_t>((minY + maxY) >> 1);
  out->centreX = static_cast<int16_t>((minX + maxX) >> 1);
}

// The number of selected pairs, and the pairs themselves when they fit.
void KeepPairs(const SelectedPair* pairs, int selected, PreparedTemplate* out) {
  out->pairCount = static_cast<uint16_t>(selected);
  if (selected <= kPreparedPairs) {
    std::memcpy(out->pairs, pairs, sizeof(SelectedPair) * selected);
    out->complete = 1;
  }
}

#if FPALG_X86_64
// The minutiae decoded straight into the prepared arrays (the values
// DecodeTemplate gives, without a set in between) and the pairs selected in
// AVX-512 lanes.
int PrepareInLanes(const unsigned char* feature, PreparedTemplate* out) {
  const int n = tmpl::CheckTemplate(feature);
  if (n < 0) return kVerifyBadTemplate;
  out->count = static_cast<uint8_t>(n);
  for (int k = 0; k < n; ++k) {
    const tmpl::GabStoredMinutia s = tmpl::StoredMinutiaAt(feature, k);
    out->y[k] = static_cast<int16_t>(s.y);
    out->x[k] = static_cast<int16_t>(s.x);
    out->direction[k] = static_cast<uint8_t>(DecodedDirection(s.angle));
  }
  SetCentre(out);
  SelectedPair pairs[kMaxListedPairs];
  KeepPairs(pairs, ListPairsAvx512(out->y, out->x, n, pairs), out);
  return n;
}
#endif

}  // namespace

int PrepareTemplate(const unsigned char* feature, PreparedTemplate* out, CodePath path) {
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->feature, feature, sizeof out->feature);
#if FPALG_X86_64
  if (path >= CodePath::kAvx512 && UsableCodePath(path) >= CodePath::kAvx512) return PrepareInLanes(feature, out);
#endif
  _xMinutiae set;
  const int n = DecodeTemplate(feature, &set);
  if (n < 0) return n;
  out->count = static_cast<uint8_t>(n);
  for (int k = 0; k < n; ++k) {
    out->y[k] = set.minutiae[k].y;
    out->x[k] = set.minutiae[k].x;
    out->direction[k] = set.minutiae[k].direction;
  }
  SetCentre(out);
  SelectedPair pairs[kMaxPairs];
  KeepPairs(pairs, ListPairs(set.minutiae, n, pairs, path), out);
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

void AddGroupCounts(const FastSearch::GroupCounts& before, const FastSearch::GroupCounts& after, VerifyCounters* c) {
  c->groupBounds += after.computed - before.computed;
  c->groupColumns += after.columns - before.columns;
  c->groupStopped += after.stopped - before.stopped;
  c->groupVoters += after.voters - before.voters;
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
  const FastSearch::GroupCounts groupsBefore = s->fast.groupCounts;
  ++s->counters.passes;
  PrepareFastSearch(view, &s->fast, keys);
  const int score = FastPassScore(view, floor, &s->fast);
  AddCounts(before, s->fast.counts, &s->counters);
  AddGroupCounts(groupsBefore, s->fast.groupCounts, &s->counters);
  return score;
}

RecordNotes NotesOf(VerifyScratch* s) { return {s->keys[1], s->group, s->within}; }

// Whether a and b give the same minutiae and pairs, i.e. the same line index.
bool SameSet(const PreparedTemplate& a, const PreparedTemplate& b) {
  const int n = a.count;
  if (n != b.count || a.complete != b.complete || a.pairCount != b.pairCount) return false;
  const size_t pairBytes = a.complete ? sizeof(SelectedPair) * a.pairCount : 0;
  return std::memcmp(a.y, b.y, sizeof a.y[0] * n) == 0 && std::memcmp(a.x, b.x, sizeof a.x[0] * n) == 0 &&
         std::memcmp(a.direction, b.direction, n) == 0 && std::memcmp(a.pairs, b.pairs, pairBytes) == 0;
}

// Makes the probe's set, pairs and line index current: built once for a run
// of comparisons with one probe.
void HoldProbe(const PreparedTemplate& probe, VerifyScratch* s) {
  if (s->holds && SameSet(probe, s->held)) return;
  // from the scratch's own copy: the caller's probe need not outlive the call
  s->held = probe;
  FillSet(s->held, &s->sets[0]);
  s->probePairs = PairsOf(s->held, 0, s, &s->probeCount);
  BuildLineIndex(s->sets[0].minutiae, s->probePairs, s->probeCount, &s->lines, s->created);
  // only the AVX-512 scan reads the lanes (the screen serves every form)
  if (s->fast.path >= CodePath::kAvx512) BuildLineLanes(s->lines, s->lanes);
  s->lanes.cells = nullptr;
  s->heldUses = 0;
  s->holds = true;
}

// The screen of the held probe's searches, once it has been compared often
// enough to repay it (a search over many entries; not one comparison or a
// short run of them).
void ScreenHeldProbe(VerifyScratch* s) {
  const int after = s->fast.path >= CodePath::kAvx512 ? kScreenAfter : kScreenAfterPortable;
  if (s->lanes.cells || ++s->heldUses < after) return;
  BuildScreen(s->lines, s->screen);
  s->lanes.cells = s->screen;
}

// Both passes' records as far as the search needs them: the second pass's
// (the entry's pairs against the probe's line index) with their keys; the
// first pass's counted (its pool guard), not yet ordered. 0 or -6.
int BothPasses(const PreparedTemplate& probe, const PreparedTemplate& entry, VerifyScratch* s, int* probeCount,
               int* entryCount, int* count) {
  HoldProbe(probe, s);
  ScreenHeldProbe(s);
  FillSet(entry, &s->sets[1]);
  *probeCount = s->probeCount;
  const SelectedPair* entryPairs = PairsOf(entry, 1, s, entryCount);
  RecordNotes notes = NotesOf(s);
  if (ComparePairsLanes(s->sets[1].minutiae, entryPairs, *entryCount, s->lines, s->lanes, kMatchPoolSize,
                        kMaxRecords, s->second, count, &notes, s->fast.path) < 0)
    return kVerifyFull;
  return CountMirrorGroups(notes, *count, *probeCount, kMatchPoolSize, &s->mirror);
}

// The first pass's records in its order, from the second pass's.
void OrderFirstPass(VerifyScratch* s, int count, int probeCount) {
  MirrorRecords(s->second, NotesOf(s), count, probeCount, &s->mirror, s->first, s->keys[0]);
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
  OrderFirstPass(s, count, probeCount);
  *out = {s->first, s->keys[0], s->second, s->keys[1], count};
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
  const PassView first = MakeView(s->sets[0], s->sets[1], s->first, count, probeCount, entryCount);
  const PassView second = MakeView(s->sets[1], s->sets[0], s->second, count, entryCount, probeCount);
  // No trial of a pass confirms more than its best window of rotation keys
  // (KeyWindowBound). The first pass's records are the second's with each key
  // negated and each score kept, so its windows are the second's reflected
  // and its best window is the same; and a trial score is symmetric in the
  // two pair counts, so one bound serves both passes.
  int window = 0;
  if (least > 0) {
    window = KeyWindow(s->second, s->keys[1], count);
    if (TrialScore(first, window) <= least) {
      s->counters.passesSkipped += 2;
      return least;
    }
  }
  OrderFirstPass(s, count, probeCount);
  const int best = SearchPass(first, least, s, s->keys[0]);
  // the second pass swaps the roles; its trials need only beat the first pass
  if (least > 0 && TrialScore(second, window) <= best) {
    ++s->counters.secondRecordsSkipped;
    return best;
  }
  return SearchPass(second, best, s, s->keys[1]);
}

bool OverflowsPool(const PreparedTemplate& t, VerifyScratch* s) {
  // against itself the second pass is the first one again (the same sets in
  // both roles), so one pass's pool guard decides
  HoldProbe(t, s);
  int count = 0;
  return ComparePairsLanes(s->sets[0].minutiae, s->probePairs, s->probeCount, s->lines, s->lanes, kMatchPoolSize,
                           kMaxRecords, s->second, &count, nullptr, s->fast.path) < 0;
}

}  // namespace fpalg::match
