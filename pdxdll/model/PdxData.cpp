/*
 * Splits a block into three little-endian header fields and a record area, which is either copied
 * or shared with the block. Both loads read the header through readHeader and replace what an
 * earlier load left. Record homes are handed out as raw pointers, to be given back through
 * freeRecordHome.
 */
#include "PdxData.h"

#include <string.h>

#include "PdxBlock.h"
#include "PdxHeader.h"
#include "PdxRecordHome.h"

void PdxData::readHeader(const uint8_t *bytes, uint32_t count) {
  // A block too short for its header (never made by the block store) reads its missing
  // header bytes as zero.
  uint8_t head[pdx::kBlockHeaderSize] = {0, 0, 0, 0, 0, 0};
  if (bytes != nullptr) memcpy(head, bytes, count < pdx::kBlockHeaderSize ? count : pdx::kBlockHeaderSize);
  nextBlock_ = pdx::getLE16(head + pdx::kNextBlockOffset);
  prevBlock_ = pdx::getLE16(head + pdx::kPrevBlockOffset);
  lastRecordOffset_ = pdx::getLE16(head + pdx::kLastRecordOffsetOffset);
}

void PdxData::load(const uint8_t *bytes, uint32_t count) {
  // Testing count first keeps the unsigned subtraction from wrapping: 4 bytes give area 0.
  const uint32_t area = bytes != nullptr && count > pdx::kBlockHeaderSize ? count - pdx::kBlockHeaderSize : 0;
  std::shared_ptr<uint8_t> buffer(new uint8_t[area > 0 ? area : 1], std::default_delete<uint8_t[]>());
  if (area > 0) memcpy(buffer.get(), bytes + pdx::kBlockHeaderSize, area);
  readHeader(bytes, count);
  // Taken before the move below empties buffer.
  records_ = buffer.get();
  storage_ = std::move(buffer);
  size_ = count;
}

void PdxData::load(const PdxBlock &block) {
  const uint32_t count = block.getSize();
  // Sharing would put records_ past the end of so short a block, so the copying load gives it an
  // empty area.
  if (block.getBytes() == nullptr || count < pdx::kBlockHeaderSize) {
    load(block.getBytes(), count);
    return;
  }
  readHeader(block.getBytes(), count);
  storage_ = block.storage();
  records_ = block.getBytes() + pdx::kBlockHeaderSize;
  size_ = count;
}

PdxRecordHome *PdxData::createRecordHome(const PdxHeader *header) {
  return new PdxRecordHome(this, header != nullptr ? header->recordSize() : 0);
}

PdxRecordHome *PdxData::createRecordHome(uint32_t recordSize) { return new PdxRecordHome(this, recordSize); }

void PdxData::freeRecordHome(PdxRecordHome *home) { delete home; }
