// SPDX-License-Identifier: Apache-2.0
// GAB_Extract on the real prints, one image per iteration, cycling through
// every image of a set (or of all sets). The per-iteration time is the time
// per extraction on one core.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/test_images.h"
#include "extract/ext_structure.h"
#include "extract/skeleton_fixture.h"
#include "fpalg.h"
#include "util/code_path.h"
#if FPALG_X86_64
#include <x86intrin.h>
#endif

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

// Minor page faults of this thread so far (first touches of fresh memory).
long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// CPU time of this thread in nanoseconds: on a shared machine the time the
// thread waits for its core stays out of the figures.
inline uint64_t Ticks() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Reference cycles per second (the time-stamp counter's rate, measured once
// against the steady clock), to state the CPU times as cycles per pixel.
double CyclesPerSecond() {
  static const double rate = [] {
#if FPALG_X86_64
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t c0 = __rdtsc();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(100)) {
    }
    const uint64_t c1 = __rdtsc();
    return (c1 - c0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
#else
    return 1e9;  // no counter: cycles read as nanoseconds
#endif
  }();
  return rate;
}

// Each real print once per iteration, the best of the iterations kept per
// print (thread CPU time): the median and the worst print, and the page
// faults per call.
// Argument: the code path (0 plain .. 4 AVX-512).
void BM_GAB_ExtractPerImage(benchmark::State& state) {
  const Images& images = All();
  const auto path = static_cast<fpalg::CodePath>(state.range(0));
  if (images.empty() || fpalg::UsableCodePath(path) != path) {
    state.SkipWithError(images.empty() ? "no real images found" : "CPU lacks this path");
    return;
  }
  std::vector<double> best(images.size(), 1e30);
  std::vector<uint8_t> feature(512);
  long faults = 0, calls = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < images.size(); ++i) {
      const long f0 = MinorFaults();
      const uint64_t t0 = Ticks();
      fpalg::extract::ExtractWithSink(256, 360, images[i].second.data(), feature.data(), nullptr, path);
      const double s = static_cast<double>(Ticks() - t0) * 1e-9;
      faults += MinorFaults() - f0;
      ++calls;
      best[i] = std::min(best[i], s);
    }
  }
  std::vector<double> sorted = best;
  std::sort(sorted.begin(), sorted.end());
  const size_t worst = static_cast<size_t>(std::max_element(best.begin(), best.end()) - best.begin());
  state.counters["median_ms"] = 1e3 * sorted[sorted.size() / 2];
  state.counters["worst_ms"] = 1e3 * sorted.back();
  state.counters["faults_per_call"] = static_cast<double>(faults) / static_cast<double>(calls);
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.SetLabel(fpalg::CodePathName(path) + std::string(" worst ") + images[worst].first);
}
BENCHMARK(BM_GAB_ExtractPerImage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

// The driver's stages in order, as its sink names them; each one's time is
// from the sink call before it ("start" for the first: the record's
// allocation and the image copy are part of the 3 x 3 mean's figure).
constexpr const char* kStageNames[] = {
    "smoothed", "local_mean", "normalised", "cleaned", "coherence", "oriented_smoothing", "mask",
    "binary", "smoothing_pass1", "smoothing_pass2", "smoothing_pass3", "binary2", "majority",
    "skeleton", "lines_joined", "repaired", "minutiae", "kept"};
constexpr int kStageCount = sizeof kStageNames / sizeof kStageNames[0];

// Notes the thread's CPU time at every stage's end.
struct StageClock : ExtractSink {
  uint64_t at[kStageCount + 1] = {};
  int next = 0;
  void Mark(const char* stage) {
    const uint64_t now = Ticks();
    if (next < kStageCount && std::strcmp(stage, kStageNames[next]) == 0) at[++next] = now;
  }
  void Plane(const char* stage, const uint8_t*, int, int) override { Mark(stage); }
  void Candidates(const char* stage, const _xM_MAXMAX&) override { Mark(stage); }
};

// One stage of the driver over every real print: the thread CPU time per
// print of that stage alone (manual time) and its reference cycles per pixel; the last
// argument value times the rest of the call (quality score and template)
// with the stages before it. Arguments: stage index, code path.
void BM_StageProfile(benchmark::State& state) {
  const Images& images = All();
  const int stage = static_cast<int>(state.range(0));
  const auto path = static_cast<fpalg::CodePath>(state.range(1));
  if (images.empty() || fpalg::UsableCodePath(path) != path) {
    state.SkipWithError(images.empty() ? "no real images found" : "CPU lacks this path");
    return;
  }
  std::vector<uint8_t> feature(512);
  uint64_t ticks = 0, calls = 0;
  size_t i = 0;
  for (auto _ : state) {
    StageClock clock;
    clock.at[0] = Ticks();
    fpalg::extract::ExtractWithSink(256, 360, images[i].second.data(), feature.data(), &clock, path);
    const uint64_t end = Ticks();
    const uint64_t t = stage < kStageCount ? clock.at[stage + 1] - clock.at[stage] : end - clock.at[0];
    ticks += t;
    ++calls;
    state.SetIterationTime(static_cast<double>(t) * 1e-9);
    if (++i == images.size()) i = 0;
  }
  state.counters["cycles_per_px"] =
      static_cast<double>(ticks) * 1e-9 * CyclesPerSecond() / static_cast<double>(calls) / (256.0 * 360.0);
  state.SetLabel(stage < kStageCount ? kStageNames[stage] : "whole call");
}
BENCHMARK(BM_StageProfile)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kStageCount, 1), {1, 3, 4}})
    ->ArgNames({"stage", "path"})
    ->UseManualTime()
    ->Iterations(960)  // every print three times, whatever the stage's share of the call
    ->Unit(benchmark::kMicrosecond);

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
