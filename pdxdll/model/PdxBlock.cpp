#include "PdxBlock.h"

#include <string.h>

#include "PdxDataHome.h"

void PdxBlock::setBytes(const uint8_t *bytes, uint32_t count) {
  // The new buffer is made before the old one goes, so that a failed allocation leaves the
  // block as it was.
  std::shared_ptr<uint8_t> copy(new uint8_t[count > 0 ? count : 1], std::default_delete<uint8_t[]>());
  if (bytes != nullptr && count > 0) {
    memcpy(copy.get(), bytes, count);
  } else if (count > 0) {
    memset(copy.get(), 0, count);
  }
  bytes_ = copy.get();
  storage_ = std::move(copy);
  size_ = count;
}

uint8_t *PdxBlock::allocate(uint32_t count) {
  std::shared_ptr<uint8_t> fresh(new uint8_t[count > 0 ? count : 1](), std::default_delete<uint8_t[]>());
  uint8_t *bytes = fresh.get();
  bytes_ = bytes;
  storage_ = std::move(fresh);
  size_ = count;
  return bytes;
}

void PdxBlock::share(std::shared_ptr<const uint8_t> storage, const uint8_t *bytes, uint32_t count) {
  storage_ = std::move(storage);
  bytes_ = bytes;
  size_ = count;
}

PdxDataHome *PdxBlock::createDataHome() { return new PdxDataHome(this); }
