// The memo files of protected tables: tables that pxlib writes with a password, their memo file
// (which pxlib cannot write) built here and enciphered by pxlib's own cipher, give every value
// back through pxlib, from the repaired memo file deciphered by pxlib. Every real table with memo fields and a memo file, its
// blocks and its memo file enciphered by pxlib's own cipher with a key in its header. Healthy, the
// repair reads the memo file deciphered, checks and rewrites it as for a plain table, and
// enciphers the new one by the same key: deciphered by pxlib, the table and its memo file are
// those the repair of the plain copy writes. With the header zeroed, the key's high half is lost
// and the table is written unprotected: its memo file is written plain, the same bytes as the
// repair of the plain copy with its header zeroed writes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PxlibBlobs.h"
#include "PxlibSupport.h"
#include "RealTables.h"
#include "RepairRun.h"
#include "SiblingWriters.h"
#include "TableWalk.h"
#include "TestSupport.h"

// pxlib's cipher (exported by the library, not declared in its header).
extern "C" {
void px_encrypt_db_block(unsigned char *src, unsigned char *dest, unsigned long encryption, unsigned long blocksize,
                         unsigned long blockno);
void px_decrypt_db_block(unsigned char *src, unsigned char *dest, unsigned long encryption, unsigned long blocksize,
                         unsigned long blockno);
void px_encrypt_mb_block(unsigned char *src, unsigned char *dest, unsigned long encryption, unsigned long blocksize);
void px_decrypt_mb_block(unsigned char *src, unsigned char *dest, unsigned long encryption, unsigned long blocksize);
}

using pdxtest::Bytes;
using pdxtest::RealTable;

namespace {

const uint32_t kKey = 0x6e25449au;

std::string memoOf(const RealTable &t) {
  for (const std::string &s : t.siblings)
    if (s.size() > 3 && (s.substr(s.size() - 3) == ".MB" || s.substr(s.size() - 3) == ".mb")) return s;
  return std::string();
}

bool hasMemoFields(const Bytes &table) {
  const pdxtest::WalkedTable w = pdxtest::walkTable(table);
  return std::any_of(w.fields.begin(), w.fields.end(),
                     [](const pdxtest::WalkedField &f) { return pdxtest::walkHoldsMemo(f.type); });
}

uint32_t headerSizeOf(const Bytes &t) { return (uint32_t)(t[2] | t[3] << 8); }
uint32_t blockSizeOf(const Bytes &t) { return (uint32_t)t[5] << 10; }

void putKey(Bytes &t, uint32_t key) {
  const bool old = t[0x39] == 3 || t[0x39] == 4;
  const size_t at = old ? 0x25 : 0x5c;
  for (int i = 0; i < 4; ++i) t[at + i] = (uint8_t)(key >> (8 * i));
  if (!old) {
    const uint32_t mark = 0xFF00FF00u;
    for (int i = 0; i < 4; ++i) t[0x25 + i] = (uint8_t)(mark >> (8 * i));
  }
}

// Every whole block after the header through pxlib's cipher, block 1 first.
void cipherBlocks(Bytes &t, uint32_t headerSize, uint32_t blockSize, bool encipher) {
  unsigned long number = 1;
  for (size_t at = headerSize; at + blockSize <= t.size(); at += blockSize, ++number) {
    if (encipher) {
      px_encrypt_db_block(t.data() + at, t.data() + at, kKey, blockSize, number);
    } else {
      px_decrypt_db_block(t.data() + at, t.data() + at, kKey, blockSize, number);
    }
  }
}

void cipherMemo(Bytes &m, bool encipher) {
  const unsigned long whole = (unsigned long)(m.size() / 256 * 256);
  if (encipher) {
    px_encrypt_mb_block(m.data(), m.data(), kKey, whole);
  } else {
    px_decrypt_mb_block(m.data(), m.data(), kKey, whole);
  }
}

// The repaired table and memo file of a table and its memo file, with the log.
struct Repaired {
  int code = -1;
  Bytes table, memo;
  std::string log;
};

Repaired repair(const std::string &name, const Bytes &table, const std::string &memoName, const Bytes &memo) {
  pdxtest::ScratchDir dir;
  const std::string source = dir.file(name);
  pdxtest::writeFile(source, table);
  pdxtest::writeFile(dir.file(memoName), memo);
  const std::string log = dir.file("repair.log");
  const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"), log.c_str());
  Repaired r;
  r.code = run.code;
  r.log = pdxtest::readText(log);
  if (run.code != PDX_OK) return r;
  r.table = pdxtest::readFile(run.table);
  const std::string written = run.subfolder + pdxtest::sep() + memoName;
  if (pdxtest::fileExists(written)) r.memo = pdxtest::readFile(written);
  return r;
}

// The log's memo counts ("Memo: <w> values kept whole, <c> cut, <l> lost"), or empty.
std::string memoCounts(const std::string &log) {
  const size_t at = log.find("| Memo: ");
  if (at == std::string::npos) return std::string();
  const size_t end = log.find('\n', at);
  std::string line = log.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line.find("values kept whole") == std::string::npos ? std::string() : line;
}

struct MemoTable {
  const RealTable *real;
  std::string name, memoName;
  Bytes table, memo;
};

std::vector<MemoTable> memoTables() {
  std::vector<MemoTable> out;
  for (const RealTable &real : pdxtest::realTables()) {
    const std::string memoName = memoOf(real);
    if (memoName.empty()) continue;
    MemoTable m{&real, pdxtest::baseNameOf(real.localPath), memoName,
                pdxtest::readFile(pdxtest::fixturePath(real.localPath)),
                pdxtest::readFile(pdxtest::fixturePath(pdxtest::folderOf(real.localPath) + memoName))};
    if (m.table.size() < 0x60 || !hasMemoFields(m.table)) continue;
    const uint32_t blockSize = blockSizeOf(m.table);
    if (blockSize == 0 || m.table.size() < (size_t)headerSizeOf(m.table) + blockSize) continue;
    out.push_back(m);
  }
  return out;
}

TEST(ProtectedMemo, AHealthyTablesMemoFileIsRewrittenAndStaysProtected) {
  const std::vector<MemoTable> tables = memoTables();
  ASSERT_FALSE(tables.empty());
  for (const MemoTable &m : tables) {
    SCOPED_TRACE(m.real->localPath);
    Bytes safeTable = m.table, safeMemo = m.memo;
    putKey(safeTable, kKey);
    cipherBlocks(safeTable, headerSizeOf(safeTable), blockSizeOf(safeTable), true);
    cipherMemo(safeMemo, true);
    Repaired plain = repair(m.name, m.table, m.memoName, m.memo);
    Repaired safe = repair(m.name, safeTable, m.memoName, safeMemo);
    ASSERT_EQ(plain.code, PDX_OK);
    ASSERT_EQ(safe.code, PDX_OK);
    char line[64];
    snprintf(line, sizeof line, "Source: protected table, key 0x%08x", kKey);
    EXPECT_NE(safe.log.find(line), std::string::npos);
    EXPECT_NE(memoCounts(safe.log), "");
    EXPECT_EQ(memoCounts(safe.log), memoCounts(plain.log));
    ASSERT_FALSE(plain.memo.empty());
    ASSERT_EQ(safe.memo.size(), plain.memo.size());
    EXPECT_NE(safe.memo, plain.memo) << "the memo file is written plain";
    // Deciphered by pxlib, the protected repair is the plain one with the key in its header.
    cipherMemo(safe.memo, false);
    EXPECT_TRUE(safe.memo == plain.memo) << "the memo files differ";
    ASSERT_EQ(safe.table.size(), plain.table.size());
    ASSERT_GT(safe.table.size(), 0x60u);
    cipherBlocks(safe.table, headerSizeOf(safe.table), blockSizeOf(safe.table), false);
    putKey(plain.table, kKey);
    EXPECT_TRUE(safe.table == plain.table) << "the tables differ";
  }
}

// A table whose rebuilt layout finds its memo fields has its memo file rewritten plain; one whose
// layout does not has it copied deciphered.
TEST(ProtectedMemo, ALostKeysMemoFileIsWrittenPlain) {
  size_t rewritten = 0;
  for (const MemoTable &m : memoTables()) {
    SCOPED_TRACE(m.real->localPath);
    const uint32_t headerSize = headerSizeOf(m.table), blockSize = blockSizeOf(m.table);
    Bytes plainTable = m.table, safeTable = m.table, safeMemo = m.memo;
    cipherBlocks(safeTable, headerSize, blockSize, true);
    cipherMemo(safeMemo, true);
    std::fill(plainTable.begin(), plainTable.begin() + headerSize, 0);
    std::fill(safeTable.begin(), safeTable.begin() + headerSize, 0);
    const Repaired plain = repair(m.name, plainTable, m.memoName, m.memo);
    const Repaired safe = repair(m.name, safeTable, m.memoName, safeMemo);
    EXPECT_NE(safe.log.find("key 0x....449a found from the data"), std::string::npos);
    EXPECT_NE(safe.log.find("so the table is written unprotected"), std::string::npos);
    EXPECT_EQ(safe.code, plain.code);
    if (plain.code != PDX_OK) continue;
    EXPECT_EQ(memoCounts(safe.log), memoCounts(plain.log));
    if (!memoCounts(safe.log).empty()) ++rewritten;
    EXPECT_TRUE(safe.table == plain.table) << "the tables differ";
    EXPECT_TRUE(safe.memo == plain.memo) << "the memo files differ";
  }
  EXPECT_GT(rewritten, 0u);
}

// A table pxlib writes protected, in blocks of 1 and 4 KiB, with a memo field whose values its
// memo file holds (small and large ones, and blank ones).
TEST(ProtectedMemo, APxlibTablesValuesComeBackProtected) {
  for (const int blockKiB : {1, 4}) {
    SCOPED_TRACE(blockKiB);
    pxtest::PxTableLayout layout;
    layout.fields = {{"Name", pxfAlpha, 16, 0}, {"Note", pxfMemoBLOb, 20, 0}};
    layout.blockKiB = blockKiB;
    layout.password = "secret";
    pxtest::PxEncoder enc;
    pdxtest::MemoFileBuilder memo;
    std::vector<Bytes> records;
    std::vector<std::string> notes;
    for (int i = 0; i < 300; ++i) {
      Bytes rec(36, 0);
      enc.alpha(rec.data(), 16, "name " + std::to_string(i));
      // Record 150's value is larger than the memo reader's window, and read alone.
      const size_t length = i == 150 ? 300000 : (size_t)(i * 37 % 5000);
      notes.push_back(i % 7 == 3 ? std::string() : "note " + std::to_string(i) + std::string(length, 'x'));
      const Bytes field = memo.addText(notes.back(), 20);
      std::copy(field.begin(), field.end(), rec.begin() + 16);
      records.push_back(rec);
    }
    pdxtest::ScratchDir dir;
    const std::string source = dir.file("NOTES.DB");
    ASSERT_EQ(pxtest::pxlibWrite(source, layout, records), "");
    Bytes safeMemo = memo.bytes();
    cipherMemo(safeMemo, true);
    pdxtest::writeFile(dir.file("NOTES.MB"), safeMemo);
    const std::string log = dir.file("repair.log");
    const pdxtest::RepairRun run = pdxtest::runRepair(source, dir.file("out"), log.c_str());
    ASSERT_EQ(run.code, PDX_OK);
    const size_t held = (size_t)std::count_if(notes.begin(), notes.end(), [](const std::string &n) { return !n.empty(); });
    EXPECT_EQ(memoCounts(pdxtest::readText(log)), std::to_string(held) + " values kept whole, 0 cut, 0 lost");
    const pxtest::PxRead repaired = pxtest::pxlibRead(run.table);
    ASSERT_EQ(repaired.failure, "");
    EXPECT_NE(repaired.encryption, 0u);
    ASSERT_EQ(repaired.records.size(), records.size());
    Bytes written = pdxtest::readFile(run.subfolder + pdxtest::sep() + "NOTES.MB");
    cipherMemo(written, false);
    const std::string plain = dir.file("PLAIN.MB");
    pdxtest::writeFile(plain, written);
    const pxtest::PxBlobs values = pxtest::pxlibReadBlobs(plain, repaired.fields, repaired.records);
    ASSERT_EQ(values.failure, "");
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(values.values[i][1].bytes, notes[i]) << "record " << i;
    }
  }
}

}  // namespace
