// GAB_Extract on the real prints, one image per iteration, cycling through
// every image of a set (or of all sets). The per-iteration time is the time
// per extraction on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_images.h"
#include "extract/ext_structure.h"
#include "extract/skeleton_fixture.h"
#include "fpalg.h"

namespace {

using Images = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

const Images& All() {
  static const Images images = fpalg::test::AllImages(80);
  return images;
}

// The images of set `set` (0..3), or all of them for -1.
Images Select(int set) {
  Images out;
  const std::string prefix = set < 0 ? "" : std::string(fpalg::test::kSets[set]) + "/";
  for (const auto& img : All())
    if (img.first.compare(0, prefix.size(), prefix) == 0) out.push_back(img);
  return out;
}

void BM_GAB_Extract(benchmark::State& state) {
  const Images images = Select(static_cast<int>(state.range(0)));
  if (images.empty()) {
    state.SkipWithError("no real images found");
    return;
  }
  std::vector<uint8_t> feature(512);
  size_t i = 0;
  long minutiae = 0;
  for (auto _ : state) {
    const int q = GAB_Extract(256, 360, images[i].second.data(), feature.data());
    benchmark::DoNotOptimize(q);
    minutiae += feature[19];
    if (++i == images.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["minutiae"] = benchmark::Counter(static_cast<double>(minutiae) / state.iterations());
  state.SetLabel(state.range(0) < 0 ? "all sets" : fpalg::test::kSets[state.range(0)]);
}

BENCHMARK(BM_GAB_Extract)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// Keeps the thinned skeleton and the mask of one extraction.
struct SkeletonGrab : ExtractSink {
  std::vector<uint8_t> skeleton, mask;
  void Plane(const char* stage, const uint8_t* plane, int width, int height) override {
    const std::string s = stage;
    if (s == "skeleton") skeleton.assign(plane, plane + width * height);
    if (s == "mask") mask.assign(plane, plane + width * height);
  }
  void Candidates(const char*, const _xM_MAXMAX&) override {}
};

// The stages from the thinned skeleton on: line joining, repair at
// three-way points, minutiae, filter and quality.
void BM_SkeletonToMinutiae(benchmark::State& state) {
  std::vector<SkeletonGrab> grabs;
  std::vector<uint8_t> feature(512);
  for (const auto& img : All()) {
    grabs.emplace_back();
    fpalg::extract::ExtractWithSink(256, 360, img.second.data(), feature.data(), &grabs.back());
  }
  if (grabs.empty()) {
    state.SkipWithError("no real images found");
    return;
  }
  fpalg::test::SkeletonFixture f(256, 360);
  _ext_Structure& rec = f.rec();
  _xM_MAXMAX store;
  size_t i = 0;
  for (auto _ : state) {
    std::copy(grabs[i].skeleton.begin(), grabs[i].skeleton.end(), rec.imagePlane);
    std::copy(grabs[i].mask.begin(), grabs[i].mask.end(), rec.auxPlane);
    rec.ARM_EliminateLines();
    rec.RepairThreeWayPoints();
    rec.ARM_ExtractMinutiae(&store);
    rec.FilterMinutiae(&store);
    benchmark::DoNotOptimize(rec.QualityScore());
    if (++i == grabs.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SkeletonToMinutiae)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
