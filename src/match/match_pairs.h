// SPDX-License-Identifier: Apache-2.0
// The list of a set's selected pairs, each with its length and direction, in
// the forms the code paths have: the portable one runs the selection rule as
// SelectPairsOf states it; the AVX-512 one keeps the lengths of all pairs in
// byte lanes, finds every minutia's length band by order statistics over
// them, and takes the selected pairs' directions 16 at a time. Every form
// gives the same list.
#pragma once

#include "match/vry_structure.h"
#include "util/code_path.h"

namespace fpalg::match {

// The selected pairs of the n <= 120 minutiae at m, in pair order, with the
// band of kNeighbourCount partners (what SelectPairsOf lists); returns their
// number. `list` has room for every pair of n minutiae.
int ListPairs(const xMinutia* m, int n, SelectedPair* list, CodePath path);

#if FPALG_X86_64
// The AVX-512 form (F, BW, VL), only where the CPU has it, from the rows
// (0..511) and columns (0..255) of the n minutiae; `list` needs room for
// kMaxListedPairs only.
int ListPairsAvx512(const int16_t* y, const int16_t* x, int n, SelectedPair* list);
// The lengths that form takes for count offsets (|dy| <= 511, |dx| <= 255):
// those of the length table (0 from 256 on).
void PairLengthsAvx512(const int32_t* dy, const int32_t* dx, int count, uint8_t* out);
#endif

// A minutia's band holds at most kNeighbourCount of its partners, so at most
// that many pairs are selected per first minutia.
inline constexpr int kMaxListedPairs = kNeighbourCount * (kMaxMinutiae - 1);

// The pair length table of StoredLengths() has this many readable bytes past
// its last entry, so that a lane may load four bytes at any entry.
inline constexpr int kLengthTableSlack = 4;

}  // namespace fpalg::match
