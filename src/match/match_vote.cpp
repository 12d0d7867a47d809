// SPDX-License-Identifier: Apache-2.0
// The translation vote of a fast trial: the winner of the nine-counter
// sliding sum over the voted translation bins, as WinningShift defines it,
// evaluated only where the sum can rise. Reads the bins; leaves the
// counters and marks it uses zero again.
#include <algorithm>

#include "match/match_trial.h"

namespace fpalg::match {

namespace {

// Up to this many votes the windows are counted from the list directly.
constexpr int kFewVotes = 24;

// Votes among t[0..k) that fall into bins a..b.
inline int VotesIn(const int16_t* t, int k, int a, int b) {
  int n = 0;
  for (int j = 0; j < k; ++j) n += (t[j] >= a) & (t[j] <= b);
  return n;
}

// Clears the counters of the listed bins, which lie in least..greatest: the
// whole span when it is shorter than the list.
void ClearCounters(const int16_t* t, int k, int least, int greatest, uint32_t* counters) {
  if (greatest - least < k) {
    std::fill(counters + least, counters + greatest + 1, 0u);
    return;
  }
  for (int j = 0; j < k; ++j)
    if (t[j] != kNoBin) counters[t[j]] = 0;
}

// The sliding sum moved across lo..hi one bin at a time, as WinningShift
// defines the winner.
int SlidingShift(int lo, int hi, const uint32_t* counters) {
  uint32_t sum = 0;
  for (int b = lo - kVoteHalfWindow; b <= lo + kVoteHalfWindow; ++b) sum += counters[b];
  int winner = lo;
  uint32_t bestSum = sum;
  for (int c = lo + 1; c <= hi; ++c) {
    sum += counters[c + kVoteHalfWindow] - counters[c - kVoteHalfWindow - 1];
    if (sum > bestSum) {
      winner = c;
      bestSum = sum;
    }
  }
  return winner - kVoteBias;
}

// Winner of the sliding sum as WinningShift gives it. The sum can rise only
// at the range start and four bins before a voted bin, so only those places
// are evaluated: by counting the listed bins when few records voted, else
// from counters (built here and cleared again).
}  // namespace

int FastShift(const int16_t* t, int k, int least, int greatest, uint32_t* counters, uint8_t* tried) {
  const int lo = std::max(least, kVoteHalfWindow + 1);
  const int hi = std::min(greatest, kVoteBins - kVoteHalfWindow - 1);
  if (lo > hi) return 0;
  const bool few = k <= kFewVotes;
  if (k >= kBankedVotes) {
    for (int j = 0; j < k; ++j)
      if (t[j] != kNoBin) ++counters[(j % kVoteBanks) * kVoteBins + t[j]];
    for (int b = least; b <= greatest; ++b)
      for (int bank = 1; bank < kVoteBanks; ++bank) {
        counters[b] += counters[bank * kVoteBins + b];
        counters[bank * kVoteBins + b] = 0;
      }
  } else if (!few) {
    for (int j = 0; j < k; ++j)
      if (t[j] != kNoBin) ++counters[t[j]];
  }
  if (!few) {
    // a narrow range is cheaper to slide over than the candidates one by one
    if (hi - lo < kVoteHalfWindow * 2 * k) {
      const int shift = SlidingShift(lo, hi, counters);
      ClearCounters(t, k, least, greatest, counters);
      return shift;
    }
  }
  const auto sumAt = [&](int c) {
    if (few) return VotesIn(t, k, c - kVoteHalfWindow, c + kVoteHalfWindow);
    int sum = 0;
    for (int b = c - kVoteHalfWindow; b <= c + kVoteHalfWindow; ++b) sum += static_cast<int>(counters[b]);
    return sum;
  };
  int winner = lo;
  int bestSum = sumAt(lo);
  for (int i = 0; i < k; ++i) {
    const int c = t[i] - kVoteHalfWindow;
    if (c <= lo || c > hi || tried[c]) continue;
    tried[c] = 1;
    const int sum = sumAt(c);
    if (sum > bestSum || (sum == bestSum && c < winner)) {
      winner = c;
      bestSum = sum;
    }
  }
  for (int i = 0; i < k; ++i) {
    const int c = t[i] - kVoteHalfWindow;
    if (c > lo && c <= hi) tried[c] = 0;
  }
  if (!few) ClearCounters(t, k, least, greatest, counters);
  return winner - kVoteBias;
}


}  // namespace fpalg::match
