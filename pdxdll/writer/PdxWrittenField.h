// A field as the written table describes it: its descriptor bytes and its name.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PdxWrittenField {
  uint8_t type;
  uint8_t lengthByte;  // the length, or a BCD field's precision
  std::string name;
};

// What a written table tells the stages after it: the source it was repaired from, its fields in
// the written order, and the source's field ID of each written field (empty when none is known:
// the fields are then numbered by position).
struct PdxWrittenTable {
  std::string sourcePath;
  std::vector<PdxWrittenField> fields;
  std::vector<uint16_t> sourceFieldIds;
};
