// SPDX-License-Identifier: Apache-2.0
// Crafted minutiae sets that maximise the matcher's work (many minutiae of one
// direction on grids, circles, lines, in clusters, repeated at one place),
// shared by the matcher's tests and its crafted-cost benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "template/gab_template.h"

namespace fpalg::test::crafted {

using Minutiae = std::vector<fpalg::tmpl::GabMinutia>;

// columns x rows points `step` apart, one direction
inline Minutiae Grid(int columns, int rows, int step, int direction) {
  Minutiae m;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) m.push_back({60 + c * step, 120 + r * step, direction});
  return m;
}

inline Minutiae Circle(int n, double radius, bool inward) {
  Minutiae m;
  for (int k = 0; k < n; ++k) {
    const double a = k * 2 * M_PI / n;
    const int dir = inward ? (static_cast<int>(std::lround(a * 120 / M_PI)) + 120) % 240 : 30;
    m.push_back({static_cast<int>(std::lround(128 + radius * std::cos(a))),
                 static_cast<int>(std::lround(180 + radius * std::sin(a))), dir});
  }
  return m;
}

inline Minutiae Line(int n, int step) {
  Minutiae m;
  for (int k = 0; k < n; ++k) m.push_back({20 + (k * step) % 216, 40 + (k * step) / 216 * 10 + k * step % 3, 0});
  return m;
}

inline Minutiae Clusters(int clusters, int each, int spread, uint32_t seed) {
  std::mt19937 rng(seed);
  Minutiae m;
  for (int c = 0; c < clusters; ++c) {
    const int cx = 40 + static_cast<int>(rng() % 176), cy = 40 + static_cast<int>(rng() % 280);
    for (int k = 0; k < each; ++k)
      m.push_back({cx + static_cast<int>(rng() % spread), cy + static_cast<int>(rng() % spread), 60});
  }
  return m;
}

inline Minutiae Duplicates(int places, int copies) {
  Minutiae m;
  for (int p = 0; p < places; ++p)
    for (int k = 0; k < copies; ++k) m.push_back({40 + (p % 6) * 30, 60 + (p / 6) * 30, 90});
  return m;
}

inline Minutiae SameDirection(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  Minutiae m;
  for (int k = 0; k < n; ++k) m.push_back({10 + static_cast<int>(rng() % 236), 20 + static_cast<int>(rng() % 320), 120});
  return m;
}

// a grid whose every other minutia points `second` instead of `first`
inline Minutiae TwoDirectionGrid(int columns, int rows, int step, int first, int second) {
  Minutiae m = Grid(columns, rows, step, first);
  for (size_t k = 1; k < m.size(); k += 2) m[k].direction = second;
  return m;
}

// the set turned by `turn` direction units (1.5 degrees each) about (cx, cy),
// directions with it, every point kept inside the image
inline Minutiae Turned(Minutiae m, int turn, double cx, double cy) {
  const double a = turn * M_PI / 120;
  for (auto& p : m) {
    const double y = p.y - cy, x = p.x - cx;
    p = {std::clamp(static_cast<int>(std::lround(cx + x * std::cos(a) - y * std::sin(a))), 0, 255),
         std::clamp(static_cast<int>(std::lround(cy + x * std::sin(a) + y * std::cos(a))), 0, 359),
         ((p.direction + turn) % 240 + 240) % 240};
  }
  return m;
}

// the set moved by (dx, dy), every point kept inside the image
inline Minutiae Shifted(Minutiae m, int dx, int dy) {
  for (auto& p : m) p = {std::clamp(p.x + dx, 0, 255), std::clamp(p.y + dy, 0, 359), p.direction};
  return m;
}

}  // namespace fpalg::test::crafted
