// What the readers of a table's witnesses share: reads of little-endian numbers that never pass
// the end of the bytes, and the tests of a field descriptor and of a code page.
#pragma once

#include <stdint.h>

#include "PdxLayout.h"

namespace pdxwitness {

// count bytes from offset lie inside size bytes (in 64 bits, so that no sum wraps).
inline bool inside(uint32_t size, uint64_t offset, uint64_t count) { return offset + count <= size; }

inline uint8_t u8At(const uint8_t *bytes, uint32_t size, uint32_t offset) {
  return inside(size, offset, 1) ? bytes[offset] : 0;
}
inline uint16_t u16At(const uint8_t *bytes, uint32_t size, uint32_t offset) {
  return inside(size, offset, 2) ? pdx::getLE16(bytes + offset) : 0;
}
inline uint32_t u32At(const uint8_t *bytes, uint32_t size, uint32_t offset) {
  return inside(size, offset, 4) ? pdx::getLE32(bytes + offset) : 0;
}

// The DOS and Windows code pages that tables are written in.
inline bool codePageKnown(uint32_t cp) {
  switch (cp) {
    case 437: case 708: case 720: case 737: case 775: case 850: case 852: case 855: case 857:
    case 858: case 860: case 861: case 862: case 863: case 864: case 865: case 866: case 869:
    case 874: case 932: case 936: case 949: case 950:
      return true;
    default: return cp >= 1250 && cp <= 1258;
  }
}

}  // namespace pdxwitness
