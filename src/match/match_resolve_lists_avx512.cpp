// SPDX-License-Identifier: Apache-2.0
// The candidate lists from marked records, sixteen records at a time
// (AVX-512): a record adds to the lists only when one of its two
// correspondences is not yet listed, so each block's records are looked up
// in the entry table at once and only those that can add are added, one by
// one in record order, as AddMarked adds them. Reads the marks and the
// records; writes the lists and the entry table; clears the marks.
#include "extract/avx512_intrinsics.h"
#include "match/match_trial.h"

#if FPALG_X86_64
#include <algorithm>
#include <cstring>

// GCC 12's AVX-512 gathers start from an "undefined" register, which its
// uninitialised-use check mistakes for a real read
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace fpalg::match {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

namespace {

// The first n of sixteen lanes (none for n <= 0).
inline __mmask16 Lanes(int n) { return static_cast<__mmask16>(n >= 16 ? 0xFFFF : n <= 0 ? 0 : (1u << n) - 1); }

}  // namespace

namespace {

// Below this many marks in a block of sixteen the records are looked at one
// by one (a sparse survivor set): the table lookups in lanes would cost more.
constexpr int kLaneMarks = 4;

// The marked records of the block of sixteen from w (`marked`, n of them in
// range) that can add: one of their two correspondences is not listed.
FPALG_AVX512 inline uint32_t CanAdd(const PassView& view, const FastSearch& s, uint32_t w, int n, __mmask16 marked) {
  static_assert(sizeof(xVerifyMatch) == 8, "two words a record");
  const int* words = reinterpret_cast<const int*>(view.records);  // first, second of each record in turn
  const int* entryWords = reinterpret_cast<const int*>(s.entryOf);  // read at byte offsets
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i byte = _mm512_set1_epi32(255), none = _mm512_set1_epi32(kNoEntry);
  const __m512i side = _mm512_set1_epi32(kMaxMinutiae);
  const __m512i a = _mm512_maskz_loadu_epi32(Lanes(2 * n), words + 2 * w);
  const __m512i b = _mm512_maskz_loadu_epi32(Lanes(2 * n - 16), words + 2 * w + 16);
  const __m512i w1 = _mm512_permutex2var_epi32(a, odd, b);
  const __m512i first = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(w1, 24), side),
                                         _mm512_and_si512(_mm512_srli_epi32(w1, 8), byte));
  const __m512i second = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_and_si512(_mm512_srli_epi32(w1, 16), byte), side),
                                          _mm512_and_si512(w1, byte));
  const __m512i e1 = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, marked, first, entryWords, 1), byte);
  const __m512i e2 = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, marked, second, entryWords, 1), byte);
  return _mm512_mask_cmpeq_epi32_mask(marked, e1, none) | _mm512_mask_cmpeq_epi32_mask(marked, e2, none);
}

}  // namespace

// A record that adds nothing (both its correspondences listed) leaves the
// lists as they are, so skipping it changes nothing while the lists grow;
// once they hold kCandidateStop no later record adds any, so stopping there
// gives the lists AddMarked gives. Marks are read 64 at a time, so that
// stretches without survivors pass quickly.
FPALG_AVX512 bool AddMarkedAvx512(const PassView& view, FastSearch* s, uint8_t* mark, uint32_t least,
                                  uint32_t greatest, uint16_t* entries, int* support, int* entryCount) {
  bool growing = *entryCount < kCandidateStop;
  for (uint32_t w = least; w <= greatest && growing; w += 64) {
    const uint32_t left = greatest - w + 1;
    const __mmask64 in = left >= 64 ? ~0ull : (1ull << left) - 1;
    uint64_t marks = _mm512_test_epi8_mask(_mm512_maskz_loadu_epi8(in, mark + w), _mm512_set1_epi8(static_cast<char>(0xFF)));
    while (marks != 0 && growing) {
      const int quarter = __builtin_ctzll(marks) >> 4;
      const uint32_t from = w + 16 * quarter;
      const __mmask16 marked = static_cast<__mmask16>(marks >> (16 * quarter));
      marks &= ~(0xFFFFull << (16 * quarter));
      const int n = static_cast<int>(std::min<uint32_t>(16, greatest - from + 1));
      uint32_t adds = __builtin_popcount(marked) < kLaneMarks ? marked : CanAdd(view, *s, from, n, marked);
      for (; adds != 0 && growing; adds &= adds - 1) {
        const uint32_t i = from + static_cast<uint32_t>(__builtin_ctz(adds));
        AddEntries(view.records[i].second, s, entries, support, entryCount);
        growing = *entryCount < kCandidateStop;
      }
    }
  }
  std::memset(mark + least, 0, greatest - least + 1);
  return growing;
}

}  // namespace fpalg::match

#endif
