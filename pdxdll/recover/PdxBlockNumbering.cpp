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

// The links of a block that passes its header test.
struct Links {
  bool ok;
  uint16_t next, prev;
};

// The header of the block at offset in the file (zeros where the file ends).
BlockHeader headerInFile(LLFile *file, uint32_t offset) {
  uint8_t b[pdx::kBlockHeaderSize] = {0, 0, 0, 0, 0, 0};
  file->Read(offset, b, sizeof b);
  return blockHeaderAt(b, 0);
}

// The run's first blocks in the window, from file offset runStart on, as (next, prev) of those
// that pass their header test.
struct RunLinks {
  LLFile *file;
  uint32_t runStart, S;
  std::vector<Links> blocks;

  RunLinks(LLFile *f, const uint8_t *window, uint32_t n, uint32_t start, uint32_t blockSize)
      : file(f), runStart(start), S(blockSize) {
    const uint64_t first = (uint64_t)start - kScanWindowOffset;
    for (uint64_t p = first; p + pdx::kBlockHeaderSize <= n && blocks.size() < kNumberingBlocks; p += S) {
      const BlockHeader h = blockHeaderAt(window, (uint32_t)p);
      const bool ok = h.lastRecordOffset < S && (h.next != 0 || h.prev != 0);
      blocks.push_back(Links{ok, h.next, h.prev});
    }
  }

  // A numbering F (the run's first block is block F) is confirmed by every pair of blocks of the
  // run that link to each other under it: j's next is m and m's prev is j. A block before the
  // run that the run's first block names as its prev confirms it too when it names that block
  // as its next (a short table may have a single block in the window).
  uint32_t agreement(uint32_t F) const {
    const std::vector<Links> &run = blocks;
    uint32_t agree = 0;
    for (size_t j = 0; j < run.size(); ++j) {
      if (!run[j].ok || run[j].next < F) continue;
      const uint64_t m = (uint64_t)run[j].next - F;
      if (m < run.size() && m != j && run[m].ok && run[m].prev == j + F) ++agree;
    }
    if (!run.empty() && run[0].ok && run[0].prev >= 1 && run[0].prev < F) {
      const uint64_t back = (uint64_t)(F - run[0].prev) * S;
      if (back + kSmallestHeader <= runStart) {
        const BlockHeader before = headerInFile(file, runStart - (uint32_t)back);
        if (before.next == F && before.lastRecordOffset < S) ++agree;
      }
    }
    return agree;
  }
};

// The numbering of the run that most pairs of its blocks confirm, and their count: 1, the number
// its first block's links gave it, or one that a block's links give its first block.
struct Numbering {
  uint32_t first, agree;
};

Numbering bestNumbering(const RunLinks &run, uint32_t firstNumber) {
  const uint32_t S = run.S;
  Numbering best{1, run.agreement(1)};
  if (firstNumber > 1 && (uint64_t)(firstNumber - 1) * S <= run.runStart && run.agreement(firstNumber) >= best.agree) {
    best.first = firstNumber;
    best.agree = run.agreement(best.first);
  }
  for (size_t j = 0; j < run.blocks.size() && j < 64; ++j) {
    const Links &b = run.blocks[j];
    if (!b.ok) continue;
    const int64_t fromNext = (int64_t)b.next - (int64_t)j - 1, fromPrev = (int64_t)b.prev - (int64_t)j + 1;
    for (int64_t F : {fromNext, fromPrev}) {
      if (F <= 1 || F == best.first || (uint64_t)(F - 1) * S > run.runStart) continue;
      const uint32_t a = run.agreement((uint32_t)F);
      if (a > best.agree) best = Numbering{(uint32_t)F, a};
    }
  }
  return best;
}

// The chain's first block: back along prevBlock from block first while each block the link
// names links forward to the one it came from.
uint32_t chainStartFrom(LLFile *file, uint32_t dataStart, uint32_t S, uint32_t fileSize, uint32_t first) {
  uint32_t current = first;
  const uint32_t blocksInFile = fileSize > dataStart ? (fileSize - dataStart) / S : 0;
  std::vector<uint8_t> seen((size_t)blocksInFile + 2, 0);
  auto linksOf = [&](uint32_t block) { return headerInFile(file, dataStart + (block - 1) * S); };
  for (uint32_t steps = 0; steps <= blocksInFile; ++steps) {
    if (current <= blocksInFile) seen[current] = 1;
    const uint16_t prev = linksOf(current).prev;
    if (prev == 0 || prev > blocksInFile || seen[prev]) break;
    if (linksOf(prev).next != current) break;
    current = prev;
  }
  return current;
}

}  // namespace

PdxBlockNumbering PdxRecover::numberBlocks(const uint8_t *window, uint32_t n) const {
  const uint32_t S = run_.blockSize;
  PdxBlockNumbering out;
  out.dataStart = blockRunStart_;
  if (S == 0 || blockRunStart_ < kScanWindowOffset) return out;

  const Numbering best = bestNumbering(RunLinks(file_, window, n, blockRunStart_, S), run_.firstNumber);
  out.dataStart = blockRunStart_ - (best.first - 1) * S;
  if (best.first != 1)
    gLog().DebugF("first block of the run is block %u, block 1 at 0x%08x", best.first, out.dataStart);
  // With no link to go by, blocks may still lie before the run (a short header with a damaged
  // chain): the slots there down to the smallest header are offered to the writer.
  out.slotsBeforeData =
      best.agree == 0 && out.dataStart >= kSmallestHeader ? (out.dataStart - kSmallestHeader) / S : 0;
  out.chainStart = chainStartFrom(file_, out.dataStart, S, fileSize_, best.first);
  if (out.chainStart != best.first) gLog().DebugF("the chain begins at block %u", out.chainStart);
  return out;
}
