// SPDX-License-Identifier: Apache-2.0
// The set-up and pair-match records of a gallery search alone: one probe
// against every entry of a derived gallery (as gallery_bench builds it, here
// 10,000 entries), both passes' records in their order as the prepared
// comparison makes them, without the rotation search. Time per entry, and the
// records and pairs per comparison; the whole comparison beside it. CPU time of the one thread (the machine is shared).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "fpalg.h"
#include "gallery_derive.h"
#include "match/match_compare.h"
#include "match/match_prepared.h"
#include "match/match_trial.h"
#include "match/match_voters.h"
#include "synth/synth.h"

namespace {

using namespace fpalg::match;

constexpr uint64_t kSeed = 2026;
constexpr size_t kEntries = 10000;

std::vector<uint8_t> Extract(int finger, int impression) {
  std::vector<uint8_t> t(512);
  GAB_Extract(256, 360, fpalg::synth::MakeImpression(kSeed, finger, impression).pixels.data(), t.data());
  return t;
}

struct Prepared {
  std::unique_ptr<PreparedTemplate[]> entries{new PreparedTemplate[kEntries]};
  PreparedTemplate probe[2];  // finger 40 (no mate), finger 3 (mates)
};

const Prepared& Gallery() {
  static const auto* made = [] {
    auto* p = new Prepared;
    std::vector<std::vector<uint8_t>> bases;
    for (int f = 1; f <= 16; ++f)
      for (int i = 1; i <= 4; ++i) bases.push_back(Extract(f, i));
    fpalg::tool::GalleryDeriver deriver(bases);
    std::vector<uint8_t> t(512);
    for (size_t k = 0; k < kEntries; ++k) {
      deriver.Next(k, t.data());
      PrepareTemplate(t.data(), &p->entries[k]);
    }
    PrepareTemplate(Extract(40, 1).data(), &p->probe[0]);
    PrepareTemplate(Extract(3, 5).data(), &p->probe[1]);
    return p;
  }();
  return *made;
}

// Args: mate in gallery, code path.
void BM_SearchRecords(benchmark::State& state) {
  const Prepared& g = Gallery();
  const PreparedTemplate& probe = g.probe[state.range(0)];
  const VerifyScratchPtr scratch = NewVerifyScratch(static_cast<fpalg::CodePath>(state.range(1)));
  uint64_t records = 0, full = 0, pairs = 0;
  for (size_t k = 0; k < kEntries; ++k) pairs += g.entries[k].pairCount;
  for (auto _ : state) {
    for (size_t k = 0; k < kEntries; ++k) {
      PassRecordsOut out{};
      if (PassRecords(probe, g.entries[k], scratch.get(), &out) < 0) ++full;
      records += static_cast<uint64_t>(out.count);
    }
  }
  const double comparisons = static_cast<double>(state.iterations() * kEntries);
  state.counters["us/entry"] = benchmark::Counter(comparisons, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                  benchmark::Counter::kIs1000);
  state.counters["records"] = static_cast<double>(records) / comparisons;
  state.counters["full"] = static_cast<double>(full);
  state.counters["probe pairs"] = probe.pairCount;
  state.counters["entry pairs"] = static_cast<double>(pairs) / kEntries;
}
BENCHMARK(BM_SearchRecords)
    ->ArgsProduct({{0, 1}, {static_cast<int>(fpalg::CodePath::kAvx2), static_cast<int>(fpalg::CodePath::kAvx512)}})
    ->ArgNames({"mate", "path"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The pair comparison alone (the entries' pairs against the probe's line
// index, with notes), per form: 0 the portable scan, 1 the AVX-512 scan of 64
// byte lanes, 2 the AVX-512 lanes of one line's words. Args: mate, form.
void BM_PairCompare(benchmark::State& state) {
  const Prepared& g = Gallery();
  const PreparedTemplate& probe = g.probe[state.range(0)];
  const int form = static_cast<int>(state.range(1));
  if (form > 0 && fpalg::BestCodePath() < fpalg::CodePath::kAvx512) {
    state.SkipWithError("no AVX-512");
    return;
  }
  struct Work {
    _xMinutiae probeSet, entrySet;
    _xVerifyLines lines;
    xVerifyLine lineArray[kMaxSelectedPairs], created[kMaxSelectedPairs], angleLines[kAngleLineRoom];
    uint16_t angleIndex[kMaxSelectedPairs];
    uint8_t angleLength[kAngleLineRoom], angleSecond[kAngleLineRoom], angleFirst[kAngleLineRoom];
    uint32_t shape[kAngleLineRoom], ends[kAngleLineRoom], rank[kAngleLineRoom];
    ScreenBits cells[kScreenCells];
    xVerifyMatch records[kMaxRecords];
    uint8_t keys[kMaxRecords];
    uint16_t group[kMaxRecords];
    uint32_t within[kMaxRecords];
  };
  const auto w = std::make_unique<Work>();
  const auto fill = [](const PreparedTemplate& t, _xMinutiae* set) {
    set->count = t.count;
    for (int k = 0; k < t.count; ++k) set->minutiae[k] = {t.y[k], t.x[k], t.direction[k], 0, {}};
  };
  fill(probe, &w->probeSet);
  w->lines = {};
  w->lines.lineSet = &w->probeSet;
  w->lines.lineArray = w->lineArray;
  w->lines.angleIndex = w->angleIndex;
  w->lines.angleLines = w->angleLines;
  w->lines.angleLength = w->angleLength;
  w->lines.angleSecond = w->angleSecond;
  w->lines.angleFirst = w->angleFirst;
  BuildLineIndex(w->probeSet.minutiae, probe.pairs, probe.pairCount, &w->lines, w->created);
  const LineLanes lanes{w->shape, w->ends, w->rank, w->cells};
  BuildLineLanes(w->lines, lanes);
  BuildScreen(w->lines, w->cells);
  RecordNotes notes{w->keys, w->group, w->within};
  uint64_t records = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < kEntries; ++k) {
      const PreparedTemplate& e = g.entries[k];
      fill(e, &w->entrySet);
      int count = 0;
      if (form == 2)
        ComparePairsLanes(w->entrySet.minutiae, e.pairs, e.pairCount, w->lines, lanes, kMatchPoolSize, kMaxRecords,
                          w->records, &count, &notes, fpalg::CodePath::kAvx512);
      else
        ComparePairs(w->entrySet.minutiae, e.pairs, e.pairCount, w->lines, kMatchPoolSize, w->records, &count, &notes,
                     form ? fpalg::CodePath::kAvx512 : fpalg::CodePath::kScalar);
      records += static_cast<uint64_t>(count);
    }
  }
  const double comparisons = static_cast<double>(state.iterations() * kEntries);
  state.counters["us/entry"] = benchmark::Counter(comparisons, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                  benchmark::Counter::kIs1000);
  state.counters["records"] = static_cast<double>(records) / comparisons;
}
BENCHMARK(BM_PairCompare)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"mate", "form"})->Unit(benchmark::kMillisecond);

// What an exact search spends per entry before its first trial: both
// passes' records (stage 0), then also each pass's key order and packed
// lanes with its voter pass (1), then the voter pass kAgain times more (2),
// so that (2 - 1) / kAgain is the voter pass alone and 1 - 0 the ordering
// and packing with it. (The repeats see the same keys again, so a form that
// branches on the keys runs them faster than the first pass; the voter
// pass walks the records without such branches.)
// Args: mate in gallery, stage.
void BM_SearchVoters(benchmark::State& state) {
  constexpr int kAgain = 5;
  const Prepared& g = Gallery();
  const PreparedTemplate& probe = g.probe[state.range(0)];
  const int stage = static_cast<int>(state.range(1));
  const VerifyScratchPtr scratch = NewVerifyScratch();
  const auto fast = std::make_unique<FastSearch>();
  InitFastSearch(fast.get());
  const auto sets = std::make_unique<_xMinutiae[]>(2);
  const auto fill = [](const PreparedTemplate& t, _xMinutiae* set) {
    set->count = t.count;
    for (int k = 0; k < t.count; ++k) set->minutiae[k] = {t.y[k], t.x[k], t.direction[k], 0, {}};
  };
  fill(probe, &sets[0]);
  const auto view = [&](int side, const xVerifyMatch* records, int count, const PreparedTemplate& e) {
    PassView v{};
    v.vectorSet = &sets[side];
    v.lineSet = &sets[1 - side];
    v.records = records;
    v.recordCount = count;
    v.vectorCount = side ? e.pairCount : probe.pairCount;
    v.lineCount = side ? probe.pairCount : e.pairCount;
    v.lenTolerance = kLenTolerance;
    v.angleTolerance = kAngleTolerance;
    v.normCount = kNormCount;
    v.scoreDivisor = kScoreDivisor;
    return v;
  };
  uint64_t records = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < kEntries; ++k) {
      PassRecordsOut out{};
      if (PassRecords(probe, g.entries[k], scratch.get(), &out) < 0) continue;
      records += static_cast<uint64_t>(out.count);
      if (stage == 0) continue;
      fill(g.entries[k], &sets[1]);
      const PassView first = view(0, out.first, out.count, g.entries[k]);
      const PassView second = view(1, out.second, out.count, g.entries[k]);
      PrepareFastSearch(first, fast.get(), out.firstKeys);
      for (int a = 0; stage == 2 && a < kAgain; ++a) VoterBounds(first, fast.get());
      PrepareFastSearch(second, fast.get(), out.secondKeys);
      for (int a = 0; stage == 2 && a < kAgain; ++a) VoterBounds(second, fast.get());
      benchmark::DoNotOptimize(fast->bound[0]);
    }
  }
  const double comparisons = static_cast<double>(state.iterations() * kEntries);
  state.counters["us/entry"] = benchmark::Counter(comparisons, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                  benchmark::Counter::kIs1000);
  state.counters["records"] = static_cast<double>(records) / comparisons;
}
BENCHMARK(BM_SearchVoters)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"mate", "stage"})->Unit(benchmark::kMillisecond);

// The whole prepared comparison over the same entries, for scale, with the
// share of comparisons whose passes were all skipped by the key window
// bound. Args: mate in gallery, floor.
void BM_SearchVerify(benchmark::State& state) {
  const Prepared& g = Gallery();
  const PreparedTemplate& probe = g.probe[state.range(0)];
  const VerifyScratchPtr scratch = NewVerifyScratch();
  const int floor = static_cast<int>(state.range(1));
  for (auto _ : state)
    for (size_t k = 0; k < kEntries; ++k) benchmark::DoNotOptimize(VerifyPrepared(probe, g.entries[k], floor, scratch.get()));
  const VerifyCounters& c = CountersOf(scratch.get());
  const double comparisons = static_cast<double>(state.iterations() * kEntries);
  state.counters["us/entry"] = benchmark::Counter(comparisons, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                  benchmark::Counter::kIs1000);
  state.counters["skipped"] = static_cast<double>(c.passesSkipped) / 2 / static_cast<double>(c.comparisons);
  state.counters["second skipped"] = static_cast<double>(c.secondRecordsSkipped) / static_cast<double>(c.comparisons);
}
BENCHMARK(BM_SearchVerify)->ArgsProduct({{0, 1}, {40}})->ArgNames({"mate", "floor"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
