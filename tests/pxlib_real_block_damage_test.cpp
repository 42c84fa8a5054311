// The real tables keep what a repair must not lose, as pxlib reads them: the code page and the
// autoincrement value of a trusted header; every record of a block whose last-record offset is
// damaged (in the repaired table or its lost-and-found table); and, with a block overwritten by
// random bytes, no record in the repaired table that the undamaged table does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "PxlibSupport.h"
#include "RealTables.h"
#include "RepairRun.h"
#include "TableWalk.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::RealTable;
using pxtest::PxRead;

namespace {

using pdxtest::realTables;

struct Repaired {
  pdxtest::RepairRun run;
  std::string log;
  std::string lostTable;  // empty when no record was set aside
  bool headerTrusted = false;
};

Repaired repair(const std::string &source, pdxtest::ScratchDir &dir, const std::string &tag) {
  Repaired r;
  const std::string logFile = dir.file(tag + ".log");
  r.run = pdxtest::runRepair(source, dir.file(tag), logFile.c_str());
  r.log = pdxtest::readText(logFile);
  r.headerTrusted = r.log.find("Structure: header trusted") != std::string::npos;
  if (!r.run.subfolder.empty()) {
    const std::string lost = r.run.subfolder + pdxtest::sep() + "lost" + pdxtest::sep() + pdxtest::baseNameOf(source);
    if (pdxtest::fileExists(lost)) r.lostTable = lost;
  }
  return r;
}

// The chain block in the middle of the table's chain that holds records, or 0.
uint16_t middleBlockWithRecords(const pdxtest::WalkedTable &walk) {
  std::vector<uint16_t> full;
  for (size_t i = 0; i < walk.chain.size(); ++i)
    if (walk.held[i] > 0) full.push_back(walk.chain[i]);
  return full.empty() ? 0 : full[full.size() / 2];
}

size_t blockOffset(const pdxtest::WalkedTable &walk, uint16_t block) {
  return walk.headerSize + (size_t)(block - 1) * walk.blockSizeCode * 1024u;
}

class RealTableDamage : public ::testing::TestWithParam<RealTable> {
 protected:
  // Copies the table, reads it with pxlib and walks its chain; false when there is nothing to
  // compare (pxlib cannot read it, or it holds no record).
  bool prepare() {
    source_ = pdxtest::copyRealTable(GetParam(), dir_.path());
    bytes_ = pdxtest::readFile(source_);
    walk_ = pdxtest::walkTable(bytes_);
    if (!walk_.error.empty() || walk_.loops) return false;
    original_ = pxtest::pxlibRead(source_);
    return original_.failure.empty() && !original_.records.empty();
  }

  pdxtest::ScratchDir dir_;
  std::string source_;
  Bytes bytes_;
  pdxtest::WalkedTable walk_;
  PxRead original_;
};

TEST_P(RealTableDamage, TrustedHeaderKeepsCodePageAndAutoIncrement) {
  source_ = pdxtest::copyRealTable(GetParam(), dir_.path());
  const PxRead before = pxtest::pxlibRead(source_);
  ASSERT_EQ(before.failure, "");
  const Repaired r = repair(source_, dir_, "out");
  if (!r.headerTrusted) GTEST_SKIP() << "the header is rebuilt";
  ASSERT_EQ(r.run.code, PDX_OK);
  ASSERT_NE(r.run.table, "");
  const PxRead after = pxtest::pxlibRead(r.run.table);
  ASSERT_EQ(after.failure, "");
  // A version 3 or 4 header has no code page: the written one is the default.
  const Bytes src = pdxtest::readFile(source_);
  const bool hasCodePage = src.size() > 0x39 && src[0x39] != 3 && src[0x39] != 4;
  EXPECT_EQ(after.codePage, hasCodePage ? before.codePage : 437);
  EXPECT_EQ(after.autoIncrement, before.autoIncrement);
}

// Each damage of two bytes: the value the block's last-record offset gets.
struct OffsetDamage {
  const char *name;
  uint16_t (*value)(uint16_t offset, uint32_t blockSize);
};

const OffsetDamage kOffsetDamages[] = {
    {"beyond the block", [](uint16_t, uint32_t blockSize) { return (uint16_t)(blockSize + 0x1234); }},
    {"not a multiple of the record size", [](uint16_t offset, uint32_t) { return (uint16_t)(offset + 1); }},
    {"high byte and low byte swapped", [](uint16_t offset, uint32_t) {
       return (uint16_t)((offset << 8 | offset >> 8) == offset ? offset + 3 : (offset << 8 | offset >> 8));
     }},
};

TEST_P(RealTableDamage, DamagedLastRecordOffsetKeepsEveryRecord) {
  if (!prepare()) GTEST_SKIP() << "pxlib reads no record of this table";
  const uint16_t block = middleBlockWithRecords(walk_);
  ASSERT_NE(block, 0);
  const size_t at = blockOffset(walk_, block) + 4;
  const uint16_t offset = (uint16_t)(bytes_[at] | bytes_[at + 1] << 8);
  for (const OffsetDamage &d : kOffsetDamages) {
    SCOPED_TRACE(std::string(d.name) + ", block " + std::to_string(block));
    Bytes damaged = bytes_;
    const uint16_t v = d.value(offset, walk_.blockSizeCode * 1024u);
    damaged[at] = (uint8_t)v;
    damaged[at + 1] = (uint8_t)(v >> 8);
    pdxtest::writeFile(source_, damaged);
    const Repaired r = repair(source_, dir_, std::string("out-") + std::to_string(&d - kOffsetDamages));
    ASSERT_EQ(r.run.code, PDX_OK);
    if (!r.headerTrusted) continue;  // the table's layout is rebuilt: its records are other bytes
    std::vector<Bytes> kept = pxtest::pxlibRead(r.run.table).records;
    if (!r.lostTable.empty()) {
      const PxRead lost = pxtest::pxlibRead(r.lostTable);
      ASSERT_EQ(lost.failure, "");
      kept.insert(kept.end(), lost.records.begin(), lost.records.end());
    }
    std::sort(kept.begin(), kept.end());
    for (size_t i = 0; i < original_.records.size(); ++i) {
      if (!std::binary_search(kept.begin(), kept.end(), original_.records[i])) {
        ADD_FAILURE() << "record " << i << " lost: " << pxtest::describeRecord(original_.fields, original_.records[i]);
        break;
      }
    }
  }
  pdxtest::writeFile(source_, bytes_);
}

TEST_P(RealTableDamage, RandomBlockPutsNoForeignRecordIntoTheTable) {
  if (!prepare()) GTEST_SKIP() << "pxlib reads no record of this table";
  const uint16_t block = middleBlockWithRecords(walk_);
  ASSERT_NE(block, 0);
  std::vector<Bytes> known = original_.records;
  std::sort(known.begin(), known.end());
  const size_t blockSize = walk_.blockSizeCode * 1024u;
  const size_t at = blockOffset(walk_, block);
  for (uint32_t seed : {20261219u, 7u, 99u}) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", block " + std::to_string(block));
    Bytes damaged = bytes_;
    std::mt19937 random(seed);
    for (size_t i = at; i < at + blockSize && i < damaged.size(); ++i) damaged[i] = (uint8_t)random();
    pdxtest::writeFile(source_, damaged);
    const Repaired r = repair(source_, dir_, "out-" + std::to_string(seed));
    ASSERT_EQ(r.run.code, PDX_OK);
    if (!r.headerTrusted) continue;
    const PxRead repaired = pxtest::pxlibRead(r.run.table);
    ASSERT_EQ(repaired.failure, "");
    for (const Bytes &rec : repaired.records) {
      if (!std::binary_search(known.begin(), known.end(), rec)) {
        ADD_FAILURE() << "foreign record: " << pxtest::describeRecord(original_.fields, rec);
        break;
      }
    }
  }
  pdxtest::writeFile(source_, bytes_);
}

std::string realName(const ::testing::TestParamInfo<RealTable> &info) { return info.param.testName; }

INSTANTIATE_TEST_SUITE_P(Fixtures, RealTableDamage, ::testing::ValuesIn(realTables()), realName);

}  // namespace
