#include "PdxBlock.h"

#include <string.h>

#include "PdxDataHome.h"

PdxBlock::~PdxBlock() { delete[] bytes_; }

void PdxBlock::setBytes(const uint8_t *bytes, uint32_t count) {
  // The new buffer is made before the old one goes, so that a failed allocation leaves the
  // block as it was.
  uint8_t *copy = new uint8_t[count > 0 ? count : 1];
  if (bytes != nullptr && count > 0) {
    memcpy(copy, bytes, count);
  } else if (count > 0) {
    memset(copy, 0, count);
  }
  delete[] bytes_;
  bytes_ = copy;
  size_ = count;
}

uint8_t *PdxBlock::allocate(uint32_t count) {
  uint8_t *fresh = new uint8_t[count > 0 ? count : 1]();
  delete[] bytes_;
  bytes_ = fresh;
  size_ = count;
  return fresh;
}

PdxDataHome *PdxBlock::createDataHome() { return new PdxDataHome(this); }
