// The conversion of every code page a table's header can name, as this build's system gives it
// (iconv on Linux, the Windows conversion on Windows), against one listing committed with the
// tests: both builds read every text alike only when both give this listing. A difference is
// written beside the test program (code-pages.actual.txt) to be looked at.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "PdxCodePageGuess.h"
#include "PdxTextCodePage.h"
#include "TestSupport.h"

namespace {

// The DOS and Windows code pages of the tables' language drivers, single-byte and of two bytes.
const unsigned kCodePages[] = {437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865, 866, 869, 874,
                               932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

std::string hex(uint32_t v, int digits) {
  char text[16];
  snprintf(text, sizeof text, "%0*X", digits, (unsigned)v);
  return text;
}

// One line a byte whose character is not itself ("437 80 00C7"); for a lead byte, one line with
// a digest of what each of its 256 pairs reads as ("936 81+ 1F2E3D4C5B6A7988").
std::string listing(unsigned number) {
  PdxTextCodePage page(number);
  if (!page.usable()) return std::to_string(number) + " not converted\n";
  std::string out;
  for (uint32_t b = 0; b < 256; ++b) {
    const uint8_t byte = (uint8_t)b;
    size_t at = 0;
    const uint32_t c = page.next(&byte, 1, at);
    const bool lead = page.hasPairs() && c == PdxTextCodePage::kReplacement;
    if (!lead) {
      if (c != b) out += std::to_string(number) + " " + hex(b, 2) + " " + hex(c, 4) + "\n";
      continue;
    }
    uint64_t digest = 14695981039346656037ull;  // FNV-1a over each pair's character and length
    for (uint32_t t = 0; t < 256; ++t) {
      const uint8_t two[2] = {byte, (uint8_t)t};
      size_t used = 0;
      const uint32_t pc = page.next(two, 2, used);
      for (uint32_t v : {pc, (uint32_t)used}) {
        for (int k = 0; k < 4; ++k) {
          digest ^= (v >> (8 * k)) & 0xFF;
          digest *= 1099511628211ull;
        }
      }
    }
    out += std::to_string(number) + " " + hex(b, 2) + "+ " + hex((uint32_t)(digest >> 32), 8) +
           hex((uint32_t)digest, 8) + "\n";
  }
  return out;
}

TEST(CodePages, EveryPageAsTheCommittedListing) {
  std::string actual;
  for (unsigned number : kCodePages) actual += listing(number);
  const std::string expected = pdxtest::readText(PDX_SOURCE_DIR "/tests/data/code-pages.txt");
  if (actual == expected) return;
  pdxtest::writeText("code-pages.actual.txt", actual);
  ASSERT_FALSE(expected.empty()) << "the listing tests/data/code-pages.txt cannot be read";
  size_t line = 1, i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) line += actual[i++] == '\n';
  ADD_FAILURE() << "the conversion differs from the listing at line " << line
                << " (this build's listing: code-pages.actual.txt)";
}

// Text in a code page it is read in, the wrong one named, or none named.
TEST(CodePages, TheTextTellsItsPage) {
  const std::string russian1251 = "\xCF\xF0\xE8 \xF0\xE0\xE7\xF0\xE0\xE1\xEE\xF2\xEA\xE5 \xFD\xEB\xE5\xEA\xF2\xF0\xEE\xED\xED\xFB\xF5";
  const std::string russian866 = "\x8F\xE0\xA8 \xE0\xA0\xA7\xE0\xA0\xA1\xAE\xE2\xAA\xA5 \xED\xAB\xA5\xAA\xE2\xE0\xAE\xAD\xAD\xEB\xE5";
  const std::string french1252 = "R\xE9sum\xE9 de la derni\xE8re r\xE9union, \xE0 l'\xE9t\xE9";
  const std::string binary = "\x01\xFE\x80\x7F\xC3\x00\x9D\xAA\x10";
  const struct {
    unsigned named;
    std::string text;
    unsigned read;
    bool fromText;
  } cases[] = {{936, russian1251, 1251, true}, {0, russian866, 866, true}, {1251, russian1251, 1251, false},
               {1252, french1252, 1252, false}, {850, french1252, 1252, true}, {0, "plain", 437, true},
               {1252, binary, 1252, false}, {0, french1252, 437, true}};
  for (const auto &c : cases) {
    const PdxCodePageGuess g = PdxCodePageGuess::of(c.named, c.named == 0, {c.text, c.text, c.text});
    EXPECT_EQ(g.codePage, c.read) << c.named << ": " << g.describe();
    EXPECT_EQ(g.fromText, c.fromText) << c.named << ": " << g.describe();
  }
}

}  // namespace
