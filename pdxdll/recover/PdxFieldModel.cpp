// The record layout read from the sampled records as one whole (PdxFieldModel.h).
//
// The column measures and the reading of the whole layout are here; the costs of typed values in
// PdxValueCosts.cpp, the programme over the record offsets in PdxFieldCover.cpp, the borders
// inside texts in PdxTextBorders.cpp.
#include "PdxFieldModel.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "PdxLayout.h"
#include "PdxRecord.h"
#include "PdxRecover.h"
#include "PdxValues.h"
#include "logger.h"
#include "PdxModelCodes.h"

using namespace pdxmodel;

const Cost PdxFieldModel::kInfinite = INT64_MAX / 4;

PdxFieldModel::PdxFieldModel(uint32_t L, const std::vector<uint8_t> &samples, const PdxLayoutHints &hints)
    : L_(L), count_(L ? (uint32_t)(samples.size() / L) : 0), samples_(samples), hints_(hints) {
  measureColumns();
}

void PdxFieldModel::measureColumns() {
  // Unstructured bytes: an adaptive code of each column's 256 byte values. Text: the same of the
  // bytes a text may hold (zero and the 224 that are not control bytes), but after a zero only
  // zeros follow, and cost nothing; a text opening after a zero, or a control byte, is a
  // violation.
  bytesPrefix_.assign(L_ + 1, 0);
  textFirst_.assign(L_, 0);
  textPrefix_.assign(L_ + 1, 0);
  reopenPrefix_.assign(L_ + 1, 0);
  breaksFirst_.assign(L_, 0);
  breaksPrefix_.assign(L_ + 1, 0);
  nonZero_.assign(L_, 0);
  ByteCounts counts, after;
  for (uint32_t j = 0; j < L_; ++j) {
    counts.clear();
    after.clear();
    uint32_t reopen = 0, control = 0, controlAfter = 0, numberLike = 0, breaks = 0, breaksAfter = 0, afterTotal = 0;
    for (uint32_t r = 0; r < count_; ++r) {
      const uint8_t *v = at(r, 0);
      counts.add(v[j]);
      // A text that opens with a letter of the code page and ends at once, or goes on with a
      // control byte, is rather the sign and exponent of a number.
      if (v[j] >= 0x80 && (j + 1 == L_ || v[j + 1] < 0x20)) ++numberLike;
      const bool c = v[j] != 0 && v[j] < 0x20, b = v[j] == '\t' || v[j] == '\n' || v[j] == '\r';
      control += c ? 1 : 0;
      breaks += b ? 1 : 0;
      if (j > 0 && v[j - 1] != 0) {
        after.add(v[j]);
        ++afterTotal;
        controlAfter += c ? 1 : 0;
        breaksAfter += b ? 1 : 0;
      } else if (j > 0 && v[j] != 0) {
        ++reopen;
      }
    }
    nonZero_[j] = count_ - counts[0];
    // Zero or not, then which byte: a column of zeros is learnt at once.
    // Or, when that is cheaper, uniform: noise costs its 8 bits and no more.
    const Cost learnt = adaptive2(counts[0], nonZero_[j]) + counts.codeOfNonZero(255);
    // A column that holds characters and zeros alone, in enough records to tell, is rather text:
    // a run of one-byte texts (flags of "Y" or blank) is not one bytes field.
    const Cost textLike = control == 0 && nonZero_[j] >= kMinEvidence ? kTextLikeColumn : 0;
    bytesPrefix_[j + 1] = bytesPrefix_[j] + std::min(learnt, bits(8ull * count_)) + bits(1) + textLike;
    // The control bytes leave the 224 characters of a text: counted as violations instead.
    for (uint8_t b = 1; b < 0x20; ++b) {
      counts.drop(b);
      after.drop(b);
    }
    const uint32_t afterNonZero = afterTotal - after[0] - controlAfter;
    textFirst_[j] = adaptive2(counts[0], nonZero_[j] - control) + counts.codeOfNonZero(kTextSymbols) +
                    (Cost)control * kViolation + (Cost)numberLike * kNumberLike;
    textPrefix_[j + 1] = textPrefix_[j] + adaptive2(after[0], afterNonZero) +
                         after.codeOfNonZero(kTextSymbols) + (Cost)controlAfter * kViolation;
    reopenPrefix_[j + 1] = reopenPrefix_[j] + (Cost)reopen * kViolation;
    // A memo's text may hold tabs and line breaks: a byte each, not a violation.
    breaksFirst_[j] = (Cost)breaks * (kViolation - bits(8));
    breaksPrefix_[j + 1] = breaksPrefix_[j] + (Cost)breaksAfter * (kViolation - bits(8));
  }
}

PdxFieldModel::Cost PdxFieldModel::bytesFieldCost() const { return kBytesField + (Cost)count_ * kBytesPerRecord; }

PdxFieldModel::Cost PdxFieldModel::memoTextCost(uint32_t from, uint32_t to) const {
  if (to <= from) return 0;
  return textCost(from, to) - breaksFirst_[from] - (breaksPrefix_[to] - breaksPrefix_[from + 1]);
}

PdxFieldModel::Cost PdxFieldModel::textCost(uint32_t from, uint32_t to) const {
  if (to <= from) return 0;
  // The first column in full, each later one for the records whose text goes on to it; texts
  // opening after a zero inside the field.
  return textFirst_[from] + textPrefix_[to] - textPrefix_[from + 1] + reopenPrefix_[to] - reopenPrefix_[from + 1];
}

uint32_t PdxFieldModel::refinedType(uint32_t type, uint32_t off) const {
  if (type != pdx::kTypeNumber && type != pdx::kTypeLong) return type;
  uint32_t nonBlank = 0, rising = 0, fractions = 0;
  bool stamps = true, cents = true, positive = true;
  uint32_t lastLong = 0;
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t *v = at(r, off);
    if (allZero(v, typeWidth(type))) {
      positive = false;  // an autoincrement value is never blank
      continue;
    }
    ++nonBlank;
    if (type == pdx::kTypeLong) {
      const int32_t s = (int32_t)PdxRecord::decodeLong(v, false);
      if (s < 1) positive = false;
      if (nonBlank > 1 && (uint32_t)s > lastLong) ++rising;
      lastLong = (uint32_t)s;
      continue;
    }
    const double d = PdxRecord::decodeNumber(v);
    const double day = d / kMillisecondsPerDay;
    if (d != floor(d) || day < kFirstUsualDay || day >= kLastUsualDay + 1.0) stamps = false;
    const double c = fabs(d) * 100.0;
    if (fabs(c - floor(c + 0.5)) > 1e-6 * std::max(1.0, c) || fabs(d) >= 1e13) cents = false;
    // Amounts of money show cents of every kind, not only halves and quarters.
    if (fmod(floor(c + 0.5), 5.0) != 0.0) ++fractions;
  }
  if (nonBlank < kMinEvidence) return type;
  if (type == pdx::kTypeLong)
    return positive && 10ull * rising >= 9ull * (nonBlank - 1) ? (uint32_t)pdx::kTypeAutoInc : type;
  if (stamps) return pdx::kTypeTimestamp;
  if (cents && 4 * fractions >= nonBlank) return pdx::kTypeCurrency;
  return type;
}

std::string PdxFieldModel::evidence(uint32_t type, uint32_t off, uint32_t width) const {
  uint32_t nonBlank = 0;
  for (uint32_t r = 0; r < count_; ++r) nonBlank += allZero(at(r, off), width) ? 0 : 1;
  const Cost as = fieldCost(type, off, width);
  const Cost raw = bytesCost(off, off + width);
  char buffer[160];
  snprintf(buffer, sizeof buffer, "%u of %u values not blank, %.1f nats a value against %.1f as bytes", nonBlank,
           count_, count_ && as < kInfinite ? (double)as / kScale / count_ : 0.0,
           count_ ? (double)raw / kScale / count_ : 0.0);
  return buffer;
}

PdxFieldList PdxFieldModel::layout() {
  Logger &log = gLog();
  PdxFieldList out;
  lengthBytes_.clear();
  uint32_t from = 0;
  for (const PdxField &f : hints_.prefix) {
    if (f.len == 0 || from + f.len > L_) {
      out.clear();
      lengthBytes_.clear();
      from = 0;
      break;
    }
    out.push_back(PdxField{f.type, f.len, from + pdx::kFirstFieldStart, from + pdx::kFirstFieldStart + f.len - 1, 0});
    lengthBytes_.push_back((uint8_t)(f.type == pdx::kTypeBcd ? bcdScale(from) : f.len));
    from += f.len;
  }
  if (from && !prefixFits(out, from)) {
    log.Debug("the first fields given do not fit the records: the layout is read without them");
    out.clear();
    lengthBytes_.clear();
    from = 0;
  }
  const uint32_t fixed = (uint32_t)out.size();
  const uint32_t count = hints_.fieldCount > fixed ? hints_.fieldCount - fixed : 0;
  // The data's own reading, its texts cut where they show borders; with a field count that it
  // misses, the cheapest reading of exactly that many fields.
  std::vector<Choice> choices, counts;
  if (count_ && bestCover(from, 0, choices, nullptr)) {
    splitTexts(choices, from);
  } else {
    choices.clear();
  }
  const bool counted = count && count_ && choices.size() != count && bestCover(from, count, counts, nullptr);
  if (counted) choices.swap(counts);
  if (choices.empty()) {
    // Nothing to judge by: the bytes as they are.
    for (uint32_t o = from; o < L_; o += kMaxWidth) choices.push_back(Choice{pdx::kTypeBytes, std::min(kMaxWidth, L_ - o)});
  }
  log.DebugF("layout read from %u sampled records: %u fields given, %u read%s", count_, fixed,
             (unsigned)choices.size(), counted ? ", as many as the witnesses count" : "");
  uint32_t off = from;
  for (const Choice &c : choices) {
    uint32_t type = refinedType(c.type, off);
    if (type == pdx::kTypeMemo && c.width == kMemoLeader) type = pdx::kTypeBlob;
    out.push_back(PdxField{type, c.width, off + pdx::kFirstFieldStart, off + pdx::kFirstFieldStart + c.width - 1, 0});
    lengthBytes_.push_back((uint8_t)(type == pdx::kTypeBcd ? bcdScale(off) : c.width));
    if (log.IsEnabledFor(Logger::DEBUG))
      log.DebugF("field %u: type 0x%02x at record offset %u, %u bytes: %s", (unsigned)out.size() - 1, type, off,
                 c.width, evidence(c.type, off, c.width).c_str());
    off += c.width;
  }
  return out;
}

bool PdxFieldModel::prefixFits(const PdxFieldList &prefix, uint32_t from) const {
  // The fields given must explain the records about as well as the data's own reading, and any
  // border they draw inside a text of that reading must be one the records show: a text opening
  // after the padding of the one before, or characters that tell nothing of their neighbours.
  if (count_ == 0) return true;
  std::vector<Choice> own, rest;
  Cost ownCost = 0, restCost = 0;
  if (!bestCover(0, 0, own, &ownCost)) return true;
  if (!bestCover(from, 0, rest, &restCost)) return false;
  Cost given = restCost;
  uint32_t off = 0;
  for (const PdxField &f : prefix) {
    Cost c = fieldCost(f.type, off, f.len);
    if (c >= kInfinite) c = bytesCost(off, off + f.len);
    given += c + kFieldCost;
    off += f.len;
  }
  if (given > ownCost + 2 * kFieldCost + (Cost)count_ * kScale / 4) return false;
  off = 0;
  for (const Choice &c : own) {
    uint32_t border = 0;
    for (const PdxField &f : prefix) {
      border += f.len;
      const bool inside = border > off && border < off + c.width;
      if (inside && c.type == pdx::kTypeAlpha && reopenPrefix_[border + 1] == reopenPrefix_[border] &&
          !independentAt(border))
        return false;
    }
    off += c.width;
  }
  return true;
}
