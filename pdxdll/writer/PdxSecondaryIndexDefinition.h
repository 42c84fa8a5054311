// The definition of a secondary index, read from its .Xnn or .XGn file, as it applies to a
// repaired table.
//
// The .Xnn/.XGn file is itself a table (the layout of the table's own version, with the extended
// part) whose records are the indexed fields, then the table's key fields, then a short field
// "Blk Num" (the number of the table's block that holds the record). Its header says:
//   0x04    file type: 3 or 5 for a numbered index (.Xnn, one field, case-sensitive), 6 or 8 for
//           a composite one (.XGn, named, one or more fields)
//   0x15    the table's field number of the first indexed field
//   0x21    fields: indexed + key + 1;  0x23  its own key: indexed + key
//   0x55    flags: 0x01 case-insensitive (its texts are stored in capitals), 0x20 more than one
//           indexed field
//   0x68    (extended part) the composite index's name, as an offset from 0x58: the name
//           follows the sort order name
// The names of the indexed fields are the table's field names; the field IDs after them are the
// first field's number in the table, then 2, 3, ... The .Ynn/.YGn file beside it is an index of
// the .X file's blocks in the primary index's layout (file type 4 or 7).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PdxTableShape;

struct PdxSecondaryIndexDefinition {
  static const uint8_t kCaseInsensitive = 0x01;
  static const uint8_t kSeveralFields = 0x20;

  bool composite = false;
  uint8_t fileType = 0;       // of the .X file, kept
  uint8_t blockSizeCode = 2;  // of the .X file, kept
  uint8_t flags = 0;          // 0x55, kept
  bool caseInsensitive = false;
  std::vector<uint32_t> fields;  // the indexed fields, as indexes of the table's fields
  std::string name;              // a composite index's name

  // Reads the definition from the first size bytes of an .X file (composite: an .XGn file) and
  // checks it against the repaired table: every indexed field must be a field of the table of
  // the same name, type and length, and the fields after them the table's key. False with why
  // when it cannot be read or does not fit.
  static bool read(const uint8_t *bytes, uint32_t size, bool composite, const PdxTableShape &table,
                   PdxSecondaryIndexDefinition &out, std::string &why);
};
