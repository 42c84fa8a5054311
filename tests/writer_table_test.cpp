// The table writer, through the recovery manager over real files: the written version-12 header
// byte for byte, the chain walk of the source (order, bounds, loops, a file cut short), blocks
// left without records, headers that need more room, and failures that leave no table behind.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LLFile.h"
#include "PdxLayout.h"
#include "PdxPDataManager.h"
#include "RealTables.h"
#include "TestSupport.h"
#include "writer_helpers.h"

using pdxtest::Bytes;
using pdxtest::TableBuilder;
using writertest::le16;
using writertest::put16;
using writertest::readTable;
using writertest::Table;

namespace {

// Repairs source into out through the manager and returns writeRAW's result. A table that is
// written is written again block by block, into blocks/ beside it, and by a manager that reads
// the source's bytes in memory into memory, and comes out the same byte for byte each time, its
// lost-and-found table too.
int writeTable(const std::string &source, const std::string &out) {
  PdxPDataManager m(source.c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  EXPECT_EQ(m.errorCode(), PDX_OK);
  if (m.errorCode() != PDX_OK) return m.errorCode();
  EXPECT_TRUE(m.isHeaderValid());
  const int result = m.writeRAW(out.c_str());
  if (result == PDX_OK) {
    const std::string folder = out.substr(0, out.find_last_of("/\\") + 1), name = out.substr(folder.size());
    const std::string blocks = folder + "blocks" + pdxtest::sep();
    CreateDirectoryA(blocks.c_str(), nullptr);
    EXPECT_EQ(m.writeRAW((blocks + name).c_str(), PdxPDataManager::Io::BlockByBlock), PDX_OK);
    EXPECT_EQ(pdxtest::readFile(blocks + name), pdxtest::readFile(out)) << "written block by block";
    const std::string lost = std::string("lost") + pdxtest::sep() + name;
    EXPECT_EQ(pdxtest::readFile(blocks + lost), pdxtest::readFile(folder + lost)) << "lost and found, block by block";

    const Bytes bytes = pdxtest::readFile(source);
    PdxPDataManager inMemory(name.c_str(), bytes.data(), (uint32_t)bytes.size(), nullptr, nullptr);
    PdxTablesInMemory tables;
    EXPECT_EQ(inMemory.writeRAW(tables), PDX_OK);
    EXPECT_EQ(tables.table, pdxtest::readFile(out)) << "written in memory";
    EXPECT_EQ(tables.lost, pdxtest::readFile(folder + lost)) << "lost and found, in memory";
    EXPECT_EQ(inMemory.written().lostTable.empty(), tables.lost.empty());
  }
  return result;
}

// Writes builder's table, lets edit change its bytes, repairs it and reads the result back.
template <typename Edit>
Table repair(const pdxtest::ScratchDir &dir, const TableBuilder &tb, Edit edit) {
  Bytes src = tb.build();
  edit(src);
  pdxtest::writeFile(dir.file("src.db"), src);
  EXPECT_EQ(writeTable(dir.file("src.db"), dir.file("out.db")), PDX_OK);
  return readTable(dir.file("out.db"));
}
Table repair(const pdxtest::ScratchDir &dir, const TableBuilder &tb) {
  return repair(dir, tb, [](Bytes &) {});
}

// The names of a written (version 12) header, in order.
std::vector<std::string> namesOf(const Table &t) {
  std::vector<std::string> names;
  size_t at = 385 + 6 * t.fieldCount;
  for (uint32_t i = 0; i < t.fieldCount && at < t.bytes.size(); ++i) {
    std::string name((const char *)&t.bytes[at]);
    at += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

// One record per block, each record a distinct alpha value: block b's record reads "b<b>".
TableBuilder onePerBlock(uint32_t blocks) {
  TableBuilder tb;
  tb.blockSizeCode(1).recordsPerBlock(1).field(1, 8, "Name");
  for (uint32_t b = 1; b <= blocks; ++b) tb.values({pdxtest::encodeAlpha("b" + std::to_string(b), 8)});
  return tb;
}

// Source block b's nextBlock, in a table with 2048-byte header and 1 KiB blocks.
void setNext(Bytes &src, uint32_t block, uint32_t next) { put16(src, 2048 + (block - 1) * 1024, next); }

std::vector<std::string> alphaRecords(const Table &t) {
  std::vector<std::string> out;
  for (const Bytes &r : t.records()) out.push_back(std::string((const char *)r.data(), strnlen((const char *)r.data(), r.size())));
  return out;
}

}  // namespace

TEST(TableWriter, HeaderOfTheTwoFieldTableByteForByte) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.field(1, 10, "A").field(4, 4, "B");
  for (int i = 0; i < 3; ++i) tb.values({pdxtest::encodeAlpha("x", 10), pdxtest::encodeLong(i)});
  Table t = repair(dir, tb);

  Bytes expect(2048, 0);
  put16(expect, 0x00, 14);      // recordSize
  put16(expect, 0x02, 2048);    // headerSize
  expect[0x04] = 2;             // fileType
  expect[0x05] = 4;             // blockSizeCode
  put16(expect, 0x06, 3);       // recordCount (u32)
  put16(expect, 0x0A, 1);       // blocksInUse
  put16(expect, 0x0C, 1);       // fileBlocks
  put16(expect, 0x0E, 1);       // firstBlock
  put16(expect, 0x10, 1);       // lastBlock
  put16(expect, 0x21, 2);       // fieldCount
  put16(expect, 0x25, 0xFF00);  // encryption 0xFF00FF00
  put16(expect, 0x27, 0xFF00);
  expect[0x39] = 12;            // fileVersion
  put16(expect, 0x3A, 1);       // maxBlocks
  put16(expect, 0x51, 411);     // headerEnd
  expect[0x56] = 0x20;          // formatFlags
  put16(expect, 0x58, 0x010C);
  put16(expect, 0x5A, 0x010C);
  put16(expect, 0x64, 3);       // nextFieldId
  put16(expect, 0x66, 313);     // fieldNumbersOffset
  put16(expect, 0x6A, 437);     // codePage
  put16(expect, 0x6E, 317);     // sortOrderOffset
  const uint8_t descriptors[] = {0x01, 0x0A, 0x04, 0x04};
  memcpy(&expect[0x78], descriptors, sizeof descriptors);
  memcpy(&expect[397], "A\0B\0", 4);
  const uint8_t numbers[] = {1, 0, 2, 0};
  memcpy(&expect[401], numbers, sizeof numbers);
  memcpy(&expect[405], "ascii", 6);

  ASSERT_GE(t.bytes.size(), 2048u);
  EXPECT_EQ(Bytes(t.bytes.begin(), t.bytes.begin() + 2048), expect);
  writertest::expectConsistent(t);
  EXPECT_EQ(t.records(), tb.records());
}

TEST(TableWriter, DroppedRecordsLeaveNoGapAndNoBlankRecord) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.field(1, 4, "Name").field(9, 1, "Flag");
  tb.values({pdxtest::encodeAlpha("one", 4), {0x81}});
  tb.values({pdxtest::encodeAlpha("two", 4), {0x82}});
  tb.values({pdxtest::encodeAlpha("thr", 4), {0x80}});
  Table t = repair(dir, tb);
  writertest::expectConsistent(t);
  ASSERT_EQ(t.blocks.size(), 1u);
  EXPECT_EQ(t.blocks[0].lastRecordOffset, 5u);  // two records declared
  EXPECT_EQ(alphaRecords(t), (std::vector<std::string>{"one", "thr"}));
  EXPECT_EQ(t.recordCount, 2u);
}

TEST(TableWriter, BlockWithoutRecordsLeavesTheChain) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.blockSizeCode(1).recordsPerBlock(2).field(1, 4, "Name").field(2, 4, "Day");
  const Bytes good = pdxtest::encodeDate(2001, 2, 3), bad = pdxtest::encodeDay(3652060);  // past 9999
  const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int i = 0; i < 8; ++i) {
    // Source blocks 2 and 4 hold only bad dates.
    const bool dropped = (i / 2) % 2 == 1;
    tb.values({pdxtest::encodeAlpha(names[i], 4), dropped ? bad : good});
  }
  Table t = repair(dir, tb);
  writertest::expectConsistent(t);
  EXPECT_EQ(t.blocks.size(), 2u);
  EXPECT_EQ(alphaRecords(t), (std::vector<std::string>{"a", "b", "e", "f"}));
}

TEST(TableWriter, NoRecordLeftGivesAValidEmptyTable) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.blockSizeCode(1).recordsPerBlock(2).field(20, 4, "At");
  for (int i = 0; i < 5; ++i) tb.values({pdxtest::encodeTime(90000000)});
  Table t = repair(dir, tb);
  writertest::expectConsistent(t);
  EXPECT_TRUE(t.blocks.empty());
  EXPECT_EQ(t.firstBlock, 0u);
  EXPECT_EQ(t.recordCount, 0u);
  EXPECT_EQ(t.bytes.size(), 2048u);
  EXPECT_EQ(t.fieldCount, 1u);
}

TEST(TableWriter, ChainWalk) {
  struct Case {
    const char *what;
    uint32_t blocks;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // source block -> nextBlock
    std::vector<std::string> records;
    uint32_t firstBlock;                 // as the source header names it
    std::vector<uint32_t> free;          // blocks marked free (a last-record offset below 0)
  } cases[] = {
      {"in file order", 3, {}, {"b1", "b2", "b3"}, 1, {}},
      // The chain first; the live blocks it leaves out after it, in file order.
      {"1 -> 4 -> 2", 4, {{1, 4}, {4, 2}, {2, 0}}, {"b1", "b4", "b2", "b3"}, 1, {}},
      {"next number above fileBlocks ends the walk", 3, {{2, 9}}, {"b1", "b2", "b3"}, 1, {}},
      {"loop back to block 1", 3, {{2, 1}}, {"b1", "b2", "b3"}, 1, {}},
      {"block linked to itself", 3, {{1, 1}}, {"b1", "b2", "b3"}, 1, {}},
      {"loop 2 -> 3 -> 2", 3, {{3, 2}}, {"b1", "b2", "b3"}, 1, {}},
      {"header names block 3 first", 4, {{3, 1}, {1, 0}}, {"b3", "b1", "b2", "b4"}, 3, {}},
      // Free blocks chained from block 1, the data starting at the block the header names: the
      // free blocks are never written.
      {"free blocks before the data", 4, {{1, 2}, {2, 0}, {3, 4}, {4, 0}}, {"b3", "b4"}, 3, {1, 2}},
      {"a free block off the chain", 3, {{1, 3}}, {"b1", "b3"}, 1, {2}},
      {"first block 0 starts at block 1", 2, {}, {"b1", "b2"}, 0, {}},
      {"first block above fileBlocks starts at block 1", 2, {}, {"b1", "b2"}, 7, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pdxtest::ScratchDir dir;
    Table t = repair(dir, onePerBlock(c.blocks), [&](Bytes &src) {
      for (auto link : c.links) setNext(src, link.first, link.second);
      for (uint32_t b : c.free) put16(src, 2048 + (b - 1) * 1024 + 4, 0xFC00);
      put16(src, 0x0E, c.firstBlock);
    });
    writertest::expectConsistent(t);
    EXPECT_EQ(alphaRecords(t), c.records);
  }
}

TEST(TableWriter, FileCutShortKeepsOnlyTheRecordsItHolds) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.blockSizeCode(1).field(1, 100, "Text");
  for (int i = 0; i < 14; ++i) tb.values({pdxtest::encodeAlpha("r" + std::to_string(i), 100)});
  // Ten records fill block 1; block 2 holds four, and the file ends inside its third.
  Bytes src = tb.build();
  src.resize(2048 + 1024 + 6 + 250);
  pdxtest::writeFile(dir.file("src.db"), src);
  ASSERT_EQ(writeTable(dir.file("src.db"), dir.file("out.db")), PDX_OK);
  Table t = readTable(dir.file("out.db"));
  writertest::expectConsistent(t);
  ASSERT_EQ(t.blocks.size(), 2u);
  EXPECT_EQ(t.blocks[1].records.size(), 2u);
  EXPECT_EQ(t.recordCount, 12u);
  EXPECT_EQ(alphaRecords(t).back(), "r11");
}

TEST(TableWriter, OlderVersionsAreWrittenAsVersion12) {
  struct Case {
    uint8_t version;
    uint16_t headerSize;  // of the source
    uint32_t written;     // headerSize written
  } cases[] = {{3, 221, 2048}, {4, 409, 2048}, {7, 2048, 2048}, {12, 2048, 2048}};
  for (const Case &c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    pdxtest::ScratchDir dir;
    TableBuilder tb;
    tb.version(c.version).headerSize(c.headerSize).blockSizeCode(2);
    tb.field(1, 6, "Ship/To").field(3, 2, "Qty").field(6, 8, "Price");
    for (int i = 0; i < 200; ++i) {
      tb.values({pdxtest::encodeAlpha("n" + std::to_string(i), 6), pdxtest::encodeShort((int16_t)i),
                 pdxtest::encodeNumber(i * 0.5)});
    }
    Table t = repair(dir, tb);
    writertest::expectConsistent(t);
    EXPECT_EQ(t.bytes[0x39], 12u);
    EXPECT_EQ(t.headerSize, c.written);
    EXPECT_EQ(t.recordSize, 16u);
    EXPECT_EQ(Bytes(t.bytes.begin() + 0x78, t.bytes.begin() + 0x7E), (Bytes{1, 6, 3, 2, 6, 8}));
    EXPECT_EQ(namesOf(t), (std::vector<std::string>{"Ship/To", "Qty", "Price"}));
    EXPECT_EQ(t.records(), tb.records());
  }
}

// The names of a written header of version v, in order.
std::vector<std::string> namesOf(const Table &t, uint8_t v) {
  std::vector<std::string> names;
  size_t at = pdx::firstFieldNameOffset(v, t.fieldCount);
  for (uint32_t i = 0; i < t.fieldCount && at < t.bytes.size(); ++i) {
    const std::string name((const char *)&t.bytes[at]);
    names.push_back(name);
    at += name.size() + 1;
  }
  return names;
}

// With KeepVersion on, a table is written in its source's version, in that version's layout:
// versions 3 and 4 without the extended part (descriptors at 0x58, no code page or field IDs),
// version 3's header ending with its names, and the table name area of 79 bytes before version
// 12. A field type the version cannot hold raises the version to the lowest that holds it.
TEST(TableWriter, TheSourcesVersionIsKeptWhenAsked) {
  struct Case {
    uint8_t version;
    uint16_t headerSize;  // of the source
    uint8_t thirdType;    // the third field's type
    uint8_t written;      // the version written
    uint16_t writtenHeaderSize;
  } cases[] = {{3, 209, 6, 3, 209},      {4, 2048, 6, 4, 2048},  {5, 2048, 6, 5, 2048},   {7, 2048, 6, 7, 2048},
               {9, 2048, 6, 9, 2048}, {10, 2048, 6, 10, 2048}, {11, 2048, 6, 11, 2048}, {12, 2048, 6, 12, 2048},
               {3, 209, 4, 10, 2048},   {4, 2048, 0x0C, 5, 2048}, {5, 2048, 0x10, 7, 2048}, {9, 2048, 0x14, 10, 2048}};
  pdxtest::setEnv("QLCMN_KEEPVERSION", "1");
  for (const Case &c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + ", type " + std::to_string(c.thirdType));
    pdxtest::ScratchDir dir;
    TableBuilder tb;
    tb.version(c.version).headerSize(c.headerSize).blockSizeCode(2);
    const uint8_t width = (uint8_t)(c.thirdType == 0x0C || c.thirdType == 0x10 ? 10 : pdx::fixedLength(c.thirdType));
    tb.field(1, 6, "Ship/To").field(3, 2, "Qty").field(c.thirdType, width, "Price #");
    for (int i = 0; i < 200; ++i) {
      tb.values({pdxtest::encodeAlpha("n" + std::to_string(i), 6), pdxtest::encodeShort((int16_t)i),
                 c.thirdType == 6 ? pdxtest::encodeNumber(i * 0.5) : Bytes(width, 0)});
    }
    std::string log;
    Table t;
    {
      writertest::LogCapture capture(dir.file("log.txt"));
      t = repair(dir, tb);
      log = capture.text();
    }
    pdxtest::expectConsistentTable(t.bytes, t.records().size(), c.written);
    EXPECT_EQ(t.bytes[0x39], c.written);
    const bool old = c.written == 3 || c.written == 4;
    const uint32_t names = pdx::firstFieldNameOffset(c.written, 3);
    // A version-3 header that ends with its names stays so.
    EXPECT_EQ(t.headerSize, c.writtenHeaderSize);
    if (c.written == 3) {
      EXPECT_EQ(t.headerSize, names + 8 + 4 + 8);
    }
    const uint32_t d = old ? 0x58 : 0x78;
    EXPECT_EQ(Bytes(t.bytes.begin() + d, t.bytes.begin() + d + 6), (Bytes{1, 6, 3, 2, c.thirdType, width}));
    EXPECT_EQ(namesOf(t, c.written), (std::vector<std::string>{"Ship/To", "Qty", "Price #"}));
    if (!old) {
      EXPECT_EQ(t.bytes[0x58] | t.bytes[0x59] << 8, 0x0100 + c.written);
      EXPECT_EQ(t.bytes[0x56], 0x20);
    }
    EXPECT_EQ(t.records(), tb.records());
    if (c.written != c.version) {
      EXPECT_NE(log.find("Output: version " + std::to_string(c.version) + " holds no field of type"), std::string::npos)
          << log;
    }
  }
  pdxtest::setEnv("QLCMN_KEEPVERSION", nullptr);
}

// A headerSize that could not place the blocks (past the end of the file) is not written
// back: the new header takes the room it needs, and every record is kept.
TEST(TableWriter, UnusableSourceHeaderSizeIsNotCarriedOver) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.version(12).blockSizeCode(2).field(1, 10, "A").field(4, 4, "B");
  for (int i = 0; i < 300; ++i) tb.values({pdxtest::encodeAlpha("r" + std::to_string(i), 10), pdxtest::encodeLong(i)});
  Table t = repair(dir, tb, [](Bytes &src) { put16(src, 0x02, 0xF000); });
  writertest::expectConsistent(t);
  EXPECT_EQ(t.headerSize, 2048u);
  EXPECT_EQ(t.records(), tb.records());
}

TEST(TableWriter, HeaderGrowsWhenTheNamesDoNotFit) {
  // A version-7 header of 2048 bytes nearly full of names (55 names of 25 bytes, the longest a
  // name may be): the version-12 layout puts the names 182 bytes later and adds the field
  // numbers, so the written header needs 4096 bytes.
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  std::vector<std::string> names;
  for (int i = 0; i < 55; ++i) {
    std::string name = std::string(23, (char)('a' + i % 26)) + std::to_string(10 + i);
    names.push_back(name);
    tb.field(1, 1, name);
  }
  tb.version(7);
  for (int i = 0; i < 3; ++i) tb.record(Bytes(55, (uint8_t)('0' + i)));
  Table t = repair(dir, tb);
  writertest::expectConsistent(t);
  EXPECT_EQ(t.headerSize, 4096u);
  const uint32_t end = le16(t.bytes, 0x51);
  EXPECT_GT(end, 2048u);
  EXPECT_LE(end, 4096u);
  EXPECT_EQ(std::string((const char *)&t.bytes[end - 6]), "ascii");
  EXPECT_EQ(namesOf(t), names);
  EXPECT_EQ(t.records(), tb.records());
}

TEST(TableWriter, BcdKeepsItsPrecisionByte) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.field(1, 3, "Id").field(0x17, 20, "Amount").field(4, 4, "N");
  for (int i = 0; i < 4; ++i) {
    Bytes bcd(17, 0);
    bcd[0] = 0xC2;
    bcd[1] = (uint8_t)i;
    tb.values({pdxtest::encodeAlpha("k", 3), bcd, pdxtest::encodeLong(i)});
  }
  Table t = repair(dir, tb);
  writertest::expectConsistent(t);
  EXPECT_EQ(t.recordSize, 24u);
  EXPECT_EQ(Bytes(t.bytes.begin() + 0x78, t.bytes.begin() + 0x7E), (Bytes{1, 3, 0x17, 20, 4, 4}));
  EXPECT_EQ(t.records(), tb.records());
}

TEST(TableWriter, OutputInAMissingFolderFailsWithTheSystemCode) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.field(1, 4, "A").values({pdxtest::encodeAlpha("x", 4)});
  tb.writeTo(dir.file("src.db"));
  const std::string out = dir.file("missing") + pdxtest::sep() + "out.db";
  {
    writertest::LogCapture log(dir.file("log.txt"));
    EXPECT_EQ(writeTable(dir.file("src.db"), out), PDX_ERR_WRITE);
    const auto errors = log.lines("outfile open error, GetLastError() returned ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("ERROR"), std::string::npos);
    EXPECT_NE(errors[0].find("returned 3"), std::string::npos) << errors[0];  // ERROR_PATH_NOT_FOUND
    EXPECT_EQ(log.lines("F: PdxPDataManager::writeRAW()").size(), 1u);
  }
  EXPECT_FALSE(pdxtest::fileExists(out));
  EXPECT_FALSE(pdxtest::isDirectory(dir.file("missing")));
}

TEST(TableWriter, NoFieldLayoutFailsAndLeavesNoFile) {
  // A header whose recordSize (33) disagrees with its descriptors (32), and blocks whose
  // last-record offsets (1020 of 1024) leave no room for a record of any length: the passes find
  // the block size but no record length, and leave the field list empty.
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.blockSizeCode(1).recordsPerBlock(3).field(1, 20, "A").field(4, 4, "B").field(6, 8, "C");
  for (int i = 0; i < 40; ++i) {
    tb.values({pdxtest::encodeAlpha("v" + std::to_string(i), 20), pdxtest::encodeLong(i), pdxtest::encodeNumber(i)});
  }
  Bytes src = tb.build();
  put16(src, 0, 33);
  for (uint32_t b = 0; b < tb.blockCount(); ++b) put16(src, 2048 + b * 1024 + 4, 1020);
  pdxtest::writeFile(dir.file("src.db"), src);
  PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  ASSERT_EQ(m.errorCode(), PDX_OK);
  ASSERT_FALSE(m.isHeaderValid());
  ASSERT_TRUE(m.fields().empty());
  writertest::LogCapture log(dir.file("log.txt"));
  EXPECT_EQ(m.writeRAW(dir.file("out.db").c_str()), PDX_ERR_WRITE);
  EXPECT_EQ(log.lines("ERROR").size(), 1u);
  EXPECT_FALSE(pdxtest::fileExists(dir.file("out.db")));
}

// A header whose record size alone is wrong: the blocks confirm its descriptors, and the written
// table keeps the header's names and types (a BCD field its precision byte) and every record.
TEST(TableWriter, ConfirmedHeaderLayoutKeepsTheHeaderNames) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.version(7).blockSizeCode(2).field(1, 12, "Customer").field(4, 4, "Orders").field(0x17, 6, "Amount");
  tb.field(6, 8, "Rate");
  for (int i = 0; i < 150; ++i) {
    Bytes bcd(17, 0);
    bcd[0] = 0xC2;
    bcd[1] = (uint8_t)i;
    tb.values({pdxtest::encodeAlpha("c" + std::to_string(i), 12), pdxtest::encodeLong(i * 3), bcd,
               pdxtest::encodeNumber(i * 0.25 + 1)});
  }
  Bytes src = tb.build();
  put16(src, 0, tb.recordSize() + 4);
  pdxtest::writeFile(dir.file("src.db"), src);
  {
    PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
    ASSERT_EQ(m.errorCode(), PDX_OK);
    ASSERT_FALSE(m.isHeaderValid());
    ASSERT_EQ(m.writeRAW(dir.file("out.db").c_str()), PDX_OK);
  }
  Table t = readTable(dir.file("out.db"));
  writertest::expectConsistent(t);
  EXPECT_EQ(t.recordSize, tb.recordSize());
  EXPECT_EQ(Bytes(t.bytes.begin() + 0x78, t.bytes.begin() + 0x80), (Bytes{1, 12, 4, 4, 0x17, 6, 6, 8}));
  EXPECT_EQ(namesOf(t), (std::vector<std::string>{"Customer", "Orders", "Amount", "Rate"}));
  EXPECT_EQ(t.records(), tb.records());
}

TEST(TableWriter, ExceptionWhileReadingTheSourceLeavesNoFile) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.field(1, 4, "A").values({pdxtest::encodeAlpha("x", 4)});
  tb.writeTo(dir.file("src.db"));
  PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  ASSERT_EQ(m.errorCode(), PDX_OK);
  m.file()->Close();  // the next block read throws
  bool thrown = false;
  try {
    m.writeRAW(dir.file("out.db").c_str());
  } catch (int code) {
    thrown = true;
    EXPECT_EQ(code, LLFile::kNotOpen);
  }
  EXPECT_TRUE(thrown);
  EXPECT_FALSE(pdxtest::fileExists(dir.file("out.db")));
}

// A trusted header's names are written as the source holds them, blanks and punctuation and the
// letters of the table's code page included. A name that no table can hold (empty, over 25
// bytes, a control byte, a repeat ignoring case) is written as the name a rebuilt header gives
// that field, and the log says why.
TEST(TableWriter, NamesAreKeptUnlessATableCannotHoldThem) {
  struct Case {
    const char *what;
    std::vector<std::string> source;
    std::vector<std::string> written;
    const char *logged;  // the reason logged for a changed name, or null
  } cases[] = {
      {"sound names", {"Name", "City", "Zip"}, {"Name", "City", "Zip"}, nullptr},
      {"blanks and punctuation", {"Customer #", "Dues/Paid", "Film-Title", "No.", "A\\B", " Lead"},
       {"Customer #", "Dues/Paid", "Film-Title", "No.", "A\\B", " Lead"}, nullptr},
      {"letters above 126 are the code page's", {"W\xe4hrung", "Mari\x82"}, {"W\xe4hrung", "Mari\x82"}, nullptr},
      {"25 bytes is the most", {std::string(25, 'a'), std::string(26, 'b')}, {std::string(25, 'a'), "FIELD_1"},
       "field 1: its name cannot stand in a table (over 25 bytes), written as FIELD_1"},
      {"an empty name", {"Ok", ""}, {"Ok", "FIELD_1"}, "field 1: its name cannot stand in a table (empty), written as FIELD_1"},
      {"a control byte", {"Ok", "Bad\x07name", "Del\x7f"}, {"Ok", "FIELD_1", "FIELD_2"},
       "field 2: its name cannot stand in a table (a control byte), written as FIELD_2"},
      {"a repeat ignoring case", {"Total", "TOTAL", "total_2"}, {"Total", "FIELD_1", "total_2"},
       "field 1: its name cannot stand in a table (a repeat of an earlier name ignoring case), written as FIELD_1"},
      {"a blank and an underscore differ", {"Due date", "DUE_DATE"}, {"Due date", "DUE_DATE"}, nullptr},
      {"a made name the source holds already", {"FIELD_1", "field_1"}, {"FIELD_1", "FIELD_1_2"},
       "written as FIELD_1_2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pdxtest::ScratchDir dir;
    TableBuilder tb;
    for (const std::string &name : c.source) tb.field(1, 4, name);
    tb.record(Bytes(4 * c.source.size(), 'x'));
    std::string log;
    Table t;
    {
      writertest::LogCapture capture(dir.file("log.txt"));
      t = repair(dir, tb);
      log = capture.text();
    }
    writertest::expectConsistent(t);
    EXPECT_EQ(namesOf(t), c.written);
    EXPECT_EQ(t.records(), tb.records());
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("cannot stand in a table"), std::string::npos) << log;
    }
  }
}

// The real tables, as they are and with their first 2048 bytes zeroed (so that the structure is
// rebuilt and the blocks are read from where the recovery found them), come out the same in large
// pieces, block by block, and from bytes in memory into memory.
TEST(TableWriter, RealTablesAreWrittenAlikeInPiecesBlockByBlockAndInMemory) {
  const std::vector<pdxtest::RealTable> tables = pdxtest::loadRealTables();
  ASSERT_FALSE(tables.empty());
  for (const pdxtest::RealTable &table : tables) {
    for (bool zeroed : {false, true}) {
      SCOPED_TRACE(table.localPath + (zeroed ? " zeroed" : ""));
      pdxtest::ScratchDir dir;
      Bytes src = pdxtest::readFile(pdxtest::fixturePath(table.localPath));
      if (zeroed) std::fill(src.begin(), src.begin() + std::min<size_t>(src.size(), 2048), 0);
      pdxtest::writeFile(dir.file("src.db"), src);
      PdxPDataManager m(dir.file("src.db").c_str(), nullptr, nullptr);
      if (m.errorCode() != PDX_OK) continue;
      CreateDirectoryA(dir.file("pieces").c_str(), nullptr);
      CreateDirectoryA(dir.file("blocks").c_str(), nullptr);
      const std::string pieces = dir.file("pieces") + pdxtest::sep() + "T.DB";
      const std::string blocks = dir.file("blocks") + pdxtest::sep() + "T.DB";
      const int result = m.writeRAW(pieces.c_str());
      EXPECT_EQ(m.writeRAW(blocks.c_str(), PdxPDataManager::Io::BlockByBlock), result);
      EXPECT_EQ(pdxtest::readFile(pieces), pdxtest::readFile(blocks));
      const std::string lost = std::string(1, pdxtest::sep()) + "lost" + pdxtest::sep() + "T.DB";
      EXPECT_EQ(pdxtest::readFile(dir.file("pieces") + lost), pdxtest::readFile(dir.file("blocks") + lost));

      PdxPDataManager inMemory("T.DB", src.data(), (uint32_t)src.size(), nullptr, nullptr);
      ASSERT_EQ(inMemory.errorCode(), PDX_OK);
      PdxTablesInMemory written;
      EXPECT_EQ(inMemory.writeRAW(written), result);
      EXPECT_EQ(written.table, pdxtest::readFile(pieces));
      EXPECT_EQ(written.lost, pdxtest::readFile(dir.file("pieces") + lost));
    }
  }
}

// A table with memo fields written into memory gets the memo file the same write gives beside a
// file: its leaders rewritten alike, the memo file's bytes the same.
TEST(TableWriter, MemoFilesAreWrittenAlikeIntoMemoryAndBesideAFile) {
  size_t withMemo = 0;
  for (const pdxtest::RealTable &table : pdxtest::loadRealTables()) {
    std::string memo;
    for (const std::string &s : table.siblings)
      if (s.size() > 3 && (s.substr(s.size() - 3) == ".MB" || s.substr(s.size() - 3) == ".mb")) memo = s;
    if (memo.empty()) continue;
    SCOPED_TRACE(table.localPath);
    pdxtest::ScratchDir dir;
    const std::string source = pdxtest::copyRealTable(table, dir.path());
    PdxPDataManager m(source.c_str(), nullptr, nullptr);
    ASSERT_EQ(m.errorCode(), PDX_OK);
    CreateDirectoryA(dir.file("out").c_str(), nullptr);
    const std::string written = dir.file("out") + pdxtest::sep() + "T.DB";
    ASSERT_EQ(m.writeRAW(written.c_str()), PDX_OK);
    const std::string memoWritten = m.written().memoPath;  // empty without memo fields: the driver copies it
    PdxTablesInMemory inMemory;
    ASSERT_EQ(m.writeRAW(inMemory), PDX_OK);
    EXPECT_EQ(inMemory.table, pdxtest::readFile(written));
    if (memoWritten.empty()) continue;
    ++withMemo;
    EXPECT_EQ(inMemory.memo, pdxtest::readFile(memoWritten));
  }
  EXPECT_GT(withMemo, 0u);
}
