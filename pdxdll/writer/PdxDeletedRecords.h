// The records a table deleted that its file still holds: those of its free blocks (an emptied
// table keeps all its old records there) and those behind the last record of a block (a deleted
// last record stays whole in the block's slack). Engines leave copies behind too: a block that
// gave up a record moved its later records down and kept the last one twice, and a block split
// in two kept the records that went to its new neighbour. So a record of the slack or of a free
// block counts as deleted only when it equals no record of the table (kept or set aside) and no
// deleted record before it.
//
// The walk tells this object every record it set aside, and the place and form of every candidate
// that passed the value tests. Once the walk is over, and only when there are candidates, the
// caller reads the records it wrote again and tells them too, after expectTable(): of those only
// the ones that equal a candidate are kept, so that a table of any size costs little. settle()
// then decides, and kept() says which candidates go to the table of deleted records, which the
// caller writes from the source again. What it holds is some 27 bytes a candidate and eight a
// record set aside.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

class PdxDeletedRecords {
 public:
  explicit PdxDeletedRecords(uint32_t recordSize) : recordSize_(recordSize) {}

  // count records of the table, in their written form, back to back.
  void tableRecords(const uint8_t *records, uint32_t count);
  // The records told from now on are kept only where they equal a candidate.
  void expectTable();
  size_t candidateCount() const { return candidates_.size(); }
  // Candidates of source block b that passed the value tests, in their written form, back to
  // back, with their slots in the block; inFreeBlock: the block is free, else they lie behind its
  // last record. refused: the non-empty slots of the same stretch that failed a value test.
  void candidates(uint32_t block, bool inFreeBlock, const uint8_t *records, const std::vector<uint32_t> &slots,
                  uint32_t refused);
  // Decides, once every record of the table was told.
  void settle();
  // Whether the candidate in slot of block is a deleted record (after settle).
  bool kept(uint32_t block, uint32_t slot) const;
  // The blocks that hold a deleted record, in the order they were told (after settle).
  const std::vector<uint32_t> &blocks() const { return blocks_; }

  // Logs the count and what was left out:
  //   Records: deleted records: <n> kept (<f> from free blocks, <s> from behind the last record of a block); left out: <c> copies of records of the table, <r> repeated, <v> failing a value test
  void log() const;
  uint32_t keptCount() const { return keptFree_ + keptSlack_; }

 private:
  bool ofTable(uint64_t hash) const;

  struct Candidate {
    uint64_t hash;
    uint32_t block;
    uint32_t slot : 31;
    uint32_t inFreeBlock : 1;
  };
  uint32_t recordSize_;
  std::vector<uint64_t> table_;        // the hashes of the table's records
  std::vector<uint64_t> sought_;       // after expectTable, the candidates' hashes, sorted
  std::vector<uint8_t> matched_;       // for each of sought_, whether a record of the table equals it
  std::vector<uint64_t> filter_;       // a bit for the hashes of sought_, by filterMask_ of their bits
  uint64_t filterMask_ = 0;
  bool expecting_ = false;
  std::vector<Candidate> candidates_;  // in the order told; after settle, the kept ones only
  std::vector<uint32_t> blocks_;
  uint32_t refused_ = 0, copies_ = 0, repeated_ = 0, keptFree_ = 0, keptSlack_ = 0;
};
