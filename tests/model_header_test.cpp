// Header image: loading, the fields read in place, the tail beyond the image, and the homes.
#include <stdint.h>

#include <memory>

#include <gtest/gtest.h>

#include "LLFile.h"
#include "PdxBlock.h"
#include "PdxBlockHome.h"
#include "PdxHeader.h"
#include "PdxHeaderHome.h"
#include "PdxSchemaItemHome.h"
#include "TestSupport.h"

using pdxtest::Bytes;

// The size is the code times 1024. The largest code gives 255 * 1024 = 261120, which does not fit
// in 16 bits, so the result has to be wider than the header's own fields.
TEST(Header, BlockSizeFromCode) {
  const struct {
    uint8_t code;
    uint32_t size;
  } cases[] = {{0, 0}, {1, 1024}, {4, 4096}, {32, 32768}, {255, 261120}};
  for (const auto &c : cases) {
    PdxHeader h;
    uint8_t image[6] = {0, 0, 0, 0, 0, c.code};
    h.load(image, 6);
    EXPECT_EQ(h.getBlockSize(), c.size) << (int)c.code;
  }
}

TEST(Header, LoadCopiesAtMostTheImage) {
  PdxHeader h;
  // A new header is zeroed, so its fields read as 0 before the first load.
  for (uint32_t i = 0; i < 2048; ++i) EXPECT_EQ(h.image()[i], 0) << i;

  Bytes big(4096);
  for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i + 1);
  h.load(big.data(), 4096);
  EXPECT_EQ(Bytes(h.image(), h.image() + 2048), Bytes(big.begin(), big.begin() + 2048));
  EXPECT_EQ(h.heldSize(), 2048u);

  Bytes small(100, 0xEE);
  // A shorter load overwrites just its own 100 bytes and does not clear the rest: bytes 100 to
  // 2047 still come from the load before. Anyone reusing a header object has to reckon with that.
  h.load(small.data(), 100);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(h.image()[i], 0xEE) << i;
  for (uint32_t i = 100; i < 2048; ++i) EXPECT_EQ(h.image()[i], big[i]) << i;
}

TEST(Header, FieldsOfABuiltTable) {
  pdxtest::TableBuilder t;
  t.version(7).blockSizeCode(2).field(1, 10, "A").field(4, 4, "B").field(0x17, 8, "C");
  for (int i = 0; i < 200; ++i) t.record(Bytes(t.recordSize(), (uint8_t)i));
  Bytes file = t.build();

  PdxHeader h;
  h.load(file.data(), (uint32_t)file.size());
  // The third field adds 17 bytes to the record although its declared length is 8, so the record
  // size is not simply the sum of the lengths.
  EXPECT_EQ(h.recordSize(), 10 + 4 + 17);
  EXPECT_EQ(h.headerSize(), 2048);
  EXPECT_EQ(h.blockSizeCode(), 2);
  EXPECT_EQ(h.getBlockSize(), 2048u);
  EXPECT_EQ(h.fileBlocks(), t.blockCount());
  EXPECT_EQ(h.fieldCount(), 3);
  EXPECT_EQ(h.fileVersion(), 7);

  // The setters write into the image, which is why the raw bytes are checked as well as the
  // getters. The block size follows the new code at once: 8 * 1024 = 8192.
  h.setRecordSize(0x1234);
  h.setHeaderSize(0x0800);
  h.setBlockSizeCode(8);
  h.setFileBlocks(0xBEEF);
  h.setFieldCount(2);
  EXPECT_EQ(pdx::getLE16(h.image() + pdx::kRecordSizeOffset), 0x1234);
  EXPECT_EQ(pdx::getLE16(h.image() + pdx::kFileBlocksOffset), 0xBEEF);
  EXPECT_EQ(h.image()[pdx::kBlockSizeCodeOffset], 8);
  EXPECT_EQ(h.fieldCount(), 2);
  EXPECT_EQ(h.getBlockSize(), 8192u);
}

TEST(Header, ShortHeaderImageHoldsTheDataAfterIt) {
  pdxtest::TableBuilder t;
  t.version(3).blockSizeCode(1).headerSize(1024).field(1, 20, "Name");
  for (int i = 0; i < 60; ++i) t.record(pdxtest::encodeAlpha("row", 20));
  pdxtest::ScratchDir dir;
  const std::string path = dir.file("t.db");
  t.writeTo(path);
  Bytes file = pdxtest::readFile(path);

  LLFile f(path.c_str());
  // A store with 2048-byte blocks and base offset 0 yields the header image as block 0. With a
  // 1024-byte header the image's second half is the first data block.
  PdxBlockHome store(&f, 2048, 0);
  PdxHeaderHome home(store.findByNumber(0));
  PdxHeader *h = new PdxHeader();
  h->load(home.block()->getBytes(), home.block()->getSize());
  EXPECT_EQ(h->headerSize(), 1024);
  EXPECT_EQ(Bytes(h->image() + 1024, h->image() + 2048), Bytes(file.begin() + 1024, file.begin() + 2048));
  home.freePdxHeader(h);
}

TEST(Header, ByteAtReadsImageThenTailUpToHeaderSize) {
  PdxHeader h;
  // Bytes 2 and 3 hold the header size, low byte first: 00 10 is 0x1000 = 4096.
  uint8_t fixed[4] = {0, 0, 0x00, 0x10};  // headerSize 4096
  h.load(fixed, 4);
  uint8_t b = 1;
  EXPECT_TRUE(h.byteAt(2047, b));
  EXPECT_EQ(b, 0);
  // Offset 2048 lies within the header size, but no tail has been set, so there is no byte to
  // give.
  EXPECT_FALSE(h.byteAt(2048, b));

  Bytes tail(3000, 0x5A);
  h.setTail(tail.data(), (uint32_t)tail.size());
  // 2048 image bytes and 3000 tail bytes are held, 5048 in all, yet byteAt() stops at the header
  // size of 4096.
  EXPECT_EQ(h.heldSize(), 5048u);
  EXPECT_TRUE(h.byteAt(2048, b));
  EXPECT_EQ(b, 0x5A);
  EXPECT_TRUE(h.byteAt(4095, b));
  EXPECT_FALSE(h.byteAt(4096, b));  // tail bytes past headerSize are not header
  EXPECT_FALSE(h.byteAt(0xFFFFFFFFu, b));

  // Setting an empty tail drops the earlier one.
  h.setTail(nullptr, 0);
  EXPECT_FALSE(h.byteAt(2048, b));
}

TEST(Header, SchemaItemHomeIsMadeUntrusted) {
  PdxHeader h;
  PdxSchemaItemHome *home = h.createSchemaItemHome();
  ASSERT_NE(home, nullptr);
  // The home starts with headerValid false, whatever the header holds; the header that made the
  // home also frees it, and accepts null.
  EXPECT_FALSE(home->headerValid);
  h.freeSchemaItemHome(home);
  h.freeSchemaItemHome(nullptr);
}
