// The records of a table decoded into rows on threads beside the reader's, and handed back in
// their order. Records are gathered into chunks; each thread decodes a chunk at a time with a
// code page and a memo file of its own, and, for a sink that renders its rows (CSV), turns them
// into the sink's bytes as well. Chunks go to the threads in turn, so that taking a thread's
// chunk back before giving it the next keeps the rows in order.
//
// A chunk's decoded values are bounded: a thread stops once they hold kChunkBytes, and the
// records it left are decoded by the caller, one at a time, as their turn comes. Nothing throws
// out of it; a thread out of memory fails the export.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FieldValue.h"
#include "TableReader.h"

class PdxTextCodePage;

namespace pdxexport {

class ExportSink;
class MemoFile;

class RowDecoders {
 public:
  // Threads beside the caller's, records in a chunk, and the values' bytes at which a thread
  // stops decoding one.
  static const size_t kThreads = 3, kChunkRows = 2048, kChunkBytes = 1u << 20;

  // What the caller is told, in the rows' order: each value that could not be read (the row's
  // number, from 1, and the field's), and each row for a sink that does not render its rows
  // (with its number; false stops).
  struct RowTaker {
    std::function<void(uint64_t row, size_t field)> unread;
    std::function<bool(std::vector<FieldValue> &values, uint64_t row)> row;
  };

  // fields: the table's, their names in UTF-8; texts read in codePage, memo values from the memo
  // file beside tablePath. page and memo are the caller's, for the records a thread left.
  RowDecoders(const std::vector<TableField> &fields, uint32_t recordSize, unsigned codePage,
              const std::string &tablePath, ExportSink &sink, PdxTextCodePage &page, MemoFile *memo);
  ~RowDecoders();
  RowDecoders(const RowDecoders &) = delete;
  RowDecoders &operator=(const RowDecoders &) = delete;

  // Takes the next record (recordSize bytes); rows decoded before it may go to take. False when
  // take or the sink failed, or out of memory (error says so).
  bool add(const uint8_t *record, const RowTaker &take);
  // The rows still in hand, to take. False as add.
  bool finish(const RowTaker &take);
  const std::string &error() const { return error_; }
  // The rows taken so far.
  uint64_t rows() const { return rows_; }

  struct Thread;

 private:
  bool deliver(Thread &t, const RowTaker &take);
  bool deliverLeft(Thread &t, const RowTaker &take);

  const std::vector<TableField> &fields_;
  const uint32_t recordSize_;
  ExportSink &sink_;
  PdxTextCodePage &page_;
  MemoFile *memo_;
  std::vector<std::unique_ptr<Thread>> threads_;
  size_t next_ = 0;  // the thread whose chunk is being filled
  uint64_t rows_ = 0;
  std::string error_;
};

}  // namespace pdxexport
