// SPDX-License-Identifier: Apache-2.0
// From the enhanced grey image to a clean binary one, all in place on the
// image plane: the 11 x 11 local-mean threshold (ridges 0, valleys 255), one
// pass of smoothing along the plane's own orientation field, and the 3 x 3
// majority filter that also frames the image with background.
#include "extract/ext_structure.h"
#include "extract/extract_window.h"
#include "extract/extract_window_avx512.h"
#include "extract/orient_field.h"
#include "extract/params.h"

using namespace fpalg::extract;
using fpalg::CodePath;

#if FPALG_X86_64
namespace {

// The threshold 32 pixels at a time: v x count >= sum (both below 2^15)
// gives 255; the counts of a row's clipped windows change only near the
// top and the bottom.
FPALG_AVX512 void BinariseAvx512(unsigned char* plane, int h, int w, unsigned char* scratch) {
  constexpr int R = kBinariseRadius;
  auto* counts = reinterpret_cast<uint16_t*>(AlignTo64(scratch + WindowRowAvx512Bytes<R>(w, h)));
  int countRows = -1;
  ForEachWindowRowAvx512<R>(
      h, w, scratch, [&](int row, unsigned char* dst) { std::memcpy(dst, plane + static_cast<long>(row) * w, w); },
      [&](int y, const uint16_t* sums, int rows) FPALG_AVX512 {
        if (rows != countRows) {
          countRows = rows;
          for (int x = 0; x < w; ++x) counts[x] = static_cast<uint16_t>(rows * WindowColumns<R>(w, x));
        }
        unsigned char* v = plane + static_cast<long>(y) * w;
        for (int x = 0; x < w; x += 32) {
          const __mmask32 m = Lanes32(w, x);
          const __m512i px = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(m, v + x));
          const __mmask32 valley = _mm512_cmpge_epu16_mask(_mm512_mullo_epi16(px, _mm512_loadu_si512(counts + x)),
                                                           _mm512_loadu_si512(sums + x));
          _mm256_mask_storeu_epi8(v + x, m, _mm256_movm_epi8(valley));
        }
      });
}

// The majority 32 pixels at a time, the frame written as background.
FPALG_AVX512 void MajorityAvx512(unsigned char* plane, int h, int w, unsigned char* scratch) {
  ForEachWindowRowAvx512<1>(
      h, w, scratch, [&](int row, unsigned char* dst) { std::memcpy(dst, plane + static_cast<long>(row) * w, w); },
      [&](int y, const uint16_t* sums, int) FPALG_AVX512 {
        unsigned char* out = plane + static_cast<long>(y) * w;
        if (y == 0 || y == h - 1) {
          std::memset(out, 255, w);
          return;
        }
        const __m512i limit = _mm512_set1_epi16(kMajorityLimit);
        for (int x = 0; x < w; x += 32) {
          const __mmask32 bright = _mm512_cmpgt_epu16_mask(_mm512_loadu_si512(sums + x), limit);
          _mm256_mask_storeu_epi8(out + x, Lanes32(w, x), _mm256_movm_epi8(bright));
        }
        out[0] = out[w - 1] = 255;
      });
}

}  // namespace
#endif

void _ext_Structure::Binarise(unsigned char* plane) {
  const int w = width;
#if FPALG_X86_64
  if (path >= CodePath::kAvx512) {
    BinariseAvx512(plane, height, w, work);
    return;
  }
#endif
  auto terms = [&](int row, unsigned char* dst) { std::memcpy(dst, plane + static_cast<long>(row) * w, w); };
  if (path == CodePath::kPlain) {
    ForEachWindowSum<kBinariseRadius>(height, width, work, terms, [&](int y, int x, int32_t sum, int count) {
      // at least as bright as the local mean: valley
      unsigned char& v = plane[static_cast<long>(y) * w + x];
      v = v * count >= sum ? 255 : 0;
    });
    return;
  }
  ForEachWindowRow<kBinariseRadius>(height, width, work, terms, [&](int y, const uint16_t* sums, int rows) {
    unsigned char* v = plane + static_cast<long>(y) * w;
    int x = 0;
#if defined(__SSE2__)
    constexpr int kSide = 2 * kBinariseRadius + 1;
    if (rows == kSide) {
      for (; x < kBinariseRadius && x < w; ++x)
        v[x] = v[x] * rows * WindowColumns<kBinariseRadius>(w, x) >= sums[x] ? 255 : 0;
      // v x 121 and the sums stay below 2^15: signed 16-bit compares
      const __m128i full = _mm_set1_epi16(kSide * kSide);
      for (; x + 8 <= w - kBinariseRadius; x += 8) {
        const __m128i px =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x)), _mm_setzero_si128());
        const __m128i dark = _mm_cmplt_epi16(_mm_mullo_epi16(px, full),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x)));
        const __m128i out = _mm_andnot_si128(dark, _mm_set1_epi16(255));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x), _mm_packus_epi16(out, out));
      }
    }
#endif
    for (; x < w; ++x) v[x] = v[x] * rows * WindowColumns<kBinariseRadius>(w, x) >= sums[x] ? 255 : 0;
  });
}

void _ext_Structure::OrientedSmoothPass(unsigned char* plane) {
  const int h = height, w = width;
  unsigned char* scratch = AlignScratch(work);
  // the ring of 27 rows serves the gradients and the kernels: each pass reads
  // only the plane as it was when the pass started
  TensorScan scan(plane, h, w, scratch, path);
  unsigned char* orient = scan.End();
  auto* sxx = reinterpret_cast<int32_t*>(AlignScratch(orient + w));
  int32_t* syy = sxx + w;
  int32_t* sxy = syy + w;
  unsigned char* pad = reinterpret_cast<unsigned char*>(sxy + w);  // 13 rows for the top and bottom
  // the vector sums read rows y - 6 .. y + 6 widened to 16 bits
  const bool widen = path >= CodePath::kAvx2;
  WideRows wide(reinterpret_cast<uint16_t*>(AlignScratch(pad + static_cast<long>(kKernelRingRows) * w)), w);
  for (int r = 0; widen && r < kKernelRadius && r < h; ++r) wide.Put(r, scan.Row(r));
  std::unique_ptr<RowSmoother> own;
  const RowSmoother& smoother = SmootherFor(w, path, &own);
  const unsigned char* rows[kKernelRingRows];
  for (int y = 0; y < h; ++y) {
    scan.Advance(y);
    if (widen && y + kKernelRadius < h) wide.Put(y + kKernelRadius, scan.Row(y + kKernelRadius));
    if (path != CodePath::kPlain) {
      scan.RowSums(sxx, syy, sxy);
      RowOrientations(sxx, syy, sxy, w, orient, path);
    } else {
      scan.ForEachColumn([&](int x, int32_t xx, int32_t yy, int32_t xy) {
        orient[x] = static_cast<unsigned char>(WindowOrientation(xx, yy, xy));
      });
    }
    for (int i = 0; i < kKernelRingRows; ++i) {
      const int r = y + i - kKernelRadius;
      rows[i] = r >= 0 && r < h ? scan.Row(r) : nullptr;
    }
    const bool inner = y >= kKernelRadius && y + kKernelRadius < h;
    smoother.Smooth(rows, inner ? scan.Block13(y) : nullptr, orient, plane + static_cast<long>(y) * w, pad,
                    inner && widen ? wide.Block13(y) : nullptr);
  }
}

void _ext_Structure::MajorityFilter(unsigned char* plane) {
  const int h = height, w = width;
#if FPALG_X86_64
  if (path >= CodePath::kAvx512) {
    MajorityAvx512(plane, h, w, work);
    return;
  }
#endif
  auto terms = [&](int row, unsigned char* dst) { std::memcpy(dst, plane + static_cast<long>(row) * w, w); };
  if (path == CodePath::kPlain) {
    ForEachWindowSum<1>(height, width, work, terms, [&](int y, int x, int32_t sum, int) {
      // the outermost rows and columns become background, so thinning
      // never needs a neighbour outside the image
      const bool frame = y == 0 || y == h - 1 || x == 0 || x == w - 1;
      plane[static_cast<long>(y) * w + x] = frame || sum > kMajorityLimit ? 255 : 0;
    });
    return;
  }
  ForEachWindowRow<1>(height, width, work, terms, [&](int y, const uint16_t* sums, int) {
    unsigned char* out = plane + static_cast<long>(y) * w;
    if (y == 0 || y == h - 1) {
      std::memset(out, 255, w);
      return;
    }
    int x = 1;
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi16(kMajorityLimit);  // nine-pixel sums stay below 2^15
    for (; x + 8 <= w - 1; x += 8) {
      const __m128i bright =
          _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x)), limit);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi16(bright, bright));
    }
#endif
    for (; x < w - 1; ++x) out[x] = sums[x] > kMajorityLimit ? 255 : 0;
    out[0] = out[w - 1] = 255;
  });
}
