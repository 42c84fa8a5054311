// A write of its own takes the shared lock around it, so that it never lands while another
// writer has the file mapped: that writer's tail would be cut off or written over.
#include "LogFile.h"

#include <string.h>

const size_t LogFile::kViewSize;

bool LogFile::open(const char *path) {
  close();
  handle_ = PdxLogOpen(path);
  return isOpen();
}

void LogFile::close() {
  if (!isOpen()) return;
  settle();
  PdxLogClose(handle_);
  handle_ = kPdxNoLogHandle;
}

void LogFile::unmapView() {
  PdxLogUnmapView(view_, kViewSize);
  view_ = nullptr;
}

bool LogFile::nextView() {
  unmapView();
  const uint64_t granularity = PdxLogViewGranularity();
  viewStart_ = end_ / granularity * granularity;
  if (!PdxLogGrowAllocated(handle_, viewStart_ + kViewSize)) return false;
  view_ = static_cast<char *>(PdxLogMapView(handle_, viewStart_, kViewSize));
  return view_ != nullptr;
}

void LogFile::map() {
  if (!isOpen() || mapped_ || !PdxLogLockAlone(handle_)) return;
  if (!PdxLogSize(handle_, &end_)) {
    PdxLogUnlock(handle_);
    return;
  }
  mapped_ = true;  // the first view is made by the first record
}

void LogFile::settle() {
  if (!mapped_) return;
  unmapView();
  PdxLogResize(handle_, end_);
  PdxLogUnlock(handle_);
  mapped_ = false;
}

void LogFile::append(const char *bytes, size_t n) {
  if (!isOpen()) return;
  while (mapped_ && n > 0) {
    const uint64_t viewEnd = viewStart_ + kViewSize;
    if (!view_ || end_ >= viewEnd) {
      if (!nextView()) {
        settle();  // the rest, and what follows, as writes
        break;
      }
      continue;
    }
    const size_t piece = (size_t)(viewEnd - end_) < n ? (size_t)(viewEnd - end_) : n;
    memcpy(view_ + (end_ - viewStart_), bytes, piece);
    end_ += piece;
    bytes += piece;
    n -= piece;
  }
  if (n == 0) return;
  PdxLogLockShared(handle_);
  PdxLogAppend(handle_, bytes, n);
  PdxLogUnlock(handle_);
}

uint64_t LogFile::size() const {
  if (mapped_) return end_;
  uint64_t size = 0;
  return isOpen() && PdxLogSize(handle_, &size) ? size : 0;
}

size_t LogFile::readAt(uint64_t offset, void *bytes, size_t n) const {
  return isOpen() ? PdxLogReadAt(handle_, offset, bytes, n) : 0;
}
