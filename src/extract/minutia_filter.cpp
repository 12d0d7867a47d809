// SPDX-License-Identifier: Apache-2.0
// Final minutia filter and quality score. Reads the candidate store and the
// mask (auxRows); marks removed candidates with direction 255, compacts the
// store to the kept minutiae and sets minutiaCount. The quality score reads
// minutiaCount, foregroundCount and foregroundMean.
#include "extract/avx512_intrinsics.h"  // first: see there

#include <algorithm>
#include <cstdint>

#include "extract/ext_structure.h"
#include "extract/geometry/geometry.h"
#include "extract/params.h"

using namespace fpalg::extract;

namespace {

bool Removed(const _xM_Candidate& c) { return c.direction == kNoDirection; }
void Remove(_xM_Candidate* c) { c->direction = kNoDirection; }

int Distance(const _xM_Candidate& a, const _xM_Candidate& b) {
  return RQComputeDistance(a.column, a.row, b.column, b.row);
}

// Whether the distance is below `limit` (odd distances, limit <= 255). A
// distance below `limit` needs both offsets below it, so farther pairs are
// settled without the table look-up.
bool Closer(const _xM_Candidate& a, const _xM_Candidate& b, int limit) {
  const int dx = a.column - b.column, dy = a.row - b.row;
  if (dx >= limit || -dx >= limit || dy >= limit || -dy >= limit) return false;
  return Distance(a, b) < limit;
}

// A candidate with three or more others close by sits in a tangle of ridges;
// every candidate counts as a neighbour, removed or not.
void RemoveClusters(_xM_MAXMAX* store) {
  const int n = store->count;
  for (int i = 0; i < n; ++i) {
    int near = 0;
    for (int j = 0; j < n; ++j) {
      if (j != i && Closer(store->rec[i], store->rec[j], kClusterRadius)) ++near;
    }
    if (near > kClusterMaxNeighbours) Remove(&store->rec[i]);
  }
}

// Two close minutiae facing each other are the two sides of one break.
void RemoveOppositePairs(_xM_MAXMAX* store) {
  const int n = store->count;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      _xM_Candidate& a = store->rec[i];
      _xM_Candidate& b = store->rec[j];
      if (i == j || Removed(a) || Removed(b)) continue;
      const bool bifurcations = a.type == 1 && b.type == 1;
      const bool close = Closer(a, b, bifurcations ? kOppositeBifDistance : kOppositeAnyDistance);
      if (!close) continue;
      int diff = a.direction - b.direction;
      if (diff < 0) diff += 240;
      if (diff >= kOppositeLow && diff <= kOppositeHigh) {
        Remove(&a);
        Remove(&b);
      }
    }
  }
}

#if FPALG_X86_64
#define FPALG_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// The candidates' positions side by side, for 16 distance boxes at a time.
struct Positions {
  int32_t xs[fpalg::extract::kMaxCandidates + 16], ys[fpalg::extract::kMaxCandidates + 16];
  int n;
  explicit Positions(const _xM_MAXMAX& store) : n(store.count) {
    for (int i = 0; i < n; ++i) {
      xs[i] = store.rec[i].column;
      ys[i] = store.rec[i].row;
    }
  }
};

// Bit j of hits[j / 16] is set when candidate j lies within the open box of
// half-size `limit` around (x, y): the pairs that Closer looks up.
FPALG_AVX512 void BoxHits(const Positions& p, int x, int y, int limit, uint16_t* hits) {
  const __m512i cx = _mm512_set1_epi32(x), cy = _mm512_set1_epi32(y), l = _mm512_set1_epi32(limit);
  for (int j = 0; j < p.n; j += 16) {
    const __mmask16 in = p.n - j >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << (p.n - j)) - 1);
    const __m512i dx = _mm512_abs_epi32(_mm512_sub_epi32(_mm512_maskz_loadu_epi32(in, p.xs + j), cx));
    const __m512i dy = _mm512_abs_epi32(_mm512_sub_epi32(_mm512_maskz_loadu_epi32(in, p.ys + j), cy));
    hits[j / 16] = _mm512_mask_cmplt_epi32_mask(_mm512_mask_cmplt_epi32_mask(in, dx, l), dy, l);
  }
}

// RemoveClusters and RemoveOppositePairs visiting, for each i, only the j
// inside its box, in the same order: a pair outside the box is neither a
// neighbour nor a close pair.
FPALG_AVX512 void RemoveClustersAvx512(_xM_MAXMAX* store, const Positions& p, uint16_t* hits) {
  const int n = store->count;
  for (int i = 0; i < n; ++i) {
    BoxHits(p, p.xs[i], p.ys[i], kClusterRadius, hits);
    int near = 0;
    for (int w = 0; w * 16 < n; ++w) {
      for (unsigned bits = hits[w]; bits; bits &= bits - 1) {
        const int j = w * 16 + __builtin_ctz(bits);
        if (j != i && Distance(store->rec[i], store->rec[j]) < kClusterRadius) ++near;
      }
    }
    if (near > kClusterMaxNeighbours) Remove(&store->rec[i]);
  }
}

FPALG_AVX512 void RemoveOppositePairsAvx512(_xM_MAXMAX* store, const Positions& p, uint16_t* hits) {
  static_assert(kOppositeBifDistance >= kOppositeAnyDistance);
  const int n = store->count;
  for (int i = 0; i < n; ++i) {
    _xM_Candidate& a = store->rec[i];
    if (Removed(a)) continue;
    BoxHits(p, p.xs[i], p.ys[i], kOppositeBifDistance, hits);
    for (int w = 0; w * 16 < n && !Removed(a); ++w) {
      for (unsigned bits = hits[w]; bits && !Removed(a); bits &= bits - 1) {
        const int j = w * 16 + __builtin_ctz(bits);
        _xM_Candidate& b = store->rec[j];
        if (i == j || Removed(b)) continue;
        const bool bifurcations = a.type == 1 && b.type == 1;
        if (!Closer(a, b, bifurcations ? kOppositeBifDistance : kOppositeAnyDistance)) continue;
        int diff = a.direction - b.direction;
        if (diff < 0) diff += 240;
        if (diff >= kOppositeLow && diff <= kOppositeHigh) {
          Remove(&a);
          Remove(&b);
        }
      }
    }
  }
}

#undef FPALG_AVX512
#endif

}  // namespace

bool _ext_Structure::IsForeground(int x, int y) const {
  return x >= 0 && y >= 0 && x < width && y < height && auxRows[y][x] == 0;
}

// Minutiae need a 9 x 9 square of foreground around them.
void _ext_Structure::RemoveNearMaskEdge(_xM_MAXMAX* store) const {
  const int m = kMaskMargin;
  for (int i = 0; i < store->count; ++i) {
    _xM_Candidate& c = store->rec[i];
    if (Removed(c)) continue;
    bool inside = c.column - m >= 0 && c.row - m >= 0 && c.column + m < width && c.row + m < height;
    for (int y = c.row - m; inside && y <= c.row + m; ++y) {
      for (int x = c.column - m; inside && x <= c.column + m; ++x) inside = auxRows[y][x] == 0;
    }
    if (!inside) Remove(&c);
  }
}

// Too many survivors: peel them off from the mask edge inwards along the
// diagonal until the template can hold them.
void _ext_Structure::LimitCount(_xM_MAXMAX* store) const {
  auto alive = [store] {
    int n = 0;
    for (int i = 0; i < store->count; ++i) n += !Removed(store->rec[i]);
    return n;
  };
  for (int k = 0; alive() > kMaxTemplateMinutiae; ++k) {
    for (int i = 0; i < store->count; ++i) {
      _xM_Candidate& c = store->rec[i];
      if (Removed(c)) continue;
      if (!IsForeground(c.column - k, c.row - k) || !IsForeground(c.column + k, c.row + k)) Remove(&c);
    }
  }
}

void _ext_Structure::FilterMinutiae(_xM_MAXMAX* store) {
  // the store after each pass goes to the sink under these names
  static const char* const kPasses[] = {"filter_clusters", "filter_opposite_pairs", "filter_mask_margin",
                                        "filter_limit"};
  auto emit = [&](int pass) {
    if (sink) sink->Candidates(kPasses[pass], *store);
  };
  minutiaCount = 0;
  if (store->count <= 0) {  // nothing to filter
    store->count = 0;
    for (int pass = 0; pass < 4; ++pass) emit(pass);
    return;
  }
#if FPALG_X86_64
  if (path >= fpalg::CodePath::kAvx512) {
    const Positions p(*store);
    uint16_t hits[(fpalg::extract::kMaxCandidates + 15) / 16];
    RemoveClustersAvx512(store, p, hits);
    emit(0);
    RemoveOppositePairsAvx512(store, p, hits);
    emit(1);
  } else
#endif
  {
    RemoveClusters(store);
    emit(0);
    RemoveOppositePairs(store);
    emit(1);
  }
  RemoveNearMaskEdge(store);
  emit(2);
  LimitCount(store);
  emit(3);
  int n = 0;
  for (int i = 0; i < store->count; ++i) {
    if (!Removed(store->rec[i])) store->rec[n++] = store->rec[i];
  }
  store->count = n;
  minutiaCount = n;
}

int _ext_Structure::QualityScore() const {
  const int m = std::min(minutiaCount, kQualityMaxMinutiae);
  const int F = std::min(foregroundCount, kQualityMaxForeground);
  const int G = std::min(foregroundMean, kQualityMaxCoherence);
  if (m < kQualityMinMinutiae || F < kQualityMinForeground || G < kQualityMinCoherence) return 0;
  // double precision, in this order; each product rounded before it is added
  double t = ((F - kQualityMinForeground) / kQualityForegroundScale) * kQualityForegroundWeight;
  t = t + ((m - kQualityMinMinutiae) / kQualityMinutiaScale) * kQualityMinutiaWeight;
  t = t + ((G - kQualityMinCoherence) / kQualityCoherenceScale) * kQualityCoherenceWeight;
  return static_cast<int>(t);
}
