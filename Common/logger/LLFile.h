// Read-only, positioned access to the table under repair. Offsets and sizes are 32-bit; every
// failure is thrown as an int code (LLFile::kOpenFailed and the others below). The table is a
// file, or bytes in memory that the caller keeps for the object's life.
#pragma once

#include <stdint.h>

#include "platform.h"

class LLFile;

// What the reads of a file pass through: a view of its bytes (a protected table's blocks
// deciphered), which reads the stored bytes through the file's ReadStored.
class LLFileView {
 public:
  virtual ~LLFileView() = default;
  virtual BOOL read(LLFile &file, uint32_t offset, void *buffer, uint32_t count) = 0;
};

class LLFile {
 public:
  static const int kOpenFailed = 2;   // the file cannot be opened
  static const int kSeekFailed = 3;   // positioning did not end at the requested offset
  static const int kTooLarge = 5;     // the size does not fit in 32 bits
  static const int kNotOpen = 6;      // positioning asked of a file that is not open

  explicit LLFile(const char *name);  // throws kOpenFailed
  // Reads bytes instead of a file; name is what the log calls it.
  LLFile(const char *name, const uint8_t *bytes, uint32_t size);
  ~LLFile();
  LLFile(const LLFile &) = delete;
  LLFile &operator=(const LLFile &) = delete;

  void Close();
  void Seek(uint32_t offset);
  // Reads count bytes at offset into buffer. Near or past the end fewer bytes arrive and the rest
  // of the buffer keeps what it held. Returns the system's success flag.
  BOOL Read(uint32_t offset, void *buffer, uint32_t count);
  // The same read of the bytes as they are stored, whatever view the file has.
  BOOL ReadStored(uint32_t offset, void *buffer, uint32_t count);
  // Has every Read pass through view (kept by the caller for the file's life; null: none).
  void setView(LLFileView *view) { view_ = view; }
  uint64_t GetSize() const;
  uint32_t GetSize32() const;
  const char *name() const { return name_; }

 private:
  char *name_ = nullptr;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  const uint8_t *memory_ = nullptr;  // the bytes read instead of a file, or null
  DWORD sizeLow_ = 0;
  DWORD sizeHigh_ = 0;
  LLFileView *view_ = nullptr;
};
