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

// A record that adds nothing (both its correspondences listed) leaves the
// lists as they are, so skipping it changes nothing while the lists grow;
// once they hold kCandidateStop no later record adds any, so stopping there
// gives the lists AddMarked gives.
FPALG_AVX512 bool AddMarkedAvx512(const PassView& view, FastSearch* s, uint8_t* mark, uint32_t least,
                                  uint32_t greatest, uint16_t* entries, int* support, int* entryCount) {
  static_assert(sizeof(xVerifyMatch) == 8, "two words a record");
  const int* words = reinterpret_cast<const int*>(view.records);  // first, second of each record in turn
  const int* entryWords = reinterpret_cast<const int*>(s->entryOf);  // read at byte offsets
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i byte = _mm512_set1_epi32(255), none = _mm512_set1_epi32(kNoEntry);
  const __m512i side = _mm512_set1_epi32(kMaxMinutiae);
  bool growing = *entryCount < kCandidateStop;
  for (uint32_t w = least; w <= greatest && growing; w += 16) {
    const int n = static_cast<int>(std::min<uint32_t>(16, greatest - w + 1));
    const __mmask16 marked =
        _mm_test_epi8_mask(_mm_maskz_loadu_epi8(Lanes(n), mark + w), _mm_set1_epi8(static_cast<char>(0xFF)));
    if (marked == 0) continue;
    const __m512i a = _mm512_maskz_loadu_epi32(Lanes(2 * n), words + 2 * w);
    const __m512i b = _mm512_maskz_loadu_epi32(Lanes(2 * n - 16), words + 2 * w + 16);
    const __m512i w1 = _mm512_permutex2var_epi32(a, odd, b);
    const __m512i first = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(w1, 24), side),
                                           _mm512_and_si512(_mm512_srli_epi32(w1, 8), byte));
    const __m512i second = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_and_si512(_mm512_srli_epi32(w1, 16), byte), side),
                                            _mm512_and_si512(w1, byte));
    const __m512i e1 = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, marked, first, entryWords, 1), byte);
    const __m512i e2 = _mm512_and_si512(_mm512_mask_i32gather_epi32(none, marked, second, entryWords, 1), byte);
    uint32_t adds = _mm512_mask_cmpeq_epi32_mask(marked, e1, none) | _mm512_mask_cmpeq_epi32_mask(marked, e2, none);
    for (; adds != 0 && growing; adds &= adds - 1) {
      const uint32_t i = w + static_cast<uint32_t>(__builtin_ctz(adds));
      AddEntries(view.records[i].second, s, entries, support, entryCount);
      growing = *entryCount < kCandidateStop;
    }
  }
  std::memset(mark + least, 0, greatest - least + 1);
  return growing;
}

}  // namespace fpalg::match

#endif
