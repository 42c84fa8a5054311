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
