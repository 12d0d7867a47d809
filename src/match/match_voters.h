// SPDX-License-Identifier: Apache-2.0
// The voter pass of the fast rotation search on a chosen code path (tests
// compare the paths; VoterBounds takes the fastest this CPU runs).
#pragma once

#include "match/match_trial.h"
#include "util/code_path.h"

namespace fpalg::match {

// VoterBounds by the form of `path` (one the CPU runs): the plain checks
// trial by trial (kPlain, kScalar), four trials to a vector (kSse2, kAvx2)
// or sixteen (kAvx512). Every form gives the same bounds, counts and bits.
void VoterBoundsOn(const PassView& view, FastSearch* search, CodePath path);

}  // namespace fpalg::match
