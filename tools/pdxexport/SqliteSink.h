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

#include <string>

#include "ExportSink.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pdxexport {

class SqliteSink : public ExportSink {
 public:
  SqliteSink(std::string path, bool force);
  ~SqliteSink() override;

  bool open();
  bool beginTable(const std::string &name, const std::vector<TableField> &fields, uint32_t keyFields) override;
  bool row(const std::vector<FieldValue> &values) override;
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
  bool flushBatch();
  bool flushRows();

  std::string name_, columns_;
  bool integerKey_ = false;  // the key is one INTEGER column, SQLite's row number
  uint64_t setAside_ = 0;    // of the current table
  sqlite3_stmt *insertLost_ = nullptr;

  std::string path_, temporary_;
  bool force_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr;
  // A keyless table's rows are kept until batchRows_ of them go in through one statement.
  std::vector<std::vector<FieldValue>> batch_;
  size_t batchRows_ = 0, batched_ = 0;
  sqlite3_stmt *insertBatch_ = nullptr;
};

}  // namespace pdxexport
