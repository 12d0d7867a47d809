// SPDX-License-Identifier: Apache-2.0
// The 512-byte template: CRC-8 check values, the header bytes by feature type,
// the minutia encoding, and the reader's refusal of any changed byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fpalg.h"
#include "template/gab_template.h"

namespace {

using fpalg::tmpl::GabMinutia;
using fpalg::tmpl::GabStoredMinutia;
using fpalg::tmpl::kBadTemplate;
using fpalg::tmpl::ReadTemplate;
using fpalg::tmpl::WriteTemplate;
using Template = std::array<unsigned char, 512>;

// CRC-8 as polynomial division: the message followed by eight zero bits, divided
// by x^8 + poly over GF(2), one bit at a time; the remainder is the CRC.
int CrcByDivision(const unsigned char* data, int length, unsigned poly) {
  const unsigned divisor = 0x100 | poly;
  unsigned rem = 0;  // up to 9 bits while dividing
  const int bits = 8 * length + 8;
  for (int b = 0; b < bits; ++b) {
    const int bit = b < 8 * length ? (data[b / 8] >> (7 - b % 8)) & 1 : 0;
    rem = (rem << 1) | bit;
    if (rem & 0x100) rem ^= divisor;
  }
  return static_cast<int>(rem);
}

// Sets the library-wide codes the writer reads.
void SetCodes(int featureType, int scannerType, int fingerCode) {
  G_cFeatureType = static_cast<unsigned char>(featureType);
  G_cScannerType = static_cast<unsigned char>(scannerType);
  G_cFingerCode = static_cast<unsigned char>(fingerCode);
}

Template Write(const std::vector<GabMinutia>& minutiae, int quality) {
  Template t;
  t.fill(0xAA);  // the writer must set every byte
  WriteTemplate(t.data(), minutiae.data(), static_cast<int>(minutiae.size()), quality);
  return t;
}

std::vector<GabMinutia> SomeMinutiae(int n) {
  std::vector<GabMinutia> v;
  for (int i = 0; i < n; ++i) v.push_back({(37 * i + 5) % 256, (101 * i + 7) % 360, (53 * i + 1) % 240});
  return v;
}

// Writes the actual bytes beside the test binary so a mismatch can be diffed.
void DumpOnFailure(const Template& t, const char* name) {
  if (!::testing::Test::HasFailure()) return;
  const std::string path = std::string(FPALG_BINARY_DIR) + "/" + name + ".actual.bin";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(t.data(), 1, t.size(), f);
    std::fclose(f);
  }
}

class GabTemplate : public ::testing::Test {
 protected:
  void SetUp() override { SetCodes(1, 0, 0); }
  void TearDown() override { SetCodes(1, 0, 0); }
};

// ---- checksum ------------------------------------------------------------------

TEST(GabCrc, CatalogueCheckValues) {
  const unsigned char kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(KT71_CheckCrc(kCheck, 9, 0xD5), 0xBC);  // the DVB-S2 polynomial
  EXPECT_EQ(KT71_CheckCrc(kCheck, 9, 0x07), 0xF4);  // the same algorithm with 0x07
  const std::vector<unsigned char> zeros(511, 0);
  EXPECT_EQ(KT71_CheckCrc(zeros.data(), 511, 0xD5), 0);
  // a length below 1 reads nothing
  EXPECT_EQ(KT71_CheckCrc(nullptr, 0, 0xD5), 0);
  EXPECT_EQ(KT71_CheckCrc(nullptr, -7, 0xD5), 0);
}

TEST(GabCrc, EqualsPolynomialDivision) {
  std::mt19937 rng(12345);
  std::vector<unsigned char> data(600);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  for (unsigned poly : {0xD5u, 0x07u, 0x31u, 0x01u, 0xFFu}) {
    for (int length : {1, 2, 9, 100, 511, 600}) {
      EXPECT_EQ(KT71_CheckCrc(data.data(), length, static_cast<unsigned char>(poly)),
                CrcByDivision(data.data(), length, poly))
          << "poly " << poly << " length " << length;
    }
  }
  Template t{};
  for (auto& b : t) b = static_cast<unsigned char>(rng());
  EXPECT_EQ(xGetCRCGAB(t.data()), CrcByDivision(t.data(), 511, 0xD5));
  t[511] ^= 0xFF;  // the checksum byte itself is not covered
  EXPECT_EQ(xGetCRCGAB(t.data()), CrcByDivision(t.data(), 511, 0xD5));
}

// The template's polynomial is taken a block of bytes at a time: every length
// (each remainder of the block) and every single set bit of a whole template's
// bytes, against the division. A slice or block offset off by one changes
// some single-bit message's remainder.
TEST(GabCrc, BlockwiseEqualsDivisionAtEveryLengthAndBit) {
  std::mt19937 rng(777);
  std::vector<unsigned char> data(600);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  for (int length = 0; length <= 600; ++length)
    ASSERT_EQ(KT71_CheckCrc(data.data(), length, 0xD5), length ? CrcByDivision(data.data(), length, 0xD5) : 0)
        << "length " << length;
  std::vector<unsigned char> single(511, 0);
  for (int bit = 0; bit < 8 * 511; ++bit) {
    single[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
    ASSERT_EQ(xGetCRCGAB(single.data()), CrcByDivision(single.data(), 511, 0xD5)) << "bit " << bit;
    single[bit / 8] = 0;
  }
}

// ---- header --------------------------------------------------------------------

TEST_F(GabTemplate, EmptyTemplateBytes) {
  const Template t = Write({}, 0);
  Template want{};
  const unsigned char kHead[] = {0x43, 0x05, 0x00, 0x1B, 0x00, 0x00, 0x00};
  std::memcpy(want.data(), kHead, sizeof kHead);
  for (int i = 7; i < 19; ++i) want[i] = 0xFF;
  want[19] = 0x00;
  want[20] = 0x02;
  want[511] = 0xFC;
  EXPECT_EQ(t, want);
  EXPECT_EQ(CrcByDivision(want.data(), 511, 0xD5), 0xFC);
  DumpOnFailure(t, "gab_empty_template");
}

TEST_F(GabTemplate, FeatureTypeByteAndFixedValues) {
  struct Case {
    const char* name;
    int featureType, scanner, finger, n, quality;
    int byte2, byte4, byte5, byte6;
  };
  constexpr Case kCases[] = {
      {"extracted, 5 minutiae", 1, 7, 9, 5, 55, 7, 0, 9, 55},
      {"extracted, 6 minutiae", 1, 7, 9, 6, 55, 7, 1, 9, 55},
      {"extracted, none", 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {"extracted, full", 1, 255, 255, 120, 100, 255, 1, 255, 100},
      {"from stored image", 2, 3, 4, 0, 80, 3, 2, 4, 80},
      {"from stored image, 6 minutiae", 2, 3, 4, 6, 80, 3, 2, 4, 80},
      {"without finger: fixed code, no quality", 3, 0, 4, 6, 80, 0, 3, 0x61, 0},
      {"without finger, few minutiae", 3, 0, 0x22, 2, 99, 0, 3, 0x61, 0},
      {"quality keeps its low 8 bits", 1, 0, 0, 6, 300, 0, 1, 0, 44},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetCodes(c.featureType, c.scanner, c.finger);
    const Template t = Write(SomeMinutiae(c.n), c.quality);
    EXPECT_EQ(t[0], 0x43);
    EXPECT_EQ(t[1], 0x05);
    EXPECT_EQ(t[2], c.byte2);
    EXPECT_EQ(t[3], 0x1B);
    EXPECT_EQ(t[4], c.byte4);
    EXPECT_EQ(t[5], c.byte5);
    EXPECT_EQ(t[6], c.byte6);
    for (int i = 7; i < 19; ++i) EXPECT_EQ(t[i], 0xFF) << i;
    EXPECT_EQ(t[19], c.n);
    EXPECT_EQ(t[20], 0x02);
    for (int i = 21; i < 31; ++i) EXPECT_EQ(t[i], 0) << i;
    for (int i = 31 + 4 * c.n; i < 511; ++i) EXPECT_EQ(t[i], 0) << i;
    EXPECT_EQ(t[511], CrcByDivision(t.data(), 511, 0xD5));
  }
}

// ---- minutiae --------------------------------------------------------------------

TEST_F(GabTemplate, MinutiaEncoding) {
  struct Case {
    const char* name;
    GabMinutia m;
    int b0, b1, b2, b3;
  };
  constexpr Case kCases[] = {
      {"d = 0 stores angle 0", {10, 20, 0}, 10, 20, 0, 0},
      {"d = 1 stores 359 (a = 1)", {10, 20, 1}, 10, 20, 359 - 256, 2},
      {"d = 239 stores 2 (a = 358)", {10, 20, 239}, 10, 20, 2, 0},
      {"d = 3 stores 356 (a = 4)", {0, 0, 3}, 0, 0, 356 - 256, 2},
      {"d = 60 (down) stores 270", {0, 0, 60}, 0, 0, 270 - 256, 2},
      {"d = 180 (up) stores 90", {0, 0, 180}, 0, 0, 90, 0},
      {"row 300: bit 0 of b3, 44 in b1", {255, 300, 0}, 255, 44, 0, 1},
      {"angle 300 (d = 40): bit 1 of b3, 44 in b2", {0, 0, 40}, 0, 0, 44, 2},
      {"both high bits", {128, 359, 1}, 128, 103, 103, 3},
      {"row 256", {1, 256, 120}, 1, 0, 180, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Template t = Write({{5, 6, 7}, c.m}, 0);  // second minutia: offset 35
    EXPECT_EQ(t[35], c.b0);
    EXPECT_EQ(t[36], c.b1);
    EXPECT_EQ(t[37], c.b2);
    EXPECT_EQ(t[38], c.b3);
    EXPECT_EQ(t[31], 5);  // the first stays in place
    EXPECT_EQ(t[39], 0);  // nothing after the second
  }
}

TEST_F(GabTemplate, ReaderDecodesWhatTheWriterStored) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 5, 6, 119, 120}) {
    std::vector<GabMinutia> in;
    for (int i = 0; i < n; ++i) {
      in.push_back({static_cast<int>(rng() % 256), static_cast<int>(rng() % 360), static_cast<int>(rng() % 240)});
    }
    const Template t = Write(in, 50);
    GabStoredMinutia out[120];
    ASSERT_EQ(ReadTemplate(t.data(), out), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].x, in[i].x);
      EXPECT_EQ(out[i].y, in[i].y);
      // 1.5 degrees per unit, rounded down, counted the other way round
      const int degrees = (3 * in[i].direction) / 2;
      EXPECT_EQ(out[i].angle, (360 - degrees) % 360) << "d " << in[i].direction;
    }
  }
}

TEST_F(GabTemplate, FullTemplateEndsJustBeforeTheChecksum) {
  std::vector<GabMinutia> in(120, GabMinutia{1, 300, 1});  // b3 = 3 in every minutia
  const Template t = Write(in, 0);
  EXPECT_EQ(t[19], 120);
  EXPECT_EQ(t[507], 1);
  EXPECT_EQ(t[510], 3);
  EXPECT_EQ(t[511], CrcByDivision(t.data(), 511, 0xD5));
}

// ---- the reader's refusals ----------------------------------------------------------

TEST_F(GabTemplate, AnyChangedByteIsRefused) {
  const Template good = Write(SomeMinutiae(40), 77);
  GabStoredMinutia out[120];
  ASSERT_EQ(ReadTemplate(good.data(), out), 40);
  for (int pos = 0; pos < 512; ++pos) {
    for (int flip : {0x01, 0x80, 0xFF, 0x5A}) {
      Template bad = good;
      bad[pos] ^= static_cast<unsigned char>(flip);
      ASSERT_EQ(ReadTemplate(bad.data(), out), kBadTemplate) << "byte " << pos << " ^ " << flip;
    }
  }
  // bits 2..7 of a b3 byte carry nothing, yet the checksum still covers them
  for (int i = 0; i < 40; ++i) {
    Template bad = good;
    bad[31 + 4 * i + 3] |= 0x04;
    EXPECT_EQ(ReadTemplate(bad.data(), out), kBadTemplate) << "minutia " << i;
  }
}

TEST_F(GabTemplate, CountAndUnusedBitsWithAValidChecksum) {
  Template t = Write(SomeMinutiae(3), 10);
  GabStoredMinutia out[120];
  // the unused bits of b3 are ignored once the checksum agrees
  t[31 + 3] |= 0xFC;
  t[511] = static_cast<unsigned char>(xGetCRCGAB(t.data()));
  ASSERT_EQ(ReadTemplate(t.data(), out), 3);
  const GabMinutia first = SomeMinutiae(1)[0];
  EXPECT_EQ(out[0].y, first.y);
  EXPECT_EQ(out[0].angle, 359);
  // the header beyond the count is not read
  t[0] = 0;
  t[4] = 9;
  t[25] = 0x77;
  t[511] = static_cast<unsigned char>(xGetCRCGAB(t.data()));
  EXPECT_EQ(ReadTemplate(t.data(), out), 3);
  // a count above 120 is refused even with a valid checksum; 120 and 0 are read
  struct Count { int n, want; };
  constexpr Count kCounts[] = {{0, 0}, {120, 120}, {121, kBadTemplate}, {255, kBadTemplate}};
  for (const Count& c : kCounts) {
    t[19] = static_cast<unsigned char>(c.n);
    t[511] = static_cast<unsigned char>(xGetCRCGAB(t.data()));
    EXPECT_EQ(ReadTemplate(t.data(), out), c.want) << "count " << c.n;
  }
}

}  // namespace
