// The deleted records of every real table, repaired with the setting DeletedRecords on: pxlib
// reads deleted/<name> whole, with the repaired table's fields; its records pass the value tests,
// none repeats and none is a record of the repaired table; the memo file lies beside it.
#include <gtest/gtest.h>

#include <set>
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

// Runs once for each real table and follows one path: copy the table to a scratch folder, repair
// it, then read the repaired table and the deleted one through pxlib. A repair that found nothing
// to put in the deleted table ends the test early. Otherwise the field lists are matched first,
// since the record checks after them compare raw bytes.
class PxlibDeletedRecords : public ::testing::TestWithParam<RealTable> {};

TEST_P(PxlibDeletedRecords, AreReadByPxlibAndAreNoneOfTheTables) {
  const RealTable &real = GetParam();
  pdxtest::ScratchDir dir;
  const std::string source = pdxtest::copyRealTable(real, dir.path());
  pdxtest::setEnv("QLCMN_DELETEDRECORDS", "1");
  const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  // Cleared before the first ASSERT, which returns from the body on failure and would leave the
  // setting on for later tests in this process.
  pdxtest::setEnv("QLCMN_DELETEDRECORDS", nullptr);
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");
  const std::string deletedFolder = run.subfolder + pdxtest::sep() + "deleted";
  const std::string deleted = deletedFolder + pdxtest::sep() + pdxtest::baseNameOf(source);
  if (!pdxtest::fileExists(deleted)) {
    EXPECT_FALSE(pdxtest::fileExists(deletedFolder));
    return;
  }
  const PxRead table = pxtest::pxlibRead(run.table);
  const PxRead read = pxtest::pxlibRead(deleted);
  ASSERT_EQ(table.failure, "");
  ASSERT_EQ(read.failure, "");
  // The streamed text is evaluated only on failure, so front() is never called on an empty list.
  EXPECT_TRUE(read.messages.empty()) << read.messages.front();
  ASSERT_FALSE(read.records.empty());
  // Must stop here on a mismatch, because the loop indexes both lists by the same i.
  ASSERT_EQ(read.fields.size(), table.fields.size());
  for (size_t i = 0; i < table.fields.size(); ++i) {
    EXPECT_EQ(read.fields[i].name, table.fields[i].name);
    EXPECT_EQ(read.fields[i].type, table.fields[i].type);
    EXPECT_EQ(read.fields[i].len, table.fields[i].len);
  }
  const std::vector<pdxtest::WalkedField> layout = pxtest::walkedLayoutOf(read);
  const std::set<Bytes> live(table.records.begin(), table.records.end());
  std::set<Bytes> seen;
  for (size_t i = 0; i < read.records.size(); ++i) {
    const Bytes &r = read.records[i];
    EXPECT_TRUE(pdxtest::walkRecordSound(layout, r)) << "record " << i;
    EXPECT_EQ(live.count(r), 0u) << "record " << i << " is a record of the table";
    // insert gives false for bytes already in the set: with records A, B, A, record 2 fails.
    EXPECT_TRUE(seen.insert(r).second) << "record " << i << " repeats another";
  }
  for (const std::string &sibling : real.siblings) {
    const size_t dot = sibling.find_last_of('.');
    // "T.MB" gives "MB"; a name without a dot gives "" and is skipped.
    const std::string ext = dot == std::string::npos ? "" : sibling.substr(dot + 1);
    if (ext == "MB" || ext == "mb" || ext == "Mb" || ext == "mB") {
      EXPECT_TRUE(pdxtest::fileExists(deletedFolder + pdxtest::sep() + sibling)) << sibling;
    }
  }
}

std::string realName(const ::testing::TestParamInfo<RealTable> &info) { return info.param.testName; }

INSTANTIATE_TEST_SUITE_P(Fixtures, PxlibDeletedRecords, ::testing::ValuesIn(realTables()), realName);

}  // namespace
