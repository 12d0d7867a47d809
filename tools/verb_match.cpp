// SPDX-License-Identifier: Apache-2.0
// Verb match (a pair or a matrix).
// Matching keeps no library-wide state, so comparisons run on all threads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "fpalg.h"
#include "image_io.h"
#include "match/match_prepared.h"
#include "match/match_params.h"
#include "match_matrix.h"
#include "template/gab_template.h"
#include "verbs.h"

namespace fpalg::tool {

namespace {

const std::set<std::string> kItemExtensions = [] {
  std::set<std::string> e = ImageExtensions();
  e.insert({"tpl", "bin", "gab"});
  return e;
}();

constexpr double kDefaultFmr = 1e-4;

// Cells of the matrix a thread takes at a time: enough to keep the shared
// counter out of the way, few enough that the threads finish together.
constexpr size_t kCellChunk = 16;

// The calling thread's matcher scratch, made on its first comparison.
fpalg::match::VerifyScratch* ThreadScratch() {
  thread_local fpalg::match::VerifyScratchPtr scratch = fpalg::match::NewVerifyScratch();
  return scratch.get();
}

// Every usable item's template prepared once (the matcher's own preparation),
// with PrepareTemplate's result: the minutia count or a refusal.
struct PreparedItems {
  std::vector<fpalg::match::PreparedTemplate> prepared;
  std::vector<int> result;
};

PreparedItems PrepareItems(const std::vector<std::vector<uint8_t>>& templates, const std::vector<char>& usable) {
  PreparedItems p;
  p.prepared.resize(templates.size());
  p.result.assign(templates.size(), fpalg::match::kVerifyBadTemplate);
  ParallelFor(templates.size(), [&](size_t i) {
    if (usable[i]) p.result[i] = fpalg::match::PrepareTemplate(templates[i].data(), &p.prepared[i]);
  });
  return p;
}

// GAB_Verify(items i, j) from the prepared forms: the same score, and the
// same code where either template is refused or memory runs out.
int PreparedScore(const PreparedItems& p, size_t i, size_t j) {
  if (p.result[i] < 0 || p.result[j] < 0) return fpalg::match::kVerifyBadTemplate;
  try {
    fpalg::match::VerifyScratch* scratch = ThreadScratch();
    if (!scratch) return fpalg::match::kVerifyFull;
    return fpalg::match::VerifyPrepared(p.prepared[i], p.prepared[j], 0, scratch);
  } catch (...) {
    return fpalg::match::kVerifyFull;  // as GAB_Verify answers
  }
}

float Similarity(int score) { return static_cast<float>(std::min(score, 100)) / 100.0f; }

struct Item {
  std::string file;
  std::vector<uint8_t> tmpl;
  int quality = 0;
  std::string error;
};

// Loads (extracting where needed) every item on all threads.
std::vector<Item> LoadItems(const std::vector<std::string>& files, bool resample, const char* label) {
  std::vector<Item> items(files.size());
  ParallelFor(files.size(), [&](size_t i) {
    items[i].file = files[i];
    LoadTemplateOrImage(files[i], resample, &items[i].tmpl, &items[i].quality, &items[i].error);
  }, label);
  return items;
}

// A template the matcher would refuse (damaged checksum or count).
bool Refused(const std::vector<uint8_t>& tmpl) {
  fpalg::tmpl::GabStoredMinutia scratch[fpalg::tmpl::kMaxMinutiae];
  return fpalg::tmpl::ReadTemplate(tmpl.data(), scratch) < 0;
}

// Why a comparison gave no score: a refused template, or a pair whose
// pair-match records overflow the matcher's pool (many alike pairs, such as
// dozens of collinear minutiae of one direction) - not damage.
std::string MatcherFailure(int code) {
  if (code == FPALG_VERIFY_FULL) return "the matcher's pair pool overflows on this pair (too many alike minutia pairs)";
  if (code == FPALG_VERIFY_BAD_TEMPLATE) return "template refused (damaged checksum or count)";
  return "matcher failed (code " + std::to_string(code) + ")";
}

// Unreadable and refused items are named once each; their cells are marked
// (" refused" in text, null in JSON) and the exit code is 1.
int MatchMatrix(const std::vector<std::string>& inputs, bool resample) {
  const std::vector<std::string> files = ExpandInputs(inputs, kItemExtensions);
  std::vector<Item> items = LoadItems(files, resample, "load");
  int failures = 0;
  std::vector<char> usable(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].error.empty() && Refused(items[i].tmpl)) items[i].error = "template refused (damaged checksum or count)";
    if (!items[i].error.empty()) {
      PrintError(items[i].file, items[i].error);
      ++failures;
    } else {
      usable[i] = 1;
    }
  }
  const size_t n = items.size();
  constexpr int kMarked = kCellLeftOut;
  std::vector<std::vector<uint8_t>> templates(n);
  for (size_t i = 0; i < n; ++i) templates[i] = std::move(items[i].tmpl);
  std::vector<int> scores = MatrixScores(templates, usable);
  for (size_t k = 0; k < n * n; ++k) {
    if (scores[k] < 0 && scores[k] != kMarked) {
      PrintError(files[k / n] + " / " + files[k % n], MatcherFailure(scores[k]));
      scores[k] = kMarked;
      ++failures;
    }
  }
  if (Settings().json) {
    std::printf("{\"files\": [");
    for (size_t i = 0; i < n; ++i) std::printf("%s%s", i ? ", " : "", JsonString(files[i]).c_str());
    std::printf("],\n \"scores\": [");
    for (size_t i = 0; i < n; ++i) {
      std::printf("%s\n  [", i ? "," : "");
      for (size_t j = 0; j < n; ++j) {
        const int s = scores[i * n + j];
        std::printf(s == kMarked ? "%snull" : "%s%d", j ? ", " : "", s);
      }
      std::printf("]");
    }
    std::printf("\n]}\n");
  } else {
    std::printf("%-24s", "");
    for (size_t j = 0; j < n; ++j) std::printf(" %7zu", j);
    std::printf("\n");
    for (size_t i = 0; i < n; ++i) {
      std::printf("%-24.24s", BaseName(files[i]).c_str());
      for (size_t j = 0; j < n; ++j) {
        const int s = scores[i * n + j];
        if (s == kMarked) {
          std::printf(" %7s", "refused");
        } else {
          std::printf(" %7d", s);
        }
      }
      std::printf("\n");
    }
    if (failures) std::printf("(refused: the item could not be read or the matcher refused it; see the errors)\n");
  }
  return failures ? kExitJobFailed : kExitOk;
}

bool IsEnrolment(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".fpe") == 0;
}

// The operating point: a raw --threshold, or the threshold of an --fmr.
struct Point {
  bool raw = false;
  int threshold = 0;
  double fmr = kDefaultFmr;
};

bool ParsePoint(const Args& args, Point* p, std::string* error) {
  if (args.Has("--fmr") && args.Has("--threshold")) {
    *error = "give --fmr or --threshold, not both";
    return false;
  }
  if (args.Has("--threshold")) {
    long t = 0;
    if (!args.GetInt("--threshold", 0, 1000000, 0, &t, error)) return false;
    p->raw = true;
    p->threshold = static_cast<int>(t);
    return true;
  }
  if (args.Has("--fmr")) {
    const std::string v = args.Get("--fmr");
    char* end = nullptr;
    p->fmr = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !(p->fmr > 0 && p->fmr <= 1)) {
      *error = "--fmr needs a rate above 0 and at most 1, e.g. 1e-4";
      return false;
    }
  }
  if (fpalg_threshold_for_fmr(p->fmr) == FPALG_ERANGE) {
    *error = "--fmr " + args.Get("--fmr") + " lies below what the calibration resolves (1e-7)";
    return false;
  }
  return true;
}

// The enrolled side: B is either one template/image or an enrolment file.
struct Reference {
  std::vector<uint8_t> tmpl;
  fpalg_enrol* enrol = nullptr;
  ~Reference() { fpalg_enrol_free(enrol); }
};

int PrintDecision(int score, size_t impressions, const Point& p, const fpalg_enrol* enrol) {
  const int threshold = p.raw ? p.threshold
                              : (enrol ? fpalg_enrol_threshold_for_fmr(enrol, p.fmr) : fpalg_threshold_for_fmr(p.fmr));
  const double fmr = enrol ? fpalg_enrol_fmr_for_score(enrol, score) : fpalg_fmr_for_score(score);
  const bool match = score >= threshold;
  if (Settings().json) {
    std::printf("{\"score\": %d, \"similarity\": %.2f, \"threshold\": %d, \"fmr\": %.3g, \"decision\": %s", score,
                Similarity(score), threshold, fmr, match ? "true" : "false");
    if (enrol) std::printf(", \"impressions\": %zu", impressions);
    std::printf("}\n");
  } else {
    std::printf("score %d, similarity %.2f%s\n", score, Similarity(score),
                enrol ? (" (best of " + std::to_string(impressions) + " impressions)").c_str() : "");
    if (p.raw) {
      std::printf("decision: %s at threshold %d\n", match ? "match" : "no match", threshold);
    } else {
      std::printf("decision: %s at FMR %g (threshold %d)\n", match ? "match" : "no match", p.fmr, threshold);
    }
    // past every measured impostor the library reports its resolution
    const double floor = enrol ? fpalg_enrol_fmr_for_score(enrol, 1 << 30) : fpalg_fmr_for_score(1 << 30);
    if (fmr <= floor) {
      std::printf("false-match rate at this score: below %.3g (no measured impostor scored as high)\n", fmr);
    } else {
      std::printf("false-match rate at this score: %.3g\n", fmr);
    }
  }
  return kExitOk;  // the decision is data, not an error
}

}  // namespace

std::vector<int> MatrixScores(const std::vector<std::vector<uint8_t>>& templates, const std::vector<char>& usable) {
  const size_t n = templates.size();
  std::vector<int> scores(n * n, kCellLeftOut);
  const PreparedItems prepared = PrepareItems(templates, usable);
  ParallelFor((n * n + kCellChunk - 1) / kCellChunk, [&](size_t chunk) {
    for (size_t k = chunk * kCellChunk, end = std::min(n * n, k + kCellChunk); k < end; ++k) {
      const size_t i = k / n, j = k % n;
      if (usable[i] && usable[j]) scores[k] = PreparedScore(prepared, i, j);
    }
  }, "match");
  return scores;
}

int RunMatch(int argc, char** argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, {"--fmr", "--threshold"}, {"--matrix", "--resample"}, &args, &error)) {
    return UsageError("match", error);
  }
  const bool resample = args.Has("--resample");
  if (args.Has("--matrix")) {
    if (args.positional.empty()) return UsageError("match", "--matrix needs files");
    return MatchMatrix(args.positional, resample);
  }
  if (args.positional.size() != 2) return UsageError("match", "needs two templates or images");
  Point point;
  if (!ParsePoint(args, &point, &error)) return UsageError("match", error);
  const std::string& probeFile = args.positional[0];
  const std::string& refFile = args.positional[1];
  if (IsEnrolment(probeFile)) return UsageError("match", "the enrolment file goes second: match PROBE FINGER.fpe");
  Item probe;
  probe.file = probeFile;
  if (!LoadTemplateOrImage(probeFile, resample, &probe.tmpl, &probe.quality, &probe.error)) {
    PrintError(probeFile, probe.error);
    return kExitJobFailed;
  }
  if (Refused(probe.tmpl)) {
    PrintError(probeFile, "template refused (damaged checksum or count)");
    return kExitJobFailed;
  }
  Reference ref;
  int score = 0;
  size_t impressions = 1;
  if (IsEnrolment(refFile)) {
    ref.enrol = fpalg_enrol_new();
    int rc = ref.enrol ? fpalg_enrol_load(ref.enrol, refFile.c_str()) : FPALG_ENOMEM;
    if (rc == FPALG_OK) rc = fpalg_enrol_match(ref.enrol, probe.tmpl.data(), &score);
    if (rc != FPALG_OK) {
      PrintError(refFile, fpalg_strerror(rc));
      return kExitJobFailed;
    }
    fpalg_enrol_count(ref.enrol, &impressions);
  } else {
    int quality = 0;
    if (!LoadTemplateOrImage(refFile, resample, &ref.tmpl, &quality, &error)) {
      PrintError(refFile, error);
      return kExitJobFailed;
    }
    if (Refused(ref.tmpl)) {
      PrintError(refFile, "template refused (damaged checksum or count)");
      return kExitJobFailed;
    }
    score = GAB_Verify(probe.tmpl.data(), ref.tmpl.data());
    if (score < 0) {
      PrintError(probeFile + " / " + refFile, MatcherFailure(score));
      return kExitJobFailed;
    }
  }
  return PrintDecision(score, impressions, point, ref.enrol);
}

}  // namespace fpalg::tool
