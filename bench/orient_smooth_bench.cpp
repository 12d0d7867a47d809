// SPDX-License-Identifier: Apache-2.0
// The two halves of an oriented smoothing pass apart, on the planes that the
// first pass reads (the binarised real prints): the structure tensor and the
// orientations of every row, and the smoothing of every row along given
// orientations. Thread CPU time per print, one code path per run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/test_images.h"
#include "extract/ext_structure.h"
#include "extract/orient_field.h"
#include "util/code_path.h"

namespace {

using fpalg::CodePath;
namespace ex = fpalg::extract;

constexpr int kW = 256, kH = 360;

struct Print {
  std::vector<uint8_t> plane;   // the pass's input
  std::vector<uint8_t> orient;  // its orientation field
};

// Keeps the plane that the first smoothing pass reads.
struct BinaryGrab : ExtractSink {
  std::vector<uint8_t> binary;
  void Plane(const char* stage, const uint8_t* plane, int width, int height) override {
    if (std::strcmp(stage, "binary") == 0) binary.assign(plane, plane + width * height);
  }
  void Candidates(const char*, const _xM_MAXMAX&) override {}
};

// The orientations of every row of plane (scratch as the pass lays it out).
void Orientations(const uint8_t* plane, CodePath path, std::vector<uint8_t>* scratch, uint8_t* orient) {
  ex::TensorScan scan(plane, kH, kW, scratch->data(), path);
  auto* sums = reinterpret_cast<int32_t*>(scan.End());
  for (int y = 0; y < kH; ++y) {
    scan.Advance(y);
    uint8_t* o = orient + static_cast<long>(y) * kW;
    if (path >= CodePath::kAvx2) {
      scan.RowSums(sums, sums + kW, sums + 2 * kW);
      ex::RowOrientations(sums, sums + kW, sums + 2 * kW, kW, o, path);
    } else {
      scan.ForEachColumn([&](int x, int32_t xx, int32_t yy, int32_t xy) {
        o[x] = static_cast<uint8_t>(ex::WindowOrientation(xx, yy, xy));
      });
    }
  }
}

const std::vector<Print>& Prints() {
  static const std::vector<Print> prints = [] {
    std::vector<Print> out;
    std::vector<uint8_t> feature(512), scratch(1 << 18);
    for (const auto& img : fpalg::test::AllImages(80)) {
      BinaryGrab grab;
      fpalg::extract::ExtractWithSink(kW, kH, img.second.data(), feature.data(), &grab);
      Print p{grab.binary, std::vector<uint8_t>(kW * kH)};
      Orientations(p.plane.data(), CodePath::kScalar, &scratch, p.orient.data());
      out.push_back(std::move(p));
    }
    return out;
  }();
  return prints;
}

uint64_t Ticks() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Smooths every row of p along its orientations into out, as the pass does
// (widened rows on the vector paths, zero rows beyond the top and bottom).
void SmoothAll(const ex::RowSmoother& smoother, const Print& p, const uint16_t* wide, uint8_t* pad, uint8_t* out) {
  const unsigned char* rows[ex::kKernelRingRows];
  for (int y = 0; y < kH; ++y) {
    for (int i = 0; i < ex::kKernelRingRows; ++i) {
      const int r = y + i - ex::kKernelRadius;
      rows[i] = r >= 0 && r < kH ? p.plane.data() + static_cast<long>(r) * kW : nullptr;
    }
    const bool inner = y >= ex::kKernelRadius && y + ex::kKernelRadius < kH;
    const long at = static_cast<long>(y) * kW;
    smoother.Smooth(rows, inner ? p.plane.data() + at : nullptr, p.orient.data() + at, out + at, pad,
                    inner && wide ? wide + at : nullptr);
  }
}

bool UsablePath(benchmark::State& state, CodePath path) {
  if (Prints().empty() || fpalg::UsableCodePath(path) != path) {
    state.SkipWithError(Prints().empty() ? "no real images found" : "CPU lacks this path");
    return false;
  }
  return true;
}

// The smoothing alone, every print in turn. Argument: the code path.
void BM_SmoothRows(benchmark::State& state) {
  const auto path = static_cast<CodePath>(state.range(0));
  if (!UsablePath(state, path)) return;
  const ex::RowSmoother smoother(kW, path);
  std::vector<uint16_t> wide(kW * kH);
  std::vector<uint8_t> pad(ex::kKernelRingRows * kW), out(kW * kH);
  size_t i = 0;
  for (auto _ : state) {
    const Print& p = Prints()[i];
    const uint64_t t0 = Ticks();
    const bool widen = path >= CodePath::kAvx2;
    if (widen) std::copy(p.plane.begin(), p.plane.end(), wide.begin());
    SmoothAll(smoother, p, widen ? wide.data() : nullptr, pad.data(), out.data());
    state.SetIterationTime(static_cast<double>(Ticks() - t0) * 1e-9);
    benchmark::DoNotOptimize(out[kW * kH / 2]);
    if (++i == Prints().size()) i = 0;
  }
  state.SetLabel(fpalg::CodePathName(path));
}
BENCHMARK(BM_SmoothRows)->DenseRange(1, 4)->ArgName("path")->UseManualTime()->Iterations(960)->Unit(
    benchmark::kMicrosecond);

// The tensor sums and orientations alone. Argument: the code path.
void BM_TensorRows(benchmark::State& state) {
  const auto path = static_cast<CodePath>(state.range(0));
  if (!UsablePath(state, path)) return;
  std::vector<uint8_t> scratch(1 << 18), orient(kW * kH);
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t t0 = Ticks();
    Orientations(Prints()[i].plane.data(), path, &scratch, orient.data());
    state.SetIterationTime(static_cast<double>(Ticks() - t0) * 1e-9);
    benchmark::DoNotOptimize(orient[kW * kH / 2]);
    if (++i == Prints().size()) i = 0;
  }
  state.SetLabel(fpalg::CodePathName(path));
}
BENCHMARK(BM_TensorRows)->DenseRange(1, 4)->ArgName("path")->UseManualTime()->Iterations(960)->Unit(
    benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
