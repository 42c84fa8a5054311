#include "MemoFile.h"

#include <algorithm>
#include <new>

#include "LLFile.h"
#include "PdxLayout.h"
#include "PdxPathParts.h"

namespace pdxexport {

namespace {

const uint32_t kMemoBlockSize = 4096;
const uint8_t kSingleBlock = 2;  // a value in blocks of its own
const uint8_t kSharedBlock = 3;  // a block of small values, with an entry table
const uint32_t kSingleHeader = 9;  // type, block count (u16), length (u32), modification (u16)
const uint32_t kEntryTable = 12;   // the shared block's entries follow its 12-byte header
// An entry: the value's offset in the block / 16, its 16-byte pieces, its modification number
// (u16) and the bytes of its last piece (1 to 16).
const uint32_t kEntrySize = 5;
const uint32_t kEntries = 64;
const uint32_t kGraphicHead = 8;   // type word (u32), image length (u32)

}  // namespace

MemoFile::MemoFile() = default;
MemoFile::~MemoFile() = default;

bool MemoFile::open(const std::string &tablePath) {
  const std::string base = tablePath.substr(0, PdxExtensionAt(tablePath));
  for (const char *ext : {".MB", ".mb", ".Mb", ".mB"}) {
    try {
      file_.reset(new LLFile((base + ext).c_str()));
      size_ = file_->GetSize32();
      blockAt_ = 0xFFFFFFFFu;
      return true;
    } catch (...) {
      file_.reset();
    }
  }
  return false;
}

bool MemoFile::readBytes(uint32_t offset, uint32_t count, std::string &out) {
  if (offset > size_ || count > size_ - offset) return false;
  try {
    // Bytes within one block come from block_, read whole once.
    const uint32_t at = offset & ~(kMemoBlockSize - 1);
    if (count <= kMemoBlockSize - (offset - at)) {
      if (at != blockAt_) {
        block_.assign(std::min(kMemoBlockSize, size_ - at), '\0');
        blockAt_ = 0xFFFFFFFFu;
        if (!file_->Read(at, &block_[0], (uint32_t)block_.size())) return false;
        blockAt_ = at;
      }
      out.assign(block_, offset - at, count);
      return true;
    }
    out.assign(count, '\0');
    return count == 0 || file_->Read(offset, &out[0], count);
  } catch (...) {
    return false;
  }
}

bool MemoFile::readSingle(uint32_t block, uint32_t length, std::string &out) {
  std::string head;
  if (!readBytes(block, kSingleHeader, head)) return false;
  const uint8_t *h = (const uint8_t *)head.data();
  const uint32_t blocks = pdx::getLE16(h + 1);
  if (h[0] != kSingleBlock || pdx::getLE32(h + 3) != length ||
      (uint64_t)blocks * kMemoBlockSize < (uint64_t)kSingleHeader + length)
    return false;
  return readBytes(block + kSingleHeader, length, out);
}

bool MemoFile::readShared(uint32_t block, uint32_t entry, uint32_t length, std::string &out) {
  std::string head;
  if (entry >= kEntries || !readBytes(block, kEntryTable + kEntries * kEntrySize, head)) return false;
  const uint8_t *h = (const uint8_t *)head.data();
  const uint8_t *e = h + kEntryTable + entry * kEntrySize;
  const uint32_t start = (uint32_t)e[0] * 16;
  if (h[0] != kSharedBlock || e[1] == 0 || e[4] == 0 || e[4] > 16 || length != (e[1] - 1u) * 16 + e[4] ||
      start < kEntryTable + kEntries * kEntrySize || start + length > kMemoBlockSize)
    return false;
  return readBytes(block + start, length, out);
}

bool MemoFile::read(const uint8_t *field, uint32_t width, std::string &out) {
  out.clear();
  if (width < 10) return false;
  const uint8_t *leader = field + width - 10;
  const uint32_t offset = pdx::getLE32(leader), length = pdx::getLE32(leader + 4);
  if (offset == 0 && length <= width - 10) {
    out.assign((const char *)field, length);
    return true;
  }
  if (file_ == nullptr || length > kMaxValue) return false;
  const uint32_t block = offset & ~0xFFu, entry = offset & 0xFFu;
  if (block == 0) return false;  // block 0 is the file's header
  return entry == 0xFF ? readSingle(block, length, out) : readShared(block, entry, length, out);
}

bool MemoFile::readGraphic(const uint8_t *field, uint32_t width, std::string &out) {
  if (!read(field, width, out)) return false;
  if (out.size() < kGraphicHead || pdx::getLE32((const uint8_t *)out.data() + 4) != out.size() - kGraphicHead) {
    out.clear();
    return false;
  }
  out.erase(0, kGraphicHead);
  return true;
}

}  // namespace pdxexport
