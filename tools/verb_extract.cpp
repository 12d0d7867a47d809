// SPDX-License-Identifier: Apache-2.0
// Verbs version, extract (single, batch, with stage dumps) and quality.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli.h"
#include "extract/ext_structure.h"
#include "fpalg.h"
#include "image_io.h"
#include "input_files.h"
#include "out_file.h"
#include "verbs.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fpalg::tool {

namespace {

// Templates of a batch put on the disk by one flush (see BatchFiles).
constexpr size_t kTemplateGroup = 64;

// Blocks a batch's threads take from their heaps rather than from the
// system (every image's buffers, also of large originals), and the free
// memory at the top of a heap kept for the next image (see KeepFreedMemory).
constexpr int kHeapBlockBytes = 4 << 20;
constexpr int kKeptFreeBytes = 8 << 20;

// Each image's file and pixel buffers are freed once its template is out.
// The allocator would hand a freed top of each thread's heap back to the
// system after every image and fault the same pages in again for the next
// one (a dozen faults an image), and map blocks above 128 KiB afresh each
// time; a batch keeps them instead.
void KeepFreedMemory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, kHeapBlockBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
#endif
}

// Writes every plane as STAGE.pgm and every candidate store as STAGE.tsv
// into a folder made when the first of them is written.
class DumpSink : public ExtractSink {
 public:
  explicit DumpSink(std::string dir) : dir_(dir), folder_(std::move(dir)) {}
  void Plane(const char* stage, const uint8_t* plane, int width, int height) override {
    std::string error;
    if (!folder_.Ensure(&error) || !WritePgm(dir_ + "/" + stage + ".pgm", plane, width, height, &error)) failed_ = error;
  }
  void Candidates(const char* stage, const _xM_MAXMAX& store) override {
    std::string text = "index\trow\tcolumn\tdirection\ttype\n";
    for (int i = 0; i < store.count && i < fpalg::extract::kMaxCandidates; ++i) {
      const _xM_Candidate& c = store.rec[i];
      text += std::to_string(i) + "\t" + std::to_string(c.row) + "\t" + std::to_string(c.column) + "\t" +
              std::to_string(c.direction) + "\t" + std::to_string(c.type) + "\n";
    }
    std::string error;
    if (!folder_.Ensure(&error) || !WriteFile(dir_ + "/" + stage + ".tsv", text.data(), text.size(), &error)) {
      failed_ = error;
    }
  }
  const std::string& failed() const { return failed_; }

 private:
  std::string dir_;
  LazyFolder folder_;
  std::string failed_;
};

struct Outcome {
  std::string file;
  std::string output;
  int quality = -1;
  int minutiae = 0;
  int foreground = 0;
  std::string error;
};

void PrintOutcomes(const std::vector<Outcome>& results, bool withOutput) {
  if (Settings().json) {
    std::printf("{\"results\": [");
    for (size_t i = 0; i < results.size(); ++i) {
      const Outcome& r = results[i];
      std::printf("%s\n  {\"file\": %s", i ? "," : "", JsonString(r.file).c_str());
      if (r.error.empty()) {
        if (withOutput) std::printf(", \"template\": %s", JsonString(r.output).c_str());
        std::printf(", \"quality\": %d, \"minutiae\": %d, \"foreground\": %d}", r.quality, r.minutiae, r.foreground);
      } else {
        std::printf(", \"error\": %s}", JsonString(r.error).c_str());
      }
    }
    std::printf("\n]}\n");
    return;
  }
  for (const Outcome& r : results) {
    if (!r.error.empty()) continue;
    if (results.size() == 1) {
      std::printf("quality %d, %d minutiae, foreground %d px%s%s\n", r.quality, r.minutiae, r.foreground,
                  withOutput ? " -> " : "", withOutput ? ShownName(r.output).c_str() : "");
    } else {
      std::printf("%s\tquality %d\t%d minutiae\tforeground %d px\n", ShownName(r.file).c_str(), r.quality,
                  r.minutiae, r.foreground);
    }
  }
}

// outDir: the batch's output folder, empty when the verb writes nothing.
int Finish(const std::vector<Outcome>& results, bool withOutput, const std::string& outDir = "") {
  PrintOutcomes(results, withOutput);
  int failures = 0;
  for (const Outcome& r : results) {
    if (r.error.empty()) continue;
    PrintError(r.file, r.error);
    ++failures;
  }
  if (failures && results.size() > 1) {
    std::fprintf(stderr, "fpalg: %d of %zu files failed", failures, results.size());
    if (!outDir.empty()) {
      std::fprintf(stderr, "; %zu templates written to %s", results.size() - failures, ShownName(outDir).c_str());
    }
    std::fprintf(stderr, "\n");
  }
  return failures ? kExitJobFailed : kExitOk;
}

// One output name per input: its stem, or, where stems of several inputs
// clash (101_1.pgm in two folders), the folder's name, '_' and the stem.
std::vector<std::string> OutputNames(const std::vector<std::string>& files) {
  std::map<std::string, int> uses;
  for (const auto& f : files) ++uses[StemName(f)];
  std::vector<std::string> names;
  for (const auto& f : files) {
    const std::string stem = StemName(f);
    const size_t slash = f.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : f.substr(0, slash);
    names.push_back(uses[stem] > 1 ? BaseName(dir) + "_" + stem : stem);
  }
  return names;
}

// Extracts with the failure-to-enrol check: a poor image is an error unless
// allowPoor; quality, minutia count and foreground area are reported either way.
bool Assess(const std::vector<uint8_t>& image, uint8_t* tmpl, bool allowPoor, Outcome* r) {
  const int rc = fpalg_assess_image(image.data(), tmpl, &r->quality, &r->minutiae, &r->foreground);
  if (rc == FPALG_EPOOR && !allowPoor) {
    r->error = "too poor to enrol: " + std::to_string(r->minutiae) + " minutiae (needs " +
               std::to_string(FPALG_ENROL_MIN_MINUTIAE) + "), foreground " + std::to_string(r->foreground) +
               " px (needs " + std::to_string(FPALG_ENROL_MIN_FOREGROUND) + "); --allow-poor keeps it";
    return false;
  }
  if (rc != FPALG_OK && rc != FPALG_EPOOR) {
    r->error = std::string("extraction failed: ") + fpalg_strerror(rc);
    return false;
  }
  return true;
}

}  // namespace

int RunExtract(int argc, char** argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, {"-o", "--dump"}, {"--resample", "--allow-poor"}, &args, &error)) {
    return UsageError("extract", error);
  }
  if (args.positional.empty() || !args.Has("-o")) return UsageError("extract", "needs IMAGE and -o");
  const std::string out = args.Get("-o");
  const FitOptions fit(args.Has("--resample") ? FitMode::kResample : FitMode::kCentre, Settings().dpi);
  const bool batch = args.positional.size() > 1 || IsDirectory(args.positional[0]);
  if (batch && args.Has("--dump")) return UsageError("extract", "--dump takes a single image");
  std::vector<std::string> files = args.positional;
  std::string culprit;
  if (batch && !CollectImages(args.positional, &files, &culprit, &error)) {
    PrintError(culprit, error);
    return kExitJobFailed;
  }
  if (!batch && IsDirectory(out)) {
    PrintError(out, "is a folder; a single image's template needs a file name");
    return kExitJobFailed;
  }
  // nothing is made before a template is ready to go into it
  LazyFolder outFolder(out);
  if (batch) {
    ExpectOutputs(files.size());
    KeepFreedMemory();
  }
  const std::vector<std::string> names = OutputNames(files);
  std::vector<Outcome> results(files.size());
  // a batch's templates reach the disk a group at a time, not one flush each
  BatchFiles batchFiles(kTemplateGroup);
  ParallelFor(files.size(), [&](size_t i) {
    Outcome& r = results[i];
    r.file = files[i];
    r.output = batch ? out + "/" + names[i] + ".tpl" : out;
    std::vector<uint8_t> image;
    std::vector<std::string> notes;
    if (!ReadFingerprint(files[i], fit, &image, &r.error, &notes)) return;
    PrintNotes(files[i], notes);
    uint8_t tmpl[kTemplateBytes];
    if (!Assess(image, tmpl, args.Has("--allow-poor"), &r)) return;
    if (args.Has("--dump")) {
      DumpSink sink(args.Get("--dump"));
      fpalg::extract::ExtractWithSink(kWidth, kHeight, image.data(), tmpl, &sink);
      if (!sink.failed().empty()) {
        r.error = "dump: " + sink.failed();
        return;
      }
    }
    if (batch && !outFolder.Ensure(&r.error)) {
      r.error = ShownName(out) + ": " + r.error;
    } else if (batch ? !batchFiles.Write(r.output, tmpl, sizeof tmpl, &r.error)
                     : !WriteFile(r.output, tmpl, sizeof tmpl, &r.error)) {
      r.error = ShownName(r.output) + ": " + r.error;
    }
  }, "extract");
  if (batch) {
    std::map<std::string, size_t> byOutput;
    for (size_t i = 0; i < results.size(); ++i) byOutput[results[i].output] = i;
    for (const BatchFiles::Failure& f : batchFiles.Finish()) {
      results[byOutput[f.path]].error = ShownName(f.path) + ": " + f.error;
    }
  }
  return Finish(results, true, batch ? out : "");
}

int RunQuality(int argc, char** argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, {}, {"--resample"}, &args, &error)) return UsageError("quality", error);
  if (args.positional.empty()) return UsageError("quality", "needs IMAGE");
  std::vector<std::string> files;
  std::string culprit;
  if (!CollectImages(args.positional, &files, &culprit, &error)) {
    PrintError(culprit, error);
    return kExitJobFailed;
  }
  const FitOptions fit(args.Has("--resample") ? FitMode::kResample : FitMode::kCentre, Settings().dpi);
  std::vector<Outcome> results(files.size());
  ParallelFor(files.size(), [&](size_t i) {
    Outcome& r = results[i];
    r.file = files[i];
    std::vector<uint8_t> image;
    std::vector<std::string> notes;
    if (!ReadFingerprint(files[i], fit, &image, &r.error, &notes)) return;
    PrintNotes(files[i], notes);
    uint8_t tmpl[kTemplateBytes];
    Assess(image, tmpl, true, &r);
  }, "quality");
  return Finish(results, false);
}

}  // namespace fpalg::tool
