// The code paths of the stages from the grey image to the skeleton: the plain
// formulation that follows the definitions, a faster scalar one and, where the
// CPU has AVX2, a vectorised one. Every path gives the same bytes; the stages
// take the best one the CPU allows unless a test chooses another.
#pragma once

namespace fpalg::extract {

enum class StagePath : int { kPlain = 0, kScalar = 1, kAvx2 = 2 };

// The best path this CPU supports (checked once).
StagePath BestStagePath();

// The path the stages take now: BestStagePath() unless a test chose one.
StagePath ActiveStagePath();

// Chooses the path (for tests and benchmarks); a path the CPU lacks falls
// back to the best one it has.
void SetStagePath(StagePath path);

}  // namespace fpalg::extract
