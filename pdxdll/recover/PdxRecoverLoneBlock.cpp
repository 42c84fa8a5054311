// Pass 1's last resort: a table whose only data block follows free blocks and ends the file (a
// small table whose rows were deleted and entered again), which no majority of passing blocks can
// show.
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
    const uint32_t o = n % S, nb = n / S;
    const uint32_t maxBlock = (o + kWindowOffset) / S + nb;
    if (!freeWithin(pdx::blockHeaderAt(window + o), maxBlock)) continue;
    // Every block free but the last, a whole chain of one block linked to none: the later passes
    // read a chain's end at the window's end only.
    bool fits = true;
    for (uint32_t k = 1; k + 1 < nb && fits; ++k) fits = freeWithin(pdx::blockHeaderAt(window + o + k * S), maxBlock);
    const pdx::BlockHeader last = pdx::blockHeaderAt(window + o + (nb - 1) * S);
    if (!fits || last.next != 0 || last.prev != 0 || last.lastRecordOffset >= S ||
        last.lastRecordOffset < pdx::kBlockHeaderSize)
      continue;
    start = o;
    size = S;
    count = nb;
    return true;
  }
  return false;
}
