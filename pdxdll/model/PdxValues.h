// Validity tests of decoded field values: true for a value that can be real.
#pragma once

#include <stdint.h>

const uint32_t kBlankLong = 0x80000000u;   // a blank date, time or long, decoded
const uint32_t kFirstValidDay = 547499;    // 1 January 1500, counting 1 January of year 1 as day 1
const uint32_t kLastValidDay = 913106;     // 31 December 2500
const uint32_t kLastValidTime = 86399000;  // 23:59:59.000 in milliseconds

// -1e100 <= value <= 1e100. Written as two inclusive comparisons so that a NaN, which compares
// false with everything, fails.
inline bool isValidNumber(double value) { return value >= -1e100 && value <= 1e100; }
// Blank, or 1 Jan 1500 .. 31 Dec 2500.
inline bool isValidDate(uint32_t value) {
  return value == kBlankLong || (value >= kFirstValidDay && value <= kLastValidDay);
}
// Blank, or up to 23:59:59.000.
inline bool isValidTime(uint32_t value) { return value == kBlankLong || value <= kLastValidTime; }
// 0x00 (blank), 0x80 (false) or 0x81 (true).
inline bool isValidLogical(uint32_t rawByte) { return rawByte == 0x00 || rawByte == 0x80 || rawByte == 0x81; }
template <typename T>
bool isAnyValue(T) { return true; }

// What can be wrong with a text (alpha) value.
enum class PdxTextFault { None, ControlByte, BytesAfterEnd };

// A text of len bytes: the characters up to the first zero byte, then zeros to the end. A
// character below 0x20 other than a tab, or 0x7F, is a control byte no table's text holds. A
// blank text (a zero first byte) may keep stale bytes behind it, as engines leave them when a
// value is cleared; a text that is not blank has only zeros after its end.
inline PdxTextFault textFault(const uint8_t *text, uint32_t len) {
  uint32_t i = 0;
  for (; i < len && text[i] != 0; ++i) {
    const uint8_t c = text[i];
    if ((c < 0x20 && c != 0x09) || c == 0x7F) return PdxTextFault::ControlByte;
  }
  if (i == 0) return PdxTextFault::None;
  for (; i < len; ++i)
    if (text[i] != 0) return PdxTextFault::BytesAfterEnd;
  return PdxTextFault::None;
}
