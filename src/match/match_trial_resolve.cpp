// SPDX-License-Identifier: Apache-2.0
// The one-to-one resolution of a fast trial (steps 10 to 15) and a cap on
// what any trial of a pass can confirm. Reads the survivors that the
// position check left (any order) and the records; writes only the trial scratch, which it leaves as it found it.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "match/match_trial.h"

namespace fpalg::match {

namespace {

constexpr int kFewSurvivors = 64;  // put into record order by sorting
// From this many survivors on the supports are added in banks.
constexpr int kBankedSurvivors = 1024;
// From this many candidates on they are confirmed in lanes (AVX-512).
constexpr int kLaneCandidates = 64;

// The candidate lists, filled by the survivors in record order until they
// hold kCandidateStop. Only that first stretch of the record order matters:
// few survivors are sorted; many are marked one byte per record, a window
// of record indices at a time from the start (each window twice the last),
// and read back in order until the lists are full. Marks are cleared again.
int ListEntries(const PassView& view, FastSearch* s, int survivorCount, uint16_t* entries, int* support) {
  int entryCount = 0;
  if (survivorCount <= kFewSurvivors) {
    uint32_t order[kFewSurvivors];
    std::copy(s->survivors, s->survivors + survivorCount, order);
    std::sort(order, order + survivorCount);
    for (int k = 0; k < survivorCount; ++k)
      if (!AddEntries(view.records[order[k]].second, s, entries, support, &entryCount)) break;
    return entryCount;
  }
  constexpr uint32_t kFirstWindow = 4096;
  uint8_t* mark = s->survivorMark;
  const uint32_t records = static_cast<uint32_t>(view.recordCount);
  bool growing = true;
  for (uint32_t from = 0, to = kFirstWindow; growing && from < records; from = to, to *= 2) {
    const uint32_t end = std::min(to, records);
    uint32_t least = end, greatest = from;  // of the marked ones
    for (int k = 0; k < survivorCount; ++k) {
      const uint32_t i = s->survivors[k];
      if (i < from || i >= end) continue;
      mark[i] = 1;
      least = std::min(least, i);
      greatest = std::max(greatest, i);
    }
    if (least == end) continue;
    growing = AddMarked(view, s, mark, least, greatest, entries, support, &entryCount);
  }
  return entryCount;
}

// Keeps, among the entries sharing a vector minutia, the one with the
// greatest support, the earliest on ties; the others keep their order.
// Returns the new count.
int KeepBestPerVector(uint16_t* entries, int* support, int entryCount, int16_t* best) {
  for (int k = 0; k < entryCount; ++k) best[entries[k] / kMaxMinutiae] = -1;
  for (int k = 0; k < entryCount; ++k) {
    int16_t& b = best[entries[k] / kMaxMinutiae];
    if (b < 0 || support[k] > support[b]) b = static_cast<int16_t>(k);
  }
  int kept = 0;
  for (int k = 0; k < entryCount; ++k) {
    if (best[entries[k] / kMaxMinutiae] != k) continue;
    support[kept] = support[k];
    entries[kept++] = entries[k];
  }
  return kept;
}

// Between few and many survivors: those with a listed correspondence moved
// to the front (AVX-512), then every survivor's scores added, what falls
// outside the lists to one of kSpares spare slots in turn, so that those
// additions do not wait for each other.
int SpareSlotResolution(FastSearch* s, int survivorCount, uint16_t* entries, int* support, int entryCount) {
  constexpr int kSpares = 8;
  int slots[kNoEntry + kSpares];
  std::copy(support, support + entryCount, slots);
  std::fill(slots + kNoEntry, slots + kNoEntry + kSpares, 0);
  const uint8_t* entryOf = s->entryOf;
  int candidates = 0;
  bool listed = false;  // survivors left hold only those with a listed correspondence
#if FPALG_X86_64
  if (s->path >= CodePath::kAvx512) {
    survivorCount = ListedAvx512(s, survivorCount, &candidates);
    listed = true;
  }
#endif
  for (int k = 0; k < survivorCount; ++k) {
    const uint32_t w1 = s->survivorWord[k];
    const int score = s->survivorScore[k];
    const int e1 = entryOf[FirstKey(w1)], e2 = entryOf[SecondKey(w1)];
    const int spare = k & (kSpares - 1);
    slots[e1 == kNoEntry ? kNoEntry + spare : e1] += score;
    slots[e2 == kNoEntry ? kNoEntry + spare : e2] += score;
    if (listed) continue;
    s->candidateWord[candidates] = w1;
    s->candidateScore[candidates] = static_cast<uint8_t>(score);
    candidates += (e1 != kNoEntry) & (e2 != kNoEntry);
  }
  std::copy(slots, slots + entryCount, support);
  return ConfirmedSum(s, entries, support, entryCount, candidates);
}

}  // namespace

// The supports count every survivor (also those after the lists stopped
// growing). A record can be confirmed only when both its correspondences are
// listed, so the support loop keeps just those records for the final sum.
int ResolvedSum(const PassView& view, FastSearch* s, int survivorCount, const TrialPlace& at) {
  uint16_t entries[kCandidateCapacity];
  int support[kCandidateCapacity];
  int entryCount = 0, bound = 0;
  if (!ListedPairsBound(view, s, survivorCount, at, entries, support, &entryCount, &bound)) {
    entryCount = ListEntries(view, s, survivorCount, entries, support);
  } else if (bound < at.need) {  // the trial cannot win
    for (int k = 0; k < entryCount; ++k) s->entryOf[entries[k]] = kNoEntry;
    ++s->counts.trialsBounded;
    return 0;
  }
  uint8_t* entryOf = s->entryOf;
  int candidates = 0;
  if (survivorCount <= kFewSurvivors) {  // few: the branches are cheaper
    for (int k = 0; k < survivorCount; ++k) {
      const uint32_t w1 = s->survivorWord[k];
      const int score = s->survivorScore[k];
      const int e1 = entryOf[FirstKey(w1)], e2 = entryOf[SecondKey(w1)];
      if (e1 != kNoEntry) support[e1] += score;
      if (e2 != kNoEntry) support[e2] += score;
      s->candidateWord[candidates] = w1;
      s->candidateScore[candidates] = static_cast<uint8_t>(score);
      candidates += (e1 != kNoEntry) & (e2 != kNoEntry);
    }
    return ConfirmedSum(s, entries, support, entryCount, candidates);
  }
  if (survivorCount < kBankedSurvivors) return SpareSlotResolution(s, survivorCount, entries, support, entryCount);
#if FPALG_X86_64
  if (s->path >= CodePath::kAvx512) {
    const int listed = ListedPlacesAvx512(s, survivorCount, entries, entryCount, &candidates);
    return PlacesResolution(s, entries, support, entryCount, listed, candidates);
  }
#endif
  int listed = 0;
  for (int k = 0; k < survivorCount; ++k) {
    const uint32_t w1 = s->survivorWord[k];
    const uint32_t score = s->survivorScore[k];
    const uint32_t e1 = entryOf[FirstKey(w1)], e2 = entryOf[SecondKey(w1)];
    s->packedListed[listed] = e1 | e2 << 8 | score << 16;
    listed += (e1 != kNoEntry) | (e2 != kNoEntry);
    s->candidateWord[candidates] = w1;
    s->candidateScore[candidates] = static_cast<uint8_t>(score);
    candidates += (e1 != kNoEntry) & (e2 != kNoEntry);
  }
  return BankedResolution(s, entries, support, entryCount, listed, candidates);
}

// The survivors in turn add to one of kSupportBanks sets of supports
// (kNoEntry the slot of an unlisted correspondence), so that additions to
// one entry, frequent among neighbouring survivors, need not wait for each
// other; the sets are added up at the end.
int BankedResolution(FastSearch* s, uint16_t* entries, int* support, int entryCount, int listed, int candidates) {
  int32_t(*bank)[kNoEntry + 1] = s->supportBanks;
  for (int b = 0; b < kSupportBanks; ++b) std::fill(bank[b], bank[b] + entryCount, 0);
  for (int k = 0; k < listed; ++k) {
    const uint32_t p = s->packedListed[k];
    int32_t* b = bank[k & (kSupportBanks - 1)];
    b[p & 255] += static_cast<int32_t>(p >> 16);
    b[(p >> 8) & 255] += static_cast<int32_t>(p >> 16);
  }
  for (int e = 0; e < entryCount; ++e) {
    int sum = 0;
    for (int b = 0; b < kSupportBanks; ++b) sum += bank[b][e];
    support[e] = sum;
  }
  return ConfirmedSum(s, entries, support, entryCount, candidates);
}

namespace {

// Clears the entry table, keeps the best entry per vector and then per line
// minutia and maps the vector minutiae of the entries kept; returns their
// number (the entries left at the front, in order).
int KeepBest(FastSearch* s, uint16_t* entries, int* support, int entryCount) {
  for (int k = 0; k < entryCount; ++k) s->entryOf[entries[k]] = kNoEntry;

  // one line minutia per vector minutia, then one vector minutia per line
  // minutia over the entries left
  entryCount = KeepBestPerVector(entries, support, entryCount, s->bestOfVector);
  int16_t* bestL = s->bestOfLine;
  for (int k = 0; k < entryCount; ++k) bestL[entries[k] % kMaxMinutiae] = -1;
  for (int k = 0; k < entryCount; ++k) {
    int16_t& b = bestL[entries[k] % kMaxMinutiae];
    if (b < 0 || support[k] > support[b]) b = static_cast<int16_t>(k);
  }
  uint8_t* map = s->map;
  for (int k = 0; k < entryCount; ++k)
    if (bestL[entries[k] % kMaxMinutiae] == k) map[entries[k] / kMaxMinutiae] = entries[k] % kMaxMinutiae;
  return entryCount;
}

}  // namespace

int ConfirmedSum(FastSearch* s, uint16_t* entries, int* support, int entryCount, int candidates) {
  entryCount = KeepBest(s, entries, support, entryCount);
  uint8_t* map = s->map;
  int sum = 0;
#if FPALG_X86_64
  if (s->path >= CodePath::kAvx512 && candidates >= kLaneCandidates) {
    sum = ConfirmedScoresAvx512(*s, candidates);
    candidates = 0;
  }
#endif
  for (int c = 0; c < candidates; ++c) {
    const uint32_t w1 = s->candidateWord[c];
    if (map[w1 >> 24] == ((w1 >> 8) & 255) && map[(w1 >> 16) & 255] == (w1 & 255)) sum += s->candidateScore[c];
  }
  for (int k = 0; k < entryCount; ++k) map[entries[k] / kMaxMinutiae] = kNoMatch;
  return sum;
}

// Each survivor adds its score at the places of its two correspondences
// (one table per side, so that a run of survivors sharing their first
// correspondence does not wait on the second's additions); an entry's
// support is what its place holds in both. Places of unlisted
// correspondences are summed too and never read; the rows of the listed
// vector minutiae and the sink are cleared again.
int PlacesResolution(FastSearch* s, uint16_t* entries, int* support, int entryCount, int listed, int candidates) {
  int32_t* first = s->placeSupport[0];
  int32_t* second = s->placeSupport[1];
  for (int k = 0; k < listed; ++k) {
    const uint32_t places = s->listedPlaces[k];
    const int32_t score = s->listedScore[k];
    first[places & 0xFFFF] += score;
    second[places >> 16] += score;
  }
  bool cleared[kMaxMinutiae] = {};
  for (int e = 0; e < entryCount; ++e) {
    const int v = entries[e] / kMaxMinutiae;
    const int place = v * kPlaceRow + entries[e] % kMaxMinutiae;
    support[e] = first[place] + second[place];
  }
  for (int e = 0; e < entryCount; ++e) {
    const int v = entries[e] / kMaxMinutiae;
    if (cleared[v]) continue;
    cleared[v] = true;
    std::fill(first + v * kPlaceRow, first + (v + 1) * kPlaceRow, 0);
    std::fill(second + v * kPlaceRow, second + (v + 1) * kPlaceRow, 0);
  }
  std::fill(first + kPlaceSink, first + kPlaces, 0);
  std::fill(second + kPlaceSink, second + kPlaces, 0);
  return ConfirmedSum(s, entries, support, entryCount, candidates);
}

// Why no trial confirms more. The resolution leaves a map that gives each
// vector minutia at most one line minutia and (after the line-side keep)
// each line minutia at most one vector minutia; a record is confirmed when
// map[vi] = li and map[vj] = lj.
//  - Line pairs: two confirmed records with the same (li, lj) have vi and vj
//    both the one vector minutia mapped to li and to lj, so they are the
//    same record (a pass writes each record once).
//  - Vector pairs: two confirmed records of the pair {i, j} in the same
//    order have the same line minutiae, so are the same record; in the two
//    orders they would be (i, j, a, b) and (j, i, b, a), but a pass writes
//    the line pair's lower slot first (li < lj), so not both exist.
// So a trial confirms at most one record per line pair and per vector pair,
// and its sum is at most the sum over line pairs (or vector pairs) of their
// best record score. Should a record have li >= lj, only the line pairs count.
int ConfirmedCap(const PassView& view, FastSearch* s) {
  if (!s->bestClean) {
    std::fill(std::begin(s->lineBest), std::end(s->lineBest), static_cast<uint8_t>(0));
    std::fill(std::begin(s->vectorBest), std::end(s->vectorBest), static_cast<uint8_t>(0));
    s->bestClean = true;
  }
  uint8_t* lineBest = s->lineBest;
  uint8_t* vectorBest = s->vectorBest;
  bool lowerFirst = true;
  for (int k = 0; k < view.recordCount; ++k) {
    const uint32_t w1 = view.records[k].second;
    const uint8_t score = static_cast<uint8_t>(view.records[k].first & 255);
    const uint32_t vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
    uint8_t& l = lineBest[li * kMaxMinutiae + lj];
    uint8_t& v = vectorBest[std::min(vi, vj) * kMaxMinutiae + std::max(vi, vj)];
    l = std::max(l, score);
    v = std::max(v, score);
    lowerFirst &= li < lj;
  }
  int lineSum = 0, vectorSum = 0;
  for (int k = 0; k < view.recordCount; ++k) {  // each pair's best once, clearing on the way
    const uint32_t w1 = view.records[k].second;
    const uint32_t vi = w1 >> 24, vj = (w1 >> 16) & 255, li = (w1 >> 8) & 255, lj = w1 & 255;
    uint8_t& l = lineBest[li * kMaxMinutiae + lj];
    uint8_t& v = vectorBest[std::min(vi, vj) * kMaxMinutiae + std::max(vi, vj)];
    lineSum += l;
    vectorSum += v;
    l = v = 0;
  }
  return lowerFirst ? std::min(lineSum, vectorSum) : lineSum;
}

}  // namespace fpalg::match
