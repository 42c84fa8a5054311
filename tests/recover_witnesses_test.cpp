// A lost header told by its witnesses: the real tables with their header damaged, repaired with
// the files that lie beside them, against the same tables repaired intact. A witness that
// describes the table gives its exact layout and names; one that belongs to another table is
// refused and leaves the reading of the data as it was.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "PdxPDataManager.h"
#include "PdxWitness.h"
#include "RealTables.h"
#include "RecoveryScore.h"
#include "SiblingWriters.h"
#include "TableWalk.h"
#include "TestSupport.h"
#include "writer_helpers.h"

using pdxtest::Bytes;
using pdxtest::RealTable;

namespace {

using pdxtest::realTables;

struct Layout {
  int code = 0;
  uint32_t records = 0;  // in the written table
  std::vector<PdxWrittenField> fields;
  Bytes table;  // as written
};

std::string describe(const std::vector<PdxWrittenField> &fields) {
  std::string out;
  for (const PdxWrittenField &f : fields) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s:%02x:%u ", f.name.c_str(), f.type, f.lengthByte);
    out += buffer;
  }
  return out;
}

// The layout a repair of path writes.
Layout repair(const std::string &path) {
  Layout out;
  PdxPDataManager m(path.c_str(), nullptr, nullptr);
  out.code = m.errorCode();
  if (out.code != PDX_OK) return out;
  PdxTablesInMemory tables;
  out.code = m.writeRAW(tables);
  out.fields = m.written().fields;
  if (tables.table.size() >= 10) memcpy(&out.records, tables.table.data() + 6, 4);
  out.table = tables.table;
  return out;
}

// The table copied into folder, with its siblings or without them, its first bytes zeroed.
std::string damagedCopy(const RealTable &t, const std::string &folder, size_t zeroed, bool keepSiblings) {
  std::string path = pdxtest::copyRealTable(t, folder);
  if (!keepSiblings) {
    for (const std::string &s : t.siblings) remove((folder + pdxtest::sep() + s).c_str());
  }
  Bytes bytes = pdxtest::readFile(path);
  memset(bytes.data(), 0, std::min(zeroed, bytes.size()));
  pdxtest::writeFile(path, bytes);
  return path;
}

bool hasSibling(const RealTable &t, const char *extension) {
  for (const std::string &s : t.siblings) {
    const size_t dot = s.find_last_of('.');
    if (dot == std::string::npos) continue;
    std::string ext = s.substr(dot);
    for (char &c : ext) c = (char)tolower((unsigned char)c);
    if (ext == extension) return true;
  }
  return false;
}

std::string siblingPath(const RealTable &t, const char *extension) {
  const std::string dir = t.localPath.substr(0, t.localPath.find_last_of('/') + 1);
  for (const std::string &s : t.siblings) {
    const size_t dot = s.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : s.substr(dot);
    for (char &c : ext) c = (char)tolower((unsigned char)c);
    if (ext == extension) return pdxtest::fixturePath(dir + s);
  }
  return std::string();
}

// The fields a witness file gives, as the writer describes fields.
std::vector<PdxWrittenField> valSchema(const std::string &path) {
  const Bytes bytes = pdxtest::readFile(path);
  PdxSchemaWitness w;
  std::string why;
  std::vector<PdxWrittenField> out;
  if (!pdxReadValSchema(bytes.data(), (uint32_t)bytes.size(), w, why)) return out;
  for (const PdxWitnessField &f : w.fields) out.push_back(PdxWrittenField{f.type, f.lengthByte, f.name});
  return out;
}

class WitnessedTable : public ::testing::TestWithParam<RealTable> {};

}  // namespace

// A validity-check file whose field table is the table's layout gives that layout, names
// included, when the whole header is lost.
TEST_P(WitnessedTable, ValFileThatDescribesTheTableGivesItsLayoutAndNames) {
  const RealTable &t = GetParam();
  if (!hasSibling(t, ".val")) GTEST_SKIP() << "no .VAL";
  pdxtest::ScratchDir dir;
  writertest::LogCapture log(dir.file("log.txt"));
  const Layout intact = repair(pdxtest::copyRealTable(t, dir.path()));
  ASSERT_EQ(intact.code, PDX_OK);
  if (intact.records == 0) GTEST_SKIP() << "no record to bear a witness out";
  if (describe(valSchema(siblingPath(t, ".val"))) != describe(intact.fields)) GTEST_SKIP() << "its .VAL does not describe it";

  pdxtest::ScratchDir damaged;
  const Layout rebuilt = repair(damagedCopy(t, damaged.path(), 2048, true));
  if (rebuilt.code == PDX_ERR_BLOCK_SIZE) GTEST_SKIP() << "no data blocks survive";
  ASSERT_EQ(rebuilt.code, PDX_OK);
  EXPECT_EQ(describe(rebuilt.fields), describe(intact.fields));
  EXPECT_FALSE(log.lines("Structure: witness").empty());
}

// A template table that the user's settings name gives the whole layout and names, with no
// file beside the damaged table.
TEST_P(WitnessedTable, TemplateNamedInTheSettingsGivesTheLayoutAndNames) {
  const RealTable &t = GetParam();
  pdxtest::ScratchDir dir;
  const std::string templateTable = pdxtest::copyRealTable(t, dir.path());
  const Layout intact = repair(templateTable);
  ASSERT_EQ(intact.code, PDX_OK);
  if (intact.records == 0) GTEST_SKIP() << "no record to bear a witness out";

  pdxtest::ScratchDir damaged;
  const std::string path = damagedCopy(t, damaged.path(), 2048, false);
  pdxtest::setEnv("QLCMN_TEMPLATETABLE", templateTable.c_str());
  const Layout rebuilt = repair(path);
  pdxtest::setEnv("QLCMN_TEMPLATETABLE", nullptr);
  if (rebuilt.code == PDX_ERR_BLOCK_SIZE) GTEST_SKIP() << "no data blocks survive";
  ASSERT_EQ(rebuilt.code, PDX_OK);
  EXPECT_EQ(describe(rebuilt.fields), describe(intact.fields));
}

std::vector<pdxtest::ScoreField> scoreFields(const pdxtest::WalkedTable &t) {
  std::vector<std::pair<uint8_t, uint32_t>> tw;
  for (const pdxtest::WalkedField &f : t.fields) tw.push_back({f.type, f.width});
  return pdxtest::scoreLayout(tw);
}

// The values of the intact table's records that a repair reads back.
size_t valuesRecovered(const pdxtest::WalkedTable &truth, const Layout &repaired) {
  const pdxtest::WalkedTable t = pdxtest::walkTable(repaired.table);
  return pdxtest::scoreRecovery(scoreFields(truth), truth.records, scoreFields(t), t.records).valuesRecovered;
}

// The tables that lend their .VAL and .PX to table t: the next kLenders after it that have one,
// in the manifest's order and round again, so that every witness is lent to several tables.
const size_t kLenders = 6;
std::vector<const RealTable *> lendersTo(const RealTable &t) {
  const std::vector<RealTable> &all = realTables();
  size_t at = 0;
  while (at < all.size() && all[at].localPath != t.localPath) ++at;
  std::vector<const RealTable *> out;
  for (size_t step = 1; step < all.size() && out.size() < kLenders; ++step) {
    const RealTable &other = all[(at + step) % all.size()];
    if (!siblingPath(other, ".val").empty() || !siblingPath(other, ".px").empty()) out.push_back(&other);
  }
  return out;
}

// The .VAL and .PX of another table, renamed to the table's own name, are refused or bring
// back at least as many values as the data alone.
TEST_P(WitnessedTable, WitnessesOfAnotherTableLoseNoValue) {
  const RealTable &t = GetParam();
  pdxtest::ScratchDir alone;
  const Layout dataAlone = repair(damagedCopy(t, alone.path(), 2048, false));
  if (dataAlone.code != PDX_OK) GTEST_SKIP() << "no table from the data alone";
  pdxtest::ScratchDir intactDir;
  const Layout intact = repair(pdxtest::copyRealTable(t, intactDir.path()));
  ASSERT_EQ(intact.code, PDX_OK);
  const pdxtest::WalkedTable truth = pdxtest::walkTable(intact.table);
  const size_t baseline = valuesRecovered(truth, dataAlone);

  const size_t slash = t.localPath.find_last_of('/');
  const std::string base = t.localPath.substr(slash + 1, t.localPath.find_last_of('.') - slash - 1);
  for (const RealTable *lender : lendersTo(t)) {
    const RealTable &other = *lender;
    for (const char *ext : {".val", ".px"}) {
      const std::string sibling = siblingPath(other, ext);
      if (sibling.empty()) continue;
      pdxtest::ScratchDir dir;
      const std::string path = damagedCopy(t, dir.path(), 2048, false);
      pdxtest::writeFile(dir.file(base + (strcmp(ext, ".val") == 0 ? ".VAL" : ".PX")), pdxtest::readFile(sibling));
      const Layout lied = repair(path);
      ASSERT_EQ(lied.code, PDX_OK) << other.localPath << ext;
      EXPECT_GE(valuesRecovered(truth, lied), baseline) << other.localPath << ext << ": " << describe(lied.fields);
    }
  }
}

// The files that lie beside a table whose header is lost, every one of them (its .VAL, its
// primary index, its secondary indexes, whose own layout is an index's, not the table's), never
// read fewer of its values than its data alone.
TEST_P(WitnessedTable, EverySiblingBesideReadsNoFewerValues) {
  const RealTable &t = GetParam();
  if (t.siblings.empty()) GTEST_SKIP() << "nothing lies beside the table";
  pdxtest::ScratchDir alone, beside, intactDir;
  const Layout dataAlone = repair(damagedCopy(t, alone.path(), 2048, false));
  if (dataAlone.code != PDX_OK) GTEST_SKIP() << "no table from the data alone";
  const Layout intact = repair(pdxtest::copyRealTable(t, intactDir.path()));
  ASSERT_EQ(intact.code, PDX_OK);
  const pdxtest::WalkedTable truth = pdxtest::walkTable(intact.table);
  const Layout withSiblings = repair(damagedCopy(t, beside.path(), 2048, true));
  ASSERT_EQ(withSiblings.code, PDX_OK);
  EXPECT_GE(valuesRecovered(truth, withSiblings), valuesRecovered(truth, dataAlone)) << describe(withSiblings.fields);
}

// A table whose chain runs 1, 2, 4, 3, 5, 6 in key order is cut after its second block and
// loses its header: its primary index puts the blocks back in key order, where the walk alone
// takes the rest in file order.
TEST(WitnessedChain, PrimaryIndexGivesTheBlocksInKeyOrder) {
  pdxtest::TableBuilder tb;
  tb.version(12).blockSizeCode(1).recordsPerBlock(10).field(4, 4, "Id").field(1, 20, "Name");
  for (int i = 0; i < 60; ++i) {
    tb.values({pdxtest::encodeLong(1000 + i), pdxtest::encodeAlpha("Customer " + std::to_string(i), 20)});
  }
  Bytes table = tb.build();
  const size_t blockSize = tb.blockSize(), at = tb.dataStart();
  ASSERT_EQ(tb.blockCount(), 6u);
  // Blocks 3 and 4 change places in the file; the links keep the key order.
  std::swap_ranges(table.begin() + (long)(at + 2 * blockSize), table.begin() + (long)(at + 3 * blockSize),
                   table.begin() + (long)(at + 3 * blockSize));
  auto link = [&](size_t block, uint16_t next, uint16_t prev) {
    const size_t h = at + (block - 1) * blockSize;
    pdxtest::putBlockHeader(table, h, next, prev, (uint16_t)(table[h + 4] | table[h + 5] << 8));
  };
  link(2, 4, 1);
  link(4, 3, 2);
  link(3, 5, 4);
  link(5, 6, 3);
  const Bytes index = pdxtest::buildPrimaryIndex(table, 1);
  ASSERT_FALSE(index.empty());
  const std::vector<Bytes> keyOrder = pdxtest::walkTable(table).records;
  ASSERT_EQ(keyOrder.size(), 60u);

  link(2, 0, 1);  // the chain cut after its second block
  memset(table.data(), 0, 2048);
  for (bool withIndex : {false, true}) {
    SCOPED_TRACE(withIndex ? "with its .PX" : "alone");
    pdxtest::ScratchDir dir;
    pdxtest::writeFile(dir.file("T.DB"), table);
    if (withIndex) pdxtest::writeFile(dir.file("T.PX"), index);
    const Layout repaired = repair(dir.file("T.DB"));
    ASSERT_EQ(repaired.code, PDX_OK);
    const std::vector<Bytes> written = pdxtest::walkTable(repaired.table).records;
    ASSERT_EQ(written.size(), keyOrder.size());
    EXPECT_EQ(written == keyOrder, withIndex);
  }
}

INSTANTIATE_TEST_SUITE_P(Real, WitnessedTable, ::testing::ValuesIn(realTables()),
                         [](const ::testing::TestParamInfo<RealTable> &param) { return param.param.testName; });
