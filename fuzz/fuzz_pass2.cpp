// libFuzzer target: pass 2 of the structure recovery (the candidate record lengths) on an
// arbitrary scan window, over a block run that pass 1 could have left (FuzzInputs.h). Every
// candidate is a length whose record, after at least one other, ends inside a block; the list is
// bounded; the lengths it ranks are candidates.
//
//   fuzz_pass2 -max_len=65536 CORPUS SEEDS/pass2
#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "FuzzInputs.h"
#include "FuzzSupport.h"
#include "LLFile.h"
#include "PdxRecover.h"
#include "logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static LLFile *header = pdxfuzz::blankHeader("fuzz_pass2");
  pdxfuzz::Geometry g;
  const uint8_t *window = nullptr;
  uint32_t n = 0;
  PdxRecover recover(header, nullptr, nullptr);
  if (!pdxfuzz::runPass2(recover, data, size, g, window, n)) return -1;

  const std::vector<uint32_t> &candidates = recover.recordLengths().candidates;
  if (candidates.size() > PdxRecover::kMaxDivisors + 1) pdxfuzz::broken("%u candidates", (unsigned)candidates.size());
  for (uint32_t d : candidates)
    if (d == 0 || (uint64_t)d + 6 > g.blockSize) pdxfuzz::broken("candidate %u in blocks of %u", d, g.blockSize);
  for (uint32_t d : recover.recordLengths().ranked)
    if (std::find(candidates.begin(), candidates.end(), d) == candidates.end())
      pdxfuzz::broken("ranked length %u is no candidate", d);
  return 0;
}
