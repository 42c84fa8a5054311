// Keyed output: the setting that turns it on, a keyed table written with its key and its records
// in key order (repeats set aside), the new primary index beside it read back by the library's
// index reader and by pxlib, the real keyed tables keyed again, and the table unchanged with the
// setting off.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "PdxKeyedTable.h"
#include "PdxPDataManager.h"
#include "IndexEntries.h"
#include "PdxWitness.h"
#include "RealTables.h"
#include "TableWalk.h"
#include "TestSupport.h"
#include "writer_helpers.h"

#ifdef PDX_KEYED_OUTPUT_PXLIB
extern "C" {
#include <paradox.h>
}
#endif

using pdxtest::Bytes;
using writertest::le16;

namespace {

const char kVariable[] = "QLCMN_KEYEDOUTPUT";

// The setting for the life of the object; null leaves it unset.
class KeyedSetting {
 public:
  explicit KeyedSetting(const char *value) { pdxtest::setEnv(kVariable, value); }
  ~KeyedSetting() { pdxtest::setEnv(kVariable, nullptr); }
  KeyedSetting(const KeyedSetting &) = delete;
  KeyedSetting &operator=(const KeyedSetting &) = delete;
};

// What one repair through the manager wrote: the table, its lost-and-found table and its
// primary index (each empty when not written), and the log.
struct Written {
  int result = -1;
  Bytes table, lost, index;
  std::string indexPath, log;
};

Written repair(const pdxtest::ScratchDir &dir, const Bytes &source, const char *setting,
               const std::string &name = "T") {
  KeyedSetting keyed(setting);
  pdxtest::writeFile(dir.file("src.db"), source);
  Written w;
  const std::string out = dir.file(name + ".DB");
  {
    writertest::LogCapture log(dir.file("log.txt"));
    PdxPDataManager m(dir.file("src.db").c_str(), nullptr, nullptr);
    w.result = m.errorCode() == PDX_OK ? m.writeRAW(out.c_str()) : m.errorCode();
    w.log = log.text();
    w.indexPath = m.written().indexPath;
    if (!m.written().lostTable.empty()) w.lost = pdxtest::readFile(m.written().lostTable);
  }
  if (w.result == PDX_OK) w.table = pdxtest::readFile(out);
  if (!w.indexPath.empty()) w.index = pdxtest::readFile(w.indexPath);
  return w;
}

// A table keyed on its first two fields (a long and a text), in 1 KiB blocks of 4 records: one
// record for each (id, code) given, in that order.
Bytes keyedTable(const std::vector<std::pair<int32_t, std::string>> &keys, uint8_t keyFields = 2) {
  pdxtest::TableBuilder t;
  t.version(12).blockSizeCode(1).recordsPerBlock(4);
  t.field(0x04, 4, "Id").field(0x01, 10, "Code").field(0x06, 8, "Amount");
  double amount = 0;
  for (const auto &k : keys)
    t.values({pdxtest::encodeLong(k.first), pdxtest::encodeAlpha(k.second, 10), pdxtest::encodeNumber(amount += 1.5)});
  Bytes db = t.build();
  db[0x04] = 0;
  db[0x23] = keyFields;
  return db;
}

std::vector<std::pair<int32_t, std::string>> risingKeys(int n) {
  std::vector<std::pair<int32_t, std::string>> keys;
  for (int i = 0; i < n; ++i) keys.push_back({i * 3 - 20, "C" + std::to_string(i % 7)});
  return keys;
}

// What an index names: each block with its count and first key.
using Named = pdxtest::IndexEntry;

std::vector<Named> leavesOf(const Bytes &index) {
  PdxSchemaWitness w;
  std::string why;
  EXPECT_TRUE(pdxtest::readIndex(index, w, why)) << why;
  return pdxtest::entriesOf(w);
}

// What the written chain holds: each block's number, records and first key.
std::vector<Named> chainOf(const writertest::Table &t, uint32_t keyLength) {
  std::vector<Named> out;
  for (const writertest::Block &b : t.blocks)
    if (!b.records.empty())
      out.push_back(
          {b.number, (uint32_t)b.records.size(), Bytes(b.records[0].begin(), b.records[0].begin() + keyLength)});
  return out;
}

#ifdef PDX_KEYED_OUTPUT_PXLIB
void quiet(pxdoc_t *, int, const char *, void *) {}

// pxlib opens the table and its index from memory, reads the index, attaches it and reads every
// record through it: empty when every record is the one expected, else the step that failed.
// pxlib opens a keyed table with an index of its own making, which it gives up for ours; each
// document takes back what it made before it closes.
std::string pxlibThroughIndex(Bytes db, Bytes px, const std::vector<Bytes> &expected) {
  FILE *dbf = fmemopen(db.data(), db.size(), "rb"), *pxf = fmemopen(px.data(), px.size(), "rb");
  pxdoc_t *table = PX_new2(quiet, nullptr, nullptr, nullptr), *index = PX_new2(quiet, nullptr, nullptr, nullptr);
  std::string failed;
  bool tableOpen = false, indexOpen = false, attached = false;
  void *own = nullptr;
  int ownLength = 0;
  if (!dbf || !pxf || !table || !index) failed = "no memory stream or document";
  if (failed.empty() && !(tableOpen = PX_open_fp(table, dbf) == 0)) failed = "PX_open_fp of the table";
  if (failed.empty() && !(indexOpen = PX_open_fp(index, pxf) == 0)) failed = "PX_open_fp of the index";
  if (failed.empty() && PX_read_primary_index(index) != 0) failed = "PX_read_primary_index";
  if (failed.empty()) {
    own = table->px_indexdata;
    ownLength = table->px_indexdatalen;
    if (!(attached = PX_add_primary_index(table, index) == 0)) failed = "PX_add_primary_index";
  }
  for (size_t i = 0; failed.empty() && i < expected.size(); ++i) {
    Bytes record(expected[i].size());
    if (PX_get_record(table, (int)i, (char *)record.data()) == nullptr || record != expected[i])
      failed = "record " + std::to_string(i);
  }
  if (attached) {
    table->px_pindex = nullptr;
    table->px_indexdata = own;
    table->px_indexdatalen = ownLength;
  }
  if (index && index->px_data) {
    const pxpindex_t *entries = (const pxpindex_t *)index->px_data;
    for (int i = 0; i < index->px_datalen; ++i) index->free(index, entries[i].data);
    index->free(index, index->px_data);
    index->px_data = nullptr;
  }
  if (indexOpen) PX_close(index);
  if (index) PX_delete(index);
  if (tableOpen) PX_close(table);
  if (table) PX_delete(table);
  if (dbf) fclose(dbf);
  if (pxf) fclose(pxf);
  return failed;
}
#endif

struct SettingCase {
  const char *value;  // null: unset
  bool on;
};

TEST(KeyedSetting, OnlyOneYesOnOrTrueInAnyCaseTurnsKeyedOutputOn) {
  for (const SettingCase &c :
       {SettingCase{nullptr, false}, SettingCase{"", false}, SettingCase{"0", false}, SettingCase{"no", false},
        SettingCase{"off", false}, SettingCase{"2", false}, SettingCase{"yes please", false}, SettingCase{"1", true},
        SettingCase{"yes", true}, SettingCase{"YES", true}, SettingCase{"On", true}, SettingCase{"tRuE", true}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    KeyedSetting s(c.value);
    EXPECT_EQ(PdxTableWriter::keyedOutputWanted(), c.on);
  }
}

// The settings file serves when the environment does not name it: the product's section first.
TEST(KeyedSetting, TheSettingsFileTurnsItOnWhereTheEnvironmentIsSilent) {
  pdxtest::ScratchDir dir;
  const std::string ini = dir.file("qlcmn.ini");
  pdxtest::setEnv("QLCMN_INI", ini.c_str());
  struct FileCase {
    const char *text;
    bool on;
  };
  for (const FileCase &c : {FileCase{"[Settings]\nKeyedOutput=Yes\n", true},
                            FileCase{"[Product14]\nKeyedOutput = on\n[Settings]\nKeyedOutput=0\n", true},
                            FileCase{"[Product14]\nKeyedOutput=no\n[Settings]\nKeyedOutput=1\n", false},
                            FileCase{"[Other]\nKeyedOutput=1\n", false}}) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    pdxtest::writeFile(ini, Bytes(text.begin(), text.end()));
    EXPECT_EQ(PdxTableWriter::keyedOutputWanted(), c.on);
  }
  pdxtest::setEnv("QLCMN_INI", nullptr);
}

TEST(KeyedOutput, WithTheSettingOffAKeyedTableIsWrittenAsItAlwaysWasWithoutAnIndex) {
  pdxtest::ScratchDir dir;
  // Out of order and with a repeat: nothing of that changes the keyless form.
  std::vector<std::pair<int32_t, std::string>> keys = risingKeys(9);
  std::swap(keys[1], keys[6]);
  keys.push_back(keys[2]);
  const Bytes source = keyedTable(keys);
  const Written unset = repair(dir, source, nullptr);
  ASSERT_EQ(unset.result, PDX_OK);
  EXPECT_EQ(unset.table[0x04], 2);
  EXPECT_EQ(le16(unset.table, 0x23), 0u);
  EXPECT_TRUE(unset.index.empty());
  EXPECT_TRUE(unset.lost.empty());
  for (const char *off : {"0", "no", "nonsense"}) {
    const Written w = repair(dir, source, off);
    EXPECT_EQ(w.table, unset.table) << off;
    EXPECT_TRUE(w.indexPath.empty()) << off;
  }
  // A table without a key is the same with the setting on.
  Bytes keyless = source;
  keyless[0x04] = 2;
  keyless[0x23] = 0;
  EXPECT_EQ(repair(dir, keyless, "1").table, unset.table);
}

TEST(KeyedOutput, AKeyedTableInOrderKeepsItsKeyBlocksAndRecordsAndGetsAnIndexOfItsChain) {
  pdxtest::ScratchDir dir;
  const Bytes source = keyedTable(risingKeys(41));
  const Written off = repair(dir, source, nullptr);
  const Written on = repair(dir, source, "1");
  ASSERT_EQ(on.result, PDX_OK);
  EXPECT_EQ(on.table[0x04], 0);
  EXPECT_EQ(le16(on.table, 0x23), 2u);
  // Only the file type and the key field count differ from the keyless form.
  ASSERT_EQ(on.table.size(), off.table.size());
  for (size_t i = 0; i < on.table.size(); ++i) {
    if (i == 0x04 || i == 0x23) continue;
    EXPECT_EQ(on.table[i], off.table[i]) << "byte " << i;
  }
  EXPECT_EQ(on.indexPath, dir.file("T.PX"));
  const writertest::Table t = writertest::readTable(dir.file("T.DB"));
  EXPECT_EQ(leavesOf(on.index), chainOf(t, 14));
#ifdef PDX_KEYED_OUTPUT_PXLIB
  EXPECT_EQ(pxlibThroughIndex(on.table, on.index, t.records()), "");
#endif
  EXPECT_EQ(writertest::readTable(dir.file("T.DB")).blocks.size(), 11u);
  EXPECT_NE(on.log.find("Output: index " + dir.file("T.PX")), std::string::npos);
}

struct DisorderCase {
  const char *label;
  std::vector<std::pair<int32_t, std::string>> keys;
  std::vector<size_t> repeats;  // indexes of keys that repeat an earlier key, in source order
};

std::vector<DisorderCase> disorderCases() {
  std::vector<DisorderCase> cases;
  std::vector<std::pair<int32_t, std::string>> k = risingKeys(13);
  std::reverse(k.begin(), k.end());
  cases.push_back({"reversed", k, {}});
  k = risingKeys(13);
  std::swap(k[2], k[9]);
  // A copy of the key now at 9 goes before it: the copy, first in source order, stays.
  k.insert(k.begin() + 5, k[9]);
  cases.push_back({"two swapped and a repeat", k, {10}});
  k = risingKeys(8);
  k.push_back(k[3]);  // a repeat that comes last, in order but not after its key
  cases.push_back({"a repeat at the end", k, {8}});
  k = risingKeys(6);
  k.insert(k.begin() + 4, k[3]);  // a repeat right after its key, across a block boundary
  cases.push_back({"a repeat after its key", k, {4}});
  // The second key field alone tells two records apart: no repeat.
  cases.push_back({"same id, other code", {{5, "B"}, {5, "A"}, {4, "Z"}}, {}});
  cases.push_back({"one key five times", {{1, "A"}, {1, "A"}, {1, "A"}, {1, "A"}, {1, "A"}}, {1, 2, 3, 4}});
  return cases;
}

class KeyedDisorder : public ::testing::TestWithParam<DisorderCase> {};

TEST_P(KeyedDisorder, RecordsComeBackInKeyOrderEachBlockFullWithTheRepeatsInLost) {
  const DisorderCase &c = GetParam();
  pdxtest::ScratchDir dir;
  const Bytes source = keyedTable(c.keys);
  const pdxtest::WalkedTable walked = pdxtest::walkTable(source);
  ASSERT_EQ(walked.records.size(), c.keys.size());
  const Written w = repair(dir, source, "yes");
  ASSERT_EQ(w.result, PDX_OK);
  const writertest::Table t = writertest::readTable(dir.file("T.DB"));
  writertest::expectConsistent(t);
  EXPECT_EQ(t.bytes[0x04], 0);

  // Expected: the first record of each key, sorted stably by (id, code); the others in lost/.
  std::vector<size_t> order;
  for (size_t i = 0; i < c.keys.size(); ++i)
    if (std::find(c.repeats.begin(), c.repeats.end(), i) == c.repeats.end()) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return c.keys[a] < c.keys[b]; });
  std::vector<Bytes> expected;
  for (size_t i : order) expected.push_back(walked.records[i]);
  EXPECT_EQ(t.records(), expected);
  // 1 KiB blocks hold 39 records of 26 bytes: one block, full as far as the records go.
  const uint32_t perBlock = (1024 - 6) / 26;
  ASSERT_EQ(t.blocks.size(), (expected.size() + perBlock - 1) / perBlock);

  std::vector<Bytes> repeats;
  for (size_t i : c.repeats) repeats.push_back(walked.records[i]);
  if (repeats.empty()) {
    EXPECT_TRUE(w.lost.empty());
  } else {
    const std::string lostPath = dir.file("lost") + pdxtest::sep() + "T.DB";
    EXPECT_EQ(writertest::readTable(lostPath).records(), repeats);
  }
  for (size_t i : c.repeats) {
    const std::string line = "Records: set aside: block " + std::to_string(i / 4 + 1) + ", record " +
                             std::to_string(i % 4) + ", field 1 Id: repeated key";
    EXPECT_NE(w.log.find(line), std::string::npos) << line;
  }
  const std::string totals = "Records: " + std::to_string(expected.size()) + " written, " +
                             std::to_string(repeats.size()) + " set aside, 0 blocks skipped";
  EXPECT_NE(w.log.find(totals), std::string::npos) << totals;
  EXPECT_EQ(leavesOf(w.index), chainOf(t, 14));
#ifdef PDX_KEYED_OUTPUT_PXLIB
  EXPECT_EQ(pxlibThroughIndex(w.table, w.index, t.records()), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyedDisorder, ::testing::ValuesIn(disorderCases()),
                         [](const ::testing::TestParamInfo<DisorderCase> &i) {
                           std::string n;
                           for (const char *p = i.param.label; *p; ++p) n += isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

TEST(KeyedOutput, AKeyThatNoIndexCanHoldLeavesTheTableKeylessAndOpenable) {
  pdxtest::ScratchDir dir;
  // A key of eight 255-byte texts makes an entry of 2046 bytes, more than a 2 KiB index block
  // holds after its header.
  pdxtest::TableBuilder t;
  t.version(12).blockSizeCode(4);
  for (int f = 0; f < 8; ++f) t.field(0x01, 255, "Text" + std::to_string(f));
  for (int i = 0; i < 3; ++i) {
    std::vector<Bytes> values(8, pdxtest::encodeAlpha("v", 255));
    values[0] = pdxtest::encodeAlpha("a" + std::to_string(i), 255);
    t.values(values);
  }
  Bytes db = t.build();
  db[0x04] = 0;
  db[0x23] = 8;
  const Written w = repair(dir, db, "1");
  ASSERT_EQ(w.result, PDX_OK);
  EXPECT_EQ(w.table[0x04], 2);
  EXPECT_EQ(le16(w.table, 0x23), 0u);
  EXPECT_TRUE(w.indexPath.empty());
  EXPECT_NE(w.log.find("Output: no primary index: "), std::string::npos);
}

// An index names at most 32,767 blocks: a keyed table of more is written without its key.
TEST(KeyedOutput, ATableOfMoreBlocksThanAnIndexNamesIsWrittenKeyless) {
  pdxtest::ScratchDir dir;
  pdxtest::TableBuilder t;
  t.version(12).blockSizeCode(1).recordsPerBlock(1);
  t.field(0x04, 4, "Id");
  for (int i = 0; i < 32768; ++i) t.values({pdxtest::encodeLong(i)});
  Bytes db = t.build();
  db[0x04] = 0;
  db[0x23] = 1;
  const Written w = repair(dir, db, "1");
  ASSERT_EQ(w.result, PDX_OK);
  EXPECT_EQ(w.table[0x04], 2);
  EXPECT_EQ(le16(w.table, 0x23), 0u);
  EXPECT_EQ(le16(w.table, 0x0A), 32768u);
  EXPECT_TRUE(w.indexPath.empty());
  EXPECT_NE(w.log.find("Output: no primary index: "), std::string::npos);
}

// Records gathered for a rewrite past the bound are given up, and the table cannot be sorted.
TEST(KeyedTable, RecordsPastTheBoundAreGivenUp) {
  const PdxKeyOrder order({PdxKeyField{0x04, 0, 4}}, 4, PdxKeyOrder::TextOrder::Bytes, 437);
  PdxKeyedTable keyed(order, 4, 8);
  const uint8_t records[12] = {0x80, 0, 0, 2, 0x80, 0, 0, 1, 0x80, 0, 0, 3};
  EXPECT_TRUE(keyed.gather(records, 2, 1, {0, 1}));
  EXPECT_FALSE(keyed.gather(records + 8, 1, 2, {0}));
  // Once given up, no record is gathered again, not even one within the bound.
  EXPECT_FALSE(keyed.gather(records, 1, 3, {0}));
}

TEST(KeyedOutput, TheIndexTakesTheCaseOfTheSourcesOwnIndexAndUnreadableSecondaryIndexesAreNamed) {
  pdxtest::ScratchDir dir;
  pdxtest::writeFile(dir.file("src.px"), Bytes(2048, 0));
  pdxtest::writeFile(dir.file("src.X02"), Bytes(16, 0));
  pdxtest::writeFile(dir.file("src.y02"), Bytes(16, 0));
  pdxtest::writeFile(dir.file("src.Y03"), Bytes(16, 0));
  pdxtest::writeFile(dir.file("src.XLS"), Bytes(16, 0));  // a spreadsheet of the same name: no index
  const Written w = repair(dir, keyedTable(risingKeys(5)), "1");
  ASSERT_EQ(w.result, PDX_OK);
  EXPECT_EQ(w.indexPath, dir.file("T.px"));
  EXPECT_NE(w.log.find("Output: secondary index src.X02 not written: the file is shorter than a header"),
            std::string::npos);
  EXPECT_NE(w.log.find("Output: secondary index src.Y03 not written: no .X file beside it gives its definition"),
            std::string::npos);
  EXPECT_EQ(w.log.find("not rebuilt"), std::string::npos);
  EXPECT_EQ(w.log.find("src.XLS"), std::string::npos);
  for (const char *name : {"T.X02", "T.y02", "T.Y03"}) EXPECT_FALSE(pdxtest::fileExists(dir.file(name))) << name;
}

using pdxtest::RealKeyed;

// Every real keyed table is keyed again, with an index of its written chain; where the repair
// kept its records and blocks as they were, the new index names what its old one names.
TEST(RealKeyedTables, EachIsKeyedAgainWithAnIndexOfItsChainAndTheOldIndexWhereNothingMoved) {
  const std::vector<RealKeyed> tables = pdxtest::realKeyedTables();
  ASSERT_FALSE(tables.empty());
  int keyed = 0, sameAsOld = 0, throughIndex = 0;
  for (const RealKeyed &r : tables) {
    SCOPED_TRACE(r.table);
    pdxtest::ScratchDir dir;
    const Bytes source = pdxtest::readFile(pdxtest::fixturePath(r.table));
    const Written w = repair(dir, source, "1");
    ASSERT_EQ(w.result, PDX_OK);
    const writertest::Table t = writertest::readTable(dir.file("T.DB"));
    ASSERT_EQ(t.bytes[0x04], 0) << "not keyed";
    ASSERT_EQ(le16(t.bytes, 0x23), le16(source, 0x23));
    uint32_t keyLength = 0;
    for (uint32_t i = 0; i < le16(source, 0x23); ++i) {
      const uint32_t type = t.bytes[0x78 + 2 * i], len = t.bytes[0x78 + 2 * i + 1];
      keyLength += type == 0x17 ? 17 : len;
    }
    EXPECT_EQ(leavesOf(w.index), chainOf(t, keyLength));
#ifdef PDX_KEYED_OUTPUT_PXLIB
    const std::string read = pxlibThroughIndex(w.table, w.index, t.records());
    EXPECT_EQ(read, "");
    if (read.empty()) ++throughIndex;
#endif
    ++keyed;
    const pdxtest::WalkedTable before = pdxtest::walkTable(source);
    if (r.index.empty() || t.records() != before.records || t.blocks.size() != before.chain.size()) continue;
    bool sameBlocks = true;
    for (size_t i = 0; i < t.blocks.size(); ++i) sameBlocks = sameBlocks && t.blocks[i].number == before.chain[i];
    if (!sameBlocks) continue;
    EXPECT_EQ(leavesOf(w.index), leavesOf(pdxtest::readFile(pdxtest::fixturePath(r.index))));
    ++sameAsOld;
  }
  printf(
      "real keyed tables keyed again: %d of %zu; pxlib reaches every record through the index: %d; "
      "index equal to the old one: %d\n",
      keyed, tables.size(), throughIndex, sameAsOld);
  EXPECT_EQ(keyed, (int)tables.size());
}

}  // namespace
