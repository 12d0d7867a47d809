// SPDX-License-Identifier: Apache-2.0
// Comparisons per second of GAB_Verify: real template pairs (genuine and
// impostor, FVC protocol) and 120 x 120 minutia worst cases; comparisons of
// prepared templates with floors, on the real pairs and on impostor pairs of
// synthetic prints, with what each exact bound pruned.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "common/test_images.h"
#include "fpalg.h"
#include "match/match_prepared.h"
#include "synth/synth.h"
#include "template/gab_template.h"

namespace {

using Template = std::array<unsigned char, 512>;
using Pair = std::pair<const Template*, const Template*>;

struct Corpus {
  std::vector<Template> templates;  // set * 80 + (finger - 101) * 8 + impression - 1
  std::vector<bool> present;
  std::vector<Pair> genuine, impostor;
};

const Corpus& Reals() {
  static const Corpus c = [] {
    Corpus c;
    c.templates.resize(320);
    c.present.assign(320, false);
    for (int s = 0; s < 4; ++s)
      for (int f = 0; f < 10; ++f)
        for (int i = 0; i < 8; ++i) {
          const auto image = fpalg::test::LoadPgm(fpalg::test::ImagePath(fpalg::test::kSets[s], 101 + f, i + 1));
          const int k = s * 80 + f * 8 + i;
          if (!image.empty() && GAB_Extract(256, 360, image.data(), c.templates[k].data()) >= 0) c.present[k] = true;
        }
    for (int s = 0; s < 4; ++s)
      for (int f = 0; f < 10; ++f) {
        for (int i = 0; i < 8; ++i)
          for (int j = i + 1; j < 8; ++j) {
            const int a = s * 80 + f * 8 + i, b = s * 80 + f * 8 + j;
            if (c.present[a] && c.present[b]) c.genuine.push_back({&c.templates[a], &c.templates[b]});
          }
        for (int g = f + 1; g < 10; ++g) {
          const int a = s * 80 + f * 8, b = s * 80 + g * 8;
          if (c.present[a] && c.present[b]) c.impostor.push_back({&c.templates[a], &c.templates[b]});
        }
      }
    return c;
  }();
  return c;
}

void RunPairs(benchmark::State& state, const std::vector<Pair>& pairs) {
  if (pairs.empty()) {
    state.SkipWithError("no real images");
    return;
  }
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GAB_Verify(pairs[k].first->data(), pairs[k].second->data()));
    if (++k == pairs.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RealGenuine(benchmark::State& state) { RunPairs(state, Reals().genuine); }
void BM_RealImpostor(benchmark::State& state) { RunPairs(state, Reals().impostor); }

// Every real pair once per iteration; reports the slowest pair by its best
// time over the iterations (a pair's best time is free of preemption and
// first-touch faults, which a loaded machine adds to single wall-clock calls).
void BM_RealSlowest(benchmark::State& state) {
  std::vector<Pair> all = Reals().genuine;
  all.insert(all.end(), Reals().impostor.begin(), Reals().impostor.end());
  if (all.empty()) {
    state.SkipWithError("no real images");
    return;
  }
  std::vector<double> best(all.size(), 1e30);
  double total = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < all.size(); ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(GAB_Verify(all[k].first->data(), all[k].second->data()));
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      best[k] = std::min(best[k], us);
      total += us;
    }
  }
  state.counters["slowest_us"] = *std::max_element(best.begin(), best.end());
  state.counters["mean_us"] = total / (static_cast<double>(state.iterations()) * all.size());
  state.SetItemsProcessed(state.iterations() * all.size());
}

// Every real pair in a shuffled order, so that a comparison seldom repeats a
// template of the one before (the per-thread reuse of prepared templates then
// rarely applies): what 1:1 comparisons in no particular order cost.
void BM_RealScattered(benchmark::State& state) {
  std::vector<Pair> all = Reals().genuine;
  all.insert(all.end(), Reals().impostor.begin(), Reals().impostor.end());
  if (all.empty()) {
    state.SkipWithError("no real images");
    return;
  }
  std::mt19937 random(2026);
  std::shuffle(all.begin(), all.end(), random);
  int repeats = 0;
  for (size_t k = 1; k < all.size(); ++k)
    repeats += all[k].first == all[k - 1].first || all[k].second == all[k - 1].second;
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GAB_Verify(all[k].first->data(), all[k].second->data()));
    if (++k == all.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["repeats"] = static_cast<double>(repeats) / static_cast<double>(all.size());
}

std::vector<fpalg::tmpl::GabMinutia> Random120(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<fpalg::tmpl::GabMinutia> m(120);
  for (auto& p : m) p = {10 + static_cast<int>(rng() % 236), 20 + static_cast<int>(rng() % 320), static_cast<int>(rng() % 240)};
  return m;
}

Template Write(const std::vector<fpalg::tmpl::GabMinutia>& m) {
  Template t{};
  fpalg::tmpl::WriteTemplate(t.data(), m.data(), static_cast<int>(m.size()), 50);
  return t;
}

// 120 x 120: a random set against itself (every pair agrees somewhere), against
// a slightly moved copy, and against another random set.
void BM_Worst120(benchmark::State& state) {
  const auto m = Random120(7);
  auto moved = m;
  for (auto& p : moved) p = {std::min(255, p.x + 3), std::min(359, p.y + 2), (p.direction + 4) % 240};
  const Template a = Write(m), b = Write(moved), c = Write(Random120(8));
  const Template* other = state.range(0) == 0 ? &a : state.range(0) == 1 ? &b : &c;
  for (auto _ : state) benchmark::DoNotOptimize(GAB_Verify(a.data(), other->data()));
  state.SetItemsProcessed(state.iterations());
}

// A crafted worst case: 60 minutiae on a circle, each pointing at the centre,
// against itself: every chord agrees with every chord of its length and the
// ring's symmetry makes dozens of rotations equally good (about 47,000 records).
void BM_CraftedRing(benchmark::State& state) {
  std::vector<fpalg::tmpl::GabMinutia> m;
  for (int k = 0; k < 60; ++k) {
    const double a = k * 2 * 3.14159265358979323846 / 60;
    m.push_back({static_cast<int>(std::lround(128 + 100 * std::cos(a))),
                 static_cast<int>(std::lround(180 + 100 * std::sin(a))), (4 * k + 120) % 240});
  }
  const Template t = Write(m);
  for (auto _ : state) benchmark::DoNotOptimize(GAB_Verify(t.data(), t.data()));
  state.SetItemsProcessed(state.iterations());
}

// The real template with the most minutiae against itself.
void BM_RealLargestSelf(benchmark::State& state) {
  const Corpus& c = Reals();
  const Template* best = nullptr;
  for (size_t k = 0; k < c.templates.size(); ++k)
    if (c.present[k] && (!best || c.templates[k][19] > (*best)[19])) best = &c.templates[k];
  if (!best) {
    state.SkipWithError("no real images");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(GAB_Verify(best->data(), best->data()));
  state.counters["minutiae"] = (*best)[19];
  state.SetItemsProcessed(state.iterations());
}

// Impostor pairs of synthetic prints: first impressions of 24 fingers, every pair.
const std::vector<Template>& SynthFirstImpressions() {
  static const std::vector<Template> t = [] {
    std::vector<Template> out;
    for (int f = 1; f <= 24; ++f) {
      const auto im = fpalg::synth::MakeImpression(2026, f, 1);
      Template tpl{};
      if (GAB_Extract(256, 360, im.pixels.data(), tpl.data()) >= 0) out.push_back(tpl);
    }
    return out;
  }();
  return t;
}

struct PreparedPairs {
  std::vector<fpalg::match::PreparedTemplate> templates;
  std::vector<std::pair<int, int>> pairs;
};

PreparedPairs Prepare(const std::vector<Template>& templates, const std::vector<std::pair<int, int>>& pairs) {
  PreparedPairs p;
  p.templates.resize(templates.size());
  for (size_t k = 0; k < templates.size(); ++k) fpalg::match::PrepareTemplate(templates[k].data(), &p.templates[k]);
  p.pairs = pairs;
  return p;
}

const PreparedPairs& RealPrepared() {
  static const PreparedPairs p = [] {
    const Corpus& c = Reals();
    std::vector<std::pair<int, int>> pairs;
    for (const auto* list : {&c.genuine, &c.impostor})
      for (const Pair& q : *list)
        pairs.push_back({static_cast<int>(q.first - c.templates.data()), static_cast<int>(q.second - c.templates.data())});
    return Prepare(c.templates, pairs);
  }();
  return p;
}

const PreparedPairs& SynthPrepared() {
  static const PreparedPairs p = [] {
    const auto& t = SynthFirstImpressions();
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < static_cast<int>(t.size()); ++a)
      for (int b = a + 1; b < static_cast<int>(t.size()); ++b) pairs.push_back({a, b});
    return Prepare(t, pairs);
  }();
  return p;
}

// VerifyPrepared with floor range(0) over a set of pairs; the counters give
// the share of passes, rotations and started trials each bound ruled out.
void RunPrepared(benchmark::State& state, const PreparedPairs& p) {
  if (p.pairs.empty()) {
    state.SkipWithError("no templates");
    return;
  }
  auto scratch = fpalg::match::NewVerifyScratch();
  const int floor = static_cast<int>(state.range(0));
  size_t k = 0;
  for (auto _ : state) {
    const auto& q = p.pairs[k];
    benchmark::DoNotOptimize(fpalg::match::VerifyPrepared(p.templates[q.first], p.templates[q.second], floor, scratch.get()));
    if (++k == p.pairs.size()) k = 0;
  }
  const auto& c = fpalg::match::CountersOf(scratch.get());
  const double rotations = static_cast<double>(c.rotations);
  state.counters["passes_key_bounded"] = static_cast<double>(c.passesSkipped) / (2.0 * c.comparisons);
  state.counters["rotations_voter_bounded"] = c.rotationsBounded / rotations;
  state.counters["rotations_tried"] = c.trials / rotations;
  state.counters["tried_abandoned"] = c.trials ? static_cast<double>(c.trialsBounded) / c.trials : 0;
  state.counters["pairs"] = static_cast<double>(p.pairs.size());
  state.SetItemsProcessed(state.iterations());
}

void BM_PreparedReal(benchmark::State& state) { RunPrepared(state, RealPrepared()); }
void BM_PreparedSynthImpostors(benchmark::State& state) { RunPrepared(state, SynthPrepared()); }

// Impostor pairs of synthetic prints: first impressions of 40 fingers, 780 pairs.
const PreparedPairs& SynthPrepared40() {
  static const PreparedPairs p = [] {
    std::vector<Template> t;
    for (int f = 1; f <= 40; ++f) {
      const auto im = fpalg::synth::MakeImpression(2026, f, 1);
      Template tpl{};
      if (GAB_Extract(256, 360, im.pixels.data(), tpl.data()) >= 0) t.push_back(tpl);
    }
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < static_cast<int>(t.size()); ++a)
      for (int b = a + 1; b < static_cast<int>(t.size()); ++b) pairs.push_back({a, b});
    return Prepare(t, pairs);
  }();
  return p;
}

// The real FVC-protocol impostor pairs alone.
const PreparedPairs& RealImpostorsPrepared() {
  static const PreparedPairs p = [] {
    const Corpus& c = Reals();
    std::vector<std::pair<int, int>> pairs;
    for (const Pair& q : c.impostor)
      pairs.push_back({static_cast<int>(q.first - c.templates.data()), static_cast<int>(q.second - c.templates.data())});
    return Prepare(c.templates, pairs);
  }();
  return p;
}

// Every pair of a set once per iteration, for instruction counts under
// callgrind (bench/match_phases.sh prepared): range(0) picks the pairs (0
// real FVC-protocol pairs, 1 real impostors, 2 synthetic impostors of 40
// fingers), range(1) the floor.
void BM_PreparedEveryPair(benchmark::State& state) {
  const PreparedPairs& p = state.range(0) == 0 ? RealPrepared() : state.range(0) == 1 ? RealImpostorsPrepared()
                                                                                      : SynthPrepared40();
  if (p.pairs.empty()) {
    state.SkipWithError("no templates");
    return;
  }
  auto scratch = fpalg::match::NewVerifyScratch();
  const int floor = static_cast<int>(state.range(1));
  for (auto _ : state)
    for (const auto& q : p.pairs)
      benchmark::DoNotOptimize(fpalg::match::VerifyPrepared(p.templates[q.first], p.templates[q.second], floor, scratch.get()));
  state.counters["pairs"] = static_cast<double>(p.pairs.size());
  state.SetItemsProcessed(state.iterations() * p.pairs.size());
}

void BM_PrepareTemplate(benchmark::State& state) {
  const Corpus& c = Reals();
  std::vector<const Template*> present;
  for (size_t k = 0; k < c.templates.size(); ++k)
    if (c.present[k]) present.push_back(&c.templates[k]);
  if (present.empty()) {
    state.SkipWithError("no real images");
    return;
  }
  fpalg::match::PreparedTemplate p;
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fpalg::match::PrepareTemplate(present[k]->data(), &p));
    if (++k == present.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// The line index of each real template in turn, from its prepared pairs:
// what a comparison builds once for its probe.
void BM_BuildLineIndex(benchmark::State& state) {
  const PreparedPairs& p = RealPrepared();
  std::vector<const fpalg::match::PreparedTemplate*> present;
  for (const auto& t : p.templates)
    if (t.count > 0 && t.complete) present.push_back(&t);
  if (present.empty()) {
    state.SkipWithError("no real images");
    return;
  }
  struct Index {
    _xMinutiae set;
    _xVerifyLines lines;
    xVerifyLine lineArray[fpalg::match::kMaxSelectedPairs];
    xVerifyLine created[fpalg::match::kMaxSelectedPairs];
    uint16_t angleIndex[fpalg::match::kMaxSelectedPairs];
    xVerifyLine angleLines[fpalg::match::kAngleLineRoom];
    uint8_t angleLength[fpalg::match::kAngleLineRoom];
    uint8_t angleSecond[fpalg::match::kAngleLineRoom];
    uint8_t angleFirst[fpalg::match::kAngleLineRoom];
  };
  auto index = std::make_unique<Index>();
  _xVerifyLines& lines = index->lines;
  lines.lineSet = &index->set;
  lines.lineArray = index->lineArray;
  lines.angleIndex = index->angleIndex;
  lines.angleLines = index->angleLines;
  lines.angleLength = index->angleLength;
  lines.angleSecond = index->angleSecond;
  lines.angleFirst = index->angleFirst;
  std::vector<_xMinutiae> sets(present.size());
  for (size_t k = 0; k < present.size(); ++k) {
    sets[k].count = present[k]->count;
    for (int i = 0; i < present[k]->count; ++i) {
      sets[k].minutiae[i].y = present[k]->y[i];
      sets[k].minutiae[i].x = present[k]->x[i];
      sets[k].minutiae[i].direction = present[k]->direction[i];
    }
  }
  size_t k = 0;
  for (auto _ : state) {
    fpalg::match::BuildLineIndex(sets[k].minutiae, present[k]->pairs, present[k]->pairCount, &lines, index->created);
    benchmark::DoNotOptimize(lines.runEnd[0]);
    if (++k == present.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PreparedReal)->Arg(0)->Arg(1)->Arg(20)->Arg(40)->Arg(100);
BENCHMARK(BM_PreparedSynthImpostors)->Arg(0)->Arg(20)->Arg(40);
BENCHMARK(BM_PreparedEveryPair)->ArgsProduct({{0, 1, 2}, {0, 40}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareTemplate);
BENCHMARK(BM_BuildLineIndex);
BENCHMARK(BM_RealGenuine);
BENCHMARK(BM_RealImpostor);
BENCHMARK(BM_RealSlowest)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealScattered);
BENCHMARK(BM_Worst120)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealLargestSelf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CraftedRing)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
