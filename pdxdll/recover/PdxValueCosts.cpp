// The field model's costs of the sampled values of one candidate field (PdxFieldModel.h): the
// values of each typed kind tallied and coded by the cheapest of their codes, BCD values, memo
// leaders and their inline texts.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "PdxFieldModel.h"
#include "PdxLayout.h"
#include "PdxModelCodes.h"
#include "PdxRecord.h"
#include "PdxValues.h"

using namespace pdxmodel;

namespace {

// Values drawn again and again from a list that grows, each new one coded in each: each value is
// one seen before with the odds of its count so far, or a new one with odds that grow with the
// concentration alpha (the best of a few, for lists of a few values or of many).
Cost repeatsCost(std::vector<uint64_t> &values, Cost each) {
  std::sort(values.begin(), values.end());
  double counts = 0.0;
  uint64_t distinct = 0;
  for (size_t i = 0; i < values.size();) {
    size_t j = i;
    while (j < values.size() && values[j] == values[i]) ++j;
    counts += lgamma((double)(j - i));
    ++distinct;
    i = j;
  }
  const double n = (double)values.size();
  Cost best = kInfiniteCost;
  for (double alpha : {1.0, 4.0, 16.0, 64.0}) {
    const double v = lgamma(alpha + n) - lgamma(alpha) - (double)distinct * log(alpha) - counts;
    best = std::min(best, scaled(v));
  }
  return best + bits(2) + (Cost)distinct * each;
}

}  // namespace

namespace {

// Counts of N symbols that remember the highest one counted, so that their code reads no
// further (the counts above it are zero and cost nothing). Only the counts up to the highest
// are ever set, so only those are zeroed: a candidate whose values are few or small clears a
// few of them, not all N.
template <uint32_t N>
struct Counts {
  uint32_t c[N];
  uint32_t top = 0;
  void add(uint32_t i) {
    if (i >= top) {
      memset(c + top, 0, (size_t)(i + 1 - top) * sizeof c[0]);
      top = i + 1;
    }
    ++c[i];
  }
  Cost code(uint32_t K) const { return adaptive(c, top, K); }
};

// What the sampled values of one typed candidate add up to, for the codes typedCost weighs:
// values not blank fall into classes coded adaptively, with extra bits within a class.
struct ValueTally {
  Counts<2 * 33 * kTops> classes;
  Counts<65 * kTops> magnitudes;
  Counts<129> exponents;
  Counts<53> significants;  // of the numbers of no short decimal form: mantissa bits in use
  Counts<2 * kExactIntegers> exact;
  bool small = true, whole = true;  // every magnitude small; every number whole
  std::vector<uint64_t> seen;       // the integers, whole numbers and days
  std::vector<uint64_t> stored;     // the numbers as stored
  uint64_t largest = 0;             // of the integers' and whole numbers' magnitudes
  bool decimal = true;              // every number a few digits times a power of two or ten
  uint32_t K = 0, blank = 0, zeroAfter = 0, widest = 0, negative = 0;
  uint32_t firstDay = UINT32_MAX, lastDay = 0;
  uint32_t unusualDays = 0;  // valid days outside the usual years
  Cost extra = 0;
};

// Each tallies one value that is not blank; false when the type cannot hold it.
bool tallyLogical(const uint8_t *v, bool zeroFollows, ValueTally &t) {
  if (v[0] != 0x80 && v[0] != 0x81) return false;
  t.K = 2;
  t.classes.add(v[0] & 1);
  if (zeroFollows) ++t.zeroAfter;
  return true;
}

void tallyInteger(uint32_t type, const uint8_t *v, ValueTally &t) {
  const uint32_t raw = type == pdx::kTypeShort ? (uint32_t)(v[0] << 8 | v[1]) ^ 0x8000u
                                               : PdxRecord::decodeLong(v, false);
  const int64_t s = type == pdx::kTypeShort ? (int64_t)(int16_t)(uint16_t)raw : (int64_t)(int32_t)raw;
  // The magnitude by its class, then the rest of its bits.
  const uint64_t m = (uint64_t)(s < 0 ? -s : s);
  const uint32_t k = bitLength(m);
  t.K = type == pdx::kTypeShort ? 2 * 17 * kTops : 2 * 33 * kTops;
  t.classes.add((s < 0 ? t.K / 2 : 0) + magnitudeClass(m, k, t.extra));
  // Or, while every magnitude is small, each value a symbol of its own (counts and codes
  // repeat).
  if (m < kExactIntegers)
    t.exact.add((s < 0 ? kExactIntegers : 0) + m);
  else
    t.small = false;
  t.widest = std::max(t.widest, k);
  t.largest = std::max(t.largest, m);
  t.negative += s < 0 ? 1 : 0;
  t.seen.push_back((uint64_t)s);
}

// The classes of the usual days (1500 to 2500), of 8192 days each; a valid day outside them has
// a class of its own and costs its place among the format's other days.
const uint32_t kUsualDayClasses = 45;
const Cost kUnusualDay = 15365;  // ln(3652059 - 365608) in 1/1024 nat
// What a day of all the format's days costs, as a choice among them.
const Cost kAnyValidDay = 15473;  // ln(3652059) in 1/1024 nat

bool tallyDate(const uint8_t *v, ValueTally &t) {
  // Days of some two decades, then months of them.
  const uint32_t d = PdxRecord::decodeLong(v, false);
  if (!isValidDate(d) || d == kBlankLong) return false;
  t.firstDay = std::min(t.firstDay, d);
  t.lastDay = std::max(t.lastDay, d);
  t.seen.push_back(d);
  if (!isUsualDate(d)) {
    ++t.unusualDays;
    t.K = kUsualDayClasses + 1;
    t.classes.add(kUsualDayClasses);
    t.extra += kUnusualDay;
    return true;
  }
  t.K = std::max(t.K, kUsualDayClasses);
  t.classes.add((d - kFirstUsualDay) >> 13);
  t.magnitudes.add(((d - kFirstUsualDay) >> 8) & 31);
  t.extra += bits(8);
  return true;
}

bool tallyTimestamp(const uint8_t *v, ValueTally &t) {
  // Milliseconds from the start of year 1: a date as above, then a time of that day.
  const double d = PdxRecord::decodeNumber(v);
  const double day = floor(d / kMillisecondsPerDay);
  if (!(d == floor(d)) || !(day >= kFirstUsualDay && day <= kLastUsualDay)) return false;
  const uint32_t dn = (uint32_t)day, ms = (uint32_t)(d - day * kMillisecondsPerDay);
  t.K = 45;
  t.classes.add((dn - kFirstUsualDay) >> 13);
  t.magnitudes.add(((dn - kFirstUsualDay) >> 8) & 31);
  t.exponents.add(ms % 1000 == 0 ? (ms == 0 ? 0 : 1) : 2);
  t.extra += bits(8) + (ms == 0 ? 0 : ms % 1000 == 0 ? scaled(log(86400.0)) : scaled(log(86400000.0)));
  return true;
}

bool tallyTime(const uint8_t *v, ValueTally &t) {
  const uint32_t ms = PdxRecord::decodeLong(v, false);
  if (!isValidTime(ms) || ms == kBlankLong) return false;
  const bool seconds = ms % 1000 == 0;
  t.K = 48;
  t.classes.add((seconds ? 0 : 24) + ms / 3600000u);
  t.extra += seconds ? scaled(log(3600.0)) : scaled(log(3600000.0));
  return true;
}

bool tallyNumber(const uint8_t *v, ValueTally &t) {
  const double d = PdxRecord::decodeNumber(v);
  if (!isValidNumber(d)) return false;
  t.stored.push_back(pdx::getLE32(v) | (uint64_t)pdx::getLE32(v + 4) << 32);
  t.K = 2 * kScales;
  const uint32_t scale = decimalScale(d);
  t.classes.add((d < 0 ? kScales : 0) + scale);
  if (scale < kScales - 1) {
    const uint64_t m = (uint64_t)fabs(d * kPowers[scale] + (d < 0 ? -0.5 : 0.5));
    const uint32_t k = bitLength(m);
    t.magnitudes.add(magnitudeClass(m, k, t.extra));
    // Whole numbers may be coded as integers are.
    if (scale == 0 && m < kExactIntegers) t.exact.add((d < 0 ? kExactIntegers : 0) + m);
    t.small = t.small && scale == 0 && m < kExactIntegers;
    t.whole = t.whole && scale == 0;
    t.seen.push_back(d < 0 ? ~m : m);
    t.widest = std::max(t.widest, k);
    t.largest = std::max(t.largest, m);
    t.negative += d < 0 ? 1 : 0;
    return true;
  }
  t.whole = t.small = t.decimal = false;
  uint64_t b;
  memcpy(&b, &d, 8);
  const int e = (int)((b >> 52) & 0x7FF) - 1023;
  const uint64_t mantissa = b & 0xFFFFFFFFFFFFFull;
  uint32_t significant = 0;
  if (mantissa) {
    uint32_t tz = 0;
    while (!((mantissa >> tz) & 1)) ++tz;
    significant = 52 - tz;
  }
  const int clamped = std::max(-64, std::min(64, e));
  if (clamped != e) t.extra += bits(11);
  t.exponents.add(clamped + 64);
  // How many mantissa bits are in use, learnt as the values come: measurements use them all.
  t.significants.add(significant);
  t.extra += bits(significant);
  return true;
}

const uint32_t kRisingBits = 24;

// Integers in the order sampled, coded as the first and then each step from the one before, by
// its sign and magnitude class: cheap for keys and counters that rise, dear for any other. The
// values are stored with a negative one's bits inverted (tallyNumber), as the integers' are not.
Cost risingCost(const std::vector<uint64_t> &seen, uint32_t widest) {
  if (seen.size() < 2) return kInfiniteCost;
  Counts<2 * 65 * kTops> classes;
  Cost extra = bits(widest + 1);
  for (size_t i = 1; i < seen.size(); ++i) {
    const int64_t step = (int64_t)(seen[i] - seen[i - 1]);
    if (step == INT64_MIN) return kInfiniteCost;
    const uint64_t m = (uint64_t)(step < 0 ? -step : step);
    classes.add((step <= 0 ? 65 * kTops : 0) + magnitudeClass(m, bitLength(m), extra));
  }
  return classes.code(2 * 65 * kTops) + extra;
}

// The cheapest code of the tallied days of count sampled records, blanks aside, given the code of
// their classes.
Cost daysCost(Cost classes, uint32_t count, ValueTally &t) {
  // Days most of which lie outside the usual years are no dates: every small positive integer is
  // a day of the first centuries. A few far ones (a "no end" date) among usual ones are.
  const uint32_t dated = count - t.blank;
  if (2ull * t.unusualDays > dated) return kInfiniteCost;
  if (dated < kMinEvidence || t.seen.empty()) return classes;
  // Days spread evenly between two as a choice among that many, the bounds told first; days
  // that repeat as a list. Days that rise with the records (a table kept in the order of its
  // entries) as integers that rise: a date is never dearer than the long that holds the same
  // bytes. Before the lists, which sort the values.
  Cost values = std::min(classes, risingCost(t.seen, bitLength(t.lastDay)));
  const Cost day = scaled(log((double)(t.lastDay - t.firstDay) + 1.0));
  const Cost anyDay = t.unusualDays ? kAnyValidDay : scaled(log((double)(kLastUsualDay - kFirstUsualDay) + 1.0));
  values = std::min(values, bits(40) + std::min((Cost)dated * day, repeatsCost(t.seen, day)));
  return std::min(values, repeatsCost(t.seen, anyDay));
}

// The cheapest code of the tallied integers (or whole numbers) of count sampled records, blanks
// aside, given their code by classes (values). Integers spread evenly up to a bound cost less as
// a choice among that many, with their signs (the bound told in as many bits as it has): the
// classes of so wide a spread are many, and each costs the more to learn. Small integers may
// each be a symbol. A bound or a list needs values enough to be learnt from (the caller's test).
Cost integersCost(uint32_t type, uint32_t count, ValueTally &t, Cost values) {
  const Cost sign = adaptive2(t.negative, count - t.blank - t.negative);
  values = std::min(values, bits(t.widest) + sign + (Cost)(count - t.blank) * scaled(log((double)t.largest + 1.0)));
  if (t.small) values = std::min(values, t.exact.code(2 * kExactIntegers));
  // Whole numbers that repeat (a part number, a customer's, a year) as a growing list of those
  // seen, each new one in that many bits. Not for shorts, nor for longs of more than 16 bits:
  // their bytes would be a text's characters (a small short before a text's first two), and
  // the repeated codes of a text would pass for them.
  // IDs that rise from record to record (the samples keep the blocks' order) as the first value
  // and the steps between. Positive and of a first byte of 0x80 only (a long below 2^24, a
  // short below 2^8): the sorted keys of a text rise as well, and a code page's letters lie
  // from 0x80 on.
  const uint32_t risingBits = type == pdx::kTypeShort ? 8 : kRisingBits;
  if (t.negative == 0 && t.widest <= risingBits) values = std::min(values, sign + risingCost(t.seen, t.widest));
  const bool repeats = type == pdx::kTypeNumber || (type == pdx::kTypeLong && t.widest <= kRepeatedLongBits);
  if (repeats && !t.seen.empty()) values = std::min(values, bits(6) + sign + repeatsCost(t.seen, bits(t.widest)));
  return values;
}

// The cheapest code of the tallied values of a type, of count sampled records, blanks aside.
Cost valuesCost(uint32_t type, uint32_t count, ValueTally &t) {
  // Each type tallies only some of the codes; the others are empty and cost nothing.
  const bool number = type == pdx::kTypeNumber, stamp = type == pdx::kTypeTimestamp;
  Cost values = t.classes.code(t.K) + t.extra;
  if (number || stamp || type == pdx::kTypeDate) values += t.magnitudes.code(65 * kTops);
  if (number || stamp) values += t.exponents.code(129);
  if (number) values += t.significants.code(53);
  const bool learnt = count - t.blank >= kMinEvidence;
  if (learnt && (type == pdx::kTypeShort || type == pdx::kTypeLong || (type == pdx::kTypeNumber && t.whole)))
    values = integersCost(type, count, t, values);
  // Numbers of a few digits that repeat (a rate, a price) as a list, each new one at the mean
  // cost of a value.
  if (learnt && type == pdx::kTypeNumber && t.decimal && !t.whole && !t.stored.empty())
    values = std::min(values, repeatsCost(t.stored, values / (Cost)t.stored.size()));
  if (type == pdx::kTypeDate) values = daysCost(values, count, t);
  return values;
}

}  // namespace

PdxFieldModel::Cost PdxFieldModel::typedCost(uint32_t type, uint32_t off) const {
  const uint32_t w = typeWidth(type);
  if (w == 0 || off + w > L_) return kInfinite;
  if (type == pdx::kTypeBcd) return bcdCost(off);
  if (type != pdx::kTypeLogical && type != pdx::kTypeShort && type != pdx::kTypeLong && type != pdx::kTypeDate &&
      type != pdx::kTypeTime && type != pdx::kTypeNumber && type != pdx::kTypeTimestamp)
    return kInfinite;
  ValueTally t;
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t *v = at(r, off);
    if (allZero(v, w)) {
      ++t.blank;
      continue;
    }
    bool holds = true;
    switch (type) {
      case pdx::kTypeLogical: holds = tallyLogical(v, off + 1 < L_ && v[1] == 0, t); break;
      case pdx::kTypeShort: case pdx::kTypeLong: tallyInteger(type, v, t); break;
      case pdx::kTypeDate: holds = tallyDate(v, t); break;
      case pdx::kTypeTimestamp: holds = tallyTimestamp(v, t); break;
      case pdx::kTypeTime: holds = tallyTime(v, t); break;
      default: holds = tallyNumber(v, t); break;
    }
    if (!holds) return kInfinite;
  }
  // Logical values in nearly every record, each followed by a zero byte, are the high bytes of
  // small positive integers.
  if (type == pdx::kTypeLogical && count_ - t.blank >= kMinEvidence && t.zeroAfter == count_ - t.blank &&
      10ull * (count_ - t.blank) >= 9ull * count_)
    return kInfinite;
  return adaptive2(t.blank, count_ - t.blank) + valuesCost(type, count_, t);
}

Cost PdxFieldModel::bcdCost(uint32_t off) const {
  // A sign and scale byte, then 32 digits a nibble each (all complemented for a negative value):
  // the sign and the count of digits after the leading zeros by a class, the scale by its own
  // code, then the digits, the first of them not zero.
  uint32_t classes[2 * 33] = {0}, scales[64] = {0};
  uint32_t blank = 0;
  Cost extra = 0;
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t *v = at(r, off);
    if (allZero(v, pdx::kBcdWidth)) {
      ++blank;
      continue;
    }
    const bool negative = !(v[0] & 0x80);
    const uint8_t flip = negative ? 0xFF : 0x00;
    uint32_t digits = 0;
    for (uint32_t i = 1; i < pdx::kBcdWidth; ++i) {
      const uint8_t d = (uint8_t)(v[i] ^ flip);
      if ((d >> 4) > 9 || (d & 15) > 9) return kInfinite;
      if (digits == 0 && d) digits = 2 * (pdx::kBcdWidth - i) - (d >> 4 ? 0 : 1);
    }
    ++classes[(negative ? 33 : 0) + digits];
    ++scales[(v[0] ^ flip) & 0x3F];
    if (digits) extra += scaled(log(9.0) + (digits - 1) * log(10.0));
  }
  if (count_ - blank < kMinEvidence) return kInfinite;
  return adaptive2(blank, count_ - blank) + adaptive(classes, 2 * 33) + adaptive(scales, 64) + extra;
}

Cost PdxFieldModel::leaderCost(uint32_t off) const {
  // The leader of a memo, blob or graphic value: a block offset into the memo file (with the
  // value's index in its low byte), the value's length and a modification number.
  if (off + kMemoLeader > L_) return kInfinite;
  uint32_t index[256] = {0}, block[33] = {0}, length[33] = {0}, mod[17] = {0};
  uint32_t blank = 0;
  Cost extra = 0;
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t *v = at(r, off);
    if (allZero(v, kMemoLeader)) {
      ++blank;
      continue;
    }
    const uint32_t offset = pdx::getLE32(v), len = pdx::getLE32(v + 4), m = pdx::getLE16(v + 8);
    // A value short enough to be held in the record whole has no block: offset and
    // modification number 0.
    const bool inRecord = offset == 0 && m == 0 && len <= kMaxWidth;
    if ((offset & 0xF00) != 0 || ((offset >> 12) == 0 && !inRecord) || len == 0 || len >= (1u << 28))
      return kInfinite;
    const uint32_t kb = bitLength(offset >> 12), kl = bitLength(len), km = bitLength(m);
    ++index[offset & 0xFF];
    ++block[kb];
    ++length[kl];
    ++mod[km];
    extra += bits((kb > 1 ? kb - 1 : 0) + (kl > 1 ? kl - 1 : 0) + (km > 1 ? km - 1 : 0));
  }
  if (count_ - blank < kMinEvidence) return kInfinite;
  // Leaders in every record that point where a memo file's blocks lie are worth more than their
  // bits: unstructured bytes that pass as leaders are rare.
  return adaptive2(blank, count_ - blank) + adaptive(index, 256) + adaptive(block, 33) + adaptive(length, 33) +
         adaptive(mod, 17) + extra - (Cost)(count_ - blank) * kLeaderEvidence;
}

void PdxFieldModel::inlineMismatches(uint32_t leader, std::vector<uint32_t> &out) const {
  // A memo's inline text is the start of its value: the leader's length is the text's when the
  // text ends inside the field, and no less when the text fills it (no more, when the value has
  // no block of the memo file); a blank leader has no text.
  // Records that break this, for each inline width (the text's length in a record found from
  // the leader back, a column at a time).
  const uint32_t widest = std::min(leader, kMaxWidth - kMemoLeader);
  out.assign(widest + 1, 0);
  std::vector<uint32_t> run(count_, 0);
  for (uint32_t w = 1; w <= widest; ++w) {
    const uint32_t o = leader - w;
    for (uint32_t r = 0; r < count_; ++r) {
      const uint8_t *v = at(r, 0);
      run[r] = v[o] ? run[r] + 1 : 0;
      const uint32_t len = pdx::getLE32(v + leader + 4);
      const bool blankLeader = allZero(v + leader, kMemoLeader), inRecord = pdx::getLE32(v + leader) == 0;
      if (blankLeader ? run[r] != 0 : run[r] == w ? len < w || (inRecord && len > w) : len != run[r]) ++out[w];
    }
  }
}

uint8_t PdxFieldModel::bcdScale(uint32_t off) const {
  uint32_t scales[64] = {0};
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t *v = at(r, off);
    if (!allZero(v, pdx::kBcdWidth)) ++scales[(v[0] & 0x80 ? v[0] : (uint8_t)~v[0]) & 0x3F];
  }
  return (uint8_t)(std::max_element(scales, scales + 64) - scales);
}

PdxFieldModel::Cost PdxFieldModel::fieldCost(uint32_t type, uint32_t off, uint32_t width) const {
  if (width == 0 || off + width > L_) return kInfinite;
  switch (type) {
    case pdx::kTypeAlpha: return width <= kMaxWidth ? textCost(off, off + width) : kInfinite;
    case pdx::kTypeBytes: return width <= kMaxWidth ? bytesCost(off, off + width) + bytesFieldCost() : kInfinite;
    case pdx::kTypeMemo: {
      if (width < kMemoLeader || width > kMaxWidth) return kInfinite;
      const Cost leader = leaderCost(off + width - kMemoLeader);
      if (leader >= kInfinite) return kInfinite;
      if (width == kMemoLeader) return leader;
      std::vector<uint32_t> mismatches;
      inlineMismatches(off + width - kMemoLeader, mismatches);
      return leader + memoTextCost(off, off + width - kMemoLeader) + (Cost)mismatches[width - kMemoLeader] * kMismatch;
    }
    case pdx::kTypeAutoInc: return width == 4 ? typedCost(pdx::kTypeLong, off) : kInfinite;
    case pdx::kTypeCurrency: return width == 8 ? typedCost(pdx::kTypeNumber, off) : kInfinite;
    default: return typeWidth(type) == width ? typedCost(type, off) : kInfinite;
  }
}
