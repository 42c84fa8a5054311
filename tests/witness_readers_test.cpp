// The readers of a lost header's witnesses on the real tables and on hostile bytes: the names
// area of a header whose fixed part or descriptors are lost, the primary index beside a table,
// a template of the same structure, and secondary indexes.
//
// The truth of each real table is its manifest (field types and lengths, code page) and a plain
// reading of its intact header at the places the format gives (names, IDs, sort order); the
// truth of an index's bottom level is the table's own chain of data blocks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PdxWitness.h"
#include "RealTables.h"
#include "TestSupport.h"

namespace {

using pdxtest::Bytes;

uint16_t le16(const Bytes &b, size_t at) { return at + 2 <= b.size() ? (uint16_t)(b[at] | (b[at + 1] << 8)) : 0; }

// Field types and length bytes, in field order.
typedef std::vector<std::pair<unsigned, unsigned>> Types;

typedef pdxtest::ManifestRow Row;

// What a real table's intact header says.
struct Truth {
  std::string path;
  Bytes file;
  Bytes header;  // as the repair hands it over: the first max(headerSize, 2048) bytes at most
  unsigned version = 0;
  unsigned n = 0;
  Types types;  // type, length byte
  std::vector<std::string> names;
  std::vector<unsigned> ids;  // empty in versions 3 and 4
  std::string tableName, sortOrder;
  unsigned codePage = 0;
  unsigned firstName = 0;  // offset of the first name
  unsigned namesEnd = 0;   // after the last name's zero
  unsigned areaEnd = 0;    // after the sort-order name's zero (versions 5 and up), else namesEnd
  unsigned descriptors = 0;
  std::vector<std::string> siblings;
};

Truth truthOf(const Row &row) {
  Truth t;
  t.path = row.at("local_path");
  t.file = pdxtest::readFile(pdxtest::fixturePath(t.path));
  t.version = t.file[0x39];
  t.n = le16(t.file, 0x21);
  const size_t headerSize = le16(t.file, 2);
  t.header.assign(t.file.begin(), t.file.begin() + (long)std::min(t.file.size(), std::max<size_t>(headerSize, 2048)));
  for (const std::string &d : pdxtest::splitOn(row.at("field_types"), ','))
    t.types.push_back({(unsigned)strtoul(d.substr(0, 2).c_str(), nullptr, 16), (unsigned)atoi(d.substr(3).c_str())});
  t.codePage = (unsigned)atoi(row.at("codepage").c_str());
  const bool old = t.version <= 4;
  t.descriptors = old ? 0x58 : 0x78;
  t.firstName = (old ? 171 : t.version == 12 ? 385 : 203) + 6 * t.n;
  const unsigned tableNameBytes = t.version == 12 ? 261 : 79;
  t.tableName = std::string((const char *)&t.file[t.firstName - tableNameBytes]);
  size_t p = t.firstName;
  for (unsigned i = 0; i < t.n; ++i) {
    t.names.push_back(std::string((const char *)&t.file[p]));
    p += t.names.back().size() + 1;
  }
  t.namesEnd = t.areaEnd = (unsigned)p;
  if (!old) {
    for (unsigned i = 0; i < t.n; ++i) t.ids.push_back(le16(t.file, p + 2 * i));
    t.sortOrder = std::string((const char *)&t.file[p + 2 * t.n]);
    t.areaEnd = (unsigned)(p + 2 * t.n + t.sortOrder.size() + 1);
  }
  t.siblings = pdxtest::siblingNames(row.at("siblings"));
  return t;
}

std::vector<Truth> realTables() {
  std::vector<Truth> out;
  for (const Row &row : pdxtest::manifestRows()) out.push_back(truthOf(row));
  return out;
}

Types firstTypes(const Truth &t, unsigned k) { return Types(t.types.begin(), t.types.begin() + std::min<size_t>(k, t.types.size())); }

std::vector<std::string> namesOf(const PdxSchemaWitness &w) {
  std::vector<std::string> out;
  for (const PdxWitnessField &f : w.fields) out.push_back(f.name);
  return out;
}
std::vector<unsigned> idsOf(const PdxSchemaWitness &w) {
  std::vector<unsigned> out;
  for (const PdxWitnessField &f : w.fields) out.push_back(f.id);
  return out;
}
Types typesOf(const PdxSchemaWitness &w) {
  Types out;
  for (const PdxWitnessField &f : w.fields) out.push_back({f.type, f.lengthByte});
  return out;
}

// Calls a reader on exactly these bytes (a copy of their own, so that a read past them is seen
// by the sanitizers).
bool readBytes(bool (*reader)(const uint8_t *, uint32_t, PdxSchemaWitness &, std::string &), const Bytes &bytes,
               PdxSchemaWitness &out, std::string &why) {
  std::unique_ptr<uint8_t[]> own(new uint8_t[bytes.size() + 1]);
  std::copy(bytes.begin(), bytes.end(), own.get());
  return reader(bytes.empty() ? nullptr : own.get(), (uint32_t)bytes.size(), out, why);
}

void zero(Bytes &b, size_t from, size_t to) {
  for (size_t i = from; i < to && i < b.size(); ++i) b[i] = 0;
}

class WitnessReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_ = realTables();
    ASSERT_FALSE(tables_.empty());
  }
  std::vector<Truth> tables_;
};

// How a header is damaged, and what of it must still be read.
struct HeaderDamage {
  const char *what;
  std::function<void(Bytes &, const Truth &)> apply;
  bool factsSurvive;        // code page and key field count
  bool descriptorsSurvive;  // the types come with the names
  unsigned lostBefore;      // names that begin before this offset are lost with it
};

const HeaderDamage kHeaderDamages[] = {
    {"none", [](Bytes &, const Truth &) {}, true, true, 0},
    {"descriptors zeroed", [](Bytes &h, const Truth &t) { zero(h, t.descriptors, t.descriptors + 2 * t.n); }, true,
     false, 0},
    {"version byte zeroed", [](Bytes &h, const Truth &) { h[0x39] = 0; }, true, true, 0},
    {"field count zeroed", [](Bytes &h, const Truth &) { zero(h, 0x21, 0x23); }, true, true, 0},
    {"field count lies", [](Bytes &h, const Truth &t) { h[0x21] = (uint8_t)(t.n + 7); }, true, true, 0},
    {"fixed part zeroed", [](Bytes &h, const Truth &t) { zero(h, 0, t.descriptors); }, false, true, 0},
    {"first 512 bytes zeroed", [](Bytes &h, const Truth &) { zero(h, 0, 512); }, false, false, 512},
    {"first 2048 bytes zeroed", [](Bytes &h, const Truth &) { zero(h, 0, 2048); }, false, false, 2048},
};

TEST_F(WitnessReaders, NamesAreaOfEveryRealHeaderSurvivesTheLossOfItsFixedPart) {
  for (const HeaderDamage &damage : kHeaderDamages) {
    for (const Truth &t : tables_) {
      SCOPED_TRACE(t.path + ", " + damage.what);
      Bytes h = t.header;
      damage.apply(h, t);
      PdxSchemaWitness w;
      std::string why;
      const bool read = readBytes(pdxReadNamesArea, h, w, why);
      if (t.firstName < damage.lostBefore) {
        // The first names are gone with the bytes. What is read of the rest is the field count,
        // the IDs and the last names, each the table's own, and never all the names.
        if (!read) continue;
        EXPECT_FALSE(w.named);
        ASSERT_EQ(w.fields.size(), t.n);
        EXPECT_EQ(idsOf(w), t.ids.empty() ? std::vector<unsigned>(t.n, 0) : t.ids);
        size_t named = 0;
        for (size_t i = 0; i < t.n; ++i) {
          if (w.fields[i].name.empty()) continue;
          ++named;
          EXPECT_EQ(w.fields[i].name, t.names[i]) << "field " << i;
        }
        EXPECT_LT(named, t.n);
        continue;
      }
      ASSERT_TRUE(read) << why;
      EXPECT_TRUE(w.named);
      EXPECT_EQ(namesOf(w), t.names);
      EXPECT_EQ(idsOf(w), t.ids.empty() ? std::vector<unsigned>(t.n, 0) : t.ids);
      EXPECT_EQ(w.sortOrder, t.sortOrder);
      if (damage.lostBefore == 0) {
        EXPECT_EQ(w.tableName, t.tableName);
      }
      EXPECT_EQ(w.typed, damage.descriptorsSurvive);
      if (w.typed) {
        EXPECT_EQ(typesOf(w), t.types);
      }
      const bool hasCodePage = damage.factsSurvive && t.version >= 5;
      EXPECT_EQ(w.hasCodePage, hasCodePage);
      if (hasCodePage) {
        EXPECT_EQ(w.codePage, t.codePage);
      }
      const unsigned keys = le16(t.file, 0x23);
      EXPECT_EQ(w.hasKeyFieldCount, damage.factsSurvive && keys >= 1);
      if (w.hasKeyFieldCount) {
        EXPECT_EQ(w.keyFieldCount, keys);
      }
      if (!damage.factsSurvive) {
        EXPECT_FALSE(w.hasAutoIncrement);
      }
    }
  }
}

TEST_F(WitnessReaders, NamesAreaGivesTheAutoincrementValueOfItsHeader) {
  const std::map<std::string, uint32_t> expected = {{"real/kymuweb-Paradox-Reader/zakazky.db", 3988},
                                                    {"real/flrizzato-DelphiAcademy/reservat.db", 108},
                                                    {"real/flrizzato-DelphiAcademy/items.db", 0},
                                                    {"real/teverett-paradoxReader/MTDEMO/KRENTAL.DB", 0}};
  for (const Truth &t : tables_) {
    auto e = expected.find(t.path);
    if (e == expected.end()) continue;
    SCOPED_TRACE(t.path);
    PdxSchemaWitness w;
    std::string why;
    ASSERT_TRUE(readBytes(pdxReadNamesArea, t.header, w, why)) << why;
    EXPECT_EQ(w.hasAutoIncrement, e->second != 0);
    EXPECT_EQ(w.autoIncrement, e->second);
  }
}

// Every length a header can be cut to: a names area read from what is left is the whole one,
// never a part of it or something else, and the whole one is read once it is all there.
TEST_F(WitnessReaders, NamesAreaCutShortGivesAllTheNamesOrNone) {
  for (const Truth &t : tables_) {
    if (t.path.find("KRENTAL") == std::string::npos && t.path.find("of.db") == std::string::npos &&
        t.path.find("LAND.DB") == std::string::npos && t.path.find("Songs.DB") == std::string::npos)
      continue;
    for (bool fixedPartLost : {false, true}) {
      Bytes whole = t.header;
      if (fixedPartLost) zero(whole, 0, t.descriptors);
      for (size_t cut = 0; cut <= t.areaEnd + 2 && cut <= whole.size(); ++cut) {
        SCOPED_TRACE(t.path + " cut to " + std::to_string(cut) + (fixedPartLost ? ", fixed part lost" : ""));
        const Bytes h(whole.begin(), whole.begin() + (long)cut);
        PdxSchemaWitness w;
        std::string why;
        if (readBytes(pdxReadNamesArea, h, w, why)) {
          ASSERT_EQ(namesOf(w), t.names);
        } else {
          ASSERT_LT(cut, fixedPartLost ? t.areaEnd : t.namesEnd) << why;
        }
      }
    }
  }
}

TEST(WitnessReadersHostile, NamesAreaOfBytesWithoutOneIsRefused) {
  const struct {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"nothing", Bytes()},
      {"zeros", Bytes(4096, 0)},
      {"noise", pdxtest::noise(4096, 7)},
      // Names everywhere, all the same: no table has two fields of one name, and their IDs
      // ("A" and its zero) repeat.
      {"one name repeated", [] {
         Bytes b(4096, 0);
         for (size_t i = 0; i + 1 < b.size(); i += 2) b[i] = 'A';
         return b;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PdxSchemaWitness w;
    std::string why;
    EXPECT_FALSE(readBytes(pdxReadNamesArea, c.bytes, w, why));
    EXPECT_FALSE(why.empty());
  }
}

// A restructured table numbers its fields by ID, not by place: a built header with IDs out of
// order and its fixed part lost keeps them.
TEST(WitnessReadersBuilt, NamesAreaKeepsFieldIdsOutOfOrder) {
  for (uint8_t version : {5, 7, 11, 12}) {
    pdxtest::TableBuilder b;
    b.version(version).field(1, 10, "Name").field(4, 4, "Count").field(2, 4, "Ship Date");
    b.values({pdxtest::encodeAlpha("x", 10), pdxtest::encodeLong(1), pdxtest::encodeDate(2001, 2, 3)});
    Bytes file = b.build();
    const size_t ids = (version == 12 ? 385 : 203) + 18 + strlen("Name") + strlen("Count") + strlen("Ship Date") + 3;
    file[ids] = 9;
    file[ids + 2] = 2;
    file[ids + 4] = 5;
    zero(file, 0, 0x78);
    SCOPED_TRACE(version);
    PdxSchemaWitness w;
    std::string why;
    ASSERT_TRUE(readBytes(pdxReadNamesArea, Bytes(file.begin(), file.begin() + 2048), w, why)) << why;
    EXPECT_EQ(namesOf(w), (std::vector<std::string>{"Name", "Count", "Ship Date"}));
    EXPECT_EQ(idsOf(w), (std::vector<unsigned>{9, 2, 5}));
    EXPECT_TRUE(w.typed);
    EXPECT_EQ(typesOf(w), (Types{{1, 10}, {4, 4}, {2, 4}}));
  }
}

// The data blocks of a table's chain with their records, blocks that hold none left out.
Types chainOf(const Bytes &db) {
  const unsigned recordSize = le16(db, 0), headerSize = le16(db, 2), blockSize = db[5] * 1024u;
  Types out;
  std::vector<bool> seen(0x10000, false);
  for (unsigned b = le16(db, 0x0E); b != 0 && !seen[b];) {
    seen[b] = true;
    const size_t at = headerSize + (size_t)(b - 1) * blockSize;
    if (at + 6 > db.size()) break;
    const int16_t last = (int16_t)le16(db, at + 4);
    if (last >= 0) out.push_back({b, (unsigned)last / recordSize + 1});
    b = le16(db, at);
  }
  return out;
}

Types blocksOf(const PdxSchemaWitness &w) {
  Types out;
  for (const PdxSchemaWitness::BlockEntry &e : w.blocks) out.push_back({e.block, e.records});
  return out;
}

std::string primaryIndexOf(const Truth &t) {
  for (const std::string &s : t.siblings)
    if (s.size() > 3 && (s.substr(s.size() - 3) == ".PX" || s.substr(s.size() - 3) == ".px"))
      return t.path.substr(0, t.path.find_last_of('/') + 1) + s;
  return std::string();
}

TEST_F(WitnessReaders, PrimaryIndexGivesTheKeyFieldsAndTheChainOfItsTable) {
  int indexes = 0;
  for (const Truth &t : tables_) {
    const std::string px = primaryIndexOf(t);
    if (px.empty()) continue;
    ++indexes;
    SCOPED_TRACE(px);
    PdxSchemaWitness w;
    std::string why;
    ASSERT_TRUE(readBytes(pdxReadIndex, pdxtest::readFile(pdxtest::fixturePath(px)), w, why)) << why;
    EXPECT_TRUE(w.typed);
    EXPECT_TRUE(w.prefix);
    EXPECT_FALSE(w.named);
    const unsigned keys = le16(t.file, 0x23);
    EXPECT_TRUE(w.hasKeyFieldCount);
    EXPECT_EQ(w.keyFieldCount, keys);
    ASSERT_EQ(w.fields.size(), keys);
    EXPECT_EQ(typesOf(w), firstTypes(t, keys));
    EXPECT_EQ(blocksOf(w), chainOf(t.file));
  }
  EXPECT_GT(indexes, 0);
}

const char kTwoLevelIndex[] = "real/kymuweb-Paradox-Reader/zakazky.PX";

// zakazky.PX: header 2048 bytes, 2 KiB blocks, records of 10 bytes (a long key and the three
// numbers), two levels: root block 1 with entries for index blocks 2 and 3.
struct IndexDamage {
  const char *what;
  std::function<void(Bytes &)> apply;
};

// Each damage of healthy makes the reader refuse the bytes, with a reason.
template <size_t N>
void expectRefused(bool (*reader)(const uint8_t *, uint32_t, PdxSchemaWitness &, std::string &), const Bytes &healthy,
                   const IndexDamage (&damages)[N]) {
  for (const IndexDamage &d : damages) {
    SCOPED_TRACE(d.what);
    Bytes bytes = healthy;
    d.apply(bytes);
    PdxSchemaWitness w;
    std::string why;
    EXPECT_FALSE(readBytes(reader, bytes, w, why));
    EXPECT_FALSE(why.empty());
  }
}

uint8_t *entry(Bytes &px, unsigned block, unsigned i) { return &px[2048 + (block - 1) * 2048 + 6 + i * 10 + 4]; }
void putNumber(uint8_t *at, unsigned v) {
  at[0] = (uint8_t)((v >> 8) ^ 0x80);
  at[1] = (uint8_t)v;
}

TEST_F(WitnessReaders, PrimaryIndexWhoseTreeDoesNotHoldTogetherGivesNoBlocks) {
  const Bytes healthy = pdxtest::readFile(pdxtest::fixturePath(kTwoLevelIndex));
  ASSERT_EQ(healthy.size(), 8192u);
  const IndexDamage damages[] = {
      {"root entry points to the root", [](Bytes &px) { putNumber(entry(px, 1, 1), 1); }},
      {"two entries to one index block", [](Bytes &px) { putNumber(entry(px, 1, 1), 2); }},
      {"root entry past the file", [](Bytes &px) { putNumber(entry(px, 1, 0), 4); }},
      {"root entry to block 0", [](Bytes &px) { putNumber(entry(px, 1, 0), 0); }},
      {"root count lies", [](Bytes &px) { putNumber(entry(px, 1, 0) + 2, 2843); }},
      {"leaf block number below 0", [](Bytes &px) { entry(px, 2, 5)[0] = 0x00; }},
      {"leaf count 0", [](Bytes &px) { putNumber(entry(px, 3, 3) + 2, 0); }},
      {"data block twice", [](Bytes &px) { putNumber(entry(px, 3, 0), 1); }},
      {"root past the file", [](Bytes &px) { px[0x1E] = 9; }},
      {"more levels than the tree", [](Bytes &px) { px[0x20] = 200; }},
      {"fewer levels than the tree", [](Bytes &px) { px[0x20] = 1; }},
      {"block holds more than fits", [](Bytes &px) { px[2048 + 2048 + 4] = 0xF0; px[2048 + 2048 + 5] = 0x7F; }},
      {"block size code unknown", [](Bytes &px) { px[5] = 5; }},
  };
  for (const IndexDamage &d : damages) {
    SCOPED_TRACE(d.what);
    Bytes px = healthy;
    d.apply(px);
    PdxSchemaWitness w;
    std::string why;
    ASSERT_TRUE(readBytes(pdxReadIndex, px, w, why)) << why;
    EXPECT_EQ(typesOf(w), (Types{{0x16, 4}}));
    EXPECT_TRUE(w.blocks.empty()) << w.blocks.size() << " blocks";
  }
}

TEST_F(WitnessReaders, PrimaryIndexWhoseHeaderLiesIsRefused) {
  const Bytes healthy = pdxtest::readFile(pdxtest::fixturePath(kTwoLevelIndex));
  const IndexDamage damages[] = {
      {"file type of a table", [](Bytes &px) { px[4] = 2; }},
      {"no key fields", [](Bytes &px) { zero(px, 0x21, 0x23); }},
      {"record size lies", [](Bytes &px) { px[0] = 12; }},
      {"key of an unknown type", [](Bytes &px) { px[0x58] = 0x30; }},
      {"key length not its type's", [](Bytes &px) { px[0x59] = 2; }},
      {"more keys than descriptors in the file", [](Bytes &px) { px[0x21] = 0xFF; px[0x22] = 0x7F; }},
  };
  expectRefused(pdxReadIndex, healthy, damages);
}

// Every length a small index can be cut to: what is read is the truth or less of it.
TEST_F(WitnessReaders, PrimaryIndexCutShortGivesItsKeysAndAllItsBlocksOrNone) {
  for (const Truth &t : tables_) {
    if (t.path.find("KRENTAL") == std::string::npos && t.path.find("zakazky") == std::string::npos) continue;
    const Bytes px = pdxtest::readFile(pdxtest::fixturePath(primaryIndexOf(t)));
    const auto chain = chainOf(t.file);
    const unsigned keys = le16(t.file, 0x23);
    for (size_t cut = 0; cut <= px.size(); cut += (cut < 0x60 ? 1 : 7)) {
      SCOPED_TRACE(t.path + " index cut to " + std::to_string(cut));
      PdxSchemaWitness w;
      std::string why;
      if (!readBytes(pdxReadIndex, Bytes(px.begin(), px.begin() + (long)cut), w, why)) {
        ASSERT_LT(cut, 0x58u + 2 * keys);
        continue;
      }
      ASSERT_EQ(typesOf(w), firstTypes(t, keys));
      if (!w.blocks.empty()) {
        ASSERT_EQ(blocksOf(w), chain);
      }
    }
  }
}

TEST_F(WitnessReaders, TemplateOfEveryRealTableGivesItsSchema) {
  for (const Truth &t : tables_) {
    SCOPED_TRACE(t.path);
    PdxSchemaWitness w;
    std::string why;
    ASSERT_TRUE(readBytes(pdxReadTemplate, t.file, w, why)) << why;
    EXPECT_TRUE(w.typed);
    EXPECT_TRUE(w.named);
    EXPECT_FALSE(w.prefix);
    EXPECT_EQ(typesOf(w), t.types);
    EXPECT_EQ(namesOf(w), t.names);
    EXPECT_EQ(idsOf(w), t.ids.empty() ? std::vector<unsigned>(t.n, 0) : t.ids);
    EXPECT_EQ(w.tableName, t.tableName);
    EXPECT_EQ(w.sortOrder, t.sortOrder);
    EXPECT_EQ(w.hasCodePage, t.version >= 5);
    if (w.hasCodePage) {
      EXPECT_EQ(w.codePage, t.codePage);
    }
  }
}

TEST_F(WitnessReaders, TemplateWhoseHeaderIsNotSoundIsRefused) {
  const Truth *parts = nullptr;
  for (const Truth &t : tables_)
    if (t.path == "real/flrizzato-DelphiAcademy/parts.db") parts = &t;
  ASSERT_NE(parts, nullptr);
  const IndexDamage damages[] = {
      {"record size lies", [](Bytes &db) { db[0] = 79; }},
      {"file type of an index", [](Bytes &db) { db[4] = 1; }},
      {"no fields", [](Bytes &db) { zero(db, 0x21, 0x23); }},
      {"descriptor of an unknown type", [](Bytes &db) { db[0x78 + 4] = 0x07; }},
      {"number of length 4", [](Bytes &db) { db[0x78 + 1] = 4; db[0] -= 4; }},
      {"cut inside its descriptors", [](Bytes &db) { db.resize(0x78 + 5); }},
  };
  expectRefused(pdxReadTemplate, parts->file, damages);
}

// A template cut short keeps its types, and its names while they are all there.
TEST_F(WitnessReaders, TemplateCutToItsHeaderOrLessReadsWhatIsThere) {
  for (const Truth &t : tables_) {
    if (t.path != "real/zonArt-openlp/Songs.DB" && t.path != "real/teverett-paradoxReader/MTDEMO/CUSTOMER.DB") continue;
    for (size_t cut = 0; cut <= t.header.size(); cut += 3) {
      SCOPED_TRACE(t.path + " cut to " + std::to_string(cut));
      PdxSchemaWitness w;
      std::string why;
      if (!readBytes(pdxReadTemplate, Bytes(t.file.begin(), t.file.begin() + (long)cut), w, why)) {
        ASSERT_LT(cut, t.descriptors + 2 * t.n);
        continue;
      }
      ASSERT_EQ(typesOf(w), t.types);
      if (w.named) {
        ASSERT_EQ(namesOf(w), t.names);
      }
    }
  }
}

// A secondary index of the table layout (.Xnn) gives its indexed field with its name; one of
// the index layout (.Ynn) its type and length only.
TEST(WitnessReadersBuilt, SecondaryIndexGivesItsIndexedField) {
  pdxtest::TableBuilder b;
  b.version(11).field(1, 20, "City").field(4, 4, "Customer No").field(3, 2, "Hint");
  b.values({pdxtest::encodeAlpha("Leeds", 20), pdxtest::encodeLong(7), pdxtest::encodeShort(1)});
  Bytes xnn = b.build();
  xnn[4] = 3;
  PdxSchemaWitness w;
  std::string why;
  ASSERT_TRUE(readBytes(pdxReadIndex, xnn, w, why)) << why;
  EXPECT_EQ(w.kind, PdxSchemaWitness::Kind::SecondaryIndex);
  EXPECT_EQ(typesOf(w), (Types{{1, 20}}));
  EXPECT_EQ(namesOf(w), std::vector<std::string>{"City"});
  EXPECT_TRUE(w.named);

  Bytes ynn(2048, 0);
  ynn[4] = 4;
  ynn[0x21] = 1;
  ynn[0x58] = 2;
  ynn[0x59] = 4;
  w = PdxSchemaWitness();
  ASSERT_TRUE(readBytes(pdxReadIndex, ynn, w, why)) << why;
  EXPECT_EQ(w.kind, PdxSchemaWitness::Kind::SecondaryIndex);
  EXPECT_EQ(typesOf(w), (Types{{2, 4}}));
  EXPECT_FALSE(w.named);

  ynn[0x58] = 0x40;
  EXPECT_FALSE(readBytes(pdxReadIndex, ynn, w, why));
}

}  // namespace
