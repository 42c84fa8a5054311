// The key search of protected tables whose header is lost: the zeros scored for every key agree
// with deciphering, a table built and enciphered here gives its key and layout back, and bytes
// that are no protected table give none.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "PdxCipher.h"
#include "PdxKeySearch.h"

namespace {

using pdx::PdxCipher;

uint32_t nextNoise(uint32_t &state) {
  state = state * 1103515245u + 12345u;
  return state >> 16;
}

TEST(KeySearch, ZerosScoredForEveryKeyAreThoseThatDecipheringGives) {
  uint32_t noise = 7;
  std::vector<uint8_t> plain(1024);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = i % 3 ? 0 : (uint8_t)nextNoise(noise);
  struct Place {
    uint32_t key, block, piece;
  };
  // The most zeros over the pieces so far, and the least key that gives them, as the sums of
  // countZeros say.
  std::vector<std::vector<uint8_t>> codedPieces;
  std::vector<PdxCipher::CodedPiece> pieces;
  std::vector<uint32_t> sums(65536, 0);
  for (const Place &p : {Place{0x6e25449au, 1, 0}, Place{0xbeefu, 300, 3}, Place{0x0101u, 2, 1}}) {
    std::vector<uint8_t> coded = plain;
    PdxCipher::encryptBlock(coded.data(), coded.size(), p.key, p.block);
    std::vector<uint32_t> scores(65536, 0);
    const uint8_t *piece = coded.data() + 256 * p.piece;
    PdxCipher::countZeros(piece, p.block, p.piece, scores.data());
    codedPieces.emplace_back(piece, piece + 256);  // moved, a vector keeps its bytes where they are
    pieces.push_back(PdxCipher::CodedPiece{codedPieces.back().data(), p.block, p.piece});
    for (uint32_t k = 0; k < 65536; ++k) sums[k] += scores[k];
    uint32_t most = 0, least = 0;
    for (uint32_t k = 0; k < 65536; ++k)
      if (sums[k] > most) most = sums[k], least = k;
    uint32_t bestKey = 0, bestZeros = 0;
    PdxCipher::mostZeros(pieces.data(), pieces.size(), bestKey, bestZeros);
    EXPECT_EQ(bestZeros, most);
    EXPECT_EQ(bestKey, least);
    // Every key, the right one among them: the zeros its deciphering of the piece gives.
    for (uint32_t k = p.key & 0xFFFFu; k < 65536 + (p.key & 0xFFFFu); k += 997) {
      std::vector<uint8_t> b = coded;
      PdxCipher::decryptBlock(b.data(), b.size(), k & 0xFFFFu, p.block);
      uint32_t zeros = 0;
      for (uint32_t j = 0; j < 256; ++j) zeros += b[256 * p.piece + j] == 0;
      EXPECT_EQ(scores[k & 0xFFFFu], zeros) << "key " << (k & 0xFFFFu);
    }
  }
}

// A table's file: a header of size headerSize (zeros: lost), then blocks of linked records of
// 20 bytes, the last one part empty, each enciphered by key.
std::vector<uint8_t> protectedTable(uint32_t headerSize, uint32_t blockSize, uint32_t blocks, uint32_t key) {
  std::vector<uint8_t> file(headerSize + (size_t)blockSize * blocks, 0);
  uint32_t noise = 99;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint8_t *block = file.data() + headerSize + (size_t)b * blockSize;
    const uint32_t records = b + 1 == blocks ? 3 : (blockSize - 6) / 20;
    block[0] = (uint8_t)(b + 1 == blocks ? 0 : b + 2);
    block[2] = (uint8_t)b;
    const uint32_t last = (records - 1) * 20;
    block[4] = (uint8_t)last;
    block[5] = (uint8_t)(last >> 8);
    for (uint32_t r = 0; r < records; ++r)
      for (uint32_t i = 0; i < 8; ++i) block[6 + r * 20 + i] = (uint8_t)('a' + nextNoise(noise) % 26);
    PdxCipher::encryptBlock(block, blockSize, key, b + 1);
  }
  return file;
}

TEST(KeySearch, FindsTheKeyAndTheLayoutOfAnEncipheredTable) {
  struct Case {
    uint32_t headerSize, blockSize, blocks, key;
  };
  for (const Case &c : {Case{2048, 2048, 40, 0x6e25449au}, Case{4096, 4096, 9, 0x1234abcdu},
                        Case{409, 1024, 30, 0x00000001u}, Case{2048, 32768, 3, 0xffffffffu}}) {
    SCOPED_TRACE(testing::Message() << "block size " << c.blockSize << ", header size " << c.headerSize);
    const std::vector<uint8_t> file = protectedTable(c.headerSize, c.blockSize, c.blocks, c.key);
    PdxFoundKey found;
    ASSERT_TRUE(PdxSearchKey(file.data(), file.size(), found));
    EXPECT_EQ(found.key, c.key & 0xFFFFu);
    EXPECT_EQ(found.headerSize, c.headerSize);
    EXPECT_EQ(found.blockSize, c.blockSize);
    EXPECT_EQ(found.soundBlocks, found.checkedBlocks);
  }
}

TEST(KeySearch, FindsNoKeyInPlainBlocksOrNoise) {
  // The same table unenciphered: sound as it is stored, no key deciphers it.
  std::vector<uint8_t> plain = protectedTable(2048, 2048, 40, 0);
  for (uint32_t b = 0; b < 40; ++b) PdxCipher::decryptBlock(plain.data() + 2048 + b * 2048, 2048, 0, b + 1);
  PdxFoundKey found;
  EXPECT_FALSE(PdxSearchKey(plain.data(), plain.size(), found));
  EXPECT_TRUE(PdxStoredBlocksSound(plain.data(), plain.size()));
  EXPECT_GT(found.layouts, 0u);

  uint32_t noise = 5;
  std::vector<uint8_t> random(2048 + 2048 * 30);
  for (uint8_t &b : random) b = (uint8_t)nextNoise(noise);
  EXPECT_FALSE(PdxSearchKey(random.data(), random.size(), found));
  EXPECT_FALSE(PdxStoredBlocksSound(random.data(), random.size()));

  const uint8_t few[100] = {0};
  EXPECT_FALSE(PdxSearchKey(few, sizeof few, found));
  EXPECT_FALSE(PdxSearchKey(nullptr, 0, found));
}

}  // namespace
