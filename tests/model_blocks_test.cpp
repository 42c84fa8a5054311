// Block store and data split: blocks read by index with zero fill past the end of the file,
// block counts, and the split of a block into its header fields and record area.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "LLFile.h"
#include "PdxBlock.h"
#include "PdxBlockHome.h"
#include "PdxData.h"
#include "PdxDataHome.h"
#include "PdxLayout.h"
#include "PdxHeader.h"
#include "PdxHeaderHome.h"
#include "PdxSchemaItemHome.h"
#include "TestSupport.h"
#include "logger.h"

using pdxtest::Bytes;

namespace {

// Makes content in which a block read from a wrong offset shows up. The factor 7 is odd, so 256
// neighbouring bytes all differ, and i >> 8 shifts the pattern from one 256-byte page to the next:
// offset 0 holds 3, offset 256 holds 4. The pattern repeats after 65536 bytes, more than the files
// here need.
Bytes patterned(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 7 + 3 + (i >> 8));
  return b;
}

// Writes the content to a scratch file, opens it and keeps the same bytes in memory as the
// expected values. The member order matters: members are destroyed in reverse, so the LLFile goes
// before the folder that holds its file.
struct FileFixture {
  pdxtest::ScratchDir dir;
  Bytes bytes;
  std::unique_ptr<LLFile> file;
  explicit FileFixture(const Bytes &content) : bytes(content) {
    const std::string path = dir.file("t.db");
    pdxtest::writeFile(path, bytes);
    file.reset(new LLFile(path.c_str()));
  }
};

// Copies the block's bytes out, so the result can still be compared after the block is freed.
Bytes blockBytes(const PdxBlock *b) { return Bytes(b->getBytes(), b->getBytes() + b->getSize()); }

}  // namespace

TEST(BlockHome, ZeroFillPastTheEndOfTheFile) {
  // Three whole blocks and 100 bytes of a fourth. The remainder is not counted by blockCount() but
  // can still be read as index 3.
  FileFixture f(patterned(2048 + 3 * 4096 + 100));
  PdxBlockHome home(f.file.get(), 4096, 2048);
  EXPECT_EQ(home.blockCount(), 3u);

  for (uint32_t i = 0; i < 3; ++i) {
    PdxBlock *b = home.findByNumber(i);
    ASSERT_EQ(b->getSize(), 4096u);
    // Indexes count from 0, unlike the block numbers in the links, which count from 1. Index i
    // starts at 2048 + i * 4096.
    EXPECT_EQ(blockBytes(b), Bytes(f.bytes.begin() + 2048 + i * 4096, f.bytes.begin() + 2048 + (i + 1) * 4096)) << i;
    EXPECT_EQ(home.bytesInFile(i), 4096u);
    home.freePdxBlock(b);
  }

  PdxBlock *last = home.findByNumber(3);
  Bytes expected(f.bytes.end() - 100, f.bytes.end());
  // The 100 bytes left in the file are followed by 3996 zeros, so a caller gets a full-sized block
  // and has to ask bytesInFile() how much of it is real.
  expected.resize(4096, 0);
  EXPECT_EQ(blockBytes(last), expected);
  EXPECT_EQ(home.bytesInFile(3), 100u);
  home.freePdxBlock(last);

  // Index 4 starts at 2048 + 4 * 4096 = 18432, already past the file's 14436 bytes. Such a request
  // gives a block of zeros and no error.
  const uint32_t beyond[] = {4, 1000, 0xFFFFFFFFu};  // the last one's offset exceeds 32 bits
  for (uint32_t index : beyond) {
    PdxBlock *b = home.findByNumber(index);
    EXPECT_EQ(blockBytes(b), Bytes(4096, 0)) << index;
    EXPECT_EQ(home.bytesInFile(index), 0u) << index;
    home.freePdxBlock(b);
  }
}

TEST(BlockHome, BlockCounts) {
  // The expected count is (fileSize - baseOffset) / blockSize rounded down, and 0 when the file is
  // shorter than the base offset. For 2047 and 2048 a bare unsigned subtraction would wrap around
  // and give a huge count.
  struct Case {
    uint32_t fileSize, blockSize, baseOffset, count;
  } cases[] = {
      {1000, 2048, 0, 0},          // the header store over a file shorter than one header
      {2048, 2048, 0, 1},
      {2047, 4096, 2048, 0},       // file shorter than the base offset
      {2048, 4096, 2048, 0},       // nothing after the base offset
      {2048 + 4095, 4096, 2048, 0},
      {2048 + 4096, 4096, 2048, 1},
      {400 + 3 * 1024 + 5, 1024, 400, 3},
  };
  for (const Case &c : cases) {
    FileFixture f(patterned(c.fileSize));
    PdxBlockHome home(f.file.get(), c.blockSize, c.baseOffset);
    EXPECT_EQ(home.blockCount(), c.count) << c.fileSize << " " << c.blockSize << " " << c.baseOffset;
    EXPECT_EQ(home.blockSize(), c.blockSize);
    EXPECT_EQ(home.baseOffset(), c.baseOffset);
  }
}

// The file has 1500 bytes, but none at or after the base offset, so block 0 must be zeros and must
// not fall back to bytes from before the base.
TEST(BlockHome, ShortFileBehindBaseOffsetReadsZeros) {
  FileFixture f(patterned(1500));
  PdxBlockHome home(f.file.get(), 1024, 2048);
  EXPECT_EQ(home.blockCount(), 0u);
  EXPECT_EQ(home.bytesInFile(0), 0u);
  PdxBlock *b = home.findByNumber(0);
  EXPECT_EQ(blockBytes(b), Bytes(1024, 0));
  home.freePdxBlock(b);

  // The header store reads the file's bytes and zeros after them.
  PdxBlockHome header(f.file.get(), 2048, 0);
  PdxBlock *h = header.findByNumber(0);
  Bytes expected = f.bytes;
  // 1500 bytes of the file and 548 zeros make up the full header image.
  expected.resize(2048, 0);
  EXPECT_EQ(blockBytes(h), expected);
  header.freePdxBlock(h);
}

TEST(BlockHome, EveryRequestIsAFreshCopy) {
  FileFixture f(patterned(2048 + 2 * 1024));
  PdxBlockHome home(f.file.get(), 1024, 2048);
  PdxBlock *a = home.findByNumber(1);
  PdxBlock *b = home.findByNumber(1);
  ASSERT_NE(a, b);
  ASSERT_NE(a->getBytes(), b->getBytes());
  EXPECT_EQ(blockBytes(a), blockBytes(b));
  // Freeing one copy must leave the other intact, which is why b is compared again afterwards.
  // Index 1 starts at 2048 + 1024 = 3072 and runs to the end of the file.
  home.freePdxBlock(a);
  EXPECT_EQ(blockBytes(b), Bytes(f.bytes.begin() + 3072, f.bytes.end()));
  home.freePdxBlock(b);
  // Freeing null is allowed and does nothing to the store.
  home.freePdxBlock(nullptr);
}

// Read ahead, the blocks are the same as those read one by one, in any order of requests, also
// at and past the end of the file; a block kept while later reads move on keeps its bytes.
TEST(BlockHome, ReadAheadGivesTheSameBlocks) {
  FileFixture f(patterned(2048 + 37 * 1024 + 100));
  PdxBlockHome plain(f.file.get(), 1024, 2048);
  PdxBlockHome ahead(f.file.get(), 1024, 2048);
  // The read-ahead size is given in bytes, here five blocks.
  ahead.setReadAhead(5 * 1024);
  std::vector<uint32_t> order;
  // The first pass goes straight through, past the 37 whole blocks: index 37 has 100 bytes in the
  // file, 38 and 39 have none.
  for (uint32_t i = 0; i < 40; ++i) order.push_back(i);
  // Then come jumps back and forward, a run of seven blocks that is longer than the read-ahead, a
  // walk backwards, a repeated index and steps around the end of the file.
  for (uint32_t i : {3u, 4u, 5u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 2u, 1u, 0u, 0u, 36u, 37u, 38u, 35u, 36u})
    order.push_back(i);
  // Taken before the other reads, so a block that merely pointed into a reused read-ahead buffer
  // would have changed by the last check.
  PdxBlock *kept = ahead.findByNumber(7);
  const Bytes keptBytes = blockBytes(kept);
  for (uint32_t index : order) {
    PdxBlock *a = plain.findByNumber(index);
    PdxBlock *b = ahead.findByNumber(index);
    EXPECT_EQ(blockBytes(b), blockBytes(a)) << index;
    plain.freePdxBlock(a);
    ahead.freePdxBlock(b);
  }
  EXPECT_EQ(blockBytes(kept), keptBytes);
  ahead.freePdxBlock(kept);
}

TEST(BlockHome, FileErrorsPassThrough) {
  FileFixture f(patterned(4096));
  PdxBlockHome home(f.file.get(), 1024, 0);
  // The home reads from the LLFile at the time of the request, so closing the file after the home
  // was made is enough to make findByNumber() fail. The error arrives as a thrown int.
  f.file->Close();
  EXPECT_THROW(
      {
        PdxBlock *b = home.findByNumber(0);
        home.freePdxBlock(b);
      },
      int);
}

TEST(Block, SetBytesReplacesTheCopy) {
  PdxBlock b;
  EXPECT_EQ(b.getSize(), 0u);
  const uint8_t one[3] = {1, 2, 3};
  b.setBytes(one, 3);
  const uint8_t two[5] = {5, 6, 7, 8, 9};
  // The second buffer is longer than the first, so the size has to change with the bytes. The
  // final check shows that the block holds its own copy and not the caller's pointer.
  b.setBytes(two, 5);
  EXPECT_EQ(blockBytes(&b), (Bytes{5, 6, 7, 8, 9}));
  EXPECT_NE(b.getBytes(), two);
}

TEST(Data, SplitsHeaderFieldsAndRecordArea) {
  Bytes block = patterned(4096);
  // Three little-endian 16-bit values: next block 2, previous block 0, last record offset 0x1E =
  // 30. The remaining 4096 - 6 = 4090 bytes are the record area.
  const uint8_t head[6] = {0x02, 0x00, 0x00, 0x00, 0x1E, 0x00};
  memcpy(block.data(), head, 6);
  PdxBlock b;
  b.setBytes(block.data(), (uint32_t)block.size());

  std::unique_ptr<PdxDataHome> dataHome(b.createDataHome());
  PdxData *d = dataHome->find();
  EXPECT_EQ(d->nextBlock(), 2);
  EXPECT_EQ(d->prevBlock(), 0);
  EXPECT_EQ(d->lastRecordOffset(), 30);
  EXPECT_EQ(d->size(), 4096u);
  EXPECT_EQ(d->recordAreaSize(), 4090u);
  EXPECT_EQ(Bytes(d->records(), d->records() + d->recordAreaSize()), Bytes(block.begin() + 6, block.end()));
  // The record area is the block's own bytes, not a copy of them.
  EXPECT_EQ(d->records(), b.getBytes() + 6);
  dataHome->freePdxData(d);
  dataHome->freePdxData(nullptr);
}

TEST(Data, HeaderFieldsAreLittleEndian) {
  // 34 12 reads as 0x1234. The next two values have their top bit set and must come back unsigned,
  // as 0xFFFF and 0x8000, not as negative numbers.
  const uint8_t head[8] = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0xAA, 0xBB};
  PdxData d;
  d.load(head, 8);
  EXPECT_EQ(d.nextBlock(), 0x1234);
  EXPECT_EQ(d.prevBlock(), 0xFFFF);
  EXPECT_EQ(d.lastRecordOffset(), 0x8000);
  EXPECT_EQ(d.recordAreaSize(), 2u);
  EXPECT_EQ(Bytes(d.records(), d.records() + 2), (Bytes{0xAA, 0xBB}));

  // Loading again replaces everything, the buffer size included.
  const uint8_t shorter[6] = {1, 0, 2, 0, 3, 0};
  // A buffer of exactly 6 bytes is valid and leaves an empty record area.
  d.load(shorter, 6);
  EXPECT_EQ(d.size(), 6u);
  EXPECT_EQ(d.recordAreaSize(), 0u);
  EXPECT_EQ(d.lastRecordOffset(), 3);
}

TEST(Data, OutlivesItsBlock) {
  FileFixture f(patterned(2048 + 2048));
  PdxBlockHome home(f.file.get(), 2048, 2048);
  PdxBlock *b = home.findByNumber(0);
  PdxDataHome *dataHome = b->createDataHome();
  PdxData *d = dataHome->find();
  // Both the data home and the block are gone before d is read. As the record area is not copied
  // out of the block, d itself has to keep those bytes alive, and the caller then deletes it
  // directly.
  delete dataHome;
  home.freePdxBlock(b);
  EXPECT_EQ(d->nextBlock(), pdx::getLE16(&f.bytes[2048]));
  EXPECT_EQ(Bytes(d->records(), d->records() + 2042), Bytes(f.bytes.begin() + 2054, f.bytes.end()));
  delete d;
}

// Each home names itself in a DEBUG record; the texts are fixed and read by people and tools.
TEST(HomeLogRecords, HomesNameThemselves) {
  pdxtest::ScratchDir logDir;
  const std::string logPath = logDir.file("model.log");
  {
    FileFixture f(patterned(2048 + 1024));
    gLog().SwitchLogFile(logPath.c_str());
    gLog().Enable();
    if (!gLog().IsEnabledFor(Logger::DEBUG)) {
      gLog().SwitchLogFile("");
      GTEST_SKIP() << "the configured log level hides DEBUG records";
    }
    // The first switch of a process copies the records written before it; they are skipped.
    gLog().Info("-- home records --");
    // The calls from here on run in the order of the texts array below, which is searched
    // forwards. A call moved here needs its text moved there too.
    PdxBlockHome home(f.file.get(), 1024, 2048);
    PdxBlock *b = home.findByNumber(0);
    PdxDataHome *dataHome = b->createDataHome();
    PdxData *d = dataHome->find();
    dataHome->freePdxData(d);
    dataHome->freePdxData(nullptr);
    delete dataHome;
    home.freePdxBlock(b);
    home.freePdxBlock(nullptr);
    PdxHeaderHome headerHome(home.findByNumber(0));
    headerHome.freePdxHeader(new PdxHeader());
    PdxSchemaItemHome schema(nullptr, false);
    gLog().SwitchLogFile("");
  }
  const std::string all = pdxtest::readText(logPath);
  const size_t mark = all.find("-- home records --");
  ASSERT_NE(mark, std::string::npos);
  const std::string log = all.substr(mark);
  const char *texts[] = {"PdxBlockHome::PdxBlockHome", "PdxBlockHome::findByNumber",   "PdxDataHome::PdxDataHome",
                         "PdxDataHome::find",          "PdxDataHome::freePdxData",     "PdxBlockHome::freePdxBlock",
                         "PdxHeaderHome::PdxHeaderHome", "PdxHeaderHome::freePdxHeader",
                         "PdxSchemaItemHome::PdxSchemaItemHome"};
  size_t from = 0;
  for (const char *t : texts) {
    // The separator in front ties the match to the start of a record's message. The search goes on
    // from the last hit, and a missing text leaves that position alone, so the later texts are
    // still checked.
    const size_t at = log.find(std::string(" | ") + t, from);
    EXPECT_NE(at, std::string::npos) << t;
    if (at != std::string::npos) from = at;
  }
  // Both frees of null still write their record.
  size_t blocks = 0, datas = 0;
  for (size_t at = log.find("PdxBlockHome::freePdxBlock"); at != std::string::npos;
       at = log.find("PdxBlockHome::freePdxBlock", at + 1))
    ++blocks;
  for (size_t at = log.find("PdxDataHome::freePdxData"); at != std::string::npos;
       at = log.find("PdxDataHome::freePdxData", at + 1))
    ++datas;
  // One record comes from freeing the real object and one from freeing null.
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(datas, 2u);
}
