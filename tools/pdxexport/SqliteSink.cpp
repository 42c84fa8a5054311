#include "SqliteSink.h"

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "OutputFile.h"
#include "pdx_files.h"
#include "PdxLayout.h"
#include "WriteBehindVfs.h"

namespace pdxexport {

namespace {

// A keyless table's rows go in 64 at a time (a third less time than one by one), within the 999
// parameters that any SQLite build allows a statement. A row of more than 64 KiB of texts and
// bytes goes in alone, in place, so that the rows kept take at most 8 MiB.
const size_t kBatchRows = 64, kMaxParameters = 999, kBatchRowBytes = 64 * 1024;
// Rows are handed to the writer 64 batches, or 4 MiB of texts and bytes, at a time: the rows kept
// and the rows being written take at most 8 MiB between them. Each hand-over is a wait on either
// side; fewer of them make the export to SQLite a fifth faster on a busy machine than 16 batches
// at a time. (The caller gives back a value's room beyond 1 KiB before it is used again, so that
// the rooms, used again and again, stay small.)
const size_t kHandedBatches = 64, kHandedBytes = 4 * 1024 * 1024;
// Every 4 hand-overs (some 16,000 rows), the disk is asked to start on the file's pages.
const uint64_t kWriteBackHandOvers = 4, kWholeFile = (uint64_t)1 << 62;

size_t textBytes(const std::vector<FieldValue> &values) {
  size_t n = 0;
  for (const FieldValue &v : values) n += v.text.size();
  return n;
}

// Binds values to the statement's parameters from first on, and returns the next parameter.
// Texts and bytes are bound in place (SQLITE_STATIC): values must outlive the step.
int bindRow(sqlite3_stmt *statement, const std::vector<FieldValue> &values, int first) {
  int k = first;
  for (const FieldValue &v : values) {
    switch (v.kind) {
      case FieldValue::Integer: sqlite3_bind_int64(statement, k, v.integer); break;
      case FieldValue::Real: sqlite3_bind_double(statement, k, v.real); break;
      case FieldValue::Text: sqlite3_bind_text(statement, k, v.text.data(), (int)v.text.size(), SQLITE_STATIC); break;
      case FieldValue::Bytes: sqlite3_bind_blob(statement, k, v.text.data(), (int)v.text.size(), SQLITE_STATIC); break;
      default: sqlite3_bind_null(statement, k); break;
    }
    ++k;
  }
  return k;
}

}  // namespace

SqliteSink::SqliteSink(std::string path, bool force) : path_(std::move(path)), force_(force) {}

SqliteSink::~SqliteSink() {
  writer_.wait();
  if (written_ != nullptr) fclose(written_);
  if (insert_ != nullptr) sqlite3_finalize(insert_);
  if (insertBatch_ != nullptr) sqlite3_finalize(insertBatch_);
  if (insertLost_ != nullptr) sqlite3_finalize(insertLost_);
  if (db_ != nullptr) {
    sqlite3_close(db_);
    remove(temporary_.c_str());
  }
}

std::string SqliteSink::identifier(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

const char *SqliteSink::columnType(uint32_t fieldType) {
  switch (fieldType) {
    case pdx::kTypeShort: case pdx::kTypeLong: case pdx::kTypeAutoInc: case pdx::kTypeLogical: return "INTEGER";
    case pdx::kTypeNumber: case pdx::kTypeCurrency: return "REAL";
    case pdx::kTypeBytes: case pdx::kTypeBlob: case pdx::kTypeOle: case pdx::kTypeGraphic: return "BLOB";
    default: return "TEXT";
  }
}

bool SqliteSink::failed(const std::string &what) {
  error_ = path_ + ": " + what + (db_ != nullptr ? std::string(": ") + sqlite3_errmsg(db_) : std::string());
  return false;
}

bool SqliteSink::exec(const char *sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || failed("cannot be written");
}

bool SqliteSink::open() {
  FILE *none = nullptr;
  if (!openOutput(path_, force_, temporary_, none, error_)) return false;
  fclose(none);
  // No count of SQLite's memory in use, which takes a lock at every allocation. Only before
  // SQLite starts; later it is refused, harmlessly.
  static const int memoryCountOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)memoryCountOff;
  // One thread at a time uses the connection: no lock of its own at every call.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // SQLite takes the name in UTF-8; the file calls here, in the system's code page.
  const std::string name = PdxPathInUtf8(temporary_.c_str());
  if (name.empty()) {
    remove(temporary_.c_str());
    error_ = path_ + ": the name cannot be put into UTF-8";
    return false;
  }
  // Its pages written behind, by a thread of their own, while the next are made.
  if (sqlite3_open_v2(name.c_str(), &db_, flags, WriteBehindVfs::name()) != SQLITE_OK) return failed("cannot be made");
  // Read beside SQLite's own, only to have the disk start on the pages written (may be null).
  written_ = fopen(temporary_.c_str(), "rb");
  // One transaction; no journal file beside it, since a failed export removes the whole file.
  // Pages of 64 KiB, the largest, split the tables' trees least often as rows go in (a tenth
  // faster than 4 KiB); the cache stays at its 2 MiB whatever the table's size.
  return exec("PRAGMA page_size=65536") && exec("PRAGMA journal_mode=OFF") && exec("BEGIN");
}

bool SqliteSink::beginTable(const std::string &name, const std::vector<TableField> &fields, uint32_t keyFields) {
  if (!drain() || !error_.empty()) return false;
  name_ = name;
  columns_.clear();
  std::string insert = "INSERT INTO " + identifier(name) + " VALUES (";
  for (size_t i = 0; i < fields.size(); ++i) {
    columns_ += (i ? ", " : "") + identifier(fields[i].name) + " " + columnType(fields[i].type);
    insert += i ? ", ?" : "?";
  }
  insert += ")";
  // A lost-and-found table that rows set aside from the table before made already takes these too.
  const bool made = std::find(madeLost_.begin(), madeLost_.end(), name) != madeLost_.end();
  std::string create = (made ? "CREATE TABLE IF NOT EXISTS " : "CREATE TABLE ") + identifier(name) + " (" + columns_;
  if (keyFields > 0) {
    create += ", PRIMARY KEY (";
    for (uint32_t i = 0; i < keyFields; ++i) create += (i ? ", " : "") + identifier(fields[i].name);
    create += ")";
  }
  create += ")";
  integerKey_ = keyFields == 1 && std::string(columnType(fields[0].type)) == "INTEGER";
  setAside_ = 0;
  if (!exec(create.c_str())) return false;
  if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) return failed("cannot be written");
  // A keyed table's rows go in one by one, so that a key the table cannot take sets aside only its row.
  keptRows_ = keptBytes_ = handedRows_ = 0;
  batchRows_ = keyFields == 0 && !fields.empty() ? std::min(kBatchRows, kMaxParameters / fields.size()) : 0;
  if (batchRows_ < 2) {
    batchRows_ = 0;
    return true;
  }
  const std::string oneRow = insert.substr(insert.find('('));
  std::string batch = "INSERT INTO " + identifier(name) + " VALUES ";
  for (size_t r = 0; r < batchRows_; ++r) batch += (r ? ", " : "") + oneRow;
  if (sqlite3_prepare_v2(db_, batch.c_str(), -1, &insertBatch_, nullptr) != SQLITE_OK) return failed("cannot be written");
  kept_.assign(batchRows_ * kHandedBatches, std::vector<FieldValue>(fields.size()));
  handed_ = kept_;
  return true;
}

bool SqliteSink::flushBatch(const std::vector<std::vector<FieldValue>> &rows, size_t first) {
  int next = 1;
  for (size_t r = first; r < first + batchRows_; ++r) next = bindRow(insertBatch_, rows[r], next);
  const int rc = sqlite3_step(insertBatch_);
  sqlite3_reset(insertBatch_);
  return rc == SQLITE_DONE;
}

bool SqliteSink::flushRows(const std::vector<std::vector<FieldValue>> &rows, size_t first, size_t count) {
  for (size_t r = first; r < first + count; ++r) {
    int rc = 0;
    if (!bindAndStep(insert_, rows[r], rc)) return false;
  }
  return true;
}

// On the writer's thread: the rows handed over, whole batches first, then the rest one by one.
void SqliteSink::writeHanded(void *sink) {
  SqliteSink &s = *static_cast<SqliteSink *>(sink);
  size_t r = 0;
  bool ok = true;
  for (; ok && r + s.batchRows_ <= s.handedRows_; r += s.batchRows_) ok = s.flushBatch(s.handed_, r);
  if (ok) ok = s.flushRows(s.handed_, r, s.handedRows_ - r);
  if (!ok) s.writerError_ = std::string("a row cannot be written: ") + sqlite3_errmsg(s.db_);
  // Now and then the disk is asked to start on the pages written, so that the flush at the end
  // waits little.
  if (++s.handOvers_ % kWriteBackHandOvers == 0) PdxStartWriteBack(s.written_, 0, kWholeFile);
}

bool SqliteSink::drain() {
  writer_.wait();
  if (writerError_.empty()) return true;
  error_ = path_ + ": " + writerError_;
  return false;
}

bool SqliteSink::handOver() {
  if (!drain()) return false;
  kept_.swap(handed_);
  handedRows_ = keptRows_;
  keptRows_ = keptBytes_ = 0;
  if (handedRows_ > 0) writer_.run(&SqliteSink::writeHanded, this);
  return true;
}

bool SqliteSink::bindAndStep(sqlite3_stmt *statement, const std::vector<FieldValue> &values, int &rc) {
  bindRow(statement, values, 1);
  rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc == SQLITE_DONE;
}

// The lost-and-found table is made on its first row; one of that name made before (the
// lost-and-found table of a repair, exported beside it) takes the rows as well.
bool SqliteSink::setAside(const std::vector<FieldValue> &values) {
  if (insertLost_ == nullptr) {
    const std::string lost = identifier(name_ + "_lost");
    const std::string create = "CREATE TABLE IF NOT EXISTS " + lost + " (" + columns_ + ")";
    std::string insert = "INSERT INTO " + lost + " VALUES (";
    for (size_t i = 0; i < values.size(); ++i) insert += i ? ", ?" : "?";
    insert += ")";
    if (!exec(create.c_str())) return false;
    madeLost_.push_back(name_ + "_lost");
    if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insertLost_, nullptr) != SQLITE_OK)
      return failed("cannot be written");
  }
  int rc = 0;
  if (!bindAndStep(insertLost_, values, rc)) return failed("a row cannot be written");
  ++setAside_;
  return true;
}

bool SqliteSink::row(std::vector<FieldValue> &values) {
  if (!error_.empty()) return false;
  const size_t bytes = batchRows_ > 0 ? textBytes(values) : 0;
  if (batchRows_ > 0 && bytes <= kBatchRowBytes) {
    // Kept by a swap: the caller gets the values of a row already written, of the same count.
    kept_[keptRows_++].swap(values);
    keptBytes_ += bytes;
    return (keptRows_ < kept_.size() && keptBytes_ < kHandedBytes) || handOver();
  }
  // A row that goes in alone: after the rows before it.
  if (batchRows_ > 0 && !(handOver() && drain())) return false;
  if (integerKey_ && !values.empty() && values[0].kind == FieldValue::Null) return setAside(values);
  int rc = 0;
  if (bindAndStep(insert_, values, rc)) return true;
  if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY) return setAside(values);
  return failed("a row cannot be written");
}

bool SqliteSink::endTable() {
  if (batchRows_ > 0 && handOver()) drain();
  sqlite3_finalize(insertBatch_);
  insertBatch_ = nullptr;
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  sqlite3_finalize(insertLost_);
  insertLost_ = nullptr;
  return error_.empty();
}

bool SqliteSink::finish() {
  if (!error_.empty() || !exec("COMMIT")) return false;
  if (sqlite3_close(db_) != SQLITE_OK) return failed("cannot be closed");
  db_ = nullptr;
  if (written_ != nullptr) fclose(written_);
  written_ = nullptr;
  // The file made for the database must be the one SQLite wrote: were the names read otherwise,
  // it would still be empty.
  static const char kMagic[] = "SQLite format 3";
  char head[sizeof kMagic] = {0};
  FILE *made = fopen(temporary_.c_str(), "rb");
  const bool whole = made != nullptr && fread(head, 1, sizeof head, made) == sizeof head &&
                     memcmp(head, kMagic, sizeof kMagic) == 0;
  if (made != nullptr) fclose(made);
  if (!whole) {
    remove(temporary_.c_str());
    error_ = path_ + ": the database was not written under its temporary name " + temporary_;
    return false;
  }
  return closeOutput(nullptr, temporary_, path_, force_, error_);
}

}  // namespace pdxexport
