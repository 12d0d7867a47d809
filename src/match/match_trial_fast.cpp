// The fast rotation search. A record's orientation check passes at exactly
// the rotations r with (oV - oL - r) mod 120 within the angle tolerance, so
// the records are grouped once per pass by that key and a trial visits only
// the 17 groups around r mod 120. A trial's score cannot exceed the score of
// the summed record scores it visits, so rotations are tried in decreasing
// order of that bound and the search stops when no bound can beat the best.
#include <algorithm>
#include <climits>

#include "extract/geometry/geometry.h"
#include "match/match_trial.h"

namespace fpalg::match {

namespace {

inline int Abs(int v) { return v < 0 ? -v : v; }

inline int KeyOf(uint32_t first) {
  const int oV = (first >> 16) & 255;
  const int oL = first >> 24;
  return ((oV - oL) % kHalfTurn + kHalfTurn) % kHalfTurn;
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

// Winner of the sliding sum as WinningShift gives it, evaluated only where
// the sum can rise: at the range start and four bins before a voted bin.
int FastShift(const uint32_t* counters, const FastSearch::Voted* voted, int count, bool rows,
              int least, int greatest) {
  const int lo = std::max(least, kVoteHalfWindow + 1);
  const int hi = std::min(greatest, kVoteBins - kVoteHalfWindow - 1);
  if (lo > hi) return 0;
  const auto sumAt = [&](int c) {
    uint32_t sum = 0;
    for (int t = c - kVoteHalfWindow; t <= c + kVoteHalfWindow; ++t) sum += counters[t];
    return sum;
  };
  int winner = lo;
  uint32_t bestSum = sumAt(lo);
  for (int k = 0; k < count; ++k) {
    const int c = (rows ? voted[k].ty : voted[k].tx) - kVoteHalfWindow;
    if (c <= lo || c > hi) continue;
    const uint32_t sum = sumAt(c);
    if (sum > bestSum || (sum == bestSum && c < winner)) {
      winner = c;
      bestSum = sum;
    }
  }
  return winner - kVoteBias;
}

// Steps 10 to 15 over the survivors (record order): the summed scores of the
// records that the one-to-one correspondence confirms.
int ResolvedSum(const PassView& view, FastSearch* s, int survivorCount) {
  const xVerifyMatch* records = view.records;
  const auto vectorKey = [](uint32_t w1) { return (w1 >> 24) * kMaxMinutiae + ((w1 >> 8) & 255); };
  const auto lineKey = [](uint32_t w1) { return ((w1 >> 16) & 255) * kMaxMinutiae + (w1 & 255); };
  int16_t* entryOf = s->entryOf;
  uint16_t entries[kCandidateCapacity];
  int support[kCandidateCapacity];
  int entryCount = 0;
  for (int k = 0; k < survivorCount && entryCount < kCandidateStop; ++k) {
    const uint32_t w1 = records[s->survivors[k]].second;
    for (const uint32_t key : {vectorKey(w1), lineKey(w1)}) {
      if (entryOf[key] >= 0) continue;
      entryOf[key] = static_cast<int16_t>(entryCount);
      support[entryCount] = 0;
      entries[entryCount++] = static_cast<uint16_t>(key);
    }
  }
  // support counts every survivor, also those after the lists stopped growing
  for (int k = 0; k < survivorCount; ++k) {
    const xVerifyMatch& m = records[s->survivors[k]];
    const int score = m.first & 255;
    const int e1 = entryOf[vectorKey(m.second)], e2 = entryOf[lineKey(m.second)];
    if (e1 >= 0) support[e1] += score;
    if (e2 >= 0) support[e2] += score;
  }
  for (int k = 0; k < entryCount; ++k) entryOf[entries[k]] = -1;

  // one line minutia per vector minutia: the greatest support, earliest on ties
  int16_t* bestV = s->bestOfVector;
  int16_t* bestL = s->bestOfLine;
  for (int k = 0; k < entryCount; ++k) bestV[entries[k] / kMaxMinutiae] = -1;
  for (int k = 0; k < entryCount; ++k) {
    int16_t& b = bestV[entries[k] / kMaxMinutiae];
    if (b < 0 || support[k] > support[b]) b = static_cast<int16_t>(k);
  }
  int kept = 0;
  for (int k = 0; k < entryCount; ++k) {
    if (bestV[entries[k] / kMaxMinutiae] != k) continue;
    support[kept] = support[k];
    entries[kept++] = entries[k];
  }
  entryCount = kept;
  // then one vector minutia per line minutia over the remaining entries
  for (int k = 0; k < entryCount; ++k) bestL[entries[k] % kMaxMinutiae] = -1;
  for (int k = 0; k < entryCount; ++k) {
    int16_t& b = bestL[entries[k] % kMaxMinutiae];
    if (b < 0 || support[k] > support[b]) b = static_cast<int16_t>(k);
  }
  uint8_t* map = s->map;
  for (int k = 0; k < entryCount; ++k) map[entries[k] / kMaxMinutiae] = kNoMatch;
  for (int k = 0; k < entryCount; ++k)
    if (bestL[entries[k] % kMaxMinutiae] == k) map[entries[k] / kMaxMinutiae] = entries[k] % kMaxMinutiae;

  int sum = 0;
  for (int k = 0; k < survivorCount; ++k) {
    const xVerifyMatch& m = records[s->survivors[k]];
    const uint32_t w1 = m.second;
    if (map[w1 >> 24] == ((w1 >> 8) & 255) && map[(w1 >> 16) & 255] == (w1 & 255)) sum += m.first & 255;
  }
  for (int k = 0; k < entryCount; ++k) map[entries[k] / kMaxMinutiae] = kNoMatch;
  return sum;
}

// Trial r; a trial whose visited scores cannot beat `best` (when best >= 0)
// is abandoned with 0.
int Trial(const PassView& view, int r, int best, FastSearch* s) {
  const int td = view.lenTolerance;
  const int ta = view.angleTolerance;
  RotateLines(s, r);
  const int16_t* vy = s->vy;
  const int16_t* vx = s->vx;
  const int16_t* ly = s->ly;
  const int16_t* lx = s->lx;

  int voted = 0, visitedSum = 0;
  int leastY = INT_MAX, greatestY = INT_MIN, leastX = INT_MAX, greatestX = INT_MIN;
  const int q = r % kHalfTurn;
  for (int d = -ta; d <= ta; ++d) {
    const int key = ((q + d) % kHalfTurn + kHalfTurn) % kHalfTurn;
    for (int p = s->bucketStart[key]; p < s->bucketStart[key + 1]; ++p) {
      const uint32_t w1 = s->sorted[p].second;
      const int vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
      const int dyi = vy[vi] - ly[li], dyj = vy[vj] - ly[lj];
      if (Abs(dyi - dyj) > td) continue;
      const int dxi = vx[vi] - lx[li], dxj = vx[vj] - lx[lj];
      if (Abs(dxi - dxj) > td) continue;
      const int ty = ((dyi + dyj) >> 1) + kVoteBias;
      const int tx = ((dxi + dxj) >> 1) + kVoteBias;
      s->voted[voted++] = {static_cast<uint32_t>(p), static_cast<int16_t>(ty), static_cast<int16_t>(tx)};
      visitedSum += s->sorted[p].first & 255;
      if (ty >= 0 && ty < kVoteBins) {
        ++s->rowVotes[ty];
        leastY = std::min(leastY, ty);
        greatestY = std::max(greatestY, ty);
      }
      if (tx >= 0 && tx < kVoteBins) {
        ++s->columnVotes[tx];
        leastX = std::min(leastX, tx);
        greatestX = std::max(greatestX, tx);
      }
    }
  }
  const bool anyVote = leastY != INT_MAX || leastX != INT_MAX;
  const bool hopeless = best >= 0 && TrialScore(view, visitedSum) <= best;
  int shiftY = 0, shiftX = 0;
  if (anyVote && !hopeless) {
    shiftY = FastShift(s->rowVotes, s->voted, voted, true, leastY, greatestY);
    shiftX = FastShift(s->columnVotes, s->voted, voted, false, leastX, greatestX);
  }
  for (int k = 0; k < voted; ++k) {
    const int ty = s->voted[k].ty, tx = s->voted[k].tx;
    if (ty >= 0 && ty < kVoteBins) s->rowVotes[ty] = 0;
    if (tx >= 0 && tx < kVoteBins) s->columnVotes[tx] = 0;
  }
  if (!anyVote || hopeless) return 0;

  int survivorCount = 0;
  for (int k = 0; k < voted; ++k) {
    const FastSearch::Sorted& rec = s->sorted[s->voted[k].position];
    const uint32_t w1 = rec.second;
    const int vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
    if (Abs(vy[vi] - ly[li] - shiftY) <= td && Abs(vy[vj] - ly[lj] - shiftY) <= td &&
        Abs(vx[vi] - lx[li] - shiftX) <= td && Abs(vx[vj] - lx[lj] - shiftX) <= td)
      s->survivors[survivorCount++] = rec.index;
  }
  // the candidate lists and their tie-breaks follow the record order
  std::sort(s->survivors, s->survivors + survivorCount);
  return TrialScore(view, ResolvedSum(view, s, survivorCount));
}

}  // namespace

void PrepareFastSearch(const PassView& view, FastSearch* s) {
  s->recordCount = view.recordCount;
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

  // counting sort by key, stable, and the score sum of every key
  int keySum[kHalfTurn] = {};
  std::fill(std::begin(s->bucketStart), std::end(s->bucketStart), 0);
  for (int k = 0; k < view.recordCount; ++k) {
    const int key = KeyOf(view.records[k].first);
    ++s->bucketStart[key + 1];
    keySum[key] += view.records[k].first & 255;
  }
  for (int q = 0; q < kHalfTurn; ++q) s->bucketStart[q + 1] += s->bucketStart[q];
  int next[kHalfTurn];
  std::copy(s->bucketStart, s->bucketStart + kHalfTurn, next);
  for (int k = 0; k < view.recordCount; ++k) {
    const int key = KeyOf(view.records[k].first);
    s->sorted[next[key]++] = {view.records[k].first, view.records[k].second, static_cast<uint32_t>(k)};
  }
  for (int q = 0; q < kHalfTurn; ++q) {
    int sum = 0;
    for (int d = -view.angleTolerance; d <= view.angleTolerance; ++d)
      sum += keySum[((q + d) % kHalfTurn + kHalfTurn) % kHalfTurn];
    s->bound[q] = sum;
  }
  std::fill(std::begin(s->rowVotes), std::end(s->rowVotes), 0u);
  std::fill(std::begin(s->columnVotes), std::end(s->columnVotes), 0u);
}

void InitFastSearch(FastSearch* s) {
  std::fill(std::begin(s->entryOf), std::end(s->entryOf), static_cast<int16_t>(-1));
  std::fill(std::begin(s->map), std::end(s->map), static_cast<uint8_t>(kNoMatch));
}

int FastTrial(const PassView& view, int r, FastSearch* search) { return Trial(view, r, -1, search); }

int FastPassScore(const PassView& view, int floor, FastSearch* s) {
  int best = floor;
  if (view.recordCount == 0) return best;
  int order[kHalfTurn];
  for (int q = 0; q < kHalfTurn; ++q) order[q] = q;
  std::sort(order, order + kHalfTurn, [&](int a, int b) {
    return s->bound[a] != s->bound[b] ? s->bound[a] > s->bound[b] : a < b;
  });
  for (int q : order) {
    if (TrialScore(view, s->bound[q]) <= best) break;  // nor can any later one
    best = std::max(best, Trial(view, q, best, s));
    best = std::max(best, Trial(view, q + kHalfTurn, best, s));
  }
  return best;
}

}  // namespace fpalg::match
