// SPDX-License-Identifier: Apache-2.0
// The x86 intrinsics for the AVX-512 forms. GCC 12 warns, falsely, that the
// "undefined" source vector inside many AVX-512 intrinsics may be used
// uninitialised; the warnings are silenced for the header's own lines only,
// so the code that uses them is still checked. Include it before anything
// else that includes <immintrin.h>.
#pragma once

#include "util/code_path.h"

#if FPALG_X86_64 && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#elif FPALG_X86_64
#include <immintrin.h>
#endif
