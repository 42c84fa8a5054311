// libFuzzer target: arbitrary bytes as a damaged table, with or without a memo file and a
// validity-check file beside it (FuzzInputs.h), repaired through the exported entry as a host
// would call it, with a log file. Nothing may crash or leave the entry as an exception; every
// call ends with a result code a damaged table may give, and the source and its siblings are
// byte for byte what they were.
//
//   fuzz_filerecover -max_len=65536 CORPUS SEEDS/filerecover
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "FuzzInputs.h"
#include "FuzzSupport.h"
#include "pdxdll.h"

namespace {

bool documented(int rc) {
  return rc == PDX_OK || rc == PDX_ERR_BLOCK_SIZE || rc == PDX_ERR_WRITE || rc == PDX_ERR_READ;
}

void expectUnchanged(const std::string &path, const std::vector<uint8_t> &bytes) {
  if (pdxtest::readFile(path) != bytes) pdxfuzz::broken("%s has changed", path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = pdxfuzz::scratchFolder("fuzz_filerecover");
  static const volatile unsigned char noBreak = 0;
  SetBreakFlag(&noBreak);
  const std::string source = dir + "/IN.DB", memo = dir + "/IN.MB", val = dir + "/IN.VAL";
  const std::string out = dir + "/out", log = dir + "/repair.log";
  const pdxfuzz::TableWithSiblings input = pdxfuzz::splitSiblings(data, size);
  pdxtest::writeFile(source, input.table);
  if (input.hasMemo) pdxtest::writeFile(memo, input.memo);
  if (input.hasVal) pdxtest::writeFile(val, input.val);

  const int rc = FileRecover(source.c_str(), out.c_str(), 0, nullptr, nullptr, 0, log.c_str());
  if (!documented(rc)) pdxfuzz::broken("FileRecover returned %d", rc);
  expectUnchanged(source, input.table);
  if (input.hasMemo) expectUnchanged(memo, input.memo);
  if (input.hasVal) expectUnchanged(val, input.val);

  pdxtest::removeTree(out);
  unlink(log.c_str());
  unlink(memo.c_str());
  unlink(val.c_str());
  return 0;
}
