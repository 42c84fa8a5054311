// libFuzzer target: arbitrary bytes as a damaged table, analysed by the manager (passes 1 to 3)
// and written by the table writer, the source read from memory and both tables written into
// memory, with logging off: the whole repair without the file layer, fast enough to fuzz deep
// (fuzz_filerecover keeps the files, the driver and the log). Nothing may crash, read or write
// outside a buffer, hang or leak; the file layer's int codes are the one exception a repair may
// raise (the driver turns them into a result code). A table written is one that a reader sharing
// no code with the library (TableWalk.h) finds consistent: its chain numbered in file order,
// every block holding the records it declares, the header's counts those of the blocks; every
// record kept passes the value tests, and a lost-and-found table is consistent too.
//
//   fuzz_repair -max_len=65536 CORPUS SEEDS/repair
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FuzzSupport.h"
#include "PdxPDataManager.h"
#include "TableWalk.h"
#include "logger.h"

namespace {

void PDXDLL_CALL noStatus(const char *, int) {}
void PDXDLL_CALL noProgress(const char *, int, int) {}

void checkWritten(const char *path, const std::vector<uint8_t> &file, bool valuesPass) {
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
    if (!pdxtest::walkRecordSound(t.fields, t.records[i])) pdxfuzz::broken("record %u fails a value test", (unsigned)i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = (gLog().Disable(), true);
  (void)quiet;
  try {
    PdxPDataManager manager("IN.DB", data, (uint32_t)size, noStatus, noProgress);
    PdxTablesInMemory tables;
    if (manager.errorCode() == 0 && manager.writeRAW(tables) == 0) {
      checkWritten("the table", tables.table, true);
      if (manager.lostTable().empty() != tables.lost.empty())
        pdxfuzz::broken("lost-and-found table named %s, %u bytes", manager.lostTable().c_str(),
                        (unsigned)tables.lost.size());
      if (!tables.lost.empty()) checkWritten("the lost-and-found table", tables.lost, false);
    }
  } catch (int) {
  }
  return 0;
}
