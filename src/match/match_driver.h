// SPDX-License-Identifier: Apache-2.0
// Entry of the matcher below GAB_Verify: template decoding, the two passes and
// their setup, with the trial formulation selectable for tests.
#pragma once

#include "match/match_trial.h"
#include "match/vry_structure.h"

namespace fpalg::match {

// Decodes a 512-byte template into set (count, y, x, direction): the count,
// or -5 when the CRC-8 is wrong or the count exceeds 120.
int DecodeTemplate(const unsigned char* feature, _xMinutiae* set);

// Direction units of a stored angle A (0..511): (240 - floor((2A + 2) / 3))
// as a byte; 1..359 give 239..0, 0 gives 240, crafted angles up to 255.
int DecodedDirection(int storedAngle);

// Decodes both templates, sets the parameters and builds the line index and
// the pair-match records of one pass: 0, or -5 / -6.
int PreparePass(_vry_Structure* vry, const unsigned char* vectorTemplate,
                const unsigned char* lineTemplate);

// The same from the sets already in vry->vectorSet and vry->lineSet.
int BuildPass(_vry_Structure* vry);

// Scratch of the derived pass's records (see match_mirror.cpp: the pass with
// the roles of the sets swapped, derived from a computed pass's records).
struct MirrorScratch {
  uint32_t groupStart[2 * kMaxSelectedPairs + 1];  // by group: the first record's place
  uint64_t order[kMaxRecords];  // by place: the record's place key (group, `within`, index)
  bool fewPerGroup;             // no group holds more than a short sort's worth
};

// Counts the computed pass's records by their group in the derived pass (its
// vector pair, a line of the computed pass, and search direction), from the
// notes of ComparePairs. `linePairs` is the computed pass's line count. -6
// when the derived pass's pool guard would trip, else 0.
int CountMirrorGroups(const RecordNotes& notes, int count, int linePairs, int poolSize, MirrorScratch* scratch);

// The records that the derived pass (roles swapped) would write, in its
// order, into out, and their rotation keys into keys. Needs
// CountMirrorGroups on the same records first, once for each call (the
// counting sort moves every group's start on to its end).
void MirrorRecords(const xVerifyMatch* records, const RecordNotes& notes, int count, int linePairs,
                   MirrorScratch* scratch, xVerifyMatch* out, uint8_t* keys);

// The whole comparison on one code path: kPlain follows every step as stated,
// the others run the prepared comparison with that path's forms. A score of 0
// or more, or -5 / -6.
int Verify(const unsigned char* template1, const unsigned char* template2, CodePath path);

}  // namespace fpalg::match

// The comparison of two 512-byte templates; neither is modified.
int ARM_Verify(const void* template1, const void* template2);
