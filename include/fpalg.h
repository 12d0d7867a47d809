/* SPDX-License-Identifier: Apache-2.0 */
/*
 * fpalg: fingerprint minutiae extraction, matching and wavelet image codecs.
 *
 * One fixed image geometry at the FP_ layer: 8-bit grey, 256 columns x 360
 * rows, row-major, top row first, 92160 bytes. Templates are 512 bytes.
 *
 * Threading: extraction (GAB_Extract) and matching (GAB_Verify) keep their
 * state in records of their own and may run concurrently (each reuses its
 * working memory per calling thread, freed when the thread ends). The FP_ template
 * functions read and write the library-wide codes below, and the bitmap file
 * writer uses a library-wide buffer: callers serialise those calls. The two
 * image codecs keep their working tables per thread, so calls on different
 * threads do not interfere. The library takes no locks and prints nothing.
 */
#ifndef FPALG_H
#define FPALG_H

#include <stddef.h>
#include <stdint.h>

#if defined(FPALG_BUILDING_LIBRARY)
#define FPALG_API __attribute__((visibility("default")))
#else
#define FPALG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- sizes ------------------------------------------------------------- */
#define FPALG_IMAGE_WIDTH 256
#define FPALG_IMAGE_HEIGHT 360
#define FPALG_IMAGE_BYTES 92160
#define FPALG_TEMPLATE_BYTES 512
#define FPALG_WSQ_MAX_BYTES 9323    /* longest stream FP_Compress makes */
#define FPALG_COMPACT_MAX_BYTES 411 /* longest compact minutiae record  */

/* ---- versions --------------------------------------------------------------
 * Two versions, for two things:
 * - the release version below (major.minor.patch) is the library's: the major
 *   number is the shared library's SONAME and changes only when the ABI breaks;
 *   the minor number grows with every release that adds API;
 * - the algorithm version "2750" that FP_GetVersion writes names the template
 *   format and the matcher: it changes only if templates or scores would. */
#define FPALG_VERSION_MAJOR 1
#define FPALG_VERSION_MINOR 2
#define FPALG_VERSION_PATCH 3
/* The release version of the loaded library as "MAJOR.MINOR.PATCH" (static
 * storage; it may be newer than the header the caller was compiled with). */
FPALG_API const char* fpalg_version_string(void);

/* ---- return codes of the specified functions, by layer -------------------- */
#define FPALG_FP_OK 1                 /* FP_ functions: success */
#define FPALG_FP_FAIL (-1)            /* FP_ functions: extraction or matching failed */
#define FPALG_FP_CODEC_FAIL (-9)      /* FP_ template functions and codec entries failed */
#define FPALG_EXTRACT_BAD_SIZE (-2)   /* GAB_Extract: image size refused */
#define FPALG_EXTRACT_NO_MEMORY (-3)  /* GAB_Extract: working record not allocated */
#define FPALG_VERIFY_BAD_TEMPLATE (-5) /* GAB_Verify: CRC-8 or minutia count refused */
#define FPALG_VERIFY_FULL (-6)        /* GAB_Verify: pair pool exhausted or no memory */
#define FPALG_WSQ_OK 1                /* WSQ_Compress / WSQ_Decompress: success */
#define FPALG_WSQ_FAIL 0              /* WSQ_Compress / WSQ_Decompress: failure */
#define FPALG_EZW_OK 0                /* EZW_Compress / EZW_Decompress: success */
#define FPALG_EZW_FAIL (-1)           /* EZW_Compress / EZW_Decompress: failure */

/* ---- library-wide state (one instance per process) ---------------------- */
/* Copy of the image last passed to FP_FeatureExtract (all zero at load). */
FPALG_API extern unsigned char G_Empty1[92160];
/* Feature type of the next template: 1 extracted, 2 FromEmpty1, 3 FromEmpty2. */
FPALG_API extern unsigned char G_cFeatureType;
/* Scanner type written into byte 2 of the next template (0 at load). */
FPALG_API extern unsigned char G_cScannerType;
/* Finger code written into byte 5 of the next template (0 at load). */
FPALG_API extern unsigned char G_cFingerCode;

/* ---- FP_ interface: 1 success, -1 extraction/matching failed, -9 extraction
 * failed in a template-producing call or the codec failed. Arguments taken as
 * unsigned 8-bit codes use only their low 8 bits. Nothing is validated. ---- */

/* Writes the four bytes "2750" (no terminating zero) to out; returns 1. */
FPALG_API int FP_GetVersion(unsigned char* out);
/* Does nothing; returns 1. */
FPALG_API int FP_Begin(void);
/* Does nothing; returns 1. */
FPALG_API int FP_End(void);
/* Sets feature type 1 and the codes, copies image into G_Empty1, extracts a
 * 512-byte template into feature. Returns 1, or -9 if extraction failed. */
FPALG_API int FP_FeatureExtract(int scannerType, int fingerCode, const unsigned char* image,
                                unsigned char* feature);
/* Shared step of the template functions: GAB_Extract(256, 360, image, feature);
 * returns 1 when that is 0 or more, else -9. The codes are not used here. */
FPALG_API int _FP_FeatureExtract(int scannerType, int fingerCode, const unsigned char* image,
                                 unsigned char* feature);
/* Stores the quality score 0..100 of image in *quality; returns 1, or -1
 * (byte not written) if extraction failed. */
FPALG_API int FP_GetQualityScore(const unsigned char* image, unsigned char* quality);
/* Sets feature type 2 and the codes, extracts again from G_Empty1. 1 or -9. */
FPALG_API int FP_GenFeatureFromEmpty1(int scannerType, int fingerCode, unsigned char* feature);
/* Sets feature type 3, scanner 0 and the finger code, extracts from G_Empty1.
 * The template carries finger code 0x61 and quality 0. 1 or -9. */
FPALG_API int FP_GenFeatureFromEmpty2(int fingerCode, unsigned char* feature);

/* Similarity of two templates, 0.0..1.0, in *score. Returns 1, or -1 with
 * *score = 0.0 when the matcher refused a template or ran out of room. */
FPALG_API int FP_FeatureMatch(const unsigned char* feature1, const unsigned char* feature2,
                              float* score);
/* Shared step: *score = 0.0, then min(GAB_Verify, 100) / 100. 1 or -1. */
FPALG_API int _FP_FeatureMatch(const unsigned char* feature1, const unsigned char* feature2,
                               float* score);
/* Extracts image (with the current codes) and matches it with feature.
 * Quality 0 stores 0.0 and returns 1 without matching. 1 or -1 (a failed
 * extraction leaves *score unwritten). */
FPALG_API int FP_ImageMatch(const unsigned char* image, const unsigned char* feature,
                            float* score);

/* Compresses the 92160-byte image into compressed (room for 9323 bytes).
 * Only image, compressed and message are read. Returns 1, or -9 with the
 * 9-byte GBK text for "compression failed" written into message. */
FPALG_API int FP_Compress(int arg1, int arg2, int arg3, const unsigned char* image, int arg5,
                          unsigned char* compressed, char* message);
/* Decompresses a stream into the 92160-byte image. Returns 1, or -9 with the
 * 11-byte GBK text for "decompression failed" in message; a stream that would
 * need more than 92160 bytes fails before anything is written. */
FPALG_API int FP_Decompress(const unsigned char* compressed, unsigned char* image, char* message);

/* ---- template level ----------------------------------------------------- */
/* Extracts a width x height image into a 512-byte template; returns the
 * quality score 0..100. Returns -2 (template untouched) for sizes that are not
 * positive, exceed 65535 or do not fit the 1 MiB working area (256 x 360 is
 * always accepted), and -3 when the working record cannot be allocated.
 * Each calling thread keeps one 1 MiB working record, made on its first call
 * and freed when the thread ends; every call gives what a fresh record would. */
FPALG_API int GAB_Extract(int width, int height, const unsigned char* image,
                          unsigned char* feature);
/* Compares two 512-byte templates: a score of 0 or more (no upper bound; a
 * template against itself gives several hundred), -5 for a template whose
 * CRC-8 or minutia count (over 120) is refused, -6 when the matcher's pair
 * pool is exhausted or the record cannot be allocated. Thread-safe. Each
 * calling thread keeps its working memory (about 9 MiB of address space, of
 * which a comparison of real prints touches a small part)
 * and the two templates it prepared last, so a run of calls that repeats a
 * template (one probe against many) prepares it once; every call gives what
 * fresh memory would. */
FPALG_API int GAB_Verify(const unsigned char* feature1, const unsigned char* feature2);

/* ---- wavelet image codec (working state per thread: threads may code at once) */
/* Compresses height x width grey bytes into out; *outLength = stream length.
 * Returns 1, or 0 on failure (*outLength is set to 0 on entry). For 256 x 360
 * the stream is at most 9323 bytes. */
FPALG_API int WSQ_Compress(const unsigned char* image, int height, int width, unsigned char* out,
                           unsigned int* outLength);
/* Decodes a stream into out (height x width bytes, see WSQ_DecompressLen),
 * storing the dimensions. The stream has no length argument: the decoder reads
 * at most the total length stated in the stream's own first segment, never
 * past it. Returns 1, or 0 for any malformed stream, including one whose
 * frame its data do not describe: the run-length symbols of both blocks must
 * stand for exactly the coefficients of the declared subbands, which is
 * checked before anything of the frame's size is allocated (a stream whose
 * height and width were rewritten costs well under 1 MB to refuse). An
 * accepted stream costs 4 bytes of working memory per pixel, plus 140 bytes
 * per row, the decoded symbols (at most 128 KB) and the per-thread tables. */
FPALG_API int WSQ_Decompress(const unsigned char* in, unsigned char* out, unsigned short* height,
                             unsigned short* width);
/* Bytes WSQ_Decompress would write (height x width), or 0 when the stream is
 * not acceptable. Reads at most the first 213 bytes. */
FPALG_API int WSQ_DecompressLen(const unsigned char* in);
/* value + delta limited to 0..255. */
FPALG_API unsigned char EdgeProcess(unsigned char value, signed char delta);

/* ---- EZW codec (working state per thread: threads may code at once) ----- */
/* Codes height x width 8-bit grey bytes (bitsPerPixel must be 8) at rate
 * 1..255 into exactly L = width x height / rate bytes in out; *outLength = L.
 * Returns 0, or -1 on failure (nothing written): sizes below 1, images too
 * small for one pyramid level (smaller side under 12, or under 46 when L is
 * 16384 or more), L under 16, or padded sizes (sides rounded up to multiples
 * of 2^(depth+1)) over 2^22 pixels in all. */
FPALG_API int EZW_Compress(const unsigned char* image, int height, int width, int bitsPerPixel,
                           int rate, unsigned char* out, int* outLength);
/* Decodes an EZW stream into out, which must hold height x width bytes as
 * stored little-endian in bytes 4..7 (height) and 8..11 (width) of the
 * stream's header; read them first to size the buffer. Reads the 16-byte
 * header and at most L = width x height / rate (byte 12) bytes in all. extra
 * is not read. Returns 0 (also when byte 2 is not 0: nothing written), or -1
 * with nothing written for a refused header: a side below 1, rate 0, L under
 * 16, a depth (byte 13) below 1 or with a side not above 2^(depth+1), padded
 * sizes over 2^22 pixels, or a first threshold 2^e (byte 3) above 2^29 other
 * than e = 255 (no coefficient coded: the image is its mean). */
FPALG_API int EZW_Decompress(const unsigned char* in, unsigned char* out, int* extra);

/* ---- compact minutiae record -------------------------------------------- */
typedef struct xMinutia {
  int16_t y;             /* row, 0 at the top */
  int16_t x;             /* column */
  uint8_t direction;     /* 0..239, 1.5 degrees each, clockwise from +x */
  uint8_t type;          /* 0 ridge ending, 1 bifurcation */
  uint8_t reserved[10];
} xMinutia;

typedef struct _xMinutiae {
  uint8_t reserved0[2];
  uint16_t height;       /* image rows the coordinates refer to */
  uint16_t width;        /* image columns */
  uint16_t infoB;        /* 10-bit header value */
  uint8_t reserved1[4];
  uint8_t infoA;         /* 7-bit header value */
  uint8_t reserved2;
  uint8_t count;         /* 0..120 */
  uint8_t infoC;
  uint8_t infoD;
  uint8_t infoE;
  uint8_t reserved3[6];
  xMinutia minutiae[120];
} _xMinutiae;

/* Packs set into out (up to 411 bytes), *length = record length. 1, or 0
 * when set fails xMinutiaeCheck (nothing written). */
FPALG_API int ARM_Compress_xMinutiae(const _xMinutiae* set, void* out, unsigned short* length);
/* Unpacks a record into set (decoded also on failure). 1 when the CRC-16
 * matches and the set passes xMinutiaeCheck, else 0. The record's length
 * follows from its own count field (bits 24..18 of bytes 0..3): the decoder
 * reads at most 21 + ceil(26 x count / 8) bytes, never more than 411, and
 * for a count above 120 returns 0 after reading the first 15 bytes, leaving
 * the minutia slots untouched. in is not modified. */
FPALG_API int ARM_deCompress_xMinutiae(const void* in, _xMinutiae* set);
/* 1 when set is a valid compact-record set, else 0. */
FPALG_API int xMinutiaeCheck(const _xMinutiae* set);
/* Header fields of the compact record. */
FPALG_API void PC_Compress_xMinutiaeBase(const _xMinutiae* set, void* out);
FPALG_API void PC_deCompress_xMinutiaeBase(const void* in, _xMinutiae* set);
/* The count minutiae of set, 26 bits each. */
FPALG_API void PC_Compress_xMinutia(const _xMinutiae* set, void* out);
FPALG_API void PC_deCompress_xMinutia(const void* in, _xMinutiae* set);
/* Writes the low bitCount bits of value at bitPosition (MSB first). */
FPALG_API void savbits(unsigned char* buffer, unsigned short bitPosition, unsigned char bitCount,
                       unsigned int value);
/* Reads bitCount bits at bitPosition (MSB first). */
FPALG_API unsigned int getbits(const unsigned char* buffer, unsigned short bitPosition,
                               unsigned char bitCount);
/* CRC-16/XMODEM of length bytes (taken as unsigned 16-bit; 0 gives 0). */
FPALG_API unsigned short cal_crc(const unsigned char* data, short length);

/* ---- bitmap, file, clock and byte-order helpers ------------------------- */
/* Bitmap geometry: stride s = width rounded up to a multiple of 4; a whole
 * bitmap is 1078 + s x height bytes (headers, 256-entry palette, rows
 * bottom-up). The buffer writers refuse widths or heights that are not
 * positive and bitmaps above 2^31 - 1 bytes, writing nothing. */
/* Clears the 1078 + s x height bytes of out and writes the 14-byte file
 * header and 40-byte information header; returns out + 14 (NULL, nothing
 * written, for refused sizes). */
FPALG_API unsigned char* xSaveToBmpHeaderBuf(unsigned char* out, int width, int height);
/* Writes a whole 8-bit grey bitmap into out (1078 + s x height bytes).
 * 1, or 0 for refused sizes. */
FPALG_API int xSaveToBmpBuf(unsigned char* out, int width, int height, const unsigned char* image);
/* As xSaveToBmpBuf with a red palette: first every pixel of image above
 * 10/9 of the mean of its non-white pixels is set to 255 IN THE CALLER'S
 * IMAGE; what is left below 255 shows red on white. 1, or 0 for refused
 * sizes (image untouched). */
FPALG_API int xSaveToBmpBuf_Red(unsigned char* out, int width, int height, unsigned char* image);
/* Writes image as a grey bitmap file, permission bits 0644 (library-wide
 * buffer: serialise). 1 written, 0 not (no file is created when
 * s x height exceeds 92160 or a size is not positive). */
FPALG_API int xSaveToBmpFile(const char* path, int width, int height, const unsigned char* image);
/* Reads a whole file into buffer with one read call, *length = bytes read
 * (untouched when the file cannot be opened or sized). 1 when the whole file
 * was read, else 0. UNSAFE for files of unknown size: the buffer's size is
 * not known to it and it must hold the whole file; prefer readBinFileBounded. */
FPALG_API int readBinFile(const char* path, void* buffer, int* length);
/* As readBinFile for a buffer of capacity bytes: a file larger than
 * capacity is refused with 0 (nothing read, *length untouched); never writes
 * past capacity. 0 also when the file is missing or unreadable. */
FPALG_API int readBinFileBounded(const char* path, void* buffer, int capacity, int* length);
/* Writes length bytes to path (created or truncated, permission bits 0600)
 * with one write call. 1 all written, 0 not; a negative length creates no
 * file. */
FPALG_API int saveBinFile(const char* path, const void* buffer, int length);
/* Milliseconds of the monotonic clock, wrapping in 32 bits: only differences
 * between readings are meaningful. */
FPALG_API int32_t GetTickCount(void);
/* Big-endian byte order: buffer[0] is the most significant byte. */
FPALG_API unsigned short Buf2ToWord(const unsigned char* buffer);
FPALG_API void WordToBuf2(unsigned char* buffer, unsigned short value);
FPALG_API unsigned int Buf4ToUbyte4(const unsigned char* buffer);
FPALG_API void Ubyte4ToBuf4(unsigned char* buffer, unsigned int value);

/* ---- resampling --------------------------------------------------------- */
/* Resamples src (srcWidth x srcHeight) into dst (dstWidth x dstHeight),
 * which must not overlap; note the order: destination first. Equal sizes
 * copy, exact halving averages 2 x 2 blocks, anything else blends four
 * neighbours in hundredths. Returns 1, or -1 when any size lies outside
 * 16..1024 (nothing written). */
FPALG_API int StretchImage(int dstWidth, int dstHeight, unsigned char* dst, int srcWidth,
                           int srcHeight, const unsigned char* src);

/* ---- status codes of the fpalg_ functions ------------------------------ */
/* Every fpalg_ function that can fail returns 0 on success or a negative
 * code: the general ones below, or those of one subsystem (FPALG_E_RECORD_
 * -201.., FPALG_E_WSQSTD_ -301..), all distinct. -5 and -6 are the matcher's
 * own codes for a refused template and for its exhausted pair pool. */
#define FPALG_OK 0
#define FPALG_EINVAL (-1)       /* argument missing, out of range or too small */
#define FPALG_ENOMEM (-2)       /* out of memory */
#define FPALG_EIO (-3)          /* file could not be opened, read, written or renamed */
#define FPALG_EFORMAT (-4)      /* not a gallery file (wrong magic or byte order) */
#define FPALG_EBADTEMPLATE (-5) /* template refused by the matcher (CRC-8 or count) */
#define FPALG_EFULL (-6)        /* the matcher's pair pool would overflow */
#define FPALG_EDUPLICATE (-7)   /* id already in the gallery */
#define FPALG_ENOTFOUND (-8)    /* id not in the gallery */
#define FPALG_EVERSION (-9)     /* gallery file of another format version */
#define FPALG_ECORRUPT (-10)    /* gallery file truncated, damaged or inconsistent */

/* A sentence for any status code of an fpalg_ function (static storage,
 * never NULL; "unknown error" for other values). Thread-safe. */
FPALG_API const char* fpalg_strerror(int code);

/* ---- minutiae interchange records --------------------------------------
 * Finger minutiae records of ISO/IEC 19794-2:2005 and ANSI INCITS 378-2004,
 * both directions. Results: 0 success or a negative FPALG_E_RECORD_ code
 * (fpalg_strerror gives its sentence).
 * The caller owns every buffer; nothing is kept after a call; the functions
 * share no state and may run on many threads at once (fpalg_image_to_record
 * reads the library-wide codes like GAB_Extract: not during an FP_ template
 * call on another thread).
 *
 * Written records: one finger view, image 256 x 360 at 500 ppi (197 px/cm
 * both ways), finger position = the template's finger code when it is 1..10
 * (the standards' finger numbers) else 0 (unknown), finger quality = template
 * byte 6 (at most 100), impression live-scan plain, no capture equipment or
 * product ID, minutia quality 0 (not reported), no extended data. Angles keep
 * what the matcher reads: the stored angle A (whole degrees) is read as
 * k = floor((2A + 2) / 3) mod 240 units of 1.5 degrees, written as
 * round(k x 256 / 240) (ISO, 1.40625-degree units) or round(k x 3 / 4) (ANSI,
 * 2-degree units), halves up. Import reverses this to the nearest k and
 * stores A = floor(3k / 2): through ISO and back every direction the matcher
 * sees is unchanged; through ANSI it is within one unit (1.5 degrees).
 * Positions survive both round trips exactly. */
#define FPALG_RECORD_ISO 1        /* ISO/IEC 19794-2:2005 */
#define FPALG_RECORD_ANSI 2       /* ANSI INCITS 378-2004 */
#define FPALG_RECORD_MAX_BYTES 752 /* longest record the writers make (ANSI, 120 minutiae) */
#define FPALG_E_RECORD_ARGUMENT (-201)  /* null pointer or unknown kind */
#define FPALG_E_RECORD_TEMPLATE (-202)  /* template refused: CRC-8, count over 120, row or angle over 359 */
#define FPALG_E_RECORD_SPACE (-203)     /* capacity too small; *length = bytes needed */
#define FPALG_E_RECORD_FORMAT (-204)    /* no "FMR\0" identifier or version " 20\0" */
#define FPALG_E_RECORD_TRUNCATED (-205) /* fewer bytes than the header or the record length field */
#define FPALG_E_RECORD_LENGTH (-206)    /* record length disagrees with the views it holds */
#define FPALG_E_RECORD_HEADER (-207)    /* image size or resolution 0, reserved byte not 0 */
#define FPALG_E_RECORD_VIEW_FIELD (-208) /* finger position, view number, impression or quality */
#define FPALG_E_RECORD_MINUTIA (-209)   /* type 11, reserved bits, outside the image, angle, quality */
#define FPALG_E_RECORD_EXTENDED (-210)  /* extended data area of type 0, under 4 bytes or past its block */
#define FPALG_E_RECORD_NO_VIEW (-211)   /* view index outside 0 .. view count - 1 */
#define FPALG_E_RECORD_IMAGE (-212)     /* extraction of the image failed */

/* Writes the record of a 512-byte template into out (capacity bytes; 750 or
 * 752 always suffice) and its length into *length. Every minutia type is
 * "other": the template keeps no type. 0, or ARGUMENT, TEMPLATE, SPACE. */
FPALG_API int fpalg_template_to_record(const unsigned char* feature, int kind, unsigned char* out,
                                       size_t capacity, size_t* length);
/* As fpalg_template_to_record for the template GAB_Extract makes of a
 * 256 x 360 image, with the types the extraction found (ridge ending,
 * bifurcation), the score as finger quality and fingerCode as the finger.
 * 0, or ARGUMENT, SPACE, IMAGE. */
FPALG_API int fpalg_image_to_record(const unsigned char* image, int fingerCode, int kind, unsigned char* out,
                                    size_t capacity, size_t* length);
/* Checks a whole record of length bytes (reading no further) and tells its
 * kind (FPALG_RECORD_ISO or _ANSI; the two share their identifier and are told
 * apart by their layouts) and number of finger views; either pointer may be
 * NULL. 0, or a code naming the first fault. */
FPALG_API int fpalg_record_kind(const unsigned char* record, size_t length, int* kind, int* viewCount);
/* Checks the record as fpalg_record_kind does and turns finger view `view`
 * (0-based) into a 512-byte template for GAB_Verify: coordinates rescaled to
 * 197 px/cm; an image larger than 256 x 360 after that is cut to the window
 * centred on the view's minutiae's centroid (kept inside the image) and the
 * minutiae outside it are dropped; of more than 120 the best by minutia
 * quality are kept (ties: nearer the centroid, then earlier), in record
 * order. Header: finger code = finger position, quality = finger quality,
 * scanner type 0, feature type 1 with 6 minutiae or more, else 0. The type is
 * checked but not kept. 0, or a code (feature untouched). */
FPALG_API int fpalg_record_to_template(const unsigned char* record, size_t length, int view,
                                       unsigned char* feature);
/* Checks a record as fpalg_record_kind does and writes it in the layout of
 * `kind` (a copy when it has that layout already): every view, minutia type,
 * position and quality and every extended data area kept, only the header
 * and the angle unit changed (ISO -> ANSI to the nearest 2 degrees, halves
 * up; ANSI -> ISO -> ANSI gives the angles back). *outLength = the bytes
 * needed, also with SPACE. 0, or ARGUMENT, SPACE or a record code. */
FPALG_API int fpalg_record_convert(const unsigned char* record, size_t length, int kind, unsigned char* out,
                                   size_t capacity, size_t* outLength);
/* ---- standard WSQ files -------------------------------------------------- */
/* The FBI's WSQ grey-scale fingerprint format (markers FF A0..FF A8: 9/7
 * filters carried in the stream, 64 subbands, scalar quantisation, Huffman
 * tables in the stream, NISTCOM comment with the resolution), apart from
 * the wavelet codec above, whose stream is fpalg's own. Results: 0 success or
 * one of these negative codes. The functions keep no state and allocate only
 * for the call (about 9 bytes per pixel to decode, 13 to encode); any number
 * may run at once on different threads. The caller owns every buffer. */
#define FPALG_E_WSQSTD_ARGUMENT FPALG_EINVAL /* NULL pointer, size or bit rate out of range */
#define FPALG_E_WSQSTD_NOMEM FPALG_ENOMEM    /* working memory could not be allocated */
#define FPALG_E_WSQSTD_NOT_WSQ (-301)     /* the bytes do not start with FF A0 */
#define FPALG_E_WSQSTD_CORRUPT (-302)     /* damaged stream: a length, table or data */
#define FPALG_E_WSQSTD_UNSUPPORTED (-303) /* not decoded: filters of mixed parity or over 31 taps */
#define FPALG_E_WSQSTD_TOO_LARGE (-304)   /* frame above FPALG_WSQSTD_MAX_PIXELS */
#define FPALG_E_WSQSTD_BUFFER (-305)      /* the caller's buffer is too small */
/* Largest frame the decoder and encoder accept, in pixels (2^26). */
#define FPALG_WSQSTD_MAX_PIXELS 67108864u
/* 1 when stream (length bytes) begins as a standard WSQ file (FF A0 then one
 * of the format's table, frame or comment markers), 0 otherwise: fpalg's own
 * wavelet stream (FF A0, a 16-bit length, FF A2) and EZW streams give 0. */
FPALG_API int fpalg_wsq_standard_probe(const unsigned char* stream, size_t length);
/* Reads the headers up to the first block: *width and *height of the frame,
 * *ppi from a NISTCOM comment before the first block (0 when none states
 * it). The outputs are written only on success. 0, or
 * FPALG_E_WSQSTD_ARGUMENT / _NOT_WSQ / _CORRUPT / _UNSUPPORTED / _TOO_LARGE. */
FPALG_API int fpalg_wsq_standard_decode_info(const unsigned char* stream, size_t length, int* width, int* height,
                                             int* ppi);
/* Decodes a whole stream into image (capacity bytes; width x height grey
 * values, row-major, top row first). A frame larger than capacity gives
 * FPALG_E_WSQSTD_BUFFER before anything is allocated, so capacity also
 * bounds the work. *width, *height, *ppi as fpalg_wsq_standard_decode_info
 * (ppi may be NULL), written only on success; the image is left untouched
 * on failure. Never reads outside the length bytes. */
FPALG_API int fpalg_wsq_standard_decode(const unsigned char* stream, size_t length, unsigned char* image,
                                        size_t capacity, int* width, int* height, int* ppi);
/* An upper bound of the stream length fpalg_wsq_standard_encode writes for
 * a width x height image (0 for sizes it refuses). */
FPALG_API size_t fpalg_wsq_standard_encode_bound(int width, int height);
/* Encodes width x height grey values (each side 32..65535, at most
 * FPALG_WSQSTD_MAX_PIXELS) at bitrate bits per pixel (0 < bitrate <= 8; the
 * field's usual 0.75 gives about 15:1), with a NISTCOM comment stating ppi
 * when ppi > 0. *length receives the stream length on success and on
 * FPALG_E_WSQSTD_BUFFER (capacity too small; out may then be NULL with
 * capacity 0 to ask for the length). 0, or _ARGUMENT / _NOMEM / _TOO_LARGE /
 * _BUFFER. */
FPALG_API int fpalg_wsq_standard_encode(const unsigned char* image, int width, int height, int ppi, double bitrate,
                                        unsigned char* out, size_t capacity, size_t* length);

/* ---- gallery: 1:N identification ----------------------------------------
 * A gallery holds templates under 64-bit ids, each with an optional name,
 * prepared once for matching. A search returns exactly what comparing the
 * probe with every entry through GAB_Verify would: the entries scoring at
 * least a threshold and/or the best K, sorted by score descending, then id
 * ascending; refused or overflowing comparisons (negative results) are never
 * candidates.
 * Threads: the functions taking a const gallery (search, search_many, count,
 * memory, name, save) may run concurrently on one gallery; add, remove and
 * free need the gallery to themselves (the library takes no locks). A search
 * starts its worker threads and joins them before it returns. */
typedef struct fpalg_gallery fpalg_gallery;

/* An empty gallery, or NULL when out of memory. Free with fpalg_gallery_free. */
FPALG_API fpalg_gallery* fpalg_gallery_new(void);
/* Frees the gallery and unmaps its file; NULL is ignored. */
FPALG_API void fpalg_gallery_free(fpalg_gallery* gallery);
/* Adds a copy of the 512-byte template under id, with a copy of name (NULL
 * or "" for none; at most 4095 bytes, no control characters needed). 0, or
 * FPALG_EBADTEMPLATE (refused), FPALG_EFULL (the matcher tells that it would
 * overflow its pair pool), FPALG_EDUPLICATE, FPALG_EINVAL, FPALG_ENOMEM.
 * The first change to an opened gallery copies its file into memory. */
FPALG_API int fpalg_gallery_add(fpalg_gallery* gallery, uint64_t id, const unsigned char* feature,
                                const char* name);
/* fpalg_gallery_add for count templates of 512 bytes each, one after another
 * in features, under ids[k] with names[k] (names NULL, or any entry NULL, for
 * none), prepared on `threads` threads (0 = every core) and added in order.
 * statuses[k] (may be NULL) gets each one's code; entries not refused are
 * added. 0 when all were added, else the first refusal's code; FPALG_EINVAL
 * (nothing added) or FPALG_ENOMEM. */
FPALG_API int fpalg_gallery_add_many(fpalg_gallery* gallery, const uint64_t* ids,
                                     const unsigned char* features, const char* const* names,
                                     size_t count, int threads, int* statuses);
/* Removes the entry of id. 0, FPALG_ENOTFOUND or FPALG_EINVAL. */
FPALG_API int fpalg_gallery_remove(fpalg_gallery* gallery, uint64_t id);
/* Number of entries in *count. 0 or FPALG_EINVAL. */
FPALG_API int fpalg_gallery_count(const fpalg_gallery* gallery, size_t* count);
/* Bytes the gallery holds in *bytes: its entries, names and index; for an
 * opened gallery, the parts of its mapped file that searches read (the
 * file's copy of the plain templates is left to the page cache). 0 or
 * FPALG_EINVAL. */
FPALG_API int fpalg_gallery_memory(const fpalg_gallery* gallery, size_t* bytes);
/* *name = the entry's name ("" when none), owned by the gallery and valid
 * until the next add, remove or free. 0, FPALG_ENOTFOUND or FPALG_EINVAL. */
FPALG_API int fpalg_gallery_name(const fpalg_gallery* gallery, uint64_t id, const char** name);
/* Searches with a 512-byte probe. threshold: least score of a candidate (0
 * or more; 0 for none); top: most candidates, best first (0 for no limit); threads:
 * worker threads (0 = every core). Writes the first min(*found, capacity)
 * candidates into ids[] and scores[] (either may be NULL when capacity is 0)
 * and their total number into *found. 0, or FPALG_EBADTEMPLATE (probe
 * refused), FPALG_EINVAL, FPALG_ENOMEM. */
FPALG_API int fpalg_gallery_search(const fpalg_gallery* gallery, const unsigned char* probe,
                                   int threshold, size_t top, int threads, uint64_t* ids,
                                   int32_t* scores, size_t capacity, size_t* found);
/* The same for count probes of 512 bytes each, one after another in probes:
 * probe p's candidates go to ids[p * capacity ...] and scores[p * capacity
 * ...], their number to found[p] (0 for a refused probe, whose statuses[p] is
 * FPALG_EBADTEMPLATE; statuses may be NULL). 0, FPALG_EINVAL or FPALG_ENOMEM. */
FPALG_API int fpalg_gallery_search_many(const fpalg_gallery* gallery, const unsigned char* probes,
                                        size_t count, int threshold, size_t top, int threads,
                                        uint64_t* ids, int32_t* scores, size_t capacity,
                                        size_t* found, int* statuses);
/* Search by finger: entries sharing a non-empty name are the impressions of
 * one finger (an unnamed entry is a finger of its own), scored by the best of
 * its impressions. One candidate per finger: the id of its best impression
 * (the lowest id among those with its maximum score) and that score; fingers
 * scoring at least threshold, sorted by score descending, then that id
 * ascending, the best `top` (0 for no limit). Exactly what comparing the
 * probe with every entry through GAB_Verify, keeping each finger's maximum
 * and sorting would give. Arguments, outputs (one row per finger), codes and
 * threads as fpalg_gallery_search. */
FPALG_API int fpalg_gallery_search_fused(const fpalg_gallery* gallery, const unsigned char* probe,
                                         int threshold, size_t top, int threads, uint64_t* ids,
                                         int32_t* scores, size_t capacity, size_t* found);
/* Writes the gallery to path (a temporary file beside it, renamed into place
 * when complete). 0, FPALG_EIO, FPALG_ENOMEM or FPALG_EINVAL. */
FPALG_API int fpalg_gallery_save(const fpalg_gallery* gallery, const char* path);
/* Opens a gallery file into *gallery (NULL on failure), mapping it rather
 * than copying it; every byte is checked first (checksums, layout, names,
 * repeated ids, each prepared record safe to compare and holding its stored
 * template) on `threads`
 * threads (0 = every core). The file must not be truncated or rewritten in
 * place while the gallery is open (fpalg_gallery_save replaces files by
 * renaming, which is safe). 0, or FPALG_EIO, FPALG_EFORMAT, FPALG_EVERSION,
 * FPALG_ECORRUPT, FPALG_ENOMEM, FPALG_EINVAL. */
FPALG_API int fpalg_gallery_open(const char* path, int threads, fpalg_gallery** gallery);

/* ---- decisions: false-match rates, enrolled fingers, failure to enrol ---- */
/* These calls return the status codes above (FPALG_OK, FPALG_E...) and the
 * three below. They keep no library-wide state: any of them may run on many
 * threads at once, except that one fpalg_enrol handle must not be changed
 * (add, decode, load) while another thread uses it. */
#define FPALG_EENROLFULL (-11) /* enrolment already holds FPALG_ENROL_MAX impressions */
#define FPALG_ERANGE (-12)     /* false-match rate below what the calibration resolves */
#define FPALG_EPOOR (-13)      /* image fails the failure-to-enrol rule */
#define FPALG_ENROL_MAX 8      /* impressions per enrolled finger */
/* The failure-to-enrol rule: an image is usable when its template holds at
 * least FPALG_ENROL_MIN_MINUTIAE minutiae and its foreground mask covers at
 * least FPALG_ENROL_MIN_FOREGROUND of the 92160 pixels. */
#define FPALG_ENROL_MIN_MINUTIAE 12
#define FPALG_ENROL_MIN_FOREGROUND 20000

/* Score -> false-match rate, from the impostor score distribution measured on
 * real and synthetic prints (scripts/calibrate.sh regenerates it; the README's
 * "Decisions" section gives the table). fpalg_fmr_for_score: the share of
 * impostor comparisons (GAB_Verify) scoring `score` or more, the more
 * pessimistic of the real and synthetic measurements; 1.0 for score <= 0; for
 * scores no measured impostor reached, 1 / (pairs measured), about 1e-7.
 * fpalg_threshold_for_fmr: the least score whose FMR is at most fmr, so that
 * "score >= threshold" decides "same finger" at that rate (for 1e-4, the
 * default of the tool); FPALG_EINVAL for NaN or fmr outside (0, 1],
 * FPALG_ERANGE below the resolved 1e-7. */
FPALG_API int fpalg_threshold_for_fmr(double fmr);
FPALG_API double fpalg_fmr_for_score(int score);

/* An enrolled finger: 1 to FPALG_ENROL_MAX templates of one finger. A probe's
 * fused score is the greatest of its GAB_Verify scores against them (probe
 * first), so fused scores read on the same scale as single ones; since an
 * impostor gets n chances, fpalg_enrol_fmr_for_score gives n times the
 * single-comparison FMR (at most 1) and fpalg_enrol_threshold_for_fmr the
 * threshold for fmr / n. _new gives an empty handle (NULL when out of
 * memory); _free takes NULL. The handle keeps copies of what it is given. */
typedef struct fpalg_enrol fpalg_enrol;
FPALG_API fpalg_enrol* fpalg_enrol_new(void);
FPALG_API void fpalg_enrol_free(fpalg_enrol* enrol);
/* Adds a copy of a 512-byte template; refused when the matcher would
 * refuse it (FPALG_EBADTEMPLATE), FPALG_EENROLFULL when the finger already
 * holds FPALG_ENROL_MAX. */
FPALG_API int fpalg_enrol_add(fpalg_enrol* enrol, const unsigned char* feature);
FPALG_API int fpalg_enrol_count(const fpalg_enrol* enrol, size_t* count);
/* Copies impression `index` (0-based, in the order added) into 512 bytes. */
FPALG_API int fpalg_enrol_get(const fpalg_enrol* enrol, size_t index, unsigned char* feature);
/* *score = the fused score of a 512-byte probe; FPALG_EBADTEMPLATE for a
 * refused probe, FPALG_EINVAL for an empty enrolment. */
FPALG_API int fpalg_enrol_match(const fpalg_enrol* enrol, const unsigned char* probe, int* score);
FPALG_API int fpalg_enrol_threshold_for_fmr(const fpalg_enrol* enrol, double fmr);
FPALG_API double fpalg_enrol_fmr_for_score(const fpalg_enrol* enrol, int score);
/* The enrolment file (.fpe): magic "FPE\x1a", format version 1, byte-order
 * mark, impression count, the templates and a CRC-32, little-endian; 20 + 512
 * x n bytes. _encode writes it into out (capacity bytes; out NULL asks only
 * for *length); FPALG_EINVAL for an empty enrolment or a short buffer.
 * _decode reads untrusted bytes and replaces the handle's impressions only on
 * success: FPALG_EFORMAT for another magic or byte order, FPALG_EVERSION for
 * another format version, FPALG_ECORRUPT for a file cut short, too long,
 * with a bad count or flags or a CRC-32 that does not fit, FPALG_EBADTEMPLATE
 * when a stored template fails the matcher's checks. _save writes a temporary
 * file beside path and renames it into place (FPALG_EIO on failure, no
 * partial file left); _load reads path and decodes it. */
FPALG_API int fpalg_enrol_encode(const fpalg_enrol* enrol, unsigned char* out, size_t capacity, size_t* length);
FPALG_API int fpalg_enrol_decode(fpalg_enrol* enrol, const unsigned char* data, size_t length);
FPALG_API int fpalg_enrol_save(const fpalg_enrol* enrol, const char* path);
FPALG_API int fpalg_enrol_load(fpalg_enrol* enrol, const char* path);

/* Failure to enrol. fpalg_enrol_usable: FPALG_OK when minutiae and
 * foreground (pixels) pass the rule above, else FPALG_EPOOR.
 * fpalg_assess_image: extracts a 256 x 360 image into feature (the same 512
 * bytes as GAB_Extract) and reports its quality score, minutia count and
 * foreground area (each pointer may be NULL); returns FPALG_OK for a usable
 * image, FPALG_EPOOR for a poor one (the template is still written),
 * FPALG_ENOMEM, or FPALG_EINVAL when extraction fails. Uses the library-wide
 * codes of the template header like GAB_Extract. */
FPALG_API int fpalg_enrol_usable(int minutiae, int foreground);
FPALG_API int fpalg_assess_image(const unsigned char* image, unsigned char* feature, int* quality,
                                 int* minutiae, int* foreground);

#ifdef __cplusplus
}
#endif

#endif /* FPALG_H */
