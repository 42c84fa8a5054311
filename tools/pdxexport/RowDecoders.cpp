#include "RowDecoders.h"

#include <string.h>

#include <new>

#include "ExportSink.h"
#include "MemoFile.h"
#include "PdxTextCodePage.h"
#include "pdx_worker.h"

namespace pdxexport {

namespace {

// A value's room beyond this is given back before the value is decoded again, so that rooms used
// again and again stay small.
const size_t kKeptRoom = 1024;

// Decodes record into values; returns the bytes of their texts.
size_t decodeRow(const std::vector<TableField> &fields, const uint8_t *record, PdxTextCodePage &page, MemoFile *memo,
                 std::vector<FieldValue> &values) {
  size_t bytes = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (values[i].text.capacity() > kKeptRoom) std::string().swap(values[i].text);
    decodeField(fields[i], record, page, memo, values[i]);
    bytes += values[i].text.size();
  }
  return bytes;
}

}  // namespace

// One thread and its chunk: the records gathered (count of them), then the rows it decoded
// (decoded of them), the values among them that could not be read and, for a sink that renders,
// the rows' bytes. busy while the thread has it. The caller reads of the decoded rows only those
// it hands on, so that they stay in the thread's cache.
struct RowDecoders::Thread {
  struct Unread {
    size_t row, field;
  };

  Thread(const RowDecoders &owner, unsigned codePage, const std::string &tablePath)
      : fields(owner.fields_), recordSize(owner.recordSize_), sink(owner.sink_), page(codePage) {
    memo.open(tablePath);
    records.resize(kChunkRows * (size_t)recordSize);
    rows.assign(kChunkRows, std::vector<FieldValue>(fields.size()));
  }

  // On the thread: decodes the chunk's records until their values hold kChunkBytes.
  static void decode(void *context) {
    Thread &t = *static_cast<Thread *>(context);
    try {
      t.rendered.clear();
      t.unread.clear();
      const bool render = t.sink.renders();
      size_t bytes = 0;
      for (t.decoded = 0; t.decoded < t.count && bytes < kChunkBytes; ++t.decoded) {
        std::vector<FieldValue> &values = t.rows[t.decoded];
        bytes += decodeRow(t.fields, t.records.data() + t.decoded * t.recordSize, t.page, &t.memo, values);
        for (size_t i = 0; i < values.size(); ++i)
          if (values[i].unread) t.unread.push_back({t.decoded, i});
        if (render) t.sink.render(values, t.rendered);
      }
    } catch (const std::bad_alloc &) {
      t.failed = true;
    }
  }

  const std::vector<TableField> &fields;
  const uint32_t recordSize;
  const ExportSink &sink;
  PdxTextCodePage page;
  MemoFile memo;
  std::vector<uint8_t> records;
  std::vector<std::vector<FieldValue>> rows;
  std::vector<Unread> unread;
  std::string rendered;
  size_t count = 0, decoded = 0;
  bool busy = false, failed = false;
  PdxWorker worker;  // last: ends, waiting for its job, before the rest goes
};

RowDecoders::RowDecoders(const std::vector<TableField> &fields, uint32_t recordSize, unsigned codePage,
                         const std::string &tablePath, ExportSink &sink, PdxTextCodePage &page, MemoFile *memo)
    : fields_(fields), recordSize_(recordSize), sink_(sink), page_(page), memo_(memo) {
  for (size_t i = 0; i < kThreads; ++i) threads_.emplace_back(new Thread(*this, codePage, tablePath));
}

RowDecoders::~RowDecoders() = default;

bool RowDecoders::deliverLeft(Thread &t, const RowTaker &take) {
  // The records the thread left, decoded here one at a time.
  const bool render = sink_.renders();
  std::string bytes;
  for (size_t r = t.decoded; r < t.count; ++r) {
    std::vector<FieldValue> &values = t.rows[r];
    decodeRow(fields_, t.records.data() + r * recordSize_, page_, memo_, values);
    ++rows_;
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i].unread) take.unread(rows_, i);
    if (!render) {
      if (!take.row(values, rows_)) return false;
      continue;
    }
    bytes.clear();
    sink_.render(values, bytes);
    if (!sink_.rendered(bytes)) return false;
  }
  return true;
}

bool RowDecoders::deliver(Thread &t, const RowTaker &take) {
  t.worker.wait();
  t.busy = false;
  if (t.failed) {
    error_ = "out of memory";
    return false;
  }
  const uint64_t first = rows_ + 1;
  if (sink_.renders()) {
    for (const Thread::Unread &u : t.unread) take.unread(first + u.row, u.field);
    rows_ += t.decoded;
    if (!sink_.rendered(t.rendered)) return false;
  } else {
    size_t u = 0;
    for (size_t r = 0; r < t.decoded; ++r) {
      for (; u < t.unread.size() && t.unread[u].row == r; ++u) take.unread(first + r, t.unread[u].field);
      if (!take.row(t.rows[r], ++rows_)) return false;
    }
  }
  const bool whole = deliverLeft(t, take);
  t.count = t.decoded = 0;
  return whole;
}

bool RowDecoders::add(const uint8_t *record, const RowTaker &take) {
  Thread &t = *threads_[next_];
  if (t.busy && !deliver(t, take)) return false;
  memcpy(t.records.data() + t.count * recordSize_, record, recordSize_);
  if (++t.count < kChunkRows) return true;
  t.busy = true;
  t.worker.run(&Thread::decode, &t);
  next_ = (next_ + 1) % threads_.size();
  return true;
}

bool RowDecoders::finish(const RowTaker &take) {
  // The chunk being filled goes too; then every thread's, the oldest first.
  Thread &filling = *threads_[next_];
  if (!filling.busy && filling.count > 0) {
    filling.busy = true;
    filling.worker.run(&Thread::decode, &filling);
    next_ = (next_ + 1) % threads_.size();
  }
  for (size_t i = 0; i < threads_.size(); ++i) {
    Thread &t = *threads_[(next_ + i) % threads_.size()];
    if (t.busy && !deliver(t, take)) return false;
  }
  return true;
}

}  // namespace pdxexport
