// SPDX-License-Identifier: Apache-2.0
// The 512-byte GAB feature template: 31-byte header, up to 120 minutiae of 4
// bytes from byte 31, zero filling, CRC-8 (poly 0xD5) of bytes 0..510 in 511.
#pragma once

#include <cstdint>

namespace fpalg::tmpl {

inline constexpr int kTemplateBytes = 512;
inline constexpr int kMaxMinutiae = 120;
inline constexpr int kMinutiaeOffset = 31;
inline constexpr int kCountOffset = 19;
inline constexpr int kCrcOffset = 511;
inline constexpr uint8_t kCrcPolynomial = 0xD5;
inline constexpr int kBadTemplate = -5;  // the matcher's code for a refused template

// A minutia as the extraction holds it: column, row, direction 0..239.
struct GabMinutia {
  int x;
  int y;
  int direction;
};

// A minutia as stored: column, row, whole degrees (counter-clockwise).
struct GabStoredMinutia {
  int x;
  int y;
  int angle;
};

// Writes all 512 bytes from n <= 120 minutiae, the quality score and the
// library-wide codes G_cFeatureType, G_cScannerType, G_cFingerCode.
void WriteTemplate(unsigned char* feature, const GabMinutia* minutiae, int n, int quality);

// Header bytes of a template written from stored minutiae rather than by an
// extraction (a template imported from another format).
struct GabHeader {
  uint8_t scannerType;
  uint8_t featureType;
  uint8_t fingerCode;
  uint8_t quality;
};

// Writes all 512 bytes from n <= 120 stored minutiae (angles 0..359 written as
// given) and the header codes; the fixed bytes and the CRC-8 as WriteTemplate.
void WriteStoredTemplate(unsigned char* feature, const GabHeader& header, const GabStoredMinutia* minutiae, int n);

// Checks the CRC-8 and the count and decodes the minutiae; returns their
// number 0..120, or kBadTemplate.
int ReadTemplate(const unsigned char* feature, GabStoredMinutia* out);

// ReadTemplate's checks alone: the count 0..120, or kBadTemplate.
int CheckTemplate(const unsigned char* feature);

// Minutia i as stored, for i below a checked count: column, the row's and the
// angle's ninth bits in byte 3 (bits 0 and 1).
inline GabStoredMinutia StoredMinutiaAt(const unsigned char* feature, int i) {
  const unsigned char* b = feature + kMinutiaeOffset + 4 * i;
  return {b[0], b[1] + 256 * (b[3] & 1), b[2] + 256 * ((b[3] >> 1) & 1)};
}

}  // namespace fpalg::tmpl

// Non-reflected CRC-8, initial value 0, no final XOR; 0 for length < 1.
int KT71_CheckCrc(const unsigned char* data, int length, unsigned char polynomial);
// CRC-8 of template bytes 0..510.
int xGetCRCGAB(const unsigned char* feature);
