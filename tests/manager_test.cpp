// The recovery manager: what it holds after each way its construction can end, and that it hands
// the structure recovery's findings (header, flag, fields, block run) to its stores.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "PdxBlockHome.h"
#include "PdxHeader.h"
#include "PdxPDataManager.h"
#include "TestSupport.h"
#include "platform.h"
#include "writer_helpers.h"

using pdxtest::Bytes;
using pdxtest::TableBuilder;

namespace {

// Builds a table whose header the manager accepts as it stands: three fields in a 32-byte record
// (20 + 4 + 8) and 50 records. The test of the kept header fields expects these types, lengths and
// starts, so the two must be changed together.
TableBuilder soundTable() {
  TableBuilder tb;
  tb.version(7).field(1, 20, "Name").field(4, 4, "Count").field(6, 8, "Price");
  for (int i = 0; i < 50; ++i) {
    tb.values({pdxtest::encodeAlpha("n" + std::to_string(i), 20), pdxtest::encodeLong(i), pdxtest::encodeNumber(i)});
  }
  return tb;
}

}  // namespace

// A failed open is reported through errorCode() and no exception leaves the constructor. The
// getters then return null or an empty list, so a caller has to look at errorCode() before using
// them.
TEST(Manager, MissingSourceGivesOpenErrorAndMakesNothing) {
  pdxtest::ScratchDir dir;
  const std::string path = dir.file("absent.db");
  // The reports are state shared between tests. Clearing them first makes the later check for an
  // empty list speak for this construction alone.
  pdxtest::Reports::clear();
  // The capture has to start before the manager is made, because the records checked below are
  // written inside its constructor.
  writertest::LogCapture log(dir.file("log.txt"));
  PdxPDataManager m(path.c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  EXPECT_EQ(m.errorCode(), PDX_ERR_OPEN);
  EXPECT_TRUE(pdxtest::Reports::all().empty());
  EXPECT_EQ(m.file(), nullptr);
  EXPECT_EQ(m.sourcePath(), nullptr);
  EXPECT_EQ(m.header(), nullptr);
  EXPECT_EQ(m.dataStore(), nullptr);
  EXPECT_TRUE(m.fields().empty());

  const std::string text = log.text();
  const size_t open = text.find("LLFile: File to open:");
  const size_t assertion = text.find("A.F. Exp [!\"Exception\"] File [PdxPDataManager] Line [31]");
  const size_t end = text.find("F: PdxPDataManager::PdxPDataManager");
  ASSERT_NE(open, std::string::npos) << text;
  ASSERT_NE(assertion, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos) << text;
  // The search for the path starts at the open record, so an earlier mention of the path in the
  // log does not count.
  EXPECT_NE(text.find(path, open), std::string::npos);
  EXPECT_LT(open, assertion);
  EXPECT_LT(assertion, end);
  // A find result of 0 means the record begins with ASSERT; containing the word further on would
  // not be enough.
  EXPECT_EQ(log.lines("A.F. Exp")[0].find("ASSERT"), 0u) << log.lines("A.F. Exp")[0];
}

TEST(Manager, NoBlockSizeGivesBlockSizeError) {
  // A damaged header (recordSize disagrees with the descriptors) and nothing after it to search.
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.field(1, 10, "A").values({pdxtest::encodeAlpha("x", 10)});
  Bytes src = tb.build();
  src.resize(2048);
  // The one field is 10 bytes wide, so a stored record size of 11 cannot agree with it.
  writertest::put16(src, 0, 11);
  pdxtest::writeFile(dir.file("src.db"), src);
  PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  EXPECT_EQ(m.errorCode(), PDX_ERR_BLOCK_SIZE);
  // The source was opened before the block size was found missing, so the file and its path are
  // still held while header, data store and fields stay unset. After a failed open even these two
  // are null.
  EXPECT_NE(m.file(), nullptr);
  EXPECT_STREQ(m.sourcePath(), dir.file("src.db").c_str());
  EXPECT_EQ(m.header(), nullptr);
  EXPECT_EQ(m.dataStore(), nullptr);
  EXPECT_TRUE(m.fields().empty());
}

TEST(Manager, SoundTableKeepsTheHeaderFields) {
  pdxtest::ScratchDir dir;
  const TableBuilder tb = soundTable();
  const Bytes src = tb.build();
  pdxtest::writeFile(dir.file("src.db"), src);
  PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  ASSERT_EQ(m.errorCode(), PDX_OK);
  EXPECT_TRUE(m.isHeaderValid());
  ASSERT_EQ(m.fields().size(), 3u);
  // Starts count from the beginning of a block, whose first 6 bytes are its own header: 6, then 6
  // + 20 = 26, then 26 + 4 = 30.
  const uint32_t type[] = {1, 4, 6}, len[] = {20, 4, 8}, start[] = {6, 26, 30};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.fields()[i].type, type[i]);
    EXPECT_EQ(m.fields()[i].len, len[i]);
    EXPECT_EQ(m.fields()[i].start, start[i]);
  }
  ASSERT_NE(m.header(), nullptr);
  EXPECT_EQ(memcmp(m.header()->image(), src.data(), 2048), 0);
  ASSERT_NE(m.dataStore(), nullptr);
  EXPECT_EQ(m.dataStore()->blockSize(), 4096u);
  EXPECT_EQ(m.dataStore()->baseOffset(), 2048u);
  EXPECT_EQ(m.dataStore()->blockCount(), tb.blockCount());
}

// The base offset has to follow the header's own size field. 305 is neither the usual 2048 nor a
// multiple of the block size, so a fixed or rounded offset would show up here.
TEST(Manager, DataStoreStartsWhereATrustedShortHeaderEnds) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.version(3).headerSize(305).blockSizeCode(1).field(1, 5, "Code").field(3, 2, "N");
  for (int i = 0; i < 300; ++i) tb.values({pdxtest::encodeAlpha("c", 5), pdxtest::encodeShort((int16_t)i)});
  tb.writeTo(dir.file("src.db"));
  PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  ASSERT_EQ(m.errorCode(), PDX_OK);
  EXPECT_TRUE(m.isHeaderValid());
  ASSERT_NE(m.dataStore(), nullptr);
  EXPECT_EQ(m.dataStore()->baseOffset(), 305u);
  EXPECT_EQ(m.dataStore()->blockSize(), 1024u);
}

// A rebuilt header places block 1 where the blocks' links put it, and the walk begins with the
// chain's first block: records before the scan window, or after free blocks, are all written.
TEST(Manager, RebuiltHeaderPlacesBlockOneAndStartsTheWalkAtTheChain) {
  struct Case {
    const char *what;
    uint8_t version;
    uint16_t headerSize;    // 0: 2048
    uint32_t freeBlocks;    // blocks 1.. that are turned into a free list before the data
    uint32_t baseOffset;    // block 1's file offset
  };
  // In the first case blocks 1 and 2 begin at 409 and 1433, both below offset 2048, and block 3 at
  // 2457. The second case keeps a 2048-byte header and empties the first two blocks instead.
  const Case cases[] = {
      {"version 3, blocks 1 and 2 before the window", 3, 409, 0, 409},
      {"blocks 1 and 2 free, the data from block 3", 7, 0, 2, 2048},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pdxtest::ScratchDir dir;
    TableBuilder tb;
    tb.version(c.version).headerSize(c.headerSize).blockSizeCode(1);
    tb.field(1, 12, "Name").field(4, 4, "N").field(6, 8, "Price");
    for (int i = 0; i < 400; ++i) {
      tb.values({pdxtest::encodeAlpha("name " + std::to_string(i), 12), pdxtest::encodeLong(i * 3 + 1),
                 pdxtest::encodeNumber(i * 0.75 + 2)});
    }
    Bytes src = tb.build();
    // The record takes 12 + 4 + 8 = 24 bytes, so a 1024-byte block with its 6-byte header holds
    // 1018 / 24 = 42 records.
    const uint32_t start = tb.dataStart(), perBlock = (1024 - 6) / tb.recordSize();
    for (uint32_t b = 1; b <= c.freeBlocks; ++b) {
      const size_t at = start + (b - 1) * 1024;
      // Links number the blocks from 1, and 0 ends a chain. With two free blocks, block 1 gets
      // next 2 and previous 0, block 2 gets next 0 and previous 1.
      writertest::put16(src, at, b < c.freeBlocks ? b + 1 : 0);
      writertest::put16(src, at + 2, b - 1);
      // 0x10000 - 24 = 65512, which is -24 as a signed 16-bit value: the last record lies one
      // record before the first, so the block counts as empty.
      writertest::put16(src, at + 4, 0x10000 - tb.recordSize());  // no record
    }
    if (c.freeBlocks) writertest::put16(src, start + c.freeBlocks * 1024 + 2, 0);  // the data chain's first block
    // Two free blocks take 2 * 42 = 84 records with them, so the output must begin with record 84;
    // without free blocks all 400 stay.
    const std::vector<Bytes> kept(tb.records().begin() + c.freeBlocks * perBlock, tb.records().end());
    // Only the header is wiped, so block size, base offset and fields have to be recovered from
    // the blocks themselves.
    std::fill(src.begin(), src.begin() + start, 0);
    pdxtest::writeFile(dir.file("src.db"), src);
    {
      // The inner scope destroys the manager before its output is read back.
      PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
      ASSERT_EQ(m.errorCode(), PDX_OK);
      EXPECT_FALSE(m.isHeaderValid());
      ASSERT_NE(m.dataStore(), nullptr);
      EXPECT_EQ(m.dataStore()->baseOffset(), c.baseOffset);
      EXPECT_EQ(m.dataStore()->blockSize(), 1024u);
      ASSERT_EQ(m.writeRAW(dir.file("out.db").c_str()), PDX_OK);
    }
    writertest::Table out = writertest::readTable(dir.file("out.db"));
    writertest::expectConsistent(out);
    EXPECT_EQ(out.records(), kept);
  }
}

TEST(Manager, SourcePathCopyHoldsAtMost1023Characters) {
  // A real file under a path of 1100 characters: nested folders of 200-character names.
  if (PDX_PATH_MAX < 1100) GTEST_SKIP() << "the platform's paths are shorter";
  pdxtest::ScratchDir dir;
  std::string path = dir.path();
  // With a one-character separator each round adds 201 characters, so a shorter scratch path
  // leaves the loop at 890 to 1090. That leaves 9 to 209 characters for the file name, ".db"
  // included.
  while (path.size() < 1100 - 210) {
    path += pdxtest::sep() + std::string(200, 'd');
    ASSERT_EQ(CreateDirectoryA(path.c_str(), nullptr), TRUE) << path;
  }
  path += pdxtest::sep();
  path += std::string(1100 - path.size() - 3, 'f') + ".db";
  ASSERT_EQ(path.size(), 1100u);
  soundTable().writeTo(path);
  {
    PdxPDataManager m(path.c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
    ASSERT_EQ(m.errorCode(), PDX_OK);
    ASSERT_NE(m.sourcePath(), nullptr);
    // The open succeeded with the full path, so just the kept copy is cut: the last 77 of the 1100
    // characters are missing from it.
    EXPECT_EQ(std::string(m.sourcePath()), path.substr(0, 1023));
  }
}
