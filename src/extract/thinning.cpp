// Thinning of the framed binary image plane to a one-pixel skeleton (0 ridge,
// 255 background), in place: up to 7 iterations of two table-driven sub-passes,
// the second looking up the neighbour code turned by 180 degrees.
#include <algorithm>
#include <cstring>

#include "extract/ext_structure.h"
#include "extract/geometry/geometry.h"
#include "extract/params.h"

namespace {

// 8-neighbour code of ridge neighbours: N 1, NE 2, E 4, SE 8, S 16, SW 32,
// W 64, NW 128 (N is the row above).
inline int NeighbourCode(const unsigned char* n, const unsigned char* c, const unsigned char* s,
                         int x) {
  return (n[x] == 0) | (n[x + 1] == 0) << 1 | (c[x + 1] == 0) << 2 | (s[x + 1] == 0) << 3 |
         (s[x] == 0) << 4 | (s[x - 1] == 0) << 5 | (c[x - 1] == 0) << 6 | (n[x - 1] == 0) << 7;
}

// One sub-pass over rows 1 .. height - 2. Decisions read the plane as it was
// when the sub-pass started (a ring of three row copies); a row whose flag is
// set is skipped, and a row's flag is cleared again only by a removal in it.
int SubPass(unsigned char* plane, int height, int width, unsigned char* ring, unsigned char* flags,
            bool turned) {
  auto slot = [&](int r) { return ring + static_cast<long>(r % 3) * width; };
  auto copyRow = [&](int r) { std::memcpy(slot(r), plane + static_cast<long>(r) * width, width); };
  copyRow(0);
  copyRow(1);
  int removed = 0;
  for (int y = 1; y <= height - 2; ++y) {
    copyRow(y + 1);  // into the buffer of row y - 2, which is done with
    if (flags[y]) continue;
    flags[y] = 1;
    const unsigned char* n = slot(y - 1);
    const unsigned char* c = slot(y);
    const unsigned char* s = slot(y + 1);
    unsigned char* out = plane + static_cast<long>(y) * width;
    for (int x = 1; x <= width - 2; ++x) {
      if (c[x] != 0) continue;
      int code = NeighbourCode(n, c, s, x);
      if (turned) code = ((code >> 4) | (code << 4)) & 0xFF;  // S 1, SW 2, ... SE 128
      if (ARM_Skelet[code]) {
        out[x] = 255;
        flags[y] = 0;
        ++removed;
      }
    }
  }
  return removed;
}

}  // namespace

void _ext_Structure::Thin() {
  const int h = height, w = width;
  if (h < 3 || w < 3) return;  // no pixel has all eight neighbours
  unsigned char* ring = work;
  unsigned char* flags1 = ring + 3L * w;
  unsigned char* flags2 = flags1 + h;
  std::fill(flags1, flags1 + 2L * h, 0);
  for (int i = 0; i < fpalg::extract::kThinningIterations; ++i) {
    const int removed = SubPass(imagePlane, h, w, ring, flags1, false) +
                        SubPass(imagePlane, h, w, ring, flags2, true);
    if (removed == 0) break;
  }
}
