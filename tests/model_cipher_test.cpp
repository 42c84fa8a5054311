// The cipher of protected tables against blocks and memo files that pxlib enciphered (the digest
// and first bytes of each are pxlib's output for a patterned block), and deciphering as its exact
// inverse.
#include <stdint.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "PdxCipher.h"

namespace {

using pdx::PdxCipher;

std::vector<uint8_t> patterned(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 7 + 3 + (i >> 8));
  return b;
}

uint64_t fnv1a(const std::vector<uint8_t> &b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

struct Known {
  uint32_t key, blockNumber, size;
  uint64_t digest;
  uint8_t first[8];
};

// Keys of both low bytes, block numbers past 255 and 65535, every piece count from 1 to 128.
const Known kKnown[] = {
    {0x6e25449au, 1u, 2048u, 0x002396a99c78924bull, {0xe1, 0xf9, 0xe3, 0xa0, 0x99, 0x56, 0x9f, 0xc0}},
    {0x6e25449au, 2u, 2048u, 0x27a838a12379a38bull, {0xc3, 0x60, 0x06, 0xfc, 0xf4, 0x5c, 0x7b, 0xfc}},
    {0x0000ffffu, 300u, 1024u, 0x6701d90ca1532933ull, {0xb7, 0xe6, 0x2e, 0xb1, 0x78, 0xaa, 0xac, 0x16}},
    {0xdeadbeefu, 7u, 4096u, 0x6fc5e6a09cb37683ull, {0xfd, 0x27, 0x98, 0xa4, 0x95, 0xf8, 0x36, 0x4d}},
    {0x00000000u, 1u, 256u, 0x3a8888f45cc4fde4ull, {0x36, 0x9f, 0x67, 0xf3, 0xc2, 0x46, 0xd0, 0xf6}},
    {0x12345678u, 65537u, 32768u, 0x6d9442f9d42da9b3ull, {0xf5, 0x4c, 0x9e, 0x7e, 0x69, 0x25, 0x04, 0xa8}},
};

TEST(Cipher, EnciphersAsPxlibDoes) {
  for (const Known &k : kKnown) {
    SCOPED_TRACE(testing::Message() << "key " << std::hex << k.key << " block " << std::dec << k.blockNumber);
    std::vector<uint8_t> b = patterned(k.size);
    PdxCipher::encryptBlock(b.data(), b.size(), k.key, k.blockNumber);
    EXPECT_EQ(std::vector<uint8_t>(k.first, k.first + 8), std::vector<uint8_t>(b.begin(), b.begin() + 8));
    EXPECT_EQ(k.digest, fnv1a(b));
    PdxCipher::decryptBlock(b.data(), b.size(), k.key, k.blockNumber);
    EXPECT_EQ(patterned(k.size), b);
  }
}

struct KnownMemo {
  uint32_t key, size;
  uint64_t digest;
  uint8_t first[8];
};

// Keys whose low bytes, one more, wrap to zero.
const KnownMemo kKnownMemo[] = {
    {0x6e25449au, 4096u, 0x4618280e3bc4f303ull, {0xd8, 0x49, 0x8c, 0x64, 0xcc, 0x0e, 0x46, 0xa8}},
    {0x0000ffffu, 256u, 0xfd1f2d9a66f22cb2ull, {0x34, 0xe9, 0x97, 0xc2, 0x82, 0x8a, 0x04, 0x85}},
    {0xdeadbeefu, 8192u, 0x1500db9d83beaf03ull, {0x4b, 0x08, 0x38, 0xa4, 0x67, 0x96, 0x54, 0x08}},
    {0x00000000u, 512u, 0xbcfaac68a5538773ull, {0xc7, 0x94, 0x6b, 0x51, 0x3d, 0x04, 0x18, 0x17}},
    {0x000000ffu, 1024u, 0xcae138957c197e43ull, {0x18, 0x9c, 0xce, 0x20, 0x75, 0x46, 0x4d, 0xe1}},
};

TEST(Cipher, EnciphersAMemoFileAsPxlibDoes) {
  for (const KnownMemo &k : kKnownMemo) {
    SCOPED_TRACE(testing::Message() << "key " << std::hex << k.key);
    std::vector<uint8_t> b = patterned(k.size);
    PdxCipher::encryptMemo(b.data(), b.size(), k.key);
    EXPECT_EQ(std::vector<uint8_t>(k.first, k.first + 8), std::vector<uint8_t>(b.begin(), b.begin() + 8));
    EXPECT_EQ(k.digest, fnv1a(b));
    PdxCipher::decryptMemo(b.data(), b.size(), k.key);
    EXPECT_EQ(patterned(k.size), b);
  }
}

TEST(Cipher, OnlyTheKeysTwoLowBytesAndTheBlocksLowByteCount) {
  std::vector<uint8_t> a = patterned(1024), b = patterned(1024);
  PdxCipher::encryptBlock(a.data(), a.size(), 0x0000beefu, 3);
  PdxCipher::encryptBlock(b.data(), b.size(), 0x7777beefu, 259);
  EXPECT_EQ(a, b);
  std::vector<uint8_t> c = patterned(1024);
  PdxCipher::encryptBlock(c.data(), c.size(), 0x0000beefu, 4);
  EXPECT_NE(a, c);
}

TEST(Cipher, LeavesAShortTailAsItIs) {
  const std::vector<uint8_t> plain = patterned(300);
  std::vector<uint8_t> b = plain;
  PdxCipher::encryptBlock(b.data(), b.size(), 0x1234u, 1);
  EXPECT_TRUE(std::equal(b.begin() + 256, b.end(), plain.begin() + 256));
  EXPECT_FALSE(std::equal(b.begin(), b.begin() + 256, plain.begin()));
}

}  // namespace
