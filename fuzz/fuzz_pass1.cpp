// libFuzzer target: pass 1 of the structure recovery (the block size and the run of data blocks)
// on an arbitrary scan window, behind a header that gives nothing. Whatever the bytes, pass 1
// ends, and a run it finds is one it could find: a block size of the format, at least one whole
// block from the run's first, and a number for that block whose blocks before it fit the file
// before it.
//
//   fuzz_pass1 -max_len=65536 CORPUS SEEDS/pass1
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>

#include "FuzzInputs.h"
#include "FuzzSupport.h"
#include "LLFile.h"
#include "PdxRecover.h"
#include "logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static LLFile *header = pdxfuzz::blankHeader("fuzz_pass1");
  const uint32_t n = (uint32_t)size;
  PdxRecover recover(header, nullptr, nullptr);
  const PdxBlockRun run = recover.processPass1(data, n);

  const uint32_t S = run.blockSize;
  if (S == 0) return 0;
  if (std::find(std::begin(pdxfuzz::kBlockSizes), std::end(pdxfuzz::kBlockSizes), S) == std::end(pdxfuzz::kBlockSizes))
    pdxfuzz::broken("block size %u", S);
  const uint32_t start = run.runStart;
  if (start >= n || (n - start) / S == 0) pdxfuzz::broken("run at %u of blocks of %u in %u bytes", start, S, n);
  if (run.blockCount != (n - start) / S)
    pdxfuzz::broken("%u blocks counted, %u fit", run.blockCount, (n - start) / S);
  const uint32_t F = run.firstNumber;
  if (F == 0 || (uint64_t)(F - 1) * S > (uint64_t)start + 2048)
    pdxfuzz::broken("the run's first block is numbered %u at %u", F, start);
  return 0;
}
