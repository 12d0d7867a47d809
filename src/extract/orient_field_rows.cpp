// SPDX-License-Identifier: Apache-2.0
// The portable row form of the window coherence: the same integer rule as
// WindowCoherence without branches on the data (each window takes the
// quotient and keeps it or not) and with the square root looked up in a
// table of every value, built once, so that a row runs without mispredicted
// jumps.
#include <array>

#include "extract/geometry/geometry.h"
#include "extract/orient_field.h"

namespace fpalg::extract {

namespace {

// (v + 312) / d truncated towards zero, as the scalar rule divides.
inline int32_t Scaled(int32_t v, int32_t d) { return (v + kSumRounding) / d; }

// xRQ42_SqrtCoh of 0 .. 65535, then 255 for every larger value and 0 for a
// window without coherence (built once).
constexpr int kSqrtEntries = 65536;
constexpr int kSaturated = kSqrtEntries, kNoCoherence = kSqrtEntries + 1;
using SqrtTable = std::array<uint8_t, kSqrtEntries + 2>;

const SqrtTable& CoherenceByValue() {
  static const SqrtTable table = [] {
    SqrtTable t{};
    for (int v = 0; v < kSqrtEntries; ++v) t[v] = static_cast<uint8_t>(xRQ42_SqrtCoh(v));
    t[kSaturated] = static_cast<uint8_t>(xRQ42_SqrtCoh(kSqrtEntries));
    t[kNoCoherence] = 0;
    return t;
  }();
  return table;
}

inline unsigned char CoherenceOf(const SqrtTable& table, int32_t sxx, int32_t syy, int32_t sxy) {
  const int32_t a = Scaled(sxx, kCoherenceScale);
  const int32_t b = Scaled(syy, kCoherenceScale);
  // a, b < 2^16 for every window sum, so the squares below fit in 32 bits
  const int32_t a4 = a >> 2;
  const int32_t b4 = b >> 2;
  const int32_t n = (a4 + b4) * (a4 + b4) / kCoherenceNorm;
  const int32_t c4 = (Scaled(sxy, kCoherenceScale) >> 2) * 2;
  const uint32_t spread = static_cast<uint32_t>((a4 - b4) * (a4 - b4)) + static_cast<uint32_t>(c4 * c4);
  const uint32_t v = spread / static_cast<uint32_t>(n > 0 ? n : 1);
  // too little gradient energy to judge, or none left after the scaling
  const bool none = a + b < kCoherenceMinEnergy || n == 0;
  const uint32_t index = none ? kNoCoherence : v < kSaturated ? v : kSaturated;
  return table[index];
}

}  // namespace

void CoherencesPortable(const int32_t* sxx, const int32_t* syy, const int32_t* sxy, int n,
                        unsigned char* coherence) {
  const SqrtTable& table = CoherenceByValue();
  for (int x = 0; x < n; ++x) coherence[x] = CoherenceOf(table, sxx[x], syy[x], sxy[x]);
}

}  // namespace fpalg::extract
