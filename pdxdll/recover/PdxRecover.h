// Works out the structure of the table under repair. A header is trusted when it has fields,
// every field descriptor names a type of the format with a length that type allows, and the
// descriptors add up to a record size of at least 1; otherwise three passes over a scan window
// of at most 1,000,000 bytes after the first 2048 rebuild what the header should say:
//   pass 1  the block size and the start of the run of data blocks (processPass1,
//           PdxRecoverPass1.cpp)
//   pass 2  the candidate record lengths, from the blocks' last-record offsets (processPass2,
//           PdxRecoverPass2.cpp)
//   pass 3  the record length and the field layout (processPass3, PdxRecoverPass3.cpp, with
//           the layout read from the sampled records in PdxRecoverTypes.cpp)
#pragma once

#include <stdint.h>

#include <vector>

#include <string>

#include "PdxField.h"
#include "PdxWitness.h"
#include "pdxdll.h"

class LLFile;
class PdxHeader;

// The string field entries of one record window.
typedef std::vector<PdxFieldList> PdxWindowList;

// What the table's witnesses fix of a layout that the data must otherwise explain: the reading
// of the record honours them.
struct PdxLayoutHints {
  uint32_t fieldCount = 0;  // the number of fields, 0 when not known
  PdxFieldList prefix;      // the record's first fields (types and lengths, in record order)
  bool memoFile = false;    // a memo file lies beside the table: 10-byte leaders may be memo fields
};

// What pass 1 settles on: the block size (0 when none is found), the run's first block as a
// position in the scan window, the whole blocks from there to the window's end, the number the
// first block's links give it, and the smallest last-record offset its blocks were held to (6, or
// 0 for a table whose blocks hold one record each).
struct PdxBlockRun {
  uint32_t blockSize = 0, runStart = 0, blockCount = 0, firstNumber = 1, minLastOffset = 6;

  bool operator==(const PdxBlockRun &o) const {
    return blockSize == o.blockSize && runStart == o.runStart && blockCount == o.blockCount &&
           firstNumber == o.firstNumber && minLastOffset == o.minLastOffset;
  }
  bool operator!=(const PdxBlockRun &o) const { return !(*this == o); }
};

// Where a rebuilt header's blocks lie in the file: the file offset of block 1 as the blocks' own
// links number them, the block a chain walk begins with, and the block slots before block 1 that
// may still hold blocks (of a run that nothing numbered, down to the first slot past the smallest
// header).
struct PdxBlockNumbering {
  uint32_t dataStart = 0, chainStart = 1, slotsBeforeData = 0;

  bool operator==(const PdxBlockNumbering &o) const {
    return dataStart == o.dataStart && chainStart == o.chainStart && slotsBeforeData == o.slotsBeforeData;
  }
};

// What pass 2 finds: the record lengths the run allows (the divisors of the blocks' last-record
// offsets with which the last record still ends inside its block, in the order found), those the
// blocks rank first (in ascending order, as pass 3 judges them), for each ranked one whether the
// fullest of several blocks is full outright at it, the last-record offsets of the blocks it
// accepted, and whether the header's own descriptors were confirmed by the blocks although its
// record size was not (the lengths are then their sum alone).
struct PdxRecordLengths {
  std::vector<uint32_t> candidates, ranked;
  std::vector<bool> fillsOutright;
  std::vector<uint16_t> passingOffsets;
  bool headerLayoutConfirmed = false;
};

// What pass 3 finds of a header that is not trusted: the record length (0 when none is found),
// the fields, and what the witnesses gave of them, one entry per field when they gave it, else
// empty: the names, the descriptors' length bytes (a BCD field's precision) and the field IDs.
struct PdxRecoveredLayout {
  uint32_t recordLength = 0;
  PdxFieldList fields;
  std::vector<std::string> names;
  std::vector<uint8_t> lengthBytes;
  std::vector<uint16_t> ids;
};

// What the source header claims, as the constructor reads it: its version class (0 for version
// 3, 1 for 4, 2 for 5 to 9 and unknown ones, 3 for 10 and 11, 4 for 12), record size, header size
// and block size code; its descriptors that lie inside the file, as fields; whether every
// descriptor names a known type with a length that type allows; and whether the header is
// trusted (it has fields, its descriptors are sound and add up to its record size of at least 1).
struct PdxHeaderClaims {
  uint32_t versionClass = 0;
  uint16_t recordSize = 0, headerSize = 0;
  uint8_t blockSizeCode = 0;
  PdxFieldList fields;
  bool descriptorsSound = false;
  bool trusted = false;
};

class PdxRecover {
 public:
  static constexpr uint32_t kScanWindowMax = 1000000;
  static constexpr uint32_t kMaxDivisors = 996;
  static constexpr uint32_t kMaxTextLength = 255;   // an alpha descriptor's length is one byte
  static constexpr uint32_t kMaxSampledRecords = 400;

  PdxRecover(LLFile *file, StatusCallback status, ProgressCallback progress);

  // Runs the passes with their reports and returns a new header image (the caller owns it),
  // or null when no block size can be determined (errorCode() is then -3).
  PdxHeader *recoverHeader(LLFile *file);

  bool isHeaderValid() const { return claims_.trusted; }
  // The header's own descriptors were confirmed by the blocks although its record size was
  // not: the recovered fields are the header fields, and the header's names go with them.
  bool isHeaderLayoutConfirmed() const { return lengths_.headerLayoutConfirmed; }
  void getFields(PdxFieldList &out) const;
  int errorCode() const { return errorCode_; }
  // File offset of the first data block of the run that pass 1 found, once recoverHeader has run.
  uint32_t blockRunStart() const { return blockRunStart_; }
  // File offset of block 1 as the blocks' own links number them, and the block a chain walk
  // begins with. A trusted header places block 1 itself; for a rebuilt one the run's first block
  // is numbered from its neighbours' links.
  uint32_t dataStart() const { return numbering_.dataStart; }
  uint32_t chainStart() const { return numbering_.chainStart; }
  // Block slots before dataStart() that may still hold blocks: those of a rebuilt header whose
  // run nothing numbered, down to the first slot past the smallest header.
  uint32_t slotsBeforeData() const { return numbering_.slotsBeforeData; }

  // The passes, over the scan window (buffer, n), each returning what it found and keeping it for
  // the passes after it. Passes 2 and 3 read the run's start as a file offset: recoverHeader
  // places it after pass 1, setBlockRun in its stead.
  PdxBlockRun processPass1(const uint8_t *window, uint32_t n);
  PdxRecordLengths processPass2(const uint8_t *window, uint32_t n);
  PdxRecoveredLayout processPass3(const uint8_t *window, uint32_t n);
  // True when the six bytes at pos look like the header of block (pos - base) / blockSize + 1.
  // A nextBlock of 0 passes only for the last block of a run that ends at the window's length n
  // (no further block header fits before n); the five-argument form never takes a block as the
  // last.
  // firstNumber is the number of the run's first block (1 when the run begins at block 1).
  // minLastOffset is the smallest lastRecordOffset taken: 6 (blocks of two records or more), or 0
  // for a table whose blocks hold one record each.
  static bool checkBlockheader(const uint8_t *window, uint32_t base, uint32_t pos, uint32_t maxBlock,
                               uint32_t blockSize, uint32_t n, uint32_t firstNumber = 1,
                               uint32_t minLastOffset = 6);
  // A run of blocks of size S from start (count of them, to the window's end) that are all free
  // but the last, a chain of one block linked to none: false when the window shows none.
  static bool findLoneBlockAfterFree(const uint8_t *window, uint32_t n, uint32_t &start, uint32_t &size,
                                     uint32_t &count);
  // The number of the block whose header is at pos, as its own links tell it when they are those
  // of a chain in file order (next = prev + 2); else 1.
  static uint32_t numberFromLinks(const uint8_t *window, uint32_t pos);
  // The highest block number a link of the run may hold.
  uint32_t maxLink() const { return run_.blockCount + run_.firstNumber - 1; }
  static bool checkBlockheader(const uint8_t *window, uint32_t base, uint32_t pos, uint32_t maxBlock,
                               uint32_t blockSize) {
    return checkBlockheader(window, base, pos, maxBlock, blockSize, UINT32_MAX);
  }

  // Pass 3's text field search.
  // The first string run in [from, to): printable bytes (32 to 127) and zero bytes, ending before
  // a byte that is neither, or before a printable byte that follows a zero byte.
  static bool findString(const uint8_t *window, uint32_t from, uint32_t to, uint32_t &start, uint32_t &end);
  // Appends the string runs of the record window [ws, we) as alpha entries whose start and end
  // are record offsets + 6 (the PdxField convention): every run of two bytes or more, whether it
  // ends on a zero byte or on the window's end or before a byte that cannot be text. A letter
  // outside ASCII between two printable bytes does not end a run.
  static void processRecord(const uint8_t *window, uint32_t ws, uint32_t we, PdxFieldList &entries);
  // The runs pass 3 itself lists, from stretches of each block found once for every length: for
  // each block (a position in the window of n bytes) the record windows it declares at length L,
  // each with the entries processRecord gives it.
  static void listTextRuns(const uint8_t *window, uint32_t n, const std::vector<uint32_t> &blocks,
                           uint32_t blockSize, uint32_t L, PdxWindowList &windows);
  // ref_count of each entry = 1 + the entries of other windows within 4 bytes at both ends;
  // entries seen in fewer than half of the windows are removed.
  static void kill_not_strings(PdxWindowList &windows);
  // Merges the surviving entries into one list of text fields: each entry joins the first field
  // whose first entry lies within 4 bytes of it at both ends; a field takes the start and the end
  // that most of its entries show (the earliest of equally common ones), ref_count its entries.
  // The last window's entries come first, then the others in window order.
  static void resize_strings(const PdxWindowList &windows, PdxFieldList &out);

  // Pass 3's reading of the layout from the records.
  // A block that may be sampled: not the first of a chain, links within the block count, a
  // last-record offset from 6 to below the block size.
  bool checkDataHeader(uint16_t nextBlock, uint16_t prevBlock, uint16_t lastRecordOffset) const;
  // Records of the block run, L bytes each, read once: up to kMaxSampledRecords, spread over
  // every part of the run.
  std::vector<uint8_t> sampleRecords(uint32_t L) const;
  // The whole layout of records of L bytes read from the sampled records (PdxFieldModel), with
  // what the witnesses fix of it (the layout hints): the recovered fields.
  void readLayoutFromData(uint32_t L);

  // The witnesses of the structure that lie beside the table (its validity-check file, indexes,
  // a template), read by the caller, and whether a memo file lies beside it. The names area of
  // the source's own header is read by recoverHeader. Call before recoverHeader.
  void setWitnesses(const std::vector<PdxSchemaWitness> &witnesses, bool memoFile);
  // What the witnesses gave of the recovered fields, one entry per field when they gave it,
  // else empty: the names, the descriptors' length bytes (a BCD field's precision) and the
  // field IDs.
  const std::vector<std::string> &recoveredNames() const { return layout_.names; }
  const std::vector<uint8_t> &recoveredLengthBytes() const { return layout_.lengthBytes; }
  const std::vector<uint16_t> &recoveredIds() const { return layout_.ids; }
  // The data blocks in key order, as a primary index that agrees with the data names them; empty
  // when none does.
  const std::vector<uint16_t> &indexChain() const { return indexChain_; }
  // The header facts (code page, autoincrement value, sort order, table name) of the witnesses
  // that agreed with the data, the strongest first for each: has* and empty names say which
  // none gave.
  const PdxSchemaWitness &witnessFacts() const { return witnessFacts_; }
  // Whether a witness that agrees with the data is the whole layout of records of length L, or
  // of another length the blocks allow (L is then that length); the layout is then taken from
  // it. Otherwise the hints for the reading of the data from the partial witnesses. Part of
  // pass 3.
  bool layoutFromWitnesses(uint32_t &L);
  void hintsFromWitnesses(uint32_t L);
  // Names and IDs for a layout read from the data, from a names witness of as many fields.
  void namesFromWitnesses();

  // What the header claims and the passes found.
  uint32_t blockSize() const { return run_.blockSize; }
  // What pass 1 found (its start a position in the scan window).
  const PdxBlockRun &blockRun() const { return run_; }
  // What the source header says.
  const PdxHeaderClaims &headerClaims() const { return claims_; }
  // What pass 2 found.
  const PdxRecordLengths &recordLengths() const { return lengths_; }
  // Puts the object in the state that pass 1 and recoverHeader leave (run start as a file
  // offset), so that the later passes can be exercised over a window built by hand.
  void setBlockRun(uint32_t runStartOffset, uint32_t blockSize, uint32_t blockCount, uint32_t firstNumber = 1) {
    blockRunStart_ = runStartOffset;
    run_.blockSize = blockSize;
    run_.blockCount = blockCount;
    run_.firstNumber = firstNumber;
  }

 private:
  // File offset of data block 1 as a trusted header places it.
  uint32_t trustedDataStart() const;
  // A trusted header whose block size code is usable gives the block size; otherwise pass 1
  // searches for it.
  bool headerGivesBlockSize() const;
  // The run of a trusted header's block size over a window of n bytes.
  PdxBlockRun trustedBlockRun(uint32_t n) const;
  // The record length of a run whose blocks hold one record each.
  void singleRecordLength(const uint8_t *window, uint32_t n);
  // Ranks pass 2's candidates by the blocks whose offsets they divide (the ranked lengths).
  void rankCandidates();
  // Window positions of the passing blocks of the run that pass 3 judges every length on: all of
  // them, or a share spread over the run.
  std::vector<uint32_t> judgedBlocks(const uint8_t *window, uint32_t n) const;
  // An index's first keys are those of the blocks it names (at least half of those compared):
  // the keys are the table's own bytes, so an index of another table, or one that names no
  // block of the file, does not bear its key fields out.
  bool keysAgree(const PdxSchemaWitness &w, std::string &why) const;
  // The blocks a primary index names, in its order, as the chain of the table.
  void takeIndexChain(const PdxSchemaWitness &w);
  // Records of L bytes fit the blocks: every accepted block's last-record offset is a multiple.
  bool lengthAllowed(uint32_t L) const;
  // The source header's own names area (the bytes before the block run) as a witness.
  void readHeaderWitness();
  // Takes the fields of a whole typed witness as the layout, with what else it gives.
  void takeWitnessLayout(const PdxSchemaWitness &w);
  // Takes the header facts of a witness that agreed with the data, for those not yet given.
  void keepFacts(const PdxSchemaWitness &w);
  // The ERROR record that says why no block size was found: an empty file, an index, or not a
  // table.
  void reportSourceKind() const;
  // Reads the file's first bytes into head (zeros past the file); returns how many it holds.
  uint32_t readHead(uint8_t *head, uint32_t size) const;
  // Pass 1 with its reports, the run's start made a file offset; false, with the ERROR records,
  // when no block size is found.
  bool runPass1(const uint8_t *window, uint32_t n);
  // Passes 2 and 3 with their reports, and the numbering of the run: the record size pass 3 gives.
  uint32_t runPasses2And3(const uint8_t *window, uint32_t n);
  // The header image patched with the recovered geometry (of recordSize when not 0), or with what
  // a trusted header lacks (a usable block size code, the names of a long header).
  void patchRebuiltHeader(PdxHeader &header, LLFile *file, uint32_t recordSize) const;
  void patchTrustedHeader(PdxHeader &header, LLFile *file) const;
  // Pass 3 in the recovered layout: the record length it gives.
  uint32_t readRecordLayout(const uint8_t *window, uint32_t n);
  // Numbers the run's first block from its neighbours' links and finds the chain's first block.
  PdxBlockNumbering numberBlocks(const uint8_t *window, uint32_t n) const;

  LLFile *file_;
  StatusCallback status_;
  ProgressCallback progress_;
  uint32_t fileSize_ = 0;
  int errorCode_ = 0;

  // What the header claims and what each pass found, in the order they are found.
  PdxHeaderClaims claims_;
  PdxBlockRun run_;             // its start a position in the scan window
  uint32_t blockRunStart_ = 0;  // the run's first block as a file offset, placed by recoverHeader
  PdxRecordLengths lengths_;
  PdxRecoveredLayout layout_;
  PdxBlockNumbering numbering_;

  // The witnesses beside the table, and what those that agreed with the data gave.
  std::vector<PdxSchemaWitness> witnesses_;
  PdxLayoutHints layoutHints_;
  std::vector<uint16_t> indexChain_;
  PdxSchemaWitness witnessFacts_;
};
