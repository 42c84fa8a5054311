// The table writer: writes the new table of a recovered structure, with its lost-and-found
// table and, for a table written with its key, its primary index.
//
// write writes a consistent table (version 12, or with KeepVersion the source's own):
//   (1) the header is rendered in memory (fixed part, descriptors, names, field numbers, sort
//       order) and written with its block counts still zero; its size grows to the next
//       multiple of 2048 when the content does not fit the source's headerSize (2048 when the
//       blocks were not read from there);
//   (2) the blocks of a primary index that agreed with the data of a rebuilt header come first,
//       in its key order; then the source chain is walked once, from the first block that a
//       trusted header names or else from the chain start that the structure recovery found,
//       ending on a block already visited, after fileBlocks blocks, or on a next number of 0 or
//       above fileBlocks; each source block is read once and written as the next output block
//       when at least one of its records is kept (blocks left without records are not chained);
//   (3) the last output block's nextBlock is set to 0, and the header is written again with
//       the counts of what was written.
// In large pieces (the default) the source is read many blocks at a time and each output block
// is laid out in place in a large output buffer, so that a table of any size is written with a
// few hundred reads and writes of the system and the memory of the two buffers.
// Any failure of the output stream, and any exception, leaves no output file behind.
// Both tables may be written into memory instead: the same bytes, without a file.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "PdxHeaderRenderer.h"
#include "PdxTableStructure.h"
#include "PdxWriteResults.h"
#include "PdxWrittenField.h"

class LLFile;
class PdxOutputSet;
class PdxBlockHome;
class PdxBlockSurvey;
class PdxColumnProfile;
class PdxDeletedRecords;
class PdxLostAndFound;
class PdxKeyedTable;
struct PdxIndexedBlock;
struct PdxValueTests;
struct PdxWrittenFrom;

// The tables the writer writes into memory instead of files.
struct PdxTablesInMemory {
  std::vector<uint8_t> table;
  std::vector<uint8_t> lost;   // the lost-and-found table; empty when no record failed a value test
  std::vector<uint8_t> index;  // the primary index of a table written with its key, else empty
  std::vector<uint8_t> deleted;  // the table of deleted records; empty when none was wanted or found
  // The memo files of the table and of the lost-and-found table, for a table with memo fields
  // (a source in memory has no memo file: its values outside the records are gone), else empty.
  std::vector<uint8_t> memo, lostMemo;
};

class PdxTableWriter {
 public:
  // How the source is read and the output handed to the system: in large pieces of many
  // blocks, or one block at a time (one read and one write per block). The bytes written are
  // the same.
  enum class Io { LargePieces, BlockByBlock };

  // The table of structure s, whose source is file with its data blocks in dataStore; the
  // files beside sourcePath (none when it is null) are looked at for the index's name. With a
  // set, every file written takes its name at the set's commit, not when it is whole.
  PdxTableWriter(const PdxTableStructure &s, LLFile *file, PdxBlockHome *dataStore, const char *sourcePath,
                 PdxOutputSet *set = nullptr)
      : s_(s), file_(file), dataStore_(dataStore), sourcePath_(sourcePath), set_(set) {}

  // Writes the table at outputPath, or into memory when memory is set (outputPath then names it
  // in the log and the lost-and-found table). Returns PDX_OK, or PDX_ERR_WRITE after an ERROR
  // record, leaving no partial file behind.
  int write(const char *outputPath, Io io, PdxTablesInMemory *memory);

  // What the last write made: the fields written and the files beside the table.
  const PdxWriteResults &results() const { return results_; }

  // Whether the user's settings ask for keyed output (KeyedOutput: 1, yes, on or true, in any
  // case), read afresh at each call.
  static bool keyedOutputWanted();
  // Whether the user's settings ask for the narrow date test (StrictDates, read as KeyedOutput is).
  static bool strictDatesWanted();
  // Whether the user's settings ask for the source's own file version (KeepVersion, read as
  // KeyedOutput is).
  static bool keepVersionWanted();
  // Whether the user's settings ask for the records that the table deleted and its file still
  // holds (DeletedRecords, read as KeyedOutput is): they then go to deleted/<name>.
  static bool deletedRecordsWanted();

 private:
  struct Run;
  // The steps of write, each false after an ERROR record when the table cannot be written: the
  // output opened; the fields laid out; the header rendered and written with its counts zero;
  // the source blocks walked and copied (and the table written again in key order when its keys
  // do not ascend); the last block's link and the header's counts set and the file finished.
  bool open(Run &r) const;
  bool layOut(Run &r) const;
  bool startTable(Run &r);
  bool copyBlocks(Run &r) const;
  bool finishTable(Run &r);
  // What the copy needs: the record account, the lost-and-found table, the key, the survey of
  // the blocks, the value tests and the block copier.
  void prepareCopy(Run &r) const;
  bool rewriteInKeyOrder(Run &r) const;
  // What a written table leaves: its fields, its lost-and-found table, its index; the records
  // set aside (the lost-and-found table, its memo file, the table of deleted records), and the
  // primary index with the secondary ones after it.
  void keepResults(Run &r);
  void keepSetAside(Run &r);
  void keepIndexes(Run &r);
  // Keeps failure as the results' last one, when something failed.
  void noteFailure(const PdxFailure &failure) {
    if (failure.failed()) results_.failure = failure;
  }
  // The header renderer of the version being written.
  PdxHeaderRenderer renderer() const;
  // The version the table is written in: 12, or with KeepVersion on the source's own, raised to
  // the lowest version that holds every written field's type (logged).
  uint8_t versionToWrite(const PdxFieldList &written) const;
  // The key fields the written table keeps: a trusted keyed header's count, or a witness's;
  // 0 when keyed output is off or no key is known, or the key cannot be ordered.
  uint32_t keyFieldsKept(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex) const;
  // Makes the blocks written again from their source blocks, as tested (dates judged strictly
  // or not, as they were), and gives their records to keyed, in the order of writing; false when
  // keyed gives up at its bound.
  bool gatherWritten(const std::vector<PdxWrittenFrom> &from, const PdxFieldList &tested, const PdxValueTests &tests,
                     PdxKeyedTable &keyed) const;
  // Makes the blocks written again in the same way and gives take the kept records of each
  // (count records back to back, the source block, their slots in it); false when take is.
  typedef std::function<bool(const uint8_t *kept, uint32_t count, uint32_t block, const std::vector<uint32_t> &slots)>
      WrittenRecords;
  bool rereadWritten(const std::vector<PdxWrittenFrom> &from, const PdxFieldList &tested, const PdxValueTests &tests,
                     const WrittenRecords &take) const;
  // Decides which candidates of the walk are deleted records, the records of the table (made
  // again from the blocks written) in hand, and writes them into table, read from the source
  // again in their written form (tested: the fields as the value tests see them).
  void writeDeleted(PdxDeletedRecords &deleted, const std::vector<PdxWrittenFrom> &written, const PdxFieldList &tested,
                    const PdxValueTests &tests, PdxLostAndFound &table) const;
  // The bytes of the index of a table with header h, k key fields and these blocks, which it
  // records under name; false, after an INFO record of why, when no index can name them.
  bool indexOf(const std::vector<uint8_t> &h, uint32_t k, const std::vector<PdxIndexedBlock> &blocks,
               const std::string &name, std::vector<uint8_t> &index) const;
  // Writes index beside the finished table at tablePath, logs it, and notes its path or
  // failure.
  void writeIndex(const std::string &tablePath, const std::vector<uint8_t> &index);
  // Writes the source's secondary indexes anew beside the finished, keyed table at tablePath,
  // whose bytes are at readPath.
  void writeSecondaryIndexes(const std::string &tablePath, const std::string &readPath);
  // What the texts of the sound blocks look like, from blocks spread over the file.
  PdxColumnProfile columnProfileOf(const PdxBlockSurvey &survey, const PdxFieldList &tested) const;
  // The written fields as the value tests see them. A layout rebuilt from the data may call
  // text what is not (a memo's leader read into a text field): a text field whose values fail
  // the text tests in any record of the sound blocks among the first few hundred is not tested
  // as text (the text of a real table never fails them), so that a misread layout does not send
  // the table's records to lost/.
  PdxFieldList fieldsAsTested(const PdxFieldList &written, uint32_t slots) const;

  const PdxTableStructure &s_;
  LLFile *file_;
  PdxBlockHome *dataStore_;
  const char *sourcePath_;
  PdxOutputSet *set_;
  PdxWriteResults results_;
  std::string indexPathDue_;    // where the index of the table being written goes
  std::vector<uint8_t> index_;  // its bytes
};
