// SPDX-License-Identifier: Apache-2.0
// The stages from the grey image to the skeleton, each alone and all together,
// on a real print (a synthetic ramp when the images are absent).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/test_images.h"
#include "extract/ext_structure.h"

namespace {

constexpr int kW = fpalg::test::kWidth, kH = fpalg::test::kHeight, kBytes = kW * kH;

std::vector<uint8_t> BenchImage() {
  auto img = fpalg::test::LoadPgm(fpalg::test::ImagePath("fvc2002_db1_b", 101, 1));
  if (img.empty()) {
    img.resize(kBytes);
    for (int i = 0; i < kBytes; ++i) img[i] = static_cast<uint8_t>((i % kW) * 7 + (i / kW) * 3);
  }
  return img;
}

void Prepare(_ext_Structure& r, const std::vector<uint8_t>& img) {
  r.width = kW;
  r.height = kH;
  r.sink = nullptr;
  r.path = fpalg::BestCodePath();
  r.imagePlane = r.pixelArea;
  r.auxPlane = r.imagePlane + kBytes;
  r.work = r.auxPlane + kBytes;
  std::memcpy(r.imagePlane, img.data(), kBytes);
}

enum Stage {
  kMean3, kLocalMean, kNormalise, kPutty, kOrientSmooth, kMask, kBinarise, kPass, kBinarise2,
  kMajority, kThin, kStageCount
};

void Run(_ext_Structure& r, int stage) {
  switch (stage) {
    case kMean3: r.Mean3x3(r.imagePlane); break;
    case kLocalMean: r.LocalMean9x9(r.imagePlane, r.auxPlane); break;
    case kNormalise: r.NormaliseContrast(r.imagePlane, r.auxPlane); break;
    case kPutty: r.ARM_PuttyImage(r.auxPlane); break;
    case kOrientSmooth: r.ARM_OrientSmoothImage(r.imagePlane, r.auxPlane); break;
    case kMask: r.MakeForegroundMask(r.auxPlane); break;
    case kBinarise: r.Binarise(r.imagePlane); break;
    case kPass:
      for (int i = 0; i < 3; ++i) r.OrientedSmoothPass(r.imagePlane);
      break;
    case kBinarise2: r.Binarise(r.imagePlane); break;
    case kMajority: r.MajorityFilter(r.imagePlane); break;
    case kThin: r.Thin(r.imagePlane); break;
  }
}

using fpalg::CodePath;

// The code path of one benchmark's record; false (and the benchmark skipped)
// when the CPU lacks it.
bool ChoosePath(benchmark::State& state, _ext_Structure& r, int path) {
  r.path = static_cast<CodePath>(path);
  if (fpalg::UsableCodePath(r.path) == r.path) return true;
  state.SkipWithError("CPU lacks this path");
  return false;
}

// One stage on the planes that the stages before it leave; the restore of
// the two planes is outside the timing. Second argument: the code path
// (0 plain, 1 scalar, 2 SSE2, 3 AVX2, 4 AVX-512).
void BM_Stage(benchmark::State& state) {
  const int stage = static_cast<int>(state.range(0));
  const auto img = BenchImage();
  auto r = std::make_unique<_ext_Structure>();
  Prepare(*r, img);
  if (!ChoosePath(state, *r, static_cast<int>(state.range(1)))) return;
  for (int s = 0; s < stage; ++s) Run(*r, s);
  std::vector<uint8_t> planes(r->pixelArea, r->pixelArea + 2 * kBytes);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(r->pixelArea, planes.data(), planes.size());
    state.ResumeTiming();
    Run(*r, stage);
    benchmark::DoNotOptimize(r->pixelArea[kBytes / 2]);
  }
}
BENCHMARK(BM_Stage)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kStageCount - 1, 1), {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->ArgNames({"stage", "path"});

// The whole first half from the grey image (the image copy included), on
// each code path.
void BM_FirstHalf(benchmark::State& state) {
  const auto img = BenchImage();
  auto r = std::make_unique<_ext_Structure>();
  for (auto _ : state) {
    Prepare(*r, img);
    if (!ChoosePath(state, *r, static_cast<int>(state.range(0)))) break;
    for (int s = 0; s < kStageCount; ++s) Run(*r, s);
    benchmark::DoNotOptimize(r->pixelArea[kBytes / 2]);
  }
}
BENCHMARK(BM_FirstHalf)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond)->ArgName("path");

}  // namespace

BENCHMARK_MAIN();
