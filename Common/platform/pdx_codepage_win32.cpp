#include "pdx_codepage.h"

#include <windows.h>

#include <new>

struct PdxCodePage::State {
  UINT number;
};

PdxCodePage::PdxCodePage(unsigned number) : state_(nullptr) {
  CPINFO info;
  // Characters of more than two bytes (UTF-8, GB18030) are told by no lead byte: left out.
  if (number == 0 || number > 65535 || !IsValidCodePage(number) || !GetCPInfo(number, &info) || info.MaxCharSize > 2)
    return;
  state_ = new (std::nothrow) State;
  if (state_ != nullptr) state_->number = number;
}

PdxCodePage::~PdxCodePage() { delete state_; }

PdxCodePage::Result PdxCodePage::decode(const uint8_t *bytes, size_t length, uint32_t &codePoint) {
  if (state_ == nullptr || length == 0 || length > 4) return Invalid;
  // A lead byte alone begins a character of two bytes.
  if (length == 1 && IsDBCSLeadByteEx(state_->number, bytes[0])) return Incomplete;
  WCHAR out[4];
  const int n = MultiByteToWideChar(state_->number, MB_ERR_INVALID_CHARS, (LPCSTR)bytes, (int)length, out, 4);
  if (n == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) {
    codePoint = out[0];
    return Character;
  }
  if (n == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    codePoint = 0x10000u + (((uint32_t)out[0] - 0xD800u) << 10) + ((uint32_t)out[1] - 0xDC00u);
    return Character;
  }
  return Invalid;
}
