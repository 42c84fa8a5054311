#include "PdxBlockWalk.h"

#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "PdxBlockCopier.h"
#include "PdxBlockHome.h"
#include "PdxBlockSurvey.h"
#include "PdxData.h"
#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxSourceBlock.h"
#include "logger.h"

namespace {

// The first record slot of a block that lies wholly after the zeros its first bytes hold: the
// slots before it were overwritten in part, with the header.
uint32_t firstSlotAfterZeros(const PdxData *d, uint32_t recordSize) {
  const uint8_t *area = d->records();
  const uint32_t size = d->recordAreaSize();
  if (!area || recordSize == 0) return 0;
  uint32_t zeros = 0;
  while (zeros < size && area[zeros] == 0) ++zeros;
  return (zeros + recordSize - 1) / recordSize;
}

// Whether the written bytes of a key of this type compare as its values.
bool bytesCompareAsValues(uint32_t type) {
  return type == pdx::kTypeShort || type == pdx::kTypeLong || type == pdx::kTypeAutoInc || type == pdx::kTypeDate ||
         type == pdx::kTypeTime || type == pdx::kTypeTimestamp || type == pdx::kTypeNumber ||
         type == pdx::kTypeCurrency;
}

// FNV-1a over a record's bytes.
uint64_t recordHash(const uint8_t *r, uint32_t size) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ r[i]) * 1099511628211ull;
  return h;
}

}  // namespace

PdxBlockWalk::Chain::Chain(uint32_t first, uint32_t fileBlocks, std::vector<bool> &visited)
    : fileBlocks_(fileBlocks), limit_(std::max<uint32_t>(fileBlocks, 1)), visited_(visited) {
  if (first == 0)
    end_ = Last;
  else if (first > limit_ || first >= visited_.size())
    stop(PastBlocks, first);
  else
    reach(first);
}

void PdxBlockWalk::Chain::reach(uint32_t b) {
  if (visited_[b]) return stop(Repeated, b);
  visited_[b] = true;
  block_ = b;
}

void PdxBlockWalk::Chain::stop(End why, uint32_t named) {
  end_ = why;
  named_ = named;
  block_ = 0;
}

void PdxBlockWalk::Chain::follow(uint32_t next) {
  if (block_ == 0) return;
  ++walked_;
  if (next == 0)
    stop(Last, 0);
  else if (next > fileBlocks_ || next >= visited_.size())
    stop(PastBlocks, next);
  else if (visited_[next])
    stop(Repeated, next);
  else if (walked_ >= limit_)
    stop(TooLong, next);
  else
    reach(next);
}

std::vector<uint32_t> PdxBlockWalk::recordSlotsOf(const PdxBlockSurvey &survey) const {
  const uint32_t slots = survey.slots();
  std::vector<uint32_t> limits(slots + 1, UINT32_MAX);
  const uint32_t recordSize = s_.header->recordSize(), blockSize = s_.header->getBlockSize();
  if (!s_.headerValid || recordSize == 0) return limits;
  const uint64_t announced = pdx::getLE32(s_.header->image() + pdx::kRecordCountOffset);
  const uint64_t declared = survey.declaredRecords();
  const std::vector<uint32_t> lost = countsLost(survey);
  // One such block holds what the others leave of the count.
  if (lost.size() == 1 && announced > declared) {
    const uint64_t fit = (blockSize - pdx::kBlockHeaderSize) / recordSize;
    if (announced - declared <= fit) limits[lost[0]] = (uint32_t)(announced - declared);
    return limits;
  }
  if (!lost.empty() || declared <= announced) return limits;
  staleBySurplus(survey, limits, declared - announced);
  return limits;
}

std::vector<uint32_t> PdxBlockWalk::countsLost(const PdxBlockSurvey &survey) const {
  // A damaged last-record offset, or a header of zeros over records (a block of zeros alone
  // holds none).
  std::vector<uint32_t> lost = survey.damaged();
  for (uint32_t b = 2; b <= survey.slots(); ++b) {
    if (!survey.zeroed(b)) continue;
    PdxSourceBlock source(dataStore_);
    source.read(b - 1, s_.header);
    const uint8_t *area = source.data()->records();
    const uint32_t size = source.data()->recordAreaSize();
    if (area && std::any_of(area, area + size, [](uint8_t c) { return c != 0; })) lost.push_back(b);
  }
  return lost;
}

void PdxBlockWalk::staleBySurplus(const PdxBlockSurvey &survey, std::vector<uint32_t> &limits, uint64_t surplus) const {
  // Sound headers that declare more records than the table holds: a block's last slots that
  // are zeros or repeat a record of the table are stale, as many as the count allows.
  const uint32_t slots = survey.slots();
  const uint32_t recordSize = s_.header->recordSize(), blockSize = s_.header->getBlockSize();
  std::unordered_map<uint64_t, uint32_t> seen;
  std::vector<std::vector<uint64_t>> hashes(slots + 1);
  const std::vector<uint8_t> zeroRecord(recordSize, 0);
  const uint64_t zeros = recordHash(zeroRecord.data(), recordSize);
  for (uint32_t b = 1; b <= slots; ++b) {
    if (survey.state(b) != BlockState::Sound || survey.zeroed(b)) continue;
    PdxSourceBlock source(dataStore_);
    source.read(b - 1, s_.header);
    const uint32_t count = source.records()->countRecordsInside(blockSize, dataStore_->bytesInFile(b - 1));
    for (uint32_t i = 0; i < count; ++i) {
      hashes[b].push_back(recordHash(source.data()->records() + (size_t)i * recordSize, recordSize));
      ++seen[hashes[b].back()];
    }
  }
  for (uint32_t b = 1; b <= slots && surplus; ++b) {
    uint32_t count = (uint32_t)hashes[b].size();
    while (count > 0 && surplus && (seen[hashes[b][count - 1]] >= 2 || hashes[b][count - 1] == zeros)) {
      --seen[hashes[b][--count]];
      --surplus;
    }
    if (count < hashes[b].size()) limits[b] = count;
  }
  if (surplus) staleByKey(survey, limits, surplus);
  // A table of one block of records: its surplus is its last slots.
  uint32_t only = 0, blocks = 0;
  for (uint32_t b = 1; b <= slots; ++b)
    if (!hashes[b].empty()) {
      only = b;
      ++blocks;
    }
  if (blocks == 1 && limits[only] == UINT32_MAX && surplus < hashes[only].size())
    limits[only] = (uint32_t)(hashes[only].size() - surplus);
}

void PdxBlockWalk::staleByKey(const PdxBlockSurvey &survey, std::vector<uint32_t> &limits, uint64_t surplus) const {
  // The records of a keyed table ascend by key, block after block of the chain. A number, date
  // or time key is written big-endian with its sign bit flipped, so that its bytes compare as
  // its values: a block's last slot whose key does not lie between the record before it and the
  // next block's first record is stale. (Numbers and currency are complemented whole when
  // negative: their bytes compare as their values too.)
  const uint32_t keys = pdx::getLE16(s_.header->image() + pdx::kKeyFieldCountOffset);
  if (keys == 0 || s_.fields.empty()) return;
  const uint32_t type = s_.fields[0].type, width = s_.fields[0].len;
  const bool ordered = bytesCompareAsValues(type);
  const uint32_t recordSize = s_.header->recordSize(), blockSize = s_.header->getBlockSize();
  if (!ordered || width == 0 || width > recordSize) return;
  std::vector<uint8_t> nextFirst(width);
  for (uint32_t b = 1; b <= survey.slots() && surplus; ++b) {
    if (survey.state(b) != BlockState::Sound || survey.zeroed(b) || limits[b] != UINT32_MAX) continue;
    PdxSourceBlock source(dataStore_);
    source.read(b - 1, s_.header);
    const uint32_t count = source.records()->countRecordsInside(blockSize, dataStore_->bytesInFile(b - 1));
    if (count < 2) continue;
    const uint8_t *area = source.data()->records();
    const uint8_t *last = area + (size_t)(count - 1) * recordSize, *before = last - recordSize;
    bool stale = memcmp(last, before, width) <= 0;
    const uint32_t next = survey.header(b).next;
    if (!stale && next >= 1 && next <= survey.slots() && survey.state(next) == BlockState::Sound &&
        !survey.zeroed(next)) {
      PdxSourceBlock following(dataStore_);
      following.read(next - 1, s_.header);
      if (following.data()->records() && following.data()->recordAreaSize() >= width)
        stale = memcmp(last, following.data()->records(), width) >= 0;
    }
    if (stale) {
      limits[b] = count - 1;
      --surplus;
    }
  }
}

uint32_t PdxBlockWalk::copiedFrom(const PdxBlockSurvey &survey, uint32_t b, uint32_t before,
                                  uint32_t firstBlock) const {
  const uint32_t slots = survey.slots();
  if (b == 0 || b > slots) return 0;
  const uint32_t prev = survey.header(b).prev;
  if (prev == before || prev > slots) return 0;
  // The block that the named predecessor leads to, or the chain's first block.
  const uint32_t other = prev == 0 ? firstBlock : survey.header(prev).next;
  if (other == 0 || other == b || other > slots) return 0;
  PdxSourceBlock copy(dataStore_), original(dataStore_);
  copy.read(b - 1, s_.header);
  original.read(other - 1, s_.header);
  const PdxData *c = copy.data(), *o = original.data();
  if (c->nextBlock() != o->nextBlock() || c->prevBlock() != o->prevBlock() ||
      c->lastRecordOffset() != o->lastRecordOffset() || c->recordAreaSize() != o->recordAreaSize() || !c->records() ||
      !o->records() || memcmp(c->records(), o->records(), c->recordAreaSize()) != 0)
    return 0;
  return other;
}

bool PdxBlockWalk::walkSlotsBeforeData(PdxBlockCopier &copier, uint32_t linkLimit, uint32_t &rescued) const {
  // Slots before block 1 of a rebuilt header come first, in file order. Header bytes can read
  // as a block there, so such a slot must have a sound header and whole records, not all of them
  // zero; what fails is not a block of the table and is not accounted for.
  const uint32_t blockSize = s_.header->getBlockSize(), sourceRecordSize = s_.header->recordSize();
  if (!s_.slotsBeforeData || sourceRecordSize == 0) return true;
  const uint32_t before = s_.slotsBeforeData;
  PdxBlockHome earlier(file_, blockSize, dataStore_->baseOffset() - before * blockSize);
  for (uint32_t i = 0; i < before; ++i) {
    PdxSourceBlock source(&earlier);
    source.read(i, s_.header);
    const PdxData *d = source.data();
    if (blockState(d->lastRecordOffset(), sourceRecordSize, blockSize) != BlockState::Sound ||
        d->nextBlock() > linkLimit || d->prevBlock() > linkLimit || PdxRecordsAllZero(d, sourceRecordSize))
      continue;
    const uint32_t kept = copier.recordsWritten;
    if (!copier.copy(source, i + 1, earlier.bytesInFile(i), false, PdxBlockReading())) return false;
    if (copier.recordsWritten != kept) ++rescued;
  }
  return true;
}

PdxBlockReading PdxBlockWalk::readingOf(uint32_t b, const PdxSourceBlock &source, bool first,
                                        const PdxBlockSurvey &survey, const std::vector<uint32_t> &recordSlots) const {
  // A header of zeros is lost with the block's count: the block is read whole. The chain's first
  // block has no predecessor and may hold one record: its header of zeros is lost only when that
  // record is zeros too.
  PdxBlockReading how;
  if (b < recordSlots.size()) how.recordSlots = recordSlots[b];
  if (b <= survey.slots() && survey.zeroed(b) &&
      (!first || PdxRecordsAllZero(source.data(), s_.header->recordSize()))) {
    how.kind = PdxBlockReading::Whole;
    how.firstSlot = firstSlotAfterZeros(source.data(), s_.header->recordSize());
  }
  return how;
}

bool PdxBlockWalk::walkBlocks(PdxBlockCopier &copier, uint32_t slots, const PdxBlockSurvey &survey,
                              const std::vector<uint32_t> &recordSlots) const {
  // The chain starts at the first block that a trusted header names (engines chain free blocks
  // from block 1 and may start the data elsewhere), else at the first block of the chain that
  // the structure recovery found.
  const uint32_t fileBlocks = s_.header->fileBlocks();
  const uint32_t maxWalk = std::max<uint32_t>(fileBlocks, 1);
  const uint32_t named = pdx::getLE16(s_.header->image() + pdx::kFirstBlockOffset);
  const uint32_t found = s_.chainStart >= 1 && s_.chainStart <= fileBlocks ? s_.chainStart : 1;
  const uint32_t firstBlock = s_.headerValid && named >= 1 && named <= fileBlocks ? named : found;
  std::vector<bool> visited(std::max(maxWalk, slots) + 1, false);
  // A primary index that agrees with the data gives the blocks in key order: they come first,
  // each once, and the links are walked from the chain's start for what it leaves out.
  for (uint16_t b : s_.indexChain) {
    if (b == 0 || b > fileBlocks || visited[b]) continue;
    visited[b] = true;
    PdxSourceBlock source(dataStore_);
    source.read(b - 1, s_.header);
    if (!copier.copy(source, s_.slotsBeforeData + b, dataStore_->bytesInFile(b - 1), true,
                     readingOf(b, source, b == firstBlock, survey, recordSlots)))
      return false;
  }
  return walkChain(copier, firstBlock, survey, recordSlots, visited) &&
         walkOffChain(copier, slots, survey, recordSlots, visited);
}

bool PdxBlockWalk::walkChain(PdxBlockCopier &copier, uint32_t firstBlock, const PdxBlockSurvey &survey,
                             const std::vector<uint32_t> &recordSlots, std::vector<bool> &visited) const {
  // A next number is followed while it is neither 0 nor above fileBlocks, at most fileBlocks
  // blocks in all and never a block twice. A block whose header lies about its place (zeros
  // inside the chain, or the links of the block it is a copy of) is followed by the block whose
  // previous-block link names it.
  uint32_t cameFrom = 0;
  Chain chain(firstBlock, s_.header->fileBlocks(), visited);
  for (uint32_t b = chain.block(); b != 0; b = chain.block()) {
    PdxSourceBlock source(dataStore_);
    source.read(b - 1, s_.header);
    uint32_t next = source.data()->nextBlock();
    PdxBlockReading how = readingOf(b, source, cameFrom == 0, survey, recordSlots);
    const uint32_t copyOf = copiedFrom(survey, b, cameFrom, firstBlock);
    if (how.kind == PdxBlockReading::Whole) {
      gLog().InfoF("Records: block %u: its header is zeros: its records read from the whole block",
                   s_.slotsBeforeData + b);
      next = survey.successorOf(b);
    } else if (copyOf) {
      how.kind = PdxBlockReading::Copy;
      how.copyOf = s_.slotsBeforeData + copyOf;
      next = survey.successorOf(b);
    }
    if (!copier.copy(source, s_.slotsBeforeData + b, dataStore_->bytesInFile(b - 1), true, how)) return false;
    cameFrom = b;
    chain.follow(next);
  }
  return true;
}

bool PdxBlockWalk::walkOffChain(PdxBlockCopier &copier, uint32_t slots, const PdxBlockSurvey &survey,
                                const std::vector<uint32_t> &recordSlots, const std::vector<bool> &visited) const {
  // A chain cut or looped by damage leaves live blocks behind it. Every slot the walk did not
  // reach whose links lie within the file's blocks follows the chain's blocks, in file order.
  // Free blocks never do.
  const uint32_t sourceRecordSize = s_.header->recordSize();
  const uint32_t linkLimit = slots + s_.slotsBeforeData;
  uint32_t rescued = 0;
  if (!walkSlotsBeforeData(copier, linkLimit, rescued)) return false;
  for (uint32_t b = 1; b <= slots && sourceRecordSize != 0; ++b) {
    if (visited[b]) continue;
    PdxSourceBlock source(dataStore_);
    source.read(b - 1, s_.header);
    const uint32_t kept = copier.recordsWritten;
    const PdxBlockReading how = readingOf(b, source, false, survey, recordSlots);
    if (!copier.copy(source, s_.slotsBeforeData + b, dataStore_->bytesInFile(b - 1), false, how)) return false;
    if (copier.recordsWritten != kept) ++rescued;
  }
  if (rescued) gLog().InfoF("%u blocks off the chain written after it", rescued);
  return true;
}
