// SPDX-License-Identifier: Apache-2.0
// One probe against every entry of a store, split among worker threads that
// take chunks of entries in turn. Without a limit each keeps its own
// candidates; with one they share a single list of the best K, so the floor
// is the K-th best of everything any of them has found.
#include "gallery/gallery_search.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "fpalg.h"
#include "gallery/gallery_params.h"
#include "gallery/gallery_threads.h"

namespace fpalg::gallery {

namespace {

struct Shared {
  const Store& store;
  const PreparedTemplate& probe;
  const SearchSpec& spec;
  size_t chunk = kChunkEntries;
  std::atomic<size_t> next{0};
  // With a limit, the worst score of the shared list once it holds K: the
  // K-th best of the whole search cannot be lower, so no entry below it can
  // be a candidate. It only rises.
  std::atomic<int> floor;
  std::atomic<bool> failed{false};
  std::mutex lock;          // guards best
  std::vector<Candidate> best;  // with a limit: the best K so far, a heap with the worst on top
};

void RaiseShared(std::atomic<int>* floor, int value) {
  int seen = floor->load(std::memory_order_relaxed);
  while (seen < value && !floor->compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// The least score with which an entry could still be a candidate. (An entry
// scoring exactly the K-th best with a larger id cannot displace it either;
// Keep settles that tie, so the floor need not.)
int EntryFloor(const Shared& sh) { return std::max(sh.spec.threshold, sh.floor.load(std::memory_order_relaxed)); }

void Keep(std::vector<Candidate>* held, Shared* sh, Candidate c) {
  const size_t top = sh->spec.top;
  if (!top) {
    held->push_back(c);
    return;
  }
  std::lock_guard<std::mutex> guard(sh->lock);
  std::vector<Candidate>& best = sh->best;
  if (best.size() == top) {
    if (!Better(c, best.front())) return;
    std::pop_heap(best.begin(), best.end(), Better);
    best.back() = c;
  } else {
    best.push_back(c);
  }
  std::push_heap(best.begin(), best.end(), Better);
  if (best.size() == top) RaiseShared(&sh->floor, best.front().score);
}

void Work(Shared* sh, match::VerifyScratch* scratch, std::vector<Candidate>* held) {
  const size_t n = sh->store.size();
  try {
    for (;;) {
      const size_t begin = sh->next.fetch_add(sh->chunk, std::memory_order_relaxed);
      if (begin >= n) return;
      const size_t end = std::min(n, begin + sh->chunk);
      for (size_t i = begin; i < end; ++i) {
        const uint64_t id = sh->store.id(i);
        const int floor = EntryFloor(*sh);
        const int score = match::VerifyPrepared(sh->probe, sh->store.prepared(i), floor, scratch);
        // below the floor the value is only a bound; a negative code is never a candidate
        if (score >= floor && score >= 0) Keep(held, sh, {id, score});
      }
    }
  } catch (...) {
    sh->failed = true;
  }
}

void AddCounters(const match::VerifyCounters& c, match::VerifyCounters* sum) {
  sum->comparisons += c.comparisons;
  sum->passes += c.passes;
  sum->passesSkipped += c.passesSkipped;
  sum->secondRecordsSkipped += c.secondRecordsSkipped;
  sum->rotations += c.rotations;
  sum->rotationsBounded += c.rotationsBounded;
  sum->trials += c.trials;
  sum->trialsBounded += c.trialsBounded;
  sum->groupBounds += c.groupBounds;
  sum->groupColumns += c.groupColumns;
  sum->groupStopped += c.groupStopped;
  sum->groupVoters += c.groupVoters;
}

}  // namespace

int Search(const Store& store, const PreparedTemplate& probe, const SearchSpec& spec,
           std::vector<Candidate>* out, match::VerifyCounters* counters) {
  out->clear();
  // small galleries in smaller chunks, so that every worker has some
  const size_t chunk = std::clamp<size_t>(store.size() / (8 * static_cast<size_t>(spec.threads)), 1, kChunkEntries);
  const size_t chunks = (store.size() + chunk - 1) / chunk;
  const int workers = static_cast<int>(std::max<size_t>(1, std::min<size_t>(spec.threads, chunks)));
  std::vector<match::VerifyScratchPtr> scratch;
  std::vector<std::vector<Candidate>> held(static_cast<size_t>(workers));
  for (int w = 0; w < workers; ++w) {
    scratch.push_back(match::NewVerifyScratch());
    if (!scratch.back()) return FPALG_ENOMEM;
  }
  Shared sh{store, probe, spec, chunk, {}, {spec.threshold}, {}, {}, {}};
  if (spec.top) sh.best.reserve(std::min(spec.top, store.size()));
  RunWorkers(workers, [&](int w) { Work(&sh, scratch[static_cast<size_t>(w)].get(), &held[static_cast<size_t>(w)]); });
  if (sh.failed) return FPALG_ENOMEM;
  if (counters) {
    for (const auto& sc : scratch) AddCounters(match::CountersOf(sc.get()), counters);
  }
  size_t total = sh.best.size();
  for (const auto& h : held) total += h.size();
  out->reserve(total);
  out->insert(out->end(), sh.best.begin(), sh.best.end());
  for (const auto& h : held) out->insert(out->end(), h.begin(), h.end());
  std::sort(out->begin(), out->end(), Better);
  if (spec.top && out->size() > spec.top) out->resize(spec.top);
  return 0;
}

}  // namespace fpalg::gallery
