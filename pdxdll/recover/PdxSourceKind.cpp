// The sources that are no tables: a primary or secondary index, text, an empty or short file
// (PdxSourceKind.h), and the ERROR record that names them when no block size is found.
#include "PdxSourceKind.h"

#include <string.h>

#include <algorithm>

#include "LLFile.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "logger.h"

namespace pdxsource {

bool tableLikeHeader(const uint8_t *head, uint32_t held) {
  const uint32_t code = head[pdx::kBlockSizeCodeOffset];
  const uint32_t version = head[pdx::kFileVersionOffset];
  return held > pdx::kFileVersionOffset && pdx::getLE16(head) != 0 &&
         pdx::getLE16(head + pdx::kHeaderSizeOffset) >= pdx::kNameAreaBase &&
         (code == 1 || code == 2 || code == 3 || code == 4 || code == 8 || code == 16 || code == 32) &&
         version >= 3 && version <= 12;
}

// A primary index's header: file type 1, its key fields described at 0x58 in every version,
// and entries of the key and three 16-bit numbers. A table whose file type byte alone is
// damaged fails the last test: its descriptors add up to its record size.
bool primaryIndexHeader(const uint8_t *head, uint32_t held) {
  const uint32_t kEntryNumbers = 6;
  if (!tableLikeHeader(head, held) || head[pdx::kFileTypeOffset] != 1) return false;
  const uint32_t keys = pdx::getLE16(head + pdx::kFieldCountOffset);
  if (keys == 0 || pdx::kKeyDescriptorsAt + pdx::kDescriptorSize * keys > held) return false;
  uint32_t keyLength = 0;
  for (uint32_t i = 0; i < keys; ++i) {
    const uint8_t *d = head + pdx::kKeyDescriptorsAt + pdx::kDescriptorSize * i;
    if (!pdx::descriptorAllowed(d[0], d[1])) return false;
    keyLength += pdx::recordWidth(d[0], d[1]);
  }
  return keyLength + kEntryNumbers == pdx::getLE16(head);
}

}  // namespace pdxsource

using pdxsource::tableLikeHeader;

uint32_t PdxRecover::readHead(uint8_t *head, uint32_t size) const {
  memset(head, 0, size);
  const uint32_t held = (uint32_t)std::min<uint64_t>(file_->GetSize(), size);
  if (held) file_->Read(0, head, held);
  return held;
}

void PdxRecover::reportSourceKind() const {
  const uint64_t size = file_->GetSize();
  if (size == 0) {
    gLog().Error("Source: the file is empty");
    return;
  }
  uint8_t head[512];
  const uint32_t held = readHead(head, sizeof head);
  const bool tableLike = tableLikeHeader(head, held);
  const uint32_t fileType = head[pdx::kFileTypeOffset];
  if (tableLike && fileType == 1) {
    gLog().Error("Source: the file is a primary index, not a table");
    return;
  }
  if (tableLike && (fileType == 3 || fileType == 4 || fileType == 5 || fileType == 6 || fileType == 8)) {
    gLog().Error("Source: the file is a secondary index, not a table");
    return;
  }
  // Text: nothing but printable characters, blanks and line breaks.
  bool text = true;
  for (uint32_t i = 0; i < held && text; ++i)
    text = head[i] >= 0x20 || head[i] == '\t' || head[i] == '\n' || head[i] == '\r';
  const char *detail = text ? "the file holds text"
                       : size < pdx::kHeaderImageSize ? "too short for a header and a data block"
                       : tableLike ? "a table's header but no data blocks"
                                   : "no table header and no data blocks";
  gLog().ErrorF("Source: not a Paradox table (%s)", detail);
}
