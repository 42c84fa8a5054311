// The texts of a table that tell its code page: its field names, and the alpha and memo values
// of its first records, as far as a bounded sample reaches.
#pragma once

#include <string>
#include <vector>

namespace pdxexport {

class MemoFile;
class TableReader;

// At most kRecords records are read, and the sample stops once it holds kBytes bytes of text.
struct TextSample {
  static constexpr unsigned kRecords = 2000;
  static constexpr size_t kBytes = 64u << 10;

  // memo may be null or not open: the memo values are then left out.
  static std::vector<std::string> of(TableReader &table, MemoFile *memo);
};

}  // namespace pdxexport
