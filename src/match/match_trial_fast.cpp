// SPDX-License-Identifier: Apache-2.0
// The fast rotation search. A record's orientation check passes at exactly
// the rotations r with (oV - oL - r) mod 120 within the angle tolerance; of
// those, only the ones near the difference of the two pairs' directions (mod
// 240) can pass the row and column checks: at the others the turned line
// pair points the opposite way, and two vectors of length 20 or more, 162
// degrees or more apart, differ by more than 27 along one axis (the rounding
// of the turn moves a difference by less than 3). So the records are grouped
// once per pass by that direction key and a trial r visits only the 17 groups
// around r. A trial's score cannot exceed the score of the summed record
// scores it visits, so rotations are tried in decreasing order of that bound
// and the search stops when no bound can beat the best, or when the best
// reaches the cap on what any trial can confirm. The resolution and the cap
// live in match_trial_resolve.cpp; on the AVX-512 code path the voters, the
// vote and the position check run sixteen or
// thirty-two lanes at a time (match_trial_avx512.cpp), to the same values;
// there the box bound of groups of four trials (match_bound_group.cpp)
// stops most trials before they visit a voter, and the others go straight
// to the vote.
#include <algorithm>
#include <climits>
#include <iterator>

#include "extract/geometry/geometry.h"
#include "match/match_trial.h"

namespace fpalg::match {

namespace {

// Direction of the pair from slot a to slot b of a set of n, from the pass's
// table when there is one (it holds the pairs in pair order, a < b; the
// reverse direction is exactly half a turn more).
int DirectionOf(const uint8_t* table, const _xMinutiae& set, int a, int b) {
  if (!table) return PairDirection(set.minutiae[a], set.minutiae[b]);
  if (a < b) return table[PairNumber(a, b, set.count)];
  return Mod240(table[PairNumber(b, a, set.count)] + kHalfTurn);
}

// The rotation, 0..239, that turns the record's line pair onto its vector
// pair: the orientation difference (exactly as the orientation check reads
// it) lifted to the half turn that the two pairs' directions agree with.
int KeyOf(const xVerifyMatch& record, const PassView& view) {
  const int oV = (record.first >> 16) & 255;
  const int oL = record.first >> 24;
  const int diff = oV - oL;  // -119..119 for orientations 0..119
  const int key = diff >= -kHalfTurn && diff < 0 ? diff + kHalfTurn
                  : diff >= 0 && diff < kHalfTurn ? diff
                                                  : (diff % kHalfTurn + kHalfTurn) % kHalfTurn;
  const uint32_t w1 = record.second;
  const int thetaV = DirectionOf(view.vectorDirection, *view.vectorSet, w1 >> 24, (w1 >> 16) & 255);
  const int thetaL = DirectionOf(view.lineDirection, *view.lineSet, (w1 >> 8) & 255, w1 & 255);
  return CircularDiff(key, Mod240(thetaV - thetaL)) <= kHalfTurn / 2 ? key : key + kHalfTurn;
}

void RotateLines(FastSearch* s, int r) {
  const int32_t sn = Glb_Sin16384[Mod240(kFullTurn - r)];
  const int32_t cs = Glb_Cos16384[Mod240(kFullTurn - r)];
  for (int k = 0; k < s->lineMinutiae; ++k) {
    const int32_t dy = s->ly0[k] - s->centreY;
    const int32_t dx = s->lx0[k] - s->centreX;
    s->ly[k] = static_cast<int16_t>(s->centreY + ((cs * dy - sn * dx) >> kRotationShift));
    s->lx[k] = static_cast<int16_t>(s->centreX + ((cs * dx + sn * dy) >> kRotationShift));
  }
}

// The least summed score whose trial score exceeds `best` (trial scores grow
// with the sum); INT_MAX when no sum of these records can.
int MinSumToBeat(const PassView& view, int best) {
  int lo = 0, hi = kMaxRecordScore * view.recordCount + 1;
  if (TrialScore(view, hi) <= best) return INT_MAX;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (TrialScore(view, mid) > best) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Checks 2 and 3 over sorted[from..to) without branches: every visited
// record is written, the count advances only for those that pass. Returns
// the new count; adds their scores to *visitedSum.
int Visit(FastSearch* s, int from, int to, int td, int voted, int* visitedSum) {
  const int16_t *vy = s->vy, *vx = s->vx, *ly = s->ly, *lx = s->lx;
  const unsigned window = static_cast<unsigned>(2 * td);
  int sum = 0;
  for (int p = from; p < to; ++p) {
    const uint32_t w1 = s->sorted[p].second;
    const int vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
    const int dyi = vy[vi] - ly[li], dyj = vy[vj] - ly[lj];
    const int dxi = vx[vi] - lx[li], dxj = vx[vj] - lx[lj];
    const int pass = (static_cast<unsigned>(dyi - dyj + td) <= window) &
                     (static_cast<unsigned>(dxi - dxj + td) <= window);
    s->votedAt[voted] = s->sorted[p].index;
    s->voterWord[voted] = w1;
    s->dy[voted][0] = static_cast<int16_t>(dyi);
    s->dy[voted][1] = static_cast<int16_t>(dyj);
    s->dx[voted][0] = static_cast<int16_t>(dxi);
    s->dx[voted][1] = static_cast<int16_t>(dxj);
    const int score = s->sorted[p].first & 255;
    s->voteScore[voted] = static_cast<uint8_t>(score);
    sum += score & -pass;
    voted += pass;
  }
  *visitedSum += sum;
  return voted;
}

// The voted records' translation bins per axis and their ranges (a
// translation beyond the counters casts no vote on that axis).
void Bins(FastSearch* s, int voted, VoteRanges* ranges) {
  int leastY = INT_MAX, greatestY = INT_MIN, leastX = INT_MAX, greatestX = INT_MIN;
  for (int k = 0; k < voted; ++k) {
    const int ty = ((s->dy[k][0] + s->dy[k][1]) >> 1) + kVoteBias;
    const int tx = ((s->dx[k][0] + s->dx[k][1]) >> 1) + kVoteBias;
    const bool rowIn = ty >= 0 && ty < kVoteBins, columnIn = tx >= 0 && tx < kVoteBins;
    s->voteY[k] = rowIn ? static_cast<int16_t>(ty) : kNoBin;
    s->voteX[k] = columnIn ? static_cast<int16_t>(tx) : kNoBin;
    if (rowIn) {
      leastY = std::min(leastY, ty);
      greatestY = std::max(greatestY, ty);
    }
    if (columnIn) {
      leastX = std::min(leastX, tx);
      greatestX = std::max(greatestX, tx);
    }
  }
  *ranges = {leastY, greatestY, leastX, greatestX};
}

// The winning row and column translations of the voted records; false when
// none of them cast a vote.
bool Translation(FastSearch* s, int voted, const VoteRanges& ranges, int* shiftY, int* shiftX) {
  if (ranges.leastY == INT_MAX && ranges.leastX == INT_MAX) return false;
#if FPALG_X86_64
  if (s->path >= CodePath::kAvx512 && voted <= kWideVoteLanes) {
    *shiftY = FastShiftAvx512(s->voteY, voted, ranges.leastY, ranges.greatestY);
    *shiftX = FastShiftAvx512(s->voteX, voted, ranges.leastX, ranges.greatestX);
    return true;
  }
  if (s->path >= CodePath::kAvx512) {
    ManyVotesShiftAvx512(s, voted, ranges, shiftY, shiftX);
    return true;
  }
#endif
  if (voted >= kBankedVotes && !s->banksClean) {
    std::fill(s->rowVotes + kVoteBins, std::end(s->rowVotes), 0u);
    std::fill(s->columnVotes + kVoteBins, std::end(s->columnVotes), 0u);
    s->banksClean = true;
  }
  *shiftY = FastShift(s->voteY, voted, ranges.leastY, ranges.greatestY, s->rowVotes, s->tried);
  *shiftX = FastShift(s->voteX, voted, ranges.leastX, ranges.greatestX, s->columnVotes, s->tried);
  return true;
}

// Score sum of the voted records over the best kBoundSpan consecutive blocks
// of one axis; `d` holds each record's differences at its two correspondences.
int AxisBound(const FastSearch& s, const int16_t (*d)[2], int voted, int32_t* blocks) {
  int least = kBoundBlocks, greatest = -1;
  for (int k = 0; k < voted; ++k) {
    const int t = ((d[k][0] + d[k][1]) >> 1) + kBoundBias;
    const int b = std::clamp(t >> kBoundBlockShift, 0, kBoundBlocks - 1);
    blocks[b] += s.voteScore[k];
    least = std::min(least, b);
    greatest = std::max(greatest, b);
  }
  int32_t best = 0, sum = 0;
  for (int b = least; b < least + kBoundSpan - 1; ++b) sum += blocks[b];
  for (int b = least; b <= greatest; ++b) {
    sum += blocks[b + kBoundSpan - 1];
    best = std::max(best, sum);
    sum -= blocks[b];
    blocks[b] = 0;
  }
  return best;
}

// Whether the survivors of a trial can sum to `need`, whatever shift the
// vote picks: both differences of a survivor lie within T_d of the shift on
// each axis, so their halved sum does as well, and those 2 T_d + 1 values
// fall into at most kBoundSpan consecutive blocks (clamping the blocks at
// the ends only merges them). Always true when the tolerance is wider.
bool ShiftFreeBoundReaches(FastSearch* s, int voted, int td, int need) {
  if (2 * td > (kBoundSpan - 1) << kBoundBlockShift) return true;
  return AxisBound(*s, s->dy, voted, s->boundY) >= need && AxisBound(*s, s->dx, voted, s->boundX) >= need;
}

// Whether the trial's survivors can sum to `need` by the shift-free blocks.
// On the AVX-512 path no bound pays here: the vote and the position check
// in lanes cost about what a bound over the voters does, the survivors' sum
// that follows stops every trial such a bound would (it is never above the
// bound), and the group bound has already stopped most trials. Nor does it
// pay for trials with many votes (unrelated dense sets), which go straight
// to the vote.
bool TrialBoundReaches(FastSearch* s, int voted, int td, int need) {
  if (s->path >= CodePath::kAvx512) return true;
  return voted > kBoundedVotes || ShiftFreeBoundReaches(s, voted, td, need);
}

// The position check without branches: the survivors (in the order
// visited) and the sum of their scores.
int PositionCheck(FastSearch* s, int voted, int td, int shiftY, int shiftX, int* survivorSum) {
  const unsigned window = static_cast<unsigned>(2 * td);
  int count = 0, sum = 0;
  for (int k = 0; k < voted; ++k) {
    const int inside = (static_cast<unsigned>(s->dy[k][0] - shiftY + td) <= window) &
                       (static_cast<unsigned>(s->dy[k][1] - shiftY + td) <= window) &
                       (static_cast<unsigned>(s->dx[k][0] - shiftX + td) <= window) &
                       (static_cast<unsigned>(s->dx[k][1] - shiftX + td) <= window);
    s->survivors[count] = s->votedAt[k];
    s->survivorWord[count] = s->voterWord[k];
    s->survivorScore[count] = s->voteScore[k];
    count += inside;
    sum += s->voteScore[k] & -inside;
  }
  *survivorSum = sum;
  return count;
}

// Trial r; a trial whose visited or surviving scores sum to less than `need`
// cannot beat the best score and is abandoned with 0.
// The turn of one trial: its factors, and whether the whole line set was
// turned into ly, lx (else each voter's two line minutiae are turned alone).
struct Turn {
  int32_t cs, sn;
  bool table;
};

inline void Turned(const FastSearch& s, const Turn& t, int l, int* y, int* x) {
  if (t.table) {
    *y = s.ly[l];
    *x = s.lx[l];
    return;
  }
  const int32_t dy = s.ly0[l] - s.centreY, dx = s.lx0[l] - s.centreX;
  *y = static_cast<int16_t>(s.centreY + ((t.cs * dy - t.sn * dx) >> kRotationShift));
  *x = static_cast<int16_t>(s.centreX + ((t.cs * dx + t.sn * dy) >> kRotationShift));
}

// The voters among sorted[from..to), those with bit d of their vote bits:
// their row and column differences at both correspondences, as Visit
// writes them. Returns the new count.
int VisitVoters(FastSearch* s, int from, int to, int d, const Turn& t, int voted) {
  for (int p = from; p < to; ++p) {
    if (!((s->voteBits[p] >> d) & 1)) continue;
    const uint32_t w1 = s->sorted[p].second;
    const int vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
    int yi, xi, yj, xj;
    Turned(*s, t, li, &yi, &xi);
    Turned(*s, t, lj, &yj, &xj);
    s->votedAt[voted] = s->sorted[p].index;
    s->voterWord[voted] = w1;
    s->dy[voted][0] = static_cast<int16_t>(s->vy[vi] - yi);
    s->dy[voted][1] = static_cast<int16_t>(s->vy[vj] - yj);
    s->dx[voted][0] = static_cast<int16_t>(s->vx[vi] - xi);
    s->dx[voted][1] = static_cast<int16_t>(s->vx[vj] - xj);
    s->voteScore[voted] = static_cast<uint8_t>(s->sorted[p].first & 255);
    ++voted;
  }
  return voted;
}

// Trial r's voters from the vote bits when there are any, else by visiting
// every record of the 2 T_a + 1 groups; *visitedSum gets their scores.
int Voters(const PassView& view, int r, FastSearch* s, int* visitedSum) {
  const int td = view.lenTolerance;
  const int ta = view.angleTolerance;
  const int* start = s->bucketStart;
  int voted = 0;
  if (s->haveVoteBits) {
    // turning the whole set pays when the voters' minutiae are more than it
    const Turn t{Glb_Cos16384[Mod240(kFullTurn - r)], Glb_Sin16384[Mod240(kFullTurn - r)],
                 2 * s->voterCount[r] > s->lineMinutiae};
    if (t.table) RotateLines(s, r);
    for (int e = -ta; e <= ta; ++e) {
      const int q = Mod240(r + e);
      voted = VisitVoters(s, start[q], start[q + 1], ta - e, t, voted);
    }
    *visitedSum = s->bound[r];
    return voted;
  }
  RotateLines(s, r);
  // the groups r - T_a .. r + T_a are consecutive in the sorted records
  const int first = r - ta, last = r + ta;
  if (first < 0) {
    voted = Visit(s, start[first + kRotations], start[kRotations], td, voted, visitedSum);
    voted = Visit(s, start[0], start[last + 1], td, voted, visitedSum);
  } else if (last >= kRotations) {
    voted = Visit(s, start[first], start[kRotations], td, voted, visitedSum);
    voted = Visit(s, start[0], start[last - kRotations + 1], td, voted, visitedSum);
  } else {
    voted = Visit(s, start[first], start[last + 1], td, voted, visitedSum);
  }
  return voted;
}

int Trial(const PassView& view, int r, int need, FastSearch* s) {
  const int td = view.lenTolerance;
  // the group's shared bound first: it rules out most trials before their visit
  if (need > 0 && !GroupReaches(view, r / kBoundGroup, need, s)) {
    ++s->counts.trialsBounded;
    return 0;
  }
  int visitedSum = 0, voted = 0;
  VoteRanges ranges;
  bool binned = false;  // voteY, voteX and ranges filled by the visit
#if FPALG_X86_64
  if (s->haveVoteBits && s->path >= CodePath::kAvx512) {
    voted = VotersAvx512(view, r, s, &ranges);
    visitedSum = s->bound[r];
    binned = true;
  }
#endif
  if (!binned) voted = Voters(view, r, s, &visitedSum);
  if (voted == 0 || visitedSum < need) return 0;
  // the bound rarely prunes a trial with many votes (unrelated dense sets),
  // so those go straight to the vote
  if (need > 0 && !TrialBoundReaches(s, voted, td, need)) {
    ++s->counts.trialsBounded;
    return 0;
  }

  int shiftY = 0, shiftX = 0;
  if (!binned) Bins(s, voted, &ranges);
  if (!Translation(s, voted, ranges, &shiftY, &shiftX)) return 0;  // no vote: every record is flagged
  int survivorSum = 0;
#if FPALG_X86_64
  const int survivorCount = s->path >= CodePath::kAvx512 ? PositionCheckAvx512(s, voted, td, shiftY, shiftX, &survivorSum)
                                                         : PositionCheck(s, voted, td, shiftY, shiftX, &survivorSum);
#else
  const int survivorCount = PositionCheck(s, voted, td, shiftY, shiftX, &survivorSum);
#endif
  if (survivorSum < need) {
    ++s->counts.trialsBounded;
    return 0;
  }
  return TrialScore(view, ResolvedSum(view, s, survivorCount, {r, shiftY, shiftX, need}));
}

}  // namespace

void PrepareFastSearch(const PassView& view, FastSearch* s, const uint8_t* givenKeys) {
  s->recordCount = view.recordCount;
  s->runsReady = false;
  const _xMinutiae& V = *view.vectorSet;
  const _xMinutiae& L = *view.lineSet;
  for (int k = 0; k < V.count; ++k) {
    s->vy[k] = V.minutiae[k].y;
    s->vx[k] = V.minutiae[k].x;
  }
  s->lineMinutiae = L.count;
  int minY = INT_MAX, maxY = INT_MIN, minX = INT_MAX, maxX = INT_MIN;
  for (int k = 0; k < L.count; ++k) {
    s->ly0[k] = L.minutiae[k].y;
    s->lx0[k] = L.minutiae[k].x;
    minY = std::min<int>(minY, s->ly0[k]);
    maxY = std::max<int>(maxY, s->ly0[k]);
    minX = std::min<int>(minX, s->lx0[k]);
    maxX = std::max<int>(maxX, s->lx0[k]);
  }
  s->centreY = L.count ? (minY + maxY) >> 1 : 0;
  s->centreX = L.count ? (minX + maxX) >> 1 : 0;
  const auto pack = [](int y, int x) { return static_cast<int32_t>(static_cast<uint16_t>(y) | static_cast<uint32_t>(x) << 16); };
  for (int k = 0; k < V.count; ++k) s->vectorPacked[k] = pack(s->vy[k], s->vx[k]);
  for (int k = 0; k < L.count; ++k) s->linePacked[k] = pack(s->ly0[k] - s->centreY, s->lx0[k] - s->centreX);

  // counting sort by key, stable, and the score sum of every key
  // (the counts and running sums in locals: through the scratch, each step
  // of the running sum would wait for the last one's store)
  uint8_t* keys = s->keys;
  const int n = view.recordCount;
  const xVerifyMatch* records = view.records;
  int count[kRotations] = {};
  for (int k = 0; k < n; ++k) {
    const int key = givenKeys ? givenKeys[k] : KeyOf(records[k], view);
    keys[k] = static_cast<uint8_t>(key);
    ++count[key];
  }
  int next[kRotations];
  int run = 0;
  for (int q = 0; q < kRotations; ++q) {
    next[q] = run;
    s->bucketStart[q] = run;
    run += count[q];
  }
  s->bucketStart[kRotations] = run;
  if (n > s->markClean) {
    std::fill(s->survivorMark + s->markClean, s->survivorMark + n + 8, static_cast<uint8_t>(0));
    s->markClean = n;
  }
  const bool packed = s->path >= CodePath::kAvx512;
  for (int k = 0; k < n; ++k) {
    const int p = next[keys[k]]++;
    const xVerifyMatch r = records[k];
    s->sorted[p] = {r.first, r.second, static_cast<uint32_t>(k)};
    if (!packed) continue;
    s->sortedKey[p] = keys[k];
    s->sortedScore[p] = static_cast<uint8_t>(r.first & 255);
  }
  s->packsReady = false;
  VoterBounds(view, s);
  // the records' packed minutiae in sorted order, unless the voter pass
  // made them on its way
  for (int p = 0; packed && !s->packsReady && p < view.recordCount; ++p) {
    const uint32_t w1 = s->sorted[p].second;
    s->packVi[p] = s->vectorPacked[w1 >> 24];
    s->packVj[p] = s->vectorPacked[(w1 >> 16) & 255];
    s->packLi[p] = s->linePacked[(w1 >> 8) & 255];
    s->packLj[p] = s->linePacked[w1 & 255];
  }
  // the groups' bounds of the last pass no longer hold
  if (++s->passStamp == 0) {
    std::fill(std::begin(s->groupStamp), std::end(s->groupStamp), 0u);
    s->passStamp = 1;
  }
}

void InitFastSearch(FastSearch* s) {
  std::fill(s->rowVotes, s->rowVotes + kVoteBins, 0u);
  std::fill(s->columnVotes, s->columnVotes + kVoteBins, 0u);
  s->banksClean = false;
  std::fill(std::begin(s->tried), std::end(s->tried), static_cast<uint8_t>(0));
  std::fill(std::begin(s->boundY), std::end(s->boundY), 0);
  std::fill(std::begin(s->boundX), std::end(s->boundX), 0);
  std::fill(std::begin(s->entryOf), std::end(s->entryOf), kNoEntry);
  for (auto& side : s->placeSupport) std::fill(std::begin(side), std::end(side), 0);
  std::fill(std::begin(s->map), std::end(s->map), static_cast<uint8_t>(kNoMatch));
  s->markClean = 0;
  s->bestClean = false;
  s->runsReady = false;
  s->counts = FastSearch::Counts{};
  s->groupCounts = FastSearch::GroupCounts{};
  s->packsReady = false;
  std::fill(std::begin(s->vectorPacked), std::end(s->vectorPacked), 0);
  std::fill(std::begin(s->linePacked), std::end(s->linePacked), 0);
  s->path = BestCodePath();
  s->passStamp = 0;
  std::fill(std::begin(s->groupStamp), std::end(s->groupStamp), 0u);
}

int FastTrial(const PassView& view, int r, FastSearch* search) { return Trial(view, r, 0, search); }

int KeyWindowBound(const PassView& view, uint8_t* keys) {
  int keySum[kRotations] = {};
  for (int k = 0; k < view.recordCount; ++k) {
    const int key = KeyOf(view.records[k], view);
    keys[k] = static_cast<uint8_t>(key);
    keySum[key] += view.records[k].first & 255;
  }
  const int ta = view.angleTolerance;
  int sum = 0;
  for (int d = -ta; d <= ta; ++d) sum += keySum[Mod240(d)];
  int best = sum;
  for (int r = 1; r < kRotations; ++r) {
    sum += keySum[Mod240(r + ta)] - keySum[Mod240(r - ta - 1)];
    best = std::max(best, sum);
  }
  return best;
}

int VisitedScore(const PassView& view, int r, FastSearch* s) {
  RotateLines(s, r);
  const int* start = s->bucketStart;
  int visitedSum = 0, voted = 0;
  for (int d = -view.angleTolerance; d <= view.angleTolerance; ++d) {
    const int q = Mod240(r + d);
    voted = Visit(s, start[q], start[q + 1], view.lenTolerance, voted, &visitedSum);
  }
  return visitedSum;
}

int FastPassScore(const PassView& view, int floor, FastSearch* s) {
  int best = floor;
  s->counts.rotations += kRotations;
  if (view.recordCount == 0) {
    s->counts.rotationsBounded += kRotations;
    return best;
  }
  int need = MinSumToBeat(view, best);
  // rotations by decreasing bound (the lowest rotation first on ties), as
  // long as they can win; sorted only once the caps let a trial start
  uint8_t order[kRotations];
  int size = 0;
  for (int r = 0; r < kRotations; ++r) size += s->bound[r] >= need;
  s->counts.rotationsBounded += kRotations - size;
  // no trial confirms more than one record per vector pair (see
  // ConfirmedCap), each of at most kMaxRecordScore; the finer cap costs two
  // looks at each record, so it is worked out only once the best score
  // comes near the coarse one
  int cap = kMaxRecordScore * std::min(view.vectorCount, view.lineCount);
  bool fineCap = false;
  const auto capped = [&] {
    if (!fineCap && 2 * best >= TrialScore(view, cap)) {
      cap = std::min(cap, ConfirmedCap(view, s));
      fineCap = true;
    }
    return need > cap;
  };
  if (capped()) {
    s->counts.rotationsBounded += size;
    return best;
  }
  RotationsByBound(s->bound, need, order);
  for (int k = 0; k < size; ++k) {
    const int r = order[k];
    if (s->bound[r] < need) {  // nor can any later one
      s->counts.rotationsBounded += size - k;
      break;
    }
    ++s->counts.trials;
    const int score = Trial(view, r, need, s);
    if (score > best) {
      best = score;
      need = MinSumToBeat(view, best);
      if (capped()) {  // no trial can confirm that much
        s->counts.rotationsBounded += size - k - 1;
        break;
      }
    }
  }
  return best;
}

}  // namespace fpalg::match
