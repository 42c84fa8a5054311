// Deleted records: built tables emptied, trimmed and shifted as engines delete records, each
// repaired with the setting DeletedRecords on and off; a protected table; and the real emptied
// tables. deleted/<name> must hold exactly the records deleted that survive, none of the table's.
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PdxCipher.h"
#include "PdxPDataManager.h"
#include "TestSupport.h"
#include "writer_helpers.h"

using pdxtest::Bytes;
using pdxtest::TableBuilder;
using writertest::le16;
using writertest::put16;

namespace {

const char kVariable[] = "QLCMN_DELETEDRECORDS";

class DeletedSetting {
 public:
  explicit DeletedSetting(const char *value) { pdxtest::setEnv(kVariable, value); }
  ~DeletedSetting() { pdxtest::setEnv(kVariable, nullptr); }
  DeletedSetting(const DeletedSetting &) = delete;
  DeletedSetting &operator=(const DeletedSetting &) = delete;
};

// Two layouts of realistic values, every record distinct: one of many short records, one of few
// wide ones.
TableBuilder builtTable(int layout, uint8_t blockSizeCode) {
  TableBuilder t;
  t.blockSizeCode(blockSizeCode);
  if (layout == 0) {
    t.field(0x01, 20, "Customer").field(0x04, 4, "Order").field(0x02, 4, "Placed").field(0x06, 8, "Amount");
    t.field(0x09, 1, "Paid");
    for (int i = 0; i < 400; ++i)
      t.values({pdxtest::encodeAlpha("customer " + std::to_string(i % 37), 20), pdxtest::encodeLong(1000 + i),
                pdxtest::encodeDate(1990 + i % 30, 1 + i % 12, 1 + i % 28), pdxtest::encodeNumber(i * 2.5),
                pdxtest::encodeLogical(i % 3 == 0)});
  } else {
    t.field(0x14, 4, "At").field(0x03, 2, "Count").field(0x01, 120, "Note");
    for (int i = 0; i < 150; ++i)
      t.values({pdxtest::encodeTime((uint32_t)(i * 61000) % 86400000u), pdxtest::encodeShort((int16_t)(i - 70)),
                pdxtest::encodeAlpha("note " + std::string((size_t)(i % 90), 'x') + std::to_string(i), 120)});
  }
  return t;
}

// A table's bytes as engines leave them after deleting records, with what must come back.
struct Edited {
  Bytes bytes;
  std::vector<Bytes> deleted;  // the records deleted/ must hold, in order
  std::vector<Bytes> live;     // the records the table must hold, in order
};

// The blocks of a built table (chained in file order) as a reader of the format sees them.
struct Geometry {
  uint32_t recordSize, blockSize, dataStart, blocks;
  explicit Geometry(const Bytes &b)
      : recordSize(le16(b, 0)), blockSize(b[5] * 1024u), dataStart(le16(b, 2)),
        blocks((uint32_t)((b.size() - dataStart) / blockSize)) {}
  size_t at(uint32_t block) const { return dataStart + (size_t)(block - 1) * blockSize; }
  uint32_t count(const Bytes &b, uint32_t block) const {
    const int16_t last = (int16_t)le16(b, at(block) + 4);
    return last < 0 ? 0 : (uint32_t)last / recordSize + 1;
  }
  Bytes record(const Bytes &b, uint32_t block, uint32_t slot) const {
    const size_t from = at(block) + 6 + (size_t)slot * recordSize;
    return Bytes(b.begin() + (std::ptrdiff_t)from, b.begin() + (std::ptrdiff_t)(from + recordSize));
  }
  // The first block's records 1 to n-1 moved down one slot over record 0, as deleting record 0
  // leaves them; the last slot keeps its old copy.
  void removeFirst(Bytes &b, uint32_t n) const {
    const size_t area = at(1) + 6;
    std::copy(b.begin() + (std::ptrdiff_t)(area + recordSize),
              b.begin() + (std::ptrdiff_t)(area + (size_t)n * recordSize), b.begin() + (std::ptrdiff_t)area);
  }
  void setCount(Bytes &b, uint32_t block, uint32_t n) const {
    put16(b, at(block) + 4, (uint32_t)((int32_t)n * (int32_t)recordSize - (int32_t)recordSize) & 0xFFFF);
  }
  // Records of blocks in chain order, but those of skip, and the total into the header.
  std::vector<Bytes> live(Bytes &b, uint32_t skip = 0) const {
    std::vector<Bytes> out;
    for (uint32_t k = 1; k <= blocks; ++k)
      for (uint32_t i = 0; k != skip && i < count(b, k); ++i) out.push_back(record(b, k, i));
    pdxtest::putLe32(b, 0x06, (uint32_t)out.size());
    return out;
  }
};

// The damages: each returns false when the table has too few blocks or records for it.
typedef std::function<bool(const Geometry &, Edited &)> Damage;

struct DamageCase {
  const char *name;
  Damage apply;
};

const DamageCase kDamages[] = {
    {"nothing deleted: no table of deleted records",
     [](const Geometry &g, Edited &e) {
       e.live = g.live(e.bytes);
       return true;
     }},
    {"emptied: every block free, its records left in it",
     [](const Geometry &g, Edited &e) {
       for (uint32_t k = 1; k <= g.blocks; ++k) {
         for (uint32_t i = 0; i < g.count(e.bytes, k); ++i) e.deleted.push_back(g.record(e.bytes, k, i));
         g.setCount(e.bytes, k, 0);
       }
       e.live = g.live(e.bytes);
       return true;
     }},
    {"emptied, one record's logical damaged: it fails its value test",
     [](const Geometry &g, Edited &e) {
       if (g.recordSize != 37) return false;
       for (uint32_t k = 1; k <= g.blocks; ++k) {
         for (uint32_t i = 0; i < g.count(e.bytes, k); ++i) {
           if (k == 1 && i == 1) {
             e.bytes[g.at(k) + 6 + g.recordSize + 36] = 0x82;
           } else {
             e.deleted.push_back(g.record(e.bytes, k, i));
           }
         }
         g.setCount(e.bytes, k, 0);
       }
       e.live = g.live(e.bytes);
       return true;
     }},
    {"the last 0, 1 or 2 records of each block deleted",
     [](const Geometry &g, Edited &e) {
       for (uint32_t k = 1; k <= g.blocks; ++k) {
         const uint32_t n = g.count(e.bytes, k), cut = std::min(k % 3 + (g.blocks == 1 ? 2 : 0), n - 1);
         for (uint32_t i = n - cut; i < n; ++i) e.deleted.push_back(g.record(e.bytes, k, i));
         g.setCount(e.bytes, k, n - cut);
       }
       e.live = g.live(e.bytes);
       return true;
     }},
    {"a first record deleted: the later ones moved down, the last one left twice",
     [](const Geometry &g, Edited &e) {
       const uint32_t n = g.count(e.bytes, 1);
       if (n < 3) return false;
       g.removeFirst(e.bytes, n);
       g.setCount(e.bytes, 1, n - 1);
       e.live = g.live(e.bytes);
       return true;
     }},
    {"a first record deleted, then the last: it stays, once",
     [](const Geometry &g, Edited &e) {
       const uint32_t n = g.count(e.bytes, 1);
       if (n < 3) return false;
       g.removeFirst(e.bytes, n);
       e.deleted.push_back(g.record(e.bytes, 1, n - 2));
       g.setCount(e.bytes, 1, n - 2);
       e.live = g.live(e.bytes);
       return true;
     }},
    {"a block emptied and taken off the chain",
     [](const Geometry &g, Edited &e) {
       if (g.blocks < 3) return false;
       for (uint32_t i = 0; i < g.count(e.bytes, 2); ++i) e.deleted.push_back(g.record(e.bytes, 2, i));
       put16(e.bytes, g.at(1), 3);
       put16(e.bytes, g.at(3) + 2, 1);
       pdxtest::putBlockHeader(e.bytes, g.at(2), 0, 0, 0);
       g.setCount(e.bytes, 2, 0);
       e.live = g.live(e.bytes, 2);
       return true;
     }},
};

struct Repaired {
  int result = -1;
  PdxTablesInMemory tables;
  std::string log;
};

Repaired repairInMemory(const pdxtest::ScratchDir &dir, const Bytes &source, const char *setting) {
  DeletedSetting deleted(setting);
  Repaired r;
  writertest::LogCapture log(dir.file("log.txt"));
  PdxPDataManager m("T.DB", source.data(), (uint32_t)source.size(), nullptr, nullptr);
  r.result = m.errorCode() == PDX_OK ? m.writeRAW(r.tables) : m.errorCode();
  r.log = log.text();
  return r;
}

writertest::Table tableOf(const pdxtest::ScratchDir &dir, const Bytes &bytes, const std::string &name) {
  pdxtest::writeFile(dir.file(name), bytes);
  return writertest::readTable(dir.file(name));
}

std::string keptLine(size_t n) { return "Records: deleted records: " + std::to_string(n) + " kept ("; }

// Whether no record is in both lists.
bool disjoint(const std::vector<Bytes> &a, const std::vector<Bytes> &b) {
  const std::set<Bytes> in(a.begin(), a.end());
  return std::none_of(b.begin(), b.end(), [&](const Bytes &r) { return in.count(r) != 0; });
}

}  // namespace

TEST(DeletedRecords, TheSettingIsOffUnlessTurnedOn) {
  for (const char *value : {(const char *)nullptr, "0", "no", "1", "yes", "On"}) {
    DeletedSetting s(value);
    const bool on = value && (std::string(value) == "1" || std::string(value) == "yes" || std::string(value) == "On");
    EXPECT_EQ(PdxTableWriter::deletedRecordsWanted(), on) << (value ? value : "(unset)");
  }
}

TEST(DeletedRecords, BuiltTablesGiveExactlyTheirDeletedRecordsAndNoneOfTheTables) {
  pdxtest::ScratchDir dir;
  for (int layout = 0; layout < 2; ++layout) {
    for (uint8_t code : {1, 2, 4, 32}) {
      const Bytes built = builtTable(layout, code).build();
      for (const DamageCase &d : kDamages) {
        SCOPED_TRACE(std::string(d.name) + ", layout " + std::to_string(layout) + ", blocks of " +
                     std::to_string(code) + " KiB");
        Edited e;
        e.bytes = built;
        if (!d.apply(Geometry(e.bytes), e)) continue;
        const Repaired on = repairInMemory(dir, e.bytes, "1");
        ASSERT_EQ(on.result, PDX_OK);
        const writertest::Table table = tableOf(dir, on.tables.table, "table.db");
        EXPECT_EQ(table.records(), e.live);
        if (e.deleted.empty()) {
          EXPECT_TRUE(on.tables.deleted.empty());
        } else {
          ASSERT_FALSE(on.tables.deleted.empty());
          const writertest::Table deleted = tableOf(dir, on.tables.deleted, "deleted.db");
          writertest::expectConsistent(deleted);
          EXPECT_EQ(deleted.records(), e.deleted);
          EXPECT_TRUE(disjoint(deleted.records(), table.records()));
          // Laid out as the table, without its counts.
          EXPECT_EQ(Bytes(deleted.bytes.begin() + 0x78, deleted.bytes.begin() + 0x200),
                    Bytes(table.bytes.begin() + 0x78, table.bytes.begin() + 0x200));
        }
        EXPECT_NE(on.log.find(keptLine(e.deleted.size())), std::string::npos);
        // With the setting off, nothing of it: the table is the same bytes.
        const Repaired off = repairInMemory(dir, e.bytes, nullptr);
        ASSERT_EQ(off.result, PDX_OK);
        EXPECT_EQ(off.tables.table, on.tables.table);
        EXPECT_EQ(off.tables.lost, on.tables.lost);
        EXPECT_TRUE(off.tables.deleted.empty());
        EXPECT_EQ(off.log.find("deleted records"), std::string::npos);
      }
    }
  }
}

TEST(DeletedRecords, AProtectedTableKeepsItsDeletedRecordsProtectedWithItsKey) {
  pdxtest::ScratchDir dir;
  const uint32_t key = 0x5A17C3E9u;
  for (const DamageCase &d : {kDamages[1], kDamages[3]}) {
    SCOPED_TRACE(d.name);
    Edited e;
    e.bytes = builtTable(0, 2).build();
    const Geometry g(e.bytes);
    ASSERT_TRUE(d.apply(g, e));
    pdxtest::putLe32(e.bytes, 0x5C, key);
    for (uint32_t b = 1; b <= g.blocks; ++b) pdx::PdxCipher::encryptBlock(&e.bytes[g.at(b)], g.blockSize, key, b);
    const Repaired r = repairInMemory(dir, e.bytes, "1");
    ASSERT_EQ(r.result, PDX_OK);
    Bytes deleted = r.tables.deleted;
    ASSERT_FALSE(deleted.empty());
    EXPECT_EQ(writertest::le32(deleted, 0x5C), key);
    const Geometry w(deleted);
    for (uint32_t b = 1; b <= w.blocks; ++b) pdx::PdxCipher::decryptBlock(&deleted[w.at(b)], w.blockSize, key, b);
    EXPECT_EQ(tableOf(dir, deleted, "deleted.db").records(), e.deleted);
  }
}

// The real tables an application emptied: every block free. Their old records, each once: a
// keyed table's blocks split in two keep the records that went to the other half.
TEST(DeletedRecords, TheRealEmptiedTablesGiveTheirOldRecords) {
  pdxtest::ScratchDir dir;
  for (const char *name : {"Dbls.DB", "Pair.DB"}) {
    SCOPED_TRACE(name);
    const std::string source = pdxtest::fixturesDir() + pdxtest::sep() + "real" + pdxtest::sep() +
                               "gazlappy-Wdplapp" + pdxtest::sep() + name;
    const Bytes bytes = pdxtest::readFile(source);
    ASSERT_FALSE(bytes.empty());
    const Geometry g(bytes);
    std::vector<Bytes> expected;
    std::set<Bytes> seen;
    for (uint32_t b = 1; b <= g.blocks; ++b)
      for (uint32_t i = 0; i < (g.blockSize - 6) / g.recordSize; ++i) {
        const Bytes r = g.record(bytes, b, i);
        if (std::any_of(r.begin(), r.end(), [](uint8_t c) { return c != 0; }) && seen.insert(r).second)
          expected.push_back(r);
      }
    DeletedSetting on("1");
    const std::string out = dir.file(name);
    PdxPDataManager m(source.c_str(), nullptr, nullptr);
    ASSERT_EQ(m.errorCode(), PDX_OK);
    ASSERT_EQ(m.writeRAW(out.c_str()), PDX_OK);
    EXPECT_EQ(m.written().deletedTable, dir.file(std::string("deleted") + pdxtest::sep() + name));
    EXPECT_TRUE(writertest::readTable(out).records().empty());
    const writertest::Table deleted = writertest::readTable(m.written().deletedTable);
    writertest::expectConsistent(deleted);
    EXPECT_EQ(deleted.records(), expected);
  }
}
