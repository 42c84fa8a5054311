#include "SiblingWriters.h"

#include <string.h>

#include <algorithm>

#include "TableWalk.h"

namespace pdxtest {

namespace {

void appendLe16(Bytes &b, uint32_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}

// A number of an index entry: big-endian with the top bit flipped, as a short field stores it.
void appendIndexNumber(Bytes &b, uint16_t v) {
  const uint16_t s = (uint16_t)(v ^ 0x8000);
  b.push_back((uint8_t)(s >> 8));
  b.push_back((uint8_t)s);
}

const size_t kValHeaderSize = 53;
const size_t kValCheckSize = 28;
const size_t kValPathBlock = 259;  // the table path and the zeros after it, before the names

}  // namespace

Bytes buildValFile(const std::vector<FieldSpec> &fields, const std::string &tablePath,
                   const std::vector<uint16_t> &fieldNumbers, const std::vector<uint8_t> &requiredFields) {
  std::vector<uint8_t> checks;
  for (uint8_t f : requiredFields)
    if (f < fields.size()) checks.push_back(f);
  Bytes out(kValHeaderSize, 0);
  out[0] = 0x84;  // the first bytes as version 9 to 12 files hold them
  out[1] = 0x0C;
  out[2] = (uint8_t)checks.size();
  for (uint8_t f : checks) {
    Bytes check(kValCheckSize, 0);
    check[0] = f;  // the field's position in the field table
    check[2] = 1;  // required
    out.insert(out.end(), check.begin(), check.end());
  }
  putLe16(out, 9, (uint32_t)out.size());
  const uint16_t n = (uint16_t)fields.size();
  appendLe16(out, n);
  appendLe16(out, 1);
  appendLe16(out, 0);
  for (uint16_t i = 0; i < n; ++i) appendLe16(out, i < fieldNumbers.size() ? fieldNumbers[i] : i + 1u);
  for (const FieldSpec &f : fields) {
    out.push_back(f.type);
    out.push_back(f.len);
  }
  Bytes path(std::max(kValPathBlock, tablePath.size() + 1), 0);
  memcpy(path.data(), tablePath.data(), tablePath.size());
  out.insert(out.end(), path.begin(), path.end());
  for (const FieldSpec &f : fields) {
    out.insert(out.end(), f.name.begin(), f.name.end());
    out.push_back(0);
  }
  putLe16(out, 13, (uint32_t)out.size());
  appendLe16(out, 0);  // no references
  appendLe16(out, 0);  // no trailing section
  return out;
}

Bytes buildPrimaryIndex(const Bytes &tableBytes, uint16_t keyFields) {
  const WalkedTable t = walkTable(tableBytes);
  if (!t.error.empty() || keyFields == 0 || keyFields > t.fields.size()) return Bytes();
  uint32_t keyLength = 0;
  for (uint16_t i = 0; i < keyFields; ++i) keyLength += t.fields[i].width;
  const uint32_t entrySize = keyLength + 6;

  // One entry for each chain block that holds a record, its first record's key leading it.
  std::vector<Bytes> entries;
  size_t record = 0;
  for (size_t i = 0; i < t.chain.size(); ++i) {
    if (t.held[i] == 0) continue;
    Bytes e(t.records[record].begin(), t.records[record].begin() + keyLength);
    appendIndexNumber(e, t.chain[i]);
    appendIndexNumber(e, (uint16_t)t.held[i]);
    appendIndexNumber(e, 0);
    entries.push_back(e);
    record += t.held[i];
  }

  // The table's block size, or a larger one when the entries need it; past 32 KiB the level's
  // blocks are chained.
  uint8_t code = std::max<uint8_t>(t.blockSizeCode, 1);
  while (code < 32 && 6 + entries.size() * entrySize > (size_t)code * 1024) code = (uint8_t)(code * 2);
  const size_t blockSize = (size_t)code * 1024;
  const size_t perBlock = std::max<size_t>(1, (blockSize - 6) / entrySize);
  const size_t blocks = std::max<size_t>(1, (entries.size() + perBlock - 1) / perBlock);
  const size_t headerSize = 2048;

  Bytes out(headerSize + blocks * blockSize, 0);
  putLe16(out, 0x00, entrySize);
  putLe16(out, 0x02, headerSize);
  out[0x04] = 1;  // a primary index
  out[0x05] = code;
  putLe32(out, 0x06, (uint32_t)entries.size());
  putLe16(out, 0x0A, (uint32_t)blocks);
  putLe16(out, 0x0C, (uint32_t)blocks);
  putLe16(out, 0x0E, 1);
  putLe16(out, 0x10, (uint32_t)blocks);
  putLe16(out, 0x1E, 1);  // root block
  out[0x20] = 1;          // index levels
  putLe16(out, 0x21, keyFields);
  out[0x39] = t.version;
  for (uint16_t i = 0; i < keyFields; ++i) {
    out[0x58 + 2 * i] = t.fields[i].type;
    out[0x58 + 2 * i + 1] = t.fields[i].lenByte;
  }
  for (size_t b = 0; b < blocks; ++b) {
    const size_t base = headerSize + b * blockSize;
    const size_t first = b * perBlock;
    const size_t count = std::min(perBlock, entries.size() - std::min(entries.size(), first));
    putLe16(out, base, b + 1 < blocks ? (uint32_t)(b + 2) : 0);
    putLe16(out, base + 2, (uint32_t)b);
    putLe16(out, base + 4, count ? (uint32_t)((count - 1) * entrySize) : 0xFFFFu - (entrySize - 1));
    for (size_t i = 0; i < count; ++i)
      memcpy(&out[base + 6 + i * entrySize], entries[first + i].data(), entrySize);
  }
  return out;
}

namespace {
const size_t kMemoBlock = 4096;
const size_t kLeaderSize = 10;
const size_t kSingleHeader = 9;  // type 2, the block's 4 KiB count, the length, the modification
}  // namespace

MemoFileBuilder::MemoFileBuilder() : file_(kMemoBlock, 0) {
  putLe16(file_, 1, 1);  // the header block: type 0, one 4 KiB block
}

Bytes MemoFileBuilder::add(const Bytes &value, uint8_t fieldLength) {
  Bytes field(fieldLength, 0);
  if (value.empty() || fieldLength < kLeaderSize) return field;
  const size_t at = file_.size();
  const size_t chunks = (kSingleHeader + value.size() + kMemoBlock - 1) / kMemoBlock;
  file_.resize(at + chunks * kMemoBlock, 0);
  file_[at] = 2;  // a block of one value (3 is a block shared by small ones)
  putLe16(file_, at + 1, (uint32_t)chunks);
  putLe32(file_, at + 3, (uint32_t)value.size());
  putLe16(file_, at + 7, modification_);
  memcpy(&file_[at + kSingleHeader], value.data(), value.size());

  const size_t inline_ = fieldLength - kLeaderSize;
  memcpy(field.data(), value.data(), std::min(inline_, value.size()));
  putLe32(field, inline_, (uint32_t)at | 0xFFu);  // a block of its own: index 0xFF
  putLe32(field, inline_ + 4, (uint32_t)value.size());
  putLe16(field, inline_ + 8, modification_);
  ++modification_;
  return field;
}

}  // namespace pdxtest
