// PLACEHOLDER until the matcher lands; delete when src/match is built.
#include "fpalg.h"
extern "C" FPALG_API int GAB_Verify(const unsigned char*, const unsigned char*) { return -5; }
