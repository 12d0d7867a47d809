// fpalg: the command-line tool over the library. One verb per job.
#include <cstdio>
#include <cstring>
#include <string>

#include "fpalg.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
    unsigned char v[4];
    FP_GetVersion(v);
    std::printf("fpalg %.4s\n", reinterpret_cast<const char*>(v));
    return 0;
  }
  std::fprintf(stderr, "usage: fpalg VERB ...\n");
  return 2;
}
