// SPDX-License-Identifier: Apache-2.0
// The tool's score matrix (templates prepared once, cells shared out a few at
// a time, one matcher scratch per thread) against GAB_Verify called cell by
// cell, on one thread and on many: real prints, a damaged template, crafted
// sets whose pair pool overflows, and items left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "common/crafted_minutiae.h"
#include "common/test_images.h"
#include "fpalg.h"
#include "match_matrix.h"
#include "template/gab_template.h"

using namespace fpalg::tool;
namespace crafted = fpalg::test::crafted;

namespace {

std::vector<uint8_t> TemplateOf(const crafted::Minutiae& m) {
  std::vector<uint8_t> t(512);
  fpalg::tmpl::WriteTemplate(t.data(), m.data(), static_cast<int>(m.size()), 90);
  return t;
}

// Real prints of every set (skipped when absent), crafted sets (one that
// overflows the matcher's pool against itself, one against its shifted copy)
// and a template with a damaged checksum.
std::vector<std::vector<uint8_t>> MixedTemplates() {
  std::vector<std::vector<uint8_t>> t;
  const auto prints = fpalg::test::AllImages(6);
  for (const auto& p : prints) {
    t.emplace_back(512);
    GAB_Extract(256, 360, p.second.data(), t.back().data());
  }
  const crafted::Minutiae line = crafted::Line(80, 3);
  t.push_back(TemplateOf(line));
  t.push_back(TemplateOf(crafted::Shifted(line, 2, 1)));
  t.push_back(TemplateOf(crafted::Grid(10, 10, 14, 30)));
  t.push_back(TemplateOf(crafted::Clusters(6, 12, 9, 7)));
  std::vector<uint8_t> damaged = t.front();
  damaged[40] ^= 0x10;
  t.insert(t.begin() + static_cast<long>(t.size() / 2), damaged);
  return t;
}

struct ThreadsCase {
  const char* name;
  int threads;
};
constexpr ThreadsCase kThreads[] = {{"one thread", 1}, {"three threads", 3}, {"fifteen threads", 15}};

TEST(ToolMatchMatrix, EveryCellIsGabVerify) {
  const std::vector<std::vector<uint8_t>> t = MixedTemplates();
  const size_t n = t.size();
  std::vector<int> want(n * n);
  bool overflow = false, refused = false;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      want[i * n + j] = GAB_Verify(t[i].data(), t[j].data());
      overflow |= want[i * n + j] == FPALG_VERIFY_FULL;
      refused |= want[i * n + j] == FPALG_VERIFY_BAD_TEMPLATE;
    }
  }
  EXPECT_TRUE(overflow) << "the crafted line should overflow the pool";
  EXPECT_TRUE(refused);
  const int saved = Settings().threads;
  for (const ThreadsCase& c : kThreads) {
    SCOPED_TRACE(c.name);
    Settings().threads = c.threads;
    const std::vector<int> got = MatrixScores(t, std::vector<char>(n, 1));
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << "row " << k / n << " column " << k % n;
  }
  Settings().threads = saved;
}

TEST(ToolMatchMatrix, ItemsLeftOutMarkTheirRowAndColumn) {
  std::vector<std::vector<uint8_t>> t = {TemplateOf(crafted::Grid(4, 4, 20, 60)),
                                         TemplateOf(crafted::Circle(20, 60, true)),
                                         TemplateOf(crafted::SameDirection(30, 3))};
  const std::vector<char> usable = {1, 0, 1};
  const std::vector<int> got = MatrixScores(t, usable);
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      SCOPED_TRACE("row " + std::to_string(i) + " column " + std::to_string(j));
      if (i == 1 || j == 1) {
        EXPECT_EQ(got[i * 3 + j], kCellLeftOut);
      } else {
        EXPECT_EQ(got[i * 3 + j], GAB_Verify(t[i].data(), t[j].data()));
      }
    }
  }
  EXPECT_TRUE(MatrixScores({}, {}).empty());
}

}  // namespace
