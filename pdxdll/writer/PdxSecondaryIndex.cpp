// Builds both files of a secondary index in three steps: (1) each record of the table becomes a
// record of the .X file as it is added (its texts ended by zeros, the indexed ones in capitals
// when the index is case-insensitive); (2) those records are sorted by all their fields but the
// last, in the table's sort order, and cut into full blocks; (3) the .X header is written as the
// table writer writes a header, with the index's facts, and the .Y file is the index of the
// .X file's blocks.
#include "PdxSecondaryIndex.h"

#include <string.h>

#include <algorithm>

#include "PdxKeyOrder.h"
#include "PdxLayout.h"
#include "PdxPrimaryIndex.h"

namespace {

const char kBlockNumberName[] = "Blk Num";
const uint32_t kFirstFieldNumberOffset = 0x15;
const uint32_t kSortOrderByteOffset = 0x29;
const uint32_t kFlagsOffset = 0x55;
const uint32_t kNameOffsetOffset = 0x68;
const uint32_t kHeaderSizeStep = 2048;
// build refuses an index that needs more blocks than this; numbering starts at 1, because 0 in a
// block's links means no neighbour.
const uint32_t kMaxBlockNumber = 0x7FFF;
const uint8_t kNumberedIndexFile = 4;
const uint8_t kCompositeIndexFile = 7;

// A letter in capitals: ASCII, and in code page 1252 the Latin letters above 127 (à to þ but ÷,
// ÿ, š, œ, ž).
uint8_t capital(uint8_t c, uint16_t codePage) {
  if (c >= 'a' && c <= 'z') return (uint8_t)(c - 0x20);
  if (codePage != 1252) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (uint8_t)(c - 0x20);
  switch (c) {
    case 0xFF: return 0x9F;
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    default: return c;
  }
}

void put16(std::vector<uint8_t> &h, uint32_t at, uint32_t v) { pdx::putLE16(h.data() + at, v); }

}  // namespace

// from_ and fields_ run in parallel: the indexed fields, then the table's key fields, which are
// its first keyFields fields. fields_ has one more entry, the block number, with no source in the
// table. A field that is both indexed and in the key appears twice.
PdxSecondaryIndex::PdxSecondaryIndex(const PdxTableShape &table, const PdxSecondaryIndexDefinition &definition)
    : table_(table), definition_(definition) {
  for (uint32_t f : definition_.fields) from_.push_back(f);
  for (uint32_t j = 0; j < table_.keyFields; ++j) from_.push_back(j);
  uint32_t offset = 0;
  for (uint32_t f : from_) {
    PdxShapeField field = table_.fields[f];
    // Type, length and name stay those of the table, but the offset is counted anew because the
    // fields are packed in index order. An indexed field of 20 bytes and a key of 4 get offsets 0
    // and 20, the block number 24, and the record is 26 bytes.
    field.offset = offset;
    offset += field.width;
    fields_.push_back(field);
  }
  PdxShapeField blockNumber;
  blockNumber.type = pdx::kTypeShort;
  blockNumber.lengthByte = 2;
  blockNumber.width = 2;
  blockNumber.offset = offset;
  blockNumber.name = kBlockNumberName;
  fields_.push_back(blockNumber);
  recordSize_ = offset + 2;
}

void PdxSecondaryIndex::add(const uint8_t *record, uint32_t block) {
  const size_t at = records_.size();
  // The new record starts as zeros, which the text copy below relies on: it writes neither a
  // terminator nor the padding after it.
  records_.resize(at + recordSize_, 0);
  uint8_t *out = records_.data() + at;
  for (size_t j = 0; j < from_.size(); ++j) {
    const PdxShapeField &source = table_.fields[from_[j]];
    uint8_t *to = out + fields_[j].offset;
    const uint8_t *value = record + source.offset;
    if (source.type != pdx::kTypeAlpha) {
      memcpy(to, value, source.width);
      continue;
    }
    // Only the indexed fields are put in capitals. The key fields after them keep their case, so
    // they still equal the key stored in the table.
    const bool fold = definition_.caseInsensitive && j < definition_.fields.size();
    // Copying stops at the first zero, so bytes left behind a text's end in the table do not reach
    // the index. A text that fills its field has no zero and is copied whole.
    for (uint32_t i = 0; i < source.width && value[i] != 0; ++i)
      to[i] = fold ? capital(value[i], table_.codePage) : value[i];
  }
  // The number is stored high byte first with its top bit flipped, as a short field is: block 5
  // becomes the bytes 80 05. Comparing such bytes from the left gives numeric order.
  const uint16_t stored = (uint16_t)(block ^ 0x8000u);
  out[recordSize_ - 2] = (uint8_t)(stored >> 8);
  out[recordSize_ - 1] = (uint8_t)stored;
}

// Sorts a list of positions and copies the records out by it; records_ keeps the order in which
// they were added.
std::vector<uint8_t> PdxSecondaryIndex::sortedRecords() const {
  std::vector<PdxKeyField> keys;
  // The block number is no part of the sort key, so records alike in the other fields compare as
  // equal whatever blocks hold them.
  for (size_t j = 0; j + 1 < fields_.size(); ++j)
    keys.push_back(PdxKeyField{fields_[j].type, fields_[j].offset, fields_[j].width});
  const PdxKeyOrder order(keys, recordSize_, PdxKeyOrder::textOrderOf(table_.sortOrder), table_.codePage);
  const uint32_t count = (uint32_t)(records_.size() / recordSize_);
  std::vector<uint8_t> sorted(records_.size());
  const std::vector<uint32_t> at = order.sortedOrder(records_.data(), count);
  for (uint32_t i = 0; i < count; ++i)
    memcpy(sorted.data() + (size_t)i * recordSize_, records_.data() + (size_t)at[i] * recordSize_, recordSize_);
  return sorted;
}

// Adds up the same parts, in the same order, that writeHeader lays down, so a change to one needs
// the same change in the other. Names take a zero each and the field IDs two bytes each: fields
// City, Id and Blk Num add 5 + 3 + 8 bytes of names and 6 of IDs.
uint32_t PdxSecondaryIndex::headerEnd() const {
  const uint32_t n = (uint32_t)fields_.size();
  uint32_t end = pdx::firstFieldNameOffset(table_.version, n);
  for (const PdxShapeField &f : fields_) end += (uint32_t)f.name.size() + 1;
  end += 2 * n + (uint32_t)table_.sortOrder.size() + 1;
  if (definition_.composite) end += (uint32_t)definition_.name.size() + 1;
  return end;
}

// The header as the table writer writes one, with the index's own facts (see the definition).
void PdxSecondaryIndex::writeHeader(std::vector<uint8_t> &h, uint32_t headerSize, const std::string &xName,
                                    uint32_t records, uint32_t blocks) const {
  // h must arrive zeroed and at least headerEnd() bytes long: the zeros that end the names are
  // skipped over here, not written.
  const uint32_t n = (uint32_t)fields_.size();
  const uint8_t v = table_.version;
  put16(h, pdx::kRecordSizeOffset, recordSize_);
  put16(h, pdx::kHeaderSizeOffset, headerSize);
  h[pdx::kFileTypeOffset] = definition_.fileType;
  h[pdx::kBlockSizeCodeOffset] = definition_.blockSizeCode;
  pdx::putTableCounts(h.data(), records, blocks);
  // from_ counts fields from 0 and the header from 1.
  h[kFirstFieldNumberOffset] = (uint8_t)(from_[0] + 1);
  put16(h, pdx::kFieldCountOffset, n);
  put16(h, pdx::kKeyFieldCountOffset, n - 1);
  pdx::putLE32(h.data() + pdx::kEncryptionOffset, pdx::kWrittenEncryption);
  h[kSortOrderByteOffset] = table_.sortOrderByte;
  h[pdx::kFileVersionOffset] = v;
  h[kFlagsOffset] = definition_.flags;
  h[pdx::kFormatFlagsOffset] = pdx::kWrittenFormatFlags;
  put16(h, pdx::kExtVersion1Offset, pdx::extVersionWord(v));
  put16(h, pdx::kExtVersion2Offset, pdx::extVersionWord(v));
  put16(h, pdx::kNextFieldIdOffset, n + 1);
  put16(h, pdx::kCodePageOffset, table_.codePage);
  for (uint32_t j = 0; j < n; ++j) {
    h[pdx::descriptorStart(v) + 2 * j] = fields_[j].type;
    h[pdx::descriptorStart(v) + 2 * j + 1] = fields_[j].lengthByte;
  }
  uint32_t at = pdx::firstFieldNameOffset(v, n);
  const uint32_t room = pdx::tableNameLength(v);
  // The file's own name sits in the room just before the first field name. It is cut to leave one
  // byte for its closing zero.
  memcpy(h.data() + at - room, xName.data(), std::min<size_t>(xName.size(), room - 1));
  for (const PdxShapeField &f : fields_) {
    memcpy(h.data() + at, f.name.data(), f.name.size());
    at += (uint32_t)f.name.size() + 1;
  }
  // Offsets in the header are relative to kNameAreaBase, which a reader adds back.
  put16(h, pdx::kFieldNumbersOffsetOffset, at - pdx::kNameAreaBase);
  // The field IDs: the first indexed field's number in the table, then the places that follow.
  put16(h, at, from_[0] + 1);
  // An index on the table's field 5 with two key fields has n = 4 and gets the IDs 5, 2, 3, 4.
  for (uint32_t j = 1; j < n; ++j) put16(h, at + 2 * j, j + 1);
  at += 2 * n;
  put16(h, pdx::kSortOrderOffsetOffset, at - pdx::kNameAreaBase);
  memcpy(h.data() + at, table_.sortOrder.data(), table_.sortOrder.size());
  at += (uint32_t)table_.sortOrder.size() + 1;
  if (definition_.composite) {
    put16(h, kNameOffsetOffset, at - pdx::kNameAreaBase);
    memcpy(h.data() + at, definition_.name.data(), definition_.name.size());
    at += (uint32_t)definition_.name.size() + 1;
  }
  put16(h, pdx::kHeaderEndOffset, at);
}

bool PdxSecondaryIndex::build(const std::string &xName, const std::string &yName, std::vector<uint8_t> &x,
                              std::vector<uint8_t> &y, std::string &why) const {
  x.clear();
  y.clear();
  try {
    const uint32_t blockSize = (uint32_t)definition_.blockSizeCode * 1024;
    const uint32_t perBlock = (blockSize - pdx::kBlockHeaderSize) / recordSize_;
    const uint32_t count = (uint32_t)(records_.size() / recordSize_);
    // This test must come before the division by perBlock below.
    if (perBlock == 0) {
      why = "a record larger than a block";
      return false;
    }
    // Rounded up: 200 records at 78 a block give 277 / 78 = 3 blocks, the last holding 44. With no
    // records there are no blocks, and the .X file is its header alone.
    const uint32_t blocks = (count + perBlock - 1) / perBlock;
    if (blocks > kMaxBlockNumber) {
      why = "more blocks than its numbers can count";
      return false;
    }
    const uint32_t end = headerEnd();
    // Rounded up to the next step, so 1500 becomes 2048 and 2049 becomes 4096. The size is stored
    // in 16 bits, which makes 63488 the largest that passes the test below.
    const uint32_t headerSize = (end + kHeaderSizeStep - 1) / kHeaderSizeStep * kHeaderSizeStep;
    if (headerSize > 0xFFFF) {
      why = "a header too large to describe";
      return false;
    }
    x.assign(headerSize + (size_t)blocks * blockSize, 0);
    writeHeader(x, headerSize, xName, count, blocks);
    const std::vector<uint8_t> sorted = sortedRecords();
    std::vector<PdxIndexedBlock> indexed;
    for (uint32_t b = 1; b <= blocks; ++b) {
      uint8_t *block = x.data() + headerSize + (size_t)(b - 1) * blockSize;
      const uint32_t first = (b - 1) * perBlock;
      const uint32_t inBlock = std::min(perBlock, count - first);
      pdx::putLE16(block + pdx::kNextBlockOffset, b < blocks ? b + 1 : 0);
      pdx::putLE16(block + pdx::kPrevBlockOffset, b - 1);
      // The offset of the last record's start, not of its end: 44 records of 26 bytes give 43 * 26
      // = 1118. Rounding the block count up leaves at least one record for the last block, so the
      // subtraction cannot wrap.
      pdx::putLE16(block + pdx::kLastRecordOffsetOffset, (inBlock - 1) * recordSize_);
      const uint8_t *from = sorted.data() + (size_t)first * recordSize_;
      memcpy(block + pdx::kBlockHeaderSize, from, (size_t)inBlock * recordSize_);
      // A block is entered in the .Y file under its first record's fields without the two bytes of
      // the block number, the same fields that keys describes below.
      indexed.push_back(PdxIndexedBlock{b, inBlock, std::vector<uint8_t>(from, from + recordSize_ - 2)});
    }
    PdxIndexHeaderFacts facts;
    facts.fileVersion = table_.version;
    // The .Y file has a block size code of its own, whatever the .X file's is.
    facts.blockSizeCode = 2;
    facts.sortOrder = table_.sortOrderByte;
    facts.tableName = yName;
    facts.fileType = definition_.composite ? kCompositeIndexFile : kNumberedIndexFile;
    std::vector<PdxKeyDescriptor> keys;
    for (size_t j = 0; j + 1 < fields_.size(); ++j) keys.push_back(PdxKeyDescriptor{fields_[j].type, fields_[j].lengthByte});
    if (!PdxPrimaryIndex(facts, keys).build(indexed, y, why)) {
      // An .X file is of no use without its .Y file, so the finished bytes are dropped too.
      x.clear();
      return false;
    }
    return true;
  } catch (...) {
    x.clear();
    y.clear();
    why = "out of memory";
    return false;
  }
}
