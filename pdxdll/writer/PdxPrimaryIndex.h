// The primary index (.PX) of a keyed table, built in memory from the table's blocks.
//
// The file is a table's header with file type 1 and its own blocks, in the data block form:
//   header  record size = key length + 6, header size 2048 (version 3: the header ends after
//           the table name, 0x58 + 2k + 83 bytes), block size, entries of every level (0x06),
//           index blocks (0x0A, 0x0C, 0x10, 0x3A), first block 1, root block (0x1E), level
//           count (0x20), k key fields (0x21), sort order (0x29), version (0x39), header end
//           (0x51, none in version 3); no extended part in any version: the k key descriptors
//           lie at 0x58, then a table name pointer (zero) and the table name (79 bytes, 261 in
//           version 12); the code page has no place in it.
//   entries the first key of what the entry names (the key fields as the table stores them),
//           then three numbers, big-endian with the top bit flipped: a block number, a record
//           count and 0. A bottom-level entry names a data block of the table and its records;
//           an upper entry names an index block of the level below and the records under it.
//   tree    the bottom level holds one entry for each data block that holds records, in the
//           order given (the table's chain, which is its key order); when a level's entries do
//           not fit one block they are cut into blocks and the level above names them, up to a
//           root of one block. Every block is left one entry short of full, as engines leave
//           them (room for an insert without a split), and ends early where the records under
//           it would pass 32767, what an entry above can count. The blocks are one chain,
//           numbered from the root down, level by level, each level in key order: a reader
//           that takes the chain's first block for the root and the rest for the level below
//           finds a two-level tree as it is.
// A table without records gets a header alone: no block, no level.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// What the index takes from its table's header, as the table writer writes it.
struct PdxIndexHeaderFacts {
  uint8_t fileVersion = 12;   // the table's version byte
  uint8_t blockSizeCode = 2;  // the index's own block size in KiB: 1, 2, 3, 4, 8, 16 or 32
  uint8_t sortOrder = 0;      // the sort order byte (0x29) of the table
  std::string tableName;      // the table name field (engines write the index's file name)
  uint8_t fileType = 1;       // 1 for a primary index; a secondary index's .Y file has 4 or 7
};

// A key field's descriptor: its type and length byte (a BCD field's precision).
struct PdxKeyDescriptor {
  uint8_t type = 0;
  uint8_t lengthByte = 0;
};

// A data block of the table: its number, its records and its first record's key bytes (the
// key fields are the table's first fields: the record's first keyLength() bytes).
struct PdxIndexedBlock {
  uint32_t number = 0;
  uint32_t records = 0;
  std::vector<uint8_t> firstKey;
};

class PdxPrimaryIndex {
 public:
  PdxPrimaryIndex(const PdxIndexHeaderFacts &facts, const std::vector<PdxKeyDescriptor> &keys);

  // What an index takes from a table header of size bytes (the fixed part and descriptors, as
  // the table writer wrote them): the version, the sort order byte and the key descriptors,
  // the first keyFieldCount descriptors (none when they do not lie inside the bytes). The block
  // size is the one engines choose whatever the table's (1 KiB in version 3, else 2 KiB: 24 of
  // the 27 real indexes); the name the index records is the caller's.
  static PdxIndexHeaderFacts factsOfTable(const uint8_t *header, uint32_t size);
  static std::vector<PdxKeyDescriptor> keysOfTable(const uint8_t *header, uint32_t size, uint32_t keyFieldCount);

  // Makes a built index that of a table protected by key: the key in the fixed part's encryption
  // word (an index has no extended part), every block after the header enciphered, block 1 first.
  static void protect(std::vector<uint8_t> &index, uint32_t key);

  // The whole file for blocks in key order (blocks without records get no entry). False, with
  // why, when the keys or blocks cannot make an index: a key descriptor the format does not
  // allow, an entry larger than a block, a key of another length than the descriptors, a block
  // number or count an entry cannot hold (1 to 32767), a block named twice, more records than
  // the entries of a root block can count.
  bool build(const std::vector<PdxIndexedBlock> &blocks, std::vector<uint8_t> &out, std::string &why) const;

  uint32_t keyLength() const { return keyLength_; }
  // Entries an index block is given (one short of what fits), 0 when not even one fits.
  uint32_t entriesPerBlock() const { return perBlock_; }

 private:
  struct Entry {
    const uint8_t *key;
    uint32_t number;
    uint32_t records;
  };
  // A level's entries and where each of its blocks begins among them.
  struct Level {
    std::vector<Entry> entries;
    std::vector<size_t> starts;
  };
  bool usable(std::string &why) const;
  bool leaves(const std::vector<PdxIndexedBlock> &blocks, std::vector<Entry> &out, std::string &why) const;
  bool grow(std::vector<Level> &levels, std::string &why) const;
  void writeBlock(uint8_t *block, const Entry *entries, size_t count, uint32_t number, uint32_t blockCount) const;
  uint32_t headerSize() const;
  void writeHeader(std::vector<uint8_t> &out, uint32_t entries, uint32_t blocks, uint32_t levels) const;

  PdxIndexHeaderFacts facts_;
  std::vector<PdxKeyDescriptor> keys_;
  uint32_t keyLength_ = 0;
  uint32_t entrySize_ = 0;
  uint32_t perBlock_ = 0;
};
