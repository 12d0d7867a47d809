// SPDX-License-Identifier: Apache-2.0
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
#include "match/match_prepared.h"
#include "template/gab_template.h"

namespace fpalg::match {

namespace {

void CopySet(const _xMinutiae& from, _xMinutiae* to) {
  to->count = from.count;
  std::memcpy(to->minutiae, from.minutiae, sizeof(xMinutia) * from.count);
}

// One pass of the plain formulation over sets decoded already (the templates
// do not change between the passes, so decoding and checking them again
// would give the same sets).
int PlainPass(_vry_Structure* vry, const _xMinutiae& vectors, const _xMinutiae& lines, int floor) {
  vry->SetParameters();
  CopySet(vectors, &vry->vectorSet);
  CopySet(lines, &vry->lineSet);
  const int rc = BuildPass(vry);
  if (rc < 0) return rc;
  return std::max(floor, PlainPassScore(ViewOf(*vry)));
}

// The plain comparison: both passes built and searched from scratch.
int PlainVerify(const unsigned char* template1, const unsigned char* template2) {
  struct Record {
    _vry_Structure vry;
    _xMinutiae decoded[2];
  };
  std::unique_ptr<Record> record(new (std::nothrow) Record);
  if (!record) return kVerifyFull;
  // the first pass's vector template is checked first
  if (DecodeTemplate(template1, &record->decoded[0]) < 0) return kVerifyBadTemplate;
  if (DecodeTemplate(template2, &record->decoded[1]) < 0) return kVerifyBadTemplate;
  const int result = PlainPass(&record->vry, record->decoded[0], record->decoded[1], 0);
  if (result < 0) return result;
  return PlainPass(&record->vry, record->decoded[1], record->decoded[0], result);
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

int Verify(const unsigned char* template1, const unsigned char* template2, CodePath path) {
  if (path == CodePath::kPlain) return PlainVerify(template1, template2);
  // one allocation per comparison: both prepared templates and the scratch
  struct Record {
    PreparedTemplate prepared[2];
  };
  std::unique_ptr<Record> record(new (std::nothrow) Record);
  VerifyScratchPtr scratch = NewVerifyScratch(path);
  if (!record || !scratch) return kVerifyFull;
  // the first pass's vector template is checked first
  if (PrepareTemplate(template1, &record->prepared[0]) < 0) return kVerifyBadTemplate;
  if (PrepareTemplate(template2, &record->prepared[1]) < 0) return kVerifyBadTemplate;
  return VerifyPrepared(record->prepared[0], record->prepared[1], 0, scratch.get());
}

}  // namespace fpalg::match

int ARM_Verify(const void* template1, const void* template2) {
  return fpalg::match::Verify(static_cast<const unsigned char*>(template1),
                              static_cast<const unsigned char*>(template2),
                              fpalg::BestCodePath());
}

extern "C" FPALG_API int GAB_Verify(const unsigned char* feature1, const unsigned char* feature2) {
  try {
    return ARM_Verify(feature1, feature2);
  } catch (...) {
    return fpalg::match::kVerifyFull;  // no exception leaves the library
  }
}
