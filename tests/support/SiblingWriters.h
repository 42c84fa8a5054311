// Writers of the files that lie beside a table and describe it: the validity-check file (.VAL),
// the primary index (.PX) and the memo file (.MB). Each writes the least a reader of the format
// needs, so that a test can put a witness of known content beside a table it built.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace pdxtest {

// A validity-check file of versions 9 to 12 describing fields (their type word is the type with
// the length byte above it; a BCD field's length byte is its precision). fieldNumbers are the
// entries' field IDs in the table, 1 to n when empty. Each field of requiredFields gets a check
// record that marks it required (no values follow). The field table follows the check records;
// an empty reference section and trailer end the file.
Bytes buildValFile(const std::vector<FieldSpec> &fields, const std::string &tablePath,
                   const std::vector<uint16_t> &fieldNumbers = {}, const std::vector<uint8_t> &requiredFields = {0});

// A primary index of the table file tableBytes (a healthy table, as TableBuilder writes it) keyed
// on its first keyFields fields: the table's header layout with file type 1, the key field
// descriptors at 0x58, records of the key's length + 6, and one level of entries, one for each
// data block of the chain (the block's first key, its number, its record count and 0, the
// numbers big-endian with the top bit flipped), in blocks as large as they need. Empty when the
// table cannot be read or has fewer fields than keyFields.
Bytes buildPrimaryIndex(const Bytes &tableBytes, uint16_t keyFields);

// A memo file (.MB) built value by value: every value has a block of its own (as a value too
// large for a shared block has), and the field's bytes in the record are the start of the value
// followed by the 10-byte leader (the value's place in the file, its length, a modification
// number).
class MemoFileBuilder {
 public:
  MemoFileBuilder();
  // The bytes of a field of fieldLength bytes (the leader included) that holds value; a blank
  // field for an empty value.
  Bytes add(const Bytes &value, uint8_t fieldLength);
  Bytes addText(const std::string &text, uint8_t fieldLength) { return add(Bytes(text.begin(), text.end()), fieldLength); }
  const Bytes &bytes() const { return file_; }

 private:
  Bytes file_;
  uint16_t modification_ = 1;
};

}  // namespace pdxtest
