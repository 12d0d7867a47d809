// SPDX-License-Identifier: Apache-2.0
// Thinning on bit rows with AVX-512: the plane becomes one bit a pixel (set
// for a ridge pixel), every sub-pass works on 64-pixel words, and only the
// pixels removed are written back. A word's eight neighbour words are its
// own row and the rows above and below shifted by one column; the neighbour
// codes of its 64 pixels are built from them as bytes and looked up in the
// deletion table by byte shuffles.
#include "extract/thinning_bits.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "util/code_path.h"
#if FPALG_X86_64
#include <immintrin.h>
#endif

#include "extract/geometry/geometry.h"

namespace fpalg::extract {

namespace {

inline int Words(int width) { return (width + 63) / 64; }

}  // namespace

long ThinBitsScratch(int width, int height) {
  // the bit rows, the removals of two rows, the interior columns, then the
  // flags of both sub-passes
  return 64 + 8L * Words(width) * (height + 3) + 2L * height;
}

#if FPALG_X86_64
#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

// ARM_Skelet as a 256-bit set: bit code & 7 of byte code >> 3 says whether
// a pixel with that neighbour code goes (built once).
const uint8_t* DeletionSet() {
  static const std::array<uint8_t, 32> set = [] {
    std::array<uint8_t, 32> b{};
    for (int code = 0; code < 256; ++code)
      if (ARM_Skelet[code]) b[code >> 3] = static_cast<uint8_t>(b[code >> 3] | 1 << (code & 7));
    return b;
  }();
  return set.data();
}

// The set in both halves of every 128-bit lane (byte shuffles stay inside
// lanes), the bit of each code & 7, and the code bit of each neighbour.
struct Lookup {
  __m512i lowSet, highSet, bitOf;
  __m512i bit[8];  // N, NE, E, SE, S, SW, W, NW; turned by 180 degrees S comes first
  FPALG_AVX512 Lookup(bool turned) {
    const uint8_t* set = DeletionSet();
    uint8_t lanes[3][64];  // each 16-byte row in all four lanes
    for (int i = 0; i < 64; ++i) {
      lanes[0][i] = set[i & 15];
      lanes[1][i] = set[16 + (i & 15)];
      lanes[2][i] = static_cast<uint8_t>(1 << (i & 7));
    }
    lowSet = _mm512_loadu_si512(lanes[0]);
    highSet = _mm512_loadu_si512(lanes[1]);
    bitOf = _mm512_loadu_si512(lanes[2]);
    const int shift = turned ? 4 : 0;
    for (int k = 0; k < 8; ++k) bit[k] = _mm512_set1_epi8(static_cast<char>(1 << ((k + shift) & 7)));
  }
};

// The pixels of `centre` (one word) whose neighbour code, from the eight
// neighbour words nb (in the order of Lookup::bit), is in the table.
FPALG_AVX512 inline uint64_t Gone(const uint64_t nb[8], uint64_t centre, const Lookup& t) {
  // four short chains of masked adds (the bits are disjoint), then joined
  __m512i part[4];
  for (int k = 0; k < 4; ++k) {
    part[k] = _mm512_maskz_mov_epi8(nb[2 * k], t.bit[2 * k]);
    part[k] = _mm512_mask_add_epi8(part[k], nb[2 * k + 1], part[k], t.bit[2 * k + 1]);
  }
  const __m512i code = _mm512_or_si512(_mm512_or_si512(part[0], part[1]), _mm512_or_si512(part[2], part[3]));
  // byte code >> 3 of the set: the low 16 bytes or, for codes of 128 and up,
  // the high ones; then bit code & 7 of it
  const __m512i byteIndex = _mm512_and_si512(_mm512_srli_epi16(code, 3), _mm512_set1_epi8(15));
  const __m512i setByte = _mm512_mask_blend_epi8(_mm512_movepi8_mask(code), _mm512_shuffle_epi8(t.lowSet, byteIndex),
                                                 _mm512_shuffle_epi8(t.highSet, byteIndex));
  const __m512i want = _mm512_shuffle_epi8(t.bitOf, _mm512_and_si512(code, _mm512_set1_epi8(7)));
  return _mm512_mask_test_epi8_mask(centre, setByte, want);
}

// The neighbour to the east (x + 1) or west (x - 1) of every bit of word k.
inline uint64_t East(const uint64_t* r, int k, int words) {
  return (r[k] >> 1) | (k + 1 < words ? r[k + 1] << 63 : 0);
}
inline uint64_t West(const uint64_t* r, int k) { return (r[k] << 1) | (k > 0 ? r[k - 1] >> 63 : 0); }

struct BitPlane {
  uint64_t* rows;      // height x words
  uint64_t* gone[2];   // the removals of two rows (by parity)
  uint64_t* interior;  // columns 1 .. width - 2
  unsigned char* flags[2];
  int height, words;
};

// One sub-pass. The decisions of row y read rows y - 1 .. y + 1 as they were
// when the sub-pass started, so row y - 1 loses its pixels only once row y
// is decided; rows whose flag is set are skipped. Returns whether any pixel
// went.
FPALG_AVX512 bool SubPass(BitPlane& p, unsigned char* flags, const Lookup& t) {
  const int words = p.words;
  uint64_t* gone[2] = {p.gone[0], p.gone[1]};
  bool pending[2] = {false, false};  // row of that parity has removals to apply
  bool removed = false;
  for (int y = 1; y <= p.height - 2; ++y) {
    uint64_t* cur = p.rows + static_cast<long>(y) * words;
    const uint64_t* prev = cur - words;
    const uint64_t* next = cur + words;
    bool& rowGone = pending[y & 1];
    rowGone = false;
    if (!flags[y]) {
      uint64_t any = 0;
      uint64_t* g = gone[y & 1];
      for (int k = 0; k < words; ++k) {
        const uint64_t nb[8] = {prev[k],        East(prev, k, words), East(cur, k, words), East(next, k, words),
                                next[k],        West(next, k),        West(cur, k),        West(prev, k)};
        g[k] = Gone(nb, cur[k] & p.interior[k], t);
        any |= g[k];
      }
      rowGone = any != 0;
      flags[y] = !rowGone;
      removed |= rowGone;
    }
    if (pending[(y - 1) & 1]) {  // row y - 1 is read by no later decision
      uint64_t* above = cur - words;
      const uint64_t* g = gone[(y - 1) & 1];
      for (int k = 0; k < words; ++k) above[k] &= ~g[k];
      pending[(y - 1) & 1] = false;
    }
  }
  const int last = p.height - 2;
  if (pending[last & 1]) {
    uint64_t* row = p.rows + static_cast<long>(last) * words;
    for (int k = 0; k < words; ++k) row[k] &= ~gone[last & 1][k];
  }
  return removed;
}

// Lanes of word k that lie inside a row of `width` bytes.
inline uint64_t Valid(int width, int k) {
  const int n = width - 64 * k;
  if (n <= 0) return 0;
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

}  // namespace

FPALG_AVX512 void ThinBits(unsigned char* plane, int height, int width, int iterations, unsigned char* scratch) {
  const int words = Words(width);
  BitPlane p;
  p.height = height;
  p.words = words;
  p.rows = reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(scratch) + 63) & ~uintptr_t{63});
  p.gone[0] = p.rows + static_cast<long>(height) * words;
  p.gone[1] = p.gone[0] + words;
  p.interior = p.gone[1] + words;
  p.flags[0] = reinterpret_cast<unsigned char*>(p.interior + words);
  p.flags[1] = p.flags[0] + height;
  std::memset(p.flags[0], 0, 2L * height);
  for (int k = 0; k < words; ++k) {
    uint64_t in = Valid(width - 1, k);  // up to column width - 2
    if (k == 0) in &= ~uint64_t{1};     // from column 1
    p.interior[k] = in;
  }
  const __m512i zero = _mm512_setzero_si512();
  auto ridgeBits = [&](const unsigned char* row, int k) FPALG_AVX512 {
    const uint64_t valid = Valid(width, k);
    return static_cast<uint64_t>(_mm512_mask_cmpeq_epi8_mask(valid, _mm512_maskz_loadu_epi8(valid, row + 64 * k), zero));
  };
  for (int y = 0; y < height; ++y)
    for (int k = 0; k < words; ++k) p.rows[static_cast<long>(y) * words + k] = ridgeBits(plane + static_cast<long>(y) * width, k);

  const Lookup first(false), second(true);
  for (int i = 0; i < iterations; ++i) {
    const bool firstGone = SubPass(p, p.flags[0], first);
    const bool secondGone = SubPass(p, p.flags[1], second);
    if (!firstGone && !secondGone) break;
  }

  // a ridge pixel whose bit went is removed
  const __m512i background = _mm512_set1_epi8(-1);
  for (int y = 1; y <= height - 2; ++y) {
    unsigned char* row = plane + static_cast<long>(y) * width;
    for (int k = 0; k < words; ++k) {
      const uint64_t gone = ridgeBits(row, k) & ~p.rows[static_cast<long>(y) * words + k];
      if (gone) _mm512_mask_storeu_epi8(row + 64 * k, gone, background);
    }
  }
}

#undef FPALG_AVX512
#else

void ThinBits(unsigned char*, int, int, int, unsigned char*) {}

#endif

}  // namespace fpalg::extract
