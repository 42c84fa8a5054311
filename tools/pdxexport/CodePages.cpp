/*
 * Appends single-byte text to the caller's string as UTF-8, copying ASCII runs whole and looking
 * up each other byte, less 0x80, in the given table.
 */
#include "CodePages.h"

namespace pdxexport {

void appendUtf8(std::string &out, const uint8_t *text, uint32_t len, const uint16_t *upper) {
  out.reserve(out.size() + len);
  for (uint32_t i = 0; i < len;) {
    // A run of ASCII bytes, most of any text, goes in at once.
    uint32_t end = i;
    while (end < len && text[end] < 0x80) ++end;
    if (end > i) {
      out.append((const char *)text + i, end - i);
      i = end;
      continue;
    }
    const uint32_t c = upper[text[i++] - 0x80];
    if (c < 0x80) {
      out.push_back((char)c);
    } else if (c < 0x800) {
      out.push_back((char)(0xC0 | (c >> 6)));
      out.push_back((char)(0x80 | (c & 0x3F)));
    } else {
      // Three bytes suffice, as a 16-bit entry ends at 0xFFFF: 0x20AC becomes E2 82 AC.
      out.push_back((char)(0xE0 | (c >> 12)));
      out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
      out.push_back((char)(0x80 | (c & 0x3F)));
    }
  }
}

}  // namespace pdxexport
