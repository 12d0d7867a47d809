// SPDX-License-Identifier: Apache-2.0
// The tensor part of the orientation stage and of the oriented smoothing
// passes alone: the window sums moved down a real plane row by row and the
// orientations (and, for the orientation stage, the coherences) of every
// row, as the drivers run them, without the row smoothing. With the stage
// profile of gab_extract_bench this splits each stage's time between the
// tensor part and the smoother.
#include <benchmark/benchmark.h>

#include <ctime>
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

// The planes the orientation stage ("cleaned") and the three passes read,
// from the first `count` prints of every set.
struct Inputs {
  std::vector<std::vector<uint8_t>> planes[4];
};

struct Grab : ExtractSink {
  Inputs* in;
  void Plane(const char* stage, const uint8_t* plane, int width, int height) override {
    const std::string s = stage;
    const int k = s == "cleaned" ? 0 : s == "binary" ? 1 : s == "smoothing_pass1" ? 2 : s == "smoothing_pass2" ? 3 : -1;
    if (k >= 0) in->planes[k].emplace_back(plane, plane + width * height);
  }
  void Candidates(const char*, const _xM_MAXMAX&) override {}
};

const Inputs& Planes() {
  static const Inputs inputs = [] {
    Inputs in;
    Grab grab;
    grab.in = &in;
    std::vector<uint8_t> feature(512);
    for (const auto& img : fpalg::test::AllImages(20))
      ex::ExtractWithSink(kW, kH, img.second.data(), feature.data(), &grab, CodePath::kPlain);
    return in;
  }();
  return inputs;
}

inline uint64_t Ticks() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Arguments: the plane (0 the orientation stage, with coherences; 1 .. 3 the
// passes) and the code path (1 scalar .. 4 AVX-512).
void BM_TensorPart(benchmark::State& state) {
  const int stage = static_cast<int>(state.range(0));
  const auto path = static_cast<CodePath>(state.range(1));
  const auto& planes = Planes().planes[stage];
  if (planes.empty() || fpalg::UsableCodePath(path) != path) {
    state.SkipWithError(planes.empty() ? "no real images found" : "CPU lacks this path");
    return;
  }
  std::vector<uint64_t> scratch(((12 + 2 * 27) * kW + 3 * 4 * kW) / 8 + 64);
  auto* bytes = reinterpret_cast<unsigned char*>(scratch.data());
  std::vector<int32_t> sums(3 * kW);
  std::vector<uint8_t> orient(kW), coherence(kW);
  size_t i = 0;
  uint64_t check = 0;
  for (auto _ : state) {
    const uint64_t t0 = Ticks();
    ex::TensorScan scan(planes[i].data(), kH, kW, bytes, path);
    for (int y = 0; y < kH; ++y) {
      scan.Advance(y);
      scan.RowSums(sums.data(), sums.data() + kW, sums.data() + 2 * kW);
      ex::RowOrientations(sums.data(), sums.data() + kW, sums.data() + 2 * kW, kW, orient.data(), path);
      if (stage == 0)
        ex::RowCoherences(sums.data(), sums.data() + kW, sums.data() + 2 * kW, kW, coherence.data(), path);
      check += orient[y % kW] + coherence[y % kW];
    }
    state.SetIterationTime(static_cast<double>(Ticks() - t0) * 1e-9);
    if (++i == planes.size()) i = 0;
  }
  benchmark::DoNotOptimize(check);
  state.SetLabel(std::string(stage == 0 ? "orientation stage" : "smoothing pass") + " " +
                 fpalg::CodePathName(path));
}
BENCHMARK(BM_TensorPart)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 3, 4}})
    ->ArgNames({"stage", "path"})
    ->UseManualTime()
    ->Iterations(240)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
