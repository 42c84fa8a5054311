// The memo file of every real table with memo, blob or graphic fields, written anew by the repair:
// with the source's memo file healthy, removed, cut to its first 4 KiB, or with the header of
// every block holding a value zeroed; and a keyed table, kept keyed, whose keys do not ascend (it
// is written twice, the second time in key order). In each case every value of the repaired
// table reads, through pxlib (its value readers fed the new memo file from memory) and through
// the export; a value whose bytes survive reads as pxlib reads it from the healthy source, one
// that is gone as the part its record holds; and the log counts them so.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ExportJob.h"
#include "PxlibBlobs.h"
#include "PxlibSupport.h"
#include "RealTables.h"
#include "RepairRun.h"
#include "TableWalk.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::RealTable;
using pxtest::PxBlob;
using pxtest::PxField;
using pxtest::PxRead;

namespace {

// The memo file's damages; and a keyed table whose first two records are swapped, kept keyed: it
// is written a second time, in key order, its values again taken through the same leaders.
enum class Damage { None, Removed, CutTo4KiB, HeadersZeroed, KeysOutOfOrder };

struct MemoCase {
  const RealTable *table;
  Damage damage;
};

const char *damageName(Damage d) {
  switch (d) {
    case Damage::None: return "healthy";
    case Damage::Removed: return "removed";
    case Damage::CutTo4KiB: return "cut";
    case Damage::HeadersZeroed: return "zeroed";
    case Damage::KeysOutOfOrder: return "keyed_disorder";
  }
  return "";
}

std::string memoOf(const RealTable &t) {
  for (const std::string &s : t.siblings)
    if (s.size() > 3 && (s.substr(s.size() - 3) == ".MB" || s.substr(s.size() - 3) == ".mb")) return s;
  return std::string();
}

uint32_t le32(const Bytes &b, size_t at) {
  return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

bool hasMemoFields(const RealTable &t) {
  const pdxtest::WalkedTable w = pdxtest::walkTable(pdxtest::readFile(pdxtest::fixturePath(t.localPath)));
  for (const pdxtest::WalkedField &f : w.fields)
    if (pdxtest::walkHoldsMemo(f.type)) return true;
  return false;
}

std::vector<MemoCase> memoCases() {
  std::vector<MemoCase> cases;
  for (const RealTable &t : pdxtest::realTables()) {
    if (!hasMemoFields(t)) continue;
    for (Damage d : {Damage::None, Damage::Removed, Damage::CutTo4KiB, Damage::HeadersZeroed})
      cases.push_back(MemoCase{&t, d});
    if (t.fileType == 0 && t.pxlibRecords >= 2) cases.push_back(MemoCase{&t, Damage::KeysOutOfOrder});
  }
  return cases;
}

// Each field's leader in the record: offset, length.
struct Leader {
  uint32_t offset = 0, length = 0;
  bool blank() const { return offset == 0 && length == 0; }
};
Leader leaderAt(const Bytes &record, size_t end) { return Leader{le32(record, end - 10), le32(record, end - 6)}; }

// The header of every block a leader names zeroed: 9 bytes of a block of one value, 12 of a block
// of small values (its entries stay).
void zeroHeaders(Bytes &memo, const std::vector<PxField> &fields, const std::vector<Bytes> &records) {
  for (const Bytes &r : records) {
    size_t end = 0;
    for (const PxField &f : fields) {
      end += (size_t)f.len;
      if (!pxtest::isBlobType(f.type) || f.len < 10) continue;
      const Leader l = leaderAt(r, end);
      const size_t block = l.offset & ~0xFFu;
      if (l.offset == 0 || block == 0 || block % 4096 || block + 12 > memo.size()) continue;
      const size_t head = (l.offset & 0xFF) == 0xFF ? 9 : 12;
      if (memo[block] == 2 || memo[block] == 3) std::fill(memo.begin() + block, memo.begin() + block + head, 0);
    }
  }
}

struct Counts {
  long whole = -1, cut = -1, lost = -1;
};
Counts countsInLog(const std::string &log) {
  Counts c;
  const std::string key = "| Memo: ";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    long w, k, l;
    if (sscanf(log.c_str() + at + key.size(), "%ld values kept whole, %ld cut, %ld lost", &w, &k, &l) == 3) {
      c.whole = w;
      c.cut = k;
      c.lost = l;
    }
  }
  return c;
}

class MemoRewrite : public ::testing::TestWithParam<MemoCase> {};

TEST_P(MemoRewrite, EveryValueReadsAndIsCounted) {
  const RealTable &real = *GetParam().table;
  const Damage damage = GetParam().damage;
  pdxtest::ScratchDir dir;
  const std::string source = pdxtest::copyRealTable(real, dir.path());
  const std::string memoName = memoOf(real);
  const std::string memoPath = memoName.empty() ? std::string() : dir.file(memoName);

  // What pxlib reads from the healthy source.
  const PxRead original = pxtest::pxlibRead(source);
  ASSERT_EQ(original.failure, "");
  const pxtest::PxBlobs before = pxtest::pxlibReadBlobs(memoPath, original.fields, original.records);
  ASSERT_EQ(before.failure, "");

  if (!memoPath.empty()) {
    Bytes memo = pdxtest::readFile(memoPath);
    if (damage == Damage::Removed) remove(memoPath.c_str());
    if (damage == Damage::CutTo4KiB) memo.resize(std::min<size_t>(memo.size(), 4096));
    if (damage == Damage::HeadersZeroed) zeroHeaders(memo, original.fields, original.records);
    if (damage != Damage::Removed) pdxtest::writeFile(memoPath, memo);
  }
  if (damage == Damage::KeysOutOfOrder) {
    Bytes table = pdxtest::readFile(source);
    const size_t recordSize = table[0] | table[1] << 8, first = (size_t)(table[2] | table[3] << 8) + 6;
    ASSERT_LE(first + 2 * recordSize, table.size());
    std::swap_ranges(table.begin() + first, table.begin() + first + recordSize, table.begin() + first + recordSize);
    pdxtest::writeFile(source, table);
  }
  // What stays of each value: whole when its bytes survive (in the record, or in blocks whose
  // header alone is lost), else the part the record holds.
  const bool memoSurvives = !memoPath.empty() && damage != Damage::Removed && damage != Damage::CutTo4KiB;

  const std::string log = dir.file("repair.log");
  pdxtest::setEnv("QLCMN_KEYEDOUTPUT", damage == Damage::KeysOutOfOrder ? "1" : nullptr);
  const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"), log.c_str());
  pdxtest::setEnv("QLCMN_KEYEDOUTPUT", nullptr);
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");
  const PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  // The memo file beside the repaired table: under the source's name, or the table's with .MB
  // (in the case of the table's extension) when the source had none.
  std::string newMemo;
  for (const std::string &name : pdxtest::listDir(run.subfolder))
    if (name.size() > 3 && (name.substr(name.size() - 3) == ".MB" || name.substr(name.size() - 3) == ".mb"))
      newMemo = run.subfolder + pdxtest::sep() + name;
  if (!memoName.empty() && damage != Damage::Removed) {
    EXPECT_EQ(newMemo, run.subfolder + pdxtest::sep() + memoName);
  }
  ASSERT_TRUE(pdxtest::fileExists(newMemo)) << newMemo;
  const pxtest::PxBlobs after = pxtest::pxlibReadBlobs(newMemo, repaired.fields, repaired.records);
  ASSERT_EQ(after.failure, "");

  // The source's records by their bytes but the leaders, to pair each repaired record with its source.
  std::multimap<Bytes, size_t> sourceOf;
  const std::vector<Bytes> plain = pxtest::withoutMemoLeaders(original.fields, original.records);
  for (size_t i = 0; i < plain.size(); ++i) sourceOf.emplace(plain[i], i);
  const std::vector<Bytes> repairedPlain = pxtest::withoutMemoLeaders(repaired.fields, repaired.records);

  Counts expected{0, 0, 0};
  for (size_t r = 0; r < repaired.records.size(); ++r) {
    auto match = sourceOf.find(repairedPlain[r]);
    ASSERT_NE(match, sourceOf.end()) << "record " << r << " is none of the source's";
    const size_t s = match->second;
    sourceOf.erase(match);
    size_t end = 0;
    for (size_t f = 0; f < repaired.fields.size(); ++f) {
      const PxField &field = repaired.fields[f];
      end += (size_t)field.len;
      if (!pxtest::isBlobType(field.type) || field.len < 10) continue;
      SCOPED_TRACE("record " + std::to_string(r) + ", field " + field.name);
      const Leader was = leaderAt(original.records[s], end);
      if (was.blank()) continue;
      const PxBlob &old = before.values[s][f];
      const PxBlob &now = after.values[r][f];
      const uint32_t inRecord = (uint32_t)field.len - 10;
      const bool whole = old.value && (was.offset == 0 || memoSurvives || was.length <= inRecord);
      if (whole) {
        ++expected.whole;
        EXPECT_TRUE(now.value) << now.message;
        EXPECT_EQ(now.bytes, old.bytes);
        continue;
      }
      // Gone but for the part in the record (none for a field of 10 bytes: then blank).
      const uint32_t kept = std::min(was.length, inRecord);
      ++(kept > 0 ? expected.cut : expected.lost);
      const Leader is = leaderAt(repaired.records[r], end);
      EXPECT_EQ(is.offset, 0u);
      EXPECT_EQ(is.length, kept);
      if (kept > 0 && field.type != pxfGraphic) {
        EXPECT_TRUE(now.value) << now.message;
        EXPECT_EQ(now.bytes, std::string((const char *)original.records[s].data() + (end - field.len), kept));
      }
    }
  }
  const std::string logText = pdxtest::readText(log);
  if (damage == Damage::KeysOutOfOrder) {
    EXPECT_NE(logText.find("the table is written anew in key order"), std::string::npos);
  }
  const Counts told = countsInLog(logText);
  EXPECT_EQ(told.whole, expected.whole);
  EXPECT_EQ(told.cut, expected.cut);
  EXPECT_EQ(told.lost, expected.lost);

  // The export reads every value of the repaired table.
  pdxexport::ExportRequest request;
  request.tables = {run.table};
  request.output = dir.file("export.sqlite");
  request.codePage = 1252;  // the texts' code page does not matter here, and the export knows this one
  const pdxexport::ExportOutcome exported = pdxexport::runExport(request, nullptr);
  ASSERT_TRUE(exported.ok) << exported.error;
  EXPECT_EQ(exported.unreadValues(), 0u);
}

void PrintTo(const MemoCase &c, std::ostream *os) { *os << c.table->localPath << " " << damageName(c.damage); }

std::string caseName(const ::testing::TestParamInfo<MemoCase> &info) {
  return info.param.table->testName + "_" + damageName(info.param.damage);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MemoRewrite, ::testing::ValuesIn(memoCases()), caseName);

}  // namespace
