// What a repair wrote and what became of the source's records, as its log tells it: the library
// writes INFO records of these forms (numbers in decimal, paths as they stand at the end):
//
//   Output: table <path>      Output: lost <path>      Output: val <path>      Output: memo <path>
//   Output: index <path>      Output: deleted <path>   Output: secondary index <path>
//   Output: secondary index <name> not written: <why>
//   Output: view <path>       Output: family <path>        Output: view not written: <why>
//   Records: header announced <n>                      (only for a trusted header)
//   Records: <w> written, <s> set aside, <k> blocks skipped
//   Records: block <b> skipped: <reason>
//   Records: set aside: block <b>, record <i>, field <f> <name>: <test>
//   Records: deleted records: <n> kept (...); left out: ...   (with the setting DeletedRecords)
//
// WARNING records of a value kept that few tables hold (a date before 1500 or after 2500):
//
//   Records: unusual value: block <b>, record <i>, field <f> <name>: date <yyyy-mm-dd>
//   Records: unusual value: <n> more values, not listed one by one
//
// and, for a table with memo fields, what became of their values (those not kept whole listed
// one by one, as many as the library names):
//
//   Memo: <w> values kept whole, <c> cut, <l> lost
//   Memo: value: block <b>, record <i>, field <f>: <what became of it>
//
// and, for a failure, ERROR records naming the path at fault and the system's reason; one that
// begins "Source: " says why no block size was found. Also, for the report page, the totals of
// each test and the map of the source's blocks (PdxRecordAccount::finish), and what became of
// the companions:
//
//   Records: set aside for <test>: <n>
//   Records: map: <n> blocks of <size> bytes from offset <offset>, <bytes> bytes in the file
//   Records: map: block <b> at <offset>: <state>, next <n>, prev <p>, <k> records[, <s> set aside][: <reason>]
//   Records: map: blocks <b1>-<b2> at <offset>: <state>, next <n>, prev <p>, <k> records each[, <s> set aside each][: <reason>]
//   Records: map: blocks <b1>-<b2>: <state>
//   Records: block <b> is a copy of block <c>: ...
//   Output: val not written: <why>
//   Output: no primary index: <why>; ...      Output: the table keeps its key of <n> fields
//   Output: the key of ...; the table is written without a key
//   Output: the keys do not ascend: the table is written anew in key order
//
// Every other line is passed over. Only the first few skipped blocks, set-aside records and
// unusual values are kept, whatever the size of the log.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class RepairReport {
 public:
  // A run of blocks of the map, in file order: blocks first to last, alike (see the records
  // above). Without detail (past the library's first 1,000 lines) only the state is known.
  struct MapRun {
    unsigned first = 0, last = 0;
    std::string state;
    bool detailed = false;
    unsigned long long offset = 0;  // of block first
    unsigned next = 0, prev = 0;    // next of block last, prev of block first
    unsigned long long kept = 0, setAside = 0;  // records of each block
    std::string reason;
  };

  // The records of a log read from its current place to its end; the stream stays open.
  static RepairReport fromLog(FILE *log);
  static RepairReport fromLogText(const std::string &text);

  // Takes one line of a log (its line end may be left on); false when it is no record of these.
  bool takeLine(const char *line, size_t length);

  // The paths of the files written, empty when not told.
  const std::string &table() const { return table_; }
  const std::string &lost() const { return lost_; }
  // The table of deleted records, and how many it holds (records the table deleted, not missing).
  const std::string &deleted() const { return deleted_; }
  unsigned long long deletedCount() const { return deletedCount_; }
  const std::string &val() const { return val_; }
  const std::string &memo() const { return memo_; }
  const std::string &index() const { return index_; }
  // The files of the secondary indexes written anew, by path; and those not written, each as
  // "<name>: <why>".
  const std::vector<std::string> &secondaryIndexes() const { return secondaries_; }
  const std::vector<std::string> &secondaryIndexesNotWritten() const { return secondariesNotWritten_; }
  // The copies of the table's view (.TV) and family file (.FAM), empty when not made; and the
  // records of those that could not be copied ("view not written: <why>").
  const std::string &view() const { return view_; }
  const std::string &family() const { return family_; }
  const std::vector<std::string> &companionsNotWritten() const { return companionsNotWritten_; }

  bool announcedKnown() const { return announcedKnown_; }
  unsigned long long announced() const { return announced_; }
  // Whether the counts after the walk were told, and the counts.
  bool countsKnown() const { return countsKnown_; }
  unsigned long long written() const { return written_; }
  unsigned long long setAside() const { return setAside_; }
  // Of those set aside, the stale slots and copies of other blocks: no records of the table.
  unsigned long long notRecords() const { return notRecords_; }
  unsigned long long blocksSkipped() const { return blocksSkipped_; }
  // Skipped blocks whose reason is neither "free block" nor "all records zero": blocks that may
  // have held records.
  unsigned long long blocksSkippedWithData() const { return blocksWithData_; }
  // The first skipped blocks ("block <b>: <reason>") and set-aside records (what follows
  // "set aside: "), as many as kKept.
  const std::vector<std::string> &skippedShown() const { return skipped_; }
  // Free blocks, which every table may have (kept by engines for new records): the map's count
  // when it was told, else the skipped blocks' lines that say so. The other skipped blocks, those
  // skipped for damage, and the first of them.
  unsigned long long freeBlocks() const;
  unsigned long long blocksSkippedForDamage() const;
  const std::vector<std::string> &damagedShown() const { return damaged_; }
  const std::vector<std::string> &setAsideShown() const { return setAsideShown_; }
  // The unusual values kept in the table, and the first of them (what follows "unusual value: "),
  // as many as kKept. They leave the repair complete.
  unsigned long long unusual() const { return unusual_; }
  const std::vector<std::string> &unusualShown() const { return unusualShown_; }

  // What became of the memo, blob and graphic values of the table's records: whether told, how
  // many were kept whole, cut to the part the record holds, and lost; the first of those not
  // kept whole (what follows "value: "), as many as kKept.
  bool memoKnown() const { return memoKnown_; }
  unsigned long long memoWhole() const { return memoWhole_; }
  unsigned long long memoCut() const { return memoCut_; }
  unsigned long long memoLost() const { return memoLost_; }
  const std::vector<std::string> &memoShown() const { return memoShown_; }

  // The records the header announced that were neither written nor set aside (stale slots and
  // copies are not its records); 0 when unknown.
  unsigned long long missing() const;
  // The records written beyond those the header announced; 0 when unknown.
  unsigned long long surplus() const;
  // The repair wrote a table but it does not hold exactly the source's records: records of the
  // source were set aside, fewer were written and set aside than a trusted header announced,
  // more were written than it announced, or, without an announced count, a block that may have
  // held records was skipped or a copied block set aside. Stale slots set aside alone, with the
  // table holding the count its header announced, leave it whole.
  bool incomplete() const;

  // The records set aside by each test, in the order the log gives them.
  const std::vector<std::pair<std::string, unsigned long long>> &setAsideByTest() const { return byTest_; }
  // The block map: known when told, its blocks, block size, the first block's offset, the file's
  // size, and its runs in file order (each block in exactly one run when the log is whole).
  bool mapKnown() const { return mapKnown_; }
  unsigned mapBlocks() const { return mapBlocks_; }
  unsigned long long blockSize() const { return blockSize_; }
  unsigned long long firstOffset() const { return firstOffset_; }
  unsigned long long fileBytes() const { return fileBytes_; }
  const std::vector<MapRun> &mapRuns() const { return map_; }
  // Which block a duplicate block copies (block, original), the first kKeptNotes.
  const std::vector<std::pair<unsigned, unsigned>> &copies() const { return copies_; }
  // Why no new validity-check file was written (empty when it was, or not told); the notes of
  // the key and primary index ("Output: " left off).
  const std::string &valNotWritten() const { return valNotWritten_; }
  const std::vector<std::string> &keyNotes() const { return keyNotes_; }

  // The text of the last ERROR record; the reason of a "Source: " record, without the prefix.
  const std::string &lastError() const { return lastError_; }
  const std::string &sourceReason() const { return sourceReason_; }

  // What the user reads after a repair: the counts, the first maxItems unusual values, set-aside
  // records and blocks skipped for damage (free blocks only counted, on a line of their own), each list followed by "  ... and N more" when longer; the
  // lost-and-found table as lostPath gives it, else as the log does. None when the counts were
  // not told.
  // The records' lines name fields, in the table's code page: tableText gives each line as shown.
  std::vector<std::string> lines(size_t maxItems = 5, const std::string &lostPath = std::string(),
                                 const std::function<std::string(const std::string &)> &tableText = nullptr) const;

  static constexpr size_t kKept = 20;
  static constexpr size_t kKeptNotes = 1000;

 private:
  bool takeOutput(const std::string &rest);
  bool takeRecords(const std::string &rest);
  bool takeUnusual(const std::string &rest);
  bool takeMap(const std::string &rest);
  bool takeMemo(const std::string &rest);

  std::string table_, lost_, deleted_, val_, memo_, index_;
  unsigned long long deletedCount_ = 0;
  std::vector<std::string> secondaries_;
  std::vector<std::string> secondariesNotWritten_;
  std::string view_, family_;
  std::vector<std::string> companionsNotWritten_;
  bool announcedKnown_ = false;
  unsigned long long announced_ = 0;
  bool countsKnown_ = false;
  unsigned long long written_ = 0, setAside_ = 0, blocksSkipped_ = 0, notRecords_ = 0;
  unsigned long long blocksWithData_ = 0;
  std::vector<std::string> skipped_;
  std::vector<std::string> damaged_;
  unsigned long long freeLines_ = 0;
  std::vector<std::string> setAsideShown_;
  unsigned long long unusual_ = 0;
  bool memoKnown_ = false;
  unsigned long long memoWhole_ = 0, memoCut_ = 0, memoLost_ = 0;
  std::vector<std::string> memoShown_;
  std::vector<std::string> unusualShown_;
  std::string lastError_, sourceReason_;
  std::vector<std::pair<std::string, unsigned long long>> byTest_;
  bool mapKnown_ = false;
  unsigned mapBlocks_ = 0;
  unsigned long long blockSize_ = 0, firstOffset_ = 0, fileBytes_ = 0;
  std::vector<MapRun> map_;
  std::vector<std::pair<unsigned, unsigned>> copies_;
  std::string valNotWritten_;
  std::vector<std::string> keyNotes_;
};
