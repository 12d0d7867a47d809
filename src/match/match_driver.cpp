// The matching driver: decodes both templates, runs a pass with each in the
// role of the vector set, and returns the better pass score (the fast path
// takes the second pass's records from the first's). One working record per
// comparison, freed on every path; nothing outlives the call.
#include "match/match_driver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "fpalg.h"
#include "template/gab_template.h"

namespace fpalg::match {

namespace {

// One allocation holds the pass state, both decoded templates and the fast
// search's scratch.
struct VerifyRecord {
  _vry_Structure vry;
  _xMinutiae decoded[2];
  FastSearch fast;
  MirrorScratch mirror;
  xVerifyMatch mirrored[kMaxRecords];  // the second pass's records
};

void CopySet(const _xMinutiae& from, _xMinutiae* to) {
  to->count = from.count;
  std::memcpy(to->minutiae, from.minutiae, sizeof(xMinutia) * from.count);
}

// One pass over sets decoded already (the templates do not change between
// the passes, so decoding and checking them again would give the same sets).
int RunPass(VerifyRecord* record, const _xMinutiae& vectors, const _xMinutiae& lines, TrialPath path,
            int floor) {
  _vry_Structure* vry = &record->vry;
  vry->SetParameters();
  CopySet(vectors, &vry->vectorSet);
  CopySet(lines, &vry->lineSet);
  const int rc = BuildPass(vry);
  if (rc < 0) return rc;
  const PassView view = ViewOf(record->vry);
  if (path == TrialPath::kPlain) return std::max(floor, PlainPassScore(view));
  PrepareFastSearch(view, &record->fast);
  return FastPassScore(view, floor, &record->fast);
}

}  // namespace

int DecodedDirection(int storedAngle) {
  return (kFullTurn - (2 * storedAngle + 2) / 3) & 255;
}

int DecodeTemplate(const unsigned char* feature, _xMinutiae* set) {
  tmpl::GabStoredMinutia stored[kMaxMinutiae];
  const int n = tmpl::ReadTemplate(feature, stored);
  if (n < 0) return kVerifyBadTemplate;
  set->count = static_cast<uint8_t>(n);
  for (int i = 0; i < n; ++i) {
    set->minutiae[i].y = static_cast<int16_t>(stored[i].y);
    set->minutiae[i].x = static_cast<int16_t>(stored[i].x);
    set->minutiae[i].direction = static_cast<uint8_t>(DecodedDirection(stored[i].angle));
  }
  return n;
}

int PreparePass(_vry_Structure* vry, const unsigned char* vectorTemplate,
                const unsigned char* lineTemplate) {
  vry->SetParameters();
  if (DecodeTemplate(vectorTemplate, &vry->vectorSet) < 0) return kVerifyBadTemplate;
  if (DecodeTemplate(lineTemplate, &vry->lineSet) < 0) return kVerifyBadTemplate;
  return BuildPass(vry);
}

int BuildPass(_vry_Structure* vry) {
  vry->WireWorkArea();
  if (vry->makeVerifyLine(&vry->work.lines) < 0) return kVerifyBadTemplate;
  const int rc = vry->verifyVerifyData(&vry->work.data);
  return rc < 0 ? rc : kVerifyOk;
}

// The fast second pass: its records come from the first pass's (see
// MirrorRecords) instead of a second selection and comparison.
int MirroredPass(VerifyRecord* record, int floor) {
  const _vry_Structure& vry = record->vry;
  const int count = MirrorRecords(vry, &record->mirror, record->mirrored);
  if (count < 0) return count;
  PassView view = ViewOf(vry);
  view.vectorSet = &record->decoded[1];
  view.lineSet = &record->decoded[0];
  view.records = record->mirrored;
  view.recordCount = count;
  view.vectorCount = vry.work.lines.lineCount;
  view.lineCount = vry.work.data.vectorCount;
  view.vectorDirection = vry.lineDirection;
  view.lineDirection = vry.vectorDirection;
  PrepareFastSearch(view, &record->fast);
  return FastPassScore(view, floor, &record->fast);
}

int Verify(const unsigned char* template1, const unsigned char* template2, TrialPath path) {
  std::unique_ptr<VerifyRecord> record(new (std::nothrow) VerifyRecord);
  if (!record) return kVerifyFull;
  InitFastSearch(&record->fast);
  // the first pass's vector template is checked first
  if (DecodeTemplate(template1, &record->decoded[0]) < 0) return kVerifyBadTemplate;
  if (DecodeTemplate(template2, &record->decoded[1]) < 0) return kVerifyBadTemplate;
  int result = RunPass(record.get(), record->decoded[0], record->decoded[1], path, 0);
  if (result < 0) return result;
  // the second pass swaps the roles; its trials need only beat the first pass
  if (path == TrialPath::kFast) return MirroredPass(record.get(), result);
  return RunPass(record.get(), record->decoded[1], record->decoded[0], path, result);
}

}  // namespace fpalg::match

int ARM_Verify(const void* template1, const void* template2) {
  return fpalg::match::Verify(static_cast<const unsigned char*>(template1),
                              static_cast<const unsigned char*>(template2),
                              fpalg::match::TrialPath::kFast);
}

extern "C" FPALG_API int GAB_Verify(const unsigned char* feature1, const unsigned char* feature2) {
  try {
    return ARM_Verify(feature1, feature2);
  } catch (...) {
    return fpalg::match::kVerifyFull;  // no exception leaves the library
  }
}
