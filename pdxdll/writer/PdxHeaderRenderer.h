// The header of the written table, rendered in memory: the fixed part, the descriptors, the
// table and field names, the field numbers and the sort order, padded to its size, its block and
// record counts left zero for the writer to fill in.
#pragma once

#include <stdint.h>

#include <vector>

#include "PdxTableStructure.h"
#include "PdxWrittenField.h"

class PdxHeaderRenderer {
 public:
  // The header of a table of version, the source described by s, whose blocks were read from
  // dataStart (the header size is kept when that is the source's own).
  PdxHeaderRenderer(const PdxTableStructure &s, uint8_t version, uint32_t dataStart)
      : s_(s), writtenVersion_(version), dataStart_(dataStart) {}

  // The whole written header into h: fixed part, descriptors, names, field numbers and sort
  // order, padded to its size (the source's headerSize when the blocks were read from there,
  // else the next multiple of 2048 that holds it), its counts left zero; with what describes each
  // written field. Returns the size, or 0 after an ERROR record when no header can describe it.
  uint32_t renderHeader(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex, uint32_t recordSize,
                        std::vector<uint8_t> &h, std::vector<PdxWrittenField> &described) const;
  // The header of a keyed table: file type 0, k key fields, the source's sort order byte; with
  // k 0 the keyless form.
  void markKeyed(std::vector<uint8_t> &h, uint32_t k) const;

 private:
  // The written header's fixed part and descriptors, into h (its counts left zero).
  void renderFixedPart(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex, uint32_t recordSize,
                       std::vector<uint8_t> &h) const;
  // The table's name and the field names behind the descriptors in h, with what describes each
  // written field.
  void renderNames(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex, std::vector<uint8_t> &h,
                   std::vector<PdxWrittenField> &described) const;

  const PdxTableStructure &s_;
  const uint8_t writtenVersion_;
  const uint32_t dataStart_;
};
