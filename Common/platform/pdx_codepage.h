// The system's conversion of a code page's characters to Unicode, one file per platform beside
// this header (pdx_codepage_posix.cpp through iconv, pdx_codepage_win32.cpp through
// MultiByteToWideChar). It answers for one character at a time, so that what is made of a whole
// text (tables, the handling of bytes that are no character) is built above the seam, the same
// on every platform.
#pragma once

#include <stddef.h>
#include <stdint.h>

class PdxCodePage {
 public:
  enum Result {
    Character,   // the bytes are exactly one character, given in codePoint
    Invalid,     // they are no character of the code page
    Incomplete,  // they begin a character of more bytes
  };
  struct State;  // the platform's own

  // A converter of the code page numbered as in a table's header (437, 1251, 936...); usable()
  // is false where the system has no conversion for it (on Windows, nor for one of characters of
  // more than two bytes).
  explicit PdxCodePage(unsigned number);
  ~PdxCodePage();
  PdxCodePage(const PdxCodePage &) = delete;
  PdxCodePage &operator=(const PdxCodePage &) = delete;

  bool usable() const { return state_ != nullptr; }
  // The character of bytes[0..length) (1 to 4 bytes), read as one character alone.
  Result decode(const uint8_t *bytes, size_t length, uint32_t &codePoint);

 private:
  State *state_;
};
