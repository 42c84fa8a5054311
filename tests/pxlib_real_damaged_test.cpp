// Every real table with its first 2048 bytes zeroed, the rest of the file kept, repaired from
// what is left. A header shorter than 2048 bytes takes the start of the data blocks with it, as
// the damage of a real disk would.
//
// A table whose undamaged chain holds at least two blocks of three records or more that the
// damage leaves whole must end with 0 and get its true record length; any table written must be consistent and read by
// pxlib. Each table is scored (RecoveryScore.h) against the undamaged table as pxlib reads it,
// and the run prints the figures of every table and their totals at its end.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PxlibSupport.h"
#include "RealTables.h"
#include "RecoveryScore.h"
#include "RepairRun.h"
#include "TableChecks.h"
#include "TableWalk.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::RealTable;
using pdxtest::RecoveryScore;
using pxtest::PxRead;

namespace {

const size_t kDamagedBytes = 2048;

using pdxtest::realTables;

std::vector<pdxtest::ScoreField> layoutOf(const std::vector<pxtest::PxField> &fields) {
  std::vector<std::pair<uint8_t, uint32_t>> tw;
  for (const pxtest::PxField &f : fields) tw.push_back({(uint8_t)f.type, (uint32_t)f.len});
  return pdxtest::scoreLayout(tw);
}

struct Row {
  std::string table;
  int version = 0, blockKiB = 0, headerSize = 0;
  size_t blocks = 0, blocksOfThree = 0, records = 0;
  bool due = false;  // two blocks of three records or more: the goals apply
  int code = 0;
  int foundLength = 0, trueLength = 0;
  RecoveryScore score;
};

std::vector<Row> &rows() {
  static std::vector<Row> all;
  return all;
}

class Report : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::vector<Row> &all = rows();
    if (all.empty()) return;
    printf("\nReal tables with their first %zu bytes zeroed\n", kDamagedBytes);
    printf("%-44s %3s %4s %6s %6s %6s %7s %6s %11s %8s %7s %7s\n", "table", "ver", "KiB", "header", "blocks", "of 3+",
           "records", "result", "found/true", "records%", "alpha%", "all%");
    RecoveryScore total;
    size_t due = 0, dueOk = 0, dueLength = 0;
    std::vector<const Row *> missed;
    for (const Row &r : all) {
      const std::string length = std::to_string(r.foundLength) + "/" + std::to_string(r.trueLength);
      printf("%-44s %3d %4d %6d %6zu %6zu %7zu %6d %11s %8s %7s %7s%s\n", r.table.c_str(), r.version, r.blockKiB,
             r.headerSize, r.blocks, r.blocksOfThree, r.records, r.code, length.c_str(),
             pdxtest::scorePercent(r.score.recordShare()).c_str(),
             r.score.alphaValues ? pdxtest::scorePercent(r.score.alphaShare()).c_str() : "-",
             pdxtest::scorePercent(r.score.valueShare()).c_str(), r.due ? "" : "  (no goal)");
      total += r.score;
      if (!r.due) continue;
      ++due;
      dueOk += r.code == PDX_OK ? 1 : 0;
      dueLength += r.code == PDX_OK && r.foundLength == r.trueLength ? 1 : 0;
      if (r.code != PDX_OK || r.foundLength != r.trueLength) missed.push_back(&r);
    }
    printf("Totals: %zu tables, %zu with two blocks of three records or more: %zu with result 0, %zu with the true "
           "record length; records %s%% (%zu of %zu), alpha values %s%% (%zu of %zu), all values %s%% (%zu of %zu)\n",
           all.size(), due, dueOk, dueLength, pdxtest::scorePercent(total.recordShare()).c_str(),
           total.presentRecords, total.sourceRecords, pdxtest::scorePercent(total.alphaShare()).c_str(),
           total.alphaRecovered, total.alphaValues, pdxtest::scorePercent(total.valueShare()).c_str(),
           total.valuesRecovered, total.values);
    printf("Tables below a goal: %zu of %zu\n", missed.size(), due);
    for (const Row *r : missed)
      printf("  MISS %s: result %d, record length %d for %d\n", r->table.c_str(), r->code, r->foundLength,
             r->trueLength);
    fflush(stdout);
  }
};

::testing::Environment *const kReport = ::testing::AddGlobalTestEnvironment(new Report);

TEST(PxlibRealDamagedTables, AreListed) {
  EXPECT_FALSE(realTables().empty()) << "no table in the manifest of " << pdxtest::fixturesDir();
}

class PxlibRealDamaged : public ::testing::TestWithParam<RealTable> {};

TEST_P(PxlibRealDamaged, RepairsWithoutItsFirst2048Bytes) {
  const RealTable &real = GetParam();
  pdxtest::ScratchDir dir;
  const std::string source = pdxtest::copyRealTable(real, dir.path());
  Bytes file = pdxtest::readFile(source);
  ASSERT_FALSE(file.empty());

  // pxlib follows a looping chain for ever: the tests' own walk goes first.
  const pdxtest::WalkedTable walk = pdxtest::walkTable(file);
  ASSERT_EQ(walk.error, "");
  ASSERT_FALSE(walk.loops);
  const PxRead original = pxtest::pxlibRead(source);
  ASSERT_EQ(original.failure, "");

  Row row;
  row.table = real.localPath;
  row.version = walk.version;
  row.blockKiB = walk.blockSizeCode;
  row.headerSize = walk.headerSize;
  row.blocks = walk.chain.size();
  // Blocks of three records or more that the damage leaves whole.
  for (size_t i = 0; i < walk.chain.size(); ++i) {
    const size_t at = (size_t)walk.headerSize + (size_t)(walk.chain[i] - 1) * walk.blockSize();
    if (walk.held[i] >= 3 && at >= kDamagedBytes) ++row.blocksOfThree;
  }
  row.records = original.records.size();
  row.due = row.blocksOfThree >= 2;
  row.trueLength = walk.recordSize;

  memset(file.data(), 0, std::min(kDamagedBytes, file.size()));
  pdxtest::writeFile(source, file);
  const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  row.code = run.code;

  PxRead repaired;
  Bytes out;
  if (!run.table.empty()) {
    out = pdxtest::readFile(run.table);
    row.foundLength = pdxtest::walkTable(out).recordSize;
    repaired = pxtest::pxlibRead(run.table);
  }
  row.score = pdxtest::scoreRecovery(layoutOf(original.fields), original.records, layoutOf(repaired.fields),
                                     repaired.records);
  rows().push_back(row);

  if (row.due) {
    EXPECT_EQ(run.code, PDX_OK) << row.blocksOfThree << " blocks of three records or more";
    EXPECT_EQ(row.foundLength, row.trueLength) << "record length";
  }
  if (run.code != PDX_OK) return;
  ASSERT_NE(run.table, "") << "no repaired table in " << run.subfolder;
  ASSERT_EQ(repaired.failure, "");
  EXPECT_TRUE(repaired.messages.empty()) << repaired.messages.front();
  pdxtest::expectConsistentTable(out, (size_t)repaired.headerRecords);
  EXPECT_EQ(repaired.headerRecords, (int)repaired.records.size());
}

std::string realName(const ::testing::TestParamInfo<RealTable> &info) { return info.param.testName; }

INSTANTIATE_TEST_SUITE_P(Fixtures, PxlibRealDamaged, ::testing::ValuesIn(realTables()), realName);

}  // namespace
