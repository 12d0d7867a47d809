// Clipped square windows over a plane, visited top to bottom with column sums
// that gain the entering row and lose the leaving one, and a running sum along
// each row: the cost per pixel does not depend on the window size. Shared by
// every windowed stage from the 3 x 3 mean to the majority filter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fpalg::extract {

// First 8-byte aligned byte at or after p (the scratch start follows the two
// planes, whose size can be odd).
inline unsigned char* AlignScratch(unsigned char* p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  return p + ((8 - (a & 7)) & 7);
}

// Calls emit(y, x, sum, count) for every pixel of a height x width plane, in
// row order, with the sum of the terms over its clipped (2R + 1) x (2R + 1)
// window and the number of pixels inside it. termRow(row, dst) writes the
// width terms (0..255) of input row `row` into dst; it is called once per
// row, in order, before any output of row `row` - R is emitted. So a stage may
// write its output over its input: the terms of a row are taken before any
// row they depend on is overwritten, and the ring keeps them while needed.
// Scratch: 4 x width bytes of column sums and a ring of up to 2R + 1 rows,
// after up to 7 bytes of alignment.
template <int R, class TermRow, class Emit>
void ForEachWindowSum(int height, int width, unsigned char* scratch, TermRow termRow, Emit emit) {
  auto* col = reinterpret_cast<int32_t*>(AlignScratch(scratch));
  unsigned char* ring = reinterpret_cast<unsigned char*>(col + width);
  const int ringRows = std::min(2 * R + 1, height);
  std::fill(col, col + width, 0);
  auto slot = [&](int row) { return ring + static_cast<long>(row % ringRows) * width; };
  auto enter = [&](int row) {
    unsigned char* dst = slot(row);
    termRow(row, dst);
    for (int x = 0; x < width; ++x) col[x] += dst[x];
  };
  for (int row = 0; row < R && row < height; ++row) enter(row);

  for (int y = 0; y < height; ++y) {
    if (y - R - 1 >= 0) {  // leaves before the entering row takes its buffer
      const unsigned char* src = slot(y - R - 1);
      for (int x = 0; x < width; ++x) col[x] -= src[x];
    }
    if (y + R < height) enter(y + R);
    const int rows = std::min(height - 1, y + R) - std::max(0, y - R) + 1;
    int32_t sum = 0;
    for (int x = 0; x < R && x < width; ++x) sum += col[x];
    // left edge: no column leaves yet
    int x = 0;
    for (const int end = std::min(width, R + 1); x < end; ++x) {
      if (x + R < width) sum += col[x + R];
      emit(y, x, sum, rows * (std::min(width - 1, x + R) + 1));
    }
    // inside: one column enters, one leaves, the window has 2R + 1 columns
    for (const int fullCount = rows * (2 * R + 1); x < width - R; ++x) {
      sum += col[x + R] - col[x - R - 1];
      emit(y, x, sum, fullCount);
    }
    // right edge: no column enters
    for (; x < width; ++x) {
      if (x - R - 1 >= 0) sum -= col[x - R - 1];
      emit(y, x, sum, rows * (width - std::max(0, x - R)));
    }
  }
}

// dst = truncated mean of the clipped (2R + 1) x (2R + 1) window of src; dst
// may be src (in place).
template <int R>
void ClippedMean(const unsigned char* src, unsigned char* dst, int height, int width,
                 unsigned char* scratch) {
  constexpr int kFull = (2 * R + 1) * (2 * R + 1);
  ForEachWindowSum<R>(
      height, width, scratch,
      [&](int row, unsigned char* terms) {
        std::memcpy(terms, src + static_cast<long>(row) * width, width);
      },
      [&](int y, int x, int32_t sum, int count) {
        // the full window divides by a constant; the clipped ones by their size
        const int mean = count == kFull ? sum / kFull : sum / count;
        dst[static_cast<long>(y) * width + x] = static_cast<unsigned char>(mean);
      });
}

}  // namespace fpalg::extract
