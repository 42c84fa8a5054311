// Protected tables written by pxlib with a password, repaired by the library and read back by
// pxlib: every record comes back, and the repaired table and its lost-and-found table keep the
// source's key, so that the same password opens them.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PdxCipher.h"
#include "PxlibSupport.h"
#include "RealTables.h"
#include "RepairRun.h"
#include "TestSupport.h"

using pdxtest::Bytes;
using pdxtest::ScratchDir;
using pxtest::PxField;
using pxtest::PxRead;
using pxtest::PxTableLayout;

namespace {

std::vector<PxField> fields() {
  return {{"Name", pxfAlpha, 24, 0}, {"Count", pxfLong, 4, 0}, {"Born", pxfDate, 4, 0}, {"Ok", pxfLogical, 1, 0}};
}
const size_t kRecordSize = 33;

// Record i; a refused one has a logical that is none of the format's.
Bytes record(pxtest::PxEncoder &enc, int i, bool refused) {
  Bytes rec(kRecordSize, 0);
  enc.alpha(rec.data(), 24, "name " + std::to_string(i) + std::string((size_t)(i % 13), 'x'));
  enc.longValue(rec.data() + 24, i * 37 - 5000);
  enc.longValue(rec.data() + 28, (int32_t)enc.dayNumber(1990 + i % 30, 1 + i % 12, 1 + i % 28));
  if (refused) {
    rec[32] = 0x42;
  } else {
    enc.logical(rec.data() + 32, i % 2 == 0);
  }
  return rec;
}

std::string writeProtected(ScratchDir &dir, const std::string &name, int blockKiB, const std::vector<Bytes> &records) {
  PxTableLayout layout;
  layout.fields = fields();
  layout.blockKiB = blockKiB;
  layout.password = "secret";
  const std::string path = dir.file(name);
  return pxtest::pxlibWrite(path, layout, records).empty() ? path : std::string();
}

uint32_t keyOf(const std::string &path) {
  const Bytes b = pdxtest::readFile(path);
  return b.size() >= 0x60 ? (uint32_t)b[0x5c] | (uint32_t)b[0x5d] << 8 | (uint32_t)b[0x5e] << 16 |
                                (uint32_t)b[0x5f] << 24
                          : 0;
}

struct Case {
  int blockKiB;
  int records;
  int refusedEvery;  // 0: none refused
};

class ProtectedTable : public testing::TestWithParam<Case> {};

TEST_P(ProtectedTable, IsRepairedWithEveryRecordAndStaysProtected) {
  const Case c = GetParam();
  pxtest::PxEncoder enc;
  std::vector<Bytes> all, kept, refused;
  for (int i = 0; i < c.records; ++i) {
    const bool bad = c.refusedEvery && i % c.refusedEvery == 1;
    all.push_back(record(enc, i, bad));
    (bad ? refused : kept).push_back(all.back());
  }
  ScratchDir dir;
  const std::string source = writeProtected(dir, "SAFE.DB", c.blockKiB, all);
  ASSERT_NE(source, "");
  const uint32_t key = keyOf(source);
  ASSERT_NE(key, 0u);
  PxRead original = pxtest::pxlibRead(source);
  ASSERT_EQ(original.failure, "");
  ASSERT_EQ(original.encryption, key);
  ASSERT_EQ(original.records, all);

  const std::string log = dir.file("repair.log");
  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"), log.c_str());
  ASSERT_EQ(run.code, PDX_OK);
  ASSERT_NE(run.table, "");
  char line[64];
  snprintf(line, sizeof line, "Source: protected table, key 0x%08x", key);
  EXPECT_NE(pdxtest::readText(log).find(line), std::string::npos);

  PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  EXPECT_EQ(repaired.encryption, key);
  EXPECT_EQ(keyOf(run.table), key);
  EXPECT_EQ(repaired.records, kept);
  // Deciphered by pxlib, not merely stored plain: the first block's bytes are not the records.
  const Bytes raw = pdxtest::readFile(run.table);
  ASSERT_GT(raw.size(), (size_t)repaired.headerSize + 6 + kRecordSize);
  EXPECT_NE(0, memcmp(raw.data() + repaired.headerSize + 6, kept[0].data(), kRecordSize));

  const std::string lost = run.subfolder + "/lost/SAFE.DB";
  if (refused.empty()) {
    EXPECT_FALSE(pdxtest::fileExists(lost));
    return;
  }
  PxRead setAside = pxtest::pxlibRead(lost);
  ASSERT_EQ(setAside.failure, "");
  EXPECT_EQ(setAside.encryption, key);
  EXPECT_EQ(setAside.records, refused);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ProtectedTable,
                         testing::Values(Case{1, 1, 0}, Case{1, 500, 0}, Case{2, 700, 9}, Case{4, 3000, 0},
                                         Case{16, 2000, 50}, Case{32, 4000, 0}));

TEST(ProtectedTable, AKeyThatThePlainBlocksRefuseIsNotUsed) {
  pxtest::PxEncoder enc;
  std::vector<Bytes> records;
  for (int i = 0; i < 300; ++i) records.push_back(record(enc, i, false));
  ScratchDir dir;
  PxTableLayout layout;
  layout.fields = fields();
  layout.blockKiB = 2;
  const std::string source = dir.file("PLAIN.DB");
  ASSERT_EQ(pxtest::pxlibWrite(source, layout, records), "");
  Bytes bytes = pdxtest::readFile(source);
  const uint8_t madeUp[4] = {0x9a, 0x44, 0x25, 0x6e};
  memcpy(bytes.data() + 0x5c, madeUp, sizeof madeUp);
  pdxtest::writeFile(source, bytes);

  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
  ASSERT_EQ(run.code, PDX_OK);
  PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  EXPECT_EQ(repaired.encryption, 0u);
  EXPECT_EQ(repaired.records, records);
}

// How many of the source's records come back byte for byte (each at most once).
size_t wholeRecords(const std::vector<Bytes> &source, std::vector<Bytes> repaired) {
  std::sort(repaired.begin(), repaired.end());
  size_t whole = 0;
  for (const Bytes &r : source) {
    auto at = std::lower_bound(repaired.begin(), repaired.end(), r);
    if (at != repaired.end() && *at == r) {
      ++whole;
      repaired.erase(at);
    }
  }
  return whole;
}

std::string hexLow(uint32_t key) {
  char text[16];
  snprintf(text, sizeof text, "0x....%04x", key & 0xFFFFu);
  return text;
}

struct LostCase {
  int blockKiB;
  int records;
};

class LostHeader : public testing::TestWithParam<LostCase> {};

// The header zeroed: the key's two low bytes are found from the blocks, the records come back,
// and the table is written unprotected, since the key's high half went with the header.
TEST_P(LostHeader, TheKeyIsFoundFromTheBlocks) {
  const LostCase c = GetParam();
  pxtest::PxEncoder enc;
  std::vector<Bytes> all;
  for (int i = 0; i < c.records; ++i) all.push_back(record(enc, i, false));
  ScratchDir dir;
  const std::string source = writeProtected(dir, "LOST.DB", c.blockKiB, all);
  ASSERT_NE(source, "");
  const uint32_t key = keyOf(source);
  Bytes bytes = pdxtest::readFile(source);
  std::fill(bytes.begin(), bytes.begin() + 2048, 0);
  pdxtest::writeFile(source, bytes);

  const std::string log = dir.file("repair.log");
  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"), log.c_str());
  ASSERT_EQ(run.code, PDX_OK);
  const std::string text = pdxtest::readText(log);
  EXPECT_NE(text.find("Source: protected table, key " + hexLow(key) + " found from the data: header size 2048, "
                      "block size " + std::to_string(c.blockKiB * 1024)),
            std::string::npos);
  EXPECT_NE(text.find("so the table is written unprotected"), std::string::npos);
  PxRead repaired = pxtest::pxlibRead(run.table);
  ASSERT_EQ(repaired.failure, "");
  EXPECT_EQ(repaired.encryption, 0u);
  EXPECT_GE(wholeRecords(all, repaired.records) * 100, all.size() * 95);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, LostHeader,
                         testing::Values(LostCase{1, 400}, LostCase{2, 700}, LostCase{4, 3000}, LostCase{8, 3000},
                                         LostCase{16, 2000}, LostCase{32, 4000}));

// The header's sizes damaged but its key kept, or a template table that holds the key: the whole
// key is known, and the repaired table stays protected by it.
TEST(LostHeader, TheWholeKeyComesFromTheHeaderOrTheTemplate) {
  pxtest::PxEncoder enc;
  std::vector<Bytes> all;
  for (int i = 0; i < 900; ++i) all.push_back(record(enc, i, false));
  for (const bool fromTemplate : {false, true}) {
    SCOPED_TRACE(fromTemplate ? "template" : "header");
    ScratchDir dir;
    const std::string source = writeProtected(dir, "KEPT.DB", 2, all);
    ASSERT_NE(source, "");
    const uint32_t key = keyOf(source);
    Bytes bytes = pdxtest::readFile(source);
    if (fromTemplate) {
      pdxtest::writeFile(dir.file("TEMPLATE.DB"), bytes);
      std::fill(bytes.begin(), bytes.begin() + 2048, 0);
      pdxtest::setEnv("QLCMN_TEMPLATETABLE", dir.file("TEMPLATE.DB").c_str());
    } else {
      std::fill(bytes.begin(), bytes.begin() + 0x58, 0);  // the fixed part; the key lies after it
    }
    pdxtest::writeFile(source, bytes);
    const std::string log = dir.file("repair.log");
    pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"), log.c_str());
    pdxtest::setEnv("QLCMN_TEMPLATETABLE", nullptr);
    ASSERT_EQ(run.code, PDX_OK);
    char line[64];
    snprintf(line, sizeof line, "Source: protected table, key 0x%08x found from the data", key);
    EXPECT_NE(pdxtest::readText(log).find(line), std::string::npos);
    PxRead repaired = pxtest::pxlibRead(run.table);
    ASSERT_EQ(repaired.failure, "");
    EXPECT_EQ(repaired.encryption, key);
    EXPECT_EQ(keyOf(run.table), key);
    EXPECT_EQ(repaired.records, all);
  }
}

// Every real table with blocks, its blocks enciphered and its header zeroed: the key is found, and
// the repair writes what the repair of the same table with its header zeroed, unenciphered, writes.
TEST(LostHeader, RealTablesEncipheredGiveWhatTheirPlainCopiesGive) {
  size_t withBlocks = 0;
  for (const pdxtest::RealTable &real : pdxtest::realTables()) {
    const Bytes original = pdxtest::readFile(pdxtest::fixturePath(real.localPath));
    ASSERT_GT(original.size(), 6u);
    const uint32_t headerSize = original[2] | original[3] << 8, blockSize = (uint32_t)original[5] << 10;
    if (blockSize == 0 || original.size() < (size_t)headerSize + blockSize) continue;
    SCOPED_TRACE(real.localPath);
    ++withBlocks;
    Bytes tables[2];
    for (const bool enciphered : {false, true}) {
      Bytes b = original;
      uint32_t number = 1;
      for (size_t at = headerSize; enciphered && at + blockSize <= b.size(); at += blockSize)
        pdx::PdxCipher::encryptBlock(b.data() + at, blockSize, 0x6e25449au, number++);
      std::fill(b.begin(), b.begin() + headerSize, 0);
      ScratchDir dir;
      const std::string source = dir.file(pdxtest::baseNameOf(real.localPath));
      pdxtest::writeFile(source, b);
      const std::string log = dir.file("repair.log");
      pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"), log.c_str());
      if (enciphered) {
        EXPECT_NE(pdxtest::readText(log).find("key 0x....449a found from the data"), std::string::npos);
      }
      if (run.code == PDX_OK) tables[enciphered] = pdxtest::readFile(run.table);
    }
    EXPECT_TRUE(tables[0] == tables[1]) << "the repairs differ";
  }
  EXPECT_GT(withBlocks, 0u);
}

// A header that names a key which deciphers nothing, over blocks that no key makes a table of:
// the repair says the key is not found and writes nothing.
TEST(LostHeader, AKeyNotFoundWritesNothing) {
  pxtest::PxEncoder enc;
  std::vector<Bytes> all;
  for (int i = 0; i < 500; ++i) all.push_back(record(enc, i, false));
  ScratchDir dir;
  const std::string source = writeProtected(dir, "GONE.DB", 2, all);
  ASSERT_NE(source, "");
  Bytes bytes = pdxtest::readFile(source);
  bytes[0x05] = 0;  // the block size
  uint32_t noise = 12345;
  for (size_t i = 2048; i < bytes.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    bytes[i] = (uint8_t)(noise >> 16);
  }
  pdxtest::writeFile(source, bytes);
  const std::string log = dir.file("repair.log");
  pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"), log.c_str());
  EXPECT_EQ(run.code, PDX_ERR_BLOCK_SIZE);
  EXPECT_EQ(run.table, "");
  const std::string text = pdxtest::readText(log);
  EXPECT_NE(text.find("Source: protected table, key not found"), std::string::npos);
  EXPECT_EQ(text.find("header damaged"), std::string::npos);
}

// How many entries pxlib reads from a primary index, or its failure.
std::string pxlibIndexEntries(const std::string &path) {
  std::string out, failure;
  const bool ran = pxtest::runInChild(
      [&]() -> std::string {
        pxdoc_t *doc = PX_new();
        FILE *fp = fopen(path.c_str(), "rb");
        if (!doc || !fp || PX_open_fp(doc, fp) < 0) return "cannot open";
        if (PX_read_primary_index(doc) < 0) return "cannot read";
        return std::to_string(doc->px_indexdatalen) + " entries";
      },
      60, out, failure);
  return ran ? out : failure;
}

// A protected keyed table: its new primary index carries the key in its encryption word and has
// its blocks enciphered by it; deciphered, it is the index of the same table unprotected, and
// pxlib reads it.
TEST(ProtectedTable, ItsPrimaryIndexIsProtectedToo) {
  pxtest::PxEncoder enc;
  std::vector<Bytes> all;
  for (int i = 0; i < 800; ++i) all.push_back(record(enc, i, false));
  ScratchDir dirs[2];
  pdxtest::setEnv("QLCMN_KEYEDOUTPUT", "1");
  Bytes index[2];
  uint32_t key = 0;
  for (const bool protect : {false, true}) {
    PxTableLayout layout;
    layout.fields = fields();
    layout.blockKiB = 2;
    if (protect) layout.password = "secret";
    ScratchDir &dir = dirs[protect];
    const std::string source = dir.file("KEYED.DB");
    ASSERT_EQ(pxtest::pxlibWrite(source, layout, all), "");
    Bytes bytes = pdxtest::readFile(source);
    bytes[0x04] = 0;  // keyed, by the first field
    bytes[0x23] = 1;
    pdxtest::writeFile(source, bytes);
    if (protect) key = keyOf(source);
    pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"));
    ASSERT_EQ(run.code, PDX_OK);
    const std::string px = run.subfolder + "/KEYED.PX";
    ASSERT_TRUE(pdxtest::fileExists(px));
    index[protect] = pdxtest::readFile(px);
    const std::string read = pxlibIndexEntries(px);
    EXPECT_NE(read.find(" entries"), std::string::npos) << read;
  }
  pdxtest::setEnv("QLCMN_KEYEDOUTPUT", nullptr);
  Bytes &safe = index[1];
  ASSERT_EQ(safe.size(), index[0].size());
  ASSERT_GT(safe.size(), 2048u);
  EXPECT_EQ((uint32_t)safe[0x25] | (uint32_t)safe[0x26] << 8 | (uint32_t)safe[0x27] << 16 | (uint32_t)safe[0x28] << 24,
            key);
  const uint32_t headerSize = safe[2] | safe[3] << 8, blockSize = (uint32_t)safe[5] << 10;
  EXPECT_NE(0, memcmp(safe.data() + headerSize, index[0].data() + headerSize, blockSize));
  uint32_t number = 1;
  for (size_t at = headerSize; at + blockSize <= safe.size(); at += blockSize)
    pdx::PdxCipher::decryptBlock(safe.data() + at, blockSize, key, number++);
  for (int i = 0x25; i < 0x29; ++i) safe[i] = index[0][i];
  EXPECT_EQ(safe, index[0]);
}

}  // namespace
