// libFuzzer target: arbitrary bytes as a damaged table, analysed by the manager (passes 1 to 3)
// and written by the table writer, the source read from memory and both tables written into
// memory, with logging off: the whole repair without the file layer, fast enough to fuzz deep
// (fuzz_filerecover keeps the files, the driver and the log). Nothing may crash, read or write
// outside a buffer, hang or leak; the file layer's int codes are the one exception a repair may
// raise (the driver turns them into a result code). A table written is one that a reader sharing
// no code with the library (TableWalk.h) finds consistent: its chain numbered in file order,
// every block holding the records it declares, the header's counts those of the blocks; every
// record kept passes the value tests, and a lost-and-found table is consistent too. An input
// whose last byte is odd is repaired with keyed output on: a table written keyed has its records
// in strict key order and an index that reads back naming exactly its blocks. One whose last
// byte has bit 1 set is repaired with the setting StrictDates on: its dates kept are of the years
// 1500 to 2500. One whose last byte has bit 2 set is repaired with the setting DeletedRecords
// on: a table of deleted records is consistent, its records pass the value tests, and none of
// them is a record of the table. A table written protected (an input whose header names a key
// that its blocks agree with) is read with its blocks deciphered.
//
//   fuzz_repair -max_len=65536 CORPUS SEEDS/repair
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "PdxCipher.h"
#include "PdxKeyOrder.h"
#include "PdxPDataManager.h"
#include "PdxWitness.h"
#include "TableWalk.h"
#include "logger.h"
#include "platform.h"

namespace {

void PDXDLL_CALL noStatus(const char *, int) {}
void PDXDLL_CALL noProgress(const char *, int, int) {}

// A written table with its blocks deciphered when its header names a key (the writer's version
// keeps it at 0x5C).
std::vector<uint8_t> plainOf(const std::vector<uint8_t> &table) {
  std::vector<uint8_t> plain(table);
  if (plain.size() < 0x60) return plain;
  const uint32_t key = plain[0x5C] | plain[0x5D] << 8 | plain[0x5E] << 16 | (uint32_t)plain[0x5F] << 24;
  const uint32_t headerSize = plain[2] | plain[3] << 8, blockSize = (uint32_t)plain[5] << 10;
  if (key == 0 || blockSize == 0) return plain;
  uint32_t number = 1;
  for (size_t at = headerSize; at + blockSize <= plain.size(); at += blockSize)
    pdx::PdxCipher::decryptBlock(plain.data() + at, blockSize, key, number++);
  return plain;
}

void checkWritten(const char *path, const std::vector<uint8_t> &written, bool valuesPass, bool strictDates) {
  const std::vector<uint8_t> file = plainOf(written);
  const pdxtest::WalkedTable t = pdxtest::walkTable(file);
  if (!t.error.empty()) pdxfuzz::broken("%s: %s", path, t.error.c_str());
  if (t.loops || t.beyondFileBlocks || t.cutOff) pdxfuzz::broken("%s: the chain loops, leaves the file or is cut", path);
  if (t.headerRecords != t.records.size())
    pdxfuzz::broken("%s: the header counts %u records, the blocks %u", path, t.headerRecords,
                    (unsigned)t.records.size());
  const size_t blocks = (file.size() - t.headerSize) / t.blockSize();
  if ((file.size() - t.headerSize) % t.blockSize() || t.chain.size() != blocks || t.fileBlocks != blocks)
    pdxfuzz::broken("%s: %u blocks in the chain, %u in the file", path, (unsigned)t.chain.size(),
                    (unsigned)blocks);
  for (size_t i = 0; i < t.chain.size(); ++i) {
    if (t.chain[i] != i + 1 || t.prevLinks[i] != i) pdxfuzz::broken("%s: block %u out of order", path, (unsigned)i);
    if (t.held[i] == 0 || t.declared[i] != t.held[i] || !t.zeroTails[i])
      pdxfuzz::broken("%s: block %u holds other records than it declares", path, t.chain[i]);
  }
  if (!valuesPass) return;
  for (size_t i = 0; i < t.records.size(); ++i)
    if (!pdxtest::walkRecordSound(t.fields, t.records[i], strictDates))
      pdxfuzz::broken("record %u fails a value test", (unsigned)i);
}

// A table written keyed: its records in strict key order, its index naming its blocks.
void checkKeyed(const PdxPDataManager &manager, const std::vector<uint8_t> &written,
                const std::vector<uint8_t> &index) {
  const std::vector<uint8_t> table = plainOf(written);
  if (table.size() < 0x78 || table[0x04] != 0) {
    if (!index.empty()) pdxfuzz::broken("an index for a table without a key");
    return;
  }
  const pdxtest::WalkedTable t = pdxtest::walkTable(table);
  const uint32_t k = table[0x23] | (table[0x24] << 8);
  const size_t sortAt = 0x58 + (size_t)(table[0x6E] | (table[0x6F] << 8));
  std::string sortOrder;
  for (size_t i = sortAt; i < table.size() && table[i] != 0 && sortOrder.size() < 32; ++i) sortOrder += (char)table[i];
  const PdxKeyOrder order = PdxKeyOrder::forTable(manager.fields(), k, t.recordSize, sortOrder,
                                                  (uint16_t)(table[0x6A] | (table[0x6B] << 8)));
  for (size_t i = 1; i < t.records.size(); ++i)
    if (order.compare(t.records[i - 1].data(), t.records[i].data()) >= 0)
      pdxfuzz::broken("keyed table: record %u does not sort after the one before it", (unsigned)i);
  std::vector<uint8_t> own(index);
  own.push_back(0);
  PdxSchemaWitness w;
  std::string why;
  if (!pdxReadIndex(own.data(), (uint32_t)index.size(), w, why))
    pdxfuzz::broken("keyed table: its index: %s", why.c_str());
  if (w.blocks.size() != t.chain.size())
    pdxfuzz::broken("keyed table: the index names %u blocks, the chain has %u", (unsigned)w.blocks.size(),
                    (unsigned)t.chain.size());
  size_t first = 0;  // the block's first record
  for (size_t b = 0; b < t.chain.size() && b < w.blocks.size(); first += t.declared[b], ++b) {
    const PdxSchemaWitness::BlockEntry &e = w.blocks[b];
    const std::vector<uint8_t> &r = t.records[first];
    if (e.block != t.chain[b] || e.records != t.declared[b] || e.firstKey.size() > r.size() ||
        !std::equal(e.firstKey.begin(), e.firstKey.end(), r.begin()))
      pdxfuzz::broken("keyed table: the index's entry %u is not block %u", (unsigned)b, t.chain[b]);
  }
}

// A table of deleted records: consistent, its records sound and none of them the table's.
void checkDeleted(const std::vector<uint8_t> &table, const std::vector<uint8_t> &deleted, bool strictDates) {
  if (!PdxTableWriter::deletedRecordsWanted()) pdxfuzz::broken("deleted records with the setting off");
  checkWritten("the table of deleted records", deleted, true, strictDates);
  const pdxtest::WalkedTable t = pdxtest::walkTable(plainOf(table)), d = pdxtest::walkTable(plainOf(deleted));
  std::set<std::vector<uint8_t>> live(t.records.begin(), t.records.end()), seen;
  for (size_t i = 0; i < d.records.size(); ++i) {
    if (live.count(d.records[i])) pdxfuzz::broken("deleted record %u is a record of the table", (unsigned)i);
    if (!seen.insert(d.records[i]).second) pdxfuzz::broken("deleted record %u repeats another", (unsigned)i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = (gLog().Disable(), true);
  (void)quiet;
  const bool keyed = size > 0 && (data[size - 1] & 1);
  SetEnvironmentVariableA("QLCMN_KEYEDOUTPUT", keyed ? "1" : nullptr);
  SetEnvironmentVariableA("QLCMN_STRICTDATES", size > 0 && (data[size - 1] & 2) ? "1" : nullptr);
  SetEnvironmentVariableA("QLCMN_DELETEDRECORDS", size > 0 && (data[size - 1] & 4) ? "1" : nullptr);
  // The values are checked by the test the library applies: where no settings library lies
  // beside the program, it reads no setting and keeps the wide date test.
  const bool strict = PdxTableWriter::strictDatesWanted();
  try {
    PdxPDataManager manager("IN.DB", data, (uint32_t)size, noStatus, noProgress);
    PdxTablesInMemory tables;
    if (manager.errorCode() == 0 && manager.writeRAW(tables) == 0) {
      checkWritten("the table", tables.table, true, strict);
      if (manager.written().lostTable.empty() != tables.lost.empty())
        pdxfuzz::broken("lost-and-found table named %s, %u bytes", manager.written().lostTable.c_str(),
                        (unsigned)tables.lost.size());
      if (!tables.lost.empty()) checkWritten("the lost-and-found table", tables.lost, false, strict);
      if (!tables.deleted.empty()) checkDeleted(tables.table, tables.deleted, strict);
      if (keyed) checkKeyed(manager, tables.table, tables.index);
      if (!keyed && !tables.index.empty()) pdxfuzz::broken("an index with keyed output off");
    }
  } catch (int) {
  }
  return 0;
}
