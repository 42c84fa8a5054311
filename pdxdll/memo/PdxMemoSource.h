// The source's memo file, read value by value through the leaders of the repaired records. Every
// read is checked against the block it lies in and the file's size; the file is only read, and
// nothing throws out of it. The memo file of a protected table is read deciphered, every read
// widened to the cipher's whole pieces.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

class LLFile;

class PdxMemoSource {
 public:
  // What a leader gives.
  enum class Fate {
    Blank,     // no value
    InRecord,  // the value lies whole in the record, before the leader
    Whole,     // read from a sound block that agrees with the leader
    Salvaged,  // read by the leader's offset and length from a block whose header is damaged
    Gone       // not to be had: the leader points nowhere, or at a block holding something else
  };
  struct Value {
    Fate fate = Fate::Blank;
    bool shared = false;    // it lay in a block of small values
    uint32_t length = 0;    // the leader's length
    std::string bytes;      // Whole and Salvaged: the value
    const char *why = "";   // Gone: the reason
  };

  // Opens the memo file at path; an empty path, or one that cannot be opened, is a table whose
  // memo file is missing: every value outside the records is then gone. With enciphered set the
  // file is a protected table's, deciphered by key as it is read.
  explicit PdxMemoSource(const std::string &path, bool enciphered = false, uint32_t key = 0);
  ~PdxMemoSource();
  PdxMemoSource(const PdxMemoSource &) = delete;
  PdxMemoSource &operator=(const PdxMemoSource &) = delete;

  bool isOpen() const { return file_ != nullptr; }
  uint32_t size() const { return size_; }

  // The value of a field of width bytes (at least the leader's 10) whose bytes are field.
  Value read(const uint8_t *field, uint32_t width);
  // Whether the leader of such a field can belong to a record of the table: blank, a value held
  // in the record, or a block of the right kind inside the memo file that the length fits (a
  // block whose header is damaged is taken as of the right kind). Without a memo file only
  // the leader's own form is judged.
  bool plausible(const uint8_t *field, uint32_t width);

 private:
  bool readBytes(uint32_t offset, uint32_t count, std::string &out);
  // Reads count bytes at offset into out, deciphered when the file is enciphered: offset is then
  // a multiple of the cipher's piece.
  bool readPlain(uint32_t offset, uint32_t count, char *out);
  void readSingle(uint32_t block, const uint8_t *leader, Value &v);
  void readShared(uint32_t block, uint32_t entry, const uint8_t *leader, Value &v);

  std::unique_ptr<LLFile> file_;
  uint32_t size_ = 0;
  bool enciphered_ = false;
  uint32_t key_ = 0;
  // The window of the file read last (256 KiB from a block's start): the values of a shared
  // block, and neighbouring values, take one read between them.
  std::string block_;
  uint32_t blockAt_ = 0xFFFFFFFFu;
};
