// Reads the header a table writer wrote: fixed part, extended part, descriptors, then the name
// area (table name pointer, field name pointers, table name, field names, field IDs, sort order).
#include "PdxTableShape.h"

#include <string.h>

#include "PdxLayout.h"

namespace {

// Turns raw header bytes into a checked description of the table's layout. The read method settles
// version, protection and sizes first, because readFields relies on the header size as the bound
// for its reads. Names have no stored lengths, so textAt moves one cursor from string to string,
// and each place depends on the one before. The result is to be used only after true: a refusal
// can leave it partly filled.
const uint32_t kSortOrderByteOffset = 0x29;

// The zero-terminated text at `at`, inside the first end bytes; false when it runs past them.
bool textAt(const uint8_t *bytes, uint32_t end, uint32_t &at, std::string &text) {
  // The test at < end also keeps end - at from wrapping round when the cursor has been moved
  // beyond the header.
  const uint8_t *zero = at < end ? (const uint8_t *)memchr(bytes + at, 0, end - at) : nullptr;
  if (!zero) return false;
  text.assign((const char *)bytes + at, (size_t)(zero - (bytes + at)));
  // Steps over the zero: "ID" at 200 has its zero at 202, so the next text starts at 203. On
  // failure the cursor stays put.
  at = (uint32_t)(zero - bytes) + 1;
  return true;
}

bool readFields(const uint8_t *h, uint32_t end, PdxTableShape &out, std::string &why) {
  const uint32_t n = pdx::getLE16(h + pdx::kFieldCountOffset);
  const uint32_t at = pdx::descriptorStart(out.version);
  if (n == 0 || at + pdx::kDescriptorSize * n > end) {
    why = "the table's field descriptors do not lie in its header";
    return false;
  }
  uint32_t offset = 0;
  for (uint32_t j = 0; j < n; ++j) {
    PdxShapeField f;
    f.type = h[at + 2 * j];
    f.lengthByte = h[at + 2 * j + 1];
    f.width = pdx::recordWidth(f.type, f.lengthByte);
    f.offset = offset;
    // Fields lie back to back: widths 4, 10 and 8 give offsets 0, 4 and 14, and the sum 22 must
    // equal the header's record size.
    offset += f.width;
    out.fields.push_back(f);
  }
  if (offset != out.recordSize) {
    why = "the table's field descriptors do not add up to its record size";
    return false;
  }
  uint32_t name = pdx::firstFieldNameOffset(out.version, n);
  for (PdxShapeField &f : out.fields) {
    if (!textAt(h, end, name, f.name)) {
      why = "the table's field names run past its header";
      return false;
    }
  }
  // Two bytes for each field: with 5 fields the cursor moves 10 bytes on to the sort order name.
  name += 2 * n;  // the field IDs
  if (!textAt(h, end, name, out.sortOrder)) {
    why = "the table's sort order name runs past its header";
    return false;
  }
  return true;
}

}  // namespace

bool PdxTableShape::read(const uint8_t *h, uint32_t size, PdxTableShape &out, std::string &why) {
  out = PdxTableShape();
  // The version is not known yet, so every header must reach at least to where version 12 places
  // its descriptors.
  if (h == nullptr || size < pdx::descriptorStart(12)) {
    why = "the table's header is too short";
    return false;
  }
  out.version = h[pdx::kFileVersionOffset];
  if (pdx::isOldVersion(out.version)) {
    why = "a version-3 or version-4 table, whose secondary index layout is not known";
    return false;
  }
  if (pdx::getLE32(h + pdx::kExtEncryptionOffset) != 0) {
    why = "the table is protected";
    return false;
  }
  out.recordSize = pdx::getLE16(h + pdx::kRecordSizeOffset);
  out.headerSize = pdx::getLE16(h + pdx::kHeaderSizeOffset);
  // The code counts kilobytes: 4 means blocks of 4096 bytes. A code of 0 gives 0 and is refused
  // below.
  out.blockSize = (uint32_t)h[pdx::kBlockSizeCodeOffset] * 1024;
  out.blocks = pdx::getLE16(h + pdx::kFileBlocksOffset);
  out.keyFields = pdx::getLE16(h + pdx::kKeyFieldCountOffset);
  out.sortOrderByte = h[kSortOrderByteOffset];
  out.codePage = pdx::getLE16(h + pdx::kCodePageOffset);
  // Refusing a header size beyond the bytes given keeps readFields inside the buffer.
  if (out.recordSize == 0 || out.blockSize <= pdx::kBlockHeaderSize || out.headerSize > size) {
    why = "the table's header does not describe its blocks";
    return false;
  }
  if (!readFields(h, out.headerSize, out, why)) return false;
  // Comes after readFields because the key is made of the first fields and cannot count more than
  // were read.
  if (out.keyFields == 0 || out.keyFields > out.fields.size()) {
    why = "the table is written without a key";
    return false;
  }
  return true;
}

int PdxTableShape::fieldNamed(const std::string &name) const {
  // When names repeat, the first field bearing the name is returned.
  for (size_t j = 0; j < fields.size(); ++j)
    if (fields[j].name == name) return (int)j;
  return -1;
}
