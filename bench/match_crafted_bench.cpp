// SPDX-License-Identifier: Apache-2.0
// GAB_Verify on crafted templates that maximise the matcher's work: many
// minutiae of one direction on grids, circles, lines, in clusters, repeated
// at one place. Each family is compared with itself and with a shifted copy,
// and pairs of different dense sets with each other;
// the counters give the score (unchanged by any speed-up) and whether the
// pool overflowed (-6).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "fpalg.h"
#include "match/match_prepared.h"
#include "template/gab_template.h"
#include "../tests/common/crafted_minutiae.h"

namespace {

using Template = std::array<unsigned char, 512>;
using Minutiae = std::vector<fpalg::tmpl::GabMinutia>;
using namespace fpalg::test::crafted;

Template Write(const Minutiae& m) {
  Template t{};
  fpalg::tmpl::WriteTemplate(t.data(), m.data(), static_cast<int>(m.size()), 50);
  return t;
}

struct Family {
  const char* name;
  Minutiae minutiae;
};

const std::vector<Family>& Families() {
  static const std::vector<Family> families = {
      {"grid12x10_step3", Grid(12, 10, 3, 0)},      {"grid12x10_step4", Grid(12, 10, 4, 0)},
      {"grid12x10_step5", Grid(12, 10, 5, 0)},      {"grid12x10_step12", Grid(12, 10, 12, 0)},
      {"circle120_r60_same", Circle(120, 60, false)}, {"circle120_r100_inward", Circle(120, 100, true)},
      {"circle60_r100_inward", Circle(60, 100, true)}, {"line59", Line(59, 4)},
      {"line120", Line(120, 4)},                      {"clusters4x30", Clusters(4, 30, 12, 5)},
      {"clusters12x10", Clusters(12, 10, 25, 6)},     {"duplicates12x10", Duplicates(12, 10)},
      {"duplicates120", Duplicates(1, 120)},          {"same_direction120", SameDirection(120, 9)},
  };
  return families;
}

// Two different dense sets: grids of other steps, a grid against a turned
// or shifted copy of itself, grids of two directions.
struct Pair {
  const char* name;
  Minutiae first, second;
};

const std::vector<Pair>& Pairs() {
  static const std::vector<Pair> pairs = {
      {"grid_step3_vs_step4", Grid(12, 10, 3, 0), Grid(12, 10, 4, 0)},
      {"grid_step4_vs_step5", Grid(12, 10, 4, 0), Grid(12, 10, 5, 0)},
      {"grid_step3_vs_turned5", Grid(12, 10, 3, 0), Turned(Grid(12, 10, 3, 0), 5, 93.5, 153.5)},
      {"grid_step4_vs_turned8", Grid(12, 10, 4, 0), Turned(Grid(12, 10, 4, 0), 8, 93.5, 153.5)},
      {"grid_step3_vs_shifted6", Grid(12, 10, 3, 0), Shifted(Grid(12, 10, 3, 0), 6, 6)},
      {"grid_step4_direction7_vs_0", Grid(12, 10, 4, 7), Grid(12, 10, 4, 0)},
      {"grid_step3_two_directions", TwoDirectionGrid(12, 10, 3, 0, 120), TwoDirectionGrid(12, 10, 3, 0, 120)},
      {"grid_step4_directions_0_8", TwoDirectionGrid(12, 10, 4, 0, 8), TwoDirectionGrid(12, 10, 4, 0, 8)},
  };
  return pairs;
}

// range(0): pair
void BM_CraftedPair(benchmark::State& state) {
  const Pair& p = Pairs()[state.range(0)];
  const Template a = Write(p.first), b = Write(p.second);
  int score = 0;
  for (auto _ : state) benchmark::DoNotOptimize(score = GAB_Verify(a.data(), b.data()));
  state.SetLabel(p.name);
  state.counters["score"] = score;
  state.SetItemsProcessed(state.iterations());
}

// range(0): family; range(1): 0 against itself, 1 against a copy shifted by (3, -2)
void BM_Crafted(benchmark::State& state) {
  const Family& f = Families()[state.range(0)];
  const Template a = Write(f.minutiae);
  const Template b = state.range(1) ? Write(Shifted(f.minutiae, 3, -2)) : a;
  int score = 0;
  for (auto _ : state) benchmark::DoNotOptimize(score = GAB_Verify(a.data(), b.data()));
  state.SetLabel(std::string(f.name) + (state.range(1) ? "/shifted" : "/self"));
  state.counters["score"] = score;
  state.SetItemsProcessed(state.iterations());
}

// The same comparisons of each family with itself through prepared
// templates and one scratch, with what the search did per pass: trials
// started, and those the bounds stopped inside (the rest were resolved).
void BM_CraftedPrepared(benchmark::State& state) {
  const Family& f = Families()[state.range(0)];
  const Template a = Write(f.minutiae);
  fpalg::match::PreparedTemplate prepared;
  auto scratch = fpalg::match::NewVerifyScratch();
  if (!scratch || fpalg::match::PrepareTemplate(a.data(), &prepared) < 0) {
    state.SkipWithError("template refused");
    return;
  }
  int score = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(score = fpalg::match::VerifyPrepared(prepared, prepared, 0, scratch.get()));
  const auto& c = fpalg::match::CountersOf(scratch.get());
  const double passes = c.passes ? static_cast<double>(c.passes) : 1.0;
  state.SetLabel(f.name);
  state.counters["score"] = score;
  state.counters["trials_per_pass"] = static_cast<double>(c.trials) / passes;
  state.counters["resolved_per_pass"] = static_cast<double>(c.trials - c.trialsBounded) / passes;
  state.SetItemsProcessed(state.iterations());
}

void Args(benchmark::internal::Benchmark* b) {
  for (int f = 0; f < static_cast<int>(Families().size()); ++f)
    for (int shifted = 0; shifted < 2; ++shifted) b->Args({f, shifted});
}

}  // namespace

BENCHMARK(BM_Crafted)->Apply(Args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CraftedPair)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CraftedPrepared)->DenseRange(0, 13)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
