// The real tables keep what a repair must not lose, as pxlib reads them: the code page and the
// autoincrement value of a trusted header; every record of a block whose last-record offset is
// damaged (in the repaired table or its lost-and-found table); with a block, or its records
// alone, overwritten by random bytes, no record in the repaired table that the undamaged table
// does not hold; and
// under the damage disks and programs leave most (a last-record offset raised, a sector of zeros
// over a block's header, a block copied over another), a repaired table that holds no record the
// source lacks or more often than it, every record whose bytes survive kept, an exit status of 0
// only when the table holds exactly the source's records, and a repair of the repair that gives
// the same records again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "PdxColumnProfile.h"
#include "PxlibSupport.h"
#include "RealTables.h"
#include "RepairReport.h"
#include "RepairRun.h"
#include "TableWalk.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::RealTable;
using pxtest::PxRead;

namespace {

// pxlib's reading of a table, its records without their memo leaders: a repair writes the memo
// file anew and points the leaders there, so the records of source and repair compare by the rest.
PxRead readWithoutLeaders(const std::string &path) {
  PxRead r = pxtest::pxlibRead(path);
  r.records = pxtest::withoutMemoLeaders(r.fields, std::move(r.records));
  return r;
}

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
    original_ = readWithoutLeaders(source_);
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
  const PxRead before = readWithoutLeaders(source_);
  ASSERT_EQ(before.failure, "");
  const Repaired r = repair(source_, dir_, "out");
  if (!r.headerTrusted) GTEST_SKIP() << "the header is rebuilt";
  ASSERT_EQ(r.run.code, PDX_OK);
  ASSERT_NE(r.run.table, "");
  const PxRead after = readWithoutLeaders(r.run.table);
  ASSERT_EQ(after.failure, "");
  // The code page the text is in: the header's unless the text tells another; for a version 3
  // or 4 header, which has none, 437 unless the text tells another.
  const Bytes src = pdxtest::readFile(source_);
  const bool hasCodePage = src.size() > 0x39 && src[0x39] != 3 && src[0x39] != 4;
  const unsigned told = pdxtest::textCodePageTold(GetParam());
  EXPECT_EQ(after.codePage, told != 0 ? (int)told : hasCodePage ? before.codePage : 437);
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
    std::vector<Bytes> kept = readWithoutLeaders(r.run.table).records;
    if (!r.lostTable.empty()) {
      const PxRead lost = readWithoutLeaders(r.lostTable);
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
  // The whole block, or its records alone under a sound header. Records of noise under a sound
  // header are told by the other blocks' values: where those hold too few records to judge by
  // (a table of one or two records), only the whole block is damaged.
  size_t elsewhere = 0;
  for (size_t i = 0; i < walk_.chain.size(); ++i)
    if (walk_.chain[i] != block) elsewhere += walk_.held[i];
  const bool recordsAlone = elsewhere >= PdxColumnProfile::kMinRecords;
  for (uint32_t seed : {20261219u, 7u, 99u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u}) {
    const size_t from = seed % 2 && recordsAlone ? at + 6 : at;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", block " + std::to_string(block) +
                 (from == at ? "" : ", its records"));
    Bytes damaged = bytes_;
    std::mt19937 random(seed);
    for (size_t i = from; i < at + blockSize && i < damaged.size(); ++i) damaged[i] = (uint8_t)random();
    pdxtest::writeFile(source_, damaged);
    const Repaired r = repair(source_, dir_, "out-" + std::to_string(seed));
    ASSERT_EQ(r.run.code, PDX_OK);
    if (!r.headerTrusted) continue;
    const PxRead repaired = readWithoutLeaders(r.run.table);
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

// A damage of the bytes of one chain block (index i of the chain), and the records of that block
// (of held, in chain order) that survive it whole.
struct BlockDamage {
  const char *name;
  // Damages bytes; false when the table has no block to damage so.
  bool (*apply)(Bytes &bytes, const pdxtest::WalkedTable &walk, size_t i);
  // Whether record r of the damaged block survives.
  bool (*survives)(const pdxtest::WalkedTable &walk, uint32_t r);
};

void putOffset(Bytes &bytes, size_t at, uint32_t v) {
  bytes[at] = (uint8_t)v;
  bytes[at + 1] = (uint8_t)(v >> 8);
}

const BlockDamage kBlockDamages[] = {
    {"last-record offset raised by a record size",
     [](Bytes &b, const pdxtest::WalkedTable &w, size_t i) {
       const size_t at = blockOffset(w, w.chain[i]) + 4;
       const uint32_t v = (uint32_t)(b[at] | b[at + 1] << 8) + w.recordSize;
       if (6 + v + w.recordSize > w.blockSizeCode * 1024u) return false;
       putOffset(b, at, v);
       return true;
     },
     [](const pdxtest::WalkedTable &, uint32_t) { return true; }},
    {"last-record offset raised by a byte",
     [](Bytes &b, const pdxtest::WalkedTable &w, size_t i) {
       const size_t at = blockOffset(w, w.chain[i]) + 4;
       putOffset(b, at, (uint32_t)(b[at] | b[at + 1] << 8) + 1);
       return true;
     },
     [](const pdxtest::WalkedTable &, uint32_t) { return true; }},
    {"first sector zeroed",
     [](Bytes &b, const pdxtest::WalkedTable &w, size_t i) {
       if (i == 0 || w.blockSizeCode * 1024u <= 512) return false;
       const size_t at = blockOffset(w, w.chain[i]);
       std::fill(b.begin() + (std::ptrdiff_t)at, b.begin() + (std::ptrdiff_t)std::min(at + 512, b.size()), 0);
       return true;
     },
     [](const pdxtest::WalkedTable &w, uint32_t r) { return 6 + (size_t)r * w.recordSize >= 512; }},
    {"overwritten by a copy of the chain's first block",
     [](Bytes &b, const pdxtest::WalkedTable &w, size_t i) {
       if (i == 0) return false;
       const size_t size = w.blockSizeCode * 1024u, from = blockOffset(w, w.chain[0]), to = blockOffset(w, w.chain[i]);
       if (from + size > b.size() || to + size > b.size()) return false;
       std::copy(b.begin() + (std::ptrdiff_t)from, b.begin() + (std::ptrdiff_t)(from + size),
                 b.begin() + (std::ptrdiff_t)to);
       return true;
     },
     [](const pdxtest::WalkedTable &, uint32_t) { return false; }},
};

std::map<Bytes, int> countOf(const std::vector<Bytes> &records) {
  std::map<Bytes, int> out;
  for (const Bytes &r : records) ++out[r];
  return out;
}

TEST_P(RealTableDamage, CommonDamageKeepsTheTableHonest) {
  if (!prepare()) GTEST_SKIP() << "pxlib reads no record of this table";
  // pxlib's records in chain order, block by block, as the walk holds them.
  size_t held = 0;
  for (uint32_t h : walk_.held) held += h;
  if (held != original_.records.size()) GTEST_SKIP() << "pxlib reads other records than the chain holds";
  const uint16_t block = middleBlockWithRecords(walk_);
  ASSERT_NE(block, 0);
  const size_t i = (size_t)(std::find(walk_.chain.begin(), walk_.chain.end(), block) - walk_.chain.begin());
  size_t firstOfBlock = 0;
  for (size_t j = 0; j < i; ++j) firstOfBlock += walk_.held[j];
  const std::map<Bytes, int> source = countOf(original_.records);
  for (const BlockDamage &d : kBlockDamages) {
    SCOPED_TRACE(std::string(d.name) + ", block " + std::to_string(block));
    Bytes damaged = bytes_;
    if (!d.apply(damaged, walk_, i)) continue;
    pdxtest::writeFile(source_, damaged);
    const std::string tag = "honest-" + std::to_string(&d - kBlockDamages);
    const Repaired r = repair(source_, dir_, tag);
    ASSERT_EQ(r.run.code, PDX_OK);
    if (!r.headerTrusted) continue;  // the layout is rebuilt: its records are other bytes
    const PxRead main = readWithoutLeaders(r.run.table);
    ASSERT_EQ(main.failure, "");
    std::vector<Bytes> kept = main.records;
    if (!r.lostTable.empty()) {
      const PxRead lost = readWithoutLeaders(r.lostTable);
      ASSERT_EQ(lost.failure, "");
      kept.insert(kept.end(), lost.records.begin(), lost.records.end());
    }
    // No record the source lacks, none more often than the source holds it.
    const std::map<Bytes, int> inMain = countOf(main.records);
    for (const auto &e : inMain) {
      const auto it = source.find(e.first);
      EXPECT_TRUE(it != source.end() && e.second <= it->second)
          << "held " << e.second << " times, " << (it == source.end() ? 0 : it->second)
          << " in the source: " << pxtest::describeRecord(original_.fields, e.first);
    }
    // Every record whose bytes survive, in the table or set aside.
    std::map<Bytes, int> surviving;
    for (size_t k = 0; k < original_.records.size(); ++k) {
      const bool inBlock = k >= firstOfBlock && k < firstOfBlock + walk_.held[i];
      if (!inBlock || d.survives(walk_, (uint32_t)(k - firstOfBlock))) ++surviving[original_.records[k]];
    }
    const std::map<Bytes, int> all = countOf(kept);
    for (const auto &e : surviving) {
      const auto it = all.find(e.first);
      EXPECT_TRUE(it != all.end() && it->second >= e.second)
          << "lost: " << pxtest::describeRecord(original_.fields, e.first);
    }
    // Exit status 0 only when the table holds exactly the source's records.
    const RepairReport report = RepairReport::fromLogText(r.log);
    if (!report.incomplete()) {
      EXPECT_EQ(inMain, source) << "a complete repair that holds other records";
    }
    // The repaired table repairs to itself.
    const Repaired again = repair(r.run.table, dir_, tag + "-again");
    ASSERT_EQ(again.run.code, PDX_OK);
    EXPECT_TRUE(again.headerTrusted);
    const PxRead second = readWithoutLeaders(again.run.table);
    ASSERT_EQ(second.failure, "");
    EXPECT_EQ(countOf(second.records), inMain) << "a second repair gives other records";
  }
  pdxtest::writeFile(source_, bytes_);
}

// A table rebuilt from its data alone (its header zeroed) repairs to itself: the repair of the
// repaired table trusts its header and keeps every record of it, none set aside.
TEST_P(RealTableDamage, ARebuiltTableRepairsToItself) {
  if (!prepare()) GTEST_SKIP() << "pxlib reads no record of this table";
  Bytes damaged = bytes_;
  std::fill(damaged.begin(), damaged.begin() + (std::ptrdiff_t)std::min<size_t>(walk_.headerSize, damaged.size()), 0);
  pdxtest::writeFile(source_, damaged);
  const Repaired first = repair(source_, dir_, "rebuilt");
  pdxtest::writeFile(source_, bytes_);
  if (first.run.code != PDX_OK || first.run.table.empty()) GTEST_SKIP() << "no table from the data alone";
  const PxRead once = readWithoutLeaders(first.run.table);
  ASSERT_EQ(once.failure, "");
  const Repaired again = repair(first.run.table, dir_, "rebuilt-again");
  ASSERT_EQ(again.run.code, PDX_OK);
  EXPECT_TRUE(again.headerTrusted);
  EXPECT_EQ(again.lostTable, "") << "the second repair set records aside";
  const PxRead twice = readWithoutLeaders(again.run.table);
  ASSERT_EQ(twice.failure, "");
  EXPECT_EQ(countOf(twice.records), countOf(once.records));
}

std::string realName(const ::testing::TestParamInfo<RealTable> &info) { return info.param.testName; }

INSTANTIATE_TEST_SUITE_P(Fixtures, RealTableDamage, ::testing::ValuesIn(realTables()), realName);

}  // namespace
