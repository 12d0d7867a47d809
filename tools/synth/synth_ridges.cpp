// Ridge growth: a random seed image is filtered again and again with the
// Gabor filter of the local orientation and period, clipping after each pass,
// until it settles into ridges that follow the flow field. Reads Master::finger
// and flow, writes Master::ridges (> 0 on a ridge, about -1.5 .. 1.5).
#include <algorithm>
#include <cmath>

#include "synth/synth_internal.h"
#include "synth/synth_params.h"

namespace fpalg::synth::detail {
namespace {

namespace p = params;
constexpr int kTaps = p::kKernelSide * p::kKernelSide;
constexpr int kBlock = 8;  // pixels filtered together in one row
static_assert(p::kMasterWidth % kBlock == 0, "rows are filtered in whole blocks");
static_assert(kBlock % p::kFlowCell == 0, "a block holds whole flow cells");
static_assert(p::kMasterPad >= p::kKernelRadius, "the border must hold the filter taps");

// The filter bank: one even Gabor kernel per orientation bin and period bin,
// with its mean removed so that flat areas die out.
struct Bank {
  std::vector<float> taps;  // kernel k at k * kTaps, row-major
  Bank() {
    taps.resize(static_cast<size_t>(p::kOrientationBins) * p::kPeriodBins * kTaps);
    for (int o = 0; o < p::kOrientationBins; ++o) {
      for (int q = 0; q < p::kPeriodBins; ++q) Fill(o, q, &taps[Index(o, q) * kTaps]);
    }
  }
  static size_t Index(int o, int q) { return static_cast<size_t>(o) * p::kPeriodBins + q; }
  static void Fill(int o, int q, float* k) {
    const double theta = o * kPi / p::kOrientationBins;
    const double period = p::kPeriodBinMin + q * p::kPeriodBinStep;
    const double su = p::kSigmaAcross * period, sv = p::kSigmaAlong * period;
    const double c = Cos(theta), s = Sin(theta);
    double g[kTaps], mean = 0;
    for (int dy = -p::kKernelRadius; dy <= p::kKernelRadius; ++dy) {
      for (int dx = -p::kKernelRadius; dx <= p::kKernelRadius; ++dx) {
        const double u = -dx * s + dy * c;  // across the ridges
        const double v = dx * c + dy * s;   // along the ridges
        const double e = Exp(-(u * u / (2 * su * su) + v * v / (2 * sv * sv)));
        const int i = (dy + p::kKernelRadius) * p::kKernelSide + dx + p::kKernelRadius;
        g[i] = e * Cos(2 * kPi * u / period);
        mean += g[i];
      }
    }
    mean /= kTaps;
    for (int i = 0; i < kTaps; ++i) k[i] = static_cast<float>(g[i] - mean);
  }
};

const Bank& TheBank() {
  static const Bank bank;  // built once, thread-safely
  return bank;
}

// Kernel of every flow cell.
std::vector<const float*> CellKernels(const FlowField& f) {
  const Bank& bank = TheBank();
  std::vector<const float*> k(f.angle.size());
  for (size_t i = 0; i < k.size(); ++i) {
    int o = static_cast<int>(std::floor(f.angle[i] * (p::kOrientationBins / kPi) + 0.5));
    o %= p::kOrientationBins;
    int q = static_cast<int>(std::floor((f.period[i] - p::kPeriodBinMin) / p::kPeriodBinStep + 0.5));
    q = std::clamp(q, 0, p::kPeriodBins - 1);
    k[i] = &bank.taps[Bank::Index(o, q) * kTaps];
  }
  return k;
}

// Columns [begin, end) of each row that take part in the growth.
struct Span {
  int begin, end;
};
std::vector<Span> GrowthSpans(const Ellipse& e) {
  std::vector<Span> spans(p::kMasterHeight);
  for (int y = 0; y < p::kMasterHeight; ++y) {
    const double vy = (y + 0.5 - e.cy) / (e.b + p::kRegionMargin);
    const double t = 1.0 - vy * vy;
    if (t <= 0) {
      spans[y] = {0, 0};
      continue;
    }
    const double half = (e.a + p::kRegionMargin) * std::sqrt(t);
    int b = static_cast<int>(std::floor((e.cx - half) / kBlock)) * kBlock;
    int en = static_cast<int>(std::ceil((e.cx + half) / kBlock)) * kBlock;
    spans[y] = {std::max(b, 0), std::min(en, p::kMasterWidth)};
  }
  return spans;
}

// One block of 8 pixels; every pixel sums its taps in the same order whether
// or not the kernels agree, so both branches give identical values.
void FilterBlock(const Plane& in, int x, int y, const float* const* k, float* out) {
  float acc[kBlock] = {};
  bool same = true;
  for (int j = 1; j < kBlock; ++j) same = same && k[j] == k[0];
  for (int ky = 0; ky < p::kKernelSide; ++ky) {
    const float* row = in.Row(y + ky - p::kKernelRadius) + x - p::kKernelRadius;
    const int base = ky * p::kKernelSide;
    if (same) {
      const float* w = k[0] + base;
      for (int kx = 0; kx < p::kKernelSide; ++kx) {
        for (int j = 0; j < kBlock; ++j) acc[j] += w[kx] * row[j + kx];
      }
    } else {
      for (int kx = 0; kx < p::kKernelSide; ++kx) {
        for (int j = 0; j < kBlock; ++j) acc[j] += k[j][base + kx] * row[j + kx];
      }
    }
  }
  for (int j = 0; j < kBlock; ++j) out[j] = acc[j];
}

// out = Gabor(in) over the spans; returns the root mean square of out there.
double FilterPass(const Plane& in, const std::vector<Span>& spans, const FlowField& f,
                  const std::vector<const float*>& kernels, Plane* out) {
  double sum = 0;
  long count = 0;
  const float* k[kBlock];
  for (int y = 0; y < p::kMasterHeight; ++y) {
    const Span s = spans[y];
    float* o = out->Row(y);
    const size_t cell_row = static_cast<size_t>(y / p::kFlowCell) * f.cols;
    for (int x = s.begin; x < s.end; x += kBlock) {
      for (int j = 0; j < kBlock; ++j) k[j] = kernels[cell_row + (x + j) / p::kFlowCell];
      FilterBlock(in, x, y, k, o + x);
      for (int j = 0; j < kBlock; ++j) sum += static_cast<double>(o[x + j]) * o[x + j];
    }
    count += s.end - s.begin;
  }
  return count > 0 ? std::sqrt(sum / count) : 1.0;
}

}  // namespace

void GrowRidges(Rng& rng, Master* m) {
  const std::vector<Span> spans = GrowthSpans(m->finger);
  const std::vector<const float*> kernels = CellKernels(m->flow);
  Plane a, b;
  a.Reset(p::kMasterWidth, p::kMasterHeight, p::kMasterPad);
  b.Reset(p::kMasterWidth, p::kMasterHeight, p::kMasterPad);
  for (int y = 0; y < p::kMasterHeight; ++y) {
    float* r = a.Row(y);
    for (int x = spans[y].begin; x < spans[y].end; ++x) r[x] = static_cast<float>(rng.Uniform(-1.0, 1.0));
  }
  for (int it = 0; it < p::kGrowthIterations; ++it) {
    const double rms = FilterPass(a, spans, m->flow, kernels, &b);
    const float gain = static_cast<float>(p::kGrowthGain / (rms > 0 ? rms : 1.0));
    for (int y = 0; y < p::kMasterHeight; ++y) {
      const float* src = b.Row(y);
      float* dst = a.Row(y);
      for (int x = spans[y].begin; x < spans[y].end; ++x) dst[x] = std::clamp(src[x] * gain, -1.0f, 1.0f);
    }
  }
  // a last pass without clipping leaves a smooth ridge profile for rendering
  const double rms = FilterPass(a, spans, m->flow, kernels, &b);
  const float scale = static_cast<float>(1.0 / (rms > 0 ? rms : 1.0));
  for (int y = 0; y < p::kMasterHeight; ++y) {
    float* r = b.Row(y);
    for (int x = spans[y].begin; x < spans[y].end; ++x) r[x] *= scale;
  }
  m->ridges = std::move(b);
}

}  // namespace fpalg::synth::detail
