// One block's bytes. They never change once the block holds them, so blocks (and the block data
// made over them) may share one piece of storage: a block read ahead with others keeps that
// read's buffer alive instead of copying out of it.
#pragma once

#include <stdint.h>

#include <memory>

class PdxDataHome;

class PdxBlock {
 public:
  PdxBlock() = default;
  PdxBlock(const PdxBlock &) = delete;
  PdxBlock &operator=(const PdxBlock &) = delete;

  // Holds a copy of count bytes.
  void setBytes(const uint8_t *bytes, uint32_t count);
  // Replaces the bytes with count zero bytes and returns them, to be filled in place before the
  // block is handed on.
  uint8_t *allocate(uint32_t count);
  // Holds count bytes at bytes, which storage keeps alive and nobody changes.
  void share(std::shared_ptr<const uint8_t> storage, const uint8_t *bytes, uint32_t count);

  const uint8_t *getBytes() const { return bytes_; }
  uint32_t getSize() const { return size_; }
  const std::shared_ptr<const uint8_t> &storage() const { return storage_; }
  // A new data home over this block; the caller deletes it. The block must outlive it.
  PdxDataHome *createDataHome();

 private:
  std::shared_ptr<const uint8_t> storage_;
  const uint8_t *bytes_ = nullptr;
  uint32_t size_ = 0;
};
