// Pieces shared by the logger's source files and nothing else.
#pragma once

#include <stddef.h>

namespace pdxlog {

// Product family table: entry productIndex + 4 holds "log_" + the product's short name.
// Copies the short name (at most 9 characters) into out; an index outside the table, or an
// entry this library does not know, gives an empty name.
void ShortProductName(int productIndex, char *out, size_t outSize);

// Longest short product name taken from the table.
const size_t kShortNameMax = 9;

}  // namespace pdxlog
