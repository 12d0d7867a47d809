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
  return {first, (w >> 24) < (w >> 16 & 255) ? halves : __builtin_bswap32(w)};
}

// Groups up to this size are kept in order as their records arrive; a larger
// one (crafted sets) is sorted once it is whole.
constexpr uint32_t kFew = 24;

// Puts order[from..to) into ascending `within` (distinct within a group: one
// record per line of the other set and search direction), which is the high
// half of each entry.
void SortGroup(uint64_t* order, int from, int to) {
  if (to - from > static_cast<int>(kFew)) {
    std::sort(order + from, order + to);
    return;
  }
  for (int k = from + 1; k < to; ++k) {
    const uint64_t r = order[k];
    int p = k;
    for (; p > from && order[p - 1] > r; --p) order[p] = order[p - 1];
    order[p] = r;
  }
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
  const int groups = 2 * linePairs;
  uint32_t* start = m->groupStart;  // as CountMirrorGroups left it
  uint64_t* order = m->order;
  uint32_t* fill = m->fill;
  std::copy(start, start + groups, fill);
  // stable counting sort by group (the derived pass's vector pair in pair
  // order, forward search first), then each group by angle offset and, in
  // an angle group, the longer line first; small groups are kept in that
  // order as their records arrive
  const bool few = m->fewPerGroup;
  for (int k = 0; k < count; ++k) {
    const int g = notes.group[k];
    const uint64_t entry = static_cast<uint64_t>(notes.within[k]) << 32 | static_cast<uint32_t>(k);
    uint32_t p = fill[g]++;
    if (few)
      for (const uint32_t from = start[g]; p > from && order[p - 1] > entry; --p) order[p] = order[p - 1];
    order[p] = entry;
  }
  if (!few)
    for (int g = 0; g < groups; ++g)
      if (fill[g] - start[g] > 1) SortGroup(order, static_cast<int>(start[g]), static_cast<int>(fill[g]));
  for (int n = 0; n < count; ++n) {
    const uint32_t k = static_cast<uint32_t>(order[n]);
    out[n] = Mirrored(records[k]);
    // the rotation that turns a record's line onto its vector pair turns
    // the vector pair back onto the line: the key negated
    keys[n] = static_cast<uint8_t>(notes.keys[k] ? kFullTurn - notes.keys[k] : 0);
  }
}

}  // namespace fpalg::match
