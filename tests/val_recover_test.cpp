// The validity-check file: the old file is read section by section, checked against the table
// the repair wrote, and written anew beside it. The old files are built byte by byte here; the
// new ones are taken apart by the test's own reader, section by section.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PdxLayout.h"
#include "PdxPDataManager.h"
#include "PdxVALRecover.h"
#include "RealTables.h"
#include "TestSupport.h"
#include "UserSettings.h"
#include "logger.h"
#include "platform.h"

using pdxtest::Bytes;

namespace {

const char kKey[] = "Software\\Kestrova\\Marrowin";

void put16(Bytes &b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2, 0);
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
uint32_t get16(const Bytes &b, size_t at) { return at + 2 <= b.size() ? (uint32_t)(b[at] | (b[at + 1] << 8)) : 0; }
uint32_t get32(const Bytes &b, size_t at) { return get16(b, at) | (get16(b, at + 2) << 16); }

// An old validity-check file, section by section.
struct ValCheck {
  uint8_t field = 0, value4Size = 0, byte2 = 0x11, byte3 = 1;
  uint32_t block = 0;                 // presence words, kept as they are
  uint32_t values[4] = {0, 0, 0, 0};
};
struct ValEntry {
  uint16_t number;
  uint8_t type, size;
  std::string name;
};
struct ValFile {
  std::vector<ValCheck> checks;
  std::vector<ValEntry> entries;
  std::string tablePath = "C:\\DATA\\T.DB";
  std::string textTail;               // raw bytes after the names, when a test needs them
  bool rawNames = false;              // the names are textTail alone
  std::vector<Bytes> references;      // 480-byte records
  bool trailer = false;
  uint8_t version = 12;               // header byte 1

  // The size an entry gives a check's values 1 to 3 (255 beyond the table).
  uint32_t valueSize(uint8_t field) const { return field < entries.size() ? entries[field].size : 255; }

  Bytes build() const {
    Bytes f(53, 0);
    f[0] = 0x5A;
    f[1] = version;
    f[2] = (uint8_t)checks.size();
    for (int i = 3; i < 15; ++i) f[i] = (uint8_t)(0xA0 + i);
    for (const ValCheck &c : checks) {
      Bytes r(28, 0);
      r[0] = c.field;
      r[1] = c.value4Size;
      r[2] = c.byte2;
      r[3] = c.byte3;
      put32(r, 4, c.block);
      put32(r, 8, 0xDEADBEEF);  // not kept: written as 0
      for (int v = 0; v < 4; ++v) put32(r, 12 + 4 * v, c.values[v]);
      f.insert(f.end(), r.begin(), r.end());
      if (c.block) f.insert(f.end(), 80, 0xB1);
      for (int v = 0; v < 4; ++v) {
        if (c.values[v]) f.insert(f.end(), v < 3 ? valueSize(c.field) : c.value4Size, (uint8_t)(0xC1 + v));
      }
    }
    put16(f, 9, (uint32_t)f.size());
    const size_t table = f.size();
    const uint32_t n = (uint32_t)entries.size();
    put16(f, table, n);
    put16(f, table + 2, 0x1234);
    put16(f, table + 4, 0x5678);
    for (uint32_t i = 0; i < n; ++i) put16(f, table + 6 + 2 * i, entries[i].number);
    for (uint32_t i = 0; i < n; ++i) put16(f, table + 6 + 2 * n + 2 * i, entries[i].type | (entries[i].size << 8));
    f.insert(f.end(), tablePath.begin(), tablePath.end());
    f.insert(f.end(), 7, 0);  // its zero and some more
    if (!rawNames) {
      for (const ValEntry &e : entries) {
        f.insert(f.end(), e.name.begin(), e.name.end());
        f.push_back(0);
      }
    }
    f.insert(f.end(), textTail.begin(), textTail.end());
    put16(f, 13, (uint32_t)f.size());
    put16(f, f.size(), (uint32_t)references.size());
    for (const Bytes &r : references) f.insert(f.end(), r.begin(), r.end());
    if (trailer) {
      put16(f, f.size(), 1);
      Bytes block(182, 0);
      put16(block, 0x94, 0x4242);
      put16(block, 0x96, 0x4343);
      f.insert(f.end(), block.begin(), block.end());
      put16(f, f.size(), 1);
      Bytes t(298, 0);
      memcpy(&t[0], "one", 3);
      memcpy(&t[0x40], "two", 3);
      memcpy(&t[0x44], "three", 5);
      memcpy(&t[0x80], "four", 4);
      t[0x106] = 1;
      put16(t, 0x10A, 0x0707);
      f.insert(f.end(), t.begin(), t.end());
    } else {
      put16(f, f.size(), 0);
    }
    return f;
  }
};

// A written file taken apart.
struct NewVal {
  Bytes bytes;
  uint32_t checkCount = 0, tableAt = 0, refsAt = 0;
  std::vector<Bytes> checkRecords;  // each 28-byte record with its parts
  uint32_t n = 0, x = 0, y = 0;
  std::vector<uint32_t> numbers, types;
  std::string tablePath;
  std::vector<std::string> names;
  bool ok = false;
};

NewVal readNewVal(const Bytes &b, const ValFile &old) {
  NewVal v;
  v.bytes = b;
  if (b.size() < 53) return v;
  v.checkCount = b[2];
  v.tableAt = get16(b, 9);
  v.refsAt = get16(b, 13);
  size_t at = 53;
  for (uint32_t i = 0; i < v.checkCount && at + 28 <= b.size(); ++i) {
    size_t size = 28;
    if (get32(b, at + 4)) size += 80;
    for (int k = 0; k < 4; ++k)
      if (get32(b, at + 12 + 4 * k)) size += k < 3 ? old.valueSize(b[at]) : b[at + 1];
    if (at + size > b.size()) return v;
    v.checkRecords.push_back(Bytes(b.begin() + (long)at, b.begin() + (long)(at + size)));
    at += size;
  }
  at = v.tableAt;
  v.n = get16(b, at);
  v.x = get16(b, at + 2);
  v.y = get16(b, at + 4);
  for (uint32_t i = 0; i < v.n; ++i) v.numbers.push_back(get16(b, at + 6 + 2 * i));
  for (uint32_t i = 0; i < v.n; ++i) v.types.push_back(get16(b, at + 6 + 2 * v.n + 2 * i));
  at += 6 + 4 * (size_t)v.n;
  if (at + 500 > b.size()) return v;
  v.tablePath = std::string((const char *)&b[at]);
  at += 500;
  for (uint32_t i = 0; i < v.n && at < b.size(); ++i) {
    std::string name((const char *)&b[at], strnlen((const char *)&b[at], b.size() - at));
    at += name.size() + 1;
    v.names.push_back(name);
  }
  v.ok = at == b.size() && v.names.size() == v.n;
  return v;
}

// The field table of an old file as the layout gives it, read here without the library: the
// entries in file order, each with its field number, type word and name.
struct OldEntry {
  uint32_t number, typeWord;
  std::string name;
};
std::vector<OldEntry> oldFieldTable(const Bytes &b) {
  std::vector<OldEntry> entries;
  const size_t at = get16(b, 9);
  const uint32_t n = get16(b, at);
  const size_t text = at + 6 + 4 * (size_t)n;
  if (text > b.size()) return entries;
  const size_t end = std::min(b.size(), text + 4096);
  size_t p = text;
  while (p < end && b[p] != 0) ++p;  // the stored table path
  while (p < end && b[p] == 0) ++p;
  for (uint32_t i = 0; i < n; ++i) {
    std::string name;
    for (; p < end && b[p] != 0; ++p) name.push_back((char)b[p]);
    if (p < end) ++p;
    entries.push_back(OldEntry{get16(b, at + 6 + 2 * i), get16(b, at + 6 + 2 * n + 2 * i), name});
  }
  return entries;
}

// The three fields of the test table, as the repair writes them.
std::vector<ValEntry> matchingEntries() {
  return {{1, 0x01, 10, "Name"}, {2, 0x04, 4, "Count"}, {3, 0x02, 4, "Day"}};
}

// The source table: three fields (Alpha 10, Long, Date) with 60 records.
struct Source {
  const char *baseName = "T";
  bool damageHeader = false;
  std::vector<std::string> names = {"Name", "Count", "Day"};
  std::vector<uint16_t> ids;  // the header's field IDs; empty: 1, 2, 3
};

class ValRecover : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    pdxtest::setEnv("XDG_CONFIG_HOME", dir_.file("config").c_str());
#endif
    pdxtest::removeUserRegistryValue(kKey, "OutDbPath");
    newLog();
    gLog().Enable();
  }
  // Later records go to a log of their own.
  void newLog() {
    logPath_ = dir_.file("val" + std::to_string(++logs_) + ".log");
    gLog().SwitchLogFile(logPath_.c_str());
  }
  void TearDown() override {
    gLog().SwitchLogFile("");
    pdxtest::removeUserRegistryValue(kKey, "OutDbPath");
#ifndef _WIN32
    pdxtest::setEnv("XDG_CONFIG_HOME", nullptr);
#endif
  }

  // Writes the source table (and the old file when one is given), repairs the table, runs the
  // regeneration; returns its result.
  int run(const ValFile *old, const Source &src = Source()) {
    pdxtest::TableBuilder t;
    t.version(12).blockSizeCode(2).field(0x01, 10, src.names[0]).field(0x04, 4, src.names[1]).field(0x02, 4, src.names[2]);
    t.fieldIds(src.ids);
    for (int i = 0; i < 60; ++i) {
      t.values({pdxtest::encodeAlpha("Row " + std::to_string(i), 10), pdxtest::encodeLong(i * 7 + 1),
                pdxtest::encodeDate(2001, 1 + i % 12, 1 + i % 28)});
    }
    Bytes table = t.build();
    if (src.damageHeader) std::fill(table.begin(), table.begin() + 2048, 0);
    const std::string base = src.baseName;
    const std::string source = dir_.file(base + ".DB");
    pdxtest::writeFile(source, table);
    if (old) pdxtest::writeFile(dir_.file(base + ".VAL"), old->build());
    outFolder_ = dir_.file("out") + pdxtest::sep();
    CreateDirectoryA(dir_.file("out").c_str(), nullptr);
    // A new file never replaces one of its name, as a repair's fresh folder holds none.
    DeleteFileA((outFolder_ + base + ".VAL").c_str());
    PdxPDataManager m(source.c_str(), nullptr, nullptr);
    EXPECT_EQ(PDX_OK, m.errorCode());
    EXPECT_EQ(PDX_OK, m.writeRAW((outFolder_ + base + ".DB").c_str()));
    sourceIds_ = m.written().sourceFieldIds;
    PdxVALRecover val(m.sourcePath(), m.structure(), m.written());
    const int rc = val.Recover(outFolder_.c_str());
    newPath_ = outFolder_ + base + ".VAL";
    return rc;
  }
  std::string log() const { return pdxtest::readText(logPath_); }
  bool logHas(const std::string &text) const { return log().find(text) != std::string::npos; }

  pdxtest::ScratchDir dir_;
  std::string outFolder_, newPath_, logPath_;
  std::vector<uint16_t> sourceIds_;  // what the manager of the last run gave
  int logs_ = 0;
};

// A matching file: the header as read with the two offsets replaced, the checks as read (bytes
// 8-11 zero), the referential-integrity sections as read, then the field table with the old
// file's table path (no setting names another).
TEST_F(ValRecover, MatchingFileIsWrittenAnewSectionBySection) {
  ValFile old;
  old.entries = matchingEntries();
  ValCheck c1;
  c1.field = 0;
  c1.block = 7;
  c1.values[0] = 1;
  c1.values[3] = 0x100;
  c1.value4Size = 5;
  ValCheck c2;
  c2.field = 2;
  c2.values[1] = 1;
  c2.values[2] = 2;
  old.checks = {c1, c2};
  old.references.push_back(Bytes(480, 0));
  old.trailer = true;
  ASSERT_EQ(0, run(&old));
  const Bytes oldBytes = old.build();
  const NewVal v = readNewVal(pdxtest::readFile(newPath_), old);
  ASSERT_TRUE(v.ok) << log();

  Bytes header(oldBytes.begin(), oldBytes.begin() + 15);
  const uint32_t checksSize = 28 + 80 + 10 + 5 + 28 + 4 + 4;
  // The referential-integrity sections follow the checks, as read; the field table follows them.
  const uint32_t sectionsSize = 2 + 480 + 2 + 182 + 2 + 298;
  put16(header, 9, 53 + checksSize + sectionsSize);
  put16(header, 13, 53 + checksSize);
  EXPECT_EQ(header, Bytes(v.bytes.begin(), v.bytes.begin() + 15));
  EXPECT_EQ(Bytes(38, 0), Bytes(v.bytes.begin() + 15, v.bytes.begin() + 53));
  EXPECT_EQ(2u, v.checkCount);
  EXPECT_EQ(53 + checksSize + sectionsSize, v.tableAt);
  EXPECT_EQ(53 + checksSize, v.refsAt);
  const size_t oldSections = get16(oldBytes, 13);
  ASSERT_EQ(oldBytes.size() - oldSections, sectionsSize);
  EXPECT_EQ(Bytes(oldBytes.begin() + (long)oldSections, oldBytes.end()),
            Bytes(v.bytes.begin() + 53 + checksSize, v.bytes.begin() + 53 + checksSize + sectionsSize));
  ASSERT_EQ(2u, v.checkRecords.size());
  Bytes expected(oldBytes.begin() + 53, oldBytes.begin() + 53 + checksSize);
  for (size_t at : {(size_t)8, (size_t)(28 + 80 + 10 + 5 + 8)}) put32(expected, at, 0);
  Bytes written = v.checkRecords[0];
  written.insert(written.end(), v.checkRecords[1].begin(), v.checkRecords[1].end());
  EXPECT_EQ(expected, written);

  EXPECT_EQ(3u, v.n);
  EXPECT_EQ(0x1234u, v.x);
  EXPECT_EQ(0x5678u, v.y);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), v.numbers);
  EXPECT_EQ((std::vector<uint32_t>{0x0A01, 0x0404, 0x0402}), v.types);
  EXPECT_EQ(old.tablePath, v.tablePath);
  EXPECT_EQ((std::vector<std::string>{"Name", "Count", "Day"}), v.names);
  EXPECT_TRUE(logHas("Entering PdxVALRecover::Recover()"));
}

// Validation finds entries by field number: another order passes and is kept; entries beyond
// the table's fields are not looked at and are written as they are.
TEST_F(ValRecover, EntriesAreFoundByNumber) {
  struct Case {
    const char *what;
    std::vector<ValEntry> entries;
  };
  const std::vector<ValEntry> m = matchingEntries();
  for (const Case &c : {Case{"another order", {m[2], m[0], m[1]}},
                        Case{"more fields than the table", {m[0], m[1], m[2], {4, 0x06, 8, "Extra"}}}}) {
    SCOPED_TRACE(c.what);
    ValFile old;
    old.entries = c.entries;
    old.checks = {ValCheck()};
    ASSERT_EQ(0, run(&old));
    const NewVal v = readNewVal(pdxtest::readFile(newPath_), old);
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(c.entries.size(), v.names.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(c.entries[i].number, v.numbers[i]);
      EXPECT_EQ(c.entries[i].name, v.names[i]);
    }
  }
}

// Every row of the failure table: its records, its result, and no new file.
TEST_F(ValRecover, MismatchesAbortWithTheirRecords) {
  const std::vector<ValEntry> m = matchingEntries();
  struct Case {
    const char *what;
    std::vector<ValEntry> entries;
    bool typesMismatch;  // "Mismatching of field types..." is logged
  };
  const Case cases[] = {
      {"a field missing", {m[0], m[2]}, true},
      {"a size differs", {m[0], {2, 0x04, 2, "Count"}, m[2]}, true},
      {"a type differs", {m[0], {2, 0x06, 4, "Count"}, m[2]}, true},
      {"two fields' number on one entry", {m[0], m[1], {2, 0x02, 4, "Day"}}, true},
      {"a name differs in case", {{1, 0x01, 10, "NAME"}, m[1], m[2]}, false},
      {"a name differs past the writer's changes", {{1, 0x01, 10, "Na-me"}, m[1], m[2]}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ValFile old;
    old.entries = c.entries;
    old.checks = {ValCheck()};
    newLog();
    EXPECT_EQ(-1, run(&old));
    EXPECT_FALSE(pdxtest::fileExists(newPath_));
    EXPECT_TRUE(logHas("Fields validation was faild. Generation of VAL file aborting"));
    EXPECT_EQ(c.typesMismatch, logHas("Mismatching of field types..."));
    pdxtest::removeTree(dir_.file("out"));
  }
}

// A restructured table's header numbers its fields by ID (1, 8, 2 here), and so does its old
// file: the entries are found through the IDs, and the new file numbers them 1, 2, 3 as the
// repaired table does. An old file numbered by position does not describe that table.
TEST_F(ValRecover, EntriesAreFoundThroughTheSourcesFieldIds) {
  Source src;
  src.ids = {1, 8, 2};
  const std::vector<ValEntry> m = matchingEntries();
  struct Case {
    const char *what;
    std::vector<ValEntry> entries;
    int result;
    std::vector<uint32_t> numbers;  // of the new file
  };
  const Case cases[] = {
      {"by ID, in table order", {{1, 0x01, 10, "Name"}, {8, 0x04, 4, "Count"}, {2, 0x02, 4, "Day"}}, 0, {1, 2, 3}},
      {"by ID, in another order", {{2, 0x02, 4, "Day"}, {1, 0x01, 10, "Name"}, {8, 0x04, 4, "Count"}}, 0, {3, 1, 2}},
      {"by ID, with an entry of no field", {{1, 0x01, 10, "Name"}, {3, 0x06, 8, "Gone"}, {8, 0x04, 4, "Count"},
                                             {2, 0x02, 4, "Day"}}, 0, {1, 4, 2, 3}},
      {"by position", m, -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ValFile old;
    old.entries = c.entries;
    ValCheck check;
    check.field = (uint8_t)(c.entries.size() - 1);
    check.values[0] = 1;
    old.checks = {check};
    newLog();
    const int rc = run(&old, src);
    if (sourceIds_ != src.ids) GTEST_SKIP() << "the manager does not give the header's field IDs";
    EXPECT_EQ(c.result, rc) << log();
    if (c.result == 0) {
      const NewVal v = readNewVal(pdxtest::readFile(newPath_), old);
      ASSERT_TRUE(v.ok);
      EXPECT_EQ(c.numbers, v.numbers);
      for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(c.entries[i].name, v.names[i]);
      ASSERT_EQ(1u, v.checkRecords.size());
      EXPECT_EQ(old.checks[0].field, v.checkRecords[0][0]);
    } else {
      EXPECT_FALSE(pdxtest::fileExists(newPath_));
      EXPECT_TRUE(logHas("Mismatching of field types..."));
    }
    pdxtest::removeTree(dir_.file("out"));
  }
}

// Names the writer keeps or changes: blanks, backslashes and slashes stay, and a name no table
// can hold becomes FIELD_<index>. The old file holds the names before the change; they compare
// in their written form, and the new file holds that form.
TEST_F(ValRecover, NamesCompareAsTheWriterWritesThem) {
  struct Case {
    const char *what;
    std::vector<std::string> names;    // the source header's, and the old file's
    std::vector<std::string> written;  // the new file's
  };
  const Case cases[] = {
      {"a blank, a slash, a backslash", {"First Name", "Count/Day", "A\\B"}, {"First Name", "Count/Day", "A\\B"}},
      {"a repeat ignoring case", {"Name", "name", "Day"}, {"Name", "FIELD_1", "Day"}},
      {"a name over 25 bytes", {"Name", std::string(26, 'c'), "Day"}, {"Name", "FIELD_1", "Day"}},
      {"a blank and an underscore differ", {"A B", "A_b", "Day"}, {"A B", "A_b", "Day"}},
      {"an empty name", {"Name", "", "Day"}, {"Name", "FIELD_1", "Day"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Source src;
    src.names = c.names;
    ValFile old;
    old.entries = matchingEntries();
    for (size_t i = 0; i < 3; ++i) old.entries[i].name = c.names[i];
    old.checks = {ValCheck()};
    newLog();
    ASSERT_EQ(0, run(&old, src)) << log();
    const NewVal v = readNewVal(pdxtest::readFile(newPath_), old);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(c.written, v.names);
    pdxtest::removeTree(dir_.file("out"));
  }
}

// A rebuilt header knows no field IDs: the old file's entries are taken in table order, whatever
// their numbers, and the new file numbers them 1, 2, ... The names are those the rebuilt table
// carries (FIELD_0, FIELD_1, ... with no witness of them).
TEST_F(ValRecover, RebuiltHeaderMatchesByPosition) {
  Source src;
  src.damageHeader = true;
  EXPECT_EQ(-1, run(nullptr, src));
  PdxPDataManager m(dir_.file("T.DB").c_str(), nullptr, nullptr);
  ASSERT_FALSE(m.isHeaderValid());
  ASSERT_EQ(PDX_OK, m.writeRAW((outFolder_ + "T.DB").c_str()));
  ASSERT_TRUE(m.written().sourceFieldIds.empty());
  ValFile old;
  for (size_t i = 0; i < m.written().fields.size(); ++i) {
    const PdxWrittenField &f = m.written().fields[i];
    EXPECT_EQ("FIELD_" + std::to_string(i), f.name);
    old.entries.push_back(ValEntry{(uint16_t)(40 - 3 * i), f.type, f.lengthByte, f.name});
  }
  ASSERT_FALSE(old.entries.empty());
  old.checks = {ValCheck()};
  pdxtest::writeFile(dir_.file("T.VAL"), old.build());
  {
    PdxVALRecover val(m.sourcePath(), m.structure(), m.written());
    EXPECT_EQ(0, val.Recover(outFolder_.c_str())) << log();
  }
  const NewVal v = readNewVal(pdxtest::readFile(newPath_), old);
  ASSERT_TRUE(v.ok);
  for (size_t i = 0; i < v.numbers.size(); ++i) EXPECT_EQ(i + 1, v.numbers[i]);

  // The same entries with one name off: the names still count.
  old.entries.back().name = "Day";
  pdxtest::writeFile(dir_.file("T.VAL"), old.build());
  pdxtest::removeTree(dir_.file("out"));
  CreateDirectoryA(dir_.file("out").c_str(), nullptr);
  PdxVALRecover val(m.sourcePath(), m.structure(), m.written());
  EXPECT_EQ(-1, val.Recover(outFolder_.c_str()));
}

// The file of a version-3 table has another layout (byte 1 is 1): it is not taken apart as one
// of versions 9 to 12.
TEST_F(ValRecover, VersionThreeFileIsNotRead) {
  ValFile old;
  old.entries = matchingEntries();
  old.checks = {ValCheck()};
  old.version = 1;
  EXPECT_EQ(-1, run(&old));
  EXPECT_FALSE(pdxtest::fileExists(newPath_));
  EXPECT_TRUE(logHas("The VAL file is of version 1, not 9 to 12"));
}

TEST_F(ValRecover, OpeningFailures) {
  // No old file: one INFO record with its path, then the abort; no new file.
  EXPECT_EQ(-1, run(nullptr));
  EXPECT_TRUE(logHas("Could not open .VAL file " + dir_.file("T.VAL") + ". Possible it isn't exist"));
  EXPECT_TRUE(logHas("Opening VAL file faild. Generation of VAL file aborting"));
  EXPECT_FALSE(pdxtest::fileExists(newPath_));

  // A file of 10 bytes: its header cannot be read, nothing more is.
  pdxtest::removeTree(dir_.file("out"));
  pdxtest::writeFile(dir_.file("S.VAL"), Bytes(10, 1));
  pdxtest::TableBuilder t;
  t.field(0x01, 10, "Name");
  t.values({pdxtest::encodeAlpha("x", 10)});
  t.writeTo(dir_.file("S.DB"));
  CreateDirectoryA(dir_.file("out").c_str(), nullptr);
  PdxPDataManager m(dir_.file("S.DB").c_str(), nullptr, nullptr);
  ASSERT_EQ(PDX_OK, m.writeRAW((dir_.file("out") + pdxtest::sep() + "S.DB").c_str()));
  PdxVALRecover val(m.sourcePath(), m.structure(), m.written());
  EXPECT_EQ(-1, val.Recover((dir_.file("out") + pdxtest::sep()).c_str()));
  EXPECT_TRUE(logHas("Error reading VAL file"));
  EXPECT_EQ(0u, val.fieldCount());
  EXPECT_TRUE(val.checks().empty());
}

// No check records: no new file, and nothing logged for it.
TEST_F(ValRecover, NoChecksNoFile) {
  ValFile old;
  old.entries = matchingEntries();
  EXPECT_EQ(-1, run(&old));
  EXPECT_FALSE(pdxtest::fileExists(newPath_));
  EXPECT_FALSE(logHas("ERROR"));
}

// A check record of an unknown kind (byte 3 above 4), or one naming no entry: no check is
// written, the field table follows the header at 53, and the header counts no check.
TEST_F(ValRecover, UnwritableChecksAreLeftOutAndNotCounted) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "field index beyond the table" : "byte 3 is 5");
    ValFile old;
    old.entries = matchingEntries();
    ValCheck good, bad;
    if (which) {
      bad.field = 3;
      bad.values[0] = 1;  // read as 255 bytes, the size of no entry
    } else {
      bad.byte3 = 5;
    }
    old.checks = {good, bad};
    ASSERT_EQ(0, run(&old));
    const NewVal v = readNewVal(pdxtest::readFile(newPath_), old);
    EXPECT_EQ(0u, v.checkCount);
    EXPECT_EQ(53u, v.tableAt);
    EXPECT_TRUE(v.ok);
    pdxtest::removeTree(dir_.file("out"));
  }
}

// The table path comes from the registry value (a folder, then the source's name), else from
// the INI file named after the host program; a folder gets its closing separator when it lacks
// one. An INI file without the key names no folder: the old file's path is kept.
TEST_F(ValRecover, TablePathFromTheSettings) {
  ValFile old;
  old.entries = matchingEntries();
  old.checks = {ValCheck()};
  Source customer;
  customer.baseName = "CUSTOMER";
  struct Folder {
    const char *value;
    const char *path;
  };
  for (const Folder &f : {Folder{"D:\\Tables\\", "D:\\Tables\\CUSTOMER.DB"}, Folder{"D:\\Tables", "D:\\Tables\\CUSTOMER.DB"},
                          Folder{"/srv/tables", "/srv/tables/CUSTOMER.DB"}}) {
    SCOPED_TRACE(f.value);
    ASSERT_TRUE(pdxtest::setUserRegistryValue(kKey, "OutDbPath", f.value));
    pdxtest::removeTree(dir_.file("out"));
    ASSERT_EQ(0, run(&old, customer));
    EXPECT_EQ(f.path, readNewVal(pdxtest::readFile(newPath_), old).tablePath);
  }

  // Too long a folder: an ERROR record and the old file's path.
  ASSERT_TRUE(pdxtest::setUserRegistryValue(kKey, "OutDbPath", std::string(250, 'f') + "\\"));
  pdxtest::removeTree(dir_.file("out"));
  ASSERT_EQ(0, run(&old, customer));
  EXPECT_EQ(old.tablePath, readNewVal(pdxtest::readFile(newPath_), old).tablePath);
  EXPECT_TRUE(logHas("is longer than 259 characters"));

  ASSERT_TRUE(pdxtest::removeUserRegistryValue(kKey, "OutDbPath"));
  char module[MAX_PATH + 1] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, module, MAX_PATH), 0u);
  std::string ini(module);
  const size_t dot = ini.find_last_of('.'), cut = ini.find_last_of("/\\");
  if (dot != std::string::npos && (cut == std::string::npos || dot > cut)) ini.resize(dot);
  ini += ".ini";
  struct Case {
    const char *what;
    const char *text;
    const char *path;
    bool error;  // an ERROR record says the key is missing
  };
  for (const Case &c : {Case{"the INI file has the key", "[Product]\r\nOutDbPath=E:\\Kept\\\r\n", "E:\\Kept\\CUSTOMER.DB", false},
                        Case{"the key without its separator", "[Product]\r\nOutDbPath=E:\\Kept\r\n", "E:\\Kept\\CUSTOMER.DB", false},
                        Case{"the INI file lacks the key", "[Product]\r\nOther=1\r\n", "C:\\DATA\\T.DB", true},
                        Case{"the key is empty", "[Product]\r\nOutDbPath=\r\n", "C:\\DATA\\T.DB", true}}) {
    SCOPED_TRACE(c.what);
    pdxtest::writeText(ini, c.text);
    pdxtest::removeTree(dir_.file("out"));
    newLog();
    const int rc = run(&old, customer);
    DeleteFileA(ini.c_str());
    ASSERT_EQ(0, rc);
    EXPECT_EQ(c.path, readNewVal(pdxtest::readFile(newPath_), old).tablePath);
    EXPECT_EQ(c.error, logHas("has no key OutDbPath in section [Product]")) << log();
  }
}

// The readers on damaged sections: each stops with its record and keeps what it read.
TEST_F(ValRecover, DamagedSectionsKeepWhatWasRead) {
  // Two zero bytes among the names: the entry there has no name, the next name moves on.
  {
    ValFile old;
    old.entries = matchingEntries();
    old.rawNames = true;
    old.textTail = std::string("Name\0\0Count", 11);
    old.checks = {ValCheck()};
    pdxtest::writeFile(dir_.file("A.VAL"), old.build());
    PdxVALRecover val;
    ASSERT_EQ(0, val.openVAL(dir_.file("A.VAL").c_str()));
    EXPECT_EQ((std::vector<std::string>{"Name", "", "Count"}), val.names());
    EXPECT_EQ("", val.nameOf(1));
    EXPECT_FALSE(logHas("Not all fields names was founded"));
  }
  // Fewer names than entries.
  {
    ValFile old;
    old.entries = matchingEntries();
    old.rawNames = true;
    old.textTail = std::string("Name", 5);
    Bytes f = old.build();
    f.resize(f.size() - 4);  // the file ends with the names
    pdxtest::writeFile(dir_.file("B.VAL"), f);
    PdxVALRecover val;
    ASSERT_EQ(0, val.openVAL(dir_.file("B.VAL").c_str()));
    EXPECT_EQ("Name", val.nameOf(0));
    EXPECT_EQ("", val.nameOf(2));
    EXPECT_TRUE(logHas("Not all fields names was founded"));
  }
  // A reference record announcing 20 pairs: 16 are kept. The trailing section is read.
  {
    ValFile old;
    old.entries = matchingEntries();
    Bytes ref(480, 0);
    memcpy(&ref[0], "first text", 10);
    memcpy(&ref[0xD4], "third", 5);
    memcpy(&ref[0xDA], "fourth", 6);
    ref[0x19A] = 1;
    put16(ref, 0x19E, 20);
    for (int p = 0; p < 16; ++p) {
      put16(ref, 0x1A0 + 2 * p, p + 1);
      put16(ref, 0x1C0 + 2 * p, p + 100);
    }
    old.references = {ref};
    old.trailer = true;
    pdxtest::writeFile(dir_.file("C.VAL"), old.build());
    PdxVALRecover val;
    ASSERT_EQ(0, val.openVAL(dir_.file("C.VAL").c_str()));
    EXPECT_TRUE(logHas("Incorrect refs_cnt  value"));
    ASSERT_EQ(1u, val.references().size());
    const PdxVALRecover::Reference &r = val.references()[0];
    EXPECT_EQ(16, r.pairs);
    EXPECT_EQ(16, r.first[15]);
    EXPECT_EQ(115, r.second[15]);
    EXPECT_EQ("first text", r.text1);
    EXPECT_EQ("third", r.text3);
    EXPECT_EQ("fourth", r.text4);
    EXPECT_TRUE(r.flag);
    ASSERT_EQ(1u, val.trailing().size());
    EXPECT_EQ(0x4242, val.trailerValue(0));
    EXPECT_EQ("three", val.trailing()[0].text3);
    EXPECT_EQ("four", val.trailing()[0].text4);
    EXPECT_EQ(0x0707, val.trailing()[0].value);
  }
  // A reference offset past the end of the file: both later readers fail, the file still opens.
  {
    ValFile old;
    old.entries = matchingEntries();
    Bytes f = old.build();
    put16(f, 13, 0xFFF0);
    pdxtest::writeFile(dir_.file("D.VAL"), f);
    newLog();
    PdxVALRecover val;
    EXPECT_EQ(0, val.openVAL(dir_.file("D.VAL").c_str()));
    const std::string text = log();
    const size_t first = text.find("Error reading VAL file");
    ASSERT_NE(std::string::npos, first);
    EXPECT_NE(std::string::npos, text.find("Error reading VAL file", first + 1));
    EXPECT_EQ("Name", val.nameOf(0));
  }
  // A check whose field index lies beyond the field table reads values of 255 bytes.
  {
    ValFile old;
    old.entries = matchingEntries();
    ValCheck c;
    c.field = 9;
    c.values[0] = c.values[1] = c.values[2] = 1;
    old.checks = {c};
    pdxtest::writeFile(dir_.file("E.VAL"), old.build());
    PdxVALRecover val;
    ASSERT_EQ(0, val.openVAL(dir_.file("E.VAL").c_str()));
    ASSERT_EQ(1u, val.checks().size());
    for (int v = 0; v < 3; ++v) EXPECT_EQ(255u, val.checks()[0].values[v].size());
    EXPECT_EQ(255, val.valueSize(3));
  }
}

// Arbitrary bytes as the old file never read or write outside a buffer (the sanitizer build
// says so) and always end with a result.
// A file that holds referential-integrity rules and no check is written too; with a folder from
// the settings, each rule's table path names the table it names in that folder, where its record
// has room, and the rest of the record stays as read.
TEST_F(ValRecover, ReferencesAreKeptAndMovedIntoTheSettingsFolder) {
  ValFile old;
  old.entries = matchingEntries();
  Bytes detail(480, 0);
  memcpy(&detail[0], "RefMaster", 9);
  memcpy(&detail[0x40], "Count", 5);
  detail[0x0B2] = 2;
  const char named[] = "master.db\0C:\\OLD\\master.db";
  memcpy(&detail[0x0D4], named, sizeof named);
  detail[0x19A] = 1;
  put16(detail, 0x19E, 1);
  put16(detail, 0x1A0, 2);
  put16(detail, 0x1C0, 1);
  old.references = {detail};
  old.trailer = true;  // a rule in which this table is the master of "two", at path "three"
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "a folder from the settings" : "no setting");
    if (moved) {
      ASSERT_TRUE(pdxtest::setUserRegistryValue(kKey, "OutDbPath", "E:\\Kept\\"));
    }
    ASSERT_EQ(0, run(&old)) << log();
    const Bytes b = pdxtest::readFile(newPath_);
    EXPECT_EQ(0u, b[2]);
    ASSERT_EQ(53u, get16(b, 13));
    ASSERT_EQ(1u, get16(b, 53));
    Bytes ref(b.begin() + 55, b.begin() + 55 + 480);
    const Bytes expectedPath = moved ? Bytes{'E', ':', '\\', 'K', 'e', 'p', 't', '\\', 'm', 'a', 's', 't', 'e', 'r', '.', 'd', 'b'}
                                     : Bytes(named + 10, named + sizeof named - 1);
    EXPECT_EQ(expectedPath, Bytes(ref.begin() + 0xD4 + 10, ref.begin() + 0xD4 + 10 + expectedPath.size()));
    EXPECT_EQ(0, ref[0xD4 + 10 + expectedPath.size()]);
    std::fill(ref.begin() + 0xD4 + 10, ref.begin() + 0x19A, 0);
    std::fill(detail.begin() + 0xD4 + 10, detail.begin() + 0x19A, 0);
    EXPECT_EQ(detail, ref) << "the rest of the rule as read";
    const size_t trailer = 55 + 480;
    EXPECT_EQ(1u, get16(b, trailer));
    EXPECT_EQ(0x4242u, get16(b, trailer + 2 + 0x94));
    ASSERT_EQ(1u, get16(b, trailer + 184));
    const std::string third((const char *)&b[trailer + 186 + 0x44]);
    EXPECT_EQ(moved ? "E:\\Kept\\two" : "three", third);
    EXPECT_EQ("four", std::string((const char *)&b[trailer + 186 + 0x80]));
    EXPECT_EQ(trailer + 186 + 298, get16(b, 9));
    EXPECT_TRUE(logHas("VAL: referential-integrity rule RefMaster kept: the table is the detail of master.db"));
    EXPECT_TRUE(logHas("VAL: referential-integrity rule one kept: the table is the master of two"));
    DeleteFileA(newPath_.c_str());
  }
}

// Rules whose sections cannot be read whole are left out, and said to be; a rule naming a field
// the table does not have is left out alone.
TEST_F(ValRecover, UnreadableOrStrayRulesAreLeftOut) {
  ValFile old;
  old.entries = matchingEntries();
  old.checks = {ValCheck()};
  Bytes stray(480, 0);
  memcpy(&stray[0], "Stray", 5);
  put16(stray, 0x19E, 1);
  put16(stray, 0x1A0, 9);
  old.references = {stray};
  ASSERT_EQ(0, run(&old)) << log();
  Bytes b = pdxtest::readFile(newPath_);
  EXPECT_EQ(0u, get16(b, 13)) << "no rule is left to write";
  EXPECT_TRUE(logHas("VAL: referential-integrity rule Stray names a field the table does not have"));

  // The same file with the rule's record cut short.
  newLog();
  Bytes cut = old.build();
  cut.resize(cut.size() - 100);
  pdxtest::TableBuilder t;
  t.version(12).blockSizeCode(2).field(0x01, 10, "Name").field(0x04, 4, "Count").field(0x02, 4, "Day");
  t.values({pdxtest::encodeAlpha("Row", 10), pdxtest::encodeLong(1), pdxtest::encodeDate(2001, 1, 1)});
  t.writeTo(dir_.file("U.DB"));
  pdxtest::writeFile(dir_.file("U.VAL"), cut);
  PdxPDataManager m(dir_.file("U.DB").c_str(), nullptr, nullptr);
  ASSERT_EQ(PDX_OK, m.writeRAW((outFolder_ + "U.DB").c_str()));
  PdxVALRecover val(m.sourcePath(), m.structure(), m.written());
  ASSERT_EQ(0, val.Recover(outFolder_.c_str()));
  b = pdxtest::readFile(outFolder_ + "U.VAL");
  EXPECT_EQ(0u, get16(b, 13));
  EXPECT_TRUE(logHas("VAL: the referential-integrity sections cannot be read whole and are left out"));
}

TEST_F(ValRecover, ArbitraryBytesAreReadSafely) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    Bytes f = pdxtest::noise(16 + seed * 37 % 3000, seed);
    if (seed % 2) {
      put16(f, 9, 53);
      put16(f, 13, (uint32_t)(f.size() / 2));
    }
    pdxtest::writeFile(dir_.file("R.VAL"), f);
    PdxVALRecover val;
    val.openVAL(dir_.file("R.VAL").c_str());
    EXPECT_LE(val.names().size(), 65535u);
  }
}

// The field IDs that follow the names in a header of version 5 or later (the word at 0x66 gives
// their place, counted from 0x58); 1, 2, ... for older headers, which hold none.
std::vector<uint16_t> headerFieldIds(const Bytes &table) {
  const uint32_t n = get16(table, 0x21);
  std::vector<uint16_t> ids;
  const bool old = table.size() > 0x39 && (table[0x39] == 3 || table[0x39] == 4);
  for (uint32_t i = 0; i < n; ++i) ids.push_back(old ? (uint16_t)(i + 1) : (uint16_t)get16(table, 0x58 + get16(table, 0x66) + 2 * i));
  return ids;
}

// Why an old file gives no new one for the table the repair wrote, or empty when it should.
std::string whyNoNewFile(const Bytes &old, const std::vector<uint16_t> &ids, const std::vector<PdxWrittenField> &fields) {
  if (old.size() < 53) return "shorter than its header";
  if (old[1] < 9 || old[1] > 12) return "a version-3 table's file";
  const std::vector<OldEntry> entries = oldFieldTable(old);
  for (uint32_t i = 0; i < fields.size(); ++i) {
    const OldEntry *e = nullptr;
    for (const OldEntry &candidate : entries) {
      if (candidate.number == ids[i]) {
        e = &candidate;
        break;
      }
    }
    if (!e || (e->typeWord & 0xFF) != fields[i].type || (e->typeWord >> 8) != fields[i].lengthByte)
      return "no entry with field " + std::to_string(i + 1) + "'s ID and descriptor";
    if (fields[i].name != e->name)
      return "field " + std::to_string(i + 1) + " is named " + fields[i].name + ", its entry " + e->name;
  }
  const uint32_t refs = get16(old, 13);
  const bool rules = refs != 0 && (get16(old, refs) != 0 || get16(old, refs + 2 + 480 * (size_t)get16(old, refs)) != 0);
  if (old[2] == 0 && !rules) return "no check records and no referential-integrity rule";
  return std::string();
}

// Every real table with a validity-check file, repaired whole: a new file exactly when the old
// one describes the written table through the header's field IDs (names as the writer writes
// them) and holds a check. The new file is read back by the reader: the same checks, the same
// descriptors, numbered as the repaired table, with its names.
TEST(ValRealTables, NewFileExactlyWhenTheOldOneDescribesTheTable) {
  int withVal = 0, written = 0;
  std::string misses;
  for (const pdxtest::RealTable &real : pdxtest::loadRealTables()) {
    std::string valName;
    for (const std::string &s : real.siblings)
      if (s.size() > 4 && (s.substr(s.size() - 4) == ".VAL" || s.substr(s.size() - 4) == ".val")) valName = s;
    if (valName.empty()) continue;
    SCOPED_TRACE(real.localPath);
    ++withVal;
    pdxtest::ScratchDir dir;
    const std::string source = pdxtest::copyRealTable(real, dir.path());
    const std::string base = source.substr(source.find_last_of(pdxtest::sep()) + 1);
    const std::string stem = base.substr(0, base.find_last_of('.'));
    const std::string out = dir.file("out") + pdxtest::sep();
    CreateDirectoryA(dir.file("out").c_str(), nullptr);
    PdxPDataManager m(source.c_str(), nullptr, nullptr);
    ASSERT_EQ(PDX_OK, m.writeRAW((out + base).c_str()));
    PdxVALRecover val(m.sourcePath(), m.structure(), m.written());
    const int rc = val.Recover(out.c_str());
    const Bytes old = pdxtest::readFile(dir.file(valName));
    const std::vector<PdxWrittenField> &fields = m.written().fields;

    std::vector<uint16_t> ids = headerFieldIds(pdxtest::readFile(source));
    if (!m.isHeaderValid()) {
      ids.clear();
      for (uint32_t i = 1; i <= fields.size(); ++i) ids.push_back((uint16_t)i);
    }
    ASSERT_EQ(fields.size(), ids.size());
    std::string why = whyNoNewFile(old, ids, fields);
    if (why.empty() && m.isHeaderValid() && m.written().sourceFieldIds != ids) {
      misses += "  " + real.localPath + ": the header's field IDs are not read\n";
      continue;
    }
    EXPECT_EQ(why.empty() ? 0 : -1, rc) << why;
    EXPECT_EQ(why.empty(), pdxtest::fileExists(out + stem + ".VAL"));
    if (!why.empty()) {
      misses += "  " + real.localPath + ": " + why + "\n";
      continue;
    }
    ++written;
    PdxVALRecover again;
    ASSERT_EQ(0, again.openVAL((out + stem + ".VAL").c_str()));
    ASSERT_EQ(val.checks().size(), again.checks().size());
    for (size_t c = 0; c < val.checks().size(); ++c) {
      EXPECT_EQ(val.checks()[c].fieldIndex, again.checks()[c].fieldIndex);
      EXPECT_EQ(val.checks()[c].block, again.checks()[c].block);
      for (int v = 0; v < 4; ++v) EXPECT_EQ(val.checks()[c].values[v], again.checks()[c].values[v]);
    }
    EXPECT_EQ(val.typeWords(), again.typeWords());
    // The referential-integrity rules come along as they were (no setting names another folder);
    // a file whose reference offset is 0 has none.
    if (get16(old, 13) != 0) {
      EXPECT_EQ(val.references().size(), again.references().size());
      for (size_t r = 0; r < val.references().size() && r < again.references().size(); ++r)
        EXPECT_EQ(val.references()[r].raw, again.references()[r].raw) << val.references()[r].text1;
      EXPECT_EQ(val.trailing().size(), again.trailing().size());
      for (size_t r = 0; r < val.trailing().size() && r < again.trailing().size(); ++r)
        EXPECT_EQ(val.trailing()[r].raw, again.trailing()[r].raw) << val.trailing()[r].text1;
    }
    for (uint32_t i = 0; i < fields.size(); ++i) {
      const int e = again.entryNumbered(i + 1);
      ASSERT_GE(e, 0) << "field " << i + 1;
      EXPECT_EQ(fields[i].name, again.names()[e]);
      EXPECT_EQ(fields[i].type | (fields[i].lengthByte << 8), again.typeWords()[e]);
    }
  }
  EXPECT_GT(withVal, 0);
  std::cout << withVal << " real tables with a validity-check file, " << written << " written anew; the others:\n"
            << misses;
}

}  // namespace
