#include "PdxBlockCopier.h"

#include <algorithm>

#include "PdxBlockSurvey.h"
#include "PdxData.h"
#include "PdxDeletedRecords.h"
#include "PdxHeader.h"
#include "PdxKeyedTable.h"
#include "PdxLayout.h"
#include "PdxLostAndFound.h"
#include "PdxOutputFile.h"
#include "PdxRecord.h"
#include "PdxRecordAccount.h"

namespace {

// The largest autoincrement value among count records of an output block (0 for none).
int32_t largestAutoIncrementIn(const uint8_t *block, uint32_t count, const PdxFieldList &written) {
  int32_t largest = 0;
  uint32_t at = 0, recordSize = 0;
  for (const PdxField &f : written) recordSize += f.len;
  for (const PdxField &f : written) {
    if (f.type == pdx::kTypeAutoInc && f.len == 4) {
      for (uint32_t r = 0; r < count; ++r) {
        const uint8_t *p = block + pdx::kBlockHeaderSize + (size_t)r * recordSize + at;
        largest = std::max(largest, (int32_t)PdxRecord::decodeLong(p, false));
      }
    }
    at += f.len;
  }
  return largest;
}

}  // namespace

// Whether the records a sound header declares are all zero bytes.
bool PdxRecordsAllZero(const PdxData *d, uint32_t recordSize) {
  const uint8_t *area = d->records();
  const uint32_t used = std::min<uint32_t>(d->lastRecordOffset() + recordSize, d->recordAreaSize());
  return !area || std::all_of(area, area + used, [](uint8_t c) { return c == 0; });
}

// The source indexes of the kept records of a block that PdxRecordHome::writeRAW wrote: the
// slots it read, less those refused and, in a damaged block, the empty ones.
std::vector<uint32_t> PdxKeptIndexes(PdxRecordHome *records, const PdxData *d, uint32_t blockSize, uint32_t usable,
                                     bool wholeArea, const std::vector<PdxRefusal> &refusals, uint32_t kept,
                                     uint32_t firstSlot, uint32_t slotLimit) {
  std::vector<uint32_t> out;
  const uint32_t size = records->recordSize();
  const uint32_t count = std::min(
      wholeArea ? records->countSlotsInside(blockSize, usable) : records->countRecordsInside(blockSize, usable),
      slotLimit);
  const uint8_t *area = d->records();
  size_t r = 0;
  for (uint32_t i = firstSlot; i < count && out.size() < kept; ++i) {
    while (r < refusals.size() && refusals[r].index < i) ++r;
    if (r < refusals.size() && refusals[r].index == i) continue;
    if (wholeArea && area &&
        std::all_of(area + (size_t)i * size, area + (size_t)(i + 1) * size, [](uint8_t c) { return c == 0; }))
      continue;
    out.push_back(i);
  }
  return out;
}

PdxBlockCopier::PdxBlockCopier(const PdxHeader *header, PdxOutputFile &out, const PdxFieldList &tested,
                               const PdxFieldList &written, uint32_t writtenSize, uint32_t linkLimit,
                               const PdxValueTests &tests, PdxRecordAccount &account, PdxLostAndFound &lost,
                               PdxKeyedTable *keyed, PdxDeletedRecords *deleted)
    : header_(header),
      out_(out),
      tested_(tested),
      written_(written),
      blockSize_(header->getBlockSize()),
      sourceRecordSize_(header->recordSize()),
      writtenSize_(writtenSize),
      linkLimit_(linkLimit),
      account_(account),
      lost_(lost),
      keyed_(keyed),
      deleted_(deleted),
      scratch_(blockSize_),
      tests_(tests),
      setAsideTests_(tests),
      deletedTests_(tests) {
  tests_.unusual = &unusual_;
  setAsideTests_.unusual = nullptr;
  // Deleted records are judged by the value tests alone: a free block has no sound block to be
  // like, and the slack of a sound block is the engine's own bytes.
  deletedTests_.unusual = nullptr;
  deletedTests_.like = nullptr;
}

uint32_t PdxDeletedSlotsFrom(const PdxSourceBlock &source, bool freeBlock) {
  return freeBlock ? 0 : source.records()->getRecordCount();
}

namespace {

// Why the walk passes over a block in the given state, or null when the block is read: a free
// block holds no records; a block whose links point outside the file is no block of the table
// unless the walk reached it, and a damaged one not even then; a sound block off the chain whose
// records are all zero is an unused one.
const char *whySkipped(const PdxData *d, BlockState state, bool onChain, bool linksInside, uint32_t recordSize) {
  if (state == BlockState::Free) return "free block";
  if (!linksInside && (!onChain || state == BlockState::Damaged))
    return state == BlockState::Damaged ? "header damaged, links outside the file" : "links outside the file";
  if (!onChain && state == BlockState::Sound && PdxRecordsAllZero(d, recordSize)) return "all records zero";
  return nullptr;
}

}  // namespace

bool PdxBlockCopier::copy(const PdxSourceBlock &source, uint32_t b, uint32_t bytesInFile, bool onChain,
                          const PdxBlockReading &how) {
  const PdxData *d = source.data();
  tests_.block = setAsideTests_.block = b;
  if (how.kind == PdxBlockReading::Copy) {
    account_.copied(b, how.copyOf);
    setAsideSlots(source, bytesInFile, false, 0, UINT32_MAX, "duplicate block", true);
    finishBlock(b);
    return true;
  }
  const BlockState state = how.kind == PdxBlockReading::Whole
                               ? BlockState::Damaged
                               : blockState(d->lastRecordOffset(), sourceRecordSize_, blockSize_);
  const bool linksInside = d->nextBlock() <= linkLimit_ && d->prevBlock() <= linkLimit_;
  if (const char *why = whySkipped(d, state, onChain, linksInside, sourceRecordSize_)) {
    account_.blockSkipped(b, why);
    if (state == BlockState::Free && deleted_ && linksInside) harvestDeleted(source, b, bytesInFile, true);
    return true;
  }
  uint8_t *block = out_.reserve(blockSize_);
  if (!block) return false;
  const bool wholeArea = state == BlockState::Damaged;
  const uint32_t kept = source.records()->writeRAW(header_, block, tested_, (uint16_t)blocksWritten,
                                                   (uint16_t)(blocksWritten + 2), bytesInFile, &rejected_, &refusals_,
                                                   wholeArea, tests_, how.firstSlot, how.recordSlots);
  account_.blockRead(b, d->nextBlock(), d->prevBlock(), kept, wholeArea, onChain);
  if (deleted_ && state == BlockState::Sound) harvestDeleted(source, b, bytesInFile, false);
  if (kept) keepBlock(block, b, bytesInFile, wholeArea, how, kept);
  if (how.firstSlot) setAsideSlots(source, bytesInFile, wholeArea, 0, how.firstSlot, "partly zeroed", false);
  if (how.recordSlots != UINT32_MAX)
    setAsideSlots(source, bytesInFile, wholeArea, how.recordSlots, UINT32_MAX, "stale slot", true);
  if (!kept && refusals_.empty())
    account_.blockSkipped(b, wholeArea ? "all records zero" : "no whole record inside the file");
  finishBlock(b);
  return true;
}

void PdxBlockCopier::keepBlock(uint8_t *block, uint32_t b, uint32_t bytesInFile, bool wholeArea,
                               const PdxBlockReading &how, uint32_t kept) {
  if (keyed_) keyed_->add(block, blocksWritten + 1, kept);
  if (keyed_ || deleted_)
    writtenFrom.push_back(PdxWrittenFrom{b, bytesInFile, wholeArea, how.firstSlot, how.recordSlots});
  largestAutoIncrement = std::max(largestAutoIncrement, largestAutoIncrementIn(block, kept, written_));
  out_.commit(blockSize_);
  ++blocksWritten;
  recordsWritten += kept;
}

// Sets aside the records of slots [first, limit) that the value tests would keep, with why
// (notRecords: they are no records of the table, but stale slots or copies); those the tests
// refuse are set aside for their test.
void PdxBlockCopier::setAsideSlots(const PdxSourceBlock &source, uint32_t bytesInFile, bool wholeArea, uint32_t first,
                                   uint32_t limit, const char *why, bool notRecords) {
  const size_t refusedBefore = refusals_.size();
  const uint32_t kept = source.records()->writeRAW(header_, scratch_.data(), tested_, 0, 0, bytesInFile, &rejected_,
                                                   &refusals_, wholeArea, setAsideTests_, first, limit);
  if (!kept) return;
  const std::vector<PdxRefusal> refused(refusals_.begin() + (std::ptrdiff_t)refusedBefore, refusals_.end());
  const std::vector<uint32_t> indexes =
      PdxKeptIndexes(source.records(), source.data(), blockSize_, bytesInFile, wholeArea, refused, kept, first, limit);
  lost_.add(scratch_.data() + pdx::kBlockHeaderSize, (size_t)kept * writtenSize_);
  if (deleted_) deleted_->tableRecords(scratch_.data() + pdx::kBlockHeaderSize, kept);
  for (uint32_t i : indexes) refusals_.push_back(PdxRefusal{i, 0, why});
  if (notRecords) account_.notRecords(kept);
}

void PdxBlockCopier::harvestDeleted(const PdxSourceBlock &source, uint32_t b, uint32_t bytesInFile, bool freeBlock) {
  deletedTests_.block = b;
  const uint32_t first = PdxDeletedSlotsFrom(source, freeBlock);
  // Most blocks keep zeros behind their records: nothing to judge.
  const uint8_t *area = source.data()->records();
  const uint32_t slots = source.records()->countSlotsInside(blockSize_, bytesInFile);
  if (!area || first >= slots ||
      std::all_of(area + (size_t)first * sourceRecordSize_, area + (size_t)slots * sourceRecordSize_,
                  [](uint8_t c) { return c == 0; }))
    return;
  std::vector<uint8_t> refusedBytes;
  std::vector<PdxRefusal> refused;
  const uint32_t kept = source.records()->writeRAW(header_, scratch_.data(), tested_, 0, 0, bytesInFile, &refusedBytes,
                                                   &refused, true, deletedTests_, first, UINT32_MAX);
  if (!kept && refused.empty()) return;
  const std::vector<uint32_t> keptSlots =
      PdxKeptIndexes(source.records(), source.data(), blockSize_, bytesInFile, true, refused, kept, first);
  deleted_->candidates(b, freeBlock, scratch_.data() + pdx::kBlockHeaderSize, keptSlots, (uint32_t)refused.size());
}

void PdxBlockCopier::finishBlock(uint32_t b) {
  account_.setAside(b, refusals_);
  account_.unusual(b, unusual_);
  lost_.add(rejected_.data(), rejected_.size());
  if (deleted_ && writtenSize_) deleted_->tableRecords(rejected_.data(), (uint32_t)(rejected_.size() / writtenSize_));
  rejected_.clear();
  refusals_.clear();
  unusual_.clear();
}
