#include "PdxMemoSource.h"

#include <algorithm>

#include "LLFile.h"
#include "PdxCipher.h"
#include "PdxLayout.h"
#include "PdxMemoLayout.h"

using namespace pdxmemo;

namespace {

struct Leader {
  uint32_t offset, length;
  uint16_t modification;
  bool blank;
};

Leader leaderOf(const uint8_t *field, uint32_t width) {
  const uint8_t *l = field + width - kLeaderSize;
  Leader r{pdx::getLE32(l), pdx::getLE32(l + 4), (uint16_t)pdx::getLE16(l + 8), false};
  r.blank = r.offset == 0 && r.length == 0;
  return r;
}

// The bytes read at once from the memo file.
const uint32_t kWindow = 256 * 1024;

// A kind byte that no block of a sound memo file but the first holds: the block's header is damaged.
bool damagedKind(uint8_t kind) { return kind != kSingleKind && kind != kSharedKind && kind != kFreeKind; }

PdxMemoSource::Value gone(PdxMemoSource::Value &v, const char *why) {
  v.fate = PdxMemoSource::Fate::Gone;
  v.bytes.clear();
  v.why = why;
  return v;
}

}  // namespace

PdxMemoSource::PdxMemoSource(const std::string &path, bool enciphered, uint32_t key)
    : enciphered_(enciphered), key_(key) {
  if (path.empty()) return;
  try {
    file_.reset(new LLFile(path.c_str()));
    size_ = file_->GetSize32();
  } catch (...) {
    file_.reset();
    size_ = 0;
  }
}

PdxMemoSource::~PdxMemoSource() = default;

bool PdxMemoSource::readPlain(uint32_t offset, uint32_t count, char *out) {
  if (!file_->Read(offset, out, count)) return false;
  if (enciphered_) pdx::PdxCipher::decryptMemo(reinterpret_cast<uint8_t *>(out), count, key_);
  return true;
}

bool PdxMemoSource::readBytes(uint32_t offset, uint32_t count, std::string &out) {
  if (!file_ || offset > size_ || count > size_ - offset) return false;
  try {
    // Bytes inside the window read last come from it; a short read past it moves the window
    // there. Values are met in record order, which mostly follows the file's.
    if (blockAt_ != 0xFFFFFFFFu && offset >= blockAt_ && count <= block_.size() &&
        offset - blockAt_ <= block_.size() - count) {
      out.assign(block_, offset - blockAt_, count);
      return true;
    }
    if (count <= kWindow - kBlockSize) {
      const uint32_t at = offset & ~(kBlockSize - 1);
      block_.assign(std::min(kWindow, size_ - at), '\0');
      blockAt_ = 0xFFFFFFFFu;
      if (!readPlain(at, (uint32_t)block_.size(), &block_[0])) return false;
      blockAt_ = at;
      out.assign(block_, offset - at, count);
      return true;
    }
    if (!enciphered_) {
      out.assign(count, '\0');
      return readPlain(offset, count, &out[0]);
    }
    // A large value alone, deciphered from the start of the cipher's piece it begins in to the
    // end of the one it ends in (or the file's end).
    const uint32_t piece = pdx::PdxCipher::kPiece;
    const uint32_t from = offset & ~(piece - 1);
    const uint32_t end = (uint32_t)std::min<uint64_t>(size_, ((uint64_t)offset + count + piece - 1) / piece * piece);
    std::string whole(end - from, '\0');
    if (!readPlain(from, end - from, &whole[0])) return false;
    out.assign(whole, offset - from, count);
    return true;
  } catch (...) {
    return false;
  }
}

void PdxMemoSource::readSingle(uint32_t block, const uint8_t *leader, Value &v) {
  const uint16_t modification = (uint16_t)pdx::getLE16(leader + 8);
  std::string head;
  if (!readBytes(block, kSingleHeaderSize, head)) {
    gone(v, "its block lies past the memo file's end");
    return;
  }
  const uint8_t *h = (const uint8_t *)head.data();
  const uint8_t kind = h[0];
  if (damagedKind(kind)) {
    // The header is lost; the value's bytes follow it, as long as the leader says.
    if (!readBytes(block + kSingleHeaderSize, v.length, v.bytes)) {
      gone(v, "its block's header is damaged and the value runs past the memo file's end");
      return;
    }
    v.fate = Fate::Salvaged;
    return;
  }
  const uint64_t room = (uint64_t)pdx::getLE16(h + 1) * kBlockSize;
  if (kind != kSingleKind) {
    gone(v, "its block holds no value of its own");
  } else if (pdx::getLE32(h + 3) != v.length || room < (uint64_t)kSingleHeaderSize + v.length) {
    gone(v, "its block holds a value of another length");
  } else if (pdx::getLE16(h + 7) != modification) {
    gone(v, "its block holds another version of the value");
  } else if (!readBytes(block + kSingleHeaderSize, v.length, v.bytes)) {
    gone(v, "the value runs past the memo file's end");
  } else {
    v.fate = Fate::Whole;
  }
}

void PdxMemoSource::readShared(uint32_t block, uint32_t entry, const uint8_t *leader, Value &v) {
  const uint16_t modification = (uint16_t)pdx::getLE16(leader + 8);
  std::string head;
  if (!readBytes(block, kSharedHeaderSize + kEntries * kEntrySize, head)) {
    gone(v, "its block lies past the memo file's end");
    return;
  }
  const uint8_t *h = (const uint8_t *)head.data();
  const uint8_t *e = h + kSharedHeaderSize + entry * kEntrySize;
  const uint32_t start = (uint32_t)e[0] * 16;
  const bool entryAgrees = e[1] != 0 && e[4] >= 1 && e[4] <= 16 && v.length == (e[1] - 1u) * 16 + e[4] &&
                           start >= kSharedDataStart && start + v.length <= kBlockSize &&
                           pdx::getLE16(e + 2) == modification;
  const uint8_t kind = h[0];
  if (!damagedKind(kind) && kind != kSharedKind) {
    gone(v, "its block holds no small values");
  } else if (!entryAgrees) {
    gone(v, kind == kSharedKind ? "its entry holds another value" : "its block's header and entry are damaged");
  } else if (!readBytes(block + start, v.length, v.bytes)) {
    gone(v, "the value runs past the memo file's end");
  } else {
    v.fate = kind == kSharedKind ? Fate::Whole : Fate::Salvaged;
  }
}

PdxMemoSource::Value PdxMemoSource::read(const uint8_t *field, uint32_t width) {
  Value v;
  if (width < kLeaderSize) return v;
  const uint8_t *leader = field + width - kLeaderSize;
  const Leader l = leaderOf(field, width);
  if (l.blank) return v;
  v.length = l.length;
  if (l.offset == 0) {
    if (l.length <= width - kLeaderSize) {
      v.fate = Fate::InRecord;
      return v;
    }
    return gone(v, "the leader names no block");
  }
  const uint32_t block = l.offset & ~0xFFu, entry = l.offset & 0xFFu;
  if (l.length > kMaxValue) return gone(v, "the leader's length is beyond any value");
  if (block % kBlockSize != 0 || (entry != kSingleEntry && entry >= kEntries))
    return gone(v, "the leader's offset names no block and entry");
  if (!file_) return gone(v, "the memo file is missing");
  if (block >= size_) return gone(v, "its block lies past the memo file's end");
  v.shared = entry != kSingleEntry;
  if (v.shared) {
    readShared(block, entry, leader, v);
  } else {
    readSingle(block, leader, v);
  }
  return v;
}

bool PdxMemoSource::plausible(const uint8_t *field, uint32_t width) {
  if (width < kLeaderSize) return true;
  const Leader l = leaderOf(field, width);
  if (l.blank) return true;
  if (l.offset == 0) return l.length <= width - kLeaderSize;
  const uint32_t block = l.offset & ~0xFFu, entry = l.offset & 0xFFu;
  const bool single = entry == kSingleEntry;
  if (l.length == 0 || l.length > kMaxValue || block == 0 || block % kBlockSize != 0) return false;
  if (!single && (entry >= kEntries || l.length > kSharedRoom)) return false;
  if (!file_) return true;
  const uint64_t end = (uint64_t)block + (single ? kSingleHeaderSize + (uint64_t)l.length : kBlockSize);
  if (block >= size_ || (single && end > size_)) return false;
  std::string kind;
  if (!readBytes(block, 1, kind)) return false;
  const uint8_t k = (uint8_t)kind[0];
  return damagedKind(k) || k == (single ? kSingleKind : kSharedKind);
}
