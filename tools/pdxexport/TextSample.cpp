#include "TextSample.h"

#include "MemoFile.h"
#include "PdxLayout.h"
#include "TableReader.h"

namespace pdxexport {

std::vector<std::string> TextSample::of(TableReader &table, MemoFile *memo) {
  std::vector<std::string> texts;
  size_t bytes = 0;
  for (const TableField &f : table.fields()) texts.push_back(f.name);
  unsigned records = 0;
  std::string error;
  table.walk(
      [&](const uint8_t *record) {
        for (const TableField &f : table.fields()) {
          const uint8_t *p = record + f.offset;
          std::string text;
          if (f.type == pdx::kTypeAlpha) {
            uint32_t len = 0;
            while (len < f.width && p[len] != 0) ++len;
            text.assign((const char *)p, len);
          } else if ((f.type == pdx::kTypeMemo || f.type == pdx::kTypeFmtMemo) && memo != nullptr && memo->isOpen()) {
            if (!memo->read(p, f.width, text)) text.clear();
          }
          if (text.empty()) continue;
          bytes += text.size();
          texts.push_back(std::move(text));
        }
        return ++records < kRecords && bytes < kBytes;
      },
      error);
  return texts;
}

}  // namespace pdxexport
