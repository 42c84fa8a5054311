// Pass 1's last resort: a table whose only data block follows free blocks (a small table whose
// rows were deleted and entered again), which no majority of passing blocks can show.
#include <stdint.h>

#include "PdxLayout.h"
#include "PdxRecover.h"

namespace {

const uint32_t kSizes[] = {1024, 2048, 3072, 4096, 8192, 16384, 32768};
const uint32_t kWindowOffset = pdx::kHeaderImageSize;

bool freeWithin(const pdx::BlockHeader &h, uint32_t maxBlock) {
  return (h.lastRecordOffset & 0x8000) != 0 && h.next <= maxBlock && h.prev <= maxBlock;
}

}  // namespace

bool PdxRecover::findLoneBlockAfterFree(const uint8_t *window, uint32_t n, uint32_t &start, uint32_t &size,
                                        uint32_t &count) {
  for (uint32_t S : kSizes) {
    if (n / S < 2) break;
    // The window ends with a whole block, as a file of blocks does: the run begins within its
    // first S bytes, where the header ended.
    {
      const uint32_t o = n % S, nb = n / S;
      const uint32_t maxBlock = (o + kWindowOffset) / S + nb;
      if (!freeWithin(pdx::blockHeaderAt(window + o), maxBlock)) continue;
      // Every other block of the run free, but one: a whole chain of one block, linked to none.
      uint32_t lone = 0, loneCount = 0;
      bool fits = true;
      for (uint32_t k = 1; k < nb && fits; ++k) {
        const uint32_t p = o + k * S;
        const pdx::BlockHeader h = pdx::blockHeaderAt(window + p);
        if (freeWithin(h, maxBlock)) continue;
        fits = h.next == 0 && h.prev == 0 && h.lastRecordOffset < S && h.lastRecordOffset >= pdx::kBlockHeaderSize;
        lone = p;
        ++loneCount;
      }
      if (!fits || loneCount != 1 || lone == 0) continue;
      start = o;
      size = S;
      count = nb;
      return true;
    }
  }
  return false;
}
