// SPDX-License-Identifier: Apache-2.0
// A thread's working record is reused from call to call: on every code path,
// a record that another print (of another size, on another path) has just
// been through must give every stage's plane, every candidate store, the
// template and the quality of a fresh, zeroed record. Skipped without the
// real prints.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/test_images.h"
#include "extract/ext_structure.h"
#include "fpalg.h"

namespace {

using fpalg::CodePath;

constexpr CodePath kPaths[] = {CodePath::kPlain, CodePath::kScalar, CodePath::kSse2, CodePath::kAvx2,
                               CodePath::kAvx512};

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// The top-left width x height corner of a 256 x 360 print.
Image Corner(const std::vector<uint8_t>& print, int width, int height) {
  Image c{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y) std::memcpy(&c.pixels[static_cast<size_t>(y) * width], &print[y * 256], width);
  return c;
}

// Everything one extraction shows: planes and stores after each stage, the
// template and the quality.
struct Seen : ExtractSink {
  std::map<std::string, std::vector<uint8_t>> planes;
  std::map<std::string, std::vector<_xM_Candidate>> stores;
  std::vector<uint8_t> feature = std::vector<uint8_t>(512);
  int quality = -100;
  void Plane(const char* stage, const uint8_t* plane, int width, int height) override {
    planes[stage].assign(plane, plane + static_cast<size_t>(width) * height);
  }
  void Candidates(const char* stage, const _xM_MAXMAX& store) override {
    stores[stage].assign(store.rec, store.rec + store.count);
  }
};

void ExtractInto(_ext_Structure* record, const Image& image, CodePath path, Seen* seen) {
  seen->quality = fpalg::extract::ExtractOnRecord(record, image.width, image.height, image.pixels.data(),
                                                  seen->feature.data(), seen, path);
}

void ExpectSame(const Seen& fresh, const Seen& reused) {
  EXPECT_EQ(reused.quality, fresh.quality);
  EXPECT_EQ(reused.feature, fresh.feature);
  ASSERT_EQ(reused.planes.size(), fresh.planes.size());
  for (const auto& [stage, plane] : fresh.planes) EXPECT_TRUE(reused.planes.at(stage) == plane) << stage;
  ASSERT_EQ(reused.stores.size(), fresh.stores.size());
  for (const auto& [stage, store] : fresh.stores) {
    const auto& other = reused.stores.at(stage);
    ASSERT_EQ(other.size(), store.size()) << stage;
    EXPECT_EQ(std::memcmp(other.data(), store.data(), store.size() * sizeof(_xM_Candidate)), 0) << stage;
  }
}

class RecordReuse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prints_ = fpalg::test::AllImages(80); }
  void SetUp() override {
    if (prints_.size() < 320) GTEST_SKIP() << "needs the four real sets in " << fpalg::test::DataDir();
  }
  const std::vector<uint8_t>& Print(int i) const { return prints_[i].second; }
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> prints_;
};
std::vector<std::pair<std::string, std::vector<uint8_t>>> RecordReuse::prints_;

// What dirties the record, then what is extracted on it: prints of the four
// sets (ridge periods and qualities apart), and smaller images after larger
// ones and the reverse, so the planes, row tables and scratch of the two
// calls lie at different offsets.
struct ReuseCase {
  const char* name;
  int before, beforeWidth, beforeHeight;  // print index and size of the earlier call
  int after, afterWidth, afterHeight;     // and of the compared one
};
constexpr ReuseCase kReuse[] = {
    {"good print after a poor one", 85, 256, 360, 0, 256, 360},
    {"poor print after a good one", 0, 256, 360, 85, 256, 360},
    {"wide ridges after fine ones", 170, 256, 360, 90, 256, 360},
    {"fine ridges after wide ones", 90, 256, 360, 250, 256, 360},
    {"small corner after a whole print", 7, 256, 360, 170, 160, 200},
    {"whole print after a small corner", 7, 96, 120, 250, 256, 360},
    {"same print again", 42, 256, 360, 42, 256, 360},
};

TEST_F(RecordReuse, DirtiedRecordGivesWhatAFreshOneGivesOnEveryPath) {
  auto fresh = std::make_unique<_ext_Structure>();  // value-initialised: all zero
  auto reused = std::make_unique<_ext_Structure>();
  for (CodePath path : kPaths) {
    if (fpalg::UsableCodePath(path) != path) continue;
    // the earlier call runs on another path, whose stages leave other scratch
    const CodePath other = path == CodePath::kPlain ? fpalg::BestCodePath() : CodePath::kPlain;
    for (const ReuseCase& c : kReuse) {
      SCOPED_TRACE(std::string(fpalg::CodePathName(path)) + ": " + c.name);
      const Image before = Corner(Print(c.before), c.beforeWidth, c.beforeHeight);
      const Image after = Corner(Print(c.after), c.afterWidth, c.afterHeight);
      std::memset(static_cast<void*>(fresh.get()), 0, sizeof(_ext_Structure));
      Seen want, earlier, got;
      ExtractInto(fresh.get(), after, path, &want);
      ASSERT_GE(want.quality, 0);
      ExtractInto(reused.get(), before, other, &earlier);
      ExtractInto(reused.get(), after, path, &got);
      ExpectSame(want, got);
    }
  }
}

TEST_F(RecordReuse, ThreadRecordGivesWhatAFreshOneGives) {
  // GAB_Extract's own record, on fresh threads and on a thread that has just
  // extracted other prints, against a zeroed record on every path
  auto fresh = std::make_unique<_ext_Structure>();
  for (CodePath path : kPaths) {
    if (fpalg::UsableCodePath(path) != path) continue;
    SCOPED_TRACE(fpalg::CodePathName(path));
    for (int i : {3, 99, 177, 301}) {
      std::memset(static_cast<void*>(fresh.get()), 0, sizeof(_ext_Structure));
      Seen want;
      ExtractInto(fresh.get(), Corner(Print(i), 256, 360), path, &want);
      Seen first, second;
      std::thread([&] {
        first.quality = fpalg::extract::ExtractWithSink(256, 360, Print(i).data(), first.feature.data(), &first, path);
        std::vector<uint8_t> scratch(512);
        GAB_Extract(256, 360, Print(i + 1).data(), scratch.data());
        second.quality =
            fpalg::extract::ExtractWithSink(256, 360, Print(i).data(), second.feature.data(), &second, path);
      }).join();
      ExpectSame(want, first);
      ExpectSame(want, second);
    }
  }
}

}  // namespace
