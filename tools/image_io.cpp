// Decoders and encoders of the image formats the tool accepts. Every header
// field is checked before it sizes an allocation or a read.
#include "image_io.h"

#include "fpalg.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fpalg::tool {

namespace {

bool Fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

bool SizeOk(long w, long h, std::string* error) {
  if (w <= 0 || h <= 0) return Fail(error, "image has no pixels");
  if (w * h > kMaxDecodedPixels) return Fail(error, "image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
  if (w < kMinSide || h < kMinSide) {
    return Fail(error, "image too small (" + std::to_string(w) + " x " + std::to_string(h) +
                           "; at least " + std::to_string(kMinSide) + " x " + std::to_string(kMinSide) + ")");
  }
  return true;
}

// ---- PGM ------------------------------------------------------------------

// Next header token of a PNM file, skipping blanks and # comments.
bool PnmToken(const std::vector<uint8_t>& d, size_t* pos, long* value) {
  size_t p = *pos;
  while (p < d.size()) {
    if (d[p] == '#') {
      while (p < d.size() && d[p] != '\n') ++p;
    } else if (std::isspace(d[p])) {
      ++p;
    } else {
      break;
    }
  }
  if (p >= d.size() || !std::isdigit(d[p])) return false;
  long v = 0;
  while (p < d.size() && std::isdigit(d[p])) {
    v = v * 10 + (d[p] - '0');
    if (v > 1000000000L) return false;
    ++p;
  }
  *pos = p;
  *value = v;
  return true;
}

bool DecodePgm(const std::vector<uint8_t>& d, GreyImage* img, std::string* error) {
  const bool ascii = d[1] == '2';
  size_t pos = 2;
  long w = 0, h = 0, maxval = 0;
  if (!PnmToken(d, &pos, &w) || !PnmToken(d, &pos, &h) || !PnmToken(d, &pos, &maxval)) {
    return Fail(error, "damaged PGM header");
  }
  if (maxval < 1 || maxval > 65535) return Fail(error, "PGM maximum value out of range");
  if (!SizeOk(w, h, error)) return false;
  const long n = w * h;
  img->width = static_cast<int>(w);
  img->height = static_cast<int>(h);
  img->pixels.assign(static_cast<size_t>(n), 0);
  auto scale = [maxval](long v) { return static_cast<uint8_t>(std::min(255L, (v * 255 + maxval / 2) / maxval)); };
  if (ascii) {
    for (long i = 0; i < n; ++i) {
      long v = 0;
      if (!PnmToken(d, &pos, &v)) return Fail(error, "truncated ASCII PGM");
      img->pixels[i] = scale(std::min(v, maxval));
    }
    return true;
  }
  ++pos;  // the single blank after maxval
  const int bpp = maxval > 255 ? 2 : 1;
  if (pos > d.size() || d.size() - pos < static_cast<size_t>(n) * bpp) return Fail(error, "truncated PGM");
  for (long i = 0; i < n; ++i) {
    const long v = bpp == 1 ? d[pos + i] : (d[pos + 2 * i] << 8) | d[pos + 2 * i + 1];
    img->pixels[i] = maxval == 255 ? static_cast<uint8_t>(v) : scale(std::min(v, maxval));
  }
  return true;
}

// ---- BMP ------------------------------------------------------------------

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint8_t Luma(int r, int g, int b) { return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000); }

bool DecodeBmp(const std::vector<uint8_t>& d, GreyImage* img, std::string* error) {
  if (d.size() < 54) return Fail(error, "truncated BMP header");
  const uint32_t dataOffset = Le32(&d[10]);
  const uint32_t infoSize = Le32(&d[14]);
  if (infoSize < 40 || 14 + static_cast<size_t>(infoSize) > d.size()) return Fail(error, "unsupported BMP header");
  const int32_t w = static_cast<int32_t>(Le32(&d[18]));
  const int32_t hRaw = static_cast<int32_t>(Le32(&d[22]));
  const uint16_t bits = Le16(&d[28]);
  const uint32_t compression = Le32(&d[30]);
  if (compression != 0) return Fail(error, "compressed BMP not supported");
  if (bits != 8 && bits != 24) return Fail(error, "BMP with " + std::to_string(bits) + " bits per pixel not supported (8 or 24)");
  if (hRaw == INT32_MIN) return Fail(error, "damaged BMP header");
  const bool topDown = hRaw < 0;
  const long h = topDown ? -static_cast<long>(hRaw) : hRaw;
  if (!SizeOk(w, h, error)) return false;
  uint8_t palette[256] = {};
  if (bits == 8) {
    uint32_t colours = Le32(&d[46]);
    if (colours == 0 || colours > 256) colours = 256;
    const size_t palStart = 14 + infoSize;
    if (palStart + 4 * static_cast<size_t>(colours) > d.size()) return Fail(error, "truncated BMP palette");
    for (uint32_t i = 0; i < colours; ++i) {
      const uint8_t* q = &d[palStart + 4 * i];
      palette[i] = Luma(q[2], q[1], q[0]);
    }
  }
  const size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
  if (dataOffset > d.size() || (d.size() - dataOffset) / stride < static_cast<size_t>(h)) {
    return Fail(error, "truncated BMP pixel data");
  }
  img->width = w;
  img->height = static_cast<int>(h);
  img->pixels.assign(static_cast<size_t>(w) * h, 0);
  for (long y = 0; y < h; ++y) {
    const long srcRow = topDown ? y : h - 1 - y;  // bottom-up unless the height is negative
    const uint8_t* row = &d[dataOffset + srcRow * stride];
    uint8_t* out = &img->pixels[static_cast<size_t>(y) * w];
    for (long x = 0; x < w; ++x) {
      out[x] = bits == 8 ? palette[row[x]] : Luma(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
  }
  return true;
}

// ---- PNG ------------------------------------------------------------------

struct PngReadState {
  const std::vector<uint8_t>* data;
  size_t pos;
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (st->pos + n > st->data->size()) png_error(png, "truncated PNG");
  std::memcpy(out, st->data->data() + st->pos, n);
  st->pos += n;
}

void PngErr(png_structp png, png_const_charp msg) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = std::string("damaged PNG: ") + msg;
  png_longjmp(png, 1);
}

void PngWarn(png_structp, png_const_charp) {}

// What a decode produces. It lives in the caller's frame: nothing the
// longjmp of libpng's error path skips over has to be restored.
struct PngPixels {
  png_uint_32 width = 0, height = 0;
  std::vector<uint8_t> buffer;
  std::vector<png_bytep> rows;
};

// Decodes into *out; libpng's errors longjmp back here with *error set.
bool DecodePngInto(png_structp png, png_infop info, PngReadState* st, PngPixels* out, std::string* error) {
  if (setjmp(png_jmpbuf(png))) {
    if (error->empty()) *error = "damaged PNG";
    return false;
  }
  png_set_read_fn(png, st, PngRead);
  png_set_user_limits(png, 65535, 65535);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  if (!SizeOk(out->width, out->height, error)) return false;
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_expand(png);  // palette, low-bit grey and tRNS to 8-bit
  png_set_strip_alpha(png);
  const int colour = png_get_color_type(png, info);
  if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_RGB_ALPHA || colour == PNG_COLOR_TYPE_PALETTE) {
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != out->width) png_error(png, "unexpected row layout");
  out->buffer.assign(static_cast<size_t>(out->width) * out->height, 0);
  out->rows.resize(out->height);
  for (png_uint_32 y = 0; y < out->height; ++y) out->rows[y] = out->buffer.data() + static_cast<size_t>(y) * out->width;
  png_read_image(png, out->rows.data());
  png_read_end(png, nullptr);
  return true;
}

bool DecodePng(const std::vector<uint8_t>& d, GreyImage* img, std::string* error) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, PngErr, PngWarn);
  if (!png) return Fail(error, "out of memory");
  png_infop info = png_create_info_struct(png);
  PngReadState st{&d, 0};
  PngPixels pixels;
  if (!info) *error = "out of memory";
  const bool ok = info && DecodePngInto(png, info, &st, &pixels, error);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok) return false;
  img->width = static_cast<int>(pixels.width);
  img->height = static_cast<int>(pixels.height);
  img->pixels = std::move(pixels.buffer);
  return true;
}

bool WritePng(const std::string& path, const uint8_t* pixels, int width, int height, int channels,
              std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) return Fail(error, std::string("cannot write: ") + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngErr, PngWarn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    if (png) png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return Fail(error, "cannot encode PNG");
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width * channels));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) return Fail(error, "cannot write PNG");
  return true;
}

}  // namespace

bool ReadFile(const std::string& path, std::vector<uint8_t>* data, long maxBytes, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(error, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail(error, "is a directory");
  if (!S_ISREG(st.st_mode)) return Fail(error, "not a regular file");
  if (st.st_size > maxBytes || st.st_size > INT_MAX - 1) {
    return Fail(error, "file too large (" + std::to_string(st.st_size) + " bytes)");
  }
  // one byte of room beyond the size seen, so a file that grew is refused, not cut
  data->resize(static_cast<size_t>(st.st_size) + 1);
  int length = 0;
  if (readBinFileBounded(path.c_str(), data->data(), static_cast<int>(data->size()), &length) != 1) {
    return Fail(error, st.st_size == 0 ? "empty file" : "cannot read the whole file");
  }
  data->resize(static_cast<size_t>(length));
  return true;
}

bool WriteFile(const std::string& path, const void* data, size_t size, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(error, std::string("cannot write: ") + std::strerror(errno));
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = ::close(fd) == 0 && done == size;
  if (!ok) return Fail(error, "cannot write all bytes");
  return true;
}

bool ReadGreyImage(const std::string& path, GreyImage* image, std::string* error) {
  std::vector<uint8_t> d;
  if (!ReadFile(path, &d, 256L << 20, error)) return false;
  if (d.empty()) return Fail(error, "empty file");
  if (d.size() == static_cast<size_t>(kImageBytes)) {  // raw scanner image
    image->width = kWidth;
    image->height = kHeight;
    image->pixels = std::move(d);
    return true;
  }
  if (d.size() >= 2 && d[0] == 'P' && (d[1] == '5' || d[1] == '2')) return DecodePgm(d, image, error);
  if (d.size() >= 8 && png_sig_cmp(d.data(), 0, 8) == 0) return DecodePng(d, image, error);
  if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') return DecodeBmp(d, image, error);
  return Fail(error, "unsupported image format (PGM, PNG, BMP or raw 92160-byte image expected)");
}

void PrintCentre(const GreyImage& image, double* cx, double* cy) {
  const int W = image.width, H = image.height;
  const int bw = W / 16, bh = H / 16, ox = (W % 16) / 2, oy = (H % 16) / 2;
  *cx = W / 2.0;
  *cy = H / 2.0;
  if (bw < 3 || bh < 3) return;
  std::vector<double> sd(static_cast<size_t>(bw) * bh);
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      double s = 0, s2 = 0;
      for (int y = 0; y < 16; ++y) {
        const uint8_t* row = &image.pixels[static_cast<size_t>(oy + by * 16 + y) * W + ox + bx * 16];
        for (int x = 0; x < 16; ++x) {
          s += row[x];
          s2 += double(row[x]) * row[x];
        }
      }
      const double m = s / 256;
      sd[by * bw + bx] = std::sqrt(std::max(0.0, s2 / 256 - m * m));
    }
  }
  std::vector<double> sorted = sd;
  std::sort(sorted.begin(), sorted.end());
  const double rank = 0.9 * (sorted.size() - 1);
  const size_t lo = static_cast<size_t>(rank);
  const double p90 = sorted[lo] + (rank - lo) * (sorted[std::min(lo + 1, sorted.size() - 1)] - sorted[lo]);
  const double T = std::max(8.0, 0.4 * p90);
  std::vector<int> label(sd.size(), 0);
  auto fg = [&](int bx, int by) {
    return bx > 0 && by > 0 && bx < bw - 1 && by < bh - 1 && sd[by * bw + bx] > T;
  };
  // Largest 8-connected group of textured blocks; the first found wins ties.
  int best = 0, bestSize = 0, next = 0;
  std::vector<int> stack;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      if (!fg(bx, by) || label[by * bw + bx]) continue;
      ++next;
      int size = 0;
      stack.assign(1, by * bw + bx);
      label[by * bw + bx] = next;
      while (!stack.empty()) {
        const int k = stack.back();
        stack.pop_back();
        ++size;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = k % bw + dx, ny = k / bw + dy;
            if (nx < 0 || ny < 0 || nx >= bw || ny >= bh || !fg(nx, ny) || label[ny * bw + nx]) continue;
            label[ny * bw + nx] = next;
            stack.push_back(ny * bw + nx);
          }
        }
      }
      if (size > bestSize) {
        bestSize = size;
        best = next;
      }
    }
  }
  if (!best) return;
  double sx = 0, sy = 0;
  for (int k = 0; k < bw * bh; ++k) {
    if (label[k] != best) continue;
    sx += k % bw;
    sy += k / bw;
  }
  *cx = ox + 16 * (sx / bestSize + 0.5);
  *cy = oy + 16 * (sy / bestSize + 0.5);
}

std::vector<uint8_t> CentreOnPrint(const GreyImage& image) {
  const int W = image.width, H = image.height;
  double cx, cy;
  PrintCentre(image, &cx, &cy);
  // Background grey: median of the 8-pixel border.
  std::vector<uint8_t> border;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (x < 8 || y < 8 || x >= W - 8 || y >= H - 8) border.push_back(image.pixels[static_cast<size_t>(y) * W + x]);
    }
  }
  std::nth_element(border.begin(), border.begin() + border.size() / 2, border.end());
  const uint8_t pad = border[border.size() / 2];
  long x0 = std::lrint(std::nearbyint(cx - 128)), y0 = std::lrint(std::nearbyint(cy - 180));
  x0 = std::clamp<long>(x0, std::min(0, W - kWidth), std::max(0, W - kWidth));
  y0 = std::clamp<long>(y0, std::min(0, H - kHeight), std::max(0, H - kHeight));
  std::vector<uint8_t> out(kImageBytes, pad);
  for (int y = 0; y < kHeight; ++y) {
    const long sy = y + y0;
    if (sy < 0 || sy >= H) continue;
    for (int x = 0; x < kWidth; ++x) {
      const long sx = x + x0;
      if (sx >= 0 && sx < W) out[y * kWidth + x] = image.pixels[static_cast<size_t>(sy) * W + sx];
    }
  }
  return out;
}

bool WritePgm(const std::string& path, const uint8_t* pixels, int width, int height, std::string* error) {
  std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> data(header.begin(), header.end());
  data.insert(data.end(), pixels, pixels + static_cast<size_t>(width) * height);
  return WriteFile(path, data.data(), data.size(), error);
}

bool WritePngRgb(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error) {
  return WritePng(path, rgb, width, height, 3, error);
}

bool WritePngGrey(const std::string& path, const uint8_t* grey, int width, int height, std::string* error) {
  return WritePng(path, grey, width, height, 1, error);
}

}  // namespace fpalg::tool
