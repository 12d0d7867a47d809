// PLACEHOLDER until the wavelet codec lands; delete when src/wsq is built.
#include "fpalg.h"
extern "C" {
FPALG_API int WSQ_Compress(const unsigned char*, int, int, unsigned char*, unsigned int* n) { *n = 0; return 0; }
FPALG_API int WSQ_Decompress(const unsigned char*, unsigned char*, unsigned short* h, unsigned short* w) { *h = 0; *w = 0; return 0; }
FPALG_API int WSQ_DecompressLen(const unsigned char*) { return 0; }
}
