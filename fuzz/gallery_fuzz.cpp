// SPDX-License-Identifier: Apache-2.0
// The gallery file reader over arbitrary bytes. The input's first byte picks
// the mode: odd values first make the block sums and the header sum right
// (when the header's counts describe a file of the input's length), so the
// structural checks behind the sums see arbitrary contents too. The rest is
// written to a scratch file and opened; an opened gallery is searched and
// its names read, and every result byte is summed so uninitialised reads show.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fpalg.h"
#include "gallery/gallery_bytes.h"
#include "gallery/gallery_file.h"
#include "gallery/gallery_params.h"
#include "template/gab_template.h"

namespace {

namespace gl = fpalg::gallery;

void Reseal(std::vector<unsigned char>* b) {
  if (b->size() < gl::kHeaderBytes) return;
  unsigned char* d = b->data();
  gl::FileLayout at;
  if (!gl::ComputeLayout(gl::LoadLE64(d + gl::kOffCount), gl::LoadLE32(d + gl::kOffPreparedBytes),
                         gl::LoadLE64(d + gl::kOffNameBytes), &at) ||
      at.fileBytes != b->size())
    return;
  for (uint64_t k = 0; k < at.sumCount; ++k) {
    const uint64_t begin = gl::kHeaderBytes + k * gl::kSumBlockBytes;
    const uint64_t end = begin + gl::kSumBlockBytes < at.sums ? begin + gl::kSumBlockBytes : at.sums;
    gl::StoreLE64(d + at.sums + 8 * k, gl::Checksum(d + begin, end - begin));
  }
  gl::StoreLE64(d + gl::kOffHeaderSum, gl::HeaderSum(d, d + at.sums, at.sumCount));
}

void Use(fpalg_gallery* g) {
  size_t count = 0, bytes = 0;
  if (fpalg_gallery_count(g, &count) != 0 || fpalg_gallery_memory(g, &bytes) != 0) __builtin_trap();
  unsigned char probe[512] = {};
  probe[511] = static_cast<unsigned char>(xGetCRCGAB(probe));  // a valid empty template
  uint64_t ids[4];
  int32_t scores[4];
  size_t found = 0;
  if (fpalg_gallery_search(g, probe, 0, 4, 1, ids, scores, 4, &found) != 0) __builtin_trap();
  volatile unsigned sum = 0;
  for (size_t k = 0; k < found && k < 4; ++k) {
    const char* name = nullptr;
    if (fpalg_gallery_name(g, ids[k], &name) != 0) __builtin_trap();
    for (const char* c = name; *c; ++c) sum = sum + static_cast<unsigned char>(*c);
    sum = sum + static_cast<unsigned>(scores[k]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<unsigned char> file(data + 1, data + size);
  if (data[0] & 1) Reseal(&file);
  static const std::string path = "/tmp/fpalg_gallery_fuzz_" + std::to_string(::getpid()) + ".fpg";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  fpalg_gallery* g = nullptr;
  const int rc = fpalg_gallery_open(path.c_str(), 1, &g);
  if ((rc == 0) != (g != nullptr)) __builtin_trap();
  if (rc != 0 && rc != FPALG_EFORMAT && rc != FPALG_EVERSION && rc != FPALG_ECORRUPT && rc != FPALG_ENOMEM &&
      rc != FPALG_EIO)
    __builtin_trap();
  if (g) Use(g);
  fpalg_gallery_free(g);
  std::remove(path.c_str());  // a replay of the corpus leaves nothing behind
  return 0;
}
