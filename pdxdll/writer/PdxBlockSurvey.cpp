/*
 * Reads each slot's header once, then derives from these the declared record total, the damaged
 * blocks with links in range, and each block's successor by its previous-block links.
 */
#include "PdxBlockSurvey.h"

#include "LLFile.h"

BlockState blockState(uint16_t lastRecordOffset, uint32_t recordSize, uint32_t blockSize) {
  if (recordSize == 0) return BlockState::Damaged;
  const int32_t signedOffset = (int16_t)lastRecordOffset;
  // With 100-byte records, 0xFF9C reads as -100: a free block.
  if (signedOffset < 0 && (uint32_t)(-signedOffset) % recordSize == 0) return BlockState::Free;
  // With 100-byte records in a 2048-byte block, offset 1900 ends at 2006 and is sound; 2000 would
  // end at 2106.
  if (lastRecordOffset % recordSize == 0 && (uint64_t)pdx::kBlockHeaderSize + lastRecordOffset + recordSize <= blockSize)
    return BlockState::Sound;
  return BlockState::Damaged;
}

PdxBlockSurvey::PdxBlockSurvey(LLFile *file, uint32_t baseOffset, uint32_t blockSize, uint32_t slots,
                               uint32_t recordSize)
    : recordSize_(recordSize), blockSize_(blockSize), headers_(slots + 1, pdx::BlockHeader{0, 0, 0}),
      successor_(slots + 1, 0) {
  // Block numbers are 16-bit: at most 65,535 reads of six bytes.
  for (uint32_t b = 1; b <= slots; ++b) {
    uint8_t bytes[pdx::kBlockHeaderSize] = {0};
    // A failed read leaves the header zero, which can pass as sound with one record; zeroed()
    // keeps it out of the count below.
    if (!file->Read(baseOffset + (b - 1) * blockSize, bytes, sizeof bytes)) continue;
    headers_[b] = pdx::blockHeaderAt(bytes);
  }
  for (uint32_t b = 1; b <= slots; ++b) {
    const pdx::BlockHeader &h = headers_[b];
    const BlockState s = state(b);
    if (s == BlockState::Free) continue;
    const bool linksInside = h.next <= slots && h.prev <= slots;
    if (s == BlockState::Sound && !zeroed(b)) declared_ += pdx::declaredRecords(h.lastRecordOffset, recordSize, blockSize);
    if (s == BlockState::Damaged && linksInside) damaged_.push_back(b);
    // A second claimant makes the entry kSeveral, and further ones leave it so.
    if (h.prev >= 1 && h.prev <= slots && h.prev != b)
      successor_[h.prev] = successor_[h.prev] == 0 ? b : kSeveral;
  }
}

BlockState PdxBlockSurvey::state(uint32_t b) const {
  return blockState(headers_[b].lastRecordOffset, recordSize_, blockSize_);
}

bool PdxBlockSurvey::zeroed(uint32_t b) const {
  const pdx::BlockHeader &h = headers_[b];
  return h.next == 0 && h.prev == 0 && h.lastRecordOffset == 0;
}
