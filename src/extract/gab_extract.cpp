// SPDX-License-Identifier: Apache-2.0
// GAB_Extract and the extraction driver: take the calling thread's record,
// run the stages in their fixed order, write the template, return the
// quality score.
#include <cstring>
#include <memory>
#include <new>

#include "extract/ext_structure.h"
#include "extract/params.h"
#include "fpalg.h"
#include "template/gab_template.h"

using fpalg::extract::kPixelAreaBytes;

namespace {

// Emits a plane to the sink, if any.
inline void Emit(const _ext_Structure& r, const char* stage, const unsigned char* plane) {
  if (r.sink) r.sink->Plane(stage, plane, r.width, r.height);
}

inline void EmitStore(const _ext_Structure& r, const char* stage, const _xM_MAXMAX& store) {
  if (r.sink) r.sink->Candidates(stage, store);
}

}  // namespace

// Row tables of the skeleton and the mask at work, image table first, at
// pointer alignment (for odd sizes the planes end on any byte); work moves
// past them.
void _ext_Structure::BuildRowTables() {
  const uintptr_t align = alignof(unsigned char*);
  imageRows = reinterpret_cast<unsigned char**>((reinterpret_cast<uintptr_t>(work) + align - 1) & ~(align - 1));
  auxRows = imageRows + height;
  for (int y = 0; y < height; ++y) {
    imageRows[y] = imagePlane + static_cast<long>(y) * width;
    auxRows[y] = auxPlane + static_cast<long>(y) * width;
  }
  work = reinterpret_cast<unsigned char*>(auxRows + height);
}

int _ext_Structure::ARM_Extract(unsigned char* feature) {
  const long planeBytes = static_cast<long>(height) * width;
  imagePlane = pixelArea;
  auxPlane = imagePlane + planeBytes;
  work = auxPlane + planeBytes;
  foregroundCount = 0;
  minutiaCount = 0;
  foregroundMean = 0;

  Mean3x3(imagePlane);
  Emit(*this, "smoothed", imagePlane);
  LocalMean9x9(imagePlane, auxPlane);
  Emit(*this, "local_mean", auxPlane);
  NormaliseContrast(imagePlane, auxPlane);
  Emit(*this, "normalised", auxPlane);
  ARM_PuttyImage(auxPlane);
  Emit(*this, "cleaned", auxPlane);
  ARM_OrientSmoothImage(imagePlane, auxPlane);
  Emit(*this, "coherence", auxPlane);
  Emit(*this, "oriented_smoothing", imagePlane);
  MakeForegroundMask(auxPlane);
  Emit(*this, "mask", auxPlane);

  Binarise(imagePlane);
  Emit(*this, "binary", imagePlane);
  static const char* const kPassNames[] = {"smoothing_pass1", "smoothing_pass2", "smoothing_pass3"};
  for (const char* name : kPassNames) {
    OrientedSmoothPass(imagePlane);
    Emit(*this, name, imagePlane);
  }
  Binarise(imagePlane);
  Emit(*this, "binary2", imagePlane);
  MajorityFilter(imagePlane);
  Emit(*this, "majority", imagePlane);
  Thin(imagePlane);
  Emit(*this, "skeleton", imagePlane);

  BuildRowTables();  // the late stages read the skeleton and the mask row by row

  ARM_EliminateLines();
  Emit(*this, "lines_joined", imagePlane);
  if (height >= fpalg::extract::kRepairMinRows) {
    RepairThreeWayPoints();
    Emit(*this, "repaired", imagePlane);
  }

  _xM_MAXMAX store;
  store.count = 0;
  ARM_ExtractMinutiae(&store);
  EmitStore(*this, "minutiae", store);
  FilterMinutiae(&store);
  EmitStore(*this, "kept", store);
  const int quality = QualityScore();

  fpalg::tmpl::GabMinutia kept[fpalg::tmpl::kMaxMinutiae];
  const int n = minutiaCount < fpalg::tmpl::kMaxMinutiae ? minutiaCount : fpalg::tmpl::kMaxMinutiae;
  for (int i = 0; i < n; ++i) {
    kept[i] = {store.rec[i].column, store.rec[i].row, store.rec[i].direction};
  }
  fpalg::tmpl::WriteTemplate(feature, kept, n, quality);
  return quality;
}

namespace fpalg::extract {

namespace {

// Each thread keeps one record for its extractions, made on its first call
// and freed when the thread ends: a batch on many threads then touches each
// page of a record once per thread, not once per call, whatever the
// allocator does with 1 MiB blocks freed and asked for again. Every stage writes
// what it reads before reading it, so a record left by an earlier call gives
// the bytes of a fresh one (the tests dirty it first, on every code path). A
// sink that extracts again from inside an extraction gets a record of its own.
struct ThreadRecord {
  std::unique_ptr<_ext_Structure> record;
  bool busy = false;
};

thread_local ThreadRecord t_record;

// Marks the thread's record in use for one call, also when a sink throws.
class Claim {
 public:
  explicit Claim(ThreadRecord* r) : r_(r) { r_->busy = true; }
  ~Claim() { r_->busy = false; }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  ThreadRecord* r_;
};

}  // namespace

int ExtractOnRecord(_ext_Structure* record, int width, int height, const unsigned char* image,
                    unsigned char* feature, ExtractSink* sink, CodePath path) {
  record->height = static_cast<uint16_t>(height);
  record->width = static_cast<uint16_t>(width);
  record->sink = sink;
  record->path = UsableCodePath(path);
  std::memcpy(record->pixelArea, image, static_cast<size_t>(width) * height);
  return record->ARM_Extract(feature);
}

int ExtractWithSink(int width, int height, const unsigned char* image, unsigned char* feature,
                    ExtractSink* sink, CodePath path) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return kExtractBadSize;
  const long planes = 2L * width * height;
  if (planes + ScratchBytes(width, height) > kPixelAreaBytes) return kExtractBadSize;
  ThreadRecord& mine = t_record;
  if (mine.busy) {  // re-entered from a sink
    std::unique_ptr<_ext_Structure> own(new (std::nothrow) _ext_Structure);
    if (!own) return kExtractNoMemory;
    return ExtractOnRecord(own.get(), width, height, image, feature, sink, path);
  }
  if (!mine.record) {
    mine.record.reset(new (std::nothrow) _ext_Structure);
    if (!mine.record) return kExtractNoMemory;
  }
  const Claim claim(&mine);
  return ExtractOnRecord(mine.record.get(), width, height, image, feature, sink, path);
}

}  // namespace fpalg::extract

extern "C" FPALG_API int GAB_Extract(int width, int height, const unsigned char* image,
                                     unsigned char* feature) {
  return fpalg::extract::ExtractWithSink(width, height, image, feature, nullptr);
}
