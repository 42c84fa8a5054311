// What a table's witnesses say of its structure when its header is lost: what survives of the
// header itself (the names area and the facts around it), the validity-check file, the primary
// and secondary indexes, and a template table that the user names. Each reader takes the bytes
// of one witness, reads them leniently and never reads outside them; what it gives is checked
// against the data blocks before the structure recovery uses it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One field as a witness describes it.
struct PdxWitnessField {
  uint8_t type = 0;        // field type code; 0 when the witness gives no type
  uint8_t lengthByte = 0;  // the descriptor's length byte (a BCD field's precision)
  uint16_t id = 0;         // field ID, 0 when the witness gives none
  std::string name;        // empty when the witness names no field

  // Bytes the field takes in a record: 17 for BCD, else the length byte.
  uint32_t width() const { return type == 0x17 ? 17u : lengthByte; }
};

struct PdxSchemaWitness {
  enum class Kind { NamesArea, ValFile, PrimaryIndex, SecondaryIndex, Template };

  Kind kind = Kind::NamesArea;
  std::string source;  // what the log calls it: "names area" or the witness's file name
  std::vector<PdxWitnessField> fields;
  bool typed = false;   // every field carries its type and length byte
  bool named = false;   // every field carries its name
  bool prefix = false;  // the fields are the table's first ones only (an index's key fields)

  // Facts of the table's header the witness holds; has* says which.
  bool hasCodePage = false;
  uint16_t codePage = 0;
  bool hasKeyFieldCount = false;
  uint16_t keyFieldCount = 0;
  bool hasAutoIncrement = false;
  uint32_t autoIncrement = 0;
  std::string sortOrder;  // empty when not given
  std::string tableName;  // empty when not given

  // An index's bottom level: the data blocks in key order with their record counts and the
  // stored bytes of the first key of each (those of its first record's key fields).
  struct BlockEntry {
    uint16_t block = 0;
    uint16_t records = 0;
    std::vector<uint8_t> firstKey;
  };
  std::vector<BlockEntry> blocks;
};

// The readers. Each returns true with out filled, or false with why saying in a few words what
// made the bytes unusable ("shorter than its header", "file type 3 is not an index", ...).
//
// The names area of a table header: bytes are the header as the file holds it (up to its
// headerSize, past 2048 when the names run on, never past the file's end).
bool pdxReadNamesArea(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why);
// A primary index (.PX) or a secondary index (.Xnn, .Ynn): the whole file.
bool pdxReadIndex(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why);
// A template table (.DB of the same structure): the whole file or at least its header.
bool pdxReadTemplate(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why);
// A validity-check file (.VAL, versions 9 to 12) read as a schema: the whole file.
bool pdxReadValSchema(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why);
