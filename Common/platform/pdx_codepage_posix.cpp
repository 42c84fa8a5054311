#include "pdx_codepage.h"

#include <errno.h>
#include <iconv.h>

#include <new>
#include <string>

struct PdxCodePage::State {
  iconv_t cd;
};

namespace {

// iconv's name for a code page number: the Windows and DOS pages are CP<n>; the few numbers that
// Windows gives to ISO, KOI8 and Macintosh pages have names of their own.
std::string iconvName(unsigned number) {
  if (number >= 28591 && number <= 28606) return "ISO-8859-" + std::to_string(number - 28590);
  switch (number) {
    case 10000: return "MACINTOSH";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    default: return "CP" + std::to_string(number);
  }
}

}  // namespace

PdxCodePage::PdxCodePage(unsigned number) : state_(nullptr) {
  iconv_t cd = iconv_open("UTF-32LE", iconvName(number).c_str());
  if (cd == (iconv_t)-1) return;
  state_ = new (std::nothrow) State;
  if (state_ == nullptr) {
    iconv_close(cd);
    return;
  }
  state_->cd = cd;
}

PdxCodePage::~PdxCodePage() {
  if (state_ == nullptr) return;
  iconv_close(state_->cd);
  delete state_;
}

PdxCodePage::Result PdxCodePage::decode(const uint8_t *bytes, size_t length, uint32_t &codePoint) {
  if (state_ == nullptr || length == 0) return Invalid;
  iconv(state_->cd, nullptr, nullptr, nullptr, nullptr);  // the initial state
  char *in = (char *)bytes;
  size_t inLeft = length;
  unsigned char out[32];
  char *o = (char *)out;
  size_t outLeft = sizeof out;
  if (iconv(state_->cd, &in, &inLeft, &o, &outLeft) == (size_t)-1) return errno == EINVAL ? Incomplete : Invalid;
  // Some converters hold a character back to join it to the next (a letter and its points):
  // the end of the input gives it out.
  if (iconv(state_->cd, nullptr, nullptr, &o, &outLeft) == (size_t)-1) return Invalid;
  if (sizeof out - outLeft != 4) return Invalid;
  codePoint = (uint32_t)out[0] | (uint32_t)out[1] << 8 | (uint32_t)out[2] << 16 | (uint32_t)out[3] << 24;
  return Character;
}
