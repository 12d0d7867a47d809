// SPDX-License-Identifier: Apache-2.0
// The translation vote of a trial with many voters (AVX-512): each vote's
// counter worked out in lanes, the votes counted one at a time into sets of
// 16-bit counters by turns, then the sliding sum over the counts as
// WinningShift defines the winner. Both axes at once (one counter per pair
// of a row and a column bin) when both ranges are narrow, as the dense sets
// of one direction give them. Reads voteY and voteX; uses voteCounts.
#include "extract/avx512_intrinsics.h"
#include "match/match_trial.h"

#if FPALG_X86_64
#include <algorithm>

namespace fpalg::match {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

namespace {

// The first n of 32 lanes.
inline __mmask32 Lanes32(int n) { return n >= 32 ? 0xFFFFFFFFu : n <= 0 ? 0u : (1u << n) - 1; }

}  // namespace

namespace {

// Moves the sliding sum over at[b], b in [lo - 4, hi + 4], as WinningShift
// defines the winner.
int SlideOver(const uint32_t* at, int lo, int hi) {
  uint32_t sum = 0;
  for (int b = lo - kVoteHalfWindow; b <= lo + kVoteHalfWindow; ++b) sum += at[b];
  int winner = lo;
  uint32_t bestSum = sum;
  for (int c = lo + 1; c <= hi; ++c) {
    sum += at[c + kVoteHalfWindow] - at[c - kVoteHalfWindow - 1];
    if (sum > bestSum) {
      winner = c;
      bestSum = sum;
    }
  }
  return winner - kVoteBias;
}

}  // namespace

// Many votes: each vote's counter place worked out in
// lanes (kNoBin to a spare counter past the range), then the votes counted
// one at a time into kCountBanks sets of 16-bit counters by turns, so that
// votes for one bin, frequent in dense sets, need not wait for each other;
// no set counts more than a share of the records, which 16 bits hold.
FPALG_AVX512 int ManyShiftAvx512(const int16_t* t, int k, int least, int greatest, VoteCounts* bank) {
  constexpr int kCountBanks = kVoteCountBanks, kChunk = 1024;
  static_assert((kMaxRecords + kVoterSlack) / kCountBanks + 1 <= UINT16_MAX, "a bank's counts fit 16 bits");
  const int lo = std::max(least, kVoteHalfWindow + 1);
  const int hi = std::min(greatest, kVoteBins - kVoteHalfWindow - 1);
  if (lo > hi) return 0;
  // bank[n][kVoteHalfWindow + b - least] counts bin b; zero around the range,
  // the spare counter after the zeros
  constexpr int kStride = kVoteCountStride;
  const int span = greatest - least + 1, spare = span + 2 * kVoteHalfWindow;
  for (auto& b : *bank) std::fill(b, b + spare + 1, static_cast<uint16_t>(0));
  alignas(64) uint16_t place[kChunk + kCountBanks];
  const __m512i none = _mm512_set1_epi16(kNoBin);
  const __m512i offset = _mm512_set1_epi16(static_cast<int16_t>(kVoteHalfWindow - least));
  const __m512i away = _mm512_set1_epi16(static_cast<int16_t>(spare));
  for (int from = 0; from < k; from += kChunk) {
    const int n = std::min(kChunk, k - from);
    for (int j = 0; j < n; j += 32) {
      const __m512i v = _mm512_mask_loadu_epi16(none, Lanes32(n - j), t + from + j);
      const __mmask32 voted = _mm512_cmpneq_epi16_mask(v, none);
      _mm512_store_si512(place + j, _mm512_mask_blend_epi16(voted, away, _mm512_add_epi16(v, offset)));
    }
    const int whole = (n + kCountBanks - 1) / kCountBanks * kCountBanks;  // the tail's lanes hold the spare
    for (int j = 0; j < whole; j += kCountBanks)
      for (int b = 0; b < kCountBanks; ++b) ++(*bank)[b][place[j + b]];
  }
  uint32_t count[kStride];
  for (int c = 0; c < spare; ++c) {
    uint32_t sum = 0;
    for (const auto& b : *bank) sum += b[c];
    count[c] = sum;
  }
  return SlideOver(count + kVoteHalfWindow - least, lo, hi);
}

namespace {

// Both axes' votes counted at once, one counter per pair of a row and a
// column bin: cell (y, x) at y * (spanX + 1) + x, row spanY for a vote with
// no row bin and column spanX for one with no column bin. A row bin's votes
// are then its row's sum (the spare column included), a column bin's its
// column's; each axis's sliding sum as ManyShiftAvx512 moves it. The votes
// go to kBanks sets of counters in turn (the storage of voteCounts split
// evenly, so fewer sets take wider tables), the sets' cells then added
// sixteen at a time.
template <int kBanks>
FPALG_AVX512 void JointShiftsAvx512(FastSearch* s, int k, const VoteRanges& r, int* shiftY, int* shiftX) {
  constexpr int kChunk = 1024, kStride = kVoteCountBanks * kVoteCountStride / kBanks;
  static_assert((kMaxRecords + kVoterSlack) / kBanks + 1 <= UINT16_MAX, "a set's counts fit 16 bits");
  const int spanY = r.greatestY - r.leastY + 1, spanX = r.greatestX - r.leastX + 1;
  const int width = spanX + 1, cells = (spanY + 1) * width;
  uint16_t* bank = &s->voteCounts[0][0];
  for (int b = 0; b < kBanks; ++b) std::fill(bank + b * kStride, bank + b * kStride + cells, static_cast<uint16_t>(0));
  alignas(64) uint16_t place[kChunk + kBanks];
  const __m512i none = _mm512_set1_epi16(kNoBin);
  const __m512i leastY = _mm512_set1_epi16(static_cast<int16_t>(r.leastY));
  const __m512i leastX = _mm512_set1_epi16(static_cast<int16_t>(r.leastX));
  const __m512i spareY = _mm512_set1_epi16(static_cast<int16_t>(spanY)), spareX = _mm512_set1_epi16(static_cast<int16_t>(spanX));
  const __m512i rowStep = _mm512_set1_epi16(static_cast<int16_t>(width));
  for (int from = 0; from < k; from += kChunk) {
    const int n = std::min(kChunk, k - from);
    for (int j = 0; j < n; j += 32) {
      const __mmask32 live = Lanes32(n - j);
      // lanes past the voters count in the spare cell (spanY, spanX), never read
      const __m512i ty = _mm512_mask_loadu_epi16(none, live, s->voteY + from + j);
      const __m512i tx = _mm512_mask_loadu_epi16(none, live, s->voteX + from + j);
      const __m512i y = _mm512_mask_blend_epi16(_mm512_cmpneq_epi16_mask(ty, none), spareY, _mm512_sub_epi16(ty, leastY));
      const __m512i x = _mm512_mask_blend_epi16(_mm512_cmpneq_epi16_mask(tx, none), spareX, _mm512_sub_epi16(tx, leastX));
      _mm512_store_si512(place + j, _mm512_add_epi16(_mm512_mullo_epi16(y, rowStep), x));
    }
    const int whole = (n + kBanks - 1) / kBanks * kBanks;
    for (int j = 0; j < whole; j += kBanks)
      for (int b = 0; b < kBanks; ++b) ++bank[b * kStride + place[j + b]];
  }
  // count[kVoteHalfWindow + b - least] per axis, zero around the range
  // (and room for a whole vector past the columns)
  uint32_t rows[kVoteBins + 2 * kVoteHalfWindow] = {}, columns[kVoteBins + 2 * kVoteHalfWindow + 16] = {};
  for (int y = 0; y <= spanY; ++y) {
    __m512i rowSum = _mm512_setzero_si512();
    const uint16_t* line = bank + y * width;
    for (int x = 0; x < width; x += 16) {
      // the spare column (no column bin) counts for the row only, the
      // spare row (no row bin) for the columns only
      const __mmask16 in = static_cast<__mmask16>(width - x >= 16 ? 0xFFFF : (1u << (width - x)) - 1);
      const __mmask16 column =
          static_cast<__mmask16>(spanX - x >= 16 ? 0xFFFF : spanX - x <= 0 ? 0 : (1u << (spanX - x)) - 1);
      __m512i v = _mm512_setzero_si512();
      for (int b = 0; b < kBanks; ++b)
        v = _mm512_add_epi32(v, _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(in, line + b * kStride + x)));
      rowSum = _mm512_add_epi32(rowSum, v);
      uint32_t* c = columns + kVoteHalfWindow + x;
      _mm512_mask_storeu_epi32(c, column, _mm512_add_epi32(_mm512_maskz_loadu_epi32(column, c), v));
    }
    if (y < spanY) rows[kVoteHalfWindow + y] = static_cast<uint32_t>(_mm512_reduce_add_epi32(rowSum));
  }
  const auto shift = [](const uint32_t* count, int least, int greatest) {
    const int lo = std::max(least, kVoteHalfWindow + 1), hi = std::min(greatest, kVoteBins - kVoteHalfWindow - 1);
    return lo > hi ? 0 : SlideOver(count + kVoteHalfWindow - least, lo, hi);
  };
  *shiftY = shift(rows, r.leastY, r.greatestY);
  *shiftX = shift(columns, r.leastX, r.greatestX);
}

}  // namespace

void ManyVotesShiftAvx512(FastSearch* s, int voted, const VoteRanges& ranges, int* shiftY, int* shiftX) {
  // narrow ranges on both axes (dense sets of one direction): one count a voter
  // (eight sets of counters up to kVoteCountStride cells, else four of twice as many)
  if (ranges.leastY <= ranges.greatestY && ranges.leastX <= ranges.greatestX) {
    const int cells = (ranges.greatestY - ranges.leastY + 2) * (ranges.greatestX - ranges.leastX + 2);
    if (cells <= kVoteCountStride) {
      JointShiftsAvx512<kVoteCountBanks>(s, voted, ranges, shiftY, shiftX);
      return;
    }
    if (cells <= 2 * kVoteCountStride) {
      JointShiftsAvx512<kVoteCountBanks / 2>(s, voted, ranges, shiftY, shiftX);
      return;
    }
  }
  *shiftY = ManyShiftAvx512(s->voteY, voted, ranges.leastY, ranges.greatestY, &s->voteCounts);
  *shiftX = ManyShiftAvx512(s->voteX, voted, ranges.leastX, ranges.greatestX, &s->voteCounts);
}


}  // namespace fpalg::match

#endif
