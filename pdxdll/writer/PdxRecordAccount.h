// The account of one repair's records, kept as the table is written and logged as INFO records
// that a host reads: each source block that gave no record and why, each record set aside with
// the field and the test that refused it, and the totals; and as WARNING records each unusual
// value of a record kept (a date of a year before 1500 or after 2500). A damaged table can refuse
// millions of records: past kMaxLines lines of a kind the rest are counted, and one line says how
// many.
//
// It also draws the map of the source's blocks, for a host's report: once the walk is over, one
// line for each run of blocks in file order that share what became of them (sound, free,
// salvaged, stale, duplicate, skipped, cut, rescued), their links, their records and those set
// aside; past kMaxLines such lines, runs of one state only (see finish).
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "PdxRecordHome.h"

class PdxRecordAccount {
 public:
  static const uint32_t kMaxLines = 1000;

  // fieldNames: the names of the fields written, in their order (field f is fieldNames[f - 1]).
  explicit PdxRecordAccount(std::vector<std::string> fieldNames) : fieldNames_(std::move(fieldNames)) {}

  // The block slots of the source, for the map: those of the survey (its slot s is block
  // before + s, at baseOffset + (s - 1) * blockSize) after `before` slots that lie before them.
  void mapBlocks(const class PdxBlockSurvey &survey, uint32_t baseOffset, uint32_t blockSize, uint32_t before,
                 uint64_t fileSize);
  // Source block b was read: kept of its records written, next and prev its links; whole: its
  // record area read whole (its header damaged or zeros); onChain: reached by the walk.
  void blockRead(uint32_t block, uint32_t next, uint32_t prev, uint32_t kept, bool whole, bool onChain);
  // Source block b is a copy of block original: logged, and its records set aside (setAside).
  void copied(uint32_t block, uint32_t original);
  // Source block b gave no record, neither kept nor set aside.
  void blockSkipped(uint32_t block, const char *reason);
  // Records of source block b that value tests refused, or that are no records of the table.
  void setAside(uint32_t block, const std::vector<PdxRefusal> &refusals);
  // Of those set aside, n were stale slots or copies of other blocks: not records of the table.
  void notRecords(uint32_t n) { notRecords_ += n; }
  // Unusual values of records of source block b that were kept.
  void unusual(uint32_t block, const std::vector<PdxUnusualValue> &values);
  // The lines of what was not listed, the totals of each test that set records aside, the count
  // the header announced (when trusted), the block map and the totals, once the walk is over:
  //
  //   Records: set aside for <test>: <n>
  //   Records: map: <n> blocks of <size> bytes from offset <offset>, <bytes> bytes in the file
  //   Records: map: block <b> at <offset>: <state>, next <n>, prev <p>, <k> records[, <s> set aside][: <reason>]
  //   Records: map: blocks <b1>-<b2> at <offset>: <state>, next <n>, prev <p>, <k> records each[, <s> set aside each][: <reason>]
  //   Records: map: blocks <b1>-<b2>: <state>                  (past kMaxLines lines)
  //
  // A run's blocks follow each other in the file and in the chain: each block's next is the
  // one after it, whose prev is the one before; next is that of the run's last block, prev that
  // of its first.
  void finish(uint32_t written, bool headerTrusted, uint32_t announced);

  uint32_t blocksSkipped() const { return skipped_; }

 private:
  // What became of one block slot.
  struct Fate {
    bool reported = false, read = false, whole = false, onChain = false, duplicate = false;
    uint16_t next = 0, prev = 0;
    uint32_t kept = 0, setAside = 0, stale = 0;
    const char *reason = nullptr;  // why it gave no record
  };
  Fate *fate(uint32_t block);
  const char *stateOf(uint32_t block) const;
  void logMap() const;

  std::vector<std::string> fieldNames_;
  std::vector<Fate> fates_;  // by block number, [0] unused
  uint32_t mappedBlocks_ = 0, before_ = 0, blockSize_ = 0;
  uint64_t firstOffset_ = 0, fileSize_ = 0;
  std::vector<std::pair<std::string, uint32_t>> byTest_;  // set aside, by test, in order of first use
  uint32_t setAside_ = 0;
  uint32_t notRecords_ = 0;
  uint32_t skipped_ = 0;
  uint32_t unusual_ = 0;
};
