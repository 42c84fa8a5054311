// Pass 1's last resort: a table whose few data blocks lie among free blocks (a small table whose
// rows were deleted and entered again), which no majority of passing blocks can show.
#include <stdint.h>

#include <vector>

#include "PdxLayout.h"
#include "PdxRecover.h"

namespace {

const uint32_t kSizes[] = {1024, 2048, 3072, 4096, 8192, 16384, 32768};
const uint32_t kWindowOffset = pdx::kHeaderImageSize;
// The most data blocks a run of free blocks may hold: beyond them the majority search holds.
const uint32_t kMostDataBlocks = 4;
// Bytes after a block's header that a block of one record holds its record in.
const uint32_t kRecordProbe = 64;

bool freeWithin(const pdx::BlockHeader &h, uint32_t maxBlock) {
  return (h.lastRecordOffset & 0x8000) != 0 && h.next <= maxBlock && h.prev <= maxBlock;
}

// A block that may hold records: a last-record offset inside the block, of two records or more,
// or of one record that is not blank.
bool holdsRecords(const uint8_t *block, uint32_t S) {
  const pdx::BlockHeader h = pdx::blockHeaderAt(block);
  if (h.lastRecordOffset >= S) return false;
  if (h.lastRecordOffset >= pdx::kBlockHeaderSize) return true;
  if (h.lastRecordOffset != 0) return false;
  for (uint32_t i = pdx::kBlockHeaderSize; i < pdx::kBlockHeaderSize + kRecordProbe && i < S; ++i)
    if (block[i]) return true;
  return false;
}

// The data blocks' links make one chain when its blocks are numbered from before + 1 on: each
// link names a data block that links back, one block begins it and one ends it.
bool oneChain(const uint8_t *window, uint32_t o, uint32_t S, const std::vector<uint32_t> &data, uint32_t before) {
  uint32_t starts = 0, ends = 0;
  for (uint32_t k : data) {
    const pdx::BlockHeader h = pdx::blockHeaderAt(window + o + k * S);
    const uint32_t own = before + k + 1;
    starts += h.prev == 0;
    ends += h.next == 0;
    for (const uint16_t link : {h.next, h.prev}) {
      if (link == 0) continue;
      if (link <= before || link == own) return false;
      const uint32_t m = link - before - 1;
      bool named = false;
      for (uint32_t d : data) named = named || d == m;
      if (!named) return false;
      const pdx::BlockHeader other = pdx::blockHeaderAt(window + o + m * S);
      if ((link == h.next ? other.prev : other.next) != own) return false;
    }
  }
  return starts == 1 && ends == 1;
}

// A block emptied of its records keeps a last-record offset of minus the record length: the free
// blocks agree on one, and every data block's last record lies at a multiple of it.
bool freeOffsetsAgree(const uint8_t *window, uint32_t o, uint32_t S, uint32_t nb, const std::vector<uint32_t> &data) {
  uint32_t freeOffset = 0;
  for (uint32_t k = 0, d = 0; k < nb; ++k) {
    if (d < data.size() && data[d] == k) {
      ++d;
      continue;
    }
    const uint32_t last = pdx::blockHeaderAt(window + o + k * S).lastRecordOffset;
    if (freeOffset != 0 && last != freeOffset) return false;
    freeOffset = last;
  }
  const uint32_t length = 0x10000 - freeOffset;
  if (length + pdx::kBlockHeaderSize > S) return false;
  for (uint32_t k : data)
    if (pdx::blockHeaderAt(window + o + k * S).lastRecordOffset % length != 0) return false;
  return true;
}

// The window from o as nb blocks of size S: every block free but a few that hold records and
// link into one chain; at least as many free blocks as data blocks. The chain's last block is
// kept in chainEnd.
bool freeRunWithChain(const uint8_t *window, uint32_t o, uint32_t S, uint32_t nb, uint32_t &chainEnd) {
  const uint32_t blocksBefore = (o + kWindowOffset) / S, maxBlock = blocksBefore + nb;
  std::vector<uint32_t> data;
  for (uint32_t k = 0; k < nb; ++k) {
    const uint8_t *block = window + o + k * S;
    if (freeWithin(pdx::blockHeaderAt(block), maxBlock)) continue;
    if (data.size() == kMostDataBlocks || !holdsRecords(block, S)) return false;
    data.push_back(k);
  }
  if (data.empty() || 2 * data.size() > nb) return false;
  // One block of two records or more that ends the window after free ones rests on its place
  // too (a chain's end lies at the run's end); any other shape needs the offsets to agree.
  const bool lastAfterFree =
      data.size() == 1 && data[0] == nb - 1 && pdx::blockHeaderAt(window + o + data[0] * S).lastRecordOffset != 0;
  if (!lastAfterFree && !freeOffsetsAgree(window, o, S, nb, data)) return false;
  for (uint32_t k : data)
    if (pdx::blockHeaderAt(window + o + k * S).next == 0) chainEnd = o + k * S;
  // The blocks before the window are not known: any count of them that the window's start
  // leaves room for may number the chain.
  for (uint32_t before = 0; before <= blocksBefore; ++before)
    if (oneChain(window, o, S, data, before)) return true;
  return false;
}

}  // namespace

bool PdxRecover::findChainAmongFree(const uint8_t *window, uint32_t n, PdxBlockRun &run) {
  for (uint32_t S : kSizes) {
    if (n / S < 2) break;
    // The window ends with a whole block, as a file of blocks does: the run begins within its
    // first S bytes, where the header ended.
    const uint32_t o = n % S, nb = n / S;
    uint32_t chainEnd = UINT32_MAX;
    if (!freeRunWithChain(window, o, S, nb, chainEnd)) continue;
    run.runStart = o;
    run.blockSize = S;
    run.blockCount = nb;
    // The run's last block passes with a next of 0 as it is.
    run.chainEndAt = chainEnd + S == n ? UINT32_MAX : chainEnd;
    return true;
  }
  return false;
}
