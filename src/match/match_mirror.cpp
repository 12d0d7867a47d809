// SPDX-License-Identifier: Apache-2.0
// One pass's pair-match records derived from those of the pass with the
// roles of the two sets swapped: the same pairs are selected in both, and a
// vector pair p and a line q agree (forward or reverse) exactly when q as a
// vector pair and p as a line agree in the same direction, with the same
// score, the same two correspondences and the orientation bytes swapped.
// Reads the computed pass's records with the notes the pair comparison left;
// writes the records, and their rotation keys, in the order the other pass's
// verifyVerifyData would. (The prepared comparison computes the pass with the
// entry as the vector set, against the probe's line index, and derives the
// other.)
#include <algorithm>

#include "match/match_driver.h"

namespace fpalg::match {

namespace {

// The derived pass's record of a computed one: orientation bytes
// swapped, line q's minutiae become the vector minutiae, in the order read.
xVerifyMatch Mirrored(const xVerifyMatch& r) {
  // first: the two orientation bytes above the score trade places
  const uint32_t f = r.first;
  const uint32_t first = (f >> 8 & 0xFF0000u) | (f << 8 & 0xFF000000u) | (f & 0xFFu);
  // second (vi, vj, li, lj from the top byte): forward reads (vi < vj) give
  // (li, lj, vi, vj), the two halves swapped; reverse ones (lj, li, vj, vi),
  // the bytes reversed
  const uint32_t w = r.second;
  const uint32_t halves = w << 16 | w >> 16;
  // chosen by a mask: the two reads come in no order a branch could learn
  const uint32_t forward = 0u - static_cast<uint32_t>((w >> 24) < (w >> 16 & 255));
  return {first, (halves & forward) | (__builtin_bswap32(w) & ~forward)};
}

// Groups up to this size are put in order by moving each record past the
// greater ones of its group; a larger one (crafted sets) is sorted.
constexpr uint32_t kFew = 24;

// A record's place in the derived pass as one ascending number: its group,
// then `within` (distinct within a group: one record per line of the other
// set and search direction), then its index, which only carries it along.
constexpr int kIndexBits = 17;
constexpr int kWithinBits = 29;
static_assert(kMaxRecords < (1 << kIndexBits), "a record index fits below `within`");
static_assert(2 * kAngleTolerance < (1 << (kWithinBits - kWithinOffsetShift)), "an angle offset fits into `within`");
static_assert(2 * kMaxSelectedPairs <= (1 << (64 - kWithinBits - kIndexBits)), "a group fits above `within`");

inline uint64_t PlaceKey(uint32_t group, uint32_t within, uint32_t index) {
  return static_cast<uint64_t>(group) << (kWithinBits + kIndexBits) | static_cast<uint64_t>(within) << kIndexBits |
         index;
}

}  // namespace

int CountMirrorGroups(const RecordNotes& notes, int count, int linePairs, int poolSize, MirrorScratch* m) {
  const int groups = 2 * linePairs;
  uint32_t* start = m->groupStart;
  std::fill(start, start + groups + 1, 0u);
  for (int k = 0; k < count; ++k) ++start[notes.group[k] + 1];
  uint32_t most = 0;
  for (int g = 0; g < groups; ++g) {
    most = std::max(most, start[g + 1]);
    start[g + 1] += start[g];
  }
  m->fewPerGroup = most <= kFew;
  // The derived pass's guard looks at the record count before each of its
  // vector pairs (the computed pass's lines, in pair order). That count only
  // grows, so the guard trips somewhere exactly when it trips before the
  // last pair, whose records are the last two groups.
  const int beforeLast = linePairs ? static_cast<int>(start[groups - 2]) : 0;
  return kPoolBytesPerRecord * beforeLast + kPoolGuardReserve > poolSize ? kVerifyFull : kVerifyOk;
}

void MirrorRecords(const xVerifyMatch* records, const RecordNotes& notes, int count, int linePairs,
                   MirrorScratch* m, xVerifyMatch* out, uint8_t* keys) {
  // stable counting sort by group (the derived pass's vector pair in pair
  // order, forward search first): groupStart, as CountMirrorGroups left it,
  // is each group's next free place (and ends as the next group's start)
  uint32_t* next = m->groupStart;
  uint64_t* order = m->order;
  for (int k = 0; k < count; ++k) {
    const uint32_t g = notes.group[k];
    order[next[g]++] = PlaceKey(g, notes.within[k], static_cast<uint32_t>(k));
  }
  // then each group by angle offset and, in an angle group, the longer line
  // first: the list is in group order, so only records of one group are out
  // of order, and a record moves past at most its group's others
  if (m->fewPerGroup) {
    for (int n = 1; n < count; ++n) {
      const uint64_t r = order[n];
      if (order[n - 1] <= r) continue;
      int p = n;
      do {
        order[p] = order[p - 1];
        --p;
      } while (p > 0 && order[p - 1] > r);
      order[p] = r;
    }
  } else {
    // group by group, each already at its place: sorting the whole list at
    // once costs a factor log(count) / log(group) more on crafted sets
    const uint32_t* end = m->groupStart;  // each group's end after the scatter
    uint32_t from = 0;
    for (int g = 0; g < 2 * linePairs; ++g) {
      const uint32_t to = end[g];
      if (to - from > kFew) {
        std::sort(order + from, order + to);
      } else {
        for (uint32_t n = from + 1; n < to; ++n) {
          const uint64_t r = order[n];
          uint32_t p = n;
          for (; p > from && order[p - 1] > r; --p) order[p] = order[p - 1];
          order[p] = r;
        }
      }
      from = to;
    }
  }
  const uint8_t* computedKeys = notes.keys;
  for (int n = 0; n < count; ++n) {
    const uint32_t k = static_cast<uint32_t>(order[n]) & ((1u << kIndexBits) - 1);
    out[n] = Mirrored(records[k]);
    // the rotation that turns a record's line onto its vector pair turns
    // the vector pair back onto the line: the key negated (0 stays 0)
    const int key = computedKeys[k];
    keys[n] = static_cast<uint8_t>((kFullTurn - key) & -static_cast<int>(key != 0));
  }
}

}  // namespace fpalg::match
