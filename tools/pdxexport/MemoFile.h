// The memo file (.MB) beside a table, read through the 10-byte leader that ends a memo, blob or
// graphic field in the record: the value's offset into the memo file (its low byte 0xFF for a
// value in blocks of its own, else its entry in a block shared by small values), its length and
// its modification number. Every read is checked against the block it lies in and the file's
// size; nothing throws out of it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

class LLFile;

namespace pdxexport {

class MemoFile {
 public:
  MemoFile();
  ~MemoFile();
  MemoFile(const MemoFile &) = delete;
  MemoFile &operator=(const MemoFile &) = delete;

  // Opens the .MB of the table at tablePath (its extension in either case); false when there is
  // none.
  bool open(const std::string &tablePath);
  bool isOpen() const { return file_ != nullptr; }

  // The value of a field of width bytes (at least 10) at field: false when it cannot be read.
  // A value short enough to lie whole in the record before the leader, with no offset, is read
  // from there.
  bool read(const uint8_t *field, uint32_t width, std::string &out);
  // A graphic field's value: the image alone. The memo file holds 8 bytes before it, a type word
  // and the image's length (the value's length less 8); a value without them cannot be read.
  bool readGraphic(const uint8_t *field, uint32_t width, std::string &out);

  // The most bytes one value may take.
  static const uint32_t kMaxValue = 64u << 20;

 private:
  bool readSingle(uint32_t block, uint32_t length, std::string &out);
  bool readShared(uint32_t block, uint32_t entry, uint32_t length, std::string &out);
  bool readBytes(uint32_t offset, uint32_t count, std::string &out);

  std::unique_ptr<LLFile> file_;
  uint32_t size_ = 0;
  // The 4 KiB block read last (fewer bytes at the file's end), from which the values that lie
  // in it are taken: the small values of a shared block take one read between them.
  std::string block_;
  uint32_t blockAt_ = 0xFFFFFFFFu;
};

}  // namespace pdxexport
