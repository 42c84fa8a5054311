// The stream is left without a buffer of its own: the object's buffer goes to it in one fwrite,
// which the runtime hands to the system as it is.
#include "PdxOutputFile.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "PdxCipher.h"
#include "PdxOutputNames.h"
#include "PdxPathParts.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

// The folder of a path, with its separator; "." for a bare name.
std::string folderOf(const std::string &path) {
  const std::string folder = PdxFolderOf(path);
  return folder.empty() ? std::string(".") : folder;
}

// The first room the buffer takes when the table's size is not known; it doubles from there as
// bytes come.
const size_t kFirstBufferSize = 16 * 1024;

}  // namespace

PdxOutputFile::PdxOutputFile(FILE *stream, const char *path, size_t bufferSize)
    : stream_(stream), path_(path ? path : ""), limit_(bufferSize > 0 ? bufferSize : 1) {
  if (stream_) setvbuf(stream_, nullptr, _IONBF, 0);
  // Only this process's own temporary names stand for a result.
  uint32_t pid = 0;
  if (!PdxResultOfTemporary(path_, &final_, &pid) || pid != (uint32_t)GetCurrentProcessId()) final_ = path_;
}

PdxOutputFile::PdxOutputFile(std::vector<uint8_t> &table) : memory_(&table), limit_(SIZE_MAX) {}

PdxOutputFile::~PdxOutputFile() {
  if (stream_) fclose(stream_);
  if (!complete_ && !path_.empty()) remove(path_.c_str());
}

bool PdxOutputFile::fail(const char *what) {
  const std::string reason = PdxSystemErrorText();
  failed_ = true;
  failure_.code = PDX_ERR_WRITE;
  failure_.what = std::string("outfile ") + what + " error";
  failure_.path = final_;
  failure_.reason = reason;
  return false;
}

void PdxOutputFile::setCipher(uint32_t key, uint64_t dataStart, uint32_t blockSize) {
  key_ = blockSize > 0 ? key : 0;
  cipher_.reset(key_ != 0 ? new pdx::PdxBlockCipher(key_) : nullptr);
  cipherBlock_ = blockSize;
  dataStart_ = dataStart;
}

// Blocks go out whole, so the bytes written out always end at a block's start (or inside the
// header); a block that is not whole yet stays in the buffer.
size_t PdxOutputFile::encipher(size_t n) {
  if ((key_ == 0 && !filter_) || cipherBlock_ == 0) return n;
  const uint64_t end = flushed_ + n;
  if (end <= dataStart_) return n;
  uint64_t at = flushed_ <= dataStart_
                    ? dataStart_
                    : dataStart_ + (flushed_ - dataStart_ + cipherBlock_ - 1) / cipherBlock_ * cipherBlock_;
  for (; at + cipherBlock_ <= end; at += cipherBlock_) {
    const uint32_t number = (uint32_t)((at - dataStart_) / cipherBlock_ + 1);
    if (filter_) filter_(buffer_.data() + (at - flushed_));
    if (cipher_) cipher_->encryptBlock(buffer_.data() + (at - flushed_), cipherBlock_, number);
  }
  return (size_t)(at - flushed_);
}

bool PdxOutputFile::flush() {
  if (memory_) return !failed_;
  if (failed_ || !stream_) return false;
  const size_t ready = encipher(used_);
  if (ready > 0 && !PdxWriteFile(stream_, buffer_.data(), ready)) fail("write");
  // A result's bytes start on their way to the disk while the rest is made: its flush at finish
  // then waits for little more than the last piece.
  if (!failed_ && ready > 0 && final_ != path_) PdxStartWriteBack(stream_, flushed_, ready);
  if (ready < used_) memmove(buffer_.data(), buffer_.data() + ready, used_ - ready);
  flushed_ += ready;
  used_ -= ready;
  return !failed_;
}

uint8_t *PdxOutputFile::reserve(size_t n) {
  if (failed_ || n > limit_) return nullptr;
  if (limit_ - used_ < n && !flush()) return nullptr;
  if (buffer_.size() - used_ < n) {
    // The room of the rest of the table when its size is known (one growth), else twice the
    // room so far.
    const size_t hint = expected_ > size() ? (size_t)std::min<uint64_t>(expected_ - flushed_, limit_)
                                           : std::max(buffer_.size(), kFirstBufferSize / 2) * 2;
    buffer_.resize(std::min(std::max(hint, used_ + n), limit_));
  }
  return buffer_.data() + used_;
}

void PdxOutputFile::commit(size_t n) { used_ += std::min(n, buffer_.size() - used_); }

bool PdxOutputFile::append(const void *bytes, size_t n) {
  const uint8_t *from = static_cast<const uint8_t *>(bytes);
  while (n > 0) {
    const size_t piece = std::min(n, limit_);
    uint8_t *to = reserve(piece);
    if (!to) return false;
    memcpy(to, from, piece);
    commit(piece);
    from += piece;
    n -= piece;
  }
  return !failed_;
}

bool PdxOutputFile::patch(uint64_t offset, const void *bytes, size_t n) {
  if (failed_ || !(stream_ || memory_) || offset > size() || n > size() - offset) return false;
  const uint8_t *from = static_cast<const uint8_t *>(bytes);
  // The part that lies in the file already is written there, the stream put back at its end.
  if (offset < flushed_) {
    // A protected block that has gone out cannot take plain bytes.
    if (key_ != 0 && offset + n > dataStart_) return fail("write");
    const size_t inFile = (size_t)std::min<uint64_t>(n, flushed_ - offset);
    if (fseek(stream_, (long)offset, SEEK_SET) != 0 || !PdxWriteFile(stream_, from, inFile) ||
        fseek(stream_, (long)flushed_, SEEK_SET) != 0)
      return fail("write");
    from += inFile;
    offset += inFile;
    n -= inFile;
  }
  if (n > 0) memcpy(buffer_.data() + (offset - flushed_), from, n);
  return true;
}

void PdxOutputFile::expectSize(uint64_t size) {
  expected_ = size;
  if (memory_) return;
  if (stream_ && !failed_ && size > this->size() && PdxReserveFileSpace(stream_, size)) reserved_ = true;
}

bool PdxOutputFile::finish() {
  if (memory_) {
    if (failed_ || complete_) return false;
    encipher(used_);
    buffer_.resize(used_);
    memory_->swap(buffer_);
    complete_ = true;
    return true;
  }
  if (!stream_) return false;
  bool written = flush();
  // A last block that is not whole goes out as it is.
  if (written && used_ > 0) {
    if (!PdxWriteFile(stream_, buffer_.data(), used_)) written = fail("write");
    flushed_ += used_;
    used_ = 0;
  }
  if (written && reserved_ && !PdxSetFileSize(stream_, size())) written = fail("write");
  // A result goes onto the disk before it takes its name; a plain path keeps what it had.
  const bool temporary = final_ != path_;
  if (written && temporary && !PdxFlushFile(stream_)) written = fail("flush");
  FILE *f = stream_;
  stream_ = nullptr;
  const bool closed = fclose(f) == 0;
  if (written && !closed) fail("close");
  readable_ = path_;
  complete_ = written && closed && (!temporary || handToSet() || commitName());
  return complete_;
}

bool PdxOutputFile::handToSet() {
  if (!set_) return false;
  how_.temporary = path_;
  how_.final = final_;
  set_->name(how_);
  // The set holds the file now, and removes it when its call ends without a commit.
  path_.clear();
  return true;
}

bool PdxOutputFile::commitName() {
  readable_ = final_;
  if (!PdxRenameNew(path_.c_str(), final_.c_str())) return fail("rename");
  // The file stands under its name now; only the folder's entry may still be in memory.
  path_.clear();
  if (!PdxFlushFolder(folderOf(final_).c_str())) {
    fail("flush");
    remove(final_.c_str());
    return false;
  }
  return true;
}
