// The text test judges eight bytes at a time; it must say what a plain reading byte by byte
// says, for every length and wherever the terminating zero, a control byte or a stray byte lies.
#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "PdxValues.h"

namespace {

PdxTextFault plainFault(const std::vector<uint8_t> &t) {
  if (t.empty() || t[0] == 0) return PdxTextFault::None;
  size_t i = 0;
  for (; i < t.size() && t[i] != 0; ++i)
    if ((t[i] < 0x20 && t[i] != 0x09 && t[i] != 0x0A && t[i] != 0x0D) || t[i] == 0x7F)
      return PdxTextFault::ControlByte;
  for (; i < t.size(); ++i)
    if (t[i] != 0) return PdxTextFault::BytesAfterEnd;
  return PdxTextFault::None;
}

TEST(TextTest, Examples) {
  struct Case {
    std::vector<uint8_t> text;
    PdxTextFault fault;
  };
  const Case cases[] = {
      {{'a', 'b', 0, 0}, PdxTextFault::None},
      {{'a', '\t', 'b', 0}, PdxTextFault::None},
      {{0xC4, 0xFF, 0x80, 0xA0}, PdxTextFault::None},
      {{0, 0, 'F', 'e'}, PdxTextFault::None},  // a blank text with stale bytes
      {{'a', 0x0D, 0x0A, 'b', 0}, PdxTextFault::None},  // lines ended by CR LF
      {{'a', 0x0A, 0, 0}, PdxTextFault::None},
      {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x0D, 0x0A, 'h', 0x09, 0}, PdxTextFault::None},
      {{'a', 0x01, 0, 0}, PdxTextFault::ControlByte},
      {{'a', 0x0B, 0, 0}, PdxTextFault::ControlByte},
      {{'a', 0x0C, 0, 0}, PdxTextFault::ControlByte},
      {{'a', 0x0E, 0, 0}, PdxTextFault::ControlByte},
      {{'a', 0x7F}, PdxTextFault::ControlByte},
      {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x1F, 0}, PdxTextFault::ControlByte},
      {{'a', 0, 'x', 0}, PdxTextFault::BytesAfterEnd},
      {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, PdxTextFault::BytesAfterEnd},
  };
  for (const Case &c : cases) EXPECT_EQ(textFault(c.text.data(), (uint32_t)c.text.size()), c.fault);
}

TEST(TextTest, AgreesWithAPlainReading) {
  std::mt19937 random(2026);
  // Bytes drawn mostly from letters, with zeros, tabs, line ends, the control bytes beside them,
  // DEL and high bytes.
  const uint8_t pool[] = {'a', 'Z', ' ', '0', 0, 0, 0, 0x09, 0x0A, 0x0D, 0x01, 0x0B, 0x0C, 0x0E, 0x1F, 0x20,
                          0x7F, 0x80, 0xE0, 0xFF};
  for (int n = 0; n < 200000; ++n) {
    const size_t len = random() % 41;
    std::vector<uint8_t> t(len);
    const size_t end = len ? random() % (len + 1) : 0;  // where the text stops
    for (size_t i = 0; i < len; ++i) t[i] = i < end ? (uint8_t)('a' + random() % 26) : 0;
    // A few bytes anywhere from the pool.
    for (int k = random() % 3; k > 0 && len; --k) t[random() % len] = pool[random() % sizeof pool];
    ASSERT_EQ(textFault(t.data(), (uint32_t)len), plainFault(t)) << "length " << len << ", case " << n;
  }
}

}  // namespace
