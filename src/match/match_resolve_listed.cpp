// SPDX-License-Identifier: Apache-2.0
// For a trial with many survivors: its candidate lists from the first
// survivors in record order, and a cap on what it can confirm from the best
// records of the vector pairs whose two minutiae are both listed. Reads the
// survivors, the records and their rotation keys; writes the pass's runs of
// vector pairs (once).
//
// The lists. They take the correspondences of the survivors in record order
// until they hold kCandidateStop. The survivors come by rotation key group
// (the 2 T_a + 1 groups around the trial's rotation, in that order), each
// group in record order, so the groups' bounds are found by bisection on the
// key, and merging the groups' heads gives the survivors in record order:
// the lists need only the first of them.
//
// The cap. The map confirms a record only when both its correspondences are
// listed, so only records whose two vector minutiae both occur in the
// lists. Two confirmed records with the same vector minutiae in the same
// order map them to the same line minutiae, so they are the same record (a
// pass writes each once); in the two orders they would be (i, j, a, b) and
// (j, i, b, a), and when every record has li < lj not both exist. So the
// trial confirms at most the best record score per pair of listed vector
// minutiae and order (per pair when li < lj throughout), summed. A pass
// writes the records of a vector pair together, in runs, so each run's best
// score per order is found once per pass. In dense sets of one direction the
// lists fill within the first few vector pairs: a dozen or two listed
// vector minutiae, among them a few dozen selected pairs.
#include <algorithm>
#include <climits>
#include <cstring>

#include "extract/geometry/geometry.h"
#include "match/match_trial.h"

namespace fpalg::match {

namespace {

// Below this many survivors the lists and the resolution are cheap anyway.
constexpr int kManySurvivors = 1024;

// The runs of one vector pair in record order; -1 (unusable) for a record
// of one minutia twice or beyond the set, or more than kMaxRuns runs.
int ScanRuns(const PassView& view, FastSearch* s) {
  s->lowerFirst = true;
  int runs = 0;
  uint32_t last = ~0u;
  for (int k = 0; k < view.recordCount; ++k) {
    const uint32_t w1 = view.records[k].second;
    const uint32_t vi = w1 >> 24, vj = (w1 >> 16) & 255;
    if (vi == vj || vi >= kMaxMinutiae || vj >= kMaxMinutiae) return -1;
    s->lowerFirst &= ((w1 >> 8) & 255) < (w1 & 255);
    const uint32_t pair = std::min(vi, vj) << 8 | std::max(vi, vj);
    const uint8_t score = static_cast<uint8_t>(view.records[k].first & 255);
    if (pair == last) {
      uint8_t& best = s->runBest[runs - 1][vi > vj];
      best = std::max(best, score);
      continue;
    }
    if (runs == kMaxRuns) return -1;
    s->runBest[runs][vi > vj] = score;
    s->runBest[runs][vi < vj] = 0;
    s->runStart[runs] = static_cast<uint32_t>(k);
    s->runFirst[runs] = static_cast<uint8_t>(pair >> 8);
    s->runSecond[runs] = static_cast<uint8_t>(pair & 255);
    ++runs;
    last = pair;
  }
  return runs;
}

}  // namespace

// The runs of one vector pair in record order and, per vector minutia, the
// runs that touch it. Unusable when there are more than kMaxRuns.
void DeriveRuns(const PassView& view, FastSearch* s) {
  s->runsReady = true;
  s->runsUsable = false;
#if FPALG_X86_64
  const int runs = s->path >= CodePath::kAvx512 ? ScanRunsAvx512(view, s) : ScanRuns(view, s);
#else
  const int runs = ScanRuns(view, s);
#endif
  if (runs < 0) return;
  s->runStart[runs] = static_cast<uint32_t>(view.recordCount);
  s->runCount = runs;
  std::fill(s->runsFrom, s->runsFrom + kMaxMinutiae + 1, 0);
  for (int k = 0; k < runs; ++k) {
    ++s->runsFrom[s->runFirst[k] + 1];
    ++s->runsFrom[s->runSecond[k] + 1];
  }
  for (int a = 0; a < kMaxMinutiae; ++a) s->runsFrom[a + 1] += s->runsFrom[a];
  int next[kMaxMinutiae];
  std::copy(s->runsFrom, s->runsFrom + kMaxMinutiae, next);
  for (int k = 0; k < runs; ++k) {
    s->runsOf[next[s->runFirst[k]]++] = static_cast<uint16_t>(k);
    s->runsOf[next[s->runSecond[k]]++] = static_cast<uint16_t>(k);
  }
  s->runsUsable = true;
}

namespace {

// The trial's rotation and angle tolerance.
struct TrialAt {
  int r, ta;
};

// The lists from the first of the records indices[0..count), in record
// order. A record's group is its key's offset from r - T_a, which does not
// decrease along them, so the groups' bounds are found by bisection. Then
// windows of record indices from the start (each twice the last): each
// group's records in the window (one stretch, by bisection) are marked one
// byte per record and read back in order until the lists are full; marks
// are cleared again.
int ListByGroups(const PassView& view, FastSearch* s, const uint32_t* indices, int count, const TrialAt& t,
                 uint16_t* entries, int* support) {
  const int groups = 2 * t.ta + 1;
  const auto group = [&](int p) { return Mod240(s->keys[indices[p]] - (t.r - t.ta)); };
  int head[kVoteSpan], end[kVoteSpan];
  for (int g = 0, lo = 0; g < groups; ++g) {
    int a = lo, b = count;  // the first of a later group
    while (a < b) {
      const int mid = a + (b - a) / 2;
      if (group(mid) > g) {
        b = mid;
      } else {
        a = mid + 1;
      }
    }
    head[g] = lo;
    end[g] = lo = a;
  }
  constexpr uint32_t kFirstWindow = 2048;
  uint8_t* mark = s->survivorMark;
  const uint32_t records = static_cast<uint32_t>(view.recordCount);
  int entryCount = 0;
  bool growing = true;
  for (uint32_t from = 0, to = kFirstWindow; growing && from < records; from = to, to *= 2) {
    const uint32_t stop = std::min(to, records);
    uint32_t least = stop, greatest = from;  // of the marked ones
    for (int g = 0; g < groups; ++g) {
      const int last = static_cast<int>(std::lower_bound(indices + head[g], indices + end[g], stop) - indices);
      if (last == head[g]) continue;
      // a group's stretch is in record order: its ends are its least and greatest
      least = std::min(least, indices[head[g]]);
      greatest = std::max(greatest, indices[last - 1]);
      for (int p = head[g]; p < last; ++p) mark[indices[p]] = 1;
      head[g] = last;
    }
    if (least == stop) continue;
    growing = AddMarked(view, s, mark, least, greatest, entries, support, &entryCount);
  }
  return entryCount;
}

// The best record score per vector pair (and order unless li < lj
// throughout) over the pairs of listed vector minutiae, summed.
int PairsBound(const FastSearch& s, const uint16_t* entries, int entryCount) {
  bool listed[kMaxMinutiae] = {};
  uint8_t vectors[kMaxMinutiae];
  int count = 0;
  for (int e = 0; e < entryCount; ++e) {
    const int v = entries[e] / kMaxMinutiae;
    if (!listed[v]) vectors[count++] = static_cast<uint8_t>(v);
    listed[v] = true;
  }
  int bound = 0;
  for (int n = 0; n < count; ++n) {
    const int a = vectors[n];
    for (int q = s.runsFrom[a]; q < s.runsFrom[a + 1]; ++q) {
      const int run = s.runsOf[q];
      const int b = s.runFirst[run] == a ? s.runSecond[run] : s.runFirst[run];
      if (!listed[b] || b < a) continue;  // each pair once, from its lower minutia
      const uint8_t* best = s.runBest[run];
      bound += s.lowerFirst ? std::max(best[0], best[1]) : best[0] + best[1];
    }
  }
  return bound;
}

}  // namespace

bool ListedPairsBound(const PassView& view, FastSearch* s, int count, const TrialPlace& at, uint16_t* entries,
                      int* support, int* entryCount, int* bound) {
  if (count < kManySurvivors || 2 * view.angleTolerance + 1 > kVoteSpan) return false;
  const TrialAt t{at.r, view.angleTolerance};
  *entryCount = ListByGroups(view, s, s->survivors, count, t, entries, support);
  *bound = INT_MAX;  // every sum counts: no cap needed
  if (at.need <= 0) return true;
  if (!s->runsReady) DeriveRuns(view, s);
  if (s->runsUsable) *bound = PairsBound(*s, entries, *entryCount);
  return true;
}

}  // namespace fpalg::match
