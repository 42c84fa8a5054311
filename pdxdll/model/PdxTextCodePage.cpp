#include "PdxTextCodePage.h"

#include "pdx_codepage.h"

namespace {

uint32_t undefinedByte(uint8_t b) { return b >= 0x80 && b <= 0x9F ? b : PdxTextCodePage::kReplacement; }

// The private use area, where one system puts the bytes a code page leaves to its users and
// another gives none: no character of a table's text.
bool privateUse(uint32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// Bytes that a code page's chart has since been given a character for and that some converters
// still leave undefined: read as the chart has them.
struct ChartedByte {
  unsigned codePage;
  uint8_t byte;
  uint32_t character;
};
const ChartedByte kCharted[] = {{1255, 0xCA, 0x05BA}};  // Hebrew point holam haser for vav

bool charted(unsigned codePage, uint8_t byte, uint32_t &c) {
  for (const ChartedByte &k : kCharted) {
    if (k.codePage != codePage || k.byte != byte) continue;
    c = k.character;
    return true;
  }
  return false;
}

}  // namespace

PdxTextCodePage::PdxTextCodePage(unsigned number) : number_(number), system_(new PdxCodePage(number)) {
  if (!system_->usable()) return;
  readSingles();
}

PdxTextCodePage::~PdxTextCodePage() = default;

bool PdxTextCodePage::character(const uint8_t *bytes, size_t length, uint32_t &c) {
  return system_->decode(bytes, length, c) == PdxCodePage::Character && !privateUse(c);
}

bool PdxTextCodePage::leadByte(uint8_t byte, bool &longer) {
  uint32_t c = 0;
  // A lead byte that two bytes do not finish begins characters of more bytes.
  for (uint8_t second : {0x30, 0x80, 0xA0}) {
    const uint8_t two[2] = {byte, second};
    longer = longer || system_->decode(two, 2, c) == PdxCodePage::Incomplete;
  }
  // One that begins no character of two bytes is a byte the code page leaves undefined.
  for (unsigned t = 0x40; t < 256; ++t) {
    const uint8_t two[2] = {byte, (uint8_t)t};
    if (character(two, 2, c)) return true;
  }
  return false;
}

void PdxTextCodePage::readSingles() {
  bool longer = false;  // some byte begins a character of more than two bytes
  for (unsigned b = 0; b < 256; ++b) {
    const uint8_t byte = (uint8_t)b;
    uint32_t c = 0;
    // The lower half is ASCII in every code page a table is written in.
    if (b < 0x80) singles_[b] = b;
    else if (character(&byte, 1, c) || charted(number_, byte, c)) singles_[b] = c;
    else if (system_->decode(&byte, 1, c) == PdxCodePage::Incomplete && leadByte(byte, longer)) singles_[b] = kLeadByte;
    else singles_[b] = undefinedByte(byte);
    if (singles_[b] == kLeadByte) hasPairs_ = true;
    else putUtf8(singleUtf8_[b], singles_[b]);
  }
  if (hasPairs_) pairs_.assign(65536, kNotAsked);
  usable_ = !longer;
}

uint32_t PdxTextCodePage::pair(uint8_t lead, uint8_t trail) {
  uint32_t &known = pairs_[(size_t)lead << 8 | trail];
  if (known == kNotAsked) {
    const uint8_t two[2] = {lead, trail};
    uint32_t c = 0;
    known = character(two, 2, c) ? c : kLeadByte;
  }
  return known;
}

uint32_t PdxTextCodePage::next(const uint8_t *text, size_t length, size_t &at) {
  const uint8_t b = text[at++];
  if (singles_[b] != kLeadByte) return singles_[b];
  if (at < length) {
    const uint32_t c = pair(b, text[at]);
    if (c != kLeadByte) {
      ++at;
      return c;
    }
  }
  return kReplacement;
}

void PdxTextCodePage::appendUtf8(std::string &out, const uint8_t *text, size_t length) {
  out.reserve(out.size() + length);
  for (size_t i = 0; i < length;) {
    // A run of ASCII bytes, most of any text, goes in at once.
    size_t end = i;
    while (end < length && text[end] < 0x80) ++end;
    if (end > i) {
      out.append((const char *)text + i, end - i);
      i = end;
      continue;
    }
    if (singles_[text[i]] != kLeadByte) {
      out += singleUtf8_[text[i++]];
      continue;
    }
    putUtf8(out, next(text, length, i));
  }
}

void PdxTextCodePage::putUtf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out.push_back((char)c);
  } else if (c < 0x800) {
    out.push_back((char)(0xC0 | (c >> 6)));
    out.push_back((char)(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back((char)(0xE0 | (c >> 12)));
    out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
    out.push_back((char)(0x80 | (c & 0x3F)));
  } else {
    out.push_back((char)(0xF0 | (c >> 18)));
    out.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
    out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
    out.push_back((char)(0x80 | (c & 0x3F)));
  }
}
