/*
 * Records are compared by 64-bit hash alone, so no record bytes are held here. Table hashes told
 * before expectTable() are stored; those told after it only mark the candidate hash they equal.
 * The candidates must all be told before expectTable(), which fixes the sorted list that the marks
 * and the filter are built on. settle() then weighs each candidate against both sources, and
 * kept() searches what is left.
 */
#include "PdxDeletedRecords.h"

#include <string.h>

#include <algorithm>

#include "logger.h"

namespace {

// A 64-bit hash of a record's bytes, eight at a time: each word mixed in by a multiplication
// and a rotation, the length and a last mix at the end, so that records that differ in a byte
// or two land far apart.
uint64_t recordHash(const uint8_t *r, uint32_t size) {
  // The size seeds the hash, so a zero tail still counts: 8 zero bytes and 9 zero bytes start from
  // different values.
  const uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0x243F6A8885A308D3ull ^ size;
  uint32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    memcpy(&w, r + i, 8);
    h = ((h ^ (w * k)) << 31 | (h ^ (w * k)) >> 33) * 0xC2B2AE3D27D4EB4Full;
  }
  // The last 1 to 7 bytes are packed into one word; for a size divisible by 8 the tail is 0 and is
  // mixed in all the same.
  uint64_t tail = 0;
  for (uint32_t j = 0; i < size; ++i, ++j) tail |= (uint64_t)r[i] << (8 * j);
  h = ((h ^ (tail * k)) << 31 | (h ^ (tail * k)) >> 33) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// With the block in the high half, places sort by block, then by slot: block 2, slot 3 gives
// 0x200000003.
uint64_t placeOf(uint32_t block, uint32_t slot) { return (uint64_t)block << 32 | slot; }

}  // namespace

void PdxDeletedRecords::tableRecords(const uint8_t *records, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t hash = recordHash(records + (size_t)i * recordSize_, recordSize_);
    if (!expecting_) {
      table_.push_back(hash);
      continue;
    }
    // Most records of the table equal no candidate: the filter tells them without a search.
    const uint64_t bit = (hash >> 7) & filterMask_;
    // A clear bit proves the hash is not sought; a set one may be shared by another hash, so the
    // search below decides.
    if (!(filter_[bit >> 6] >> (bit & 63) & 1)) continue;
    const auto at = std::lower_bound(sought_.begin(), sought_.end(), hash);
    if (at != sought_.end() && *at == hash) matched_[(size_t)(at - sought_.begin())] = 1;
  }
}

void PdxDeletedRecords::expectTable() {
  sought_.clear();
  for (const Candidate &c : candidates_) sought_.push_back(c.hash);
  std::sort(sought_.begin(), sought_.end());
  sought_.erase(std::unique(sought_.begin(), sought_.end()), sought_.end());
  matched_.assign(sought_.size(), 0);
  // Some 16 bits a candidate, a power of two of them.
  uint64_t bits = 64;
  while (bits < 16 * (uint64_t)sought_.size() && bits < (1ull << 32)) bits <<= 1;
  filterMask_ = bits - 1;
  filter_.assign((size_t)(bits / 64), 0);
  for (uint64_t h : sought_) {
    const uint64_t bit = (h >> 7) & filterMask_;
    filter_[bit >> 6] |= 1ull << (bit & 63);
  }
  expecting_ = true;
}

void PdxDeletedRecords::candidates(uint32_t block, bool inFreeBlock, const uint8_t *records,
                                   const std::vector<uint32_t> &slots, uint32_t refused) {
  refused_ += refused;
  for (size_t i = 0; i < slots.size(); ++i) {
    // Records are packed by their index in slots, not by slot number; slot numbers keep 31 bits to
    // fit the bit field.
    const uint64_t hash = recordHash(records + i * recordSize_, recordSize_);
    candidates_.push_back(Candidate{hash, block, slots[i] & 0x7FFFFFFFu, inFreeBlock ? 1u : 0u});
  }
}

bool PdxDeletedRecords::ofTable(uint64_t hash) const {
  // The binary search needs table_ sorted, which settle() does before its first call here.
  if (std::binary_search(table_.begin(), table_.end(), hash)) return true;
  const auto at = std::lower_bound(sought_.begin(), sought_.end(), hash);
  return at != sought_.end() && *at == hash && matched_[(size_t)(at - sought_.begin())];
}

void PdxDeletedRecords::settle() {
  if (!expecting_) expectTable();
  std::sort(table_.begin(), table_.end());
  // Of candidates alike, the first told stays.
  std::vector<uint8_t> taken(sought_.size(), 0);
  std::vector<Candidate> kept;
  for (const Candidate &c : candidates_) {
    const size_t at = (size_t)(std::lower_bound(sought_.begin(), sought_.end(), c.hash) - sought_.begin());
    // The table is asked first, so a candidate that equals a table record counts as a copy even
    // when it also repeats.
    if (ofTable(c.hash)) {
      ++copies_;
    } else if (taken[at]) {
      ++repeated_;
    } else {
      taken[at] = 1;
      kept.push_back(c);
      if (c.inFreeBlock) {
        ++keptFree_;
      } else {
        ++keptSlack_;
      }
      if (blocks_.empty() || blocks_.back() != c.block) blocks_.push_back(c.block);
    }
  }
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<uint64_t>().swap(table_);
  std::vector<uint64_t>().swap(sought_);
  std::vector<uint8_t>().swap(matched_);
  std::vector<uint64_t>().swap(filter_);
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
