// SPDX-License-Identifier: Apache-2.0
// The order in which a fast pass tries its rotations: by decreasing bound,
// the lowest rotation first on ties. Reads the bounds; writes the order.
#include <algorithm>
#include <cstring>

#include "match/match_trial.h"

namespace fpalg::match {

// A stable radix sort, eight bits of the bound a pass from the lowest, each
// pass by the digit's complement so that greater bounds come first. The
// rotations go in increasing, so a stable sort leaves ties lowest first.
// Passes whose digit is the same for every rotation change nothing and are
// skipped (the high digits of small bounds).
int RotationsByBound(const int* bound, int need, uint8_t* order) {
  uint8_t buffer[kRotations];
  int size = 0, greatest = 0;
  for (int r = 0; r < kRotations; ++r) {
    order[size] = static_cast<uint8_t>(r);
    size += bound[r] >= need;
    greatest = std::max(greatest, bound[r]);
  }
  uint8_t* from = order;
  uint8_t* to = buffer;
  for (int shift = 0; shift < 32 && (greatest >> shift) != 0; shift += 8) {
    int count[256] = {};
    for (int k = 0; k < size; ++k) ++count[255 - ((bound[from[k]] >> shift) & 255)];
    if (size == 0 || count[255 - ((bound[from[0]] >> shift) & 255)] == size) continue;
    int start = 0;
    for (int& c : count) {
      const int n = c;
      c = start;
      start += n;
    }
    for (int k = 0; k < size; ++k) to[count[255 - ((bound[from[k]] >> shift) & 255)]++] = from[k];
    std::swap(from, to);
  }
  if (from != order) std::memcpy(order, from, static_cast<size_t>(size));
  return size;
}

}  // namespace fpalg::match
