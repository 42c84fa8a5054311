// The records of a keyed table as the table writer writes them, and what its primary index is
// built from.
//
// Each output block is told to it as it is written: its number and its records. It notes the
// block's first key for the index and whether every key so far sorts after the one before it
// (real keyed tables are in key order: this check is the whole cost of the common case, and no
// record is copied). A table whose keys turn out not to ascend is written anew: its records are
// gathered again, up to a bound (memory in proportion to the records written: their bytes, and
// 8 bytes each for where they came from), then sorted, and written in key order. Past the bound
// a table out of order can only be written without its key.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "PdxKeyOrder.h"
#include "PdxPrimaryIndex.h"

class PdxLostAndFound;
class PdxOutputFile;
class PdxRecordAccount;

class PdxKeyedTable {
 public:
  // The records kept for a rewrite: 256 MiB of them, every table an index can name in blocks of
  // up to 8 KiB (32,767 of them), or 8,000 blocks of 32 KiB; within a 32-bit process's room.
  static const size_t kMaxKeptBytes = (size_t)256 << 20;

  // order: the table's key order over records of its written size; keyLength: the bytes of the
  // key fields, the first of each record.
  PdxKeyedTable(const PdxKeyOrder &order, uint32_t keyLength, size_t maxKeptBytes = kMaxKeptBytes);

  // An output block just written, numbered number from 1, holding count records after its header.
  void add(const uint8_t *block, uint32_t number, uint32_t count);
  // For a rewrite, the records written again in the order of writing: count records back to back,
  // which came from source block sourceBlock, indexes giving each one's index there. False once
  // the bound is passed (the records gathered are then given up).
  bool gather(const uint8_t *records, uint32_t count, uint32_t sourceBlock, const std::vector<uint32_t> &indexes);
  // Room for records to be gathered, within the bound.
  void expect(uint32_t records);

  // Whether every record's key sorts after the one before it, across the whole table.
  bool ascending() const { return ascending_; }
  // The blocks written, as the index names them.
  const std::vector<PdxIndexedBlock> &blocks() const { return blocks_; }

  // Writes the records gathered anew after the header already in out (blockSize bytes a block): in
  // key order, records of one key in their order of writing, each block filled with as many
  // records as it holds; a record whose key repeats an earlier one goes to lost and to the
  // account ("repeated key", field 1). blocks() then names the new blocks. False when out
  // refuses a write. records and blockCount receive what was written.
  bool writeInKeyOrder(PdxOutputFile &out, uint32_t blockSize, PdxLostAndFound &lost, PdxRecordAccount &account,
                       uint32_t &records, uint32_t &blockCount);

 private:
  struct Origin {
    uint32_t block;
    uint32_t index;
  };
  PdxKeyOrder order_;
  uint32_t keyLength_;
  uint32_t recordSize_;
  size_t maxKeptBytes_;
  bool ascending_ = true;
  bool givenUp_ = false;
  std::vector<uint8_t> lastRecord_;  // the last record told, for the order across blocks
  std::vector<uint8_t> kept_;        // the records written, back to back
  std::vector<Origin> origins_;      // where each came from
  uint32_t count_ = 0;
  std::vector<PdxIndexedBlock> blocks_;
};
