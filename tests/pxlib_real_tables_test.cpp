// pxlib reads the same records from every repaired real table as from the original: the
// original as pxlib reads it (the header's count of records, from the header's first block),
// less the records whose values the repair must refuse. Memo and blob fields are compared as
// the bytes in the record; no .MB file is attached.
#include <gtest/gtest.h>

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

TEST(PxlibRealTables, ManifestIsThere) {
  ASSERT_GE(realTables().size(), 30u);
}

class PxlibRealTable : public ::testing::TestWithParam<RealTable> {};

TEST_P(PxlibRealTable, ReadsTheSameRecordsAfterRepair) {
  const RealTable &real = GetParam();
  pdxtest::ScratchDir dir;
  const std::string source = pdxtest::copyRealTable(real, dir.path());

  // pxlib follows a looping chain for ever: the tests' own walk goes first.
  const pdxtest::WalkedTable walk = pdxtest::walkTable(pdxtest::readFile(source));
  ASSERT_EQ(walk.error, "");
  ASSERT_FALSE(walk.loops);

  const PxRead original = pxtest::pxlibRead(source);
  ASSERT_EQ(original.failure, "");
  if (real.pxlibRecords >= 0) {
    ASSERT_EQ(original.records.size(), (size_t)real.pxlibRecords);
  }
  std::vector<Bytes> expected;
  const std::vector<pdxtest::WalkedField> layout = pxtest::walkedLayoutOf(original);
  for (const Bytes &r : original.records)
    if (pdxtest::walkRecordSound(layout, r)) expected.push_back(r);

  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");

  const PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  EXPECT_TRUE(repaired.messages.empty()) << repaired.messages.front();
  EXPECT_EQ(repaired.fileVersion, 70);
  ASSERT_EQ(repaired.fields.size(), original.fields.size());
  for (size_t i = 0; i < original.fields.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i));
    EXPECT_EQ(repaired.fields[i].name, original.fields[i].name);
    EXPECT_EQ(repaired.fields[i].type, original.fields[i].type);
    EXPECT_EQ(repaired.fields[i].len, original.fields[i].len);
    EXPECT_EQ(repaired.fields[i].fdc, original.fields[i].fdc);
  }
  EXPECT_EQ(repaired.headerRecords, (int)repaired.records.size());
  ASSERT_EQ(repaired.records.size(), expected.size());
  // The memo file is written anew: the leaders point into it (its values are compared in the
  // memo tests).
  expected = pxtest::withoutMemoLeaders(original.fields, expected);
  const std::vector<Bytes> repairedRecords = pxtest::withoutMemoLeaders(original.fields, repaired.records);
  for (size_t i = 0; i < expected.size(); ++i) {
    if (repairedRecords[i] != expected[i]) {
      ADD_FAILURE() << "record " << i << " differs\n expected " << pxtest::describeRecord(original.fields, expected[i])
                    << "\n   actual " << pxtest::describeRecord(original.fields, repairedRecords[i]);
      break;
    }
  }
  RecordProperty("refused", (int)(original.records.size() - expected.size()));
}

std::string realName(const ::testing::TestParamInfo<RealTable> &info) { return info.param.testName; }

INSTANTIATE_TEST_SUITE_P(Fixtures, PxlibRealTable, ::testing::ValuesIn(realTables()), realName);

}  // namespace
