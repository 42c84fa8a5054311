// A block split into its header fields and its record area. The record buffer holds the record
// area (block bytes 6 to size - 1) followed by six zero bytes.
#pragma once

#include <stdint.h>

class PdxHeader;
class PdxRecordHome;

class PdxData {
 public:
  PdxData() = default;
  ~PdxData();
  PdxData(const PdxData &) = delete;
  PdxData &operator=(const PdxData &) = delete;

  void load(const uint8_t *bytes, uint32_t count);  // count >= 6

  uint16_t nextBlock() const { return nextBlock_; }
  uint16_t prevBlock() const { return prevBlock_; }
  uint16_t lastRecordOffset() const { return lastRecordOffset_; }
  const uint8_t *records() const { return records_; }
  uint32_t size() const { return size_; }
  // Bytes of record area: size - 6.
  uint32_t recordAreaSize() const { return size_ >= 6 ? size_ - 6 : 0; }

  PdxRecordHome *createRecordHome(const PdxHeader *header);
  PdxRecordHome *createRecordHome(uint32_t recordSize);
  void freeRecordHome(PdxRecordHome *home);

 private:
  uint16_t nextBlock_ = 0;
  uint16_t prevBlock_ = 0;
  uint16_t lastRecordOffset_ = 0;
  uint8_t *records_ = nullptr;
  uint32_t size_ = 0;
};
