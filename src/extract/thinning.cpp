// SPDX-License-Identifier: Apache-2.0
// Thinning of the framed binary image plane to a one-pixel skeleton (0 ridge,
// 255 background), in place: up to 7 iterations of two table-driven sub-passes,
// the second looking up the neighbour code turned by 180 degrees.
#include <algorithm>
#include <cassert>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "util/code_path.h"
#if FPALG_X86_64
#include <immintrin.h>
#endif

#include "extract/ext_structure.h"
#include "extract/geometry/geometry.h"
#include "extract/params.h"
#include "extract/thinning_bits.h"

namespace {

// 8-neighbour code of ridge neighbours: N 1, NE 2, E 4, SE 8, S 16, SW 32,
// W 64, NW 128 (N is the row above).
inline int NeighbourCode(const unsigned char* n, const unsigned char* c, const unsigned char* s,
                         int x) {
  return (n[x] == 0) | (n[x + 1] == 0) << 1 | (c[x + 1] == 0) << 2 | (s[x + 1] == 0) << 3 |
         (s[x] == 0) << 4 | (s[x - 1] == 0) << 5 | (c[x - 1] == 0) << 6 | (n[x - 1] == 0) << 7;
}

// The decisions of columns x0 .. last of a row one pixel at a time (the
// columns the vector forms leave over). Returns the number removed.
int RemoveFromColumns(const unsigned char* n, const unsigned char* c, const unsigned char* s, int x0, int last,
                      bool turned, unsigned char* out) {
  int removed = 0;
  for (int x = x0; x <= last; ++x) {
    if (c[x] != 0) continue;
    int code = NeighbourCode(n, c, s, x);
    if (turned) code = ((code >> 4) | (code << 4)) & 0xFF;
    const int del = ARM_Skelet[code] != 0;
    out[x] = static_cast<unsigned char>(-del);
    removed += del;
  }
  return removed;
}

// The decisions of one row, visiting only its ridge pixels: ridge and
// background alternate every few pixels, so a test per pixel mispredicts
// often. With SSE2 the codes of 16 pixels are built at once from the eight
// neighbour rows shifted. Returns the number of pixels removed.
int RemoveFromRow(const unsigned char* n, const unsigned char* c, const unsigned char* s, int width,
                  bool turned, unsigned char* out) {
  int removed = 0;
  const int last = width - 2;
  int x0 = 1;
#if defined(__SSE2__)
  // neighbour bits N, NE, E, SE, S, SW, W, NW; turned by 180 degrees S comes first
  const int shift = turned ? 4 : 0;
  auto bit = [shift](int k) { return _mm_set1_epi8(static_cast<char>(1 << ((k + shift) & 7))); };
  const __m128i bN = bit(0), bNE = bit(1), bE = bit(2), bSE = bit(3), bS = bit(4), bSW = bit(5),
                bW = bit(6), bNW = bit(7);
  const __m128i zero = _mm_setzero_si128();
  auto ridge = [zero](const unsigned char* p) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
  };
  alignas(16) unsigned char codes[16];
  for (; x0 + 16 <= width - 1; x0 += 16) {  // reads columns x0 - 1 .. x0 + 16
    const __m128i centre = ridge(c + x0);
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(centre));
    if (bits == 0) continue;
    __m128i code = _mm_and_si128(ridge(n + x0), bN);
    code = _mm_or_si128(code, _mm_and_si128(ridge(n + x0 + 1), bNE));
    code = _mm_or_si128(code, _mm_and_si128(ridge(c + x0 + 1), bE));
    code = _mm_or_si128(code, _mm_and_si128(ridge(s + x0 + 1), bSE));
    code = _mm_or_si128(code, _mm_and_si128(ridge(s + x0), bS));
    code = _mm_or_si128(code, _mm_and_si128(ridge(s + x0 - 1), bSW));
    code = _mm_or_si128(code, _mm_and_si128(ridge(c + x0 - 1), bW));
    code = _mm_or_si128(code, _mm_and_si128(ridge(n + x0 - 1), bNW));
    _mm_store_si128(reinterpret_cast<__m128i*>(codes), code);
    for (; bits != 0; bits &= bits - 1) {
      const int i = __builtin_ctz(bits);
      const int del = ARM_Skelet[codes[i]] != 0;
      out[x0 + i] = static_cast<unsigned char>(-del);  // it was the ridge value 0
      removed += del;
    }
  }
#endif
  return removed + RemoveFromColumns(n, c, s, x0, last, turned, out);
}

#if FPALG_X86_64
#define FPALG_AVX2 __attribute__((target("avx2")))

// ARM_Skelet as a 256-bit set: bit code & 7 of byte code >> 3 says whether
// a pixel with that neighbour code goes (built once).
const uint8_t* DeletionBits() {
  static const std::array<uint8_t, 32> bits = [] {
    std::array<uint8_t, 32> b{};
    for (int code = 0; code < 256; ++code)
      if (ARM_Skelet[code]) b[code >> 3] = static_cast<uint8_t>(b[code >> 3] | 1 << (code & 7));
    return b;
  }();
  return bits.data();
}

// RemoveFromRow 32 pixels at a time, the table looked up by byte shuffles
// of the 256-bit set, so no pixel is visited on its own.
FPALG_AVX2 int RemoveFromRowAvx2(const unsigned char* n, const unsigned char* c, const unsigned char* s,
                                 int width, bool turned, unsigned char* out) {
  const int shift = turned ? 4 : 0;
  auto bit = [shift](int k) { return static_cast<char>(1 << ((k + shift) & 7)); };
  const __m256i bN = _mm256_set1_epi8(bit(0)), bNE = _mm256_set1_epi8(bit(1)), bE = _mm256_set1_epi8(bit(2)),
                bSE = _mm256_set1_epi8(bit(3)), bS = _mm256_set1_epi8(bit(4)), bSW = _mm256_set1_epi8(bit(5)),
                bW = _mm256_set1_epi8(bit(6)), bNW = _mm256_set1_epi8(bit(7));
  const uint8_t* set = DeletionBits();
  const __m256i lowSet = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set)));
  const __m256i highSet = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set + 16)));
  const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                         32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i zero = _mm256_setzero_si256();
  int removed = 0;
  int x0 = 1;
  for (; x0 + 32 <= width - 1; x0 += 32) {  // reads columns x0 - 1 .. x0 + 32
    auto ridge = [zero](const unsigned char* p) FPALG_AVX2 {
      return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero);
    };
    const __m256i centre = ridge(c + x0);
    if (_mm256_testz_si256(centre, centre)) continue;
    __m256i code = _mm256_and_si256(ridge(n + x0), bN);
    code = _mm256_or_si256(code, _mm256_and_si256(ridge(n + x0 + 1), bNE));
    code = _mm256_or_si256(code, _mm256_and_si256(ridge(c + x0 + 1), bE));
    code = _mm256_or_si256(code, _mm256_and_si256(ridge(s + x0 + 1), bSE));
    code = _mm256_or_si256(code, _mm256_and_si256(ridge(s + x0), bS));
    code = _mm256_or_si256(code, _mm256_and_si256(ridge(s + x0 - 1), bSW));
    code = _mm256_or_si256(code, _mm256_and_si256(ridge(c + x0 - 1), bW));
    code = _mm256_or_si256(code, _mm256_and_si256(ridge(n + x0 - 1), bNW));
    // byte code >> 3 of the set: the low 16 bytes or, for codes of 128 and
    // up (top bit set), the high ones; then bit code & 7 of it
    const __m256i byteIndex = _mm256_and_si256(_mm256_srli_epi16(code, 3), _mm256_set1_epi8(15));
    const __m256i setByte = _mm256_blendv_epi8(_mm256_shuffle_epi8(lowSet, byteIndex),
                                               _mm256_shuffle_epi8(highSet, byteIndex), code);
    const __m256i want = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(code, _mm256_set1_epi8(7)));
    const __m256i gone = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(setByte, want), want), centre);
    // a ridge pixel is 0 in out, so or-ing 255 in removes it
    __m256i* dst = reinterpret_cast<__m256i*>(out + x0);
    _mm256_storeu_si256(dst, _mm256_or_si256(_mm256_loadu_si256(dst), gone));
    removed += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(gone)));
  }
  return removed + RemoveFromColumns(n, c, s, x0, width - 2, turned, out);
}

#undef FPALG_AVX2
#endif

// One sub-pass over rows 1 .. height - 2. Decisions read the plane as it was
// when the sub-pass started (a ring of three row copies); a row whose flag is
// set is skipped, and a row's flag is cleared again only by a removal in it.
int SubPass(unsigned char* plane, int height, int width, unsigned char* ring, unsigned char* flags,
            bool turned, fpalg::CodePath path) {
  const bool fast = path != fpalg::CodePath::kPlain;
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
    if (fast) {
#if FPALG_X86_64
      const int gone = path >= fpalg::CodePath::kAvx2 ? RemoveFromRowAvx2(n, c, s, width, turned, out)
                                                      : RemoveFromRow(n, c, s, width, turned, out);
#else
      const int gone = RemoveFromRow(n, c, s, width, turned, out);
#endif
      removed += gone;
      if (gone) flags[y] = 0;
      continue;
    }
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

void _ext_Structure::Thin(unsigned char* plane) {
  const int h = height, w = width;
  if (h < 3 || w < 3) return;  // no pixel has all eight neighbours
  if (FPALG_X86_64 && path >= fpalg::CodePath::kAvx512) {
    assert(fpalg::extract::ThinBitsScratch(w, h) <= fpalg::extract::ScratchBytes(w, h));
    fpalg::extract::ThinBits(plane, h, w, fpalg::extract::kThinningIterations, work);
    return;
  }
  unsigned char* ring = work;
  unsigned char* flags1 = ring + 3L * w;
  unsigned char* flags2 = flags1 + h;
  std::fill(flags1, flags1 + 2L * h, 0);
  for (int i = 0; i < fpalg::extract::kThinningIterations; ++i) {
    const int removed = SubPass(plane, h, w, ring, flags1, false, path) +
                        SubPass(plane, h, w, ring, flags2, true, path);
    if (removed == 0) break;
  }
}
