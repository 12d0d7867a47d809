// Image files in and out for the tool: PGM (binary and ASCII), PNG, 8- and
// 24-bit BMP and raw 92160-byte images; colour becomes grey. Any size is
// brought to the library's 256 x 360 by centring on the print, or by
// resampling on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fpalg::tool {

inline constexpr int kWidth = 256;
inline constexpr int kHeight = 360;
inline constexpr int kImageBytes = kWidth * kHeight;
inline constexpr int kTemplateBytes = 512;
// Largest picture we decode; bigger ones are refused before allocating.
inline constexpr long kMaxDecodedPixels = 8192L * 8192L;
inline constexpr int kMinSide = 16;

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row-major, top row first
};

// Decodes any supported file into grey; false with *error set otherwise.
bool ReadGreyImage(const std::string& path, GreyImage* image, std::string* error);

// How images of another size are brought to 256 x 360.
enum class FitMode { kCentre, kResample };

// Reads a file and fits it to 256 x 360 (92160 bytes in *pixels).
bool ReadFingerprint(const std::string& path, FitMode mode, std::vector<uint8_t>* pixels,
                     std::string* error);

// Centre of the textured area (16 x 16 blocks, largest connected group of
// blocks whose deviation passes max(8, 0.4 x 90th percentile)), in pixels.
void PrintCentre(const GreyImage& image, double* cx, double* cy);

// Crops or pads (with the median of the 8-pixel border) to 256 x 360 around the print.
std::vector<uint8_t> CentreOnPrint(const GreyImage& image);

bool WritePgm(const std::string& path, const uint8_t* pixels, int width, int height,
              std::string* error);
// rgb: width x height x 3 bytes.
bool WritePngRgb(const std::string& path, const uint8_t* rgb, int width, int height,
                 std::string* error);
bool WritePngGrey(const std::string& path, const uint8_t* grey, int width, int height,
                  std::string* error);

// Whole file into *data, refusing files above maxBytes.
bool ReadFile(const std::string& path, std::vector<uint8_t>* data, long maxBytes,
              std::string* error);
bool WriteFile(const std::string& path, const void* data, size_t size, std::string* error);

}  // namespace fpalg::tool
