// Every real table shipped with the project repairs with result 0, and the repaired table holds
// the records of the source's block chain, in order and byte for byte, less those whose values
// the repair must refuse. What "the records of the source" are is read by the tests' own
// reader: the chain from the header's first block, bounded, and only records that lie wholly
// inside their block and inside the file. An emptied table whose free blocks still hold old
// records therefore contributes only what its chain holds, and a table cut short only the
// records that lie inside the bytes present.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RealTables.h"
#include "RepairRun.h"
#include "TableChecks.h"
#include "TableWalk.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::RealTable;

namespace {

// The reports of a repair that runs to its end.
const std::vector<std::string> kFullRun = {
    "S:Pass 1: calculating block size...", "P:0",  "S:done", "P:25", "S:Pass 2: calculating record size... ",
    "S:done", "P:50", "S:Pass 3: recovering metadata...", "S:done", "P:75", "S:Pass 4: writing recovered file...",
    "S:done", "P:100"};

using pdxtest::realTables;

TEST(RealTables, ManifestIsThere) {
  ASSERT_GE(realTables().size(), 30u) << "fixtures at " << pdxtest::fixturesDir();
}

class RealTableRepair : public ::testing::TestWithParam<RealTable> {};

TEST_P(RealTableRepair, RepairsToTheChainsSoundRecords) {
  const RealTable &real = GetParam();
  pdxtest::ScratchDir dir;
  const std::string source = pdxtest::copyRealTable(real, dir.path());
  const Bytes sourceBytes = pdxtest::readFile(source);
  ASSERT_FALSE(sourceBytes.empty());
  const pdxtest::WalkedTable original = pdxtest::walkTable(sourceBytes);
  ASSERT_EQ(original.error, "");
  ASSERT_FALSE(original.loops);

  std::vector<Bytes> expected;
  for (const Bytes &r : original.records)
    if (pdxtest::walkRecordSound(original.fields, r)) expected.push_back(r);
  if (real.pxlibRecords >= 0) {
    EXPECT_EQ(original.records.size(), (size_t)real.pxlibRecords) << "the chain holds what pxlib reads";
  }

  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  EXPECT_EQ(run.reports, kFullRun);
  ASSERT_NE(run.table, "") << "no repaired table in '" << run.subfolder << "'";
  EXPECT_EQ(pdxtest::readFile(source), sourceBytes) << "the source was changed";

  const pdxtest::WalkedTable repaired = pdxtest::walkTable(pdxtest::readFile(run.table));
  ASSERT_EQ(repaired.error, "");
  ASSERT_EQ(repaired.fields.size(), original.fields.size());
  for (size_t i = 0; i < original.fields.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i));
    EXPECT_EQ(repaired.fields[i].type, original.fields[i].type);
    EXPECT_EQ(repaired.fields[i].lenByte, original.fields[i].lenByte);
    EXPECT_EQ(repaired.fields[i].name, original.fields[i].name);
  }
  EXPECT_EQ(repaired.recordSize, original.recordSize);
  EXPECT_EQ(repaired.blockSizeCode, original.blockSizeCode);
  ASSERT_EQ(repaired.records.size(), expected.size());
  const std::vector<Bytes> repairedRecords = pdxtest::walkWithoutMemoLeaders(repaired.fields, repaired.records);
  expected = pdxtest::walkWithoutMemoLeaders(original.fields, expected);
  for (size_t i = 0; i < expected.size(); ++i) {
    if (repairedRecords[i] != expected[i]) {
      ADD_FAILURE() << "record " << i << " differs";
      break;
    }
  }
  pdxtest::expectConsistentTable(run.table, expected.size());
  RecordProperty("records", (int)expected.size());
  RecordProperty("refused", (int)(original.records.size() - expected.size()));
}

std::string realName(const ::testing::TestParamInfo<RealTable> &info) { return info.param.testName; }

INSTANTIATE_TEST_SUITE_P(Fixtures, RealTableRepair, ::testing::ValuesIn(realTables()), realName);

// A memo file (.MB, under the source's name in whatever case) goes along with the repaired
// table, and the source's is left as it was.
TEST(RealTables, MemoFileIsWrittenBesideTheRepairedTable) {
  size_t withMemo = 0;
  for (const RealTable &real : realTables()) {
    std::string memo;
    for (const std::string &s : real.siblings)
      if (s.size() > 3 && (s.substr(s.size() - 3) == ".MB" || s.substr(s.size() - 3) == ".mb")) memo = s;
    if (memo.empty()) continue;
    ++withMemo;
    SCOPED_TRACE(real.localPath);
    pdxtest::ScratchDir dir;
    const std::string source = pdxtest::copyRealTable(real, dir.path());
    const Bytes original = pdxtest::readFile(dir.file(memo));
    const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
    ASSERT_EQ(run.code, PDX_OK);
    ASSERT_NE(run.table, "");
    // Written anew under the source's name: whole blocks of 4 KiB, the header block first (the
    // values in it are compared with the source's through pxlib in the memo tests).
    const Bytes written = pdxtest::readFile(run.subfolder + pdxtest::sep() + memo);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.size() % 4096, 0u);
    EXPECT_EQ(written[0], 0);
    EXPECT_EQ(pdxtest::readFile(dir.file(memo)), original);
  }
  EXPECT_GT(withMemo, 0u) << "no real table with a memo file";
}

// Through the exported entry, a table whose validity-check file matches it gets a new one in the
// dated subfolder, and the source's is left as it was.
TEST(RealTables, ValidityCheckFileFollowsTheRepairedTable) {
  for (const RealTable &real : realTables()) {
    if (real.localPath != "real/leonhad-paradoxdriver/areas/ZIPCODES.DB") continue;
    pdxtest::ScratchDir dir;
    const std::string source = pdxtest::copyRealTable(real, dir.path());
    const Bytes original = pdxtest::readFile(dir.file("ZIPCODES.VAL"));
    const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
    ASSERT_EQ(run.code, PDX_OK);
    const Bytes made = pdxtest::readFile(run.subfolder + pdxtest::sep() + "ZIPCODES.VAL");
    ASSERT_GE(made.size(), 53u);
    EXPECT_EQ(made[2], original[2]) << "the checks are kept";
    EXPECT_EQ(pdxtest::readFile(dir.file("ZIPCODES.VAL")), original);
    return;
  }
  FAIL() << "ZIPCODES.DB is not among the real tables";
}

// With the host's defaults (the source's version kept), every real table that has a validity-check
// file gets a new one: checks, referential-integrity rules or both; the file of a version-3
// table, whose layout is not taken apart, as it was, since the table keeps its version and fields.
TEST(RealTables, EveryValidityCheckFileIsWrittenAnew) {
  pdxtest::setEnv("QLCMN_KEEPVERSION", "1");
  size_t withVal = 0;
  for (const RealTable &real : realTables()) {
    std::string valName;
    for (const std::string &s : real.siblings)
      if (s.size() > 4 && (s.substr(s.size() - 4) == ".VAL" || s.substr(s.size() - 4) == ".val")) valName = s;
    if (valName.empty()) continue;
    SCOPED_TRACE(real.localPath);
    ++withVal;
    pdxtest::ScratchDir dir;
    const std::string source = pdxtest::copyRealTable(real, dir.path());
    const Bytes original = pdxtest::readFile(dir.file(valName));
    const std::string log = dir.file("repair.log");
    const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"), log.c_str());
    ASSERT_EQ(run.code, PDX_OK);
    const std::string stem = pdxtest::baseNameOf(source).substr(0, pdxtest::baseNameOf(source).find_last_of('.'));
    const Bytes made = pdxtest::readFile(run.subfolder + pdxtest::sep() + stem + ".VAL");
    ASSERT_GE(made.size(), 53u) << pdxtest::readText(log);
    if (original[1] < 9) {
      EXPECT_EQ(made, original);
      // The same file zeroed is no file of that layout: it is not copied.
      pdxtest::writeFile(dir.file(valName), Bytes(original.size(), 0));
      const pdxtest::RepairRun zeroed = pdxtest::runRepair(source, dir.file("out2"), log.c_str());
      ASSERT_EQ(zeroed.code, PDX_OK);
      EXPECT_FALSE(pdxtest::fileExists(zeroed.subfolder + pdxtest::sep() + stem + ".VAL"));
      continue;
    }
    EXPECT_EQ(made[2], original[2]) << "the checks are kept";
    // The rules, which follow the checks in both files, come along when the old file has any.
    const uint32_t oldRules = original[13] | original[14] << 8, newRules = made[13] | made[14] << 8;
    const uint32_t oldTable = original[9] | original[10] << 8, newTable = made[9] | made[10] << 8;
    if (oldRules == 0) {
      EXPECT_EQ(newRules, 0u);
      continue;
    }
    ASSERT_LT(oldRules, oldTable);
    ASSERT_LT(newRules, newTable);
    EXPECT_EQ(Bytes(original.begin() + oldRules, original.begin() + oldTable), Bytes(made.begin() + newRules, made.begin() + newTable));
  }
  pdxtest::setEnv("QLCMN_KEEPVERSION", nullptr);
  EXPECT_GT(withVal, 0u);
}

// A table without a memo file gets none, unless it has memo fields (a table with memo fields and
// no memo file does not open, so a new one is made): the subfolder holds the table, that memo
// file and, when records were refused, the lost-and-found folder.
TEST(RealTables, NoMemoFileWithoutOne) {
  for (const RealTable &real : realTables()) {
    if (!real.siblings.empty()) continue;
    pdxtest::ScratchDir dir;
    const std::string source = pdxtest::copyRealTable(real, dir.path());
    const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
    if (run.code != PDX_OK) continue;
    const std::vector<pdxtest::WalkedField> fields = pdxtest::walkTable(pdxtest::readFile(source)).fields;
    const bool memoFields =
        std::any_of(fields.begin(), fields.end(), [](const pdxtest::WalkedField &f) { return pdxtest::walkHoldsMemo(f.type); });
    const std::string base = pdxtest::baseNameOf(source);
    const std::string memo = base.substr(0, base.find_last_of('.')) + ".MB";
    for (const std::string &name : pdxtest::listDir(run.subfolder))
      EXPECT_TRUE(name == base || name == "lost" || (memoFields && name == memo)) << real.localPath << ": " << name;
  }
}

}  // namespace
