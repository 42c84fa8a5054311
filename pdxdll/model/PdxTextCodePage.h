// The text of a table's code page turned into Unicode, through the system's conversion
// (pdx_codepage.h) asked once per byte, and per pair of bytes where the code page has
// characters of two. What the system gives for each is kept in tables, so that a text costs a
// lookup per byte, and so that a text comes out the same on every platform whose conversion
// agrees character by character: no platform joins or splits characters here.
//
// Where systems differ, rules of our own hold: bytes below 0x80 are ASCII; a character of the
// private use area (where one system puts what a code page leaves to its users) is none; bytes
// that are no character are read as the C1 control of the same number for 0x80 to 0x9F (as the
// Windows code pages give the bytes they leave undefined), any other as U+FFFD; a byte that
// begins no character of two bytes is no lead byte; a byte that a code page's chart has been
// given a character for since some converters were made is read as the chart has it; a lead byte without a trail byte that makes
// a character with it is U+FFFD, and its next byte is read afresh.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

class PdxCodePage;

class PdxTextCodePage {
 public:
  static constexpr uint32_t kReplacement = 0xFFFD;

  // The code page numbered as in a table's header; usable() is false where the system has no
  // conversion for it, or where it has characters of more than two bytes.
  explicit PdxTextCodePage(unsigned number);
  ~PdxTextCodePage();
  PdxTextCodePage(const PdxTextCodePage &) = delete;
  PdxTextCodePage &operator=(const PdxTextCodePage &) = delete;

  bool usable() const { return usable_; }
  unsigned number() const { return number_; }
  // Whether some byte begins a character of two bytes (932, 936, 949, 950).
  bool hasPairs() const { return hasPairs_; }

  // The character that begins at text[at] (at < length), and the bytes it takes.
  uint32_t next(const uint8_t *text, size_t length, size_t &at);
  // Appends the UTF-8 form of length bytes of text.
  void appendUtf8(std::string &out, const uint8_t *text, size_t length);

  static void putUtf8(std::string &out, uint32_t codePoint);

 private:
  static constexpr uint32_t kLeadByte = 0xFFFFFFFFu;
  static constexpr uint32_t kNotAsked = 0xFFFFFFFEu;

  void readSingles();
  bool character(const uint8_t *bytes, size_t length, uint32_t &c);
  bool leadByte(uint8_t byte, bool &longer);
  uint32_t pair(uint8_t lead, uint8_t trail);

  unsigned number_;
  bool usable_ = false;
  bool hasPairs_ = false;
  std::unique_ptr<PdxCodePage> system_;
  uint32_t singles_[256];          // a byte's character, or kLeadByte
  std::string singleUtf8_[256];    // its UTF-8 form
  std::vector<uint32_t> pairs_;    // lead * 256 + trail: a pair's character, asked when first met
};
