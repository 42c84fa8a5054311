#include "PdxDeletedRecords.h"

#include <algorithm>
#include <unordered_set>

#include "logger.h"

namespace {

// FNV-1a over a record's bytes, its result mixed once more so that records that differ in a
// byte or two land far apart.
uint64_t recordHash(const uint8_t *r, uint32_t size) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ r[i]) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

uint64_t placeOf(uint32_t block, uint32_t slot) { return (uint64_t)block << 32 | slot; }

}  // namespace

void PdxDeletedRecords::tableRecords(const uint8_t *records, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) table_.push_back(recordHash(records + (size_t)i * recordSize_, recordSize_));
}

void PdxDeletedRecords::candidates(uint32_t block, bool inFreeBlock, const uint8_t *records,
                                   const std::vector<uint32_t> &slots, uint32_t refused) {
  refused_ += refused;
  for (size_t i = 0; i < slots.size(); ++i) {
    const uint64_t hash = recordHash(records + i * recordSize_, recordSize_);
    candidates_.push_back(Candidate{hash, block, slots[i] & 0x7FFFFFFFu, inFreeBlock ? 1u : 0u});
  }
}

void PdxDeletedRecords::settle() {
  std::sort(table_.begin(), table_.end());
  std::unordered_set<uint64_t> seen;
  std::vector<Candidate> kept;
  for (const Candidate &c : candidates_) {
    if (std::binary_search(table_.begin(), table_.end(), c.hash)) {
      ++copies_;
    } else if (!seen.insert(c.hash).second) {
      ++repeated_;
    } else {
      kept.push_back(c);
      if (c.inFreeBlock) {
        ++keptFree_;
      } else {
        ++keptSlack_;
      }
      if (blocks_.empty() || blocks_.back() != c.block) blocks_.push_back(c.block);
    }
  }
  std::vector<uint64_t>().swap(table_);
  // Looked up by place from now on.
  std::sort(kept.begin(), kept.end(), [](const Candidate &a, const Candidate &b) {
    return placeOf(a.block, a.slot) < placeOf(b.block, b.slot);
  });
  candidates_.swap(kept);
}

bool PdxDeletedRecords::kept(uint32_t block, uint32_t slot) const {
  const uint64_t place = placeOf(block, slot);
  const auto at = std::lower_bound(candidates_.begin(), candidates_.end(), place,
                                   [](const Candidate &c, uint64_t p) { return placeOf(c.block, c.slot) < p; });
  return at != candidates_.end() && placeOf(at->block, at->slot) == place;
}

void PdxDeletedRecords::log() const {
  gLog().InfoF("Records: deleted records: %u kept (%u from free blocks, %u from behind the last record of a block); "
               "left out: %u copies of records of the table, %u repeated, %u failing a value test",
               keptCount(), keptFree_, keptSlack_, copies_, repeated_, refused_);
}
