// SPDX-License-Identifier: Apache-2.0
// The code paths of the library's hot loops: the plain formulation that
// follows the definitions, a faster portable one, and the vector forms of
// x86-64 CPUs. Every path gives the same bytes. A caller picks the path per
// call (normally BestCodePath(), a test any other) and hands it down in its
// working record, so one call's choice never changes another's.
#pragma once

// Vector code for x86-64 is compiled only where the target is x86-64 and the
// compiler knows per-function target attributes; elsewhere the portable paths
// are all there is.
#if defined(__x86_64__) && defined(__GNUC__)
#define FPALG_X86_64 1
#else
#define FPALG_X86_64 0
#endif

namespace fpalg {

// Ordered from the plainest to the fastest; a CPU that has a path has every
// path before it.
enum class CodePath : int {
  kPlain = 0,   // the definitions as they read
  kScalar = 1,  // portable fast formulations (with SSE2 loops where the compiler targets it)
  kSse2 = 2,    // the x86-64 baseline: vector forms on 16 bytes where a stage has them,
                // else the portable ones (the extraction has none of its own yet)
  kAvx2 = 3,    // x86-64 vector forms on 32 bytes, on CPUs with AVX2
  kAvx512 = 4,  // x86-64 vector forms on 64 bytes, on CPUs with AVX-512 F, BW and VL;
                // a stage without its own runs its AVX2 form
};

// The fastest path this CPU runs (checked once, thread-safely).
CodePath BestCodePath();

// Extensions beyond the AVX-512 path's F, BW and VL that single stages use
// (checked once; false off x86-64): the oriented smoothing's multiply-adds
// need VNNI, the orientations' 128-byte table lookups VBMI.
bool CpuHasAvx512Vnni();
bool CpuHasAvx512Vbmi();

// path itself when this CPU runs it, else BestCodePath().
CodePath UsableCodePath(CodePath path);

// Short name for test and benchmark labels: "plain", "scalar", "sse2", "avx2", "avx512".
const char* CodePathName(CodePath path);

}  // namespace fpalg
