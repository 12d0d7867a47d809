// SPDX-License-Identifier: Apache-2.0
// The matching driver: decodes both templates, runs a pass with each in the
// role of the vector set, and returns the better pass score (the fast path
// takes the second pass's records from the first's). The plain path uses one
// working record per comparison; the fast one keeps its working memory and
// the last two prepared templates per calling thread.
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

namespace {

constexpr int kPathCount = static_cast<int>(CodePath::kAvx512) + 1;

// What a calling thread keeps between comparisons: a scratch per code path it
// has used, and the two templates it prepared last with their bytes. A run of
// comparisons that repeats a template (one probe against many, a row of a
// score matrix) prepares it once, and the scratch keeps the probe's line
// index; every result is what fresh memory gives, since a prepared template
// depends on the 512 bytes alone.
struct ThreadVerify {
  VerifyScratchPtr scratch[kPathCount];
  PreparedTemplate prepared[2];
  bool valid[2] = {false, false};
};
thread_local std::unique_ptr<ThreadVerify> t_verify;

// Makes prepared[side] the one of `feature`: 0, or -5 for a refused template.
// Every path prepares the same bytes, so a held one serves any path.
int HoldPrepared(ThreadVerify* t, int side, const unsigned char* feature, CodePath path) {
  PreparedTemplate& p = t->prepared[side];
  if (t->valid[side] && std::memcmp(p.feature, feature, sizeof p.feature) == 0) return kVerifyOk;
  t->valid[side] = false;
  if (PrepareTemplate(feature, &p, path) < 0) return kVerifyBadTemplate;
  t->valid[side] = true;
  return kVerifyOk;
}

}  // namespace

int Verify(const unsigned char* template1, const unsigned char* template2, CodePath path) {
  if (path == CodePath::kPlain) return PlainVerify(template1, template2);
  if (!t_verify) t_verify.reset(new (std::nothrow) ThreadVerify);
  ThreadVerify* t = t_verify.get();
  if (!t) return kVerifyFull;
  VerifyScratchPtr& scratch = t->scratch[static_cast<int>(path)];
  if (!scratch) scratch = NewVerifyScratch(path);
  if (!scratch) return kVerifyFull;
  // the first pass's vector template is checked first
  if (HoldPrepared(t, 0, template1, path) < 0 || HoldPrepared(t, 1, template2, path) < 0) return kVerifyBadTemplate;
  return VerifyPrepared(t->prepared[0], t->prepared[1], 0, scratch.get());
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
