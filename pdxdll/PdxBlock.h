// A plain copy of one block's bytes.
#pragma once

#include <stdint.h>

class PdxDataHome;

class PdxBlock {
 public:
  PdxBlock() = default;
  ~PdxBlock();
  PdxBlock(const PdxBlock &) = delete;
  PdxBlock &operator=(const PdxBlock &) = delete;

  void setBytes(const uint8_t *bytes, uint32_t count);
  // Replaces the bytes with count zero bytes and returns them, to be filled in place.
  uint8_t *allocate(uint32_t count);
  const uint8_t *getBytes() const { return bytes_; }
  uint32_t getSize() const { return size_; }
  // A new data home over this block; the caller deletes it. The block must outlive it.
  PdxDataHome *createDataHome();

 private:
  uint8_t *bytes_ = nullptr;
  uint32_t size_ = 0;
};
