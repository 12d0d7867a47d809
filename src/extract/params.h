// Tuning constants of the extraction pipeline, in one place.
#pragma once

namespace fpalg::extract {

inline constexpr int kPixelAreaBytes = 1 << 20;  // the record's whole pixel storage
inline constexpr int kMaxCandidates = 1024;      // candidate store capacity
inline constexpr int kMaxTemplateMinutiae = 120; // what a template can hold
inline constexpr int kRepairMinRows = 43;        // smaller images skip the repair stage
inline constexpr int kRepairMargin = 21;         // rows/columns left out by the repair scan

// Scratch bytes the stages may use beyond the two planes: row tables, the
// 129-row ring of the contrast stage with its column sums, the 13 + 27 row
// rings of the orientation stage and the trace lists. Sizes whose planes plus
// this do not fit into the pixel area are refused by GAB_Extract.
constexpr long ScratchBytes(long width, long height) {
  return 32 * height + 200 * width + 4096;
}

}  // namespace fpalg::extract
