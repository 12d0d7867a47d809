// SPDX-License-Identifier: Apache-2.0
// Tuning numbers, capacities and return codes of the minutiae matcher, in one
// place. The six parameters are set again before every pass.
#pragma once

#include <cstdint>

namespace fpalg::match {

// ---- return codes of the matcher ------------------------------------------
enum : int { kVerifyOk = 0, kVerifyBadTemplate = -5, kVerifyFull = -6 };

// ---- pass parameters --------------------------------------------------------
inline constexpr int kNeighbourCount = 10;  // partners a minutia's length band may hold
inline constexpr int kLenTolerance = 12;    // pair length / position tolerance
inline constexpr int kAngleTolerance = 8;   // relative angle / orientation tolerance
inline constexpr int kScoreOffset = 10;     // subtracted from every pair-match score
inline constexpr int kNormCount = 80;       // pair count above which totals are normalised
inline constexpr int kScoreDivisor = 5;     // final divisor of a trial score
inline constexpr int kMaxRecordScore = 27;  // 19 + 9 + 9 - 10: equal length and angles

// ---- sets and pairs ---------------------------------------------------------
inline constexpr int kMaxMinutiae = 120;
inline constexpr int kMaxPairs = kMaxMinutiae * (kMaxMinutiae - 1) / 2;  // 7140
inline constexpr int kPairBitBytes = (kMaxPairs + 7) / 8;                  // 893
inline constexpr int kMaxSelectedPairs = 10000;  // capacity of the line array
inline constexpr int kLineBlock = 16;            // lines the pair comparison looks at in one go
// The angle-ordered lines hold the groups of angle1 0..15 once more after the
// last line, so that the 17 groups around any angle are one run of memory.
inline constexpr int kWrappedGroups = 16;
inline constexpr int kAngleLineRoom = 2 * kMaxSelectedPairs + kLineBlock;
inline constexpr int kMinPairLength = 20;        // shortest length a band may start at
inline constexpr int kMaxLowerBound = 60;        // a band never starts above this
inline constexpr int kLengthLimit = 256;         // lengths from here on are stored as 0
inline constexpr int kFarSquare = 65281;         // squared lengths above 255.5^2 round to 256 or more

// ---- directions -------------------------------------------------------------
inline constexpr int kFullTurn = 240;
inline constexpr int kHalfTurn = 120;
inline constexpr int kRotations = 240;  // trials per pass, one per direction unit

// ---- line index -------------------------------------------------------------
inline constexpr int kLengthIndexOffset = 25;   // byLength entry of length l is l + 25
inline constexpr int kLengthIndexEntries = 305; // lengths -25..279
inline constexpr int kAngleIndexOffset = 1;     // byAngle entry of angle a is a + 1
inline constexpr int kAngleIndexEntries = 242;  // angles -1..240

// ---- the pair-match pool ----------------------------------------------------
inline constexpr int kMatchPoolSize = 647392;   // bytes
inline constexpr int kVoteBytes = 8192;         // two histograms of 1024 counters ahead of the records
inline constexpr int kRecordBytes = 8;          // two 32-bit words
inline constexpr int kPoolBytesPerRecord = 12;  // what the guard charges per record
inline constexpr int kPoolGuardReserve = 12096; // what the guard keeps free
// Records that fit beside their one-byte trial flags behind the vote histograms.
inline constexpr int kMaxRecords = (kMatchPoolSize - kVoteBytes) / (kRecordBytes + 1);  // 71022

// ---- the rotation and translation search -----------------------------------
inline constexpr int kVoteBins = 1024;      // counter t holds translation t - 512
inline constexpr int kVoteBias = 512;
inline constexpr int kVoteHalfWindow = 4;   // the sliding sum spans nine counters
inline constexpr int kCandidateStop = 238;  // no new record once the lists hold this many
inline constexpr int kCandidateCapacity = 240;
inline constexpr int kNoMatch = 255;        // matchMap entry of an unmatched minutia
inline constexpr int kRotationShift = 14;   // sine and cosine are scaled by 16384
// Blocks of translations for a bound on a trial's score before its vote: the
// 2 T_d + 1 translations around a shift touch at most kBoundSpan blocks.
inline constexpr int kBoundBlockShift = 3;  // blocks of 8 translations
inline constexpr int kBoundSpan = 4;
inline constexpr int kBoundBlocks = 512;    // translations -2048..2047, clamped at both ends
inline constexpr int kBoundBias = 2048;
static_assert(2 * kLenTolerance <= (kBoundSpan - 1) << kBoundBlockShift, "a window spans more blocks");
inline constexpr int kBoundedVotes = 96;    // trials with more votes skip the bound

}  // namespace fpalg::match
