// The record buffer has the size of the whole block: the record area at its start and six zero
// bytes behind it, so that a record cut by the end of the area reads zeros, never foreign bytes.
#include "PdxData.h"

#include <string.h>

#include "PdxHeader.h"
#include "PdxRecordHome.h"

PdxData::~PdxData() { delete[] records_; }

void PdxData::load(const uint8_t *bytes, uint32_t count) {
  // Filled below: the record area copied, the rest zeroed.
  uint8_t *buffer = new uint8_t[count > 0 ? count : 1];
  delete[] records_;
  records_ = buffer;
  size_ = count;

  // A block too short for its header (never made by the block store) reads its missing
  // header bytes as zero.
  uint8_t head[pdx::kBlockHeaderSize] = {0, 0, 0, 0, 0, 0};
  if (bytes != nullptr) memcpy(head, bytes, count < pdx::kBlockHeaderSize ? count : pdx::kBlockHeaderSize);
  nextBlock_ = pdx::getLE16(head + pdx::kNextBlockOffset);
  prevBlock_ = pdx::getLE16(head + pdx::kPrevBlockOffset);
  lastRecordOffset_ = pdx::getLE16(head + pdx::kLastRecordOffsetOffset);

  uint32_t copied = 0;
  if (bytes != nullptr && count > pdx::kBlockHeaderSize) {
    copied = count - pdx::kBlockHeaderSize;
    memcpy(records_, bytes + pdx::kBlockHeaderSize, copied);
  }
  memset(records_ + copied, 0, (count > 0 ? count : 1) - copied);
}

PdxRecordHome *PdxData::createRecordHome(const PdxHeader *header) {
  return new PdxRecordHome(this, header != nullptr ? header->recordSize() : 0);
}

PdxRecordHome *PdxData::createRecordHome(uint32_t recordSize) { return new PdxRecordHome(this, recordSize); }

void PdxData::freeRecordHome(PdxRecordHome *home) { delete home; }
