// What the passes of the structure recovery share of the scan window they read: where it begins
// in the file, and the block headers in it.
#pragma once

#include <stdint.h>

#include "PdxLayout.h"

namespace pdxscan {

const uint32_t kScanWindowOffset = pdx::kHeaderImageSize;  // the window begins after the image

using pdx::BlockHeader;

// A block that holds no record: its last-record offset is below 0 as a signed number.
inline bool isFreeBlock(const BlockHeader &h) { return (h.lastRecordOffset & 0x8000) != 0; }

inline BlockHeader blockHeaderAt(const uint8_t *window, uint32_t pos) { return pdx::blockHeaderAt(window + pos); }

}  // namespace pdxscan
