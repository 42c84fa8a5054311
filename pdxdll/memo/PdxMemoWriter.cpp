#include "PdxMemoWriter.h"

#include <stdio.h>
#include <string.h>

#include "PdxCipher.h"
#include "PdxLayout.h"
#include "PdxMemoLayout.h"
#include "PdxOutputFile.h"
#include "PdxOutputNames.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

using namespace pdxmemo;

namespace {

const size_t kWritePiece = 256 * 1024;

// The first bytes of the header block of a memo file, as the engines write it for a new file:
// kind 0, one block, the file's modification count (1) and the constants that follow.
const uint8_t kHeaderStart[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x73, 0x02, 0x00, 0x29, 0x00,
                                0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x40, 0x00, 0x00, 0x08};
const uint32_t kHeaderTailOffset = 0x29;
const uint8_t kHeaderTail[] = {0xA1, 0x02};

}  // namespace

PdxMemoWriter::PdxMemoWriter(const std::string &path, std::vector<uint8_t> *memory, uint32_t key)
    : path_(path), memory_(memory), key_(key) {}

PdxMemoWriter::~PdxMemoWriter() = default;

bool PdxMemoWriter::open() {
  if (out_ || failed_) return !failed_;
  if (memory_) {
    out_.reset(new PdxOutputFile(*memory_));
  } else if (!openFile()) {
    return false;
  }
  std::vector<uint8_t> header(kBlockSize, 0);
  memcpy(header.data(), kHeaderStart, sizeof kHeaderStart);
  memcpy(header.data() + kHeaderTailOffset, kHeaderTail, sizeof kHeaderTail);
  failed_ = !appendBlocks(header);
  blocks_ = 1;
  return !failed_;
}

bool PdxMemoWriter::openFile() {
  const std::string temporary = PdxTemporaryName(path_);
  FILE *stream = PdxOpenForWriting(temporary.c_str());
  if (!stream) {
    failed_ = true;
    gLog().ErrorF("memo file %s cannot be made, GetLastError() returned %u", path_.c_str(), (unsigned)GetLastError());
    gLog().ErrorF("cannot make %s: %s", path_.c_str(), PdxSystemErrorText().c_str());
    return false;
  }
  out_.reset(new PdxOutputFile(stream, temporary.c_str(), kWritePiece));
  if (set_) {
    PdxOutputSet::Named how;
    const std::string path = path_;
    how.lost = [path](const PdxFailure &) { gLog().ErrorF("memo file %s could not be written", path.c_str()); };
    out_->nameAtCommit(set_, how);
  }
  if (expected_ > 0) out_->expectSize(expected_);
  return true;
}

bool PdxMemoWriter::appendBlocks(std::vector<uint8_t> &blocks) {
  if (key_ != 0) pdx::PdxCipher::encryptMemo(blocks.data(), blocks.size(), key_);
  return out_->append(blocks.data(), blocks.size());
}

bool PdxMemoWriter::closeShared() {
  if (sharedAt_ == 0) return !failed_;
  // Every piece of a memo file is enciphered alike, wherever it lies: the block is enciphered
  // on its own and written over its place.
  if (key_ != 0) pdx::PdxCipher::encryptMemo(shared_.data(), shared_.size(), key_);
  if (!failed_ && !out_->patch(sharedAt_, shared_.data(), shared_.size())) failed_ = true;
  sharedAt_ = 0;
  return !failed_;
}

uint32_t PdxMemoWriter::put(const std::string &value, bool shared) {
  const uint32_t length = (uint32_t)value.size();
  if (length == 0 || length > kMaxValue || !open()) return 0;
  if (shared && length <= kSharedRoom) {
    const uint32_t room = (length + 15) / 16 * 16;
    if (sharedAt_ != 0 && (sharedEntries_ == kEntries || sharedEnd_ + room > kBlockSize)) closeShared();
    if (sharedAt_ == 0) {
      if ((uint64_t)blocks_ + 1 > 0xFFFFFFFFull / kBlockSize) {
        failed_ = true;  // no offset word could name the block
        return 0;
      }
      // The block's place is taken now; its bytes are written when it is full.
      shared_.assign(kBlockSize, 0);
      shared_[0] = kSharedKind;
      pdx::putLE16(shared_.data() + 1, 1);
      sharedAt_ = blocks_ * kBlockSize;
      sharedEntries_ = 0;
      sharedEnd_ = kSharedDataStart;
      if (!out_->append(shared_.data(), shared_.size())) failed_ = true;
      ++blocks_;
    }
    if (failed_) return 0;
    uint8_t *e = shared_.data() + kSharedHeaderSize + sharedEntries_ * kEntrySize;
    e[0] = (uint8_t)(sharedEnd_ / 16);
    e[1] = (uint8_t)(room / 16);
    pdx::putLE16(e + 2, kModification);
    e[4] = (uint8_t)(length - (room - 16));
    memcpy(shared_.data() + sharedEnd_, value.data(), length);
    sharedEnd_ += room;
    return sharedAt_ | sharedEntries_++;
  }
  const uint32_t blocks = (kSingleHeaderSize + length + kBlockSize - 1) / kBlockSize;
  if ((uint64_t)blocks_ + blocks > 0xFFFFFFFFull / kBlockSize) {
    failed_ = true;
    return 0;
  }
  std::vector<uint8_t> single((size_t)blocks * kBlockSize, 0);
  single[0] = kSingleKind;
  pdx::putLE16(single.data() + 1, blocks);
  pdx::putLE32(single.data() + 3, length);
  pdx::putLE16(single.data() + 7, kModification);
  memcpy(single.data() + kSingleHeaderSize, value.data(), length);
  const uint32_t at = blocks_ * kBlockSize;
  if (!appendBlocks(single)) {
    failed_ = true;
    return 0;
  }
  blocks_ += blocks;
  return at | kSingleEntry;
}

bool PdxMemoWriter::finish() {
  open();
  closeShared();
  if (failed_ || !out_->finish()) {
    gLog().ErrorF("memo file %s could not be written", path_.c_str());
    if (out_) failure_ = out_->failure();
    if (failure_.failed()) gLog().Error(failure_.text().c_str());
    out_.reset();
    return false;
  }
  out_.reset();
  finished_ = true;
  return true;
}

void PdxMemoWriter::remove() {
  if (finished_ && !memory_ && set_) set_->withdraw(path_);
  if (finished_ && !memory_ && !set_) ::remove(path_.c_str());
  finished_ = false;
}
