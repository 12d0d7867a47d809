// GAB_Verify over two arbitrary 512-byte templates: the input's first 512
// bytes and the next 512 (zero-filled when short). Each pair is compared as
// given (mostly refused by the CRC-8) and again with the CRC made right and
// the count kept to 120, so the decoding and matching see arbitrary rows,
// columns and stored angles. Results must be a score or a failure code, and
// the comparison must be symmetric.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fpalg.h"
#include "template/gab_template.h"

namespace {

void Check(const unsigned char* a, const unsigned char* b) {
  const int ab = GAB_Verify(a, b);
  const int ba = GAB_Verify(b, a);
  if (ab != ba) __builtin_trap();
  if (ab < 0 && ab != -5 && ab != -6) __builtin_trap();
}

void Seal(unsigned char* t) {
  if (t[19] > 120) t[19] = static_cast<unsigned char>(t[19] % 121);
  t[511] = static_cast<unsigned char>(xGetCRCGAB(t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char a[512] = {}, b[512] = {};
  std::memcpy(a, data, size < 512 ? size : 512);
  if (size > 512) std::memcpy(b, data + 512, size - 512 < 512 ? size - 512 : 512);
  Check(a, b);
  Seal(a);
  Seal(b);
  Check(a, b);
  Check(a, a);
  return 0;
}
