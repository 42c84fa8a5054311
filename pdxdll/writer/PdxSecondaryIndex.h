// A secondary index written anew for a table: the .X file (a table of the indexed fields, the
// table's key and the number of the block that holds each record, in the order of those fields,
// blocks filled full) and the .Y file (an index of the .X file's blocks, in the primary index's
// layout). The layout of both is the one PdxSecondaryIndexDefinition describes. A case-insensitive
// index holds its indexed texts in capitals, and sorts them so.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "PdxSecondaryIndexDefinition.h"
#include "PdxTableShape.h"

class PdxSecondaryIndex {
 public:
  PdxSecondaryIndex(const PdxTableShape &table, const PdxSecondaryIndexDefinition &definition);

  // Adds a record of the table (table.recordSize bytes) that the table's block `block` holds.
  void add(const uint8_t *record, uint32_t block);
  // The bytes of both files, whose headers name them xName and yName. False with why when the
  // records cannot make an index (more blocks or records than its numbers can count).
  bool build(const std::string &xName, const std::string &yName, std::vector<uint8_t> &x, std::vector<uint8_t> &y,
             std::string &why) const;

  uint32_t recordSize() const { return recordSize_; }

 private:
  uint32_t headerEnd() const;
  void writeHeader(std::vector<uint8_t> &out, uint32_t headerSize, const std::string &xName, uint32_t records,
                   uint32_t blocks) const;
  std::vector<uint8_t> sortedRecords() const;

  PdxTableShape table_;
  PdxSecondaryIndexDefinition definition_;
  std::vector<PdxShapeField> fields_;  // of the .X file, its last the block number
  std::vector<uint32_t> from_;         // the table's field of each but the last
  uint32_t recordSize_ = 0;
  std::vector<uint8_t> records_;
};
