// SPDX-License-Identifier: Apache-2.0
// A template prepared once for many comparisons: its decoded minutiae and its
// pair selection (the part of a matching pass that depends on that template
// alone). The gallery keeps one per entry; GAB_Verify prepares both of its
// templates the same way, so a comparison of two prepared templates gives
// exactly GAB_Verify's score.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "match/vry_structure.h"
#include "util/code_path.h"

namespace fpalg::match {

// Bumped whenever PreparedTemplate's layout or contents change, so that stored
// copies of it (gallery files) can tell whether they are still valid.
inline constexpr uint32_t kPreparedVersion = 2;

// Selected pairs a prepared template holds. Every real print has far fewer
// (about 180, at most about 330); a crafted template with more is prepared
// without them and selected again at every comparison.
inline constexpr int kPreparedPairs = 616;

// Trivially copyable and free of pointers, so it may be stored and mapped
// (multi-byte fields in the host's byte order). Fixed width: 3584 bytes.
struct PreparedTemplate {
  unsigned char feature[512];  // the template as given
  uint8_t count;               // minutiae, 0..120
  uint8_t complete;            // 1: pairs[] holds every selected pair
  uint16_t pairCount;          // selected pairs (all of them, also when not complete)
  int16_t centreY, centreX;    // centre of the minutiae's bounding box
  int16_t y[kMaxMinutiae];     // decoded rows, columns and directions
  int16_t x[kMaxMinutiae];
  uint8_t direction[kMaxMinutiae];
  SelectedPair pairs[kPreparedPairs];  // in pair order
};
static_assert(std::is_trivially_copyable_v<PreparedTemplate>);
static_assert(sizeof(PreparedTemplate) == 3584);

// Prepares a 512-byte template: the minutia count, or -5 (kVerifyBadTemplate)
// when GAB_Verify would refuse it. `path` picks the form of the pair
// selection (a path the CPU lacks falls back to the best it has); every path
// prepares the same bytes.
int PrepareTemplate(const unsigned char* feature, PreparedTemplate* out, CodePath path = BestCodePath());

// Whether a prepared template read from outside (a mapped gallery file) is
// safe to compare: count, rows (0..511) and columns (0..255) in range, the
// pair count within its room, and the stored pairs in strict pair order over
// slots below the count with lengths 20..255 and directions below 240. Cheap
// (one look at each field); it cannot tell a stored block from another valid
// one, which is the file's checksum's job. VerifyPrepared and OverflowsPool
// expect templates for which it holds (everything PrepareTemplate makes).
bool PreparedIsSound(const PreparedTemplate& t);

// Working memory of VerifyPrepared; one per thread, reused across calls.
struct VerifyScratch;
struct VerifyScratchDeleter {
  void operator()(VerifyScratch* scratch) const;
};
using VerifyScratchPtr = std::unique_ptr<VerifyScratch, VerifyScratchDeleter>;
// Null when out of memory. The code path of every comparison made with the
// scratch (kPlain and kScalar: the portable fast forms; a path the CPU lacks
// falls back to the best it has).
VerifyScratchPtr NewVerifyScratch(CodePath path = BestCodePath());

// GAB_Verify(probe, entry) whenever that result is at least floor; otherwise
// any value below floor (a lower score or a negative code). floor 0 gives the
// exact result always; -6 (the pool) is always returned as such.
int VerifyPrepared(const PreparedTemplate& probe, const PreparedTemplate& entry, int floor,
                   VerifyScratch* scratch);

// Whether the matcher's pool overflows when the template is compared with
// itself, i.e. exactly when GAB_Verify(t, t) is -6: such a template can never
// be verified against a copy of itself (crafted sets such as 60 or more
// collinear minutiae of one direction). Against other templates it is a
// warning, not a certainty: the pool depends on both sets.
bool OverflowsPool(const PreparedTemplate& t, VerifyScratch* scratch);

// The greatest summed score of the records whose rotation keys lie within
// the angle tolerance of one rotation: KeyWindowBound's bound from keys
// already known.
int KeyWindow(const xVerifyMatch* records, const uint8_t* keys, int count);

// Both passes' records as VerifyPrepared derives them, for tests: the first
// pass's (probe pairs against the entry's lines) and the second pass's in its
// order, each with its rotation keys; pointers into the scratch.
struct PassRecordsOut {
  const xVerifyMatch* first;
  const uint8_t* firstKeys;
  const xVerifyMatch* second;
  const uint8_t* secondKeys;
  int count;
};
// 0, or -6 when either pass's pool guard trips.
int PassRecords(const PreparedTemplate& probe, const PreparedTemplate& entry, VerifyScratch* scratch,
                PassRecordsOut* out);

// What the exact bounds of the last VerifyPrepared calls on a scratch saved,
// for measurements: counts since the scratch was made.
struct VerifyCounters {
  uint64_t comparisons = 0;
  uint64_t passes = 0;            // passes that built their search
  uint64_t passesSkipped = 0;     // passes no rotation of which could reach the floor
  uint64_t secondRecordsSkipped = 0;  // second passes ruled out by the first pass's score
  uint64_t rotations = 0;         // rotations of the searched passes
  uint64_t rotationsBounded = 0;  // skipped by the voter bound before any work
  uint64_t trials = 0;            // rotations whose trial started
  uint64_t trialsBounded = 0;     // trials abandoned by the bounds inside a trial
  uint64_t groupBounds = 0;       // groups' box bounds worked out
  uint64_t groupColumns = 0;      // of them, those the rows' count did not settle
  uint64_t groupStopped = 0;      // trials (of trialsBounded) the group bound ruled out
  uint64_t groupVoters = 0;       // voters the groups' bounds took
};
const VerifyCounters& CountersOf(const VerifyScratch* scratch);

}  // namespace fpalg::match
