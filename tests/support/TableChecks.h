// Checks of a repaired table through the tests' own reader (TableWalk.h): one consistent
// table, whose header, chain and blocks all tell the same number of records.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TableWalk.h"
#include "TestSupport.h"

namespace pdxtest {

// Every block written is in the chain, numbered 1, 2, ... in chain order with matching back
// links, declares exactly the records it holds, holds at least one and is zero after them; the
// header's counts agree with the blocks written, and the file ends with the last block; the
// header's version byte is version.
inline void expectConsistentTable(const Bytes &file, size_t expectedRecords, int version = 12) {
  WalkedTable t = walkTable(file);
  ASSERT_TRUE(t.error.empty()) << t.error;
  EXPECT_EQ(t.version, version);
  EXPECT_FALSE(t.loops);
  EXPECT_FALSE(t.beyondFileBlocks);
  EXPECT_EQ(t.cutOff, 0u);
  EXPECT_EQ(t.headerRecords, expectedRecords);
  EXPECT_EQ(t.records.size(), expectedRecords);
  for (size_t i = 0; i < t.chain.size(); ++i) {
    EXPECT_GT(t.held[i], 0u) << "block " << t.chain[i] << " is in the chain without a record";
    EXPECT_EQ(t.declared[i], t.held[i]) << "block " << t.chain[i];
    EXPECT_EQ(t.chain[i], i + 1) << "blocks are numbered in chain order";
    EXPECT_EQ(t.prevLinks[i], i) << "block " << t.chain[i];
    EXPECT_TRUE(t.zeroTails[i]) << "block " << t.chain[i];
  }
  ASSERT_GE(file.size(), (size_t)t.headerSize);
  const size_t blocks = (file.size() - t.headerSize) / t.blockSize();
  EXPECT_EQ((file.size() - t.headerSize) % t.blockSize(), 0u) << "the file ends inside a block";
  EXPECT_EQ(t.chain.size(), blocks) << "every block written is in the chain";
  EXPECT_EQ(t.fileBlocks, blocks);
  EXPECT_EQ(t.blocksInUse, blocks);
  EXPECT_EQ(t.maxBlocks, blocks);
  EXPECT_EQ(t.lastBlock, t.chain.empty() ? 0 : t.chain.back());
  EXPECT_EQ(t.firstBlock, t.chain.empty() ? 0 : 1);
}

inline void expectConsistentTable(const std::string &table, size_t expectedRecords) {
  expectConsistentTable(readFile(table), expectedRecords);
}

}  // namespace pdxtest
