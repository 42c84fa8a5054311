// The record layout read from the sampled records as one whole (PdxFieldModel.h).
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

namespace {

typedef PdxFieldModel::Cost Cost;

const Cost kScale = 1024;               // costs are in 1/1024 nat
const Cost kFieldCost = 12 * kScale;    // what one more field costs
const Cost kBytesField = 12 * kScale;   // and more for a bytes field: tables seldom have them
const Cost kBytesPerRecord = 1420;      // and 2 bits a record: bytes are what no type explains
const Cost kTextLikeColumn = 16 * kScale;  // a bytes field's column that a text could hold
const Cost kViolation = 30 * kScale;    // a byte a text cannot hold, or a text opening inside one
const Cost kNumberLike = 2 * kScale;    // a text that opens like a number
const Cost kMismatch = 8 * kScale;      // a memo's inline text that its leader's length belies
const Cost kLeaderEvidence = kScale;    // what a sound memo leader saves beyond its bits
const uint32_t kMemoLeader = 10;        // offset into the memo file, length, modification number
const uint32_t kMaxWidth = 255;         // of a text, bytes or memo field
const uint32_t kMaxFields = 255;        // of a table
const uint64_t kMaxStates = 4u << 20;   // of the programme with a field count
const uint64_t kMaxCountWork = 72u << 20;  // widths weighed by the programme with a field count
const uint32_t kMinEvidence = 3;        // values not blank that a refined type needs
const uint32_t kMillisecondsPerDay = 86400000u;
const Cost kInfiniteCost = INT64_MAX / 4;

inline Cost scaled(double nats) { return (Cost)floor(nats * (double)kScale + 0.5); }
inline Cost bits(uint64_t n) { return (Cost)n * 710; }  // ln 2 in 1/1024 nat

// Code length of counts under an adaptive code of K symbols, each starting from a pseudo-count:
// what the values cost when their frequencies are learnt as they come. Codes of many symbols,
// few of which occur, start from a small pseudo-count.
// counts holds size entries; K symbols may occur (those of the zero counts included).
Cost adaptive(const uint32_t *counts, uint32_t size, uint32_t K) {
  const double a = K <= 2 ? 0.5 : 0.125;
  uint64_t n = 0;
  double v = 0.0;
  const double la = lgamma(a);
  for (uint32_t k = 0; k < size; ++k) {
    if (counts[k] == 0) continue;
    n += counts[k];
    v -= lgamma(counts[k] + a) - la;
  }
  if (n == 0) return 0;
  v += lgamma((double)n + K * a) - lgamma(K * a);
  return scaled(v);
}

Cost adaptive(const uint32_t *counts, uint32_t K) { return adaptive(counts, K, K); }

Cost adaptive2(uint32_t a, uint32_t b) {
  const uint32_t c[2] = {a, b};
  return adaptive(c, 2);
}

// The counts of a column's 256 byte values, with the set of those counted, so that their code
// and their clearing read only the values that occur (a column of few records holds few).
class ByteCounts {
 public:
  void add(uint8_t b) {
    if (c_[b]++ == 0) seen_[b >> 6] |= 1ull << (b & 63);
  }
  uint32_t operator[](uint8_t b) const { return c_[b]; }
  void drop(uint8_t b) {
    c_[b] = 0;
    seen_[b >> 6] &= ~(1ull << (b & 63));
  }
  void clear() {
    for (uint32_t w = 0; w < 4; ++w)
      for (uint64_t m = seen_[w]; m; m &= m - 1) c_[w * 64 + (uint32_t)__builtin_ctzll(m)] = 0;
    seen_[0] = seen_[1] = seen_[2] = seen_[3] = 0;
  }
  // adaptive() of the counts of the values from 1 to 255, of K symbols: the same sums, in the
  // same order.
  Cost codeOfNonZero(uint32_t K) const {
    const double a = K <= 2 ? 0.5 : 0.125;
    const double la = lgamma(a);
    uint64_t n = 0;
    double v = 0.0;
    for (uint32_t w = 0; w < 4; ++w)
      for (uint64_t m = seen_[w] & (w ? ~0ull : ~1ull); m; m &= m - 1) {
        const uint32_t k = c_[w * 64 + (uint32_t)__builtin_ctzll(m)];
        n += k;
        v -= lgamma(k + a) - la;
      }
    if (n == 0) return 0;
    v += lgamma((double)n + K * a) - lgamma(K * a);
    return scaled(v);
  }

 private:
  uint32_t c_[256] = {0};
  uint64_t seen_[4] = {0};
};

bool allZero(const uint8_t *v, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (v[i]) return false;
  return true;
}

uint32_t bitLength(uint64_t v) { return v ? 64u - (uint32_t)__builtin_clzll(v) : 0u; }

// Numbers as people type them, or as a binary fraction holds them: an integer of a few digits
// times a power of two or ten. The scales tried, halves to 64ths before tenths (0.375 is 3/8,
// not 375/1000), the last standing for none of them.
const double kPowers[] = {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 10.0, 100.0, 1000.0, 10000.0, 0.001};
const uint32_t kThousands = 11;  // the scale of whole thousands, undone by a product
const uint32_t kScales = 13;

uint32_t decimalScale(double d) {
  for (uint32_t k = 0; k + 1 < kScales; ++k) {
    volatile double m = d * kPowers[k];
    if (!(fabs(m) < 9007199254740992.0)) continue;
    volatile double whole = floor(m + 0.5);
    volatile double back = k == kThousands ? whole * 1000.0 : whole / kPowers[k];
    if (back == d) return k;
  }
  return kScales - 1;
}

// A magnitude of k bits is coded by its class (k and the bits after its leading one, kTops of
// them) and the bits below those, uniform.
const uint32_t kTopBits = 2, kTops = 1u << kTopBits;
uint32_t magnitudeClass(uint64_t m, uint32_t k, Cost &extra) {
  if (k <= kTopBits + 1) {
    extra += bits(k > 1 ? k - 1 : 0);
    return k * kTops;
  }
  extra += bits(k - 1 - kTopBits);
  return k * kTops + ((uint32_t)(m >> (k - 1 - kTopBits)) & (kTops - 1));
}

// Longs of at most this many bits may be coded as values that repeat.
const uint32_t kRepeatedLongBits = 16;

// Integer magnitudes below this may be coded each as a symbol of its own.
const uint32_t kExactIntegers = 256;

uint32_t typeWidth(uint32_t type) { return type == pdx::kTypeBcd ? pdx::kBcdWidth : pdx::fixedLength(type); }

// The typed kinds the programme places; 8-byte numbers, longs and BCD-like bytes are refined
// afterwards.
const uint32_t kTypedKinds[] = {pdx::kTypeLogical, pdx::kTypeShort, pdx::kTypeDate, pdx::kTypeTime,
                                pdx::kTypeLong, pdx::kTypeNumber, pdx::kTypeTimestamp, pdx::kTypeBcd};

const uint32_t kTextSymbols = 224;  // the bytes from 0x20

}  // namespace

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
// further (the counts above it are zero and cost nothing).
template <uint32_t N>
struct Counts {
  uint32_t c[N] = {0};
  uint32_t top = 0;
  void add(uint32_t i) {
    ++c[i];
    if (i >= top) top = i + 1;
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

bool tallyDate(const uint8_t *v, ValueTally &t) {
  // Days of some two decades, then months of them.
  const uint32_t d = PdxRecord::decodeLong(v, false);
  if (!isUsualDate(d) || d == kBlankLong) return false;
  t.K = 45;
  t.classes.add((d - kFirstUsualDay) >> 13);
  t.magnitudes.add(((d - kFirstUsualDay) >> 8) & 31);
  t.extra += bits(8);
  t.firstDay = std::min(t.firstDay, d);
  t.lastDay = std::max(t.lastDay, d);
  t.seen.push_back(d);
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

// The cheapest code of the tallied values of a type, of count sampled records, blanks aside.
Cost valuesCost(uint32_t type, uint32_t count, ValueTally &t) {
  // Each type tallies only some of the codes; the others are empty and cost nothing.
  const bool number = type == pdx::kTypeNumber, stamp = type == pdx::kTypeTimestamp;
  Cost values = t.classes.code(t.K) + t.extra;
  if (number || stamp || type == pdx::kTypeDate) values += t.magnitudes.code(65 * kTops);
  if (number || stamp) values += t.exponents.code(129);
  if (number) values += t.significants.code(53);
  // Integers spread evenly up to a bound cost less as a choice among that many, with their signs
  // (the bound told in as many bits as it has), and days spread evenly between two as a choice
  // among that many, the bounds told first: the classes of so wide a spread are many, and each
  // costs the more to learn. Small integers may each be a symbol; days that repeat, a list
  // (below). A bound or a list needs values enough to be learnt from.
  const bool learnt = count - t.blank >= kMinEvidence;
  if (learnt && (type == pdx::kTypeShort || type == pdx::kTypeLong || (type == pdx::kTypeNumber && t.whole))) {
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
  }
  // Numbers of a few digits that repeat (a rate, a price) as a list, each new one at the mean
  // cost of a value.
  if (learnt && type == pdx::kTypeNumber && t.decimal && !t.whole && !t.stored.empty())
    values = std::min(values, repeatsCost(t.stored, values / (Cost)t.stored.size()));
  // Days that rise with the records (a table kept in the order of its entries) as integers that
  // rise: a date is never dearer than the long that holds the same bytes. Before the lists below,
  // which sort the values.
  if (learnt && type == pdx::kTypeDate && !t.seen.empty())
    values = std::min(values, risingCost(t.seen, bitLength(t.lastDay)));
  if (learnt && t.firstDay <= t.lastDay) {
    const Cost day = scaled(log((double)(t.lastDay - t.firstDay) + 1.0));
    const Cost anyDay = scaled(log((double)(kLastUsualDay - kFirstUsualDay) + 1.0));
    values = std::min(values, bits(40) + std::min((Cost)(count - t.blank) * day, repeatsCost(t.seen, day)));
    values = std::min(values, repeatsCost(t.seen, anyDay));
  }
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

namespace {

// The cheapest state of a window of offsets that slides forward, the earliest of equals first:
// a queue of offsets whose values rise from front to back, each offset pushed at most once.
class WindowMin {
 public:
  explicit WindowMin(size_t capacity) : offset_(capacity), value_(capacity) {}
  void push(uint32_t o, Cost v) {
    while (tail_ > head_ && value_[tail_ - 1] > v) --tail_;
    offset_[tail_] = o;
    value_[tail_] = v;
    ++tail_;
  }
  void dropBefore(uint32_t first) {
    while (head_ < tail_ && offset_[head_] < first) ++head_;
  }
  bool empty() const { return head_ == tail_; }
  uint32_t offset() const { return offset_[head_]; }
  Cost value() const { return value_[head_]; }

 private:
  std::vector<uint32_t> offset_;
  std::vector<Cost> value_;
  size_t head_ = 0, tail_ = 0;
};

// The field that reaches an offset: the cheapest, and of equals the one from the earliest
// offset, then the first kind (typed kinds in their order, text, memo, bytes).
struct Candidate {
  Cost cost = PdxFieldModel::kInfinite;
  uint32_t from = UINT32_MAX, rank = UINT32_MAX, type = 0, width = 0;
  void offer(Cost c, uint32_t o, uint32_t r, uint32_t t, uint32_t w) {
    if (c < cost || (c == cost && (o < from || (o == from && r < rank)))) *this = Candidate{c, o, r, t, w};
  }
};

}  // namespace

PdxFieldModel::CoverCosts PdxFieldModel::coverCosts(uint32_t from, uint32_t span) const {
  CoverCosts c;
  c.from = from;
  c.span = span;
  const size_t kinds = sizeof kTypedKinds / sizeof kTypedKinds[0];
  c.typed.resize(kinds * span);
  for (size_t k = 0; k < kinds; ++k)
    for (uint32_t o = 0; o < span; ++o) c.typed[k * span + o] = typedCost(kTypedKinds[k], from + o);
  c.leaders.resize(hints_.memoFile ? span : 0);
  c.mismatches.resize(c.leaders.size());
  for (uint32_t o = 0; o < c.leaders.size(); ++o) {
    c.leaders[o] = leaderCost(from + o);
    if (c.leaders[o] < kInfinite) inlineMismatches(from + o, c.mismatches[o]);
  }
  // A text's or a bytes field's cost is a part that its first column fixes plus a part that its
  // end fixes, so that the cheapest of all widths is the cheapest of a window of openings.
  c.textOpen.resize(span);
  c.textClose.resize(span + 1);
  for (uint32_t o = 0; o < span; ++o)
    c.textOpen[o] = textFirst_[from + o] - textPrefix_[from + o + 1] - reopenPrefix_[from + o + 1];
  for (uint32_t e = 0; e <= span; ++e) c.textClose[e] = textPrefix_[from + e] + reopenPrefix_[from + e];
  return c;
}

void PdxFieldModel::coverRow(const CoverCosts &c, const Cost *here, Cost *to, uint32_t left, Last *lastOf) const {
  // Every field from a state of here to the offset it ends at, the cheapest kept in to. With a
  // field count (left fields still to place), a state is left only when the fields left can
  // still fit the bytes left. Without one, to is here: each offset is final before any field
  // leaves it, as every field is at least a byte wide.
  const uint32_t span = c.span, from = c.from;
  const size_t kinds = sizeof kTypedKinds / sizeof kTypedKinds[0];
  auto leaves = [&](uint32_t o) {
    return here[o] < kInfinite && (!left || (span - o >= left && (uint64_t)(span - o) <= (uint64_t)left * kMaxWidth));
  };
  WindowMin texts(span), bytes(span);
  for (uint32_t e = 1; e <= span; ++e) {
    if (leaves(e - 1)) {
      texts.push(e - 1, here[e - 1] + c.textOpen[e - 1]);
      bytes.push(e - 1, here[e - 1] - bytesPrefix_[from + e - 1]);
    }
    const uint32_t first = e > kMaxWidth ? e - kMaxWidth : 0;
    texts.dropBefore(first);
    bytes.dropBefore(first);
    if (left > 1 && span - e < left - 1) continue;
    Candidate best;
    for (size_t t = 0; t < kinds; ++t) {
      const uint32_t w = typeWidth(kTypedKinds[t]);
      if (w == 0 || w > e || !leaves(e - w)) continue;
      const Cost typed = c.typed[t * span + e - w];
      if (typed < kInfinite) best.offer(here[e - w] + typed + kFieldCost, e - w, (uint32_t)t, kTypedKinds[t], w);
    }
    if (!texts.empty())
      best.offer(texts.value() + c.textClose[e] + kFieldCost, texts.offset(), (uint32_t)kinds, pdx::kTypeAlpha,
                 e - texts.offset());
    if (e >= kMemoLeader && !c.leaders.empty() && c.leaders[e - kMemoLeader] < kInfinite) {
      // A memo field ends with its leader; the text before it, held in the record, may be
      // of any width the leader's records allow.
      const uint32_t lead = e - kMemoLeader;
      const std::vector<uint32_t> &mismatches = c.mismatches[lead];
      const uint32_t widest = std::min<uint32_t>(std::min(lead, kMaxWidth - kMemoLeader), (uint32_t)mismatches.size() - 1);
      for (uint32_t o = lead - widest; o <= lead; ++o)
        if (leaves(o))
          best.offer(here[o] + c.leaders[lead] + memoTextCost(from + o, from + lead) +
                         (Cost)mismatches[lead - o] * kMismatch + kFieldCost,
                     o, (uint32_t)kinds + 1, pdx::kTypeMemo, e - o);
    }
    if (!bytes.empty())
      best.offer(bytes.value() + bytesPrefix_[from + e] + bytesFieldCost() + kFieldCost, bytes.offset(),
                 (uint32_t)kinds + 2, pdx::kTypeBytes, e - bytes.offset());
    if (best.cost < to[e]) {
      to[e] = best.cost;
      lastOf[e] = Last{(uint8_t)best.type, (uint8_t)best.width};
    }
  }
}

bool PdxFieldModel::bestCover(uint32_t from, uint32_t count, std::vector<Choice> &out, Cost *total) const {
  out.clear();
  if (from > L_) return false;
  const uint32_t span = L_ - from;
  // With a field count the programme keeps a row of states per count: the cheapest way to cover
  // the first o bytes with k fields. Only the last row's costs are kept, and each state's last
  // field in two bytes, so that a table of the format's most fields and bytes stays within some
  // megabytes.
  const uint32_t rows = count ? count + 1 : 1;
  if (count > span || count > kMaxFields || (uint64_t)rows * (span + 1) > kMaxStates) return false;
  // A count whose programme would weigh more widths than a table of the format's widest records
  // with a few dozen fields is left to the data.
  const uint64_t widths = (uint64_t)std::min(span, kMaxWidth) * (hints_.memoFile ? 2 : 1);
  if (count && (uint64_t)rows * (span + 1) * widths > kMaxCountWork) return false;
  const CoverCosts costs = coverCosts(from, span);
  std::vector<Cost> here(span + 1, kInfinite), there(span + 1, kInfinite);
  std::vector<Last> how((size_t)rows * (span + 1));
  here[0] = 0;
  if (!count) coverRow(costs, here.data(), here.data(), 0, how.data());
  for (uint32_t k = 0; k < count; ++k) {
    std::fill(there.begin(), there.end(), kInfinite);
    coverRow(costs, here.data(), there.data(), count - k, how.data() + (size_t)(k + 1) * (span + 1));
    here.swap(there);
  }
  // Back from the end along the choices.
  if (here[span] >= kInfinite) return false;
  if (total) *total = here[span];
  uint32_t k = count, o = span;
  while (o > 0) {
    const Last c = how[(size_t)k * (span + 1) + o];
    if (c.width == 0 || c.width > o || (count && k == 0)) return false;
    out.push_back(Choice{c.type, c.width});
    o -= c.width;
    if (count) --k;
  }
  std::reverse(out.begin(), out.end());
  return true;
}

namespace {

// The class of a character: capital, small letter, digit, space, other ASCII, a letter of the
// code page (0x80 and up).
int charClass(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return 0;
  if (c >= 'a' && c <= 'z') return 1;
  if (c >= '0' && c <= '9') return 2;
  if (c == ' ') return 3;
  return c >= 0x80 ? 5 : 4;
}
const int kClasses = 6;

double entropy(const std::vector<uint32_t> &counts, uint32_t n) {
  double h = 0.0;
  for (uint32_t c : counts)
    if (c) h -= (double)c / n * log((double)c / n);
  return h;
}

// The class that nine in ten of n characters have, or -1.
int dominant(const uint32_t *c, uint32_t n) {
  int best = 0;
  for (int k = 1; k < kClasses; ++k)
    if (c[k] > c[best]) best = k;
  return n && 10ull * c[best] >= 9ull * n ? best : -1;
}

}  // namespace

bool PdxFieldModel::bordersAt(uint32_t q) const {
  // Two texts meet at column q when nine in ten of the characters on either side are of classes
  // that one text does not put side by side: digits before letters (a postal code before a
  // state), two capitals or more before digits (a state
  // before its postal code; a single letter before digits is a code such as "K100007"), ASCII
  // beside letters of the code page; or where a capitalised word opens after no small letter (a
  // state before its city). Neither side may be the same in nearly every record, but for the
  // word after digits.
  uint32_t twoBefore[kClasses] = {0}, before[kClasses] = {0}, here[kClasses] = {0}, after[kClasses] = {0};
  uint32_t afterCount = 0, twoBeforeCount = 0, n = 0;
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t *v = at(r, 0);
    if (!v[q - 1] || !v[q]) continue;
    ++before[charClass(v[q - 1])];
    ++here[charClass(v[q])];
    if (q + 1 < L_ && v[q + 1]) {
      ++after[charClass(v[q + 1])];
      ++afterCount;
    }
    if (q >= 2 && v[q - 2]) {
      ++twoBefore[charClass(v[q - 2])];
      ++twoBeforeCount;
    }
    ++n;
  }
  if (n < 2 * kMinEvidence || !variedAt(q - 1)) return false;
  const int b = dominant(before, n), h = dominant(here, n);
  if (b < 0 || h < 0) return false;
  const bool letterHere = h == 0 || h == 1, letterBefore = b == 0 || b == 1;
  // Varied digits before a word, even one that opens alike in nearly every record: an area code
  // before its country.
  if (b == 2 && (letterHere || h == 5)) return true;
  if (!variedAt(q)) return false;
  if (b == 0 && h == 2 && dominant(twoBefore, twoBeforeCount) == 0) return true;
  if ((b == 5 && letterHere) || (letterBefore && h == 5)) return true;
  return h == 0 && b != 1 && dominant(after, afterCount) == 1;
}

bool PdxFieldModel::variedAt(uint32_t q) const {
  std::vector<uint32_t> c(256, 0);
  uint32_t n = 0;
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t v = *at(r, q);
    if (v) {
      ++c[v];
      ++n;
    }
  }
  return n && entropy(c, n) >= 0.5;
}

bool PdxFieldModel::independentAt(uint32_t q) const {
  std::vector<uint32_t> left(256, 0), right(256, 0);
  std::vector<uint32_t> pairs;
  for (uint32_t r = 0; r < count_; ++r) {
    const uint8_t *v = at(r, 0);
    if (!v[q - 1] || !v[q]) continue;
    ++left[v[q - 1]];
    ++right[v[q]];
    pairs.push_back((uint32_t)v[q - 1] << 8 | v[q]);
  }
  const uint32_t n = (uint32_t)pairs.size();
  if (n < 2 * kMinEvidence) return false;
  std::sort(pairs.begin(), pairs.end());
  std::vector<uint32_t> joint;
  for (size_t i = 0; i < pairs.size();) {
    size_t j = i;
    while (j < pairs.size() && pairs[j] == pairs[i]) ++j;
    joint.push_back((uint32_t)(j - i));
    i = j;
  }
  const double hl = entropy(left, n), hr = entropy(right, n);
  if (hl < 0.5 || hr < 0.5) return false;
  const double mutual = hl + hr - entropy(joint, n);
  return mutual < 0.5 * std::min(hl, hr);
}

void PdxFieldModel::splitTexts(std::vector<Choice> &fields, uint32_t from) const {
  std::vector<Choice> out;
  std::vector<std::pair<uint32_t, Choice>> work;  // (offset, field), last first
  uint32_t off = from;
  for (const Choice &c : fields) {
    work.push_back({off, c});
    off += c.width;
  }
  std::reverse(work.begin(), work.end());
  while (!work.empty()) {
    const uint32_t s = work.back().first;
    const Choice c = work.back().second;
    work.pop_back();
    // Only a text whose values fill its first columns can hide a border: elsewhere the zero
    // padding shows it. Those columns are the places to cut.
    uint32_t full = 0, nonBlank = 0;
    for (uint32_t r = 0; r < count_; ++r) nonBlank += allZero(at(r, s), c.width) ? 0 : 1;
    if (c.type == pdx::kTypeAlpha && nonBlank >= kMinEvidence)
      while (full + 1 < c.width && 100ull * nonZero_[s + full] >= 97ull * nonBlank) ++full;
    uint32_t cut = 0;
    for (uint32_t p = 1; p <= full && !cut; ++p)
      if (bordersAt(s + p)) cut = p;
    if (cut == 0) {
      out.push_back(c);
      continue;
    }
    work.push_back({s + cut, Choice{pdx::kTypeAlpha, c.width - cut}});
    work.push_back({s, Choice{pdx::kTypeAlpha, cut}});
  }
  fields.swap(out);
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
