// Verb eval: the verification protocol of the fingerprint competitions on a
// folder of FINGER_IMPRESSION images. Genuine: every pair of impressions of
// one finger; impostor: the first impressions of different fingers.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "eval_metrics.h"
#include "fpalg.h"
#include "image_io.h"
#include "plot.h"
#include "verbs.h"

namespace fpalg::tool {

namespace {

struct Sample {
  std::string file, finger;
  long impression = 0;
  std::vector<uint8_t> tmpl;
  int quality = 0;
  std::string error;
};

// "103_5.pgm" -> finger "103", impression 5.
bool ParseName(const std::string& path, std::string* finger, long* impression) {
  const std::string stem = StemName(path);
  const size_t us = stem.find_last_of('_');
  if (us == std::string::npos || us == 0 || us + 1 >= stem.size()) return false;
  char* end = nullptr;
  *impression = std::strtol(stem.c_str() + us + 1, &end, 10);
  if (*end) return false;
  *finger = stem.substr(0, us);
  return true;
}

// CPU seconds of the calling thread, so per-item costs hold however many
// threads share the cores.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

int RunEval(int argc, char** argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, {"--plot"}, {"--resample"}, &args, &error)) return UsageError("eval", error);
  if (args.positional.size() != 1) return UsageError("eval", "needs DIR");
  std::vector<Sample> samples;
  for (const auto& f : ExpandInputs(args.positional, {"pgm", "png", "bmp", "raw", "tpl"})) {
    Sample s;
    s.file = f;
    if (ParseName(f, &s.finger, &s.impression)) samples.push_back(std::move(s));
  }
  if (samples.empty()) {
    PrintError(args.positional[0], "no FINGER_IMPRESSION images found");
    return kExitJobFailed;
  }
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
    return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
  });
  const bool resample = args.Has("--resample");
  std::vector<double> extractCpu(samples.size(), 0);
  ParallelFor(samples.size(), [&](size_t i) {
    const double start = ThreadSeconds();
    LoadTemplateOrImage(samples[i].file, resample, &samples[i].tmpl, &samples[i].quality, &samples[i].error);
    extractCpu[i] = ThreadSeconds() - start;
  }, "extract");
  int failures = 0;
  std::map<std::string, std::vector<size_t>> byFinger;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!samples[i].error.empty()) {
      PrintError(samples[i].file, samples[i].error);
      ++failures;
      continue;
    }
    byFinger[samples[i].finger].push_back(i);
  }
  std::vector<std::pair<size_t, size_t>> genuinePairs, impostorPairs;
  std::vector<size_t> firsts;
  for (const auto& [finger, idx] : byFinger) {
    firsts.push_back(idx.front());
    for (size_t a = 0; a < idx.size(); ++a) {
      for (size_t b = a + 1; b < idx.size(); ++b) genuinePairs.emplace_back(idx[a], idx[b]);
    }
  }
  for (size_t a = 0; a < firsts.size(); ++a) {
    for (size_t b = a + 1; b < firsts.size(); ++b) impostorPairs.emplace_back(firsts[a], firsts[b]);
  }
  std::vector<std::pair<size_t, size_t>> all = genuinePairs;
  all.insert(all.end(), impostorPairs.begin(), impostorPairs.end());
  std::vector<int> scores(all.size(), 0);
  std::vector<double> matchCpu(all.size(), 0);
  ParallelFor(all.size(), [&](size_t k) {
    const double start = ThreadSeconds();
    scores[k] = GAB_Verify(samples[all[k].first].tmpl.data(), samples[all[k].second].tmpl.data());
    matchCpu[k] = ThreadSeconds() - start;
  }, "match");
  // a refused template (damaged .tpl file) is a failure, not a score of 0
  for (size_t k = 0; k < all.size(); ++k) {
    if (scores[k] >= 0) continue;
    PrintError(samples[all[k].first].file + " / " + samples[all[k].second].file,
               "comparison refused (code " + std::to_string(scores[k]) + ")");
    ++failures;
    scores[k] = 0;
  }
  EvalCurves curves;
  curves.genuine.assign(scores.begin(), scores.begin() + genuinePairs.size());
  curves.impostor.assign(scores.begin() + genuinePairs.size(), scores.end());
  const ErrorRates rates = ComputeErrorRates(curves.genuine, curves.impostor);
  // per item on one core (reading and decoding the file included in extraction)
  double extractSum = 0, matchSum = 0;
  for (double t : extractCpu) extractSum += t;
  for (double t : matchCpu) matchSum += t;
  const double extractMs = 1000 * extractSum / samples.size();
  const double matchMs = all.empty() ? 0 : 1000 * matchSum / all.size();
  if (!args.Get("--plot").empty()) {
    const std::string title = BaseName(args.positional[0]) + "  EER " + std::to_string(rates.eer * 100).substr(0, 5) + "%";
    if (!DrawEvaluation(curves, title, args.Get("--plot"), &error)) {
      PrintError(args.Get("--plot"), error);
      ++failures;
    }
  }
  if (Settings().json) {
    std::printf("{\"images\": %zu, \"fingers\": %zu, \"genuine\": %zu, \"impostor\": %zu, \"failures\": %d,\n"
                " \"eer\": %.5f, \"eer_threshold\": %d, \"fnmr_at_fmr_1pct\": %.5f, \"fnmr_at_fmr_0\": %.5f,\n"
                " \"extract_ms_per_image\": %.3f, \"match_ms_per_pair\": %.4f}\n",
                samples.size(), byFinger.size(), genuinePairs.size(), impostorPairs.size(), failures, rates.eer,
                rates.eerThreshold, rates.fnmrAtFmr1, rates.fnmrAtFmr0, extractMs, matchMs);
  } else {
    std::printf("images %zu (%zu fingers), genuine pairs %zu, impostor pairs %zu\n", samples.size(), byFinger.size(),
                genuinePairs.size(), impostorPairs.size());
    std::printf("EER %.2f%% (threshold %d)\n", rates.eer * 100, rates.eerThreshold);
    std::printf("FNMR at FMR 1%%: %.2f%%\n", rates.fnmrAtFmr1 * 100);
    std::printf("FNMR at FMR 0: %.2f%%\n", rates.fnmrAtFmr0 * 100);
    std::printf("extraction %.2f ms per image, matching %.3f ms per pair (one core)\n", extractMs, matchMs);
    if (!args.Get("--plot").empty()) std::printf("plot: %s\n", args.Get("--plot").c_str());
  }
  return failures ? kExitJobFailed : kExitOk;
}

}  // namespace fpalg::tool
