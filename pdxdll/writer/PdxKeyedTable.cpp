/*
 * Watches a keyed table's blocks as they are written and, if their keys do not ascend, writes the
 * table again in key order. add runs once per output block, collecting first keys and testing the
 * order within a block and across its edge. For a rewrite, gather copies the records with their
 * origins, in step, and writeInKeyOrder then sorts them, sets repeats aside and rebuilds the block
 * list.
 */
#include "PdxKeyedTable.h"

#include <string.h>

#include <algorithm>

#include "PdxLayout.h"
#include "PdxLostAndFound.h"
#include "PdxOutputFile.h"
#include "PdxRecordAccount.h"

PdxKeyedTable::PdxKeyedTable(const PdxKeyOrder &order, uint32_t keyLength, size_t maxKeptBytes)
    : order_(order), keyLength_(keyLength), recordSize_(order.recordSize()), maxKeptBytes_(maxKeptBytes) {}

void PdxKeyedTable::add(const uint8_t *block, uint32_t number, uint32_t count) {
  if (count == 0 || recordSize_ == 0) return;
  const uint8_t *records = block + pdx::kBlockHeaderSize;
  const size_t bytes = (size_t)count * recordSize_;
  const uint32_t keyBytes = std::min(keyLength_, recordSize_);
  blocks_.push_back(PdxIndexedBlock{number, count, std::vector<uint8_t>(records, records + keyBytes)});
  // Once false this stays false until a rewrite. An unusable order compares everything as 0, so it
  // fails here from the second record on.
  if (ascending_) {
    if (!lastRecord_.empty() && order_.compare(lastRecord_.data(), records) >= 0) ascending_ = false;
    if (ascending_ && !order_.strictlyAscending(records, count)) ascending_ = false;
  }
  lastRecord_.assign(records + bytes - recordSize_, records + bytes);
}

void PdxKeyedTable::expect(uint32_t records) {
  const size_t bytes = (size_t)records * recordSize_;
  // The division catches a product that wrapped in a 32-bit size_t. Returning early costs only the
  // reservation, since gather grows the vectors itself.
  if (recordSize_ == 0 || bytes / recordSize_ != records || bytes > maxKeptBytes_) return;
  kept_.reserve(bytes);
  origins_.reserve(records);
}

bool PdxKeyedTable::gather(const uint8_t *records, uint32_t count, uint32_t sourceBlock,
                           const std::vector<uint32_t> &indexes) {
  if (givenUp_) return false;
  const size_t bytes = (size_t)count * recordSize_;
  if (kept_.size() + bytes > maxKeptBytes_) {
    givenUp_ = true;
    // Swapping with an empty vector frees the memory at once, where clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(kept_);
    std::vector<Origin>().swap(origins_);
    return false;
  }
  kept_.insert(kept_.end(), records, records + bytes);
  for (uint32_t i = 0; i < count; ++i) origins_.push_back(Origin{sourceBlock, i < indexes.size() ? indexes[i] : i});
  count_ += count;
  return true;
}

bool PdxKeyedTable::writeInKeyOrder(PdxOutputFile &out, uint32_t blockSize, PdxLostAndFound &lost,
                                    PdxRecordAccount &account, uint32_t &records, uint32_t &blockCount) {
  records = 0;
  blockCount = 0;
  blocks_.clear();
  // True with both counts 0 also covers records given up, so rewritable() has to be asked first.
  if (givenUp_ || recordSize_ == 0 || blockSize <= pdx::kBlockHeaderSize) return true;
  const PdxKeyOrder::Arrangement a = order_.arrange(kept_.data(), count_);
  for (uint32_t r : a.repeats) {
    account.setAside(origins_[r].block, {PdxRefusal{origins_[r].index, 1, "repeated key"}});
    lost.add(kept_.data() + (size_t)r * recordSize_, recordSize_);
  }
  // As many records as fit, and whose last offset the block header's 16 bits can hold.
  const uint32_t perBlock =
      std::min<uint32_t>((blockSize - pdx::kBlockHeaderSize) / recordSize_, 0xFFFFu / recordSize_ + 1);
  const uint32_t total = (uint32_t)a.kept.size();
  // Rounded up: with 100-byte records and room for 656 a block, 657 records take 2 blocks, the
  // second holding one.
  const uint32_t blocks = (total + perBlock - 1) / perBlock;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t first = b * perBlock;
    const uint32_t n = std::min(perBlock, total - first);
    uint8_t *block = out.reserve(blockSize);
    if (!block) return false;
    memset(block, 0, blockSize);
    // b counts from 0 but blocks from 1, so the next is b + 2 and the previous b; 0 ends the chain
    // either way.
    pdx::putLE16(block + pdx::kNextBlockOffset, b + 1 < blocks ? b + 2 : 0);
    pdx::putLE16(block + pdx::kPrevBlockOffset, b);
    pdx::putLE16(block + pdx::kLastRecordOffsetOffset, (n - 1) * recordSize_);
    for (uint32_t i = 0; i < n; ++i)
      memcpy(block + pdx::kBlockHeaderSize + (size_t)i * recordSize_,
             kept_.data() + (size_t)a.kept[first + i] * recordSize_, recordSize_);
    const uint8_t *firstRecord = block + pdx::kBlockHeaderSize;
    blocks_.push_back(
        PdxIndexedBlock{b + 1, n, std::vector<uint8_t>(firstRecord, firstRecord + std::min(keyLength_, recordSize_))});
    out.commit(blockSize);
  }
  records = total;
  blockCount = blocks;
  ascending_ = true;
  return true;
}
