// Text of a table's code page turned into UTF-8.
#pragma once

#include <stdint.h>

#include <string>

namespace pdxexport {

// The code points of bytes 0x80 to 0xFF in code page number, or null for a code page not known
// here (known: 437, 850, 852, 865, 866, 1250, 1251, 1252).
const uint16_t *codePageUpperHalf(unsigned number);

// Appends the UTF-8 form of len bytes of text in the code page whose upper half is given.
void appendUtf8(std::string &out, const uint8_t *text, uint32_t len, const uint16_t *upper);

}  // namespace pdxexport
