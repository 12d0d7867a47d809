// SPDX-License-Identifier: Apache-2.0
// The rotation search's set-up and its group bounds alone, on the first pass
// of real genuine and impostor pairs: the per-pass set-up (records sorted by
// key, the voters' bounds and bits) and the box bounds of every group of
// four rotations at a given need (the summed score a trial must reach).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "match/match_test_util.h"
#include "match/match_trial.h"

namespace {

using namespace fpalg::match;

// The first pass of 24 genuine pairs (impressions 1 and 2 of a finger) and
// 24 impostor pairs (first impressions of neighbouring fingers).
const std::vector<std::unique_ptr<fpalg::test::PreparedPass>>& Passes() {
  static const auto passes = [] {
    std::vector<std::unique_ptr<fpalg::test::PreparedPass>> v;
    const auto& reals = fpalg::test::Reals();
    if (reals.empty()) return v;
    for (int s = 0; s < 4; ++s)
      for (int f = 101; f <= 106; ++f) {
        for (const int other : {reals.has(s, f, 2) ? s * 80 + (f - 101) * 8 + 1 : -1,
                                reals.has(s, f + 1, 1) ? s * 80 + (f - 100) * 8 : -1}) {
          if (!reals.has(s, f, 1) || other < 0) continue;
          auto pass = std::make_unique<fpalg::test::PreparedPass>(reals.at(s, f, 1), reals.templates[other]);
          if (pass->ok) v.push_back(std::move(pass));
        }
      }
    return v;
  }();
  return passes;
}

void BM_PassSetUp(benchmark::State& state) {
  const auto& passes = Passes();
  if (passes.empty()) return state.SkipWithError("no real images");
  auto fast = fpalg::test::NewFastSearch();
  for (auto _ : state)
    for (const auto& p : passes) {
      PrepareFastSearch(p->view, fast.get());
      benchmark::DoNotOptimize(fast->bound[0]);
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(passes.size()));
}

// The set-up and then every group's bound at need state.range(0); the
// groups' share is this less BM_PassSetUp. Counter: groups that reach it.
void BM_GroupBounds(benchmark::State& state) {
  const auto& passes = Passes();
  if (passes.empty()) return state.SkipWithError("no real images");
  auto fast = fpalg::test::NewFastSearch();
  const int need = static_cast<int>(state.range(0));
  int64_t reached = 0;
  for (auto _ : state)
    for (const auto& p : passes) {
      PrepareFastSearch(p->view, fast.get());
      for (int g = 0; g < kBoundGroups; ++g) reached += GroupReaches(p->view, g, need, fast.get());
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(passes.size()));
  state.counters["reached"] = benchmark::Counter(static_cast<double>(reached) / (state.iterations() * passes.size() * kBoundGroups));
}

BENCHMARK(BM_PassSetUp);
BENCHMARK(BM_GroupBounds)->Arg(1)->Arg(60)->Arg(150);

}  // namespace

BENCHMARK_MAIN();
