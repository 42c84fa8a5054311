// The numbering of a rebuilt header's block run: the run's first block numbered from its
// neighbours' links, and the block the chain begins with.
#include <vector>

#include "LLFile.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "PdxScanWindow.h"
#include "logger.h"

using namespace pdxscan;

namespace {

// Blocks whose links are compared when the run's first block is numbered.
const uint32_t kNumberingBlocks = 256;
// The fixed fields of the shortest header a table can have (version 3); no block starts before.
const uint32_t kSmallestHeader = 0x58;

}  // namespace

void PdxRecover::numberBlocks(const uint8_t *window, uint32_t n) {
  const uint32_t S = blockSize_;
  dataStart_ = blockRunStart_;
  chainStart_ = 1;
  slotsBeforeData_ = 0;
  const int64_t R = (int64_t)blockRunStart_ - (int64_t)kScanWindowOffset;
  if (S == 0 || R < 0) return;

  // The run's blocks in the window, as (next, prev) of those that pass their header test.
  struct Links {
    bool ok;
    uint16_t next, prev;
  };
  std::vector<Links> run;
  for (uint64_t p = (uint64_t)R; p + pdx::kBlockHeaderSize <= n && run.size() < kNumberingBlocks; p += S) {
    const BlockHeader h = blockHeaderAt(window, (uint32_t)p);
    const bool ok = h.lastRecordOffset < S && (h.next != 0 || h.prev != 0);
    run.push_back(Links{ok, h.next, h.prev});
  }
  // A numbering F (the run's first block is block F) is confirmed by every pair of blocks of the
  // run that link to each other under it: j's next is m and m's prev is j. A block before the
  // run that the run's first block names as its prev confirms it too when it names that block
  // as its next (a short table may have a single block in the window).
  auto agreement = [&](uint32_t F) {
    uint32_t agree = 0;
    for (size_t j = 0; j < run.size(); ++j) {
      if (!run[j].ok || run[j].next < F) continue;
      const uint64_t m = (uint64_t)run[j].next - F;
      if (m < run.size() && m != j && run[m].ok && run[m].prev == j + F) ++agree;
    }
    if (!run.empty() && run[0].ok && run[0].prev >= 1 && run[0].prev < F) {
      const uint64_t back = (uint64_t)(F - run[0].prev) * S;
      if (back + kSmallestHeader <= blockRunStart_) {
        uint8_t b[pdx::kBlockHeaderSize] = {0, 0, 0, 0, 0, 0};
        file_->Read(blockRunStart_ - (uint32_t)back, b, sizeof b);
        const BlockHeader before = blockHeaderAt(b, 0);
        if (before.next == F && before.lastRecordOffset < S) ++agree;
      }
    }
    return agree;
  };
  uint32_t best = 1, bestAgree = agreement(1);
  if (firstNumber_ > 1 && (uint64_t)(firstNumber_ - 1) * S <= blockRunStart_ && agreement(firstNumber_) >= bestAgree) {
    best = firstNumber_;
    bestAgree = agreement(best);
  }
  for (size_t j = 0; j < run.size() && j < 64; ++j) {
    if (!run[j].ok) continue;
    const int64_t fromNext = (int64_t)run[j].next - (int64_t)j - 1, fromPrev = (int64_t)run[j].prev - (int64_t)j + 1;
    for (int64_t F : {fromNext, fromPrev}) {
      if (F <= 1 || F == best || (uint64_t)(F - 1) * S > blockRunStart_) continue;
      const uint32_t a = agreement((uint32_t)F);
      if (a > bestAgree) {
        best = (uint32_t)F;
        bestAgree = a;
      }
    }
  }
  dataStart_ = blockRunStart_ - (best - 1) * S;
  if (best != 1) gLog().DebugF("first block of the run is block %u, block 1 at 0x%08x", best, dataStart_);
  // With no link to go by, blocks may still lie before the run (a short header with a damaged
  // chain): the slots there down to the smallest header are offered to the writer.
  slotsBeforeData_ = bestAgree == 0 && dataStart_ >= kSmallestHeader ? (dataStart_ - kSmallestHeader) / S : 0;

  // The chain's first block: back along prevBlock from the run's first block while each block
  // the link names links forward to the one it came from.
  uint32_t current = best;
  const uint32_t blocksInFile = fileSize_ > dataStart_ ? (fileSize_ - dataStart_) / S : 0;
  std::vector<uint8_t> seen((size_t)blocksInFile + 2, 0);
  // The header of a block of the file (zeros where the file ends).
  auto linksOf = [&](uint32_t block) {
    uint8_t b[pdx::kBlockHeaderSize] = {0, 0, 0, 0, 0, 0};
    file_->Read(dataStart_ + (block - 1) * S, b, sizeof b);
    return blockHeaderAt(b, 0);
  };
  for (uint32_t steps = 0; steps <= blocksInFile; ++steps) {
    if (current <= blocksInFile) seen[current] = 1;
    const uint16_t prev = linksOf(current).prev;
    if (prev == 0 || prev > blocksInFile || seen[prev]) break;
    if (linksOf(prev).next != current) break;
    current = prev;
  }
  chainStart_ = current;
  if (chainStart_ != best) gLog().DebugF("the chain begins at block %u", chainStart_);
}
