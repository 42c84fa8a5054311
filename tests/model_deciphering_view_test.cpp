// The view that deciphers a protected table's blocks as they are read: reads of every size and
// place (the header, whole blocks, pieces a read only touches, a short tail, past the end) give
// the bytes of the file deciphered whole, in memory and from a file.
#include <stdint.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "LLFile.h"
#include "PdxCipher.h"
#include "PdxDecipheringView.h"
#include "TestSupport.h"

namespace {

using pdx::PdxCipher;

const uint32_t kKey = 0x6e25449au, kHeader = 2048, kBlock = 2048, kBlocks = 5, kTail = 300;

std::vector<uint8_t> patterned(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 13 + 5 + (i >> 9));
  return b;
}

// What the view must give: the header and the tail as stored, the whole blocks deciphered.
std::vector<uint8_t> plainOf(std::vector<uint8_t> b) {
  for (uint32_t n = 0; n < kBlocks; ++n) PdxCipher::decryptBlock(b.data() + kHeader + n * kBlock, kBlock, kKey, n + 1);
  return b;
}

void checkReads(LLFile &file, const std::vector<uint8_t> &expected) {
  PdxDecipheringView view(kKey, kHeader, kBlock, file.GetSize());
  file.setView(&view);
  const uint32_t size = (uint32_t)expected.size();
  const uint32_t places[] = {0, 1, 255, 2047, 2048, 2049, 2300, 2304, 4095, 4096, 5000, size - kTail - 1, size - 7, size};
  const uint32_t lengths[] = {1, 6, 200, 256, 257, 2048, 3000, 6000, size};
  for (uint32_t at : places) {
    for (uint32_t n : lengths) {
      SCOPED_TRACE(testing::Message() << "offset " << at << ", " << n << " bytes");
      std::vector<uint8_t> got(n, 0xAB);
      ASSERT_TRUE(file.Read(at, got.data(), n));
      const uint32_t arrived = at < size ? std::min(n, size - at) : 0;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + arrived, expected.begin() + at));
      EXPECT_TRUE(std::all_of(got.begin() + arrived, got.end(), [](uint8_t c) { return c == 0xAB; }));
    }
  }
  file.setView(nullptr);
}

TEST(DecipheringView, ReadsAsTheFileDecipheredWhole) {
  const std::vector<uint8_t> stored = patterned(kHeader + kBlocks * kBlock + kTail);
  const std::vector<uint8_t> plain = plainOf(stored);
  {
    LLFile memory("in memory", stored.data(), (uint32_t)stored.size());
    checkReads(memory, plain);
  }
  pdxtest::ScratchDir dir;
  pdxtest::writeFile(dir.file("T.DB"), stored);
  LLFile file(dir.file("T.DB").c_str());
  checkReads(file, plain);
  std::vector<uint8_t> raw(64);
  ASSERT_TRUE(file.ReadStored(kHeader, raw.data(), (uint32_t)raw.size()));
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), stored.begin() + kHeader));
}

}  // namespace
