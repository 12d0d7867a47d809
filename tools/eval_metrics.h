// Error rates of a verification experiment from its genuine and impostor
// scores, in the manner of the fingerprint verification competitions.
#pragma once

#include <vector>

namespace fpalg::tool {

struct ErrorRates {
  double eer = 0;           // equal error rate, 0..1
  double fnmrAtFmr1 = 0;    // lowest FNMR with FMR <= 1 %
  double fnmrAtFmr0 = 0;    // lowest FNMR with no false match
  int eerThreshold = 0;     // score threshold nearest the crossing
};

// FMR(t) and FNMR(t) for every threshold t from 0 to one above the top score.
void ErrorCurves(const std::vector<int>& genuine, const std::vector<int>& impostor, std::vector<double>* fmr,
                 std::vector<double>* fnmr);

// FMR(t) = share of impostor scores >= t, FNMR(t) = share of genuine scores
// < t. The EER is taken between the last threshold where FNMR <= FMR and
// the first where FNMR >= FMR, whichever pair is tighter.
ErrorRates ComputeErrorRates(const std::vector<int>& genuine, const std::vector<int>& impostor);

}  // namespace fpalg::tool
