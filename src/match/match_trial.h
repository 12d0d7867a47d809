// SPDX-License-Identifier: Apache-2.0
// The rotation and translation search of one matching pass, over the pass
// state that makeVerifyLine and verifyVerifyData left (read-only here). Two
// formulations: the plain one follows the trial step by step; the fast one
// visits only the records whose orientations agree at a rotation and skips
// rotations that cannot beat the best score. Both give the same pass score.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "match/vry_structure.h"
#include "util/code_path.h"

namespace fpalg::match {

// What a trial reads: the two decoded sets, the records and the counts.
struct PassView {
  const _xMinutiae* vectorSet;
  const _xMinutiae* lineSet;
  const xVerifyMatch* records;
  int recordCount;
  int vectorCount;  // selected pairs of the vector set
  int lineCount;    // lines of the line set
  int lenTolerance;
  int angleTolerance;
  int normCount;
  int scoreDivisor;
  // pair directions of the selected pairs in pair order (null: computed)
  const uint8_t* vectorDirection = nullptr;
  const uint8_t* lineDirection = nullptr;
};

// The pass state of a working record after verifyVerifyData.
PassView ViewOf(const _vry_Structure& vry);

// Details of one trial, for tests and tools.
struct TrialTrace {
  int shiftY = 0;
  int shiftX = 0;
  int survivors = 0;  // records left after the position check
  int entries = 0;    // candidate correspondences before resolution
  int sum = 0;        // summed scores of the confirmed records
  int score = 0;
};

// Winner of the nine-counter sliding sum over counters[least..greatest]
// (counters of 1024 bins, bin t = translation t - 512): the lowest bin with
// the greatest sum, limited to 5..1019. Returns the translation; 0 when the
// limited range is empty.
int WinningShift(const uint32_t* counters, int least, int greatest);

// (f(sum, vectorCount) + f(sum, lineCount)) / scoreDivisor.
int TrialScore(const PassView& view, int sum);

// Trial r by the plain formulation (every step as stated, per-trial copies).
int PlainTrial(const PassView& view, int r, TrialTrace* trace);

// Greatest trial score of the pass by the plain formulation.
int PlainPassScore(const PassView& view);

// Per-pass data of the fast formulation, derived once from the pass state,
// and the per-trial scratch. Records are grouped by the rotations at which
// their pair directions agree (within the angle tolerance).
inline constexpr uint8_t kNoEntry = 255;
static_assert(kCandidateCapacity < kNoEntry, "entry numbers fit below the mark");

inline constexpr int kVoteSpan = 2 * kAngleTolerance + 1;  // trials that visit a record
inline constexpr int kVoterSlack = 16;     // lanes of the widest voter visit
inline constexpr int kWideVoteLanes = 128;  // votes the vector form of the vote takes
// Many votes are counted in kVoteBanks sets of counters by turns, so that
// votes for one bin need not wait for each other, then added up.
inline constexpr int kVoteBanks = 4;
inline constexpr int kBankedVotes = 256;

// Groups of trials that share a box bound (see GroupReaches below).
inline constexpr int kBoundGroup = 4;
inline constexpr int kBoundGroups = kRotations / kBoundGroup;
static_assert(kRotations % kBoundGroup == 0, "whole groups");
inline constexpr int kGroupBoxLanes = 256;  // voters a group's bound takes (else no bound)
struct BoxLanes {
  int16_t loY[kGroupBoxLanes + 16], hiY[kGroupBoxLanes + 16];
  int16_t loX[kGroupBoxLanes + 16], hiX[kGroupBoxLanes + 16];
  uint8_t score[kGroupBoxLanes + 16];
  // a group's voters gathered once for both axes' hulls: their packed
  // minutiae (as packVi .. packLj) and bit g for a vote at the group's trial g
  int32_t vi[kGroupBoxLanes + 16], vj[kGroupBoxLanes + 16];
  int32_t li[kGroupBoxLanes + 16], lj[kGroupBoxLanes + 16];
  int32_t votes[kGroupBoxLanes + 16];
};
// Runs of one vector pair in a pass's record order (one per selected pair, or
// one per pair and direction, at most; a pass whose records break into more
// is searched without them).
inline constexpr int kMaxRuns = 2 * kMaxPairs;
inline constexpr int kSupportBanks = 8;
// Sets of 16-bit vote counters of the lane form of the vote: per axis each
// bin's counter with kVoteHalfWindow spare ones around the range and one
// more, or one counter per pair of row and column bins (and a spare row
// and column) when there are at most kVoteCountStride such pairs.
inline constexpr int kVoteCountBanks = 8;
inline constexpr int kVoteCountStride = 2048;
static_assert(kVoteCountStride >= kVoteBins + 2 * kVoteHalfWindow + 1, "one axis fits a set");
using VoteCounts = uint16_t[kVoteCountBanks][kVoteCountStride];
// Places of correspondences (v, l): v * kPlaceRow + l, and after them
// kSinkPlaces sinks for those of unlisted vector minutiae, one per lane, so
// that their additions need not wait for each other.
inline constexpr int kPlaceRowShift = 7;
inline constexpr int kPlaceRow = 1 << kPlaceRowShift;
static_assert(kMaxMinutiae <= kPlaceRow, "a line minutia fits a row");
inline constexpr int kPlaceSink = kMaxMinutiae * kPlaceRow;
inline constexpr int kSinkPlaces = 16;
inline constexpr int kPlaces = kPlaceSink + kSinkPlaces;

struct FastSearch {
  struct Sorted {
    uint32_t first, second;  // the record's two words
    uint32_t index;          // its place in the record order
  };
  int recordCount;
  int lineMinutiae;
  int centreY, centreX;
  int16_t vy[kMaxMinutiae], vx[kMaxMinutiae];  // vector set as decoded
  int16_t ly0[kMaxMinutiae], lx0[kMaxMinutiae];  // line set as decoded
  int bucketStart[kRotations + 1];  // records with key q: [start[q], start[q+1])
  // summed scores of the records that pass the orientation, row and column
  // checks of trial r (its voters): no trial can confirm more
  int bound[kRotations];
  int voterCount[kRotations];  // and their number
  // bit d of a sorted record: it votes at trial key - T_a + d (only with
  // the usual angle tolerance; else trials find their voters themselves)
  bool haveVoteBits;
  uint32_t voteBits[kMaxRecords];
  // what the bounds saved, counted since InitFastSearch
  struct Counts {
    uint64_t rotations = 0;         // rotations of the passes searched
    uint64_t rotationsBounded = 0;  // ruled out by their voters' scores before any work
    uint64_t trials = 0;            // trials started
    uint64_t trialsBounded = 0;     // abandoned by the bounds inside a trial
  } counts;
  Sorted sorted[kMaxRecords];
  uint8_t keys[kMaxRecords];  // each record's rotation key

  // per trial
  int16_t ly[kMaxMinutiae], lx[kMaxMinutiae];  // line set turned by the trial's rotation
  // the records that passed the row and column checks (the voters): their
  // index in the record order and their second word, their row and column
  // differences at both correspondences, their scores and their translation
  // bins (kNoBin outside the counters)
  // (room for a vector's worth beyond the last voter: the vector visit
  // stores whole vectors)
  uint32_t votedAt[kMaxRecords + kVoterSlack];
  uint32_t voterWord[kMaxRecords + kVoterSlack];
  int16_t dy[kMaxRecords + kVoterSlack][2], dx[kMaxRecords + kVoterSlack][2];
  uint8_t voteScore[kMaxRecords + kVoterSlack];
  int16_t voteY[kMaxRecords + kVoterSlack], voteX[kMaxRecords + kVoterSlack];
  // the position check's survivors: their index in the record order, their
  // second word and score
  uint32_t survivors[kMaxRecords + kVoterSlack];
  uint32_t survivorWord[kMaxRecords + kVoterSlack];
  uint8_t survivorScore[kMaxRecords + kVoterSlack];
  // one mark per record for putting many survivors into record order; all
  // zero between trials up to markClean (cleared as passes need more)
  uint8_t survivorMark[kMaxRecords + 8];
  int markClean;
  // counters of the translation vote when many records voted; all zero
  // between trials
  uint32_t rowVotes[kVoteBanks * kVoteBins];
  uint32_t columnVotes[kVoteBanks * kVoteBins];
  uint8_t tried[kVoteBins];  // record order indices
  // score sums of the voted records by blocks of halved translation sums
  // (see ShiftFreeBoundReaches); all zero between trials
  int32_t boundY[kBoundBlocks + kBoundSpan], boundX[kBoundBlocks + kBoundSpan];
  // entry of correspondence (v, l) at v * 120 + l (the lists hold fewer
  // than 255), kNoEntry for none; all kNoEntry between trials (each trial
  // resets what it set)
  uint8_t entryOf[kMaxMinutiae * kMaxMinutiae + 4];  // (and 4 for reading it by words)
  int16_t bestOfVector[kMaxMinutiae], bestOfLine[kMaxMinutiae];
  uint8_t map[kMaxMinutiae];

  // ---- the resolution and the confirmed-sum cap ----
  // survivors whose two correspondences are both listed (the only ones a
  // trial can confirm): their second word and score
  uint32_t candidateWord[kMaxRecords + kVoterSlack];
  uint8_t candidateScore[kMaxRecords + kVoterSlack];
  // best record score per line pair (li * 120 + lj) and per vector pair
  // (lower slot * 120 + higher); all zero between passes once bestClean
  uint8_t lineBest[kMaxMinutiae * kMaxMinutiae];
  uint8_t vectorBest[kMaxMinutiae * kMaxMinutiae];
  bool bestClean;
  // the vote's counter banks beyond the first are all zero once banksClean
  bool banksClean;
  // the code path of the trials (InitFastSearch: the best this CPU runs)
  CodePath path;
  // vector minutiae as y | x << 16, line minutiae's offsets from the turning
  // centre the same way (16-bit halves), for the vector visit
  int32_t vectorPacked[kMaxMinutiae];
  int32_t linePacked[kMaxMinutiae];
  // per sorted record (on the AVX-512 path): the packed vi, vj, li, lj
  int32_t packVi[kMaxRecords], packVj[kMaxRecords], packLi[kMaxRecords], packLj[kMaxRecords];

  // ---- the voter pass's lanes ----
  // per sorted record (on the AVX-512 path): its rotation key and score
  uint8_t sortedKey[kMaxRecords + 16];
  uint8_t sortedScore[kMaxRecords + 16];
  // the groups' box bounds of this pass: valid where groupStamp is passStamp
  uint32_t passStamp;
  uint32_t groupStamp[kRotations];
  int groupBound[kRotations];
  bool groupAtLeast[kRotations];  // the bound is at least groupBound (kReach)
  BoxLanes groupBoxes;
  // ---- the listed pairs' bound (match_resolve_listed.cpp) ----
  // a pass writes the records of one vector pair together, so they are a
  // few runs of the record order: runs of one unordered vector pair,
  // [runStart[k], runStart[k + 1]), its minutiae runFirst < runSecond; the
  // runs of the pairs that touch minutia a are runsOf[runsFrom[a] ..
  // runsFrom[a + 1]). Derived once per pass when a trial first needs them
  // (runsReady false after PrepareFastSearch; runsUsable false when they
  // overflow); lowerFirst: every record has li < lj.
  bool runsReady;
  bool runsUsable;
  bool lowerFirst;
  int runCount;
  uint32_t runStart[kMaxRuns + 1];
  uint8_t runFirst[kMaxRuns], runSecond[kMaxRuns];
  uint16_t runsOf[2 * kMaxRuns];
  int runsFrom[kMaxMinutiae + 1];
  // per trial with many survivors: sets of supports added to in turn, and
  // the survivors with a listed correspondence as e1 | e2 << 8 | score << 16
  // (entry numbers, kNoEntry for an unlisted one)
  int32_t supportBanks[kSupportBanks][kNoEntry + 1];
  uint32_t packedListed[kMaxRecords + kVoterSlack];
  // (on the AVX-512 path) the survivors touching a listed vector minutia:
  // the places of their two correspondences (see placeSupport) as first |
  // second << 16, and their scores
  // (on the AVX-512 path) the vote's counters for many votes
  VoteCounts voteCounts;
  uint32_t listedPlaces[kMaxRecords + kVoterSlack];
  uint8_t listedScore[kMaxRecords + kVoterSlack];
  // the summed scores of those survivors per place v * kPlaceRow + l of
  // their first (placeSupport[0]) and second correspondence, the sinks for
  // the correspondences of unlisted vector minutiae; all zero between trials
  int32_t placeSupport[2][kPlaces];
  // best record score per run, vi its lower minutia and the higher
  uint8_t runBest[kMaxRuns][2];

  // ---- what the groups' bounds did (GroupReaches), counted since InitFastSearch ----
  struct GroupCounts {
    uint64_t computed = 0;  // group bounds worked out
    uint64_t columns = 0;   // of them, those whose rows' count reached the need (columns built)
    uint64_t stopped = 0;   // trials the group bound ruled out before their visit
    uint64_t voters = 0;    // the voters the computed bounds took
  } groupCounts;
  // packVi .. packLj hold this pass's sorted records (the AVX-512 voter pass
  // packs them on its way; PrepareFastSearch does otherwise)
  bool packsReady;
};

// The translation bins' range of a trial's voters per axis (INT_MAX and
// INT_MIN when none of them votes on that axis).
struct VoteRanges {
  int leastY, greatestY, leastX, greatestX;
};

#if FPALG_X86_64
// Trial r's voters (with the usual angle tolerance) sixteen or thirty-two
// records at a time (match_visit_lanes_avx512.cpp): fills votedAt, dy, dx,
// voteScore and also voteY, voteX and the ranges, exactly as the scalar
// visit and the translation step do. Returns their number. Needs AVX-512
// F, BW and VL.
int VotersAvx512(const PassView& view, int r, FastSearch* search, VoteRanges* ranges);
// The position check of the voters at shift (shiftY, shiftX): fills
// survivors, survivorWord and survivorScore; returns their number and their
// summed scores in *sum.
int PositionCheckAvx512(FastSearch* search, int voted, int td, int shiftY, int shiftX, int* sum);
// Of the survivors [0..count), moves those with a listed correspondence
// (entryOf) to the front of survivorWord and survivorScore, keeping their
// order, and those with both listed into candidateWord and candidateScore;
// returns the first number, the second in *candidates.
int ListedAvx512(FastSearch* search, int count, int* candidates);
// Of the survivors [0..count): those with a vector minutia of the lists
// entries[0..entryCount) into listedPlaces (the places of both
// correspondences, first | second << 16, a sink for one whose vector
// minutia is not listed) and listedScore, and those with both vector
// minutiae listed into candidateWord and candidateScore, keeping their
// order; returns the first number, the second in *candidates.
int ListedPlacesAvx512(FastSearch* search, int count, const uint16_t* entries, int entryCount, int* candidates);
// FastShift's result for at most kWideVoteLanes voted bins, without counters.
int FastShiftAvx512(const int16_t* t, int k, int least, int greatest);
// FastShift's result for any number of votes whose bins (kNoBin aside) all
// lie in least..greatest (none: least > greatest); counts is scratch. Needs
// AVX-512 F and BW.
int ManyShiftAvx512(const int16_t* t, int k, int least, int greatest, VoteCounts* counts);
// Both axes' shifts of any number of voters (voteY, voteX and the ranges as
// the visit leaves them) by ManyShiftAvx512.
void ManyVotesShiftAvx512(FastSearch* search, int voted, const VoteRanges& ranges, int* shiftY, int* shiftX);
#endif

// ---- the box bound (match_bound_box.cpp) ----
// The greatest, over voters i, of the summed scores of the voters j whose
// boxes of shifts the position check keeps them at (both differences within
// T_d, per axis) could share a point with i's, counted as i's row interval
// starts last: no shift keeps more (proved in the file). O(k^2) over the k
// voters' differences and scores as the visit writes them: the reference of
// the lane form, which bounds groups of trials (below).
int BoxBound(const int16_t (*dy)[2], const int16_t (*dx)[2], const uint8_t* score, int k, int td);
// How far the lane form works a box bound out once it reaches `need`:
// exactly, or only until one anchor's count shows that it does (then the
// value is that count: at least `need`, at most the bound).
enum class BoxMode : uint8_t { kExact, kReach };

// ---- the box bound of a group of trials (match_bound_group.cpp) ----
// Trials kBoundGroup r' .. kBoundGroup r' + kBoundGroup - 1 share one box
// bound over the union of their voters, each voter's box the hull of its
// boxes at the trials it votes at (proved in the file): computed once per
// pass and group, on the AVX-512 path, before any of them starts.
#if FPALG_X86_64
// Fills the boxes' columns (loX, hiX) once a bound needs them.
struct ColumnsLater {
  void (*fill)(const void* context, BoxLanes* boxes);
  const void* context;
};
// The box bound of k <= kGroupBoxLanes boxes, every anchor at once in
// lanes, whenever it reaches `need` (kReach: see BoxMode); else a value
// below `need` that is still at least the bound (the rows' part of it, the
// same count without the column conditions, or need - 1). With `later`, the
// columns are filled by it only when the rows' count reaches `need`. Needs
// AVX-512 F and BW.
int BoxesBoundAvx512(BoxLanes* boxes, int k, int need, const ColumnsLater* later = nullptr,
                     BoxMode mode = BoxMode::kExact);
// The voters of group g's trials and their hulls (into boxes); returns their
// number, or -1 beyond kGroupBoxLanes. Needs the packed records.
int GroupBoxesAvx512(const PassView& view, const FastSearch& s, int g, BoxLanes* boxes);
// The same in two steps: the voters, their rows' hulls and scores (returns
// their number k, or -1), then the columns' hulls of those k voters.
int GroupRowsAvx512(const PassView& view, const FastSearch& s, int g, BoxLanes* boxes);
void GroupColumnsAvx512(const PassView& view, const FastSearch& s, int g, BoxLanes* boxes, int k);
#endif
// Whether group g's trials can keep `need` by its bound (worked out at the
// group's first call of the pass, and again for a greater need when that
// call only showed it was reached; the pass's needs must not shrink for the
// verdicts to be the bound's own, though they are safe in any order; always
// true off the AVX-512 path or without vote bits). Needs PrepareFastSearch.
bool GroupReaches(const PassView& view, int g, int need, FastSearch* search);
// Where a trial resolves: its rotation and shift, and the summed score it
// needs to beat the best so far (0: every sum counts).
struct TrialPlace {
  int r, shiftY, shiftX, need;
};

// Steps 10 to 15 over the survivors (survivors, survivorWord, survivorScore
// [0..count), any order): the summed scores of the records that the one-to-one
// correspondence confirms. The candidate lists follow the record order. With
// many survivors (in the position check's order) and at.need > 0 a trial
// that cannot reach at.need may stop early with a sum below it.
int ResolvedSum(const PassView& view, FastSearch* search, int survivorCount, const TrialPlace& at);

#if FPALG_X86_64
// ConfirmedSum's sum over the candidates (candidateWord, candidateScore
// [0..candidates)) once the map is set, sixteen at a time. Needs AVX-512 F
// and BW.
int ConfirmedScoresAvx512(const FastSearch& search, int candidates);
#endif

// The pass's runs of one vector pair (runCount, runStart, runFirst,
// runSecond, runBest, runsOf, runsFrom, lowerFirst; runsUsable false when
// they overflow or a record is malformed), derived once per pass; sets
// runsReady. Needs PrepareFastSearch.
void DeriveRuns(const PassView& view, FastSearch* search);
#if FPALG_X86_64
// The record scan of DeriveRuns sixteen records at a time: the runs,
// runBest and lowerFirst as the scalar scan gives them; their number, or -1
// when unusable. Needs AVX-512 F and BW.
int ScanRunsAvx512(const PassView& view, FastSearch* search);
#endif

// For many survivors (survivors [0..count) as the position check of trial
// `at` leaves them: by rotation key group, each group in record order): the
// candidate lists, as ListEntries gives them, and in *bound a cap on the
// summed scores the trial confirms (see match_resolve_listed.cpp; INT_MAX
// when at.need is 0 or the pass's runs are unusable); false (nothing done)
// when the survivors are few.
bool ListedPairsBound(const PassView& view, FastSearch* search, int count, const TrialPlace& at, uint16_t* entries,
                      int* support, int* entryCount, int* bound);

// The record's two correspondences (vi, li) and (vj, lj) as v * 120 + l.
inline uint32_t FirstKey(uint32_t w1) { return (w1 >> 24) * kMaxMinutiae + ((w1 >> 8) & 255); }
inline uint32_t SecondKey(uint32_t w1) { return ((w1 >> 16) & 255) * kMaxMinutiae + (w1 & 255); }

// Adds the record's new correspondences to the lists; false once they hold
// kCandidateStop (no record after that adds any).
inline bool AddEntries(uint32_t w1, FastSearch* s, uint16_t* entries, int* support, int* entryCount) {
  if (*entryCount >= kCandidateStop) return false;
  for (const uint32_t key : {FirstKey(w1), SecondKey(w1)}) {
    if (s->entryOf[key] != kNoEntry) continue;
    s->entryOf[key] = static_cast<uint8_t>(*entryCount);
    support[*entryCount] = 0;
    entries[(*entryCount)++] = static_cast<uint16_t>(key);
  }
  return true;
}

// Eight marks from p on, mark p + b in byte b (marks are 0 or 1; the mark
// array has room beyond the records).
inline uint64_t Marks(const uint8_t* p) {
  uint64_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  bytes = __builtin_bswap64(bytes);
#endif
  return bytes;
}

// Adds the correspondences of the marked records in [least, greatest] to the
// lists in record order, then clears those marks; false once the lists stop
// growing.
inline bool AddMarked(const PassView& view, FastSearch* s, uint8_t* mark, uint32_t least, uint32_t greatest,
                      uint16_t* entries, int* support, int* entryCount) {
  bool growing = true;
  for (uint32_t w = least; w <= greatest && growing; w += 8) {
    for (uint64_t bytes = Marks(mark + w); bytes != 0 && growing; bytes &= bytes - 1) {
      const uint32_t i = w + static_cast<uint32_t>(__builtin_ctzll(bytes) >> 3);
      growing = AddEntries(view.records[i].second, s, entries, support, entryCount);
    }
  }
  std::memset(mark + least, 0, greatest - least + 1);
  return growing;
}

// The resolution once the lists, the survivors with a listed
// correspondence (packedListed [0..listed)) and the candidates are known:
// the supports, added in banks, then ConfirmedSum.
int BankedResolution(FastSearch* search, uint16_t* entries, int* support, int entryCount, int listed, int candidates);

// The same from the survivors touching a listed vector minutia and the
// candidates as ListedPlacesAvx512 leaves them (listed of them): the
// supports summed by place, then ConfirmedSum.
int PlacesResolution(FastSearch* search, uint16_t* entries, int* support, int entryCount, int listed, int candidates);

// The end of the resolution once the lists (entries in list order, as
// v * 120 + l, entryCount of them, their supports) and the candidates
// (candidateWord, candidateScore [0..candidates)) are known: clears the
// entry table, keeps the best entry per vector and per line minutia and sums
// the candidates that the map confirms.
int ConfirmedSum(FastSearch* search, uint16_t* entries, int* support, int entryCount, int candidates);

// A cap on the summed scores that any trial of the pass confirms: the best
// record score summed over the line pairs (and over the vector pairs) of the
// records. Holds for records as a pass writes them (each once). O(records).
int ConfirmedCap(const PassView& view, FastSearch* search);

// Fills bound, voterCount and voteBits from the sorted records (part of
// PrepareFastSearch).
void VoterBounds(const PassView& view, FastSearch* search);

// A translation bin that no window of the sliding sum reaches.
inline constexpr int16_t kNoBin = -10000;

// Winner of the sliding sum over the k voted bins t (kNoBin: no vote on this
// axis; least and greatest: the least and greatest voted bin), as
// WinningShift gives it; counters (1024, all zero; kVoteBanks x 1024 for
// kBankedVotes or more) and tried (1024 marks, all zero) are scratch and
// left zero.
int FastShift(const int16_t* t, int k, int least, int greatest, uint32_t* counters, uint8_t* tried);

// Readies fresh scratch once (the correspondence table).
void InitFastSearch(FastSearch* search);
// Derives the per-pass data from a view; the records' rotation keys are
// computed unless given (as KeyWindowBound leaves them).
void PrepareFastSearch(const PassView& view, FastSearch* search, const uint8_t* keys = nullptr);

// The rotations whose bound reaches `need` into order, by decreasing bound,
// the lowest rotation first on ties; returns their number. Bounds are not
// negative.
int RotationsByBound(const int* bound, int need, uint8_t* order);

// Fast pass: the greatest of `floor` and every trial score. Trials whose
// score cannot exceed the running best are skipped, so only the maximum is
// exact (a floor from an earlier pass prunes more). Needs PrepareFastSearch.
int FastPassScore(const PassView& view, int floor, FastSearch* search);

// The summed scores of the records that pass trial r's orientation, row and
// column checks, computed as the trial does (for tests: bound[r] must equal
// it). Needs PrepareFastSearch.
int VisitedScore(const PassView& view, int r, FastSearch* search);

// A bound on every trial's confirmed scores of a pass, cheap enough to come
// before anything else of the search: trial r visits only the records whose
// rotation key lies within T_a of r, so no trial confirms more than the best
// sum over 2 T_a + 1 consecutive keys. Depends on the records, not on their
// order. Leaves every record's rotation key in keys.
int KeyWindowBound(const PassView& view, uint8_t* keys);

// Trial r by the fast formulation without pruning (for tests). Needs PrepareFastSearch.
int FastTrial(const PassView& view, int r, FastSearch* search);

}  // namespace fpalg::match
