// A table read through the library's table model: the header (PdxHeader), the field names
// (PdxSchemaItemHome) and the data blocks (PdxBlockHome), walked along the block chain from the
// header's first block, each block at most once and at most fileBlocks of them. Only a table whose
// header can be trusted is read: its field descriptors are of the format and add up to its record
// size, as they are in every table that the repair writes. Nothing throws out of it.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class LLFile;
class PdxBlockHome;
class PdxHeader;

namespace pdxexport {

struct TableField {
  std::string name;
  uint32_t type = 0;       // pdx::FieldType
  uint32_t width = 0;      // bytes in the record
  uint32_t offset = 0;     // record offset
  uint32_t lengthByte = 0; // the descriptor's length byte (a BCD field's digits after the point)
};

class TableReader {
 public:
  TableReader();
  ~TableReader();
  TableReader(const TableReader &) = delete;
  TableReader &operator=(const TableReader &) = delete;

  // Opens the table and reads its header; false with the reason in error.
  bool open(const std::string &path, std::string &error);

  const std::vector<TableField> &fields() const { return fields_; }
  uint32_t recordSize() const { return recordSize_; }
  // The header's code page, 0 for a table of a version that has none (3 and 4).
  unsigned codePage() const { return codePage_; }
  // Whether the table is of version 3 or 4, which has no code-page field.
  bool oldVersion() const { return oldVersion_; }
  // Key fields of a keyed table (file type 0), else 0.
  uint32_t keyFields() const { return keyFields_; }

  // Hands each record along the chain to visit (recordSize() bytes), in order, until visit
  // returns false. False with the reason in error when a block cannot be read, or when the table
  // is damaged: its chain broken, or holding other than the records its header announces.
  bool walk(const std::function<bool(const uint8_t *record)> &visit, std::string &error);

 private:
  bool readFields(std::string &error);
  bool walkBlocks(const std::function<bool(const uint8_t *record)> &visit, std::string &error);
  // What visiting a block of the chain gave: the next block it names, its records handed to
  // visit, and whether visit asked for more.
  struct BlockVisit {
    uint32_t next = 0;
    uint32_t records = 0;
    bool more = true;
  };
  // Hands the records of block number to visit; false with the reason in error when the block
  // lies past the file's end, cannot be read or is cut short by it.
  bool visitBlock(PdxBlockHome &blocks, uint32_t number, const std::function<bool(const uint8_t *record)> &visit,
                  BlockVisit &v, std::string &error);

  std::unique_ptr<LLFile> file_;
  std::unique_ptr<PdxHeader> header_;
  std::vector<TableField> fields_;
  uint32_t recordSize_ = 0;
  uint32_t blockSize_ = 0;
  uint32_t headerSize_ = 0;
  unsigned codePage_ = 0;
  bool oldVersion_ = false;
  uint32_t keyFields_ = 0;
};

}  // namespace pdxexport
