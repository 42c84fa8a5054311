// An output table, written front to back through a buffer: blocks are laid out in the buffer in
// place and reach the file in large writes. Bytes already written can be patched.
// The file is removed again unless it was finished, also when an exception leaves its writer.
//
// A file opened under a temporary name (PdxTemporaryName) is a result in the making: finish
// writes it out, has the system put it on the disk, and only then gives it its own name (never
// replacing a file that has it) and puts the folder's new entry on the disk too; or hands it to
// the call's output set, which does that at its commit. A kill at any moment thus leaves either
// the whole file under its name or none.
//
// The buffer grows with what is added, up to its size: once to the room of the rest of the table
// when expectSize told it, else by doubling, so a small table never holds the room of a large
// one. A table written to memory keeps all its bytes in the buffer and hands them over at finish.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PdxFailure.h"
#include "PdxOutputSet.h"

namespace pdx {
class PdxBlockCipher;
}

class PdxOutputFile {
 public:
  // Takes over the stream (opened for writing at its start) of the file at path.
  PdxOutputFile(FILE *stream, const char *path, size_t bufferSize);
  // Writes into memory: finish hands the bytes to table.
  explicit PdxOutputFile(std::vector<uint8_t> &table);
  ~PdxOutputFile();
  PdxOutputFile(const PdxOutputFile &) = delete;
  PdxOutputFile &operator=(const PdxOutputFile &) = delete;

  // Room for n bytes (at most the buffer size) at the end of the file, to be filled and then
  // added with commit(n); null once a write has failed.
  uint8_t *reserve(size_t n);
  void commit(size_t n);
  bool append(const void *bytes, size_t n);
  // Replaces n bytes at offset, which lie inside what was added so far.
  bool patch(uint64_t offset, const void *bytes, size_t n);
  // The bytes added so far.
  uint64_t size() const { return flushed_ + used_; }
  // Writes the blocks protected: every whole block from dataStart on (block 1; the header before it
  // stays plain) is enciphered with key as it goes out. Key 0 leaves the file plain. Set before
  // any block is added; a patch of a block already written out then fails.
  void setCipher(uint32_t key, uint64_t dataStart, uint32_t blockSize);
  // Has every whole block from the cipher's dataStart on pass through filter as it goes out,
  // before it is enciphered (setCipher gives the blocks' place and size, also with key 0).
  void setBlockFilter(std::function<void(uint8_t *)> filter) { filter_ = std::move(filter); }
  // Reserves room for a file of about size bytes, a hint that makes writing it faster (the
  // buffer grows once, the file system's room is taken up front); finish gives the file the size
  // of what was added.
  void expectSize(uint64_t size);
  // Writes out what is buffered; false when this or any earlier write failed.
  bool flush();
  // Flushes and closes the file, and gives a temporary one its own name (or hands it to the set
  // nameAtCommit gave, to be named at its commit); false when any write, the flush, the close or
  // the rename failed, and the file is then removed with the object.
  bool finish();
  // A temporary file is named by set at its commit, as how says (its names filled in here),
  // instead of at finish.
  void nameAtCommit(PdxOutputSet *set, PdxOutputSet::Named how = PdxOutputSet::Named()) {
    set_ = set;
    how_ = std::move(how);
  }
  // Where the finished file's bytes are to be read: its temporary name while its set holds it,
  // else its own.
  const std::string &readablePath() const { return readable_; }
  // The name the finished file has: the result name of a temporary one, else the path.
  const std::string &finalPath() const { return final_; }
  // What failed last in this file, with its result name and the system's reason (its text:
  // "outfile write error: <path>: No space left on device"); none while every call succeeded.
  const PdxFailure &failure() const { return failure_; }

 private:
  // Notes the failure of what (with the system's reason) and returns false.
  bool fail(const char *what);
  bool commitName();
  // Hands the finished temporary file to its set; false when it has none.
  bool handToSet();
  // Filters and enciphers the whole blocks among the buffer's first n bytes; returns how many
  // bytes they end at.
  size_t encipher(size_t n);

  FILE *stream_ = nullptr;
  std::string path_;   // the file written, empty for a table in memory
  std::string final_;  // its name once finished
  std::string readable_;                    // where its bytes are once finished
  PdxOutputSet *set_ = nullptr;             // the set that names it at commit, or none
  PdxOutputSet::Named how_;
  std::vector<uint8_t> *memory_ = nullptr;  // the table written to memory, or null
  size_t limit_;                            // the most bytes the buffer holds
  std::vector<uint8_t> buffer_;             // grows up to limit_; used_ of its bytes are added
  size_t used_ = 0;
  uint64_t expected_ = 0;  // the table's size expectSize told, or 0
  uint64_t flushed_ = 0;  // bytes in the file; the stream stands at their end
  bool failed_ = false;
  PdxFailure failure_;
  bool reserved_ = false;  // the file may be longer than what was added
  bool complete_ = false;
  uint32_t key_ = 0;          // the key of a protected table, 0 for a plain one
  std::unique_ptr<pdx::PdxBlockCipher> cipher_;  // its cipher, when it has one
  uint32_t cipherBlock_ = 0;  // its block size
  uint64_t dataStart_ = 0;    // the file offset of block 1
  std::function<void(uint8_t *)> filter_;  // what each block passes through, when set
};
