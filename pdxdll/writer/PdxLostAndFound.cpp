// Failures are only logged at finish, where the lost-and-found table is reported: the records
// of the repair keep their order whatever happens to this table on the way.
#include "PdxLostAndFound.h"

#include <string.h>

#include <algorithm>

#include "PdxLayout.h"
#include "PdxOutputFile.h"
#include "PdxPathParts.h"
#include "PdxOutputNames.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

PdxLostAndFound::PdxLostAndFound(const char *tablePath, const std::vector<uint8_t> &header, uint32_t recordSize,
                                 uint32_t blockSize, size_t bufferSize, std::vector<uint8_t> *memory, Kind kind)
    : kind_(kind), header_(header), recordSize_(recordSize), blockSize_(blockSize), bufferSize_(bufferSize),
      memory_(memory) {
  // lost/<name> (or deleted/<name>) beside the repaired table, in the same folder; a table
  // written under its temporary name is named by the name it will have.
  std::string table(tablePath);
  uint32_t pid = 0;
  std::string result;
  if (PdxResultOfTemporary(table, &result, &pid) && pid == (uint32_t)GetCurrentProcessId()) table = result;
  const std::string folder = PdxFolderOf(table);
  const char sep = folder.empty() ? '/' : folder.back();
  folder_ = folder + (kind_ == Kind::Deleted ? "deleted" : "lost");
  path_ = folder_ + sep + PdxFileNameOf(table);
  perBlock_ = recordSize_ == 0 ? 0
                               : std::min((blockSize_ - pdx::kBlockHeaderSize) / recordSize_,
                                          0xFFFFu / recordSize_ + 1);
}

PdxLostAndFound::~PdxLostAndFound() {
  if (finished_) return;
  out_.reset();  // removes the unfinished file
  if (madeFolder_) RemoveDirectoryA(folder_.c_str());
}

void PdxLostAndFound::open() {
  tried_ = true;
  if (memory_) {
    out_.reset(new PdxOutputFile(*memory_));
  } else {
    madeFolder_ = PdxMakeFolder(folder_.c_str());
    // Written under its temporary name, renamed at finish.
    const std::string temporary = PdxTemporaryName(path_);
    FILE *stream = PdxOpenForWriting(temporary.c_str());
    if (!stream) {
      openError_ = (unsigned)GetLastError();
      openReason_ = PdxSystemErrorText();
      if (openError_ == 0) openError_ = ERROR_INVALID_PARAMETER;
      failed_ = true;
      return;
    }
    out_.reset(new PdxOutputFile(stream, temporary.c_str(), bufferSize_));
    if (set_) {
      PdxOutputSet::Named how;
      const std::string what = kind_ == Kind::Lost ? "lost-and-found table" : "table of deleted records";
      const std::string path = path_;
      how.lost = [what, path](const PdxFailure &) { gLog().ErrorF("%s %s could not be written", what.c_str(), path.c_str()); };
      out_->nameAtCommit(set_, how);
    }
  }
  block_.assign(blockSize_, 0);
  // The table's own header says whether its blocks are protected.
  if (header_.size() >= pdx::kExtEncryptionOffset + 4)
    out_->setCipher(pdx::getLE32(header_.data() + pdx::kExtEncryptionOffset), header_.size(), blockSize_);
  if (filter_) {
    out_->setCipher(header_.size() >= pdx::kExtEncryptionOffset + 4
                        ? pdx::getLE32(header_.data() + pdx::kExtEncryptionOffset) : 0,
                    header_.size(), blockSize_);
    out_->setBlockFilter(filter_);
  }
  // The counts are set at finish.
  if (!out_->append(header_.data(), header_.size())) failed_ = true;
}

void PdxLostAndFound::writeBlock(bool last) {
  uint8_t *b = block_.data();
  pdx::putLE16(b + pdx::kNextBlockOffset, last ? 0 : blocks_ + 2);
  pdx::putLE16(b + pdx::kPrevBlockOffset, blocks_);
  pdx::putLE16(b + pdx::kLastRecordOffsetOffset, (inBlock_ - 1) * recordSize_);
  if (!out_->append(b, blockSize_)) failed_ = true;
  ++blocks_;
  inBlock_ = 0;
  std::fill(block_.begin(), block_.end(), 0);
}

void PdxLostAndFound::add(const uint8_t *records, size_t bytes) {
  if (perBlock_ == 0 || bytes == 0) return;
  if (!tried_) open();
  for (size_t at = 0; at + recordSize_ <= bytes; at += recordSize_) {
    ++count_;
    if (failed_) continue;
    // A full block is written once a record for the next one comes: only then is it known not
    // to be the last.
    if (inBlock_ == perBlock_) writeBlock(false);
    memcpy(block_.data() + pdx::kBlockHeaderSize + (size_t)inBlock_ * recordSize_, records + at, recordSize_);
    ++inBlock_;
  }
}

std::string PdxLostAndFound::finish() {
  const bool lost = kind_ == Kind::Lost;
  recordsLost_ = count_ > 0;
  if (count_ == 0) return std::string();
  const char *what = lost ? "lost-and-found table" : "table of deleted records";
  // A table that cannot be made or written is removed with the folder made for it.
  if (openError_ != 0 || !out_) {
    gLog().ErrorF("%s %s cannot be made, GetLastError() returned %u", what, path_.c_str(), openError_);
    gLog().ErrorF("cannot make %s: %s", path_.c_str(), openReason_.c_str());
    return std::string();
  }
  if (!failed_ && inBlock_ > 0) writeBlock(true);
  std::vector<uint8_t> &h = header_;
  pdx::putTableCounts(h.data(), count_, blocks_);
  if (failed_ || !out_->patch(0, h.data(), h.size()) || !out_->finish()) {
    gLog().ErrorF("%s %s could not be written", what, path_.c_str());
    failure_ = out_->failure();
    if (failure_.failed()) gLog().Error(failure_.text().c_str());
    return std::string();
  }
  finished_ = true;
  recordsLost_ = false;
  if (lost) {
    gLog().InfoF("%u records that fail a value test are kept in %s", count_, path_.c_str());
  } else {
    gLog().InfoF("%u deleted records are kept in %s", count_, path_.c_str());
  }
  if (!memory_) gLog().InfoF("Output: %s %s", lost ? "lost" : "deleted", path_.c_str());
  return path_;
}
