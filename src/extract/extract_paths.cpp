// Choice of the stages' code path: the CPU check runs once, thread-safely.
#include "extract/extract_paths.h"

#include <atomic>

namespace fpalg::extract {

namespace {

StagePath DetectBest() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return StagePath::kAvx2;
#endif
  return StagePath::kScalar;
}

// -1 until a test chooses
std::atomic<int> g_chosen{-1};

}  // namespace

StagePath BestStagePath() {
  static const StagePath best = DetectBest();
  return best;
}

StagePath ActiveStagePath() {
  const int chosen = g_chosen.load(std::memory_order_relaxed);
  return chosen < 0 ? BestStagePath() : static_cast<StagePath>(chosen);
}

void SetStagePath(StagePath path) {
  const StagePath p = static_cast<int>(path) > static_cast<int>(BestStagePath()) ? BestStagePath() : path;
  g_chosen.store(static_cast<int>(p), std::memory_order_relaxed);
}

}  // namespace fpalg::extract
