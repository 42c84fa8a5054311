// The block copier: what the walk over the source blocks does with each block it reaches. It
// writes a source block that keeps a record as the next output block, sets aside the records it
// does not keep, and accounts for every block and record it is given.
#pragma once

#include <stdint.h>

#include <vector>

#include "PdxField.h"
#include "PdxRecordHome.h"
#include "PdxSourceBlock.h"

class PdxData;
class PdxDeletedRecords;
class PdxHeader;
class PdxKeyedTable;
class PdxLostAndFound;
class PdxOutputFile;
class PdxRecordAccount;

// How the walk reads a block: as its header says; whole, its header lost; as a copy of another
// block, every record set aside; and with only its slots from firstSlot and before recordSlots as
// its records: those before firstSlot are set aside as partly zeroed, the non-empty slots from
// recordSlots on as stale.
struct PdxBlockReading {
  enum Kind { AsHeader, Whole, Copy };
  Kind kind = AsHeader;
  uint32_t firstSlot = 0;
  uint32_t recordSlots = UINT32_MAX;
  uint32_t copyOf = 0;
};

// An output block, as it was made (for a keyed table's rewrite, and for the records deleted ones
// may copy): its source block (numbered as the record
// account numbers them), how much of it lies inside the file, and whether its area was read whole.
struct PdxWrittenFrom {
  uint32_t block;
  uint32_t usable;
  bool wholeArea;
  uint32_t firstSlot, slotLimit;  // the slots between them hold the block's records
};

// The first slot of a block that may hold a deleted record: every slot of a free block, else the
// first behind the records its header declares.
uint32_t PdxDeletedSlotsFrom(const PdxSourceBlock &source, bool freeBlock);

// Whether the records a sound header declares are all zero bytes.
bool PdxRecordsAllZero(const PdxData *d, uint32_t recordSize);

// The source indexes of the kept records of a block that PdxRecordHome::writeRAW wrote: the
// slots it read, less those refused and, in a damaged block, the empty ones.
std::vector<uint32_t> PdxKeptIndexes(PdxRecordHome *records, const PdxData *d, uint32_t blockSize, uint32_t usable,
                                     bool wholeArea, const std::vector<PdxRefusal> &refusals, uint32_t kept,
                                     uint32_t firstSlot = 0, uint32_t slotLimit = UINT32_MAX);

// Writes source blocks that keep a record as the next output blocks, and accounts for every
// block and record it is given: what the walk does with each block it reaches.
class PdxBlockCopier {
 public:
  PdxBlockCopier(const PdxHeader *header, PdxOutputFile &out, const PdxFieldList &tested, const PdxFieldList &written,
                 uint32_t writtenSize, uint32_t linkLimit, const PdxValueTests &tests, PdxRecordAccount &account,
                 PdxLostAndFound &lost, PdxKeyedTable *keyed, PdxDeletedRecords *deleted = nullptr);

  // Source block number b (as the account numbers it), bytesInFile of it inside the file. The
  // next output number is provisional: the block that turns out to be the last written gets
  // nextBlock 0 after the walk. With onChain the block was reached by the walk, so its links
  // need not hold; off the chain they must. False when the output failed.
  bool copy(const PdxSourceBlock &source, uint32_t b, uint32_t bytesInFile, bool onChain, const PdxBlockReading &how);

  uint32_t blocksWritten = 0;
  uint32_t recordsWritten = 0;
  int32_t largestAutoIncrement = 0;
  // The output blocks, for a keyed table's rewrite and for the records deleted ones may copy.
  std::vector<PdxWrittenFrom> writtenFrom;

 private:
  // Sets aside the records of slots [first, limit) that the value tests would keep, with why
  // (notRecords: they are no records of the table, but stale slots or copies); those the tests
  // refuse are set aside for their test.
  void setAsideSlots(const PdxSourceBlock &source, uint32_t bytesInFile, bool wholeArea, uint32_t first, uint32_t limit,
                     const char *why, bool notRecords);
  // Tells deleted_ the records a block may hold besides its own, each through the value tests:
  // every slot of a free block, or the slots behind a sound block's last record. Empty slots are
  // none.
  void harvestDeleted(const PdxSourceBlock &source, uint32_t b, uint32_t bytesInFile, bool freeBlock);
  // Makes the block reserved in the output, holding kept records of source block b, the next
  // output block: known to the keyed output and to the deleted records, and committed.
  void keepBlock(uint8_t *block, uint32_t b, uint32_t bytesInFile, bool wholeArea, const PdxBlockReading &how,
                 uint32_t kept);
  void finishBlock(uint32_t b);

  const PdxHeader *header_;
  PdxOutputFile &out_;
  const PdxFieldList &tested_;
  const PdxFieldList &written_;
  const uint32_t blockSize_;
  const uint32_t sourceRecordSize_;
  const uint32_t writtenSize_;
  const uint32_t linkLimit_;
  PdxRecordAccount &account_;
  PdxLostAndFound &lost_;
  PdxKeyedTable *keyed_;
  PdxDeletedRecords *deleted_;  // null when deleted records are not wanted
  // The records of the block that failed a value test, in their written form, with why.
  std::vector<uint8_t> rejected_;
  std::vector<PdxRefusal> refusals_;
  std::vector<uint8_t> scratch_;  // a block of records set aside whole
  // The unusual values of the block's records kept, and how the value tests judge (those of
  // records set aside whole are not kept).
  std::vector<PdxUnusualValue> unusual_;
  PdxValueTests tests_, setAsideTests_, deletedTests_;
};
