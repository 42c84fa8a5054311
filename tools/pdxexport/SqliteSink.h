// An SQLite database of one table a Paradox table, written in one transaction under a temporary
// name and renamed when whole. Columns: INTEGER for short, long, autoincrement and logical (0 or
// 1), REAL for number and currency, BLOB for bytes, blob, OLE and graphic fields, TEXT for the
// others (alpha, memo, date, time, timestamp, BCD). Blanks are NULL; names are quoted as SQL
// identifiers; a keyed table's key fields make its primary key.
//
// A row that the primary key cannot take, since its key repeats an earlier row's, or since it is
// blank where the key is one integer column (which SQLite makes the row's own number), goes to
// "<name>_lost", made then with the same columns and no key, so that no row is lost.
#pragma once

#include <stdio.h>

#include <string>

#include "ExportSink.h"
#include "pdx_worker.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pdxexport {

class SqliteSink : public ExportSink {
 public:
  SqliteSink(std::string path, bool force);
  ~SqliteSink() override;

  bool open();
  bool beginTable(const std::string &name, const std::vector<TableField> &fields, uint32_t keyFields) override;
  bool row(std::vector<FieldValue> &values) override;
  bool endTable() override;
  bool finish() override;
  uint64_t rowsSetAside() const override { return setAside_; }

  // name as an SQL identifier: in double quotes, its quotes doubled.
  static std::string identifier(const std::string &name);
  static const char *columnType(uint32_t fieldType);

 private:
  bool exec(const char *sql);
  bool failed(const std::string &what);
  bool bindAndStep(sqlite3_stmt *statement, const std::vector<FieldValue> &values, int &rc);
  bool setAside(const std::vector<FieldValue> &values);
  bool flushBatch(const std::vector<std::vector<FieldValue>> &rows, size_t first);
  bool flushRows(const std::vector<std::vector<FieldValue>> &rows, size_t first, size_t count);
  // The rows kept go to the writer; false when it failed on rows handed over before.
  bool handOver();
  // Waits for the writer; false, with its reason in error_, when it failed.
  bool drain();
  static void writeHanded(void *sink);

  std::string name_, columns_;
  bool integerKey_ = false;  // the key is one INTEGER column, SQLite's row number
  uint64_t setAside_ = 0;    // of the current table
  std::vector<std::string> madeLost_;  // the lost-and-found tables made for rows set aside
  sqlite3_stmt *insertLost_ = nullptr;

  std::string path_, temporary_;
  bool force_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr;
  // A keyless table's rows are kept, and go in batchRows_ at a time through one statement. The
  // kept rows (kept_, filled here) are handed over whole to the writer thread, which puts them in
  // while the next are read: it alone uses the connection until drain() returns, and reads only
  // handed_; its failure waits in writerError_ for the next drain().
  std::vector<std::vector<FieldValue>> kept_, handed_;
  size_t batchRows_ = 0, keptRows_ = 0, keptBytes_ = 0, handedRows_ = 0;
  sqlite3_stmt *insertBatch_ = nullptr;
  std::string writerError_;
  FILE *written_ = nullptr;  // the database's file, opened for reading beside SQLite
  uint64_t handOvers_ = 0;
  PdxWorker writer_;
};

}  // namespace pdxexport
