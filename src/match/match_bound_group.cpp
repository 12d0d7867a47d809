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
// the score a trial must beat, so one value serves the whole pass (kept as
// GroupReaches says). The group's voters are gathered once; the rows' hulls
// are built first and the columns' only when the rows' count reaches the
// need (see BoxesBoundAvx512).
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

// Which records of 16 vote at each of the group's trials r0 .. r0 + G - 1:
// bit g of lane p. Within the group's key window e = r0 + G - 1 + T_a - key
// (mod 240) lies in 0 .. 2 T_a + G - 1, and the record votes at r0 + g when
// bit g + e - (G - 1) of its vote bits is set (bit r - key + T_a at trial r;
// the bits hold nothing at 2 T_a + 1 and beyond).
FPALG_AVX512 inline __m512i GroupVotes(__mmask16 inRun, __m512i key, __m512i bits, int r0, int ta) {
  static_assert(kVoteSpan + kBoundGroup - 1 < 32, "the shifted bits fit 32");
  const __m512i turn = _mm512_set1_epi32(kRotations);
  __m512i e = _mm512_sub_epi32(_mm512_set1_epi32(r0 + kBoundGroup - 1 + ta), key);
  e = _mm512_mask_add_epi32(e, _mm512_cmplt_epi32_mask(e, _mm512_setzero_si512()), e, turn);
  e = _mm512_mask_sub_epi32(e, _mm512_cmpge_epi32_mask(e, turn), e, turn);
  const __m512i votes = _mm512_srlv_epi32(_mm512_slli_epi32(bits, kBoundGroup - 1), e);
  return _mm512_maskz_and_epi32(inRun, votes, _mm512_set1_epi32((1 << kBoundGroup) - 1));
}

// The records of sorted[begin..end) that vote at one of the group's trials
// r0 .. r0 + G - 1, appended with their votes and scores at the boxes'
// voters [k..); returns the new count, or -1 beyond the room.
FPALG_AVX512 int GatherRun(const FastSearch& s, int begin, int end, int r0, int ta, BoxLanes* boxes, int k) {
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int p = begin; p < end; p += 16) {
    const __mmask16 inRun = _mm512_cmplt_epi32_mask(_mm512_add_epi32(_mm512_set1_epi32(p), lane), _mm512_set1_epi32(end));
    const __m512i key = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(inRun, s.sortedKey + p));
    const __m512i votes = GroupVotes(inRun, key, _mm512_maskz_loadu_epi32(inRun, s.voteBits + p), r0, ta);
    const __mmask16 any = _mm512_test_epi32_mask(votes, votes);
    if (any == 0) continue;
    const int n = __builtin_popcount(any);
    if (k + n > kGroupBoxLanes) return -1;
    const auto put = [&](__m512i v, int32_t* to) FPALG_AVX512 { _mm512_storeu_si512(to + k, _mm512_maskz_compress_epi32(any, v)); };
    put(votes, boxes->votes);
    put(_mm512_maskz_loadu_epi32(any, s.packVi + p), boxes->vi);
    put(_mm512_maskz_loadu_epi32(any, s.packVj + p), boxes->vj);
    put(_mm512_maskz_loadu_epi32(any, s.packLi + p), boxes->li);
    put(_mm512_maskz_loadu_epi32(any, s.packLj + p), boxes->lj);
    const __m512i score = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(any, s.sortedScore + p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(boxes->score + k), _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(any, score)));
    k += n;
  }
  return k;
}

// One axis of the hulls of the k gathered voters over the group's trials
// r0 .. r0 + G - 1 (the rows with Columns false), at lo/hi[0..k).
template <bool Columns>
FPALG_AVX512 void HullsOf(const FastSearch& s, int k, int r0, int td, BoxLanes* boxes) {
  const __m512i tol = _mm512_set1_epi32(td);
  const __m512i centre = _mm512_set1_epi32(Columns ? s.centreX : s.centreY);
  __m512i factors[kBoundGroup];
  for (int g = 0; g < kBoundGroup; ++g) {
    const int r = Mod240(r0 + g);
    const int32_t sn = Glb_Sin16384[Mod240(kFullTurn - r)], cs = Glb_Cos16384[Mod240(kFullTurn - r)];
    // (cos, -sin) turns a row, (sin, cos) a column
    factors[g] = _mm512_set1_epi32(static_cast<int32_t>(
        Columns ? static_cast<uint16_t>(sn) | static_cast<uint32_t>(static_cast<uint16_t>(cs)) << 16
                : static_cast<uint16_t>(cs) | static_cast<uint32_t>(static_cast<uint16_t>(-sn)) << 16));
  }
  int16_t* const lo = Columns ? boxes->loX : boxes->loY;
  int16_t* const hi = Columns ? boxes->hiX : boxes->hiY;
  for (int p = 0; p < k; p += 16) {
    const __mmask16 live = static_cast<__mmask16>(k - p >= 16 ? 0xFFFF : (1u << (k - p)) - 1);
    const __m512i votes = _mm512_maskz_loadu_epi32(live, boxes->votes + p);
    const __m512i pvi = _mm512_maskz_loadu_epi32(live, boxes->vi + p), pvj = _mm512_maskz_loadu_epi32(live, boxes->vj + p);
    const __m512i pli = _mm512_maskz_loadu_epi32(live, boxes->li + p), plj = _mm512_maskz_loadu_epi32(live, boxes->lj + p);
    // the vector minutiae's row (low halves) or column (high halves)
    const __m512i vi = Columns ? High16(pvi) : Low16(pvi), vj = Columns ? High16(pvj) : Low16(pvj);
    __m512i hullLo = _mm512_set1_epi32(SHRT_MAX), hullHi = _mm512_set1_epi32(SHRT_MIN);
    for (int g = 0; g < kBoundGroup; ++g) {
      const __mmask16 at = _mm512_test_epi32_mask(votes, _mm512_set1_epi32(1 << g));
      // both correspondences' differences as the visit computes them
      const __m512i di = _mm512_sub_epi32(vi, _mm512_add_epi32(centre, _mm512_srai_epi32(_mm512_madd_epi16(pli, factors[g]), kRotationShift)));
      const __m512i dj = _mm512_sub_epi32(vj, _mm512_add_epi32(centre, _mm512_srai_epi32(_mm512_madd_epi16(plj, factors[g]), kRotationShift)));
      hullLo = _mm512_mask_min_epi32(hullLo, at, hullLo, _mm512_sub_epi32(_mm512_max_epi32(di, dj), tol));
      hullHi = _mm512_mask_max_epi32(hullHi, at, hullHi, _mm512_add_epi32(_mm512_min_epi32(di, dj), tol));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo + p), _mm512_cvtepi32_epi16(hullLo));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi + p), _mm512_cvtepi32_epi16(hullHi));
  }
}

// Group g's voters over the group's key window, gathered into boxes.
FPALG_AVX512 int GatherGroup(const PassView& view, const FastSearch& s, int g, BoxLanes* boxes) {
  const int ta = view.angleTolerance;
  const int r0 = g * kBoundGroup;
  const int* start = s.bucketStart;
  // the keys r0 - T_a .. r0 + G - 1 + T_a are consecutive in the sorted records
  const int first = r0 - ta, last = r0 + kBoundGroup - 1 + ta;
  int k = 0;
  if (first < 0) {
    k = GatherRun(s, start[first + kRotations], start[kRotations], r0, ta, boxes, k);
    if (k >= 0) k = GatherRun(s, start[0], start[last + 1], r0, ta, boxes, k);
  } else if (last >= kRotations) {
    k = GatherRun(s, start[first], start[kRotations], r0, ta, boxes, k);
    if (k >= 0) k = GatherRun(s, start[0], start[last - kRotations + 1], r0, ta, boxes, k);
  } else {
    k = GatherRun(s, start[first], start[last + 1], r0, ta, boxes, k);
  }
  return k;
}

}  // namespace

FPALG_AVX512 int GroupRowsAvx512(const PassView& view, const FastSearch& s, int g, BoxLanes* boxes) {
  const int k = GatherGroup(view, s, g, boxes);
  if (k > 0) HullsOf<false>(s, k, g * kBoundGroup, view.lenTolerance, boxes);
  return k;
}

FPALG_AVX512 void GroupColumnsAvx512(const PassView& view, const FastSearch& s, int g, BoxLanes* boxes, int k) {
  HullsOf<true>(s, k, g * kBoundGroup, view.lenTolerance, boxes);
}

FPALG_AVX512 int GroupBoxesAvx512(const PassView& view, const FastSearch& s, int g, BoxLanes* boxes) {
  const int k = GroupRowsAvx512(view, s, g, boxes);
  if (k > 0) GroupColumnsAvx512(view, s, g, boxes, k);
  return k;
}

}  // namespace fpalg::match
#endif

namespace fpalg::match {

#if FPALG_X86_64
namespace {

struct GroupPlace {
  const PassView* view;
  const FastSearch* s;
  int g, k;
  uint64_t* filled;  // counts the columns built
};

void FillColumns(const void* context, BoxLanes* boxes) {
  const GroupPlace& at = *static_cast<const GroupPlace*>(context);
  ++*at.filled;
  GroupColumnsAvx512(*at.view, *at.s, at.g, boxes, at.k);
}

}  // namespace
#endif

bool GroupReaches(const PassView& view, int g, int need, FastSearch* s) {
#if FPALG_X86_64
  if (!s->haveVoteBits || s->path < CodePath::kAvx512) return true;
  // a value below the need it was worked out for is at least the group's
  // bound, so it still bounds any later need (a pass's needs only grow, so
  // it decides them as the bound would); a value that reached its need is a
  // count that some shifts keep (at most the bound): it decides the needs up
  // to itself, and a greater need works the bound out again
  const bool known = s->groupStamp[g] == s->passStamp;
  if (known && (s->groupBound[g] >= need || !s->groupAtLeast[g])) {
    s->groupCounts.stopped += s->groupBound[g] < need;
    return s->groupBound[g] >= need;
  }
  // the rows first: their count settles most groups, and the columns'
  // hulls are built only when it does not
  const int k = GroupRowsAvx512(view, *s, g, &s->groupBoxes);
  const GroupPlace place{&view, s, g, k, &s->groupCounts.columns};
  const ColumnsLater later{&FillColumns, &place};
  // none beyond the room
  const int bound = k < 0 ? INT_MAX : BoxesBoundAvx512(&s->groupBoxes, k, need, &later, BoxMode::kReach);
  s->groupBound[g] = bound;
  s->groupAtLeast[g] = k >= 0 && bound >= need;
  s->groupStamp[g] = s->passStamp;
  ++s->groupCounts.computed;
  s->groupCounts.voters += static_cast<uint64_t>(std::max(k, 0));
  s->groupCounts.stopped += bound < need;
  return bound >= need;
#else
  (void)view;
  (void)g;
  (void)need;
  (void)s;
  return true;
#endif
}

}  // namespace fpalg::match
