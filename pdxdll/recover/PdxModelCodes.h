// What the files of the field model (PdxFieldModel.h) share: the costs of its code in 1/1024
// nat, the adaptive code of counts, the byte counts of a column, and the classes that integers,
// numbers and scales are coded by.
#pragma once

#include <math.h>
#include <stdint.h>

#include "PdxFieldModel.h"
#include "PdxLayout.h"

namespace pdxmodel {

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

// lgamma(k + a) for the two pseudo-counts a of the codes below, from a table for the counts a
// sample of records gives (the values lgamma gives, worked out once), else from lgamma.
const uint32_t kTabledCounts = 512;
struct CountGammas {
  double half[kTabledCounts], eighth[kTabledCounts];
  CountGammas() {
    for (uint32_t k = 0; k < kTabledCounts; ++k) {
      half[k] = lgamma(k + 0.5);
      eighth[k] = lgamma(k + 0.125);
    }
  }
};

inline double lgammaOfCount(uint32_t k, double a) {
  static const CountGammas g;
  if (k < kTabledCounts && (a == 0.5 || a == 0.125)) return a == 0.5 ? g.half[k] : g.eighth[k];
  return lgamma(k + a);
}

// Code length of counts under an adaptive code of K symbols, each starting from a pseudo-count:
// what the values cost when their frequencies are learnt as they come. Codes of many symbols,
// few of which occur, start from a small pseudo-count.
// counts holds size entries; K symbols may occur (those of the zero counts included).
inline Cost adaptive(const uint32_t *counts, uint32_t size, uint32_t K) {
  const double a = K <= 2 ? 0.5 : 0.125;
  uint64_t n = 0;
  double v = 0.0;
  const double la = lgammaOfCount(0, a);
  for (uint32_t k = 0; k < size; ++k) {
    if (counts[k] == 0) continue;
    n += counts[k];
    v -= lgammaOfCount(counts[k], a) - la;
  }
  if (n == 0) return 0;
  v += lgamma((double)n + K * a) - lgamma(K * a);
  return scaled(v);
}

inline Cost adaptive(const uint32_t *counts, uint32_t K) { return adaptive(counts, K, K); }

inline Cost adaptive2(uint32_t a, uint32_t b) {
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
    const double la = lgammaOfCount(0, a);
    uint64_t n = 0;
    double v = 0.0;
    for (uint32_t w = 0; w < 4; ++w)
      for (uint64_t m = seen_[w] & (w ? ~0ull : ~1ull); m; m &= m - 1) {
        const uint32_t k = c_[w * 64 + (uint32_t)__builtin_ctzll(m)];
        n += k;
        v -= lgammaOfCount(k, a) - la;
      }
    if (n == 0) return 0;
    v += lgamma((double)n + K * a) - lgamma(K * a);
    return scaled(v);
  }

 private:
  uint32_t c_[256] = {0};
  uint64_t seen_[4] = {0};
};

inline bool allZero(const uint8_t *v, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (v[i]) return false;
  return true;
}

inline uint32_t bitLength(uint64_t v) { return v ? 64u - (uint32_t)__builtin_clzll(v) : 0u; }

// Numbers as people type them, or as a binary fraction holds them: an integer of a few digits
// times a power of two or ten. The scales tried, halves to 64ths before tenths (0.375 is 3/8,
// not 375/1000), the last standing for none of them.
const double kPowers[] = {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 10.0, 100.0, 1000.0, 10000.0, 0.001};
const uint32_t kThousands = 11;  // the scale of whole thousands, undone by a product
const uint32_t kScales = 13;

inline uint32_t decimalScale(double d) {
  // Below 2^-20 every scaled value rounds to 0, and from 2^64 on none is below 2^53 (the least
  // scale is a thousandth): no scale gives such a number back but 0 itself.
  if ((d != 0.0 && fabs(d) < 0x1p-20) || fabs(d) >= 0x1p64) return kScales - 1;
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
inline uint32_t magnitudeClass(uint64_t m, uint32_t k, Cost &extra) {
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

inline uint32_t typeWidth(uint32_t type) { return type == pdx::kTypeBcd ? pdx::kBcdWidth : pdx::fixedLength(type); }

// The typed kinds the programme places; 8-byte numbers, longs and BCD-like bytes are refined
// afterwards.
const uint32_t kTypedKinds[] = {pdx::kTypeLogical, pdx::kTypeShort, pdx::kTypeDate, pdx::kTypeTime,
                                pdx::kTypeLong, pdx::kTypeNumber, pdx::kTypeTimestamp, pdx::kTypeBcd};

const uint32_t kTextSymbols = 224;  // the bytes from 0x20

}  // namespace pdxmodel
