// What the first bytes of a source that is no table say it is.
#pragma once

#include <stdint.h>

namespace pdxsource {

// The fixed part of a header, as tables, primary and secondary indexes share it.
bool tableLikeHeader(const uint8_t *head, uint32_t held);

// A primary index's header: file type 1, its key fields described at 0x58 in every version,
// and entries of the key and three 16-bit numbers. A table whose file type byte alone is
// damaged fails the last test: its descriptors add up to its record size.
bool primaryIndexHeader(const uint8_t *head, uint32_t held);

}  // namespace pdxsource
