// SPDX-License-Identifier: Apache-2.0
// Lane helpers of the AVX-512 forms of the orientation field and the oriented
// smoothing (x86-64 only).
#pragma once

#include "extract/avx512_intrinsics.h"

#if FPALG_X86_64

namespace fpalg::extract {

// floor(num / den) of sixteen 32-bit lanes, 0 <= num < 2^31, den >= 1, in
// double precision: both operands are exact, and for the quotients here the
// quotient lies too far from the next integer for the rounding to reach it,
// so it truncates exactly (as TruncatedQuotient of the AVX2 forms).
__attribute__((target("avx512f"))) inline __m512i TruncatedQuotient16(__m512i num, __m512i den) {
  const __m512d q0 = _mm512_div_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(num)),
                                   _mm512_cvtepi32_pd(_mm512_castsi512_si256(den)));
  const __m512d q1 = _mm512_div_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(num, 1)),
                                   _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(den, 1)));
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(q0)), _mm512_cvttpd_epi32(q1), 1);
}

}  // namespace fpalg::extract

#endif  // FPALG_X86_64
