// Bringing a decoded picture to the library's 256 x 360: centring on the print
// keeps the scale that minutiae distances depend on; resampling is for sensors
// of another resolution.
#include <string>

#include "fpalg.h"
#include "image_io.h"

namespace fpalg::tool {

bool ReadFingerprint(const std::string& path, FitMode mode, std::vector<uint8_t>* pixels,
                     std::string* error) {
  GreyImage image;
  if (!ReadGreyImage(path, &image, error)) return false;
  if (image.width == kWidth && image.height == kHeight) {
    *pixels = std::move(image.pixels);
    return true;
  }
  if (mode == FitMode::kResample) {
    pixels->assign(kImageBytes, 0);
    if (StretchImage(kWidth, kHeight, pixels->data(), image.width, image.height, image.pixels.data()) != 1) {
      *error = "cannot resample a " + std::to_string(image.width) + " x " + std::to_string(image.height) +
               " image (sides of 16 to 1024 pixels)";
      return false;
    }
    return true;
  }
  *pixels = CentreOnPrint(image);
  return true;
}

}  // namespace fpalg::tool
