// The record layout of a table whose header is lost, the last step of pass 3: records are
// sampled once for the chosen length, from every part of the block run (up to kMaxSampledRecords,
// from blocks spread evenly from the run's first block to the end of the file), and read as one
// whole by PdxFieldModel, with what the witnesses fix of the layout.
#include <algorithm>
#include <memory>
#include <vector>

#include "PdxBlock.h"
#include "PdxBlockHome.h"
#include "PdxData.h"
#include "PdxDataHome.h"
#include "PdxFieldModel.h"
#include "PdxLayout.h"
#include "PdxRecover.h"

namespace {

const uint32_t kSampledBlocks = 64;

}  // namespace

bool PdxRecover::checkDataHeader(uint16_t nextBlock, uint16_t prevBlock, uint16_t lastRecordOffset) const {
  // Links name blocks of the whole file, which may reach past the scan window's blocks.
  const uint32_t maxBlock = std::max(run_.blockCount, run_.blockSize ? fileSize_ / run_.blockSize + 1 : 0);
  if (prevBlock == 0 || prevBlock > maxBlock || nextBlock > maxBlock) return false;
  if (lastRecordOffset >= run_.blockSize || lastRecordOffset < pdx::kBlockHeaderSize) return false;
  return true;
}

std::vector<uint8_t> PdxRecover::sampleRecords(uint32_t L) const {
  std::vector<uint8_t> samples;
  const uint32_t S = run_.blockSize;
  if (S == 0 || L == 0 || L + pdx::kBlockHeaderSize > S || fileSize_ <= blockRunStart_) return samples;
  PdxBlockHome store(file_, S, blockRunStart_);
  const uint32_t blocks = store.blockCount();
  const uint32_t tried = std::min(blocks, kSampledBlocks);
  const uint32_t perBlock = tried ? (kMaxSampledRecords + tried - 1) / tried : 0;

  // First the blocks that a chain holds after its first; a table of one block has only its first.
  for (int loose = 0; loose < 2 && samples.empty(); ++loose) {
    for (uint32_t t = 0; t < tried; ++t) {
      const uint32_t index = (uint32_t)((uint64_t)t * blocks / tried);
      PdxBlock *b = store.findByNumber(index);
      std::unique_ptr<PdxDataHome> home;
      PdxData *data = nullptr;
      try {
        home.reset(b->createDataHome());
        data = home->find();
      } catch (...) {
        store.freePdxBlock(b);
        throw;
      }
      const uint16_t next = data->nextBlock(), prev = data->prevBlock(), last = data->lastRecordOffset();
      const bool ok = loose ? last < S && last >= run_.minLastOffset : checkDataHeader(next, prev, last);
      if (ok) {
        const uint32_t declared = last / L + 1;
        // Records that end inside the block and inside the file.
        const uint32_t usable = std::min(S, store.bytesInFile(index));
        const uint32_t fit = usable > pdx::kBlockHeaderSize ? (usable - pdx::kBlockHeaderSize) / L : 0;
        const uint32_t inside = std::min(declared, fit);
        const uint32_t take = std::min(inside, perBlock);
        for (uint32_t i = 0; i < take; ++i) {
          const uint32_t r = (uint32_t)((uint64_t)i * inside / take);
          const uint8_t *at = data->records() + (size_t)r * L;
          samples.insert(samples.end(), at, at + L);
        }
      }
      home->freePdxData(data);
      store.freePdxBlock(b);
    }
  }
  return samples;
}

void PdxRecover::readLayoutFromData(uint32_t L) {
  const std::vector<uint8_t> samples = sampleRecords(L);
  PdxFieldModel model(L, samples, layoutHints_);
  layout_.fields = model.layout();
  layout_.lengthBytes = model.lengthBytes();
}
