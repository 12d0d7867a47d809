// SPDX-License-Identifier: Apache-2.0
// One box bound for a group of kBoundGroup neighbouring rotation trials,
// before any of them starts. Reads the pass's sorted records (their packed
// minutiae, keys and vote bits); writes the group's boxes and the pass's
// cached bounds in the fast search.
//
// Why it holds. Trial r's survivors are voters of r whose boxes at r (see
// match_bound_box.cpp) all hold the trial's shift. Give every record that
// votes at some trial of the group the hull of its boxes at those trials:
// the hull holds its box at r, so r's survivors are records whose hulls all
// hold r's shift, and the anchor argument of the box bound applies to the
// hulls unchanged. So the box bound of the hulls is at least the survivors'
// sum of every trial of the group. It depends on the records alone, not on
// the score a trial must beat, so one value serves the whole pass.
#include "match/match_trial.h"

#include <algorithm>
#include <climits>

#include "extract/geometry/geometry.h"

#if FPALG_X86_64
#include "extract/avx512_intrinsics.h"

namespace fpalg::match {

namespace {

#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

FPALG_AVX512 inline __m512i Low16(__m512i v) { return _mm512_srai_epi32(_mm512_slli_epi32(v, 16), 16); }
FPALG_AVX512 inline __m512i High16(__m512i v) { return _mm512_srai_epi32(v, 16); }

struct Hull {
  __m512i loY, hiY, loX, hiX;
};

// The hulls of sorted[begin..end) over the group's trials r0 .. r0 + G - 1,
// appended at boxes[k..); returns the new count, or -1 beyond the room.
FPALG_AVX512 int HullsOfRun(const FastSearch& s, int begin, int end, int r0, int td, BoxLanes* boxes, int k) {
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i tol = _mm512_set1_epi32(td), one = _mm512_set1_epi32(1);
  const __m512i centreY = _mm512_set1_epi32(s.centreY), centreX = _mm512_set1_epi32(s.centreX);
  const __m512i turn = _mm512_set1_epi32(kRotations), span = _mm512_set1_epi32(kVoteSpan - 1);
  for (int p = begin; p < end; p += 16) {
    const __mmask16 inRun = _mm512_cmplt_epi32_mask(_mm512_add_epi32(_mm512_set1_epi32(p), lane), _mm512_set1_epi32(end));
    const __m512i pvi = _mm512_maskz_loadu_epi32(inRun, s.packVi + p), pvj = _mm512_maskz_loadu_epi32(inRun, s.packVj + p);
    const __m512i pli = _mm512_maskz_loadu_epi32(inRun, s.packLi + p), plj = _mm512_maskz_loadu_epi32(inRun, s.packLj + p);
    const __m512i key = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(inRun, s.sortedKey + p));
    const __m512i bits = _mm512_maskz_loadu_epi32(inRun, s.voteBits + p);
    const __m512i vyi = Low16(pvi), vxi = High16(pvi), vyj = Low16(pvj), vxj = High16(pvj);
    Hull h{_mm512_set1_epi32(SHRT_MAX), _mm512_set1_epi32(SHRT_MIN), _mm512_set1_epi32(SHRT_MAX), _mm512_set1_epi32(SHRT_MIN)};
    __mmask16 any = 0;
    for (int g = 0; g < kBoundGroup; ++g) {
      const int r = Mod240(r0 + g);
      // the record votes at r when bit r - key + T_a (mod 240) of its bits is set
      __m512i d = _mm512_sub_epi32(_mm512_set1_epi32(r + kAngleTolerance), key);
      d = _mm512_mask_add_epi32(d, _mm512_cmplt_epi32_mask(d, _mm512_setzero_si512()), d, turn);
      d = _mm512_mask_sub_epi32(d, _mm512_cmpge_epi32_mask(d, turn), d, turn);
      const __mmask16 votes = _mm512_mask_test_epi32_mask(_mm512_mask_cmple_epu32_mask(inRun, d, span),
                                                          _mm512_srlv_epi32(bits, d), one);
      if (votes == 0) continue;
      any |= votes;
      const int32_t sn = Glb_Sin16384[Mod240(kFullTurn - r)], cs = Glb_Cos16384[Mod240(kFullTurn - r)];
      const __m512i rowF = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(cs) |
                                                                  static_cast<uint32_t>(static_cast<uint16_t>(-sn)) << 16));
      const __m512i colF = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(sn) |
                                                                  static_cast<uint32_t>(static_cast<uint16_t>(cs)) << 16));
      // both correspondences' differences as the visit computes them
      const __m512i dyi = _mm512_sub_epi32(vyi, _mm512_add_epi32(centreY, _mm512_srai_epi32(_mm512_madd_epi16(pli, rowF), kRotationShift)));
      const __m512i dxi = _mm512_sub_epi32(vxi, _mm512_add_epi32(centreX, _mm512_srai_epi32(_mm512_madd_epi16(pli, colF), kRotationShift)));
      const __m512i dyj = _mm512_sub_epi32(vyj, _mm512_add_epi32(centreY, _mm512_srai_epi32(_mm512_madd_epi16(plj, rowF), kRotationShift)));
      const __m512i dxj = _mm512_sub_epi32(vxj, _mm512_add_epi32(centreX, _mm512_srai_epi32(_mm512_madd_epi16(plj, colF), kRotationShift)));
      h.loY = _mm512_mask_min_epi32(h.loY, votes, h.loY, _mm512_sub_epi32(_mm512_max_epi32(dyi, dyj), tol));
      h.hiY = _mm512_mask_max_epi32(h.hiY, votes, h.hiY, _mm512_add_epi32(_mm512_min_epi32(dyi, dyj), tol));
      h.loX = _mm512_mask_min_epi32(h.loX, votes, h.loX, _mm512_sub_epi32(_mm512_max_epi32(dxi, dxj), tol));
      h.hiX = _mm512_mask_max_epi32(h.hiX, votes, h.hiX, _mm512_add_epi32(_mm512_min_epi32(dxi, dxj), tol));
    }
    if (any == 0) continue;
    const int n = __builtin_popcount(any);
    if (k + n > kGroupBoxLanes) return -1;
    const auto put = [&](__m512i v, int16_t* to) FPALG_AVX512 {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k), _mm512_cvtepi32_epi16(_mm512_maskz_compress_epi32(any, v)));
    };
    put(h.loY, boxes->loY);
    put(h.hiY, boxes->hiY);
    put(h.loX, boxes->loX);
    put(h.hiX, boxes->hiX);
    for (uint32_t m = any; m != 0; m &= m - 1) boxes->score[k++] = static_cast<uint8_t>(s.sorted[p + __builtin_ctz(m)].first & 255);
  }
  return k;
}

}  // namespace

FPALG_AVX512 int GroupBoxesAvx512(const PassView& view, const FastSearch& s, int g, BoxLanes* boxes) {
  const int ta = view.angleTolerance, td = view.lenTolerance;
  const int r0 = g * kBoundGroup;
  const int* start = s.bucketStart;
  // the keys r0 - T_a .. r0 + G - 1 + T_a are consecutive in the sorted records
  const int first = r0 - ta, last = r0 + kBoundGroup - 1 + ta;
  int k = 0;
  if (first < 0) {
    k = HullsOfRun(s, start[first + kRotations], start[kRotations], r0, td, boxes, k);
    if (k >= 0) k = HullsOfRun(s, start[0], start[last + 1], r0, td, boxes, k);
  } else if (last >= kRotations) {
    k = HullsOfRun(s, start[first], start[kRotations], r0, td, boxes, k);
    if (k >= 0) k = HullsOfRun(s, start[0], start[last - kRotations + 1], r0, td, boxes, k);
  } else {
    k = HullsOfRun(s, start[first], start[last + 1], r0, td, boxes, k);
  }
  return k;
}

}  // namespace fpalg::match
#endif

namespace fpalg::match {

bool GroupReaches(const PassView& view, int g, int need, FastSearch* s) {
#if FPALG_X86_64
  if (!s->haveVoteBits || s->path < CodePath::kAvx512) return true;
  if (s->groupStamp[g] != s->passStamp) {
    const int k = GroupBoxesAvx512(view, *s, g, &s->groupBoxes);
    // a bound below `need` is a bound all the same; none beyond the room
    s->groupBound[g] = k < 0 ? INT_MAX : BoxesBoundAvx512(s->groupBoxes, k, need);
    s->groupStamp[g] = s->passStamp;
  }
  return s->groupBound[g] >= need;
#else
  (void)view;
  (void)g;
  (void)need;
  (void)s;
  return true;
#endif
}

}  // namespace fpalg::match
