// SPDX-License-Identifier: Apache-2.0
// The extraction working record: one 1 MiB pixel area holding the image plane,
// the auxiliary plane and the stages' scratch, plus the record's fields. Every
// stage is a method defined in its own file; the driver (gab_extract.cpp)
// calls them in order and does no pixel work of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/params.h"
#include "util/code_path.h"

// One minutia candidate of the store.
struct _xM_Candidate {
  int16_t row;        // y, 0 at the top
  int16_t column;     // x
  uint8_t direction;  // 0..239, 255 = no direction measured or removed
  uint8_t type;       // 0 ridge ending, 1 bifurcation
  int16_t degrees;    // same direction in whole degrees; only set when measured
};
static_assert(sizeof(_xM_Candidate) == 8);
static_assert(offsetof(_xM_Candidate, direction) == 4 && offsetof(_xM_Candidate, degrees) == 6);

// The candidate store: a count and room for 1024 records.
struct _xM_MAXMAX {
  int32_t count;
  _xM_Candidate rec[fpalg::extract::kMaxCandidates];
};

// Receives each stage's result; null by default, so it costs one check per stage.
struct ExtractSink {
  virtual ~ExtractSink() = default;
  // A plane of width x height bytes after the named stage.
  virtual void Plane(const char* stage, const uint8_t* plane, int width, int height) = 0;
  // The candidate store after the named step.
  virtual void Candidates(const char* stage, const _xM_MAXMAX& store) = 0;
};

struct _ext_Structure {
  // Node record of the skeleton tracer: three branches of a three-way point.
  struct _RQSNode {
    struct Branch {
      int32_t xs[30];
      int32_t ys[30];
      int32_t count;
      int32_t endKind;
      int32_t direction;
    };
    int32_t x, y;
    Branch branch[4];
    int32_t angles[3];
    int32_t branchCount;
  };

  unsigned char pixelArea[fpalg::extract::kPixelAreaBytes];
  uint16_t height;
  uint16_t width;
  unsigned char* imagePlane;
  unsigned char* auxPlane;
  unsigned char* work;
  unsigned char** imageRows;
  unsigned char** auxRows;
  int32_t foregroundCount;
  int32_t minutiaCount;
  int32_t foregroundMean;
  ExtractSink* sink;  // debugging only, never read by a stage
  fpalg::CodePath path;  // the stages' code path for this call (BestCodePath() unless a test chose)

  // Driver (gab_extract.cpp).
  int ARM_Extract(unsigned char* feature);
  void BuildRowTables();  // imageRows, auxRows at work; work moves past them

  // Smoothing, contrast normalisation, foreground mask (extract_smoothing.cpp, mask.cpp).
  void Mean3x3(unsigned char* plane);  // 3 x 3 mean, in place
  void LocalMean9x9(const unsigned char* image, unsigned char* localMean);
  // localMean in, normalised image out: the image stretched around its local mean
  void NormaliseContrast(const unsigned char* image, unsigned char* aux);
  void NormaliseContrastFast(const unsigned char* image, unsigned char* aux);  // dividing by multiplication
  void NormaliseContrastAvx2(const unsigned char* image, unsigned char* aux);  // 8 pixels at a time
  void NormaliseContrastAvx512(const unsigned char* image, unsigned char* aux);  // 16 at a time, prefix sums
  // coherence in, mask out (in place); sets foregroundCount, foregroundMean
  void MakeForegroundMask(unsigned char* coherence);

  // Image cleanup (putty.cpp) and orientation field (orient_smooth.cpp).
  void ARM_PuttyImage(unsigned char* plane);
  void ARM_OrientSmoothImage(unsigned char* imagePlane, unsigned char* auxPlane);

  // Binarisation, oriented smoothing, majority filter, thinning (binarise.cpp, thinning.cpp).
  // All in place on the given plane.
  void Binarise(unsigned char* plane);            // 11 x 11 local-mean threshold
  void OrientedSmoothPass(unsigned char* plane);  // one pass along the plane's own orientation
  void MajorityFilter(unsigned char* plane);      // 3 x 3 majority with a one-pixel background frame
  void Thin(unsigned char* plane);                // table-driven thinning, up to 7 iterations

  // Line elimination (eliminate_lines.cpp).
  void ARM_EliminateLines();
  void RQDrawLine(int x1, int y1, int x2, int y2, unsigned char** rows);

  // Skeleton node tracing (node_trace.cpp) and repair (repair.cpp).
  void RQGetSNode(int x, int y, _RQSNode* node, int keep, int maxLen);
  int RQSNodeType(_RQSNode* node);
  void RepairThreeWayPoints();

  // Minutiae (minutiae.cpp), final filter and quality score (minutia_filter.cpp).
  void ARM_ExtractMinutiae(_xM_MAXMAX* store);
  void FilterMinutiae(_xM_MAXMAX* store);  // four passes + compaction; sets minutiaCount
  int QualityScore() const;                // from minutiaCount, foregroundCount, foregroundMean
  // Direction of a bifurcation from its arms' directions d and degrees g
  // (255 when the arms are too alike); its degrees into *degrees (0 then).
  static int CombineArms(const int d[3], const int g[3], int* degrees);
  bool IsForeground(int x, int y) const;            // inside the image and mask 0
  void RemoveNearMaskEdge(_xM_MAXMAX* store) const;  // third filter pass
  void LimitCount(_xM_MAXMAX* store) const;          // fourth filter pass
};

namespace fpalg::extract {

// GAB_Extract with an optional sink for the intermediate planes and stores,
// on the given code path (one the CPU lacks becomes the best one it has).
int ExtractWithSink(int width, int height, const unsigned char* image, unsigned char* feature,
                    ExtractSink* sink, CodePath path = BestCodePath());

// The same on a record the caller provides (sizes already checked); the
// record's earlier content does not matter.
int ExtractOnRecord(_ext_Structure* record, int width, int height, const unsigned char* image,
                    unsigned char* feature, ExtractSink* sink, CodePath path);

enum : int { kExtractBadSize = -2, kExtractNoMemory = -3 };

}  // namespace fpalg::extract
