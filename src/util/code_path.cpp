// SPDX-License-Identifier: Apache-2.0
// The CPU check behind BestCodePath: once per process, by the compiler's CPU
// model (cpuid on x86-64).
#include "util/code_path.h"

namespace fpalg {

namespace {

CodePath Detect() {
#if FPALG_X86_64
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    return CodePath::kAvx512;
  if (__builtin_cpu_supports("avx2")) return CodePath::kAvx2;
  return CodePath::kSse2;  // part of every x86-64 CPU
#else
  return CodePath::kScalar;
#endif
}

}  // namespace

bool CpuHasAvx512Vnni() {
#if FPALG_X86_64
  static const bool has = BestCodePath() >= CodePath::kAvx512 && __builtin_cpu_supports("avx512vnni");
  return has;
#else
  return false;
#endif
}

bool CpuHasAvx512Vbmi() {
#if FPALG_X86_64
  static const bool has = BestCodePath() >= CodePath::kAvx512 && __builtin_cpu_supports("avx512vbmi");
  return has;
#else
  return false;
#endif
}

CodePath BestCodePath() {
  static const CodePath best = Detect();
  return best;
}

CodePath UsableCodePath(CodePath path) {
  return static_cast<int>(path) <= static_cast<int>(BestCodePath()) ? path : BestCodePath();
}

const char* CodePathName(CodePath path) {
  switch (path) {
    case CodePath::kPlain: return "plain";
    case CodePath::kScalar: return "scalar";
    case CodePath::kSse2: return "sse2";
    case CodePath::kAvx2: return "avx2";
    case CodePath::kAvx512: return "avx512";
  }
  return "unknown";
}

}  // namespace fpalg
