// Error rates worked out by hand for small score sets.
#include <gtest/gtest.h>

#include "eval_metrics.h"

using fpalg::tool::ComputeErrorRates;

TEST(EvalMetrics, SeparatedScoresHaveNoError) {
  const auto r = ComputeErrorRates({50, 60, 70}, {0, 5, 10});
  EXPECT_DOUBLE_EQ(r.eer, 0.0);
  EXPECT_DOUBLE_EQ(r.fnmrAtFmr1, 0.0);
  EXPECT_DOUBLE_EQ(r.fnmrAtFmr0, 0.0);
  EXPECT_GT(r.eerThreshold, 10);
  EXPECT_LE(r.eerThreshold, 50);
}

TEST(EvalMetrics, OverlapByHand) {
  // genuine {10, 20, 30, 40}, impostor {0, 15, 25, 35}.
  // t = 16..20: FNMR = 1/4 (10 < t), FMR = 2/4 (25, 35 >= t); t = 21..25: FNMR 2/4, FMR 2/4.
  const auto r = ComputeErrorRates({10, 20, 30, 40}, {0, 15, 25, 35});
  EXPECT_DOUBLE_EQ(r.eer, 0.5);
  // FMR <= 1 % needs t > 35: FNMR = 3/4; the same holds for FMR = 0.
  EXPECT_DOUBLE_EQ(r.fnmrAtFmr1, 0.75);
  EXPECT_DOUBLE_EQ(r.fnmrAtFmr0, 0.75);
}

TEST(EvalMetrics, EmptySetsGiveZero) {
  const auto r = ComputeErrorRates({}, {1, 2});
  EXPECT_DOUBLE_EQ(r.eer, 0.0);
}
