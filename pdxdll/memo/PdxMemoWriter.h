// A new memo file, written value by value: a value that fits a block of small values shares one
// with others, a larger one takes blocks of its own. Every value has modification number 1, the
// number of a value first written, and the leader put() returns says so. The file is written
// under its temporary name and takes its own at finish; unfinished, it is removed with the object.
// The memo file of a protected table is enciphered whole, block by block as it goes out.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "PdxFailure.h"
#include "PdxOutputSet.h"

class PdxOutputFile;

class PdxMemoWriter {
 public:
  static const uint16_t kModification = 1;

  // The memo file to be made at path (its final name); with memory, its bytes go there instead
  // at finish, and path only names it. A key other than 0 enciphers it (a protected table's).
  explicit PdxMemoWriter(const std::string &path, std::vector<uint8_t> *memory = nullptr, uint32_t key = 0);
  ~PdxMemoWriter();
  PdxMemoWriter(const PdxMemoWriter &) = delete;
  PdxMemoWriter &operator=(const PdxMemoWriter &) = delete;

  // A hint: the file will take about bytes (its room is taken at once when it is opened).
  void expectSize(uint64_t bytes) { expected_ = bytes; }
  // Writes value (1 byte or more), in a block of small values when shared asks for one and it
  // fits; the leader's offset word for it, or 0 once a write has failed.
  uint32_t put(const std::string &value, bool shared);
  // Writes what is pending, puts the file on the disk and gives it its name; false, after an
  // ERROR record, when that fails (nothing is then left of it).
  bool finish();
  const std::string &path() const { return path_; }
  // Why the file could not be written, once finish failed.
  const PdxFailure &failure() const { return failure_; }
  // Removes the finished file again (the table it belongs with could not be written).
  void remove();
  // The finished file takes its name at set's commit instead of at finish.
  void nameAtCommit(PdxOutputSet *set) { set_ = set; }

 private:
  bool open();
  bool openFile();
  bool closeShared();
  // Adds whole blocks, enciphered first when the file is protected (blocks then holds them so).
  bool appendBlocks(std::vector<uint8_t> &blocks);

  std::string path_;
  std::vector<uint8_t> *memory_;
  uint32_t key_;
  std::unique_ptr<PdxOutputFile> out_;
  PdxOutputSet *set_ = nullptr;
  bool failed_ = false;
  PdxFailure failure_;
  uint64_t expected_ = 0;
  bool finished_ = false;
  uint32_t blocks_ = 0;  // blocks added so far (the header block included)
  // The shared block being filled: its file offset (0 when none), bytes, entries and data end.
  uint32_t sharedAt_ = 0;
  std::vector<uint8_t> shared_;
  uint32_t sharedEntries_ = 0, sharedEnd_ = 0;
};
