// A table's indexes as witnesses of its structure.
//
// A primary index (.PX, file type 1) has the table's header layout. Its k key descriptors lie at
// 0x58 in every version, and its records are the key followed by three numbers (big-endian, top
// bit flipped): a block number, a record count and a third number the reading does not need. It
// gives the types and lengths of the table's first k fields, and its bottom level gives the
// table's data blocks in key order with their record counts:
//   (1) the header: file type 1, k from 1 to 255 descriptors the format allows, adding up to
//       the record size less 6;
//   (2) the tree: the index's own blocks follow its header, in the data block form (next,
//       prev, last record offset; a file may end after the last block's entries); the walk starts at the root block (0x1E) and goes down as
//       many levels as 0x20 says. Every block is visited at most once, every number must point
//       inside the index (upper levels) or be a block number at all (bottom level), each upper
//       entry's count must be the sum of its child's, and the entries of all levels must be as
//       many as the header's record count; a tree that breaks any of this gives no blocks, and
//       its key fields still stand.
// A secondary index gives its indexed field: an .Xnn file (file types 3, 5, 6, 8) is laid out
// as a table, so its first descriptor and first name; a .Ynn file (4, 7) has the primary
// index's layout, so its first descriptor only.
#include <string>
#include <vector>

#include "PdxWitness.h"
#include "PdxWitnessBytes.h"

namespace {

using pdxwitness::inside;
using pdxwitness::u16At;
using pdxwitness::u8At;

const uint32_t kMaxKeyFields = 255;
const uint32_t kRootBlockOffset = 0x1E;  // u16
const uint32_t kLevelsOffset = 0x20;     // u8
const uint32_t kEntryNumbers = 6;        // block number, record count, third number

// A number of an index entry: stored big-endian with its top bit flipped; a stored value whose
// top bit is clear is below 0, and no block number or count is.
bool entryNumber(const uint8_t *p, uint16_t &value) {
  const uint16_t raw = (uint16_t)((p[0] << 8) | p[1]);
  if ((raw & 0x8000) == 0) return false;
  value = (uint16_t)(raw ^ 0x8000);
  return true;
}

bool blockSizeKnown(uint32_t code) {
  return code == 1 || code == 2 || code == 3 || code == 4 || code == 8 || code == 16 || code == 32;
}

// The fields of count descriptors at `at`, when every one is allowed.
bool descriptorsAt(const uint8_t *bytes, uint32_t size, uint32_t at, uint32_t count,
                   std::vector<PdxWitnessField> &fields) {
  if (count == 0 || !inside(size, at, 2ull * count)) return false;
  fields.assign(count, PdxWitnessField());
  for (uint32_t i = 0; i < count; ++i) {
    fields[i].type = bytes[at + 2 * i];
    fields[i].lengthByte = bytes[at + 2 * i + 1];
    if (!pdx::descriptorAllowed(fields[i].type, fields[i].lengthByte)) return false;
  }
  return true;
}

// The entries of one index block, walked down to the bottom level.
class IndexTree {
 public:
  IndexTree(const uint8_t *bytes, uint32_t size, uint32_t headerSize, uint32_t blockSize, uint32_t recordSize)
      : bytes_(bytes), size_(size), headerSize_(headerSize), blockSize_(blockSize), recordSize_(recordSize),
        blocks_(size > headerSize ? (size - headerSize + blockSize - 1) / blockSize : 0), visited_(blocks_ + 1, false) {}

  // The data blocks under the root, or false when the tree does not hold together.
  bool walk(uint32_t root, uint32_t levels, uint32_t entries, std::vector<PdxSchemaWitness::BlockEntry> &out) {
    uint32_t total = 0;
    if (!walkBlock(root, 1, levels, out, total) || entries_ != entries) return false;
    std::vector<bool> seen(0x8000, false);
    for (const PdxSchemaWitness::BlockEntry &e : out) {
      if (seen[e.block]) return false;  // a data block twice
      seen[e.block] = true;
    }
    return true;
  }

 private:
  // Depth is at most the level count, itself at most 255, and each block is entered once.
  bool walkBlock(uint32_t block, uint32_t depth, uint32_t levels, std::vector<PdxSchemaWitness::BlockEntry> &out,
                 uint32_t &records) {
    if (block == 0 || block > blocks_ || visited_[block]) return false;
    visited_[block] = true;
    const uint32_t at = headerSize_ + (block - 1) * blockSize_;
    if (!inside(size_, at, pdx::kBlockHeaderSize)) return false;
    const uint16_t last = u16At(bytes_, size_, at + pdx::kLastRecordOffsetOffset);
    records = 0;
    if (last & 0x8000) return depth == 1;  // an empty block: only an empty root is sound
    const uint32_t count = last / recordSize_ + 1;
    const uint64_t used = pdx::kBlockHeaderSize + (uint64_t)count * recordSize_;
    if (used > blockSize_ || !inside(size_, at, used)) return false;
    entries_ += count;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t *numbers = bytes_ + at + pdx::kBlockHeaderSize + (i + 1) * recordSize_ - kEntryNumbers;
      uint16_t child = 0, below = 0;
      if (!entryNumber(numbers, child) || !entryNumber(numbers + 2, below) || child == 0) return false;
      if (depth == levels) {
        if (below == 0) return false;
        const uint8_t *key = bytes_ + at + pdx::kBlockHeaderSize + i * recordSize_;
        out.push_back(PdxSchemaWitness::BlockEntry{child, below, std::vector<uint8_t>(key, numbers)});
      } else {
        uint32_t childRecords = 0;
        if (!walkBlock(child, depth + 1, levels, out, childRecords) || childRecords != below) return false;
      }
      records += below;
    }
    return true;
  }

  const uint8_t *bytes_;
  uint32_t size_, headerSize_, blockSize_, recordSize_;
  uint32_t blocks_;  // index blocks after the header, the last one perhaps cut short
  std::vector<bool> visited_;
  uint32_t entries_ = 0;  // of every block walked
};

void readTree(const uint8_t *bytes, uint32_t size, uint32_t recordSize, PdxSchemaWitness &out) {
  const uint32_t headerSize = u16At(bytes, size, pdx::kHeaderSizeOffset);
  const uint32_t code = u8At(bytes, size, pdx::kBlockSizeCodeOffset);
  const uint32_t levels = u8At(bytes, size, kLevelsOffset);
  if (levels == 0 || !blockSizeKnown(code) || headerSize < pdx::kKeyDescriptorsAt || headerSize >= size) return;
  IndexTree tree(bytes, size, headerSize, code * 1024, recordSize);
  std::vector<PdxSchemaWitness::BlockEntry> blocks;
  const uint32_t entries = pdxwitness::u32At(bytes, size, pdx::kRecordCountOffset);
  if (tree.walk(u16At(bytes, size, kRootBlockOffset), levels, entries, blocks)) out.blocks = std::move(blocks);
}

bool readPrimary(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why) {
  const uint32_t k = u16At(bytes, size, pdx::kFieldCountOffset);
  if (k == 0 || k > kMaxKeyFields) {
    why = "no key fields";
    return false;
  }
  if (!descriptorsAt(bytes, size, pdx::kKeyDescriptorsAt, k, out.fields)) {
    why = "a key descriptor of no known type and length";
    out.fields.clear();
    return false;
  }
  uint32_t keyLength = 0;
  for (const PdxWitnessField &f : out.fields) keyLength += f.width();
  const uint32_t recordSize = u16At(bytes, size, pdx::kRecordSizeOffset);
  if (recordSize != keyLength + kEntryNumbers) {
    why = "its key descriptors do not add up to its record size";
    out.fields.clear();
    return false;
  }
  out.kind = PdxSchemaWitness::Kind::PrimaryIndex;
  out.typed = true;
  out.prefix = true;
  out.hasKeyFieldCount = true;
  out.keyFieldCount = (uint16_t)k;
  readTree(bytes, size, recordSize, out);
  return true;
}

// The indexed field of a secondary index: its first descriptor, and its first name in the
// names area of an .Xnn file.
bool readSecondary(const uint8_t *bytes, uint32_t size, bool tableLayout, PdxSchemaWitness &out, std::string &why) {
  const uint32_t version = u8At(bytes, size, pdx::kFileVersionOffset);
  const uint32_t at = tableLayout ? pdx::descriptorStart(version) : pdx::kKeyDescriptorsAt;
  std::vector<PdxWitnessField> fields;
  if (!descriptorsAt(bytes, size, at, 1, fields)) {
    why = "its indexed field is of no known type and length";
    return false;
  }
  out.kind = PdxSchemaWitness::Kind::SecondaryIndex;
  out.fields.assign(1, fields[0]);
  out.typed = true;
  if (tableLayout) {
    PdxSchemaWitness names;
    std::string ignored;
    const uint32_t count = u16At(bytes, size, pdx::kFieldCountOffset);
    if (pdxReadNamesArea(bytes, size, names, ignored) && names.fields.size() == count && count >= 1) {
      out.fields[0].name = names.fields[0].name;
      out.named = true;
    }
  }
  return true;
}

bool readIndex(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why) {
  out = PdxSchemaWitness();
  if (bytes == nullptr || size < pdx::kKeyDescriptorsAt + 2) {
    why = "shorter than its header";
    return false;
  }
  const uint32_t fileType = bytes[pdx::kFileTypeOffset];
  switch (fileType) {
    case 1: return readPrimary(bytes, size, out, why);
    case 3: case 5: case 6: case 8: return readSecondary(bytes, size, true, out, why);
    case 4: case 7: return readSecondary(bytes, size, false, out, why);
    default:
      why = "file type " + std::to_string(fileType) + " is not an index";
      return false;
  }
}

}  // namespace

bool pdxReadIndex(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why) {
  try {
    return readIndex(bytes, size, out, why);
  } catch (...) {
    why = "out of memory";
    return false;
  }
}
