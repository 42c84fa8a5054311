// Reads a secondary index's definition in three steps: (1) the header's fixed facts (file type,
// version, field counts, flags, block size); (2) the descriptors and field names; (3) the fields
// matched with the repaired table's, and a composite index's name.
#include "PdxSecondaryIndexDefinition.h"

#include <stdio.h>
#include <string.h>

#include "PdxLayout.h"
#include "PdxTableShape.h"

namespace {

const uint32_t kFlagsOffset = 0x55;             // u8
const uint32_t kNameOffsetOffset = 0x68;        // u16, from 0x58
// An index with a bit outside this mask is refused, since the meaning of that bit for its records
// is unknown.
const uint8_t kKnownFlags = PdxSecondaryIndexDefinition::kCaseInsensitive | PdxSecondaryIndexDefinition::kSeveralFields;

// The code counts units of 1024 bytes.
bool blockSizeKnown(uint32_t code) {
  return code == 1 || code == 2 || code == 3 || code == 4 || code == 8 || code == 16 || code == 32;
}

// format must hold exactly one conversion, for an unsigned value.
std::string number(const char *format, unsigned v) {
  char text[96];
  snprintf(text, sizeof text, format, v);
  return text;
}

// The zero-terminated text at `at` before end; false when it runs past it.
bool textAt(const uint8_t *bytes, uint32_t end, uint32_t &at, std::string &text) {
  // Testing at against end first keeps end - at from wrapping when an offset read from the file
  // points too far.
  const uint8_t *zero = at < end ? (const uint8_t *)memchr(bytes + at, 0, end - at) : nullptr;
  if (!zero) return false;
  text.assign((const char *)bytes + at, (size_t)(zero - (bytes + at)));
  at = (uint32_t)(zero - bytes) + 1;
  return true;
}

// What the reading steps hand on: readFacts sets the counts and end, readFields the three lists,
// and matchFields and readName use them.
struct IndexFile {
  uint32_t fieldCount = 0;
  uint32_t keyCount = 0;
  uint32_t end = 0;  // the header's bytes held
  std::vector<uint8_t> types, lengths;
  std::vector<std::string> names;
};

bool readFacts(const uint8_t *b, uint32_t size, bool composite, PdxSecondaryIndexDefinition &out, IndexFile &x,
               std::string &why) {
  // This one test covers the reads at fixed offsets that follow, which are not checked singly.
  if (size < pdx::descriptorStart(12)) {
    why = "the file is shorter than a header";
    return false;
  }
  out.composite = composite;
  out.fileType = b[pdx::kFileTypeOffset];
  const bool typeFits = composite ? (out.fileType == 6 || out.fileType == 8) : (out.fileType == 3 || out.fileType == 5);
  if (!typeFits) {
    why = number("file type %u is not that of this kind of secondary index", out.fileType);
    return false;
  }
  // This comes before any use of the flags or descriptors, whose places here are those of the
  // later versions.
  if (pdx::isOldVersion(b[pdx::kFileVersionOffset])) {
    why = "an index of a version-3 or version-4 table, whose layout is not known";
    return false;
  }
  out.flags = b[kFlagsOffset];
  if (out.flags & ~kKnownFlags) {
    why = number("its flags 0x%02x are not known", out.flags);
    return false;
  }
  out.caseInsensitive = (out.flags & PdxSecondaryIndexDefinition::kCaseInsensitive) != 0;
  out.blockSizeCode = b[pdx::kBlockSizeCodeOffset];
  if (!blockSizeKnown(out.blockSizeCode)) {
    why = number("its block size code %u is not one of the format", out.blockSizeCode);
    return false;
  }
  x.fieldCount = pdx::getLE16(b + pdx::kFieldCountOffset);
  x.keyCount = pdx::getLE16(b + pdx::kKeyFieldCountOffset);
  // The smallest index has one indexed field, one key field and the block number. Its own key is
  // all of its fields but the last.
  if (x.fieldCount < 3 || x.keyCount + 1 != x.fieldCount) {
    why = "its field counts are not those of a secondary index";
    return false;
  }
  const uint32_t headerSize = pdx::getLE16(b + pdx::kHeaderSizeOffset);
  // Later bounds are tested against end, the smaller of the declared header size and the bytes
  // given, so no name is read from the blocks after the header or beyond the buffer.
  x.end = headerSize < size ? headerSize : size;
  return true;
}

bool readFields(const uint8_t *b, IndexFile &x, std::string &why) {
  const uint8_t version = b[pdx::kFileVersionOffset];
  const uint32_t at = pdx::descriptorStart(version);
  if (at + pdx::kDescriptorSize * x.fieldCount > x.end) {
    why = "its field descriptors run past its header";
    return false;
  }
  uint32_t width = 0;
  for (uint32_t j = 0; j < x.fieldCount; ++j) {
    x.types.push_back(b[at + 2 * j]);
    x.lengths.push_back(b[at + 2 * j + 1]);
    // Tested before the width is taken, so only descriptors the format allows enter the sum.
    if (!pdx::descriptorAllowed(x.types[j], x.lengths[j])) {
      why = "a field descriptor the format does not allow";
      return false;
    }
    width += pdx::recordWidth(x.types[j], x.lengths[j]);
  }
  // A cross-check of descriptors against header: widths of 20, 4 and 2 must meet a record size of
  // 26.
  if (width != pdx::getLE16(b + pdx::kRecordSizeOffset)) {
    why = "its field descriptors do not add up to its record size";
    return false;
  }
  // The last field is judged by its type alone; its name is not compared.
  if (x.types.back() != pdx::kTypeShort) {
    why = "its last field is not the short field of block numbers";
    return false;
  }
  // The names lie one after another, and textAt moves name past each one's zero to the start of
  // the next.
  uint32_t name = pdx::firstFieldNameOffset(version, x.fieldCount);
  x.names.resize(x.fieldCount);
  for (std::string &n : x.names)
    if (!textAt(b, x.end, name, n)) {
      why = "its field names run past its header";
      return false;
    }
  return true;
}

bool sameField(const IndexFile &x, uint32_t j, const PdxShapeField &f) {
  return x.names[j] == f.name && x.types[j] == f.type && x.lengths[j] == f.lengthByte;
}

bool matchFields(const IndexFile &x, const PdxTableShape &table, PdxSecondaryIndexDefinition &out,
                 std::string &why) {
  // Besides refusing an index without an indexed field, this keeps the subtraction below from
  // wrapping.
  if (x.keyCount <= table.keyFields) {
    why = "it holds no indexed field before the table's key";
    return false;
  }
  // The index's key is the indexed fields followed by the table's key: with 3 key fields here and
  // 1 in the table, 2 are indexed.
  const uint32_t indexed = x.keyCount - table.keyFields;
  if (!out.composite && indexed != 1) {
    why = "a numbered index of more than one field";
    return false;
  }
  // The table's key is its first fields, so they are compared by position, not looked up by name.
  for (uint32_t j = 0; j < table.keyFields; ++j)
    if (!sameField(x, indexed + j, table.fields[j])) {
      why = "its key fields are not those of the repaired table";
      return false;
    }
  // The flag and the count must agree both ways: one field with the flag set is refused, as are
  // two without it.
  if ((indexed > 1) != ((out.flags & PdxSecondaryIndexDefinition::kSeveralFields) != 0)) {
    why = "its flags do not agree with its count of indexed fields";
    return false;
  }
  for (uint32_t j = 0; j < indexed; ++j) {
    // Looked up by name because the file gives no position for the indexed fields beyond the
    // first. What is kept is the place in the repaired table, from which PdxSecondaryIndex takes
    // the values.
    const int f = table.fieldNamed(x.names[j]);
    if (f < 0 || !sameField(x, j, table.fields[(size_t)f])) {
      why = "its field " + x.names[j] + " is not a field of the repaired table of the same type and length";
      return false;
    }
    out.fields.push_back((uint32_t)f);
  }
  return true;
}

bool readName(const uint8_t *b, const IndexFile &x, PdxSecondaryIndexDefinition &out, std::string &why) {
  if (!out.composite) return true;
  uint32_t at = pdx::kNameAreaBase + pdx::getLE16(b + kNameOffsetOffset);
  // A stored offset of 0 means that no name was set. An empty name is refused as well, since a
  // composite index is known by its name.
  if (at == pdx::kNameAreaBase || !textAt(b, x.end, at, out.name) || out.name.empty()) {
    why = "its name cannot be read";
    return false;
  }
  return true;
}

}  // namespace

bool PdxSecondaryIndexDefinition::read(const uint8_t *bytes, uint32_t size, bool composite, const PdxTableShape &table,
                                       PdxSecondaryIndexDefinition &out, std::string &why) {
  // Clears what an earlier read left, as matchFields appends to out.fields. After a failure out
  // may be partly filled, so it counts only when the result is true.
  out = PdxSecondaryIndexDefinition();
  IndexFile x;
  if (bytes == nullptr || !readFacts(bytes, size, composite, out, x, why)) return false;
  // The order matters: readFields needs the counts and end from readFacts, and matchFields needs
  // the names and types from readFields.
  if (!readFields(bytes, x, why) || !matchFields(x, table, out, why)) return false;
  return readName(bytes, x, out, why);
}
