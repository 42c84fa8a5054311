// The account of one repair's records, kept as the table is written and logged as INFO records
// that a host reads: each source block that gave no record and why, each record set aside with
// the field and the test that refused it, and the totals; and as WARNING records each unusual
// value of a record kept (a date of a year before 1500 or after 2500). A damaged table can refuse
// millions of records: past kMaxLines lines of a kind the rest are counted, and one line says how
// many.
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

  // Source block b gave no record, neither kept nor set aside.
  void blockSkipped(uint32_t block, const char *reason);
  // Records of source block b that value tests refused, or that are no records of the table.
  void setAside(uint32_t block, const std::vector<PdxRefusal> &refusals);
  // Of those set aside, n were stale slots or copies of other blocks: not records of the table.
  void notRecords(uint32_t n) { notRecords_ += n; }
  // Unusual values of records of source block b that were kept.
  void unusual(uint32_t block, const std::vector<PdxUnusualValue> &values);
  // The lines of what was not listed, the count the header announced (when trusted) and the
  // totals, once the walk is over.
  void finish(uint32_t written, bool headerTrusted, uint32_t announced);

  uint32_t setAsideCount() const { return setAside_; }
  uint32_t blocksSkipped() const { return skipped_; }
  uint32_t unusualCount() const { return unusual_; }

 private:
  std::vector<std::string> fieldNames_;
  uint32_t setAside_ = 0;
  uint32_t notRecords_ = 0;
  uint32_t skipped_ = 0;
  uint32_t unusual_ = 0;
};
