// SPDX-License-Identifier: Apache-2.0
// Batch extraction inside one process: N threads (each pinned to its own
// core, or not) share the real prints (loaded beforehand) through one counter, as
// the tool's batch does, but without files. Compares with `fpalg --threads N
// extract` to tell the extraction's own scaling from the tool's reading and
// writing. Counters: speed-up over one thread (wall time) and efficiency
// (speed-up / threads), the CPU time per extraction summed over the threads,
// the minor page faults per call, the share of the threads' wall time they
// spent off a core ("offcpu": preempted by other processes or not yet
// started) and the involuntary context switches per call (the scheduler
// taking a core away: other load on the machine, not this loop).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include "common/test_images.h"
#include "fpalg.h"

namespace {

const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Images() {
  static const auto images = fpalg::test::AllImages(80);
  return images;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct ThreadCounts {
  long faults = 0, preempted = 0;
};

ThreadCounts ThreadNow() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return {u.ru_minflt, u.ru_nivcsw};
}

void Pin(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core % static_cast<int>(std::thread::hardware_concurrency()), &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// A job of about an extraction's length that touches no memory: a chain of
// dependent multiplies, so its time depends on the core's clock alone.
uint64_t Spin(uint64_t seed) {
  uint64_t x = seed | 1;
  for (int i = 0; i < 2000000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x;
}

// A job that keeps the vector units busy without memory: 16 independent
// chains of 64-bit multiply-adds, as wide as the compiler makes them. If
// its time grows with the thread count while Spin's does not, the threads
// share execution units (the host's sibling threads), not the caches.
uint64_t Crunch(uint64_t seed) {
  uint64_t x[16];
  for (int k = 0; k < 16; ++k) x[k] = seed + static_cast<uint64_t>(k);
  for (int i = 0; i < 250000; ++i) {
    for (int k = 0; k < 16; ++k) x[k] = x[k] * 6364136223846793005ull + 1442695040888963407ull;
    benchmark::DoNotOptimize(x);
  }
  uint64_t r = 0;
  for (uint64_t v : x) r ^= v;
  return r;
}

// Every print `rounds` times over `threads` pinned threads (or as many spin
// jobs: 1 Spin, 2 Crunch); returns the wall seconds, adds the threads' CPU
// seconds, page faults and involuntary switches.
double RunBatch(int threads, int rounds, double* cpu, ThreadCounts* counts, int spin, bool pin) {
  const auto& images = Images();
  const size_t total = images.size() * static_cast<size_t>(rounds);
  std::atomic<size_t> next{0};
  std::atomic<long> cpuNs{0}, faultCount{0}, preemptCount{0};
  auto worker = [&](int core) {
    if (pin) Pin(core);
    const double c0 = ThreadSeconds();
    const ThreadCounts n0 = ThreadNow();
    uint8_t feature[512];
    for (size_t i; (i = next.fetch_add(1)) < total;) {
      if (spin == 1) {
        benchmark::DoNotOptimize(Spin(i));
      } else if (spin == 2) {
        benchmark::DoNotOptimize(Crunch(i));
      } else {
        benchmark::DoNotOptimize(GAB_Extract(256, 360, images[i % images.size()].second.data(), feature));
      }
    }
    cpuNs += static_cast<long>((ThreadSeconds() - c0) * 1e9);
    const ThreadCounts n1 = ThreadNow();
    faultCount += n1.faults - n0.faults;
    preemptCount += n1.preempted - n0.preempted;
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker, t);
  for (auto& t : pool) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *cpu += 1e-9 * static_cast<double>(cpuNs.load());
  counts->faults += faultCount.load();
  counts->preempted += preemptCount.load();
  return wall;
}

// Argument: the thread count; second: 1 or 2 for the spin jobs instead of
// the extractions (whether the cores slow down when more of them work);
// third: 1 to pin thread t to core t, 0 to leave the threads to the
// scheduler (on a machine that other work shares, a pinned thread whose core
// is busy cannot move to an idle one). One iteration is the 320 prints twice.
void BM_BatchExtract(benchmark::State& state) {
  if (Images().empty()) {
    state.SkipWithError("no real images found");
    return;
  }
  constexpr int kRounds = 2;
  const int threads = static_cast<int>(state.range(0));
  const int spin = static_cast<int>(state.range(1));
  const bool pin = state.range(2) != 0;
  double dummyCpu = 0;
  ThreadCounts dummy;
  // the one-thread wall time, measured again beside every thread count (the
  // machine's speed drifts within minutes)
  const double oneThreadWall = RunBatch(1, kRounds, &dummyCpu, &dummy, spin, pin);
  RunBatch(threads, 1, &dummyCpu, &dummy, spin, pin);  // warm every thread's allocator arena
  double cpu = 0, wall = 0;
  ThreadCounts counts;
  for (auto _ : state) {
    const double w = RunBatch(threads, kRounds, &cpu, &counts, spin, pin);
    wall += w;
    state.SetIterationTime(w);
  }
  const double calls = static_cast<double>(state.iterations()) * kRounds * static_cast<double>(Images().size());
  const double speedup = oneThreadWall * static_cast<double>(state.iterations()) / wall;
  state.counters["speedup"] = speedup;
  state.counters["efficiency"] = speedup / threads;
  state.SetLabel(spin == 1 ? "spin" : spin == 2 ? "crunch" : "GAB_Extract");
  state.counters["cpu_us_per_call"] = 1e6 * cpu / calls;
  state.counters["wall_us_per_call"] = 1e6 * wall / calls;
  state.counters["faults_per_call"] = static_cast<double>(counts.faults) / calls;
  state.counters["offcpu"] = 1 - cpu / (wall * threads);
  state.counters["preempted_per_call"] = static_cast<double>(counts.preempted) / calls;
}
BENCHMARK(BM_BatchExtract)
    ->ArgsProduct({{1, 2, 4, 8, 15}, {0, 1, 2}, {1, 0}})
    ->ArgNames({"threads", "spin", "pin"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
