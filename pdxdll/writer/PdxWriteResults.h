// What the table writer made of one table: the fields it wrote and the files that go with it,
// and which of the files due could not be written. A table written into memory names its
// lost-and-found table and its table of deleted records without there being files.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "PdxFailure.h"
#include "PdxLayout.h"
#include "PdxWrittenField.h"

struct PdxWriteResults {
  // The fields of the table written, in its order.
  std::vector<PdxWrittenField> fields;
  // The source's field ID of each written field, in the written order, as the source header or a
  // witness gives them; empty when none is known (the fields are then numbered by position).
  std::vector<uint16_t> sourceFieldIds;
  uint8_t version = pdx::kWrittenFileVersion;  // the version the table was written in
  // The lost-and-found table made for the records that failed a value test, or empty; and
  // whether records set aside for it could not be kept there (the table is then no result).
  std::string lostTable;
  bool lostFailed = false;
  // The table of deleted records made (with DeletedRecords on), or empty; and whether deleted
  // records were found that could not be written (the table is then no result).
  std::string deletedTable;
  bool deletedFailed = false;
  // The memo files made anew beside the table and its lost-and-found table, or empty (then the
  // source's memo file, if any, goes beside them as it is: a table without memo fields, a
  // protected one, or one written into memory).
  std::string memoPath, lostMemoPath;
  // The primary index written beside a table kept keyed, or empty; and whether an index was due
  // and could not be written (the table is then no result).
  std::string indexPath;
  bool indexFailed = false;
  // The files of the secondary indexes written beside the table, or none.
  std::vector<std::string> secondaryPaths;

  // The last failure of a file the writer wrote (the table, a memo file, the lost-and-found
  // table, the table of deleted records, the index), with its path and the system's reason; none
  // when every file was written.
  PdxFailure failure;

  bool memoWritten() const { return !memoPath.empty(); }
};
