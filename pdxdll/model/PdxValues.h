// Validity tests of decoded field values: true for a value that can be real.
#pragma once

#include <stdint.h>
#include <string.h>

const uint32_t kBlankLong = 0x80000000u;   // a blank date, time or long, decoded
// Days count 1 January of year 1 as day 1. The format's dates are those of the years 1 to 9999;
// most tables hold only those of a few centuries around today, the usual ones.
const uint32_t kFirstValidDay = 1;         // 1 January of year 1
const uint32_t kLastValidDay = 3652059;    // 31 December 9999
const uint32_t kFirstUsualDay = 547499;    // 1 January 1500
const uint32_t kLastUsualDay = 913106;     // 31 December 2500
const uint32_t kLastValidTime = 86399000;  // 23:59:59.000 in milliseconds

// -1e100 <= value <= 1e100. Written as two inclusive comparisons so that a NaN, which compares
// false with everything, fails.
inline bool isValidNumber(double value) { return value >= -1e100 && value <= 1e100; }
// Blank, or 1 Jan 1 .. 31 Dec 9999.
inline bool isValidDate(uint32_t value) {
  return value == kBlankLong || (value >= kFirstValidDay && value <= kLastValidDay);
}
// Blank, or 1 Jan 1500 .. 31 Dec 2500: a date of the years most tables hold. A valid date
// outside them (9999-12-31 as "no end", 1492-10-12) is kept and reported as unusual, or refused
// where the user's settings ask for the narrow range.
inline bool isUsualDate(uint32_t value) {
  return value == kBlankLong || (value >= kFirstUsualDay && value <= kLastUsualDay);
}
// The year, month and day of a valid day number (not blank).
inline void civilDate(uint32_t day, uint32_t &year, uint32_t &month, uint32_t &dayOfMonth) {
  // Days from 1 March of year 0 in eras of 400 years (146097 days), each year from March on, so
  // that the leap day ends the year; day 1 is day 306 of year 0 counted so.
  const uint32_t z = day + 305;
  const uint32_t era = z / 146097, doe = z % 146097;
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint32_t mp = (5 * doy + 2) / 153;
  dayOfMonth = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}
// Blank, or up to 23:59:59.000.
inline bool isValidTime(uint32_t value) { return value == kBlankLong || value <= kLastValidTime; }
// 0x00 (blank), 0x80 (false) or 0x81 (true).
inline bool isValidLogical(uint32_t rawByte) { return rawByte == 0x00 || rawByte == 0x80 || rawByte == 0x81; }
template <typename T>
bool isAnyValue(T) { return true; }

// What can be wrong with a text (alpha) value.
enum class PdxTextFault { None, ControlByte, BytesAfterEnd };

namespace pdxtext {

const uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
const uint64_t kHigh = 0x8080808080808080ull;
inline uint64_t spread(uint8_t byte) { return 0x0101010101010101ull * byte; }
// 0x80 in each byte of x that is zero, exactly (no carry crosses a byte).
inline uint64_t zeroBytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; }
// Eight bytes as a word, the first in the low byte, whatever the machine's byte order.
inline uint64_t word(const uint8_t *p) {
  uint64_t w;
  memcpy(&w, p, sizeof w);
  const uint16_t one = 1;
  if (*(const uint8_t *)&one != 1) w = __builtin_bswap64(w);
  return w;
}
// The n bytes (1 to 7) at p as a word, zeros after them: the last bytes of a field of len bytes
// (len at least 8) are read with the bytes before them and shifted down; a shorter field's one by one.
inline uint64_t partialWord(const uint8_t *p, uint32_t n, uint32_t len) {
  if (len >= 8) return word(p + n - 8) >> (8 * (8 - n));
  uint64_t w = 0;
  for (uint32_t i = n; i > 0; --i) w = (w << 8) | p[i - 1];
  return w;
}

// The fault of a text (see textFault) judged word by word in the order of its bytes, for any
// text.
inline PdxTextFault faultInOrder(const uint8_t *text, uint32_t len) {
  if (len == 0 || text[0] == 0) return PdxTextFault::None;
  bool ended = false;  // the terminating zero has been seen
  // The last word holds the field's last bytes and zeros after them: they end a text that fills
  // the field, and add nothing after one that ended.
  for (uint32_t i = 0; i < len; i += 8) {
    const uint64_t w = i + 8 <= len ? word(text + i) : partialWord(text + i, len - i, len);
    if (ended) {
      if (w != 0) return PdxTextFault::BytesAfterEnd;
      continue;
    }
    // A word of characters alone (no byte below 0x20, no 0x7F), the common one, in a few steps.
    const uint64_t del = w ^ spread(0x7F);
    if (((((w - spread(0x20)) & ~w) | ((del - spread(0x01)) & ~del)) & kHigh) == 0) continue;
    const uint64_t zeros = zeroBytes(w);
    // A byte below 0x20 other than a tab, an LF or a CR (line ends of a text typed in two
    // lines), or 0x7F.
    const uint64_t control = (zeroBytes(w & spread(0xE0)) & ~zeros & ~zeroBytes(w ^ spread(0x09)) &
                              ~zeroBytes(w ^ spread(0x0A)) & ~zeroBytes(w ^ spread(0x0D))) |
                             zeroBytes(del);
    if (zeros == 0) {
      if (control != 0) return PdxTextFault::ControlByte;
      continue;
    }
    const uint64_t first = zeros & (0 - zeros);  // the high bit of the first zero byte
    if (control & (first - 1)) return PdxTextFault::ControlByte;
    // The bytes after the first zero: any of them not zero is a byte after the end.
    if (~zeros & kHigh & ~(first | (first - 1))) return PdxTextFault::BytesAfterEnd;
    ended = true;
  }
  return PdxTextFault::None;
}

}  // namespace pdxtext

// A text of len bytes: the characters up to the first zero byte, then zeros to the end. A
// character below 0x20 other than a tab, an LF or a CR, or 0x7F, is a control byte no table's
// text holds (engines keep a text of several lines with its CR LF line ends). A
// blank text (a zero first byte) may keep stale bytes behind it, as engines leave them when a
// value is cleared; a text that is not blank has only zeros after its end. Eight bytes are
// judged at a time: the test runs over most of a table's bytes. The common text, characters that
// are all printable and then zeros only, is settled in a few steps a word; anything else is
// judged in order.
inline PdxTextFault textFault(const uint8_t *text, uint32_t len) {
  using namespace pdxtext;
  if (len == 0 || text[0] == 0) return PdxTextFault::None;
  uint32_t i = 0;
  for (;; i += 8) {
    if (i >= len) return PdxTextFault::None;
    const uint64_t w = i + 8 <= len ? word(text + i) : partialWord(text + i, len - i, len);
    // 0x80 in each byte below 0x20 or 0x7F; a false mark only follows a true one.
    const uint64_t del = w ^ spread(0x7F);
    const uint64_t marked = (((w - spread(0x20)) & ~w) | ((del - spread(0x01)) & ~del)) & kHigh;
    if (marked == 0) continue;
    // The word that ends the text: printable bytes before its first zero, zeros from there.
    const uint64_t zeros = zeroBytes(w);
    const uint64_t before = ((zeros & (0 - zeros)) >> 7) - 1;  // every bit of the bytes before it
    if (zeros == 0 || (marked & before) != 0 || (w & ~before) != 0) return faultInOrder(text, len);
    break;
  }
  for (i += 8; i < len; i += 8) {
    const uint64_t rest = i + 8 <= len ? word(text + i) : partialWord(text + i, len - i, len);
    if (rest != 0) return PdxTextFault::BytesAfterEnd;
  }
  return PdxTextFault::None;
}
