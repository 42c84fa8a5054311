// libFuzzer target: arbitrary bytes as a damaged table, analysed by the manager (passes 1 to 3)
// and written by the table writer into a scratch folder, with logging off. Nothing may crash,
// read or write outside a buffer, hang or leak; the file layer's int codes are the one exception
// a repair may raise (the driver turns them into a result code). A table written is one that a
// reader sharing no code with the library (TableWalk.h) finds consistent: its chain numbered in
// file order, every block holding the records it declares, the header's counts those of the
// blocks; every record kept passes the value tests, and a lost-and-found table is consistent too.
//
//   fuzz_repair -max_len=65536 CORPUS SEEDS/repair
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "PdxPDataManager.h"
#include "TableWalk.h"
#include "logger.h"

namespace {

void PDXDLL_CALL noStatus(const char *, int) {}
void PDXDLL_CALL noProgress(const char *, int, int) {}

void checkWritten(const std::string &path, bool valuesPass) {
  const std::vector<uint8_t> file = pdxfuzz::readAll(path);
  const pdxtest::WalkedTable t = pdxtest::walkTable(file);
  if (!t.error.empty()) pdxfuzz::broken("%s: %s", path.c_str(), t.error.c_str());
  if (t.loops || t.beyondFileBlocks || t.cutOff) pdxfuzz::broken("%s: the chain loops, leaves the file or is cut", path.c_str());
  if (t.headerRecords != t.records.size())
    pdxfuzz::broken("%s: the header counts %u records, the blocks %u", path.c_str(), t.headerRecords,
                    (unsigned)t.records.size());
  const size_t blocks = (file.size() - t.headerSize) / t.blockSize();
  if ((file.size() - t.headerSize) % t.blockSize() || t.chain.size() != blocks || t.fileBlocks != blocks)
    pdxfuzz::broken("%s: %u blocks in the chain, %u in the file", path.c_str(), (unsigned)t.chain.size(),
                    (unsigned)blocks);
  for (size_t i = 0; i < t.chain.size(); ++i) {
    if (t.chain[i] != i + 1 || t.prevLinks[i] != i) pdxfuzz::broken("%s: block %u out of order", path.c_str(), (unsigned)i);
    if (t.held[i] == 0 || t.declared[i] != t.held[i] || !t.zeroTails[i])
      pdxfuzz::broken("%s: block %u holds other records than it declares", path.c_str(), t.chain[i]);
  }
  if (!valuesPass) return;
  for (size_t i = 0; i < t.records.size(); ++i)
    if (!pdxtest::walkRecordSound(t.fields, t.records[i])) pdxfuzz::broken("record %u fails a value test", (unsigned)i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = pdxfuzz::scratchFolder("fuzz_repair");
  static const bool quiet = (gLog().Disable(), true);
  (void)quiet;
  const std::string source = dir + "/IN.DB";
  const std::string output = dir + "/OUT.DB";
  pdxfuzz::writeAll(source, data, size);
  try {
    PdxPDataManager manager(source.c_str(), noStatus, noProgress);
    if (manager.errorCode() == 0 && manager.writeRAW(output.c_str()) == 0) {
      checkWritten(output, true);
      if (!manager.lostTable().empty()) checkWritten(manager.lostTable(), false);
    }
  } catch (int) {
  }
  unlink(output.c_str());
  pdxfuzz::removeTree(dir + "/lost");
  return 0;
}
