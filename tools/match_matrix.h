// SPDX-License-Identifier: Apache-2.0
// The scores of `match --matrix`: every template against every other, on all
// threads, each cell exactly what GAB_Verify gives for that pair.
#pragma once

#include <cstdint>
#include <vector>

namespace fpalg::tool {

// A cell left out: a row or column whose item is not usable.
inline constexpr int kCellLeftOut = -1000;  // below every matcher code

// n x n scores, row i column j = GAB_Verify(templates[i], templates[j]) when
// both items are usable, kCellLeftOut otherwise. Each template is prepared
// once; the threads take the cells a few at a time, each with its own
// matcher scratch.
std::vector<int> MatrixScores(const std::vector<std::vector<uint8_t>>& templates, const std::vector<char>& usable);

}  // namespace fpalg::tool
