// Builds a primary index in three steps: (1) the bottom level, one entry for each data block
// that holds records; (2) the levels above it, each naming the blocks of the one below, until
// one block holds a level; (3) the header, then the blocks of every level from the root down,
// chained in that order.
#include "PdxPrimaryIndex.h"

#include <string.h>

#include <algorithm>

#include "PdxCipher.h"
#include "PdxLayout.h"

namespace {

const uint32_t kRootBlockOffset = 0x1E;  // u16
const uint32_t kLevelsOffset = 0x20;     // u8
const uint32_t kSortOrderOffset = 0x29;  // u8
const uint32_t kTableNamePointer = 4;    // the zero pointer between descriptors and table name
const uint32_t kEntryNumbers = 6;        // block number, record count, 0
const uint32_t kMaxKeyFields = 255;
const uint32_t kMaxEntryNumber = 0x7FFF;  // readers take the numbers as signed shorts

bool blockSizeKnown(uint32_t code) {
  return code == 1 || code == 2 || code == 3 || code == 4 || code == 8 || code == 16 || code == 32;
}

// A number of an entry: big-endian, top bit flipped, as a short field stores a value.
void putEntryNumber(uint8_t *p, uint32_t v) {
  const uint16_t s = (uint16_t)(v ^ 0x8000u);
  p[0] = (uint8_t)(s >> 8);
  p[1] = (uint8_t)s;
}

}  // namespace

PdxPrimaryIndex::PdxPrimaryIndex(const PdxIndexHeaderFacts &facts, const std::vector<PdxKeyDescriptor> &keys)
    : facts_(facts), keys_(keys) {
  for (const PdxKeyDescriptor &k : keys_) keyLength_ += pdx::recordWidth(k.type, k.lengthByte);
  entrySize_ = keyLength_ + kEntryNumbers;
  const uint32_t blockSize = (uint32_t)facts_.blockSizeCode * 1024;
  const uint32_t fits = blockSize > pdx::kBlockHeaderSize ? (blockSize - pdx::kBlockHeaderSize) / entrySize_ : 0;
  perBlock_ = fits >= 3 ? fits - 1 : fits;
}

PdxIndexHeaderFacts PdxPrimaryIndex::factsOfTable(const uint8_t *header, uint32_t size) {
  PdxIndexHeaderFacts facts;
  if (header == nullptr || size <= pdx::kFileVersionOffset) return facts;
  facts.fileVersion = header[pdx::kFileVersionOffset];
  facts.sortOrder = header[kSortOrderOffset];
  facts.blockSizeCode = facts.fileVersion == 3 ? 1 : 2;
  return facts;
}

std::vector<PdxKeyDescriptor> PdxPrimaryIndex::keysOfTable(const uint8_t *header, uint32_t size,
                                                           uint32_t keyFieldCount) {
  std::vector<PdxKeyDescriptor> keys;
  if (header == nullptr || size <= pdx::kFileVersionOffset || keyFieldCount > kMaxKeyFields) return keys;
  const uint32_t at = pdx::descriptorStart(header[pdx::kFileVersionOffset]);
  if (at + pdx::kDescriptorSize * keyFieldCount > size) return keys;
  for (uint32_t i = 0; i < keyFieldCount; ++i)
    keys.push_back(PdxKeyDescriptor{header[at + 2 * i], header[at + 2 * i + 1]});
  return keys;
}

uint32_t PdxPrimaryIndex::headerSize() const {
  if (facts_.fileVersion == 3)
    return pdx::kKeyDescriptorsAt + pdx::kDescriptorSize * (uint32_t)keys_.size() + kTableNamePointer +
           pdx::tableNameLength(3);
  return pdx::kHeaderImageSize;
}

bool PdxPrimaryIndex::usable(std::string &why) const {
  if (keys_.empty() || keys_.size() > kMaxKeyFields) {
    why = "no key fields, or more than a table has";
    return false;
  }
  for (const PdxKeyDescriptor &k : keys_)
    if (!pdx::descriptorAllowed(k.type, k.lengthByte)) {
      why = "a key descriptor the format does not allow";
      return false;
    }
  if (!blockSizeKnown(facts_.blockSizeCode)) {
    why = "a block size the format does not have";
    return false;
  }
  if (entrySize_ > 0xFFFF || perBlock_ == 0) {
    why = "an entry larger than an index block";
    return false;
  }
  return true;
}

bool PdxPrimaryIndex::leaves(const std::vector<PdxIndexedBlock> &blocks, std::vector<Entry> &out,
                             std::string &why) const {
  std::vector<bool> named(kMaxEntryNumber + 1, false);
  for (const PdxIndexedBlock &b : blocks) {
    if (b.records == 0) continue;
    if (b.number == 0 || b.number > kMaxEntryNumber || b.records > kMaxEntryNumber) {
      why = "a block number or record count an entry cannot hold";
      return false;
    }
    if (b.firstKey.size() != keyLength_) {
      why = "a first key of another length than the key fields";
      return false;
    }
    if (named[b.number]) {
      why = "a block named twice";
      return false;
    }
    named[b.number] = true;
    out.push_back(Entry{b.firstKey.data(), b.number, b.records});
  }
  return true;
}

void PdxPrimaryIndex::writeHeader(std::vector<uint8_t> &out, uint32_t entries, uint32_t blocks,
                                  uint32_t levels) const {
  uint8_t *h = out.data();
  const uint32_t k = (uint32_t)keys_.size();
  pdx::putLE16(h + pdx::kRecordSizeOffset, entrySize_);
  pdx::putLE16(h + pdx::kHeaderSizeOffset, headerSize());
  h[pdx::kFileTypeOffset] = facts_.fileType;
  h[pdx::kBlockSizeCodeOffset] = facts_.blockSizeCode;
  pdx::putTableCounts(h, entries, blocks);
  pdx::putLE16(h + kRootBlockOffset, 1);
  h[kLevelsOffset] = (uint8_t)levels;
  pdx::putLE16(h + pdx::kFieldCountOffset, k);
  h[kSortOrderOffset] = facts_.sortOrder;
  h[pdx::kFileVersionOffset] = facts_.fileVersion;
  const uint32_t name = pdx::kKeyDescriptorsAt + pdx::kDescriptorSize * k + kTableNamePointer;
  const uint32_t nameLength = pdx::tableNameLength(facts_.fileVersion);
  if (facts_.fileVersion != 3) pdx::putLE16(h + pdx::kHeaderEndOffset, name + nameLength);
  for (uint32_t i = 0; i < k; ++i) {
    h[pdx::kKeyDescriptorsAt + 2 * i] = keys_[i].type;
    h[pdx::kKeyDescriptorsAt + 2 * i + 1] = keys_[i].lengthByte;
  }
  // The name stays zero-terminated inside its field.
  const size_t n = std::min<size_t>(strnlen(facts_.tableName.c_str(), facts_.tableName.size()), nameLength - 1);
  memcpy(h + name, facts_.tableName.data(), n);
}

// Cuts the top level into blocks and puts a level above it until one block holds a level. A
// block takes at most entriesPerBlock() entries, and no more than an entry above can count the
// records of: a block stops early where its records would pass 32767.
bool PdxPrimaryIndex::grow(std::vector<Level> &levels, std::string &why) const {
  if (levels.back().entries.size() > perBlock_ && perBlock_ < 2) {
    why = "an entry too large for more than one in an index block";
    return false;
  }
  while (levels.back().entries.size() > perBlock_) {
    Level &below = levels.back();
    Level above;
    for (size_t i = 0; i < below.entries.size();) {
      below.starts.push_back(i);
      Entry e{below.entries[i].key, 0, 0};
      const size_t first = i;
      while (i < below.entries.size() && i - first < perBlock_ &&
             e.records + below.entries[i].records <= kMaxEntryNumber)
        e.records += below.entries[i++].records;
      above.entries.push_back(e);
    }
    if (above.entries.size() == below.entries.size()) {
      why = "more records than the entries of an index block can count";
      return false;
    }
    levels.push_back(above);
  }
  levels.back().starts.assign(1, 0);
  return true;
}

void PdxPrimaryIndex::writeBlock(uint8_t *b, const Entry *entries, size_t count, uint32_t number,
                                 uint32_t blockCount) const {
  pdx::putLE16(b + pdx::kNextBlockOffset, number < blockCount ? number + 1 : 0);
  pdx::putLE16(b + pdx::kPrevBlockOffset, number - 1);
  pdx::putLE16(b + pdx::kLastRecordOffsetOffset, (uint32_t)((count - 1) * entrySize_));
  for (size_t e = 0; e < count; ++e) {
    uint8_t *p = b + pdx::kBlockHeaderSize + e * entrySize_;
    memcpy(p, entries[e].key, keyLength_);
    putEntryNumber(p + keyLength_, entries[e].number);
    putEntryNumber(p + keyLength_ + 2, entries[e].records);
    putEntryNumber(p + keyLength_ + 4, 0);
  }
}

bool PdxPrimaryIndex::build(const std::vector<PdxIndexedBlock> &blocks, std::vector<uint8_t> &out,
                            std::string &why) const {
  out.clear();
  try {
    if (!usable(why)) return false;
    std::vector<Level> levels(1);
    if (!leaves(blocks, levels[0].entries, why)) return false;
    const size_t depth = levels[0].entries.empty() ? 0 : levels.size();
    if (depth > 0 && !grow(levels, why)) return false;
    const size_t levelCount = depth > 0 ? levels.size() : 0;
    // Blocks from the root down: level i's first block follows those of every level above it.
    std::vector<uint32_t> firstBlock(levels.size(), 1);
    uint32_t blockCount = 0, entryCount = 0;
    for (size_t i = levelCount; i-- > 0;) {
      firstBlock[i] = blockCount + 1;
      blockCount += (uint32_t)levels[i].starts.size();
      entryCount += (uint32_t)levels[i].entries.size();
    }
    for (size_t i = 1; i < levelCount; ++i)
      for (size_t j = 0; j < levels[i].entries.size(); ++j) levels[i].entries[j].number = firstBlock[i - 1] + (uint32_t)j;

    const size_t blockSize = (size_t)facts_.blockSizeCode * 1024;
    out.assign(headerSize() + blockCount * blockSize, 0);
    writeHeader(out, entryCount, blockCount, (uint32_t)levelCount);
    for (size_t i = 0; i < levelCount; ++i) {
      const Level &level = levels[i];
      for (size_t j = 0; j < level.starts.size(); ++j) {
        const size_t end = j + 1 < level.starts.size() ? level.starts[j + 1] : level.entries.size();
        const uint32_t number = firstBlock[i] + (uint32_t)j;
        writeBlock(out.data() + headerSize() + (number - 1) * blockSize, &level.entries[level.starts[j]],
                   end - level.starts[j], number, blockCount);
      }
    }
    return true;
  } catch (...) {
    out.clear();
    why = "out of memory";
    return false;
  }
}

void PdxPrimaryIndex::protect(std::vector<uint8_t> &index, uint32_t key) {
  if (key == 0 || index.size() < pdx::kNameAreaBase) return;
  pdx::putLE32(index.data() + pdx::kEncryptionOffset, key);
  const uint32_t headerSize = pdx::getLE16(index.data() + pdx::kHeaderSizeOffset);
  const uint32_t blockSize = (uint32_t)index[pdx::kBlockSizeCodeOffset] << 10;
  if (blockSize == 0) return;
  uint32_t number = 1;
  for (size_t at = headerSize; at + blockSize <= index.size(); at += blockSize)
    pdx::PdxCipher::encryptBlock(index.data() + at, blockSize, key, number++);
}
