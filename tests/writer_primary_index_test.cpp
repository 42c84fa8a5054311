// The primary index writer: what its tree names (read back by the library's own index reader),
// the header of each version family, what it refuses, pxlib reading and attaching what it
// builds, and the indexes of the real keyed tables built anew from their blocks.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PdxPrimaryIndex.h"
#include "IndexEntries.h"
#include "PdxWitness.h"
#include "RealTables.h"
#include "TableWalk.h"
#include "TestSupport.h"

#ifdef PDX_PRIMARY_INDEX_PXLIB
extern "C" {
#include <paradox.h>
}
#endif

using pdxtest::Bytes;

namespace {

uint32_t le16(const Bytes &b, size_t off) { return (uint32_t)b[off] | ((uint32_t)b[off + 1] << 8); }
uint32_t le32(const Bytes &b, size_t off) { return le16(b, off) | (le16(b, off + 2) << 16); }

using pdxtest::readIndex;
using Named = pdxtest::IndexEntry;

std::vector<Named> namedBy(const PdxSchemaWitness &w) { return pdxtest::entriesOf(w); }
std::vector<Named> namedBy(const std::vector<PdxIndexedBlock> &blocks) {
  std::vector<Named> out;
  for (const PdxIndexedBlock &b : blocks)
    if (b.records) out.push_back({b.number, b.records, b.firstKey});
  return out;
}

// A table's blocks as the index takes them: the chain, each block's records and its first
// record's key.
std::vector<PdxIndexedBlock> blocksOf(const pdxtest::WalkedTable &t, uint32_t keyLength) {
  std::vector<PdxIndexedBlock> out;
  size_t record = 0;
  for (size_t i = 0; i < t.chain.size(); ++i) {
    PdxIndexedBlock b;
    b.number = t.chain[i];
    b.records = t.held[i];
    if (b.records) b.firstKey.assign(t.records[record].begin(), t.records[record].begin() + keyLength);
    record += t.held[i];
    out.push_back(b);
  }
  return out;
}

// n blocks of a long key: block i (from 0) is number numbers[i], holds counts[i] records.
std::vector<PdxIndexedBlock> longKeyedBlocks(const std::vector<uint32_t> &numbers, const std::vector<uint32_t> &counts) {
  std::vector<PdxIndexedBlock> out;
  for (size_t i = 0; i < numbers.size(); ++i) {
    PdxIndexedBlock b;
    b.number = numbers[i];
    b.records = counts[i];
    b.firstKey = pdxtest::encodeLong((int32_t)(i * 100) - 50);
    out.push_back(b);
  }
  return out;
}
std::vector<uint32_t> upTo(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

struct TreeCase {
  const char *label;
  std::vector<PdxKeyDescriptor> keys;
  uint8_t blockSizeCode;
  std::vector<PdxIndexedBlock> blocks;
  uint32_t levels;
  uint32_t indexBlocks;
};

std::vector<PdxIndexedBlock> wideKeyedBlocks(uint32_t n) {
  std::vector<PdxIndexedBlock> out;
  for (uint32_t i = 0; i < n; ++i) {
    PdxIndexedBlock b;
    b.number = i + 1;
    b.records = 3;
    b.firstKey = pdxtest::encodeAlpha("K" + std::to_string(1000 + i), 255);
    out.push_back(b);
  }
  return out;
}

std::vector<TreeCase> treeCases() {
  const std::vector<PdxKeyDescriptor> longKey = {{0x04, 4}};
  // 1 KiB blocks of 10-byte entries: 101 fit, 100 are given.
  return {
      {"one block", longKey, 1, longKeyedBlocks({1}, {7}), 1, 1},
      {"a chain out of file order, an empty block left out", longKey, 2, longKeyedBlocks({3, 1, 4, 2}, {5, 9, 0, 2}), 1, 1},
      {"a level's worth exactly", longKey, 1, longKeyedBlocks(upTo(100), std::vector<uint32_t>(100, 20)), 1, 1},
      {"one more than a level holds: two levels", longKey, 1, longKeyedBlocks(upTo(101), std::vector<uint32_t>(101, 20)),
       2, 3},
      {"two full leaves and a part", longKey, 1, longKeyedBlocks(upTo(250), std::vector<uint32_t>(250, 3)), 2, 4},
      // 81 blocks of 400 records are 32400, what an entry above can still count: 81, 81, 81, 7.
      {"leaves cut where their records would pass 32767", longKey, 1,
       longKeyedBlocks(upTo(250), std::vector<uint32_t>(250, 400)), 2, 5},
      // 261-byte entries: three fit a 1 KiB block, two are given: 9, 5, 3, 2 entries a level.
      {"wide keys: four levels", {{0x01, 255}}, 1, wideKeyedBlocks(9), 4, 5 + 3 + 2 + 1},
      {"two key fields, a BCD among them", {{0x17, 12}, {0x01, 3}}, 2, [] {
         std::vector<PdxIndexedBlock> b = longKeyedBlocks({2, 1}, {4, 4});
         for (PdxIndexedBlock &x : b) x.firstKey.resize(20, 0x41);
         return b;
       }(),
       1, 1},
  };
}

class IndexTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(IndexTree, LeavesNameExactlyTheBlocksGivenWithTheirCountsAndFirstKeys) {
  const TreeCase &c = GetParam();
  PdxIndexHeaderFacts facts;
  facts.blockSizeCode = c.blockSizeCode;
  Bytes px;
  std::string why;
  ASSERT_TRUE(PdxPrimaryIndex(facts, c.keys).build(c.blocks, px, why)) << why;

  PdxSchemaWitness w;
  ASSERT_TRUE(readIndex(px, w, why)) << why;
  EXPECT_EQ(namedBy(w), namedBy(c.blocks));
  EXPECT_EQ(w.keyFieldCount, c.keys.size());
  EXPECT_EQ(px[0x20], c.levels);
  EXPECT_EQ(le16(px, 0x0C), c.indexBlocks);
  EXPECT_EQ(px.size(), 2048 + c.indexBlocks * c.blockSizeCode * 1024u);
  // The record count is every level's entries: the leaves and one entry for each block below the root.
  EXPECT_EQ(le32(px, 0x06), namedBy(c.blocks).size() + c.indexBlocks - 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexTree, ::testing::ValuesIn(treeCases()),
                         [](const ::testing::TestParamInfo<TreeCase> &i) { return "case" + std::to_string(i.index); });

TEST(IndexTree, UpperEntriesNameTheBlocksBelowWithTheirFirstKeysAndRecords) {
  const std::vector<PdxIndexedBlock> blocks = longKeyedBlocks(upTo(250), std::vector<uint32_t>(250, 3));
  Bytes px;
  std::string why;
  ASSERT_TRUE(PdxPrimaryIndex(PdxIndexHeaderFacts{12, 1, 0, ""}, {{0x04, 4}}).build(blocks, px, why)) << why;
  // Root block 1 first in the chain, then leaves 2 to 4 of 100, 100 and 50 entries.
  ASSERT_EQ(le16(px, 0x1E), 1u);
  const size_t root = 2048;
  EXPECT_EQ(le16(px, root), 2u);      // next
  EXPECT_EQ(le16(px, root + 4), 20u);  // three entries of 10 bytes
  for (uint32_t e = 0; e < 3; ++e) {
    const uint8_t *p = &px[root + 6 + e * 10];
    EXPECT_EQ(Bytes(p, p + 4), blocks[e * 100].firstKey) << e;
    const uint32_t below = e < 2 ? 300 : 150;
    EXPECT_EQ(Bytes(p + 4, p + 10), (Bytes{0x80, (uint8_t)(2 + e), (uint8_t)(0x80 | below >> 8), (uint8_t)below, 0x80, 0}))
        << e;
  }
  for (uint32_t b = 2; b <= 4; ++b) {
    const size_t at = 2048 + (b - 1) * 1024;
    EXPECT_EQ(le16(px, at), b < 4 ? b + 1 : 0) << b;
    EXPECT_EQ(le16(px, at + 2), b - 1) << b;
  }
}

struct HeaderCase {
  uint8_t version;
  uint32_t headerSize;
  uint32_t headerEnd;  // 0x51
};

TEST(IndexHeader, EachVersionFamilyLaysItsHeaderOutAsItsTablesDo) {
  const std::vector<PdxKeyDescriptor> keys = {{0x02, 4}, {0x01, 4}, {0x06, 8}};  // k = 3
  const HeaderCase cases[] = {
      {3, 0x58 + 6 + 4 + 79, 0},  // a version-3 header ends with its table name
      {4, 2048, 0x58 + 6 + 4 + 79},
      {9, 2048, 0x58 + 6 + 4 + 79},
      {11, 2048, 0x58 + 6 + 4 + 79},
      {12, 2048, 0x58 + 6 + 4 + 261},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.version);
    Bytes px;
    std::string why;
    const PdxIndexHeaderFacts facts{c.version, 1, 0x4C, "KRENTAL.PX"};
    std::vector<PdxIndexedBlock> blocks(1);
    blocks[0].number = 1;
    blocks[0].records = 12;
    blocks[0].firstKey.assign(16, 0x81);
    ASSERT_TRUE(PdxPrimaryIndex(facts, keys).build(blocks, px, why)) << why;
    ASSERT_EQ(px.size(), c.headerSize + 1024);
    EXPECT_EQ(le16(px, 0x00), 16u + 6);
    EXPECT_EQ(le16(px, 0x02), c.headerSize);
    EXPECT_EQ(px[0x04], 1);
    EXPECT_EQ(px[0x05], 1);
    EXPECT_EQ(le16(px, 0x21), 3u);
    EXPECT_EQ(le16(px, 0x23), 0u);
    EXPECT_EQ(px[0x29], 0x4C);
    EXPECT_EQ(px[0x39], c.version);
    EXPECT_EQ(le16(px, 0x51), c.headerEnd);
    EXPECT_EQ(Bytes(px.begin() + 0x58, px.begin() + 0x5E), (Bytes{0x02, 4, 0x01, 4, 0x06, 8}));
    EXPECT_EQ(le32(px, 0x5E), 0u);
    EXPECT_EQ(std::string((const char *)&px[0x62]), "KRENTAL.PX");
    PdxSchemaWitness w;
    EXPECT_TRUE(readIndex(px, w, why)) << why;
    EXPECT_EQ(w.blocks.size(), 1u);
  }
}

TEST(IndexHeader, ATableWithoutRecordsGetsAHeaderAlone) {
  Bytes px;
  std::string why;
  ASSERT_TRUE(PdxPrimaryIndex(PdxIndexHeaderFacts(), {{0x16, 4}}).build(longKeyedBlocks({1}, {0}), px, why)) << why;
  ASSERT_EQ(px.size(), 2048u);
  EXPECT_EQ(le32(px, 0x06), 0u);
  EXPECT_EQ(le16(px, 0x0C), 0u);
  EXPECT_EQ(le16(px, 0x0E), 0u);
  EXPECT_EQ(le16(px, 0x1E), 1u);
  EXPECT_EQ(px[0x20], 0);
  PdxSchemaWitness w;
  EXPECT_TRUE(readIndex(px, w, why)) << why;
  EXPECT_TRUE(w.blocks.empty());
}

TEST(IndexHeader, ANameTooLongForItsFieldIsCutAndStaysTerminated) {
  Bytes px;
  std::string why;
  const PdxIndexHeaderFacts facts{9, 2, 0, std::string(100, 'N')};
  ASSERT_TRUE(PdxPrimaryIndex(facts, {{0x04, 4}}).build(longKeyedBlocks({1}, {1}), px, why)) << why;
  const size_t name = 0x58 + 2 + 4;
  EXPECT_EQ(std::string((const char *)&px[name]), std::string(78, 'N'));
  EXPECT_EQ(le16(px, 0x51), name + 79);
}

TEST(IndexHeader, TheTablesHeaderGivesTheVersionSortOrderAndKeyDescriptors) {
  pdxtest::TableBuilder t;
  t.version(9).field(0x17, 12, "Amount").field(0x01, 20, "Name").field(0x04, 4, "N");
  Bytes db = t.build();
  db[0x29] = 0xE6;
  const PdxIndexHeaderFacts facts = PdxPrimaryIndex::factsOfTable(db.data(), (uint32_t)db.size());
  EXPECT_EQ(facts.fileVersion, 9);
  EXPECT_EQ(facts.sortOrder, 0xE6);
  EXPECT_EQ(facts.blockSizeCode, 2);
  db[0x39] = 3;
  EXPECT_EQ(PdxPrimaryIndex::factsOfTable(db.data(), (uint32_t)db.size()).blockSizeCode, 1);
  db[0x39] = 9;
  const std::vector<PdxKeyDescriptor> keys = PdxPrimaryIndex::keysOfTable(db.data(), (uint32_t)db.size(), 2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].type, 0x17);
  EXPECT_EQ(keys[0].lengthByte, 12) << "a BCD field's precision";
  EXPECT_EQ(keys[1].type, 0x01);
  EXPECT_EQ(PdxPrimaryIndex(facts, keys).keyLength(), 17u + 20u);
  // Descriptors past the bytes given, or no bytes: no keys.
  EXPECT_TRUE(PdxPrimaryIndex::keysOfTable(db.data(), 0x78 + 3, 2).empty());
  EXPECT_TRUE(PdxPrimaryIndex::keysOfTable(nullptr, 0, 1).empty());
  EXPECT_EQ(PdxPrimaryIndex::factsOfTable(db.data(), 0x20).fileVersion, PdxIndexHeaderFacts().fileVersion);
}

struct Refusal {
  const char *what;
  std::vector<PdxKeyDescriptor> keys;
  uint8_t blockSizeCode;
  std::vector<PdxIndexedBlock> blocks;
};

std::vector<Refusal> refusals() {
  const std::vector<PdxKeyDescriptor> longKey = {{0x04, 4}};
  std::vector<PdxIndexedBlock> shortKey = longKeyedBlocks({1, 2}, {1, 1});
  shortKey[1].firstKey.pop_back();
  // No two of these blocks can share an index block: their records pass what an entry counts.
  std::vector<PdxIndexedBlock> full = longKeyedBlocks(upTo(101), std::vector<uint32_t>(101, 20000));
  return {
      {"no key fields", {}, 2, longKeyedBlocks({1}, {1})},
      {"a long of three bytes", {{0x04, 3}}, 2, longKeyedBlocks({1}, {1})},
      {"an unknown type", {{0x30, 4}}, 2, longKeyedBlocks({1}, {1})},
      {"blocks of 5 KiB", longKey, 5, longKeyedBlocks({1}, {1})},
      {"an entry larger than its block", {{0x01, 255}, {0x01, 255}, {0x01, 255}, {0x01, 255}, {0x01, 255}}, 1,
       wideKeyedBlocks(1)},
      {"an entry that fits a block once", {{0x01, 255}, {0x01, 255}}, 1, wideKeyedBlocks(2)},
      {"a first key cut short", longKey, 2, shortKey},
      {"block number 0", longKey, 2, longKeyedBlocks({0}, {1})},
      {"a block number past 32767", longKey, 2, longKeyedBlocks({40000}, {1})},
      {"a count past 32767", longKey, 2, longKeyedBlocks({1}, {40000})},
      {"a block named twice", longKey, 2, longKeyedBlocks({1, 2, 1}, {1, 1, 1})},
      {"more records than a root's entries can count", longKey, 1, full},
  };
}

TEST(IndexRefusal, KeysOrBlocksThatMakeNoIndexGiveNoBytesAndSayWhy) {
  for (Refusal &r : refusals()) {
    SCOPED_TRACE(r.what);
    if (r.what == std::string("an entry that fits a block once"))
      for (PdxIndexedBlock &b : r.blocks) b.firstKey.resize(510, 0x41);
    PdxIndexHeaderFacts facts;
    facts.blockSizeCode = r.blockSizeCode;
    Bytes px(3, 1);
    std::string why;
    EXPECT_FALSE(PdxPrimaryIndex(facts, r.keys).build(r.blocks, px, why));
    EXPECT_TRUE(px.empty());
    EXPECT_FALSE(why.empty());
  }
}

// The real keyed tables whose header the library trusts, with their old index.
std::vector<pdxtest::RealKeyed> realKeyedTables() {
  std::vector<pdxtest::RealKeyed> out;
  for (const pdxtest::RealKeyed &r : pdxtest::realKeyedTables())
    if (r.headerValid && !r.index.empty()) out.push_back(r);
  return out;
}
using pdxtest::RealKeyed;

// The header bytes that are an engine's own bookkeeping, not the index's: a change counter
// (0x12), change counts (0x2C, 0x2D), in-memory pointers (0x30 to 0x37, and the table name's
// after the k descriptors) and 0x48 to 0x4B.
bool bookkeeping(uint32_t at, uint32_t k) {
  const uint32_t namePointer = 0x58 + 2 * k;
  return at == 0x12 || at == 0x13 || at == 0x2C || at == 0x2D || (at >= 0x30 && at <= 0x37) ||
         (at >= 0x48 && at <= 0x4B) || (at >= namePointer && at < namePointer + 4);
}

// An engine's tree as ours lays it out: the root first of one chain, every block in use.
bool laidOutAsOurs(const Bytes &old) { return le16(old, 0x1E) == 1 && old[0x20] >= 1; }

TEST(RealIndexes, TheIndexBuiltFromATablesBlocksIsItsOldIndexEntryByEntry) {
  const std::vector<RealKeyed> tables = realKeyedTables();
  ASSERT_FALSE(tables.empty());
  int compared = 0;
  for (const RealKeyed &r : tables) {
    SCOPED_TRACE(r.table);
    const Bytes db = pdxtest::readFile(pdxtest::fixturePath(r.table));
    const Bytes old = pdxtest::readFile(pdxtest::fixturePath(r.index));
    const pdxtest::WalkedTable t = pdxtest::walkTable(db);
    ASSERT_TRUE(t.error.empty()) << t.error;
    const uint32_t k = le16(db, 0x23);
    const std::vector<PdxKeyDescriptor> keys = PdxPrimaryIndex::keysOfTable(db.data(), (uint32_t)db.size(), k);
    PdxIndexHeaderFacts facts = PdxPrimaryIndex::factsOfTable(db.data(), (uint32_t)db.size());
    facts.blockSizeCode = old[0x05];
    facts.tableName = std::string((const char *)&old[0x58 + 2 * k + 4]);
    const PdxPrimaryIndex index(facts, keys);
    Bytes px;
    std::string why;
    ASSERT_TRUE(index.build(blocksOf(t, index.keyLength()), px, why)) << why;

    PdxSchemaWitness built, was;
    ASSERT_TRUE(readIndex(px, built, why)) << why;
    ASSERT_TRUE(readIndex(old, was, why)) << why;
    EXPECT_EQ(namedBy(built), namedBy(was));
    ++compared;
    if (!laidOutAsOurs(old)) {
      // ZIPCODES.PX has its root in block 3 of 5; an emptied table's index keeps an empty
      // block. Their leaves are ours all the same, and so are the headers' other fields.
      for (uint32_t at : {0x00u, 0x02u, 0x04u, 0x05u, 0x06u, 0x20u, 0x21u, 0x23u, 0x29u, 0x39u, 0x51u})
        EXPECT_EQ(px[at], old[at]) << "at 0x" << std::hex << at;
      continue;
    }
    const uint32_t headerSize = le16(px, 0x02);
    for (uint32_t at = 0; at < headerSize; ++at) {
      if (bookkeeping(at, k)) continue;
      EXPECT_EQ(px[at], old[at]) << "header byte 0x" << std::hex << at;
    }
    // Each block's links and entries; an engine leaves old bytes after them.
    const uint32_t blockSize = px[0x05] * 1024u, entry = le16(px, 0x00);
    for (size_t at = headerSize; at < px.size(); at += blockSize) {
      const size_t used = 6 + (le16(px, at + 4) / entry + 1) * entry;
      ASSERT_LE(at + used, old.size());
      EXPECT_EQ(Bytes(px.begin() + at, px.begin() + at + used), Bytes(old.begin() + at, old.begin() + at + used))
          << "the block at " << at;
    }
  }
  EXPECT_GT(compared, 0);
}

#ifdef PDX_PRIMARY_INDEX_PXLIB
void quiet(pxdoc_t *, int, const char *, void *) {}

// A table and its index opened by pxlib from memory, the index read and attached. pxlib opens a
// keyed table with an index of its own making, which it gives up for ours; each document takes
// back what it made before it closes, and pxlib leaves the index's entries and their copies of
// the keys to the caller.
class PxlibAttached {
 public:
  PxlibAttached(Bytes &db, Bytes &px)
      : dbf_(fmemopen(db.data(), db.size(), "rb")), pxf_(fmemopen(px.data(), px.size(), "rb")),
        table_(PX_new2(quiet, nullptr, nullptr, nullptr)), index_(PX_new2(quiet, nullptr, nullptr, nullptr)) {}
  ~PxlibAttached() {
    if (attached_) {
      table_->px_pindex = nullptr;
      table_->px_indexdata = ownIndex_;
      table_->px_indexdatalen = ownIndexLength_;
    }
    if (index_->px_data) {
      const pxpindex_t *entries = (const pxpindex_t *)index_->px_data;
      for (int i = 0; i < index_->px_datalen; ++i) index_->free(index_, entries[i].data);
      index_->free(index_, index_->px_data);
      index_->px_data = nullptr;
    }
    if (indexOpen_) PX_close(index_);
    PX_delete(index_);
    if (tableOpen_) PX_close(table_);
    PX_delete(table_);
    if (dbf_) fclose(dbf_);
    if (pxf_) fclose(pxf_);
  }
  // Empty when every step worked, else the step that failed.
  std::string read() {
    if (!dbf_ || !pxf_ || !table_ || !index_) return "no memory stream or document";
    if (!(tableOpen_ = PX_open_fp(table_, dbf_) == 0)) return "PX_open_fp of the table";
    if (!(indexOpen_ = PX_open_fp(index_, pxf_) == 0)) return "PX_open_fp of the index";
    if (PX_read_primary_index(index_) != 0) return "PX_read_primary_index";
    ownIndex_ = table_->px_indexdata;
    ownIndexLength_ = table_->px_indexdatalen;
    if (!(attached_ = PX_add_primary_index(table_, index_) == 0)) return "PX_add_primary_index";
    return std::string();
  }
  pxdoc_t *table() { return table_; }
  const pxdoc_t *index() const { return index_; }

 private:
  FILE *dbf_, *pxf_;
  pxdoc_t *table_, *index_;
  bool tableOpen_ = false, indexOpen_ = false, attached_ = false;
  void *ownIndex_ = nullptr;
  int ownIndexLength_ = 0;
};

// A table of rising IDs and text, keyed on both, in 1 KiB blocks of 4 records.
Bytes keyedTable(uint32_t records, pdxtest::TableBuilder &t) {
  t.version(12).blockSizeCode(1).recordsPerBlock(4);
  t.field(0x04, 4, "Id").field(0x01, 10, "Code").field(0x06, 8, "Amount");
  for (uint32_t i = 0; i < records; ++i)
    t.values({pdxtest::encodeLong((int32_t)(i * 7) - 300), pdxtest::encodeAlpha("C" + std::to_string(i % 10), 10),
              pdxtest::encodeNumber(i * -0.5)});
  Bytes db = t.build();
  db[0x04] = 0;  // a keyed table
  db[0x23] = 2;  // of two key fields
  return db;
}

struct PxlibCase {
  uint32_t records;
  uint8_t indexBlockSizeCode;
  int levels;
};

TEST(PxlibIndex, PxlibReadsTheIndexAttachesItAndReachesEveryRecordThroughIt) {
  // 14-byte keys make 20-byte entries: 50 fit a 1 KiB block, 49 are given.
  for (const PxlibCase &c : {PxlibCase{0, 2, 0}, PxlibCase{30, 1, 1}, PxlibCase{4 * 49, 1, 1},
                             PxlibCase{4 * 49 + 1, 1, 2}, PxlibCase{1200, 1, 2}, PxlibCase{1200, 8, 1}}) {
    SCOPED_TRACE(c.records);
    pdxtest::TableBuilder builder;
    Bytes db = keyedTable(c.records, builder);
    const pdxtest::WalkedTable t = pdxtest::walkTable(db);
    const PdxPrimaryIndex index(PdxIndexHeaderFacts{12, c.indexBlockSizeCode, 0, "T.PX"},
                                PdxPrimaryIndex::keysOfTable(db.data(), (uint32_t)db.size(), 2));
    const std::vector<PdxIndexedBlock> blocks = blocksOf(t, index.keyLength());
    Bytes px;
    std::string why;
    ASSERT_TRUE(index.build(blocks, px, why)) << why;
    ASSERT_EQ(px[0x20], c.levels);

    PxlibAttached pxlib(db, px);
    ASSERT_EQ(pxlib.read(), "");
    const size_t leafCount = namedBy(blocks).size();
    const pxdoc_t *pindex = pxlib.index();
    ASSERT_EQ(pindex->px_datalen, (int)(leafCount + (c.levels == 2 ? (leafCount + 48) / 49 : 0)));
    const pxpindex_t *entries = (const pxpindex_t *)pindex->px_data;
    std::vector<Named> leaves;
    for (int i = 0; i < pindex->px_datalen; ++i)
      if (entries[i].level == 1)
        leaves.push_back({(uint32_t)entries[i].blocknumber, (uint32_t)entries[i].numrecords,
                          Bytes(entries[i].data, entries[i].data + index.keyLength())});
    EXPECT_EQ(leaves, namedBy(blocks));
    // Every record, reached through the index, in key order.
    std::vector<uint8_t> record(builder.recordSize());
    for (uint32_t i = 0; i < c.records; ++i) {
      ASSERT_TRUE(PX_get_record(pxlib.table(), (int)i, (char *)record.data()) != nullptr) << i;
      ASSERT_EQ(record, builder.records()[i]) << i;
    }
  }
}

// Every real keyed table with records: pxlib attaches the index built from its blocks and reads
// every record through it, in chain order.
TEST(PxlibIndex, PxlibReachesEveryRecordOfARealTableThroughItsNewIndex) {
  const std::vector<RealKeyed> tables = realKeyedTables();
  ASSERT_FALSE(tables.empty());
  int attached = 0;
  for (const RealKeyed &r : tables) {
    SCOPED_TRACE(r.table);
    Bytes db = pdxtest::readFile(pdxtest::fixturePath(r.table));
    const pdxtest::WalkedTable t = pdxtest::walkTable(db);
    // pxlib attaches an index only when its leaves count the records the header does.
    if (t.records.empty() || t.records.size() != t.headerRecords) continue;
    const uint32_t k = le16(db, 0x23);
    const PdxPrimaryIndex index(PdxPrimaryIndex::factsOfTable(db.data(), (uint32_t)db.size()),
                                PdxPrimaryIndex::keysOfTable(db.data(), (uint32_t)db.size(), k));
    Bytes px;
    std::string why;
    ASSERT_TRUE(index.build(blocksOf(t, index.keyLength()), px, why)) << why;
    PxlibAttached pxlib(db, px);
    ASSERT_EQ(pxlib.read(), "");
    std::vector<uint8_t> record(t.recordSize);
    for (size_t i = 0; i < t.records.size(); ++i) {
      ASSERT_TRUE(PX_get_record(pxlib.table(), (int)i, (char *)record.data()) != nullptr) << i;
      ASSERT_EQ(record, t.records[i]) << i;
    }
    ++attached;
  }
  EXPECT_GT(attached, 0);
}
#endif

}  // namespace
