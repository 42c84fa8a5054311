// What pass 3's text search counts in the record windows of one length, column by column: the
// properties of each byte (ByteBits), and the count of each property at each record offset
// (Columns, added up by ColumnCounter); and the text fields as those counts settle them.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "PdxField.h"

namespace pdxlayout {

inline bool printable(uint8_t c) { return c >= 32 && c <= 127; }

// The properties of a byte of a record window that the column counts add up, one bit each.
// Two look at a neighbour: a printable byte before another printable one, and a printable byte
// after a zero byte; a window's last and first byte drop them, their neighbour lies outside.
enum ByteBits : uint8_t {
  kNonZero = 1 << 0,
  kDigit = 1 << 1,
  kLetter = 1 << 2,
  kOther = 1 << 3,         // neither printable nor zero
  kTwoPrintable = 1 << 4,  // printable, and so is the next byte
  kOpening = 1 << 5,       // printable after a zero byte
  kControl = 1 << 6,       // 1 to 31
  kLowHigh = 1 << 7,       // 0x80 to 0xBF
};

// The bits that a byte's own value gives, for each of the 256.
struct OwnBits {
  uint8_t of[256];
  OwnBits() {
    for (uint32_t v = 0; v < 256; ++v) {
      const uint8_t b = (uint8_t)v;
      uint8_t bits = 0;
      if (b != 0) bits |= kNonZero;
      if (b >= '0' && b <= '9') bits |= kDigit;
      if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') bits |= kLetter;
      if (!printable(b) && b != 0) bits |= kOther;
      if (b >= 1 && b < 32) bits |= kControl;
      if (b >= 0x80 && b < 0xC0) bits |= kLowHigh;
      of[v] = bits;
    }
  }
};

inline uint8_t byteBits(const uint8_t *window, uint32_t n, uint32_t q) {
  static const OwnBits own;
  const uint8_t b = window[q];
  uint8_t bits = own.of[b];
  if (printable(b) && q + 1 < n && printable(window[q + 1])) bits |= kTwoPrintable;
  if (printable(b) && q > 0 && window[q - 1] == 0) bits |= kOpening;
  return bits;
}

// byteBits of the positions from to limit (limit <= n, from > 0), without a branch a byte but
// for the last, whose next byte may lie past the window.
inline void byteBitsOf(const uint8_t *window, uint32_t n, uint32_t from, uint32_t limit, uint8_t *out) {
  static const OwnBits own;
  static const struct Printable {
    uint8_t of[256];
    Printable() {
      for (uint32_t v = 0; v < 256; ++v) of[v] = printable((uint8_t)v) ? 1 : 0;
    }
  } printableByte;
  if (limit <= from) return;
  for (uint32_t q = from; q + 1 < limit; ++q) {
    const uint8_t b = window[q];
    const uint8_t p = printableByte.of[b];
    *out++ = (uint8_t)(own.of[b] | (p & printableByte.of[window[q + 1]]) << 4 | (p & (window[q - 1] == 0)) << 5);
  }
  *out = byteBits(window, n, limit - 1);
}

// Each bit of a byte spread to a byte of its own (bit i to the low bit of byte i), so that one
// addition counts all eight.
inline uint64_t spreadBits(uint32_t bits) {
  const uint64_t picked = (bits * 0x0101010101010101ull) & 0x8040201008040201ull;  // bit i of byte i
  return ((picked + 0x7F7F7F7F7F7F7F7Full) >> 7) & 0x0101010101010101ull;
}

// Column counts over the record windows of one length: how many windows hold a printable byte,
// and how many a byte that is neither printable nor zero, at each record offset.
struct Columns {
  uint32_t windows = 0;
  // Windows whose byte at an offset is not zero; is neither printable nor zero; opens two
  // printable bytes; is printable after a zero byte (a text begins there, after the padding of
  // the field before it: inside one text this never happens); is a digit; a letter; a control
  // byte (1 to 31); a byte from 0x80 to 0xBF.
  std::vector<uint32_t> nonZero, other, twoLetters, opening, digits, alphabetic, control, lowHigh;

  // Most windows hold a byte here that no text holds.
  bool notText(uint32_t j) const { return 2ull * other[j] > windows; }
  // Text opens here in a good share of the windows.
  bool opens(uint32_t j) const { return opening[j] >= 2 && 20ull * opening[j] >= windows; }
  // Text opens here now and then: inside a run of text and zeros that is enough to tell where one
  // field ends and the next begins.
  bool opensSometimes(uint32_t j) const { return opening[j] >= 2 && 100ull * opening[j] >= windows; }
  // Fields that every record fills to the last byte leave no zero between them; three columns of
  // digits followed by a column of letters, all filled in nearly every record, are such a border
  // (a postal code before a state's letters). Letters followed by digits are not: codes such as
  // "K100007" are one field.
  bool filled(uint32_t j) const { return 20ull * nonZero[j] >= 19ull * windows; }
  bool mostly(const std::vector<uint32_t> &c, uint32_t j) const { return 10ull * c[j] >= 9ull * windows; }
  bool border(uint32_t j) const {
    if (j < 3 || !filled(j) || !mostly(alphabetic, j)) return false;
    for (uint32_t k = j - 3; k < j; ++k)
      if (!filled(k) || !mostly(digits, k)) return false;
    return true;
  }
  bool splits(uint32_t j) const { return opensSometimes(j) || border(j); }
  // Most of the values that are not blank here open with two printable bytes; a number's high
  // byte followed by zeros looks like a text of one letter.
  bool letters(uint32_t j) const { return 2ull * twoLetters[j] >= nonZero[j] && nonZero[j] > 0; }
};

// The counts of Columns in the order of the ByteBits that they add up.
std::vector<uint32_t> Columns::*const kCountOfBit[8] = {&Columns::nonZero, &Columns::digits,     &Columns::alphabetic,
                                                        &Columns::other,   &Columns::twoLetters, &Columns::opening,
                                                        &Columns::control, &Columns::lowHigh};

// Adds the windows of one length into its Columns: the eight counts of an offset are bytes of
// one 64-bit word, carried into the Columns before a byte can overflow (the first carry sets
// them).
class ColumnCounter {
 public:
  void start(Columns &columns, uint32_t L) {
    columns_ = &columns;
    columns.windows = 0;
    for (std::vector<uint32_t> Columns::*count : kCountOfBit) (columns.*count).resize(L);
    packed_.resize(L);  // all zero after each carry
    pending_ = 0;
    carried_ = false;
  }
  // count windows laid end to end, whose byte bits begin at bits.
  void add(const uint8_t *bits, uint32_t count) {
    const uint32_t L = (uint32_t)packed_.size();
    while (count > 0) {
      const uint32_t now = std::min(count, kMostPending - pending_);
      addWindows(bits, now);
      bits += (size_t)now * L;
      count -= now;
      columns_->windows += now;
      pending_ += now;
      if (pending_ == kMostPending) carry();
    }
  }
  void finish() { carry(); }

 private:
  static const uint32_t kMostPending = 255;

  void addWindows(const uint8_t *bits, uint32_t count) {
    uint64_t *packed = packed_.data();
    const uint32_t L = (uint32_t)packed_.size();
    if (L == 1) {
      uint64_t sum = 0;
      for (uint32_t w = 0; w < count; ++w) sum += spreadBits(bits[w] & ~(kOpening | kTwoPrintable));
      packed[0] += sum;
      return;
    }
    for (uint32_t w = 0; w < count; ++w, bits += L) {
      packed[0] += spreadBits(bits[0] & ~kOpening);
      for (uint32_t j = 1; j + 1 < L; ++j) packed[j] += spreadBits(bits[j]);
      packed[L - 1] += spreadBits(bits[L - 1] & ~kTwoPrintable);
    }
  }
  void carry() {
    for (int lane = 0; lane < 8; ++lane) {
      uint32_t *c = ((*columns_).*kCountOfBit[lane]).data();
      const int shift = 8 * lane;
      if (carried_) {
        for (size_t j = 0; j < packed_.size(); ++j) c[j] += packed_[j] >> shift & 0xFF;
      } else {
        for (size_t j = 0; j < packed_.size(); ++j) c[j] = packed_[j] >> shift & 0xFF;
      }
    }
    std::fill(packed_.begin(), packed_.end(), 0);
    pending_ = 0;
    carried_ = true;
  }

  Columns *columns_ = nullptr;
  std::vector<uint64_t> packed_;
  uint32_t pending_ = 0;
  bool carried_ = false;
};

// The lists settleTextFields works in, kept from one length to the next.
struct SettleRoom {
  PdxFieldList settled, kept, found;
  std::vector<uint8_t> held;
};

// Text fields as the columns confirm them: each ends before a column that no text holds or where
// another text opens, is at most 255 bytes long and opens with letters; fields that overlap give
// way to the better supported one. Then the stretches between them are searched for texts that
// are blank in too many records to have survived the count of runs: a column where text opens,
// up to the next such column or the next byte that no text holds.
PdxFieldList settleTextFields(const PdxFieldList &fields, const Columns &columns, uint32_t L, SettleRoom &room);

}  // namespace pdxlayout
