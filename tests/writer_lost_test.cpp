// The lost-and-found table, written as refused records come: its blocks across block boundaries,
// its header, and what is left when it is not finished, not needed or cannot be made.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PdxLostAndFound.h"
#include "TestSupport.h"
#include "writer_helpers.h"

using pdxtest::Bytes;

namespace {

// A repaired table's header (1 KiB blocks, 9-byte records) and its records: a lost-and-found block
// holds 113 of them.
struct Fixture {
  pdxtest::ScratchDir dir;
  pdxtest::TableBuilder tb;
  Bytes header;
  std::string table;
  std::string folder;
  Fixture() {
    tb.blockSizeCode(1).field(1, 8, "Name").field(9, 1, "Ok");
    const Bytes built = tb.build();
    header.assign(built.begin(), built.begin() + tb.dataStart());
    table = dir.file("T.DB");
    folder = dir.file("lost");
  }
  PdxLostAndFound *make() const { return new PdxLostAndFound(table.c_str(), header, 9, 1024, 4096); }
  std::string lostTable() const { return folder + pdxtest::sep() + "T.DB"; }
};

Bytes record(uint32_t i) {
  Bytes r = pdxtest::encodeAlpha("r" + std::to_string(i), 8);
  r.push_back(0x82);
  return r;
}

}  // namespace

TEST(LostAndFound, RecordsFillFullBlocksInOrder) {
  const uint32_t counts[] = {1, 113, 114, 2 * 113 + 5};
  for (uint32_t count : counts) {
    SCOPED_TRACE(count);
    Fixture f;
    std::vector<Bytes> added;
    {
      std::unique_ptr<PdxLostAndFound> lost(f.make());
      // In uneven handfuls, as the blocks of a repair give them.
      for (uint32_t i = 0; i < count;) {
        Bytes some;
        for (uint32_t k = 0; k < 1 + i % 7 && i < count; ++k, ++i) {
          added.push_back(record(i));
          some.insert(some.end(), added.back().begin(), added.back().end());
        }
        lost->add(some.data(), some.size());
      }
      EXPECT_EQ(lost->finish(), f.lostTable());
    }
    const writertest::Table t = writertest::readTable(f.lostTable());
    writertest::expectConsistent(t);
    EXPECT_EQ(t.records(), added);
    EXPECT_EQ(t.blocks.size(), (count + 112) / 113);
    for (const writertest::Block &b : t.blocks) EXPECT_TRUE(b.zeroTail) << b.number;
    // The header is the repaired table's, with the counts of this one.
    const uint32_t blocks = (uint32_t)t.blocks.size();
    EXPECT_EQ(t.recordCount, count);
    EXPECT_EQ(t.blocksInUse, blocks);
    EXPECT_EQ(t.fileBlocks, blocks);
    EXPECT_EQ(t.lastBlock, blocks);
    EXPECT_EQ(t.maxBlocks, blocks);
    Bytes counted = f.header;
    for (size_t at : {0x06u, 0x08u, 0x0Au, 0x0Cu, 0x0Eu, 0x10u, 0x3Au}) writertest::put16(counted, at, 0);
    Bytes written(t.bytes.begin(), t.bytes.begin() + f.header.size());
    for (size_t at : {0x06u, 0x08u, 0x0Au, 0x0Cu, 0x0Eu, 0x10u, 0x3Au}) writertest::put16(written, at, 0);
    EXPECT_EQ(written, counted);
  }
}

TEST(LostAndFound, NothingIsLeftUnlessFinishedOrNeeded) {
  {
    Fixture f;  // no record: no table, no folder
    std::unique_ptr<PdxLostAndFound> lost(f.make());
    EXPECT_EQ(lost->finish(), "");
    lost.reset();
    EXPECT_FALSE(pdxtest::fileExists(f.folder));
  }
  {
    Fixture f;  // not finished, as when the repaired table fails: table and folder go again
    std::unique_ptr<PdxLostAndFound> lost(f.make());
    const Bytes r = record(1);
    lost->add(r.data(), r.size());
    EXPECT_TRUE(pdxtest::isDirectory(f.folder));
    EXPECT_FALSE(pdxtest::fileExists(f.lostTable())) << "under its own name only once finished";
    lost.reset();
    EXPECT_FALSE(pdxtest::fileExists(f.folder));
  }
  {
    Fixture f;  // a folder that was there before stays
    CreateDirectoryA(f.folder.c_str(), nullptr);
    std::unique_ptr<PdxLostAndFound> lost(f.make());
    const Bytes r = record(1);
    lost->add(r.data(), r.size());
    lost.reset();
    EXPECT_FALSE(pdxtest::fileExists(f.lostTable()));
    EXPECT_TRUE(pdxtest::isDirectory(f.folder));
  }
}

TEST(LostAndFound, ATableThatCannotBeMadeIsReportedAtTheEnd) {
  Fixture f;
  pdxtest::writeText(f.folder, "a file where the folder goes");
  writertest::LogCapture log(f.dir.file("log.txt"));
  std::unique_ptr<PdxLostAndFound> lost(f.make());
  const Bytes r = record(1);
  lost->add(r.data(), r.size());
  EXPECT_TRUE(log.lines("lost-and-found").empty()) << "nothing is logged before the end";
  EXPECT_EQ(lost->finish(), "");
  const auto errors = log.lines("lost-and-found table ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(" ERROR "), std::string::npos);
  EXPECT_NE(errors[0].find("cannot be made, GetLastError() returned "), std::string::npos) << errors[0];
  lost.reset();
  EXPECT_EQ(pdxtest::readText(f.folder), "a file where the folder goes");
}
