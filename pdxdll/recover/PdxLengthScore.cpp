// The judging of pass 3's candidate lengths (PdxLayoutScan.h): bytes of consecutive records agree
// beyond chance at the record's period, and each offset of the record has its own mix of byte
// classes, far more than at a divisor of it. The shortest length that scores about as well as
// the best is chosen.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "PdxLayoutScan.h"
#include "logger.h"

namespace pdxlayout {

namespace {

// The byte agreement of a length is shrunk by this many pairs of no agreement, so that a length
// seen on a handful of pairs cannot win on luck.
const double kAgreementPrior = 32.0;
const double kAgreementMargin = 0.05;  // a share of the best score

// Byte classes whose mix tells the columns of a record apart: blank, text, and three ranges of
// other bytes (the high bytes of integers and dates lie in 0x80..0xBF, those of numbers above).
inline int byteClass(uint8_t b) {
  if (b == 0) return 0;
  if (b >= 32 && b <= 127) return 1;
  if (b < 32) return 2;
  return b < 0xC0 ? 3 : 4;
}
const int kByteClasses = 5;

// How much the record offset tells about a byte's class when the areas are cut into records of
// L bytes: the mutual information of offset and class, less its bias on few records (the
// Miller-Madow correction), as a share of the class entropy. At the table's record length every
// offset belongs to one field and its class mix is that field's own; at a wrong length the fields
// are mixed and every offset shows about the same mix. counts holds, per offset, the records
// whose byte there is of each class; total is the bytes of all records. A term depends only on
// the class and the count: with fewer records than offsets, each is worked out once, in terms.
double columnInformation(const std::vector<uint32_t> &counts, uint32_t L, uint64_t total, std::vector<double_t> &terms) {
  if (total == 0) return 0.0;
  double classTotal[kByteClasses] = {};
  for (uint32_t j = 0; j < L; ++j)
    for (int k = 0; k < kByteClasses; ++k) classTotal[k] += counts[(size_t)j * kByteClasses + k];
  const double N = (double)total;
  double entropy = 0.0;
  int usedClasses = 0;
  for (int k = 0; k < kByteClasses; ++k) {
    if (classTotal[k] == 0) continue;
    ++usedClasses;
    entropy -= classTotal[k] / N * log(classTotal[k] / N);
  }
  if (entropy <= 0.0) return 0.0;
  const double perColumn = N / L;
  auto term = [&](uint32_t count, int k) -> double_t {
    const double c = count;
    return c / N * log(c * N / (perColumn * classTotal[k]));
  };
  const uint64_t records = total / L;
  const bool tabled = records < L;
  if (tabled) terms.assign((size_t)(records + 1) * kByteClasses, NAN);  // not yet worked out
  double information = 0.0;
  for (uint32_t j = 0; j < L; ++j) {
    for (int k = 0; k < kByteClasses; ++k) {
      const uint32_t c = counts[(size_t)j * kByteClasses + k];
      if (c == 0) continue;
      if (!tabled) {
        information += term(c, k);
        continue;
      }
      double_t &t = terms[(size_t)c * kByteClasses + k];
      if (isnan(t)) t = term(c, k);
      information += t;
    }
  }
  information -= (double)(usedClasses - 1) * (L - 1) / (2.0 * N);
  return std::max(0.0, information / entropy);
}

// The bytes of a word that are zero.
inline uint32_t zeroBytes(uint64_t v) {
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
  const uint64_t nonZero = (((v & low7) + low7) | v) & high;
  return (uint32_t)(((~nonZero & high) >> 7) * 0x0101010101010101ull >> 56);
}

// Of the byte pairs (p[i], p[i + L]), i < len: those equal, and those both zero.
void comparePairs(const uint8_t *p, uint32_t L, size_t len, uint64_t &equal, uint64_t &bothZero) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x, y;
    memcpy(&x, p + i, 8);
    memcpy(&y, p + i + L, 8);
    equal += zeroBytes(x ^ y);
    bothZero += zeroBytes(x | y);
  }
  for (; i < len; ++i) {
    equal += p[i] == p[i + L];
    bothZero += (p[i] | p[i + L]) == 0;
  }
}

}  // namespace

void LayoutScan::addClasses(uint64_t ws, uint32_t L, uint32_t delta) {
  for (uint32_t j = 0; j < L; ++j) classCounts_[(size_t)j * kByteClasses + byteClass(window_[ws + j])] += delta;
}

void LayoutScan::scoreAgreement(uint32_t L, LengthScore &out) const {
  const uint8_t *w = window_;
  const uint32_t n = n_;

  // Agreement: the pairs (q, q + L) of the areas, q + L inside the window, blank against blank
  // left out. The first bytes of the pairs are the areas' bytes but for those whose partner
  // lies past the window's end; the second ones the same stretches moved by L, counted as the
  // first ones less the first L bytes of a stretch and plus the L after it, or directly when
  // that is shorter.
  uint32_t first[256], second[256];
  memcpy(first, areaBytes_, sizeof first);
  const uint32_t cut = n > L ? n - L : 0;  // the pairs begin before cut
  for (size_t a = areas_.size(); a-- > 0 && areas_[a].to > cut;) {
    const uint32_t end = std::max(areas_[a].from, cut);
    countBytes(first, w + end, areas_[a].to - end, UINT32_MAX);
  }
  memcpy(second, first, sizeof second);
  uint64_t equal = 0, bothZero = 0, paired = 0;
  for (const Area &area : areas_) {
    const uint32_t end = std::min(area.to, cut);
    if (end <= area.from) continue;
    const uint32_t len = end - area.from;
    comparePairs(w + area.from, L, len, equal, bothZero);
    paired += len;
    if (L < len) {
      countBytes(second, w + area.from, L, UINT32_MAX);
      countBytes(second, w + end, L, 1);
    } else {
      countBytes(second, w + area.from, len, UINT32_MAX);
      countBytes(second, w + area.from + L, len, 1);
    }
  }
  first[0] -= (uint32_t)bothZero;
  second[0] -= (uint32_t)bothZero;
  const uint64_t pairs = paired - bothZero, agree = equal - bothZero;
  // Agreement beyond what the bytes' own frequencies give by chance, shrunk towards none when
  // it rests on few pairs.
  // Blank against blank is left out of the pairs, and so of what chance gives.
  double chance = 0.0;
  if (pairs) {
    const double p2 = (double)pairs * (double)pairs;
    for (int b = 1; b < 256; ++b) chance += (double)first[b] * (double)second[b];
    const double bothBlank = (double)first[0] * (double)second[0] / p2;
    chance = bothBlank < 1.0 ? chance / p2 / (1.0 - bothBlank) : 1.0;
  }
  const double observed = pairs ? (double)agree / (double)pairs : 0.0;
  const double excess = chance < 1.0 ? (observed - chance) / (1.0 - chance) : 0.0;
  out.pairs = pairs;
  out.agree = agree;
  out.agreement = std::max(0.0, excess) * (double)pairs / ((double)pairs + kAgreementPrior);
}

double LayoutScan::columnScore(uint32_t L) {
  const uint32_t n = n_;
  // Column information: every record each area declares at this length, as far as the window
  // holds it. These are the record windows of the text search but for a block of one record
  // (its area is empty) and the records that reach past their block into the next one, whose
  // classes are taken off and added here.
  const Columns &c = columns_;
  classCounts_.resize((size_t)L * kByteClasses);
  for (uint32_t j = 0; j < L; ++j) {
    uint32_t *k = &classCounts_[(size_t)j * kByteClasses];
    k[0] = c.windows - c.nonZero[j];
    k[1] = c.nonZero[j] - c.other[j];
    k[2] = c.control[j];
    k[3] = c.lowHigh[j];
    k[4] = c.other[j] - c.control[j] - c.lowHigh[j];
  }
  uint64_t records = c.windows;
  for (const Block &b : blocks_) {
    const uint64_t from = (uint64_t)b.pos + pdx::kBlockHeaderSize;
    if (b.lastRecordOffset == 0) {
      if (from + L <= b.limit) {
        addClasses(from, L, UINT32_MAX);
        --records;
      }
      continue;
    }
    // The records past the text search's: from the first that does not end inside the block.
    for (uint64_t i = from + L <= b.limit ? (b.limit - from - L) / L + 1 : 0; i * L <= b.lastRecordOffset; ++i) {
      const uint64_t ws = from + i * L;
      if (ws + L > n) break;
      addClasses(ws, L, 1);
      ++records;
    }
  }
  return columnInformation(classCounts_, L, records * L, terms_);
}

LengthScore LayoutScan::score(uint32_t L) {
  LengthScore out;
  scoreAgreement(L, out);
  out.columns = columnScore(L);
  out.score = out.agreement + out.columns;
  return out;
}

// The record length among the ranked candidates, from their scores. Logs each length's figures.
size_t chooseLength(const std::vector<uint32_t> &ranked, const std::vector<bool> &fillsOutright,
                    const std::vector<LengthScore> &scores, const std::vector<PdxFieldList> &textFields) {
  Logger &log = gLog();
  double top = 0.0;
  for (size_t c = 0; c < ranked.size(); ++c) {
    top = std::max(top, scores[c].score);
    log.DebugF("record length %u: %u of %u byte pairs agree (%.4f beyond chance), columns %.4f, string fields %u",
               ranked[c], (unsigned)scores[c].agree, (unsigned)scores[c].pairs, scores[c].agreement, scores[c].columns,
               (unsigned)textFields[c].size());
  }
  // The shortest length whose records agree about as well as the best: a proper divisor of the
  // record length agrees far less, a multiple of it no better.
  // Among those, a length at which the fullest block is full outright is preferred: records
  // judged alike at a length and at its divisor (fields that repeat within the record) are told
  // apart by how the engine filled its blocks.
  size_t chosen = ranked.size();
  for (int outright = 1; outright >= 0 && chosen == ranked.size(); --outright) {
    for (size_t c = 0; c < ranked.size(); ++c) {
      if (outright && !(c < fillsOutright.size() && fillsOutright[c])) continue;
      if (top > 0.0 && scores[c].score >= top * (1.0 - kAgreementMargin)) {
        chosen = c;
        break;
      }
    }
  }
  if (chosen == ranked.size()) chosen = 0;

  log.Debug("trying to guess record length...");
  log.DebugF("starting record length %u(0x%04x), fields no is %u", ranked[0], ranked[0], (unsigned)textFields[0].size());
  for (size_t c = 1; c < ranked.size(); ++c) {
    log.DebugF("trying record length %u(0x%04x), fields no is %u", ranked[c], ranked[c], (unsigned)textFields[c].size());
    if (c == chosen) log.Debug("looks like its a cool length");
  }
  return chosen;
}

}  // namespace pdxlayout
