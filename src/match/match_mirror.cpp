// SPDX-License-Identifier: Apache-2.0
// The second pass's pair-match records derived from the first pass's: with
// the roles of the two sets swapped, the same pairs are selected and a
// vector pair p and a line q agree (forward or reverse) exactly when q as a
// vector pair and p as a line agree in the same direction, with the same
// score, the same two correspondences and the orientation bytes swapped.
// Reads the first pass's records with the notes the pair comparison left;
// writes the records, and their rotation keys, in the order the second
// pass's verifyVerifyData would.
#include <algorithm>

#include "match/match_driver.h"

namespace fpalg::match {

namespace {

// The second pass's record of a first-pass record: orientation bytes
// swapped, line q's minutiae become the vector minutiae, in the order read.
xVerifyMatch Mirrored(const xVerifyMatch& r) {
  const uint32_t w1 = r.second;
  const uint32_t vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
  return {((r.first >> 16) & 255) << 24 | (r.first >> 24) << 16 | (r.first & 255),
          vi < vj ? (li << 24 | lj << 16 | vi << 8 | vj) : (lj << 24 | li << 16 | vj << 8 | vi)};
}

// Puts order[from..to) into ascending `within` (distinct within a group: one
// record per line of the other set and search direction).
void SortGroup(uint32_t* order, int from, int to, const uint32_t* within) {
  constexpr int kFew = 24;
  if (to - from > kFew) {
    std::sort(order + from, order + to, [within](uint32_t a, uint32_t b) { return within[a] < within[b]; });
    return;
  }
  for (int k = from + 1; k < to; ++k) {
    const uint32_t r = order[k];
    const uint32_t w = within[r];
    int p = k;
    for (; p > from && within[order[p - 1]] > w; --p) order[p] = order[p - 1];
    order[p] = r;
  }
}

}  // namespace

int CountMirrorGroups(const RecordNotes& notes, int count, int linePairs, int poolSize, MirrorScratch* m) {
  const int groups = 2 * linePairs;
  uint32_t* start = m->groupStart;
  std::fill(start, start + groups + 1, 0u);
  for (int k = 0; k < count; ++k) ++start[notes.group[k] + 1];
  for (int g = 0; g < groups; ++g) start[g + 1] += start[g];
  // The second pass's guard looks at the record count before each of its
  // vector pairs (the first pass's lines, in pair order). That count only
  // grows, so the guard trips somewhere exactly when it trips before the
  // last pair, whose records are the last two groups.
  const int beforeLast = linePairs ? static_cast<int>(start[groups - 2]) : 0;
  return kPoolBytesPerRecord * beforeLast + kPoolGuardReserve > poolSize ? kVerifyFull : kVerifyOk;
}

void MirrorRecords(const xVerifyMatch* records, const RecordNotes& notes, int count, int linePairs,
                   MirrorScratch* m, xVerifyMatch* out, uint8_t* keys) {
  const int groups = 2 * linePairs;
  uint32_t* start = m->groupStart;  // as CountMirrorGroups left it
  uint32_t* order = m->order;
  // stable counting sort by group (the second pass's vector pair in pair
  // order, forward search first), then each group by angle offset and, in
  // an angle group, the longer line first
  for (int k = 0; k < count; ++k) order[start[notes.group[k]]++] = static_cast<uint32_t>(k);
  for (int g = 0, from = 0; g < groups; ++g) {
    const int to = static_cast<int>(start[g]);
    if (to - from > 1) SortGroup(order, from, to, notes.within);
    from = to;
  }
  for (int n = 0; n < count; ++n) {
    const uint32_t k = order[n];
    out[n] = Mirrored(records[k]);
    // the rotation that turns a record's line onto its vector pair turns
    // the vector pair back onto the line: the key negated
    keys[n] = static_cast<uint8_t>(notes.keys[k] ? kFullTurn - notes.keys[k] : 0);
  }
}

}  // namespace fpalg::match
