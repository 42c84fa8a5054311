// The reading of a secondary index's definition and the building of its two files.
//   - real definitions: a composite index of one field and of two, a numbered one, each read
//     against its own table's header;
//   - definitions that cannot be read or do not fit the table, each refused with its reason;
//   - a large case-insensitive index: its texts in capitals, sorted so with the key breaking ties,
//     its blocks full, and its .Y file two levels deep, naming every block of the .X file.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "IndexEntries.h"
#include "PdxSecondaryIndex.h"
#include "PdxSecondaryIndexDefinition.h"
#include "PdxTableShape.h"
#include "RealTables.h"
#include "TableWalk.h"
#include "TestSupport.h"

namespace {

using pdxtest::Bytes;

const char kHr[] = "real-more/delphi-pascal-archive-hr-personal/HR_Personal/source/base/";
const char kBilling[] = "real-more/delphi-pascal-archive-market-monitoring-and-billing/Market_monitoring_and_billing/BDE_FACT/";
const char kStock[] = "real-more/Rafael-de-Oliveira-Silva-ControleEstoque/Dados/";

Bytes fixture(const std::string &relative) { return pdxtest::readFile(pdxtest::fixturePath(relative)); }

PdxTableShape shapeOf(const Bytes &table) {
  PdxTableShape shape;
  std::string why;
  EXPECT_TRUE(PdxTableShape::read(table.data(), (uint32_t)table.size(), shape, why)) << why;
  return shape;
}

struct RealDefinition {
  const char *folder, *table, *index;
  bool composite, caseInsensitive;
  std::vector<uint32_t> fields;
  const char *name;
};

TEST(SecondaryIndexDefinition, RealDefinitionsAreReadAgainstTheirTables) {
  const RealDefinition cases[] = {
      {kHr, "pointage.db", "pointage.XG2", true, true, {2}, "c3"},
      {kBilling, "Ligne_Devis.DB", "Ligne_Devis.XG2", true, true, {7, 1}, "Affaire_Devis"},
      {kBilling, "Client.DB", "Client.XG0", true, true, {1}, "nom_client"},
      {kStock, "entrada.DB", "entrada.X07", false, false, {6}, ""},
  };
  for (const RealDefinition &c : cases) {
    SCOPED_TRACE(c.index);
    const PdxTableShape shape = shapeOf(fixture(std::string(c.folder) + c.table));
    const Bytes x = fixture(std::string(c.folder) + c.index);
    PdxSecondaryIndexDefinition d;
    std::string why;
    ASSERT_TRUE(PdxSecondaryIndexDefinition::read(x.data(), (uint32_t)x.size(), c.composite, shape, d, why)) << why;
    EXPECT_EQ(d.fields, c.fields);
    EXPECT_EQ(d.caseInsensitive, c.caseInsensitive);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.fileType, x[0x04]);
  }
}

struct Refusal {
  const char *label;
  void (*damage)(Bytes &x, Bytes &table);
  bool composite;
  const char *why;
};

void put16(Bytes &b, size_t at, uint16_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

// pointage.XG0 indexes Num_point; its header's names start at 0x19F, Num_point's at 0x1A9 in
// the key part, and its name "c1" follows the sort order name.
const Refusal kRefusals[] = {
    {"short", [](Bytes &x, Bytes &) { x.resize(100); }, true, "the file is shorter than a header"},
    {"numbered type for a composite file", [](Bytes &x, Bytes &) { x[0x04] = 5; }, true,
     "file type 5 is not that of this kind of secondary index"},
    {"composite file read as numbered", [](Bytes &, Bytes &) {}, false,
     "file type 8 is not that of this kind of secondary index"},
    {"unknown flags", [](Bytes &x, Bytes &) { x[0x55] = 0x03; }, true, "its flags 0x03 are not known"},
    {"old version", [](Bytes &x, Bytes &) { x[0x39] = 4; }, true,
     "an index of a version-3 or version-4 table, whose layout is not known"},
    {"counts", [](Bytes &x, Bytes &) { put16(x, 0x23, 3); }, true, "its field counts are not those of a secondary index"},
    {"descriptors", [](Bytes &x, Bytes &) { x[0x79] = 9; }, true, "a field descriptor the format does not allow"},
    {"indexed field renamed", [](Bytes &x, Bytes &) { x[0x19F] = 'M'; }, true,
     "its field Mum_point is not a field of the repaired table of the same type and length"},
    {"key field renamed", [](Bytes &x, Bytes &) { x[0x1A9] = 'M'; }, true,
     "its key fields are not those of the repaired table"},
    {"table keyed on fewer fields", [](Bytes &, Bytes &t) { put16(t, 0x23, 2); }, true,
     "its key fields are not those of the repaired table"},
    {"several-fields flag on one field", [](Bytes &x, Bytes &) { x[0x55] = 0x21; }, true,
     "its flags do not agree with its count of indexed fields"},
    {"no name", [](Bytes &x, Bytes &) { put16(x, 0x68, 0); }, true, "its name cannot be read"},
    {"name past the header", [](Bytes &x, Bytes &) { put16(x, 0x68, 0xFFF0); }, true, "its name cannot be read"},
};

TEST(SecondaryIndexDefinition, AnUnreadableOrUnfittingDefinitionIsRefusedWithItsReason) {
  for (const Refusal &r : kRefusals) {
    SCOPED_TRACE(r.label);
    Bytes x = fixture(std::string(kHr) + "pointage.XG0");
    Bytes table = fixture(std::string(kHr) + "pointage.db");
    r.damage(x, table);
    const PdxTableShape shape = shapeOf(table);
    PdxSecondaryIndexDefinition d;
    std::string why;
    EXPECT_FALSE(PdxSecondaryIndexDefinition::read(x.data(), (uint32_t)x.size(), r.composite, shape, d, why));
    EXPECT_EQ(why, r.why);
  }
}

// Every cut of a real .XG file, and every byte of its header set to 0x00, 0x7F or 0xFF: read
// within the bytes given (the sanitizer build sees every read), and what is read builds.
TEST(SecondaryIndexDefinition, AnyCutOrDamagedByteIsReadWithinTheFile) {
  const Bytes table = fixture(std::string(kHr) + "pointage.db");
  const PdxTableShape shape = shapeOf(table);
  const Bytes source = fixture(std::string(kHr) + "pointage.XG1");
  const uint32_t headerEnd = source[0x51] | (source[0x52] << 8);
  auto readAndBuild = [&](const Bytes &x) {
    std::unique_ptr<uint8_t[]> own(new uint8_t[x.size() + 1]);
    std::copy(x.begin(), x.end(), own.get());
    PdxSecondaryIndexDefinition d;
    std::string why;
    if (!PdxSecondaryIndexDefinition::read(own.get(), (uint32_t)x.size(), true, shape, d, why)) {
      EXPECT_FALSE(why.empty());
      return;
    }
    PdxSecondaryIndex index(shape, d);
    index.add(table.data() + 2048 + 6, 1);
    Bytes xOut, yOut;
    EXPECT_TRUE(index.build("T.XG1", "T.YG1", xOut, yOut, why)) << why;
  };
  for (size_t n = 0; n <= headerEnd + 1; ++n) readAndBuild(Bytes(source.begin(), source.begin() + n));
  for (size_t at = 0; at < headerEnd; ++at)
    for (uint8_t v : {0x00, 0x7F, 0xFF}) {
      Bytes x(source.begin(), source.begin() + headerEnd);
      x[at] = v;
      readAndBuild(x);
    }
}

TEST(TableShape, OnlyAKeyedPlainTableOfAKnownLayoutIsRead) {
  const struct {
    const char *label;
    size_t at;
    uint8_t value;
    const char *why;
  } cases[] = {
      {"unkeyed", 0x23, 0, "the table is written without a key"},
      {"protected", 0x5C, 7, "the table is protected"},
      {"version 4", 0x39, 4, "a version-3 or version-4 table, whose secondary index layout is not known"},
      {"record size", 0x00, 34, "the table's field descriptors do not add up to its record size"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Bytes table = fixture(std::string(kHr) + "pointage.db");
    table[c.at] = c.value;
    PdxTableShape shape;
    std::string why;
    EXPECT_FALSE(PdxTableShape::read(table.data(), (uint32_t)table.size(), shape, why));
    EXPECT_EQ(why, c.why);
  }
}

// A table keyed on a long, with a text field indexed case-insensitively ("nom"), in ascii order.
PdxTableShape builtShape() {
  PdxTableShape t;
  t.version = 12;
  t.sortOrder = "ascii";
  t.codePage = 1252;
  t.recordSize = 14;
  t.headerSize = 2048;
  t.blockSize = 2048;
  t.keyFields = 1;
  PdxShapeField id{0x04, 4, 4, 0, "Id"}, name{0x01, 10, 10, 4, "Nom"};
  t.fields = {id, name};
  return t;
}

Bytes builtRecord(uint32_t id, const std::string &text) {
  Bytes r(14, 0);
  const uint32_t stored = id ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) r[i] = (uint8_t)(stored >> (24 - 8 * i));
  memcpy(r.data() + 4, text.data(), text.size());
  return r;
}

TEST(SecondaryIndex, ACaseInsensitiveIndexHoldsCapitalsInOrderInFullBlocksUnderATreeOfTwoLevels) {
  const PdxTableShape shape = builtShape();
  PdxSecondaryIndexDefinition d;
  d.composite = true;
  d.fileType = 8;
  d.flags = PdxSecondaryIndexDefinition::kCaseInsensitive;
  d.caseInsensitive = true;
  d.fields = {1};
  d.name = "by_name";
  PdxSecondaryIndex index(shape, d);
  // 20,000 records, 133 a block of the table; the names repeat in both cases and with accents.
  const char *const names[] = {"b\xe9la", "Abel", "abel", "zo\xeb", "B\xc9LA", "yann"};
  const uint32_t count = 20000;
  for (uint32_t i = 0; i < count; ++i) {
    const Bytes r = builtRecord(count - i, names[i % 6]);
    index.add(r.data(), i / 133 + 1);
  }
  Bytes x, y;
  std::string why;
  ASSERT_TRUE(index.build("T.XG0", "T.YG0", x, y, why)) << why;
  ASSERT_EQ(index.recordSize(), 16u);

  const pdxtest::WalkedTable walked = pdxtest::walkTable(x);
  ASSERT_EQ(walked.records.size(), count);
  EXPECT_EQ(walked.headerRecords, count);
  for (size_t i = 0; i + 1 < walked.chain.size(); ++i) EXPECT_EQ(walked.held[i], 127u) << i;  // (2048 - 6) / 16
  std::vector<Bytes> keys;
  for (const Bytes &r : walked.records) {
    const std::string text((const char *)r.data(), strnlen((const char *)r.data(), 10));
    EXPECT_TRUE(text == "ABEL" || text == "B\xc9LA" || text == "YANN" || text == "ZO\xcb") << text;
    keys.push_back(Bytes(r.begin(), r.begin() + 14));
  }
  for (size_t i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1], keys[i]) << i;
  // The block number: the table's block of the record with that key.
  for (const Bytes &r : walked.records) {
    const uint32_t id = (((uint32_t)r[10] << 24) | ((uint32_t)r[11] << 16) | (r[12] << 8) | r[13]) ^ 0x80000000u;
    const uint32_t block = (uint32_t)((r[14] << 8) | r[15]) ^ 0x8000u;
    ASSERT_EQ(block, (count - id) / 133 + 1);
  }

  // The .Y file names every block of the .X file, read as the library reads a primary index.
  ASSERT_EQ(y[0x04], 7);
  EXPECT_EQ(y[0x20], 2);
  Bytes asPrimary = y;
  asPrimary[0x04] = 1;
  PdxSchemaWitness w;
  ASSERT_TRUE(pdxtest::readIndex(asPrimary, w, why)) << why;
  std::vector<pdxtest::IndexEntry> want;
  size_t r = 0;
  for (size_t i = 0; i < walked.chain.size(); r += walked.held[i], ++i)
    want.push_back({walked.chain[i], walked.held[i], Bytes(walked.records[r].begin(), walked.records[r].end() - 2)});
  EXPECT_EQ(pdxtest::entriesOf(w), want);
}

// The .X file of every version with the extended part reads back as the definition it was
// built from, with its fields named in that version's name area.
TEST(SecondaryIndex, EachVersionsIndexReadsBackAsItsDefinition) {
  for (uint8_t version : {5, 7, 9, 10, 11, 12}) {
    SCOPED_TRACE((int)version);
    PdxTableShape shape = builtShape();
    shape.version = version;
    PdxSecondaryIndexDefinition d;
    d.composite = true;
    d.fileType = 6;
    d.flags = PdxSecondaryIndexDefinition::kCaseInsensitive;
    d.caseInsensitive = true;
    d.fields = {1};
    d.name = "by_name";
    PdxSecondaryIndex index(shape, d);
    const Bytes r = builtRecord(1, "x");
    index.add(r.data(), 1);
    Bytes x, y;
    std::string why;
    ASSERT_TRUE(index.build("T.XG0", "T.YG0", x, y, why)) << why;
    PdxSecondaryIndexDefinition back;
    ASSERT_TRUE(PdxSecondaryIndexDefinition::read(x.data(), (uint32_t)x.size(), true, shape, back, why)) << why;
    EXPECT_EQ(back.fields, d.fields);
    EXPECT_EQ(back.name, d.name);
    EXPECT_EQ(back.flags, d.flags);
    EXPECT_EQ(back.fileType, d.fileType);
    const pdxtest::WalkedTable walked = pdxtest::walkTable(x);
    ASSERT_EQ(walked.fields.size(), 3u);
    EXPECT_EQ(walked.fields[0].name, "Nom");
    EXPECT_EQ(walked.fields[2].name, "Blk Num");
    EXPECT_EQ(walked.records.size(), 1u);
    EXPECT_EQ(y[0x39], version);
  }
}

TEST(SecondaryIndex, AnEmptyTableGivesAnIndexOfNoBlock) {
  PdxSecondaryIndexDefinition d;
  d.fileType = 5;
  d.fields = {1};
  const PdxSecondaryIndex index(builtShape(), d);
  Bytes x, y;
  std::string why;
  ASSERT_TRUE(index.build("T.X02", "T.Y02", x, y, why)) << why;
  EXPECT_EQ(x.size(), 2048u);
  EXPECT_EQ(y.size(), 2048u);
  const pdxtest::WalkedTable walked = pdxtest::walkTable(x);
  EXPECT_TRUE(walked.error.empty());
  EXPECT_TRUE(walked.records.empty());
  EXPECT_EQ(y[0x04], 4);
  EXPECT_EQ(y[0x20], 0);
}

}  // namespace
