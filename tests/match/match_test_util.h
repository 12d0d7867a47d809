// SPDX-License-Identifier: Apache-2.0
// Helpers of the matcher tests: templates from hand-made or seeded random
// minutiae, raw template edits, a working record on the heap, and the real
// images' templates (extracted once per program).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/test_images.h"
#include "fpalg.h"
#include "match/match_driver.h"
#include "template/gab_template.h"
#include "util/code_path.h"

namespace fpalg::test {

using Template = std::array<unsigned char, 512>;

inline Template MakeTemplate(const std::vector<tmpl::GabMinutia>& m) {
  Template t{};
  tmpl::WriteTemplate(t.data(), m.data(), static_cast<int>(m.size()), 50);
  return t;
}

// Recomputes byte 511 after a raw edit.
inline void Reseal(Template* t) { (*t)[511] = static_cast<unsigned char>(xGetCRCGAB(t->data())); }

// Writes minutia i raw: column, row (0..511) and stored angle (0..511).
inline void PutRaw(Template* t, int i, int x, int y, int angle) {
  unsigned char* b = t->data() + 31 + 4 * i;
  b[0] = static_cast<unsigned char>(x);
  b[1] = static_cast<unsigned char>(y);
  b[2] = static_cast<unsigned char>(angle);
  b[3] = static_cast<unsigned char>(((y >> 8) & 1) | (((angle >> 8) & 1) << 1));
}

// n minutiae spread over the image like a print's: rows 20..339, columns 10..245.
inline std::vector<tmpl::GabMinutia> RandomMinutiae(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::vector<tmpl::GabMinutia> m(n);
  for (auto& p : m) {
    p.x = 10 + static_cast<int>(rng() % 236);
    p.y = 20 + static_cast<int>(rng() % 320);
    p.direction = static_cast<int>(rng() % 240);
  }
  return m;
}

// The same print seen again: every minutia turned by `turn` direction units
// about (cy, cx), shifted, jittered by up to `jitter` pixels, a few dropped.
inline std::vector<tmpl::GabMinutia> Impression(const std::vector<tmpl::GabMinutia>& m, uint32_t seed,
                                                int turn, int dy, int dx, int jitter, int drop) {
  std::mt19937 rng(seed);
  const double a = turn * 3.14159265358979323846 / 120.0;
  std::vector<tmpl::GabMinutia> out;
  for (size_t k = 0; k < m.size(); ++k) {
    if (drop > 0 && static_cast<int>(rng() % 100) < drop) continue;
    const double y = m[k].y - 180.0, x = m[k].x - 128.0;
    const int j1 = jitter ? static_cast<int>(rng() % (2 * jitter + 1)) - jitter : 0;
    const int j2 = jitter ? static_cast<int>(rng() % (2 * jitter + 1)) - jitter : 0;
    tmpl::GabMinutia p;
    p.y = static_cast<int>(180.0 + x * std::sin(a) + y * std::cos(a)) + dy + j1;
    p.x = static_cast<int>(128.0 + x * std::cos(a) - y * std::sin(a)) + dx + j2;
    p.direction = ((m[k].direction + turn) % 240 + 240) % 240;
    if (p.x < 0 || p.x > 255 || p.y < 0 || p.y > 359) continue;
    out.push_back(p);
  }
  return out;
}

// The code paths of the fast trials this CPU runs: the portable one and,
// where the CPU has it, the AVX-512 one.
inline std::vector<CodePath> TrialPaths() {
  std::vector<CodePath> paths{CodePath::kScalar};
  if (BestCodePath() >= CodePath::kAvx512) paths.push_back(CodePath::kAvx512);
  return paths;
}

// Every fast code path of a whole comparison this CPU runs (the voter pass
// has portable, SSE2 and AVX-512 forms; the trials portable and AVX-512 ones).
inline std::vector<CodePath> VerifyPaths() {
  std::vector<CodePath> paths;
  for (CodePath p : {CodePath::kScalar, CodePath::kSse2, CodePath::kAvx2, CodePath::kAvx512})
    if (UsableCodePath(p) == p) paths.push_back(p);
  return paths;
}

// A working record on the heap (it is large), parameters set, headers wired.
inline std::unique_ptr<_vry_Structure> NewRecord() {
  auto vry = std::make_unique<_vry_Structure>();
  vry->SetParameters();
  vry->WireWorkArea();
  return vry;
}

// One pass of t1's vectors against t2's lines, set up as the driver does.
struct PreparedPass {
  std::unique_ptr<_vry_Structure> vry = NewRecord();
  match::PassView view{};
  bool ok = false;
  PreparedPass(const Template& t1, const Template& t2) {
    ok = match::PreparePass(vry.get(), t1.data(), t2.data()) == 0;
    if (ok) view = match::ViewOf(*vry);
  }
};

inline std::unique_ptr<match::FastSearch> NewFastSearch() {
  auto s = std::make_unique<match::FastSearch>();
  match::InitFastSearch(s.get());
  return s;
}

inline void SetMinutiae(_xMinutiae* set, const std::vector<tmpl::GabMinutia>& m) {
  std::memset(set, 0, sizeof *set);
  set->count = static_cast<uint8_t>(m.size());
  for (size_t k = 0; k < m.size(); ++k) {
    set->minutiae[k].y = static_cast<int16_t>(m[k].y);
    set->minutiae[k].x = static_cast<int16_t>(m[k].x);
    set->minutiae[k].direction = static_cast<uint8_t>(m[k].direction);
  }
}

// The real images' templates, extracted once; index = set * 80 + (finger -
// 101) * 8 + impression - 1. Empty when the images are absent.
struct RealTemplates {
  std::vector<Template> templates;
  std::vector<bool> present;
  bool empty() const { return templates.empty(); }
  const Template& at(int set, int finger, int impression) const {
    return templates[set * 80 + (finger - 101) * 8 + impression - 1];
  }
  bool has(int set, int finger, int impression) const {
    return present[set * 80 + (finger - 101) * 8 + impression - 1];
  }
};

inline const RealTemplates& Reals() {
  static const RealTemplates reals = [] {
    RealTemplates r;
    r.templates.resize(320);
    r.present.assign(320, false);
    bool any = false;
    for (int s = 0; s < 4; ++s)
      for (int f = 101; f <= 110; ++f)
        for (int i = 1; i <= 8; ++i) {
          const auto image = LoadPgm(ImagePath(kSets[s], f, i));
          if (image.empty()) continue;
          const int idx = s * 80 + (f - 101) * 8 + i - 1;
          if (GAB_Extract(256, 360, image.data(), r.templates[idx].data()) < 0) continue;
          r.present[idx] = true;
          any = true;
        }
    if (!any) r.templates.clear();
    return r;
  }();
  return reals;
}

// Room for one pair comparison's records and their notes, as the tests of
// the pair comparison fill it.
struct RecordsOut {
  int rc = 0, count = 0;
  std::vector<::xVerifyMatch> records = std::vector<::xVerifyMatch>(match::kMaxRecords);
  std::vector<uint8_t> keys = std::vector<uint8_t>(match::kMaxRecords);
  std::vector<uint16_t> group = std::vector<uint16_t>(match::kMaxRecords);
  std::vector<uint32_t> within = std::vector<uint32_t>(match::kMaxRecords);
};

}  // namespace fpalg::test
