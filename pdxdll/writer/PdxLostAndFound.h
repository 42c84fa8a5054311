// The lost-and-found table lost/<name> beside a repaired table: the records that failed a value
// test, in their written form and in source order; or, of the same make, the table of deleted
// records deleted/<name>: those that survive in free blocks and behind the last record of a block, laid out with the repaired table's header and
// block rules (full blocks in order, each declaring exactly the records it holds, the last one
// ending the chain). It is written as the records come, one block held in memory, and made only
// when a first record comes. It is written under its temporary name and takes its own at finish
// (PdxOutputFile), like the repaired table. A table written to memory makes no file: its bytes go to the
// caller's buffer at finish.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PdxFailure.h"
#include "PdxOutputSet.h"

class PdxOutputFile;

class PdxLostAndFound {
 public:
  // What the table holds, which names its folder and its log records.
  enum class Kind { Lost, Deleted };

  // tablePath: the repaired table; header: its header, whose counts this table sets for itself.
  // memory: the buffer the table is written into instead of a file, or null.
  PdxLostAndFound(const char *tablePath, const std::vector<uint8_t> &header, uint32_t recordSize,
                  uint32_t blockSize, size_t bufferSize, std::vector<uint8_t> *memory = nullptr,
                  Kind kind = Kind::Lost);
  // A table that was not finished is removed again, and the folder made for it.
  ~PdxLostAndFound();
  PdxLostAndFound(const PdxLostAndFound &) = delete;
  PdxLostAndFound &operator=(const PdxLostAndFound &) = delete;

  // Adds whole records (a multiple of recordSize bytes).
  void add(const uint8_t *records, size_t bytes);
  // Completes the table and logs what became of it: its path, or empty when no record came or
  // the table could not be made or written (after an ERROR record).
  std::string finish();
  // The finished table takes its name at set's commit instead of at finish.
  void nameAtCommit(PdxOutputSet *set) { set_ = set; }
  // What the table's blocks pass through on their way out (PdxOutputFile::setBlockFilter).
  void setBlockFilter(std::function<void(uint8_t *)> filter) { filter_ = std::move(filter); }
  // Whether finish had records it could not keep: a repair whose set-aside records are lost is
  // no result.
  bool recordsLost() const { return recordsLost_; }
  // Whether this table, once finished, had records it could not keep.
  bool failed() const { return count_ > 0 && !finished_; }
  // Why the table could not be written, once finish failed in a write of its file.
  const PdxFailure &failure() const { return failure_; }
  uint32_t count() const { return count_; }

 private:
  void open();
  void writeBlock(bool last);

  Kind kind_;
  std::string folder_;
  std::string path_;
  std::vector<uint8_t> header_;
  uint32_t recordSize_;
  uint32_t blockSize_;
  size_t bufferSize_;
  std::vector<uint8_t> *memory_;
  uint32_t perBlock_;
  std::unique_ptr<PdxOutputFile> out_;
  PdxOutputSet *set_ = nullptr;
  std::function<void(uint8_t *)> filter_;
  std::vector<uint8_t> block_;  // the records of the block not yet written
  uint32_t inBlock_ = 0;
  uint32_t count_ = 0;
  uint32_t blocks_ = 0;         // blocks written
  bool tried_ = false;          // the table was made, or making it failed
  bool madeFolder_ = false;
  unsigned openError_ = 0;      // the system's code when the table could not be made
  std::string openReason_;      // and its reason in words
  bool failed_ = false;
  PdxFailure failure_;
  bool finished_ = false;
  bool recordsLost_ = false;
};
