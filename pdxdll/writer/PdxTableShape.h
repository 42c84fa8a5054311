// The layout of a written table as its own header states it: the facts a secondary index of the
// table repeats (version, sort order, code page, key) and its fields with their names and places
// in a record. Read from the header of a table this library wrote (versions 5 to 12: the extended
// part, field IDs and the sort order name after the names); versions 3 and 4 are refused.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PdxShapeField {
  uint8_t type = 0;
  uint8_t lengthByte = 0;  // as the descriptor holds it (a BCD field's precision)
  uint32_t width = 0;      // bytes in the record
  uint32_t offset = 0;     // from the record's first byte
  std::string name;
};

struct PdxTableShape {
  uint8_t version = 0;
  uint8_t sortOrderByte = 0;
  uint16_t codePage = 0;
  std::string sortOrder;
  uint32_t recordSize = 0;
  uint32_t headerSize = 0;
  uint32_t blockSize = 0;
  uint32_t blocks = 0;     // the chain of blocks 1 to blocks, in file order
  uint32_t keyFields = 0;  // the key: the first keyFields fields
  std::vector<PdxShapeField> fields;

  // Reads the header (size bytes of it); false with why when it is not one of a keyed table
  // this reading knows (an old version, a protected table, descriptors or names that do not add up).
  static bool read(const uint8_t *header, uint32_t size, PdxTableShape &out, std::string &why);
  // The field named name, byte for byte; -1 when none is.
  int fieldNamed(const std::string &name) const;
};
