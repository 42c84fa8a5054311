// With KeepVersion on, every trusted real table of both fixture sets is written in its own file
// version: the same version byte, header layout and names, pxlib reads the same records as from
// the original (less those the repair refuses), and its lost-and-found table and its new primary
// index carry the same version.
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

// The trusted tables of both fixture sets.
std::vector<RealTable> trustedTables() {
  std::vector<RealTable> out;
  for (const RealTable &t : pdxtest::realTables())
    if (t.headerValid) out.push_back(t);
  return out;
}

const std::vector<RealTable> &tables() {
  static const std::vector<RealTable> all = trustedTables();
  return all;
}

uint8_t versionByte(const std::string &path) {
  const Bytes b = pdxtest::readFile(path);
  return b.size() > 0x39 ? b[0x39] : 0;
}

class KeptVersion : public ::testing::TestWithParam<RealTable> {
 protected:
  void SetUp() override { pdxtest::setEnv("QLCMN_KEEPVERSION", "1"); }
  void TearDown() override {
    pdxtest::setEnv("QLCMN_KEEPVERSION", nullptr);
    pdxtest::setEnv("QLCMN_KEYEDOUTPUT", nullptr);
  }
};

TEST_P(KeptVersion, SameVersionNamesAndRecords) {
  const RealTable &real = GetParam();
  pdxtest::ScratchDir dir;
  const std::string source = pdxtest::copyRealTable(real, dir.path());
  const pdxtest::WalkedTable walk = pdxtest::walkTable(pdxtest::readFile(source));
  ASSERT_EQ(walk.error, "");
  ASSERT_FALSE(walk.loops);
  const PxRead original = pxtest::pxlibRead(source);
  ASSERT_EQ(original.failure, "");
  std::vector<Bytes> expected;
  const std::vector<pdxtest::WalkedField> layout = pxtest::walkedLayoutOf(original);
  for (const Bytes &r : original.records)
    if (pdxtest::walkRecordSound(layout, r)) expected.push_back(r);

  const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");
  EXPECT_EQ(versionByte(run.table), versionByte(source));
  const PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  EXPECT_TRUE(repaired.messages.empty()) << repaired.messages.front();
  EXPECT_EQ(repaired.fileVersion, original.fileVersion);
  // The code page the text is in: the header's, unless the text tells another.
  if (versionByte(source) >= 5) {
    const unsigned told = pdxtest::textCodePageTold(GetParam());
    EXPECT_EQ(repaired.codePage, told != 0 ? (int)told : original.codePage);
  }
  ASSERT_EQ(repaired.fields.size(), original.fields.size());
  for (size_t i = 0; i < original.fields.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i));
    EXPECT_EQ(repaired.fields[i].name, original.fields[i].name);
    EXPECT_EQ(repaired.fields[i].type, original.fields[i].type);
    EXPECT_EQ(repaired.fields[i].len, original.fields[i].len);
  }
  // The leaders point into the memo file written anew (its values are compared in the memo tests).
  EXPECT_EQ(pxtest::withoutMemoLeaders(original.fields, repaired.records),
            pxtest::withoutMemoLeaders(original.fields, expected));
  const std::string lost = run.subfolder + pdxtest::sep() + "lost" + pdxtest::sep() + pdxtest::baseNameOf(source);
  if (pdxtest::fileExists(lost)) {
    EXPECT_EQ(versionByte(lost), versionByte(source));
    EXPECT_EQ(pxtest::pxlibRead(lost).failure, "");
  }

  // Kept keyed, its new primary index is of the table's version.
  if (real.fileType != 0) return;
  pdxtest::setEnv("QLCMN_KEYEDOUTPUT", "1");
  const pdxtest::RepairRun keyed = pdxtest::runRepair(source, dir.file("keyed"));
  ASSERT_EQ(keyed.code, PDX_OK);
  EXPECT_EQ(versionByte(keyed.table), versionByte(source));
  const std::string base = keyed.table.substr(0, keyed.table.find_last_of('.'));
  for (const char *ext : {".PX", ".px"}) {
    if (pdxtest::fileExists(base + ext)) {
      EXPECT_EQ(versionByte(base + ext), versionByte(source)) << ext;
    }
  }
}

// A built table of every version the engines write, with a field of the newest type that
// version holds, reads in pxlib in its own version after a repair.
TEST(KeptVersionBuilt, EveryVersionReadsInPxlib) {
  const struct {
    uint8_t version, type, width;
  } cases[] = {{3, 0x05, 8}, {4, 0x06, 8}, {5, 0x0C, 10}, {7, 0x10, 10}, {9, 0x0E, 10},
               {10, 0x04, 4}, {11, 0x15, 8}, {12, 0x18, 3}};
  pdxtest::setEnv("QLCMN_KEEPVERSION", "1");
  for (const auto &c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    pdxtest::ScratchDir dir;
    pdxtest::TableBuilder tb;
    tb.version(c.version).blockSizeCode(1).field(1, 8, "Name #").field(c.type, c.width, "Value/Day");
    for (int i = 0; i < 300; ++i) tb.values({pdxtest::encodeAlpha("r" + std::to_string(i), 8), Bytes(c.width, 0)});
    tb.writeTo(dir.file("T.DB"));
    const PxRead original = pxtest::pxlibRead(dir.file("T.DB"));
    ASSERT_EQ(original.failure, "");
    const pdxtest::RepairRun run = pdxtest::runRepair(dir.file("T.DB"), dir.file("out"));
    ASSERT_EQ(run.code, PDX_OK);
    EXPECT_EQ(versionByte(run.table), c.version);
    const PxRead repaired = pxtest::pxlibRead(run.table);
    ASSERT_EQ(repaired.failure, "");
    EXPECT_EQ(repaired.fileVersion, original.fileVersion);
    ASSERT_EQ(repaired.fields.size(), 2u);
    EXPECT_EQ(repaired.fields[0].name, "Name #");
    EXPECT_EQ(repaired.fields[1].name, "Value/Day");
    EXPECT_EQ(repaired.fields[1].type, c.type);
    EXPECT_EQ(repaired.records, original.records);
  }
  pdxtest::setEnv("QLCMN_KEEPVERSION", nullptr);
}

std::string realName(const ::testing::TestParamInfo<RealTable> &info) {
  return info.param.testName;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptVersion);
INSTANTIATE_TEST_SUITE_P(Fixtures, KeptVersion, ::testing::ValuesIn(tables()), realName);

}  // namespace
