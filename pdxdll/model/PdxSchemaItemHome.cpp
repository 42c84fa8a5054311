// Field names of a trusted header lie one after the other, each ending in a zero byte, from the
// first field name's offset on. The search reads through PdxHeader::byteAt, so it ends at the end
// of what the header holds (its 2048-byte image and the tail up to headerSize) even when a
// damaged name area has no terminators.
#include "PdxSchemaItemHome.h"

#include <stdio.h>

#include <new>
#include <string>

#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxSchemaItem.h"
#include "logger.h"

PdxSchemaItemHome::PdxSchemaItemHome(const PdxHeader *header, bool headerValid_)
    : headerValid(headerValid_), header_(header) {
  gLog().Debug("PdxSchemaItemHome::PdxSchemaItemHome");
}

void PdxSchemaItemHome::setFields(PdxFieldList fields) { fields_ = std::move(fields); }

bool PdxSchemaItemHome::findName(uint32_t index, uint32_t &offset) {
  const uint32_t first = pdx::firstFieldNameOffset(header_->fileVersion(), header_->fieldCount());
  uint32_t k = 0;
  uint32_t off = first;
  if (scanValid_ && scanFirst_ == first && scanIndex_ <= index) {
    k = scanIndex_;
    off = scanOffset_;
  }
  while (k < index) {
    uint8_t b;
    do {
      if (!header_->byteAt(off, b)) return false;
      ++off;
    } while (b != 0);
    ++k;
  }
  scanValid_ = true;
  scanFirst_ = first;
  scanIndex_ = k;
  scanOffset_ = off;
  uint8_t b;
  if (!header_->byteAt(off, b)) return false;
  offset = off;
  return true;
}

PdxSchemaItem *PdxSchemaItemHome::getItem(uint32_t index) {
  if (index >= fields_.size()) return nullptr;
  try {
    std::string name;
    bool named = false;
    if (headerValid) {
      if (header_ == nullptr || index >= header_->fieldCount()) return nullptr;
      uint32_t off;
      if (findName(index, off)) {
        uint8_t b;
        while (header_->byteAt(off, b) && b != 0) {
          name.push_back((char)b);
          ++off;
        }
        named = true;
      }
    }
    if (!named) {
      char text[32];
      snprintf(text, sizeof text, "FIELD_%u", (unsigned)index);
      name = text;
    }
    return new PdxSchemaItem(name.c_str(), fields_[index]);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void PdxSchemaItemHome::freeItem(PdxSchemaItem *item) { delete item; }
