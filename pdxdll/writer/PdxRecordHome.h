// The records of one block's data, and the writer of one output block from them.
#pragma once

#include <stdint.h>

#include <vector>

#include "PdxField.h"

class PdxData;
class PdxHeader;
class PdxColumnProfile;

// A record that a value test refused: its index in the source block (from 0), the field whose
// value failed (from 1, in the order of the fields written) and the test, in words.
struct PdxRefusal {
  uint32_t index;
  uint32_t field;
  const char *test;
};

// A value of a record kept that the format holds but few tables do (a date of a year before 1500
// or after 2500): its record's index in the source block (from 0), its field (from 1, in the
// order of the fields written) and the value as decoded, the date's day number.
struct PdxUnusualValue {
  uint32_t index;
  uint32_t field;
  uint32_t day;
};

// How the value tests judge dates, and where they tell of the unusual values they let through.
class PdxMemoSource;

struct PdxValueTests {
  // A date outside the years 1500 to 2500 fails its test, as it once did everywhere: where the
  // user's settings ask for it. Otherwise such a date is valid, and unusual.
  bool strictDates = false;
  // Receives the unusual values of the records kept, in record order, when given.
  std::vector<PdxUnusualValue> *unusual = nullptr;
  // A block read whole (its header damaged), or one a quarter of whose records fail their
  // tests, keeps only records whose values look like their columns', when given.
  const PdxColumnProfile *like = nullptr;
  uint32_t block = 0;  // the block judged, as the profile numbers blocks
  // The source's memo file, when the table has memo fields: a record judged by its columns
  // whose memo, blob or graphic leader points nowhere in it is set aside too.
  PdxMemoSource *leaders = nullptr;
};

class PdxRecordHome {
 public:
  PdxRecordHome(const PdxData *data, uint32_t recordSize);

  // lastRecordOffset / recordSize + 1 (0 when recordSize is 0).
  uint32_t getRecordCount() const;
  // Records that end inside the first usableBytes bytes of the block (block header included)
  // and inside the block, and that the block declares.
  uint32_t countRecordsInside(uint32_t blockSize, uint32_t usableBytes) const;
  // Writes one output block into memory: the block header, the records that pass the validity
  // tests of their fields (each the concatenation of the fields' bytes), zero fill to blockSize.
  // The block declares exactly the records written. block receives all blockSize bytes when a
  // record is kept, and nothing otherwise. usableBytes is how much of the source block lies
  // inside the file. Returns the records written. Records that fail a test are appended to
  // rejected, when given, in their written form. Each record appended to rejected has its entry in refusals,
  // when given. With wholeArea the block's own count is not believed (its header is damaged):
  // every whole record slot that fits in the block and is not all zero is a record. tests says
  // how dates are judged and takes the unusual values of the records kept. Only the slots from
  // firstSlot and before slotLimit are read.
  uint32_t writeRAW(const PdxHeader *header, uint8_t *block, const PdxFieldList &fields, uint16_t prevBlock,
                    uint16_t nextBlock, uint32_t usableBytes, std::vector<uint8_t> *rejected = nullptr,
                    std::vector<PdxRefusal> *refusals = nullptr, bool wholeArea = false,
                    const PdxValueTests &tests = PdxValueTests(), uint32_t firstSlot = 0,
                    uint32_t slotLimit = UINT32_MAX);
  // Whole record slots that fit in the first usableBytes bytes of the block and in the block,
  // whatever the block declares.
  uint32_t countSlotsInside(uint32_t blockSize, uint32_t usableBytes) const;

  uint32_t recordSize() const { return recordSize_; }
  uint16_t lastRecordOffset() const { return lastRecordOffset_; }

 private:
  const PdxData *data_;
  uint32_t recordSize_;
  uint16_t lastRecordOffset_;
};
