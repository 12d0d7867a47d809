// SPDX-License-Identifier: Apache-2.0
// The choice of code paths: every CPU runs the plain and the portable paths,
// the best path is one the CPU runs, and asking for more than the CPU has
// gives the best it has.
#include <gtest/gtest.h>

#include <string>

#include "util/code_path.h"

namespace {

using fpalg::CodePath;

TEST(CodePath, UsableIsTheAskedPathUpToTheBest) {
  const int best = static_cast<int>(fpalg::BestCodePath());
  EXPECT_GE(best, static_cast<int>(CodePath::kScalar));
  for (CodePath p :
       {CodePath::kPlain, CodePath::kScalar, CodePath::kSse2, CodePath::kAvx2, CodePath::kAvx512}) {
    SCOPED_TRACE(fpalg::CodePathName(p));
    const CodePath want = static_cast<int>(p) <= best ? p : fpalg::BestCodePath();
    EXPECT_EQ(fpalg::UsableCodePath(p), want);
  }
}

TEST(CodePath, VectorPathsOnlyOnX86) {
#if FPALG_X86_64
  // SSE2 is part of every x86-64 CPU
  EXPECT_GE(static_cast<int>(fpalg::BestCodePath()), static_cast<int>(CodePath::kSse2));
#else
  EXPECT_EQ(fpalg::BestCodePath(), CodePath::kScalar);
#endif
}

TEST(CodePath, Names) {
  struct Case { CodePath path; const char* name; };
  constexpr Case kCases[] = {{CodePath::kPlain, "plain"}, {CodePath::kScalar, "scalar"},
                             {CodePath::kSse2, "sse2"}, {CodePath::kAvx2, "avx2"},
                             {CodePath::kAvx512, "avx512"}};
  for (const Case& c : kCases) EXPECT_EQ(std::string(fpalg::CodePathName(c.path)), c.name);
}

}  // namespace
