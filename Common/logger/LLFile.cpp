// Read-only, positioned access to the table under repair. The file is opened once, shared for
// reading only (no one may write it while it is repaired), and its size is taken at opening.
// Every failure is thrown as a plain int code so that the analysis stops at once.
#include "LLFile.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "logger.h"

const int LLFile::kOpenFailed;
const int LLFile::kSeekFailed;
const int LLFile::kTooLarge;
const int LLFile::kNotOpen;

namespace {

const char kTooLargeText[] = "LLFile: error: 32 bit function used to access >2GB file";
const long kNameCheckLine = 1115;

}  // namespace

LLFile::LLFile(const char *name) {
  Logger &log = gLog();
  log.AssertString(name, PDX_ASSERT_TEXT("String invalid", "name", "Common\\logger\\logger"), kNameCheckLine);
  // Nothing can be opened under an unreadable name; the record above says why.
  if (IsBadStringPtrA(name, 1000000)) throw kOpenFailed;
  log.InfoStr("LLFile: File to open:", name);

  const size_t length = strlen(name);
  name_ = static_cast<char *>(malloc(length + 1));
  if (!name_) throw kOpenFailed;
  memcpy(name_, name, length + 1);

  HANDLE handle = CreateFileA(name_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    handle_ = INVALID_HANDLE_VALUE;
    free(name_);
    name_ = nullptr;
    throw kOpenFailed;
  }
  handle_ = handle;
  log.Info("File opened.");
  sizeLow_ = GetFileSize(handle_, &sizeHigh_);
}

LLFile::LLFile(const char *name, const uint8_t *bytes, uint32_t size) {
  const char *label = name ? name : "";
  const size_t length = strlen(label);
  name_ = static_cast<char *>(malloc(length + 1));
  if (!name_) throw kOpenFailed;
  memcpy(name_, label, length + 1);
  // An empty table needs no bytes: a pointer that is never read still marks the object open.
  static const uint8_t kNothing = 0;
  memory_ = bytes && size ? bytes : &kNothing;
  sizeLow_ = bytes ? size : 0;
}

LLFile::~LLFile() { Close(); }

void LLFile::Close() {
  memory_ = nullptr;
  if (handle_ != INVALID_HANDLE_VALUE) {
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  free(name_);
  name_ = nullptr;
}

void LLFile::Seek(uint32_t offset) {
  if (sizeHigh_ != 0) {
    gLog().Error(kTooLargeText);
    throw kTooLarge;
  }
  if (memory_) return;  // any offset of bytes in memory can be stood at, as in a file
  if (handle_ == INVALID_HANDLE_VALUE) {
    gLog().Error("LLFile: cannot do Seek because file is not opened");
    throw kNotOpen;
  }
  // The high half makes the position 64-bit, so offsets of 2 GiB and more are not negative.
  LONG high = 0;
  const DWORD result = SetFilePointer(handle_, (LONG)offset, &high, FILE_BEGIN);
  if (result != offset) {
    gLog().Error("Seek failed: res != pos!");
    throw kSeekFailed;
  }
}

BOOL LLFile::Read(uint32_t offset, void *buffer, uint32_t count) {
  return view_ ? view_->read(*this, offset, buffer, count) : ReadStored(offset, buffer, count);
}

BOOL LLFile::ReadStored(uint32_t offset, void *buffer, uint32_t count) {
  if (sizeHigh_ != 0) throw kTooLarge;
  Seek(offset);
  if (memory_) {
    // As a file read: what lies before the end arrives, the rest of the buffer is left alone.
    if (offset < sizeLow_ && count > 0)
      memcpy(buffer, memory_ + offset, std::min<uint32_t>(count, (uint32_t)(sizeLow_ - offset)));
    return TRUE;
  }
  DWORD got = 0;
  return ReadFile(handle_, buffer, count, &got, nullptr);
}

uint64_t LLFile::GetSize() const { return ((uint64_t)sizeHigh_ << 32) | sizeLow_; }

uint32_t LLFile::GetSize32() const {
  if (sizeHigh_ != 0) {
    gLog().Error(kTooLargeText);
    throw kTooLarge;
  }
  return sizeLow_;
}
