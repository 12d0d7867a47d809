#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Instructions per comparison by matcher phase under callgrind (instruction
# counts repeat exactly, unlike timings on a shared machine).
# Usage: bench/match_phases.sh [build-dir] [prepared]   (needs valgrind)
#   without "prepared": GAB_Verify and what it calls over match_bench's run of
#   the 1300 FVC-protocol real pairs (five times), by phase:
#   set-up: decoding, pair selection, pair lists, line index, scratch
#   records: pair comparison and the second pass's records
#   rotation trials: per-pass search set-up (keys, voter bounds), turning,
#                    the row/column checks, the bounds inside a trial
#   vote: the translation vote; resolution: one-to-one correspondence
#   with "prepared": VerifyPrepared on templates prepared once, at floors 0
#   and 40, over the real pairs, the real impostor pairs and the impostor
#   pairs of 40 synthetic prints (BM_PreparedEveryPair, each pair once)
set -e
BUILD=${1:-build}
OUT=${TMPDIR:-/tmp}/match_phases.$$

# phases of a callgrind profile: $1 the profile, $2 the comparisons it holds
phases() {
  callgrind_annotate --threshold=100 "$1" 2>/dev/null | awk -v calls="$2" '
  /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
  /\?\?\?:|:[a-zA-Z_]/ && $1 ~ /^[0-9,]+$/ {
    n = $1; gsub(",", "", n); f = $0
    phase = "set-up"
    # resolution first: its functions take a TrialPlace, which the trial pattern would claim
    if (f ~ /ResolvedSum|ConfirmedSum|ListEntries|KeepBestPerVector|Resolution\(|ListByGroups|PackListed|ListedPairsBound|DeriveRuns|_loop<unsigned int\*/) phase = "resolution"
    else if (f ~ /ScanRun|ComparePairs|ComparePortable|CompareLanes|Screen|LineLanes|Search\(|Mirror|LinePositions|unsigned long\*|RecordKeys/) phase = "records"
    else if (f ~ /PrepareFastSearch|VoterBound|KeyOf|KeyWindowBound|TranslationBound|Visit|Voters|Trial|RotateLines|AxisBound|FastPassScore|PositionCheck|MinSumToBeat|TrialScore|_Iter_comp_iter|__adjust_heap|SurvivorsInOrder|GroupReaches|BoxBound|BoxCore|HullsOfRun|GroupBoxes|BoxesBound|RotationsByBound/) phase = "rotation trials"
    else if (f ~ /FastShift|SlidingShift|Translation|VotesIn/) phase = "vote"
    sum[phase] += n
  }
  END {
    for (p in sum) printf "%-16s %9.0f instructions per comparison (%4.1f%%)\n", p, sum[p] / calls, 100 * sum[p] / total
    printf "%-16s %9.0f instructions per comparison\n", "total", total / calls
  }'
}

if [ "$2" = prepared ]; then
  for floor in 0 40; do
    set -- 0 1300 "real pairs" 1 180 "real impostors" 2 780 "synthetic impostors"
    while [ $# -gt 0 ]; do
      valgrind --tool=callgrind --callgrind-out-file=$OUT --collect-atstart=no \
        --toggle-collect='fpalg::match::VerifyPrepared*' "$BUILD/bench/match_bench" \
        --benchmark_filter="BM_PreparedEveryPair/$1/$floor/" >/dev/null 2>&1
      echo "== VerifyPrepared, $3 ($2 pairs), floor $floor"
      phases $OUT "$2"
      rm -f $OUT
      shift 3
    done
  done
  exit 0
fi

valgrind --tool=callgrind --callgrind-out-file=$OUT --collect-atstart=no --toggle-collect=GAB_Verify \
  "$BUILD/bench/match_bench" --benchmark_filter='BM_RealSlowest' >/dev/null 2>&1
phases $OUT 6500  # five iterations over the 1300 FVC-protocol pairs
rm -f $OUT
