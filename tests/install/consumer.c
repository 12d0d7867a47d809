/* Links against the installed shared library and calls it. */
#include <fpalg.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  unsigned char v[5] = {0, 0, 0, 0, 'x'};
  if (FP_GetVersion(v) != 1 || memcmp(v, "2750x", 5) != 0) return 1;
  puts("consumer ok");
  return 0;
}
