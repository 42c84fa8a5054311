// The records of one source block, and the writer of one output block from them.
//
// A source block declares lastRecordOffset / recordSize + 1 records, but only those that end
// inside the block and inside the part of the block that the file really holds are records: the
// rest would be read from the block store's zero fill and come out as blank records. writeRAW
// renders the output block into the caller's memory (header, the records that pass the
// validity tests of their fields, zero fill), so that the declared count of the output block is
// exactly the number of records it holds.
#include "PdxRecordHome.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "PdxColumnProfile.h"
#include "PdxData.h"
#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxMemoLayout.h"
#include "PdxMemoSource.h"
#include "PdxRecord.h"
#include "PdxValues.h"
#include "logger.h"

namespace {

// Width of the value that the validity test of a field reads, or 0 for a field that is not
// tested. A text is tested whole.
const uint32_t kLeaderSize = 10;

uint32_t testedWidth(uint32_t type, uint32_t len) {
  switch (type) {
    case pdx::kTypeDate: case pdx::kTypeTime: return 4;
    case pdx::kTypeNumber: return 8;
    case pdx::kTypeLogical: return 1;
    case pdx::kTypeAlpha: return len;
    case pdx::kTypeMemo: case pdx::kTypeBlob: case pdx::kTypeFmtMemo: case pdx::kTypeOle: case pdx::kTypeGraphic:
      return kLeaderSize;
    default: return 0;
  }
}

// The leader that ends a memo, blob, formatted-memo, OLE or graphic field: the value's place in
// the memo file (a 4 KiB block's offset, the value's index in its low byte), its length and a
// modification number. A blank leader has no value; a value short enough for the record has no
// block (place and modification number 0); any other points at a block past the memo file's
// header, with a length below 256 MiB.
bool leaderHolds(const uint8_t *leader) {
  const uint32_t place = pdx::getLE32(leader), length = pdx::getLE32(leader + 4), mod = pdx::getLE16(leader + 8);
  if (place == 0 && length == 0 && mod == 0) return true;
  const bool inRecord = place == 0 && mod == 0 && length <= 255;
  return (place & 0xF00) == 0 && ((place >> 12) != 0 || inRecord) && length != 0 && length < (1u << 28);
}

bool isLeaderType(uint32_t type) {
  return type == pdx::kTypeMemo || type == pdx::kTypeBlob || type == pdx::kTypeFmtMemo || type == pdx::kTypeOle ||
         type == pdx::kTypeGraphic;
}

// Record offset of a field, or false when the field does not lie wholly inside a record of
// recordSize bytes (such a field is neither read nor tested).
bool fieldOffset(const PdxField &f, uint32_t recordSize, uint32_t &offset) {
  if (f.start < pdx::kFirstFieldStart) return false;
  const uint64_t off = (uint64_t)f.start - pdx::kFirstFieldStart;
  if (off + f.len > recordSize) return false;
  offset = (uint32_t)off;
  return true;
}

const char *textFailure(const uint8_t *value, uint32_t len) {
  switch (textFault(value, len)) {
    case PdxTextFault::ControlByte: return "control byte in text";
    case PdxTextFault::BytesAfterEnd: return "bytes after the text's end";
    default: return nullptr;
  }
}

// The test that a field's value (its tested width is readable at value) fails, in words, or
// null when it passes. With strictDates a date must be a usual one.
const char *failure(const uint8_t *value, uint32_t type, uint32_t len, bool strictDates) {
  switch (type) {
    case pdx::kTypeDate: {
      const uint32_t day = PdxRecord::decodeLong(value, false);
      return (strictDates ? isUsualDate(day) : isValidDate(day)) ? nullptr : "invalid date";
    }
    case pdx::kTypeNumber: return isValidNumber(PdxRecord::decodeNumber(value)) ? nullptr : "invalid number";
    case pdx::kTypeLogical: return isValidLogical(value[0]) ? nullptr : "invalid logical";
    case pdx::kTypeTime: return isValidTime(PdxRecord::decodeLong(value, false)) ? nullptr : "invalid time";
    case pdx::kTypeAlpha: return textFailure(value, len);
    default: return isLeaderType(type) && !leaderHolds(value + len - kLeaderSize) ? "invalid memo leader" : nullptr;
  }
}

// Whether any of count values (recordSize bytes apart from values) fails. One test over all
// records, without a branch inside: most blocks have no failing value, and for them this is the
// whole of the testing. A date fails here when it is not a usual one: a block that holds a date
// of a far century has its records judged one by one, where such a date is told apart from one
// that is invalid.
template <typename Test>
bool anyFails(const uint8_t *values, uint32_t count, uint32_t recordSize, Test fails) {
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) any |= fails(values + (size_t)i * recordSize);
  return any;
}

bool anyFails(const uint8_t *records, uint32_t count, uint32_t recordSize, uint32_t offset, uint32_t type,
              uint32_t len) {
  const uint8_t *values = records + offset;
  switch (type) {
    case pdx::kTypeDate:
      return anyFails(values, count, recordSize,
                      [](const uint8_t *v) { return !isUsualDate(PdxRecord::decodeLong(v, false)); });
    case pdx::kTypeNumber:
      return anyFails(values, count, recordSize,
                      [](const uint8_t *v) { return !isValidNumber(PdxRecord::decodeNumber(v)); });
    case pdx::kTypeLogical:
      return anyFails(values, count, recordSize, [](const uint8_t *v) { return !isValidLogical(v[0]); });
    case pdx::kTypeTime:
      return anyFails(values, count, recordSize,
                      [](const uint8_t *v) { return !isValidTime(PdxRecord::decodeLong(v, false)); });
    case pdx::kTypeAlpha:
      return anyFails(values, count, recordSize,
                      [len](const uint8_t *v) { return textFault(v, len) != PdxTextFault::None; });
    default:
      if (!isLeaderType(type)) return false;
      return anyFails(values + len - kLeaderSize, count, recordSize, [](const uint8_t *v) { return !leaderHolds(v); });
  }
}

// A stretch of the written record: len bytes copied from the source record at offset, or
// zeros for a field that does not lie inside the source record. Neighbouring fields that are
// neighbours in the source record too make one run.
struct Run {
  bool inside;
  uint32_t offset;  // in the source record
  uint32_t len;
};

// A field whose value a validity test judges.
struct Tested {
  uint32_t type;
  uint32_t offset;  // in the source record
  uint32_t len;
  uint32_t field;   // its number among the fields written, from 1
};

// The written record as the fields make it: its runs, the fields whose values are tested and the
// memo, blob and graphic fields, whose leaders are judged against the memo file.
struct WrittenLayout {
  uint64_t size = 0;  // bytes of one written record
  std::vector<Run> runs;
  std::vector<Tested> tested;
  std::vector<Tested> leaders;

  // Whether a written record is its source record unchanged (one run: the whole record).
  bool isSource(uint32_t recordSize) const {
    return runs.size() == 1 && runs[0].inside && runs[0].offset == 0 && runs[0].len == recordSize;
  }
  // A record in its written form: each run copied from the source record; a field outside the
  // record is zero, a blank value.
  void render(const uint8_t *bytes, uint8_t *dest) const {
    for (const Run &r : runs) {
      if (r.inside) {
        memcpy(dest, bytes + r.offset, r.len);
      } else {
        memset(dest, 0, r.len);
      }
      dest += r.len;
    }
  }
};

// Adds a field of len bytes to the runs: it extends the last run when it is its neighbour in the
// source record too (or both lie outside it).
void addToRuns(std::vector<Run> &runs, bool inside, uint32_t offset, uint32_t len) {
  Run *last = runs.empty() ? nullptr : &runs.back();
  if (last && last->inside == inside && (!inside || last->offset + last->len == offset)) {
    last->len += len;
  } else {
    runs.push_back(Run{inside, offset, len});
  }
}

WrittenLayout layoutOf(const PdxFieldList &fields, uint32_t recordSize) {
  WrittenLayout layout;
  layout.runs.reserve(fields.size());
  layout.tested.reserve(fields.size());
  for (uint32_t j = 0; j < fields.size(); ++j) {
    const PdxField &f = fields[j];
    layout.size += f.len;
    if (f.len == 0) continue;
    uint32_t offset = 0;
    const bool inside = fieldOffset(f, recordSize, offset);
    const uint32_t width = testedWidth(f.type, f.len);
    if (inside && width != 0 && f.len >= width) layout.tested.push_back(Tested{f.type, offset, f.len, j + 1});
    if (inside && pdxmemo::holdsMemoValue(f.type) && f.len >= pdxmemo::kLeaderSize)
      layout.leaders.push_back(Tested{f.type, offset, f.len, j + 1});
    addToRuns(layout.runs, inside, offset, f.len);
  }
  return layout;
}

// Output records that fit the block, and whose last offset the u16 lastRecordOffset can hold.
uint32_t roomFor(uint32_t blockSize, uint64_t writtenSize) {
  if (writtenSize == 0 || blockSize <= pdx::kBlockHeaderSize) return 0;
  return (uint32_t)std::min<uint64_t>((blockSize - pdx::kBlockHeaderSize) / writtenSize, 0xFFFFu / writtenSize + 1);
}

// Whether any tested value of the count records at records fails the block-wide test.
bool anyValueFails(const WrittenLayout &layout, const uint8_t *records, uint32_t count, uint32_t recordSize) {
  bool anyFailed = false;
  for (const Tested &t : layout.tested)
    anyFailed = anyFails(records, count, recordSize, t.offset, t.type, t.len) || anyFailed;
  return anyFailed;
}

// Whether at least a quarter of the count records at records have a value that fails its test.
// (A few values out of range are a table's own; noise fails in most records.)
bool quarterFails(const WrittenLayout &layout, const uint8_t *records, uint32_t count, uint32_t recordSize,
                  bool strictDates) {
  uint32_t failing = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *bytes = records + (size_t)i * recordSize;
    bool fails = false;
    for (size_t t = 0; t < layout.tested.size() && !fails; ++t) {
      const Tested &tested = layout.tested[t];
      fails = failure(bytes + tested.offset, tested.type, tested.len, strictDates) != nullptr;
    }
    failing += fails ? 1 : 0;
  }
  return 4ull * failing >= (uint64_t)count;
}

// The judge of a damaged block's records, one by one.
struct RecordJudge {
  const WrittenLayout &layout;
  const PdxValueTests &tests;
  uint32_t recordSize;
  bool wholeArea;  // the block's count not believed: an all-zero slot is no record
  bool byColumns;  // what the block holds must look like the table's records

  // The test that the record at bytes fails, in words, with the field it fails at; null when
  // the record passes.
  const char *refusal(const uint8_t *bytes, uint32_t &field) const {
    for (const Tested &t : layout.tested) {
      field = t.field;
      if (const char *why = failure(bytes + t.offset, t.type, t.len, tests.strictDates)) return why;
    }
    if (!byColumns) return nullptr;
    field = tests.like->unlike(tests.block, bytes, recordSize);
    if (field) return "not like its column";
    for (size_t t = 0; t < layout.leaders.size() && tests.leaders; ++t) {
      field = layout.leaders[t].field;
      if (!tests.leaders->plausible(bytes + layout.leaders[t].offset, layout.leaders[t].len))
        return "memo leader outside the memo file";
    }
    return nullptr;
  }

  // Tells the valid dates of far centuries of a record kept, the index-th of its block.
  void tellUnusual(const uint8_t *bytes, uint32_t index) const {
    for (const Tested &t : layout.tested) {
      if (t.type != pdx::kTypeDate || !tests.unusual) continue;
      const uint32_t day = PdxRecord::decodeLong(bytes + t.offset, false);
      if (!isUsualDate(day)) tests.unusual->push_back(PdxUnusualValue{index, t.field, day});
    }
  }

  // Whether the record at bytes, the index-th of its block, is kept. A refused one is appended
  // to rejected in its written form, with its refusal, when they are given.
  bool keeps(const uint8_t *bytes, uint32_t index, std::vector<uint8_t> *rejected,
             std::vector<PdxRefusal> *refusals) const {
    if (wholeArea && std::all_of(bytes, bytes + recordSize, [](uint8_t c) { return c == 0; })) return false;
    uint32_t field = 0;
    if (const char *why = refusal(bytes, field)) {
      if (rejected) {
        const size_t end = rejected->size();
        rejected->resize(end + (size_t)layout.size);
        layout.render(bytes, rejected->data() + end);
        if (refusals) refusals->push_back(PdxRefusal{index, field, why});
      }
      return false;
    }
    tellUnusual(bytes, index);
    return true;
  }
};

// The records of the output block, filled in order. Where a written record is its source record
// unchanged, kept neighbours are copied as one stretch.
class RecordsFill {
 public:
  RecordsFill(const WrittenLayout &layout, const uint8_t *source, uint32_t recordSize, uint8_t *out)
      : layout_(layout), source_(source), recordSize_(recordSize), asSource_(layout.isSource(recordSize)),
        out_(out) {}

  bool asSource() const { return asSource_; }
  // Keeps count source records from index first, copied as they are.
  void keepStretch(uint32_t first, uint32_t count) {
    pendingFrom_ = first;
    pending_ = count;
  }
  // Keeps source record index, at bytes.
  void keep(uint32_t index, const uint8_t *bytes) {
    if (asSource_) {
      if (pending_ == 0) pendingFrom_ = index;
      ++pending_;
      return;
    }
    layout_.render(bytes, out_);
    out_ += layout_.size;
  }
  // Copies the kept source records not yet copied; a record not kept ends a stretch.
  void flush() {
    if (!pending_) return;
    memcpy(out_, source_ + (size_t)pendingFrom_ * recordSize_, (size_t)pending_ * recordSize_);
    out_ += (size_t)pending_ * recordSize_;
    pending_ = 0;
  }
  uint8_t *end() const { return out_; }

 private:
  const WrittenLayout &layout_;
  const uint8_t *source_;
  uint32_t recordSize_;
  bool asSource_;
  uint8_t *out_;
  uint32_t pendingFrom_ = 0, pending_ = 0;  // kept source records not yet copied
};

// The block header of a block of written records of writtenSize bytes, and the zero fill after
// them from end.
void finishBlock(uint8_t *block, uint32_t blockSize, uint8_t *end, uint16_t prevBlock, uint16_t nextBlock,
                 uint32_t written, uint64_t writtenSize) {
  pdx::putLE16(block + pdx::kNextBlockOffset, nextBlock);
  pdx::putLE16(block + pdx::kPrevBlockOffset, prevBlock);
  pdx::putLE16(block + pdx::kLastRecordOffsetOffset, (uint32_t)((written - 1) * writtenSize));
  memset(end, 0, (size_t)(block + blockSize - end));
}

}  // namespace

PdxRecordHome::PdxRecordHome(const PdxData *data, uint32_t recordSize)
    : data_(data), recordSize_(recordSize), lastRecordOffset_(0) {
  gLog().Debug("S: PdxRecordHome::PdxRecordHome()");
  lastRecordOffset_ = data_ ? data_->lastRecordOffset() : 0;
  gLog().Debug("F: PdxRecordHome::PdxRecordHome()");
}

uint32_t PdxRecordHome::getRecordCount() const {
  if (recordSize_ == 0) return 0;
  return (uint32_t)lastRecordOffset_ / recordSize_ + 1;
}

uint32_t PdxRecordHome::countRecordsInside(uint32_t blockSize, uint32_t usableBytes) const {
  const uint32_t declared = pdx::declaredRecords(lastRecordOffset_, recordSize_, blockSize);
  if (declared == 0 || !data_) return 0;
  uint32_t limit = std::min(blockSize, usableBytes);
  limit = std::min(limit, data_->size());
  if (limit <= pdx::kBlockHeaderSize) return 0;
  const uint32_t fit = (limit - pdx::kBlockHeaderSize) / recordSize_;
  return std::min(declared, fit);
}

uint32_t PdxRecordHome::countSlotsInside(uint32_t blockSize, uint32_t usableBytes) const {
  if (recordSize_ == 0 || !data_) return 0;
  const uint32_t limit = std::min(std::min(blockSize, usableBytes), data_->size());
  return limit > pdx::kBlockHeaderSize ? (limit - pdx::kBlockHeaderSize) / recordSize_ : 0;
}

uint32_t PdxRecordHome::writeRAW(const PdxHeader *header, uint8_t *block, const PdxFieldList &fields,
                                 uint16_t prevBlock, uint16_t nextBlock, uint32_t usableBytes,
                                 std::vector<uint8_t> *rejected, std::vector<PdxRefusal> *refusals,
                                 bool wholeArea, const PdxValueTests &tests, uint32_t firstSlot, uint32_t slotLimit) {
  gLog().Debug("S: PdxRecordHome::writeRAW()");
  const uint32_t blockSize = header->getBlockSize();
  const WrittenLayout layout = layoutOf(fields, recordSize_);
  const uint32_t room = roomFor(blockSize, layout.size);
  uint32_t count = 0;
  if (room) count = wholeArea ? countSlotsInside(blockSize, usableBytes) : countRecordsInside(blockSize, usableBytes);
  count = std::min(count, slotLimit);
  const uint32_t first = std::min(firstSlot, count);

  uint32_t written = 0;
  if (count > first) {
    // Every record counted lies inside the record area, and every tested value inside its
    // record (see fieldOffset): each is read where it lies.
    const uint8_t *src = data_->records();
    RecordsFill fill(layout, src, recordSize_, block + pdx::kBlockHeaderSize);
    const uint8_t *from = src + (size_t)first * recordSize_;
    const bool anyFailed = anyValueFails(layout, from, count - first, recordSize_);
    // A damaged block's slots are judged one by one: empty ones are no records. A block whose
    // header is damaged, or a quarter of whose records fail their tests, is damaged itself:
    // what else it holds must look like the table's records.
    const bool eachApart = anyFailed || wholeArea;
    const bool byColumns =
        tests.like && (wholeArea || (anyFailed && quarterFails(layout, from, count - first, recordSize_,
                                                               tests.strictDates)));
    const RecordJudge judge{layout, tests, recordSize_, wholeArea, byColumns};
    if (fill.asSource() && !eachApart) {
      // Every record is kept as it is: the block's records in one piece.
      written = std::min(count - first, room);
      fill.keepStretch(first, written);
    }
    for (uint32_t i = first + written; i < count && written < room; ++i) {
      const uint8_t *bytes = src + (size_t)i * recordSize_;
      if (eachApart && !judge.keeps(bytes, i, rejected, refusals)) {
        fill.flush();
        continue;
      }
      ++written;
      fill.keep(i, bytes);
    }
    fill.flush();
    if (written > 0) finishBlock(block, blockSize, fill.end(), prevBlock, nextBlock, written, layout.size);
  }
  gLog().Debug("F: PdxRecordHome::writeRAW()");
  return written;
}
