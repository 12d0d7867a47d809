// SPDX-License-Identifier: Apache-2.0
// 1:N searches through the gallery on galleries of 10,000, 100,000 and
// 1,000,000 templates derived from synthetic prints (tools/gallery_derive.h):
// searches per second and effective comparisons per second (gallery size x
// searches / time) on one core and on all cores, for a probe whose finger is
// in the gallery and for one whose finger is not, with threshold 40 and with
// top 10 and no threshold; the plain loop over GAB_Verify beside them; bytes
// per entry; time to build a gallery (fpalg_gallery_add_many on all cores), to
// save it and to open the file.
//
// The 1,000,000-entry cases take minutes with a slow matcher; pick cases with
// --benchmark_filter (e.g. 'Search/100000').
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/test_images.h"
#include "fpalg.h"
#include "gallery/gallery_search.h"
#include "gallery/gallery_store.h"
#include "gallery_derive.h"
#include "synth/synth.h"

namespace {

constexpr uint64_t kSeed = 2026;
constexpr int kFingers = 16, kImpressions = 4;  // bases: every impression of fingers 1..16

std::vector<uint8_t> Extract(int finger, int impression) {
  std::vector<uint8_t> t(512);
  GAB_Extract(256, 360, fpalg::synth::MakeImpression(kSeed, finger, impression).pixels.data(), t.data());
  return t;
}

const std::vector<std::vector<uint8_t>>& Bases() {
  static const auto bases = [] {
    std::vector<std::vector<uint8_t>> out;
    for (int f = 1; f <= kFingers; ++f)
      for (int i = 1; i <= kImpressions; ++i) out.push_back(Extract(f, i));
    return out;
  }();
  return bases;
}

// A fifth impression of finger 3 (its four others are bases): mates in the
// gallery. Finger 40 has none there.
const std::vector<uint8_t>& Probe(bool mate) {
  static const auto with = Extract(3, 5), without = Extract(40, 1);
  return mate ? with : without;
}

struct Derived {
  std::vector<uint8_t> templates;  // n x 512
  fpalg_gallery* gallery = nullptr;
  double buildSeconds = 0;
};

const Derived& Gallery(size_t n) {
  static std::map<size_t, std::unique_ptr<Derived>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Derived>();
    fpalg::tool::GalleryDeriver deriver(Bases());
    slot->templates.resize(n * 512);
    for (size_t k = 0; k < n; ++k) deriver.Next(k, slot->templates.data() + 512 * k);
    const auto start = std::chrono::steady_clock::now();
    slot->gallery = fpalg_gallery_new();
    std::vector<uint64_t> ids(n);
    for (size_t k = 0; k < n; ++k) ids[k] = k;
    fpalg_gallery_add_many(slot->gallery, ids.data(), slot->templates.data(), nullptr, n, 0, nullptr);
    slot->buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return *slot;
}

int AllCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void Rates(benchmark::State& state, size_t n) {
  state.counters["searches/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["comparisons/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
}

// Args: gallery size, threads (0 = all cores), mate in gallery, threshold, top.
void BM_Search(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const auto& g = Gallery(n);
  const auto& probe = Probe(state.range(2) != 0);
  const int threshold = static_cast<int>(state.range(3));
  const size_t top = static_cast<size_t>(state.range(4));
  std::vector<uint64_t> ids(1024);
  std::vector<int32_t> scores(1024);
  size_t found = 0;
  for (auto _ : state) {
    fpalg_gallery_search(g.gallery, probe.data(), threshold, top, threads ? threads : AllCores(), ids.data(),
                         scores.data(), ids.size(), &found);
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  Rates(state, n);
}

// The reference: GAB_Verify on every entry, on `threads` threads, then the best 10.
void BM_PlainLoop(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const int threads = state.range(1) ? static_cast<int>(state.range(1)) : AllCores();
  const auto& g = Gallery(n);
  const auto& probe = Probe(state.range(2) != 0);
  std::vector<int> scores(n);
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t begin; (begin = next.fetch_add(64)) < n;)
        for (size_t i = begin; i < std::min(n, begin + 64); ++i)
          scores[i] = GAB_Verify(probe.data(), g.templates.data() + 512 * i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    std::vector<int> best(scores);
    std::partial_sort(best.begin(), best.begin() + std::min<size_t>(10, n), best.end(), std::greater<int>());
    benchmark::DoNotOptimize(best.data());
  }
  Rates(state, n);
}

// Memory per entry and build time; then save, and open (with its checks).
void BM_SaveOpen(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& g = Gallery(n);
  const std::string path = "/tmp/fpalg_gallery_bench_" + std::to_string(n) + ".fpg";
  auto start = std::chrono::steady_clock::now();
  fpalg_gallery_save(g.gallery, path.c_str());
  const double saveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t bytes = 0, mapped = 0;
  fpalg_gallery_memory(g.gallery, &bytes);
  for (auto _ : state) {
    fpalg_gallery* opened = nullptr;
    if (fpalg_gallery_open(path.c_str(), 0, &opened) != 0) state.SkipWithError("open failed");
    fpalg_gallery_memory(opened, &mapped);
    fpalg_gallery_free(opened);
  }
  std::remove(path.c_str());
  state.counters["bytes/entry"] = static_cast<double>(bytes) / static_cast<double>(n);
  state.counters["file bytes/entry"] = static_cast<double>(mapped) / static_cast<double>(n);
  state.counters["build s"] = g.buildSeconds;
  state.counters["save s"] = saveSeconds;
}

void ReportShares(benchmark::State& state, const fpalg::match::VerifyCounters& c, size_t comparisons) {
  const auto share = [](uint64_t part, uint64_t whole) { return whole ? static_cast<double>(part) / whole : 0.0; };
  state.counters["passes skipped"] = share(c.passesSkipped, c.passes + c.passesSkipped);
  state.counters["rotations bounded"] = share(c.rotationsBounded, c.rotations);
  state.counters["trials bounded"] = share(c.trialsBounded, c.trials);
  state.counters["trials per comparison"] = share(c.trials - c.trialsBounded, c.comparisons);
  // the trials stopped before their visit by their group's box bound, and
  // the group bounds worked out per comparison, with the share of them that
  // the rows' count alone settled
  state.counters["trials stopped by groups"] = share(c.groupStopped, c.trials);
  state.counters["group bounds per comparison"] = share(c.groupBounds, c.comparisons);
  state.counters["groups settled by rows"] = share(c.groupBounds - c.groupColumns, c.groupBounds);
  state.counters["voters per group bound"] = share(c.groupVoters, c.groupBounds);
  state.counters["trials started per comparison"] = share(c.trials, c.comparisons);
  Rates(state, comparisons);
}

// What the matcher's bounds rule out in one search with the gallery's floors,
// from its counters: shares of passes, rotations and trials skipped.
// Args: mate in gallery, threshold, top.
void BM_Prune(benchmark::State& state) {
  constexpr size_t n = 100000;
  static const auto store = [] {
    auto s = std::make_unique<fpalg::gallery::Store>();
    const auto& g = Gallery(n);
    auto p = std::make_unique<fpalg::gallery::PreparedTemplate>();
    for (size_t k = 0; k < n; ++k) {
      *p = fpalg::gallery::PreparedTemplate{};
      fpalg::match::PrepareTemplate(g.templates.data() + 512 * k, p.get());
      s->Add(k, *p, nullptr);
    }
    return s;
  }();
  auto probe = std::make_unique<fpalg::gallery::PreparedTemplate>();
  fpalg::match::PrepareTemplate(Probe(state.range(0) != 0).data(), probe.get());
  fpalg::gallery::SearchSpec spec{static_cast<int>(state.range(1)), static_cast<size_t>(state.range(2)), AllCores()};
  fpalg::match::VerifyCounters c;
  std::vector<fpalg::gallery::Candidate> out;
  for (auto _ : state) {
    c = fpalg::match::VerifyCounters();
    fpalg::gallery::Search(*store, *probe, spec, &out, &c);
  }
  ReportShares(state, c, n);
}
BENCHMARK(BM_Prune)
    ->ArgsProduct({{1, 0}, {40}, {0}})
    ->ArgsProduct({{1, 0}, {0}, {10}})
    ->ArgNames({"mate", "threshold", "top"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same shares on the real prints: each of them as the probe against all
// of them as the gallery. Args: threshold, top.
void BM_PruneReal(benchmark::State& state) {
  static const auto reals = [] {
    std::vector<std::vector<uint8_t>> t;
    for (const auto& [name, image] : fpalg::test::AllImages()) {
      std::vector<uint8_t> f(512);
      if (GAB_Extract(256, 360, image.data(), f.data()) >= 0) t.push_back(f);
    }
    return t;
  }();
  if (reals.empty()) {
    state.SkipWithError("no real images");
    return;
  }
  fpalg::gallery::Store store;
  std::vector<std::unique_ptr<fpalg::gallery::PreparedTemplate>> prepared;
  for (size_t k = 0; k < reals.size(); ++k) {
    prepared.push_back(std::make_unique<fpalg::gallery::PreparedTemplate>());
    fpalg::match::PrepareTemplate(reals[k].data(), prepared.back().get());
    store.Add(k, *prepared.back(), nullptr);
  }
  fpalg::gallery::SearchSpec spec{static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)), AllCores()};
  fpalg::match::VerifyCounters c;
  std::vector<fpalg::gallery::Candidate> out;
  for (auto _ : state) {
    c = fpalg::match::VerifyCounters();
    for (const auto& p : prepared) fpalg::gallery::Search(store, *p, spec, &out, &c);
  }
  ReportShares(state, c, reals.size() * reals.size());
}
BENCHMARK(BM_PruneReal)->Args({40, 0})->Args({0, 10})->ArgNames({"threshold", "top"})->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void SearchArgs(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 100000}) {
    for (int64_t threads : {1, 0})
      for (int64_t mate : {1, 0}) {
        b->Args({n, threads, mate, 40, 0});   // threshold 40, every candidate
        b->Args({n, threads, mate, 0, 10});   // best 10, no threshold
      }
  }
  for (int64_t mate : {1, 0}) {
    b->Args({1000000, 0, mate, 40, 0});
    b->Args({1000000, 0, mate, 0, 10});
  }
  b->ArgNames({"size", "threads", "mate", "threshold", "top"});
}
BENCHMARK(BM_Search)->Apply(SearchArgs)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PlainLoop)
    ->ArgsProduct({{10000, 100000}, {1, 0}, {1, 0}})
    ->ArgNames({"size", "threads", "mate"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(BM_SaveOpen)->Arg(10000)->Arg(100000)->Arg(1000000)->ArgName("size")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
