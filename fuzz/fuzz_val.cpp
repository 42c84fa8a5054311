// libFuzzer target: arbitrary bytes as an old validity-check file. Every section is read and the
// file is written anew from what was read (with no table to check it against, the writer is
// called directly), with logging off. Nothing may crash, read or write outside a buffer, hang or
// leak; a file written begins with the 53-byte header and places its field table where the
// header says.
//
//   fuzz_val -max_len=65536 SEEDS/val
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "FuzzSupport.h"
#include "PdxVALRecover.h"
#include "logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = pdxfuzz::scratchFolder("fuzz_val");
  // No user's settings file is read: the table path comes from the old file.
  static const bool quiet = (gLog().Disable(), setenv("XDG_CONFIG_HOME", dir.c_str(), 1), true);
  (void)quiet;
  const std::string output = dir + "/OUT.VAL";
  if (size > 0xFFFFFFFFu) return 0;
  // The old file is read from memory, by the same readers as from a file.
  PdxVALRecover val;
  if (val.openVAL(data, (uint32_t)size) == 0) {
    if (val.validate()) pdxfuzz::broken("a file validates against no table");
    if (val.writeVAL(output.c_str()) == 0) {
      const std::vector<uint8_t> written = pdxtest::readFile(output);
      const size_t table = written.size() >= 15 ? (size_t)(written[9] | (written[10] << 8)) : 0;
      if (written.size() < PdxVALRecover::kHeaderSize || table < PdxVALRecover::kHeaderSize ||
          table + 6 + PdxVALRecover::kPathBlockSize > written.size())
        pdxfuzz::broken("the new file's field table does not lie where its header says");
      // Rules kept lie between the checks and the field table, and read back whole.
      const size_t rules = written.size() >= 15 ? (size_t)(written[13] | (written[14] << 8)) : 0;
      if (rules != 0) {
        if (rules < PdxVALRecover::kHeaderSize || rules + 4 > table) pdxfuzz::broken("the rules lie outside their place");
        PdxVALRecover again;
        if (again.openVAL(written.data(), (uint32_t)written.size()) != 0 || !again.referencesKept() ||
            again.references().size() > val.references().size() || again.trailing().size() != val.trailing().size())
          pdxfuzz::broken("the rules written do not read back");
      }
    }
  }
  remove(output.c_str());
  return 0;
}
