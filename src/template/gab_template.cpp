// SPDX-License-Identifier: Apache-2.0
// Writer, reader and checksum of the 512-byte GAB template.
#include "template/gab_template.h"

#include <cstring>

#include "fpalg.h"

namespace {

// One byte through the shift register, bit by bit: the definition.
constexpr unsigned Crc8Byte(unsigned crc, unsigned polynomial) {
  for (int b = 0; b < 8; ++b) crc = (crc & 0x80) ? ((crc << 1) ^ polynomial) & 0xFF : (crc << 1) & 0xFF;
  return crc;
}

// The register after a whole byte depends only on crc ^ byte: a 256-entry
// table for the template's polynomial, built from the bitwise rule.
struct Crc8Table {
  uint8_t entry[256];
  constexpr explicit Crc8Table(unsigned polynomial) : entry{} {
    for (unsigned i = 0; i < 256; ++i) entry[i] = static_cast<uint8_t>(Crc8Byte(i, polynomial));
  }
};
constexpr Crc8Table kTemplateCrc(fpalg::tmpl::kCrcPolynomial);
static_assert(kTemplateCrc.entry[0] == 0 && kTemplateCrc.entry[1] == 0xD5);  // 1 reaches bit 7 after 7 shifts

// The register is linear in the bytes fed to it (initial value 0, no final
// XOR), so a block of kCrcSlices bytes is the XOR of each byte's own
// contribution: slice k holds a byte followed by k zero bytes, i.e. the byte
// table applied k more times. One look-up per byte, and only the first byte of
// a block waits for the register (the byte-at-a-time chain waits at every byte).
constexpr int kCrcSlices = 16;
struct Crc8Slices {
  uint8_t slice[kCrcSlices][256];
  constexpr Crc8Slices() : slice{} {
    for (unsigned i = 0; i < 256; ++i) {
      slice[0][i] = kTemplateCrc.entry[i];
      for (int k = 1; k < kCrcSlices; ++k) slice[k][i] = kTemplateCrc.entry[slice[k - 1][i]];
    }
  }
};
constexpr Crc8Slices kTemplateSlices;
// 0x80 shifted out once more gives the polynomial; zero stays zero in every slice
static_assert(kTemplateSlices.slice[1][0x01] == kTemplateCrc.entry[0xD5] && kTemplateSlices.slice[15][0] == 0);

// GCC would otherwise fold the four sums below back into one chain.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-reassoc")))
#endif
unsigned TemplateCrcSliced(const unsigned char* data, int length) {
  unsigned crc = 0;
  int i = 0;
  for (; i + kCrcSlices <= length; i += kCrcSlices) {
    const unsigned char* b = data + i;
    // the bytes that do not wait for the register in four independent sums,
    // the one that does last: a short chain from one block's register to the next
    unsigned rest[4] = {0, 0, 0, 0};
    for (int k = 1; k < kCrcSlices; ++k) rest[k & 3] ^= kTemplateSlices.slice[kCrcSlices - 1 - k][b[k]];
    crc = ((rest[0] ^ rest[1]) ^ (rest[2] ^ rest[3])) ^ kTemplateSlices.slice[kCrcSlices - 1][crc ^ b[0]];
  }
  // the last r < 16 bytes the same way, byte k by slice r - 1 - k
  const int r = length - i;
  if (r > 0) {
    unsigned rest = 0;
    for (int k = 1; k < r; ++k) rest ^= kTemplateSlices.slice[r - 1 - k][data[i + k]];
    crc = rest ^ kTemplateSlices.slice[r - 1][crc ^ data[i]];
  }
  return crc;
}

// The CRC-8 bit by bit, for polynomials other than the template's.
int Crc8Plain(const unsigned char* data, int length, unsigned char polynomial) {
  if (length < 1) return 0;
  unsigned crc = 0;
  for (int i = 0; i < length; ++i) crc = Crc8Byte(crc ^ data[i], polynomial);
  return static_cast<int>(crc);
}

}  // namespace

int KT71_CheckCrc(const unsigned char* data, int length, unsigned char polynomial) {
  if (polynomial != fpalg::tmpl::kCrcPolynomial) return Crc8Plain(data, length, polynomial);
  if (length < 1) return 0;
  return static_cast<int>(TemplateCrcSliced(data, length));
}

int xGetCRCGAB(const unsigned char* feature) {
  return KT71_CheckCrc(feature, fpalg::tmpl::kCrcOffset, fpalg::tmpl::kCrcPolynomial);
}

namespace fpalg::tmpl {

namespace {

// Stored angle in whole degrees, counter-clockwise: a = floor(3d / 2), A = 360 - a.
int StoredAngle(int direction) {
  const int a = (3 * direction) >> 1;
  return a == 0 ? 0 : 360 - a;
}

}  // namespace

void WriteStoredTemplate(unsigned char* feature, const GabHeader& header, const GabStoredMinutia* minutiae, int n) {
  if (n > kMaxMinutiae) n = kMaxMinutiae;
  if (n < 0) n = 0;
  std::memset(feature, 0, kTemplateBytes);
  feature[0] = 0x43;
  feature[1] = 0x05;
  feature[2] = header.scannerType;
  feature[3] = 0x1B;
  feature[4] = header.featureType;
  feature[5] = header.fingerCode;
  feature[6] = header.quality;
  std::memset(feature + 7, 0xFF, 12);
  feature[kCountOffset] = static_cast<uint8_t>(n);
  feature[20] = 0x02;
  for (int i = 0; i < n; ++i) {
    unsigned char* b = feature + kMinutiaeOffset + 4 * i;
    const int y = minutiae[i].y;
    const int angle = minutiae[i].angle;
    b[0] = static_cast<uint8_t>(minutiae[i].x);
    b[1] = static_cast<uint8_t>(y);
    b[2] = static_cast<uint8_t>(angle);
    b[3] = static_cast<uint8_t>(((y >> 8) & 1) | (((angle >> 8) & 1) << 1));
  }
  feature[kCrcOffset] = static_cast<uint8_t>(xGetCRCGAB(feature));
}

void WriteTemplate(unsigned char* feature, const GabMinutia* minutiae, int n, int quality) {
  if (n > kMaxMinutiae) n = kMaxMinutiae;
  if (n < 0) n = 0;
  const uint8_t f = G_cFeatureType;
  GabHeader header;
  header.scannerType = G_cScannerType;
  header.featureType = (f == 1) ? (n >= 6 ? 1 : 0) : f;
  // a template regenerated without its finger gets a fixed code and no quality
  header.fingerCode = (f == 3) ? 0x61 : G_cFingerCode;
  header.quality = (f == 3) ? 0 : static_cast<uint8_t>(quality);
  GabStoredMinutia stored[kMaxMinutiae];
  for (int i = 0; i < n; ++i) stored[i] = {minutiae[i].x, minutiae[i].y, StoredAngle(minutiae[i].direction)};
  WriteStoredTemplate(feature, header, stored, n);
}

int CheckTemplate(const unsigned char* feature) {
  if (xGetCRCGAB(feature) != feature[kCrcOffset]) return kBadTemplate;
  const int n = feature[kCountOffset];
  return n > kMaxMinutiae ? kBadTemplate : n;
}

int ReadTemplate(const unsigned char* feature, GabStoredMinutia* out) {
  const int n = CheckTemplate(feature);
  for (int i = 0; i < n; ++i) out[i] = StoredMinutiaAt(feature, i);
  return n;
}

}  // namespace fpalg::tmpl
