/*
 * Gathers, block by block, what became of a table's records during a repair, logs it line by line
 * as it happens, and sums it up at the end. The reporting methods write into one array of fates
 * indexed by block number, next to running totals that are also the limit on detail lines. The
 * slots are laid out before blocks are reported, since laying them out overwrites their links; the
 * closing summary comes last, reading the fates to draw the map and the totals to say what went
 * unlisted.
 */
#include "PdxRecordAccount.h"

#include <stdio.h>
#include <string.h>

#include "PdxBlockSurvey.h"
#include "PdxValues.h"
#include "logger.h"

// Gives the entry of a block, growing the array on demand, and marks the block as reported, so
// merely asking for it changes its state on the map. Block 0 and numbers above 65536 give null,
// which every caller checks. The pointer holds only until the next call, as growth may move the
// array.
PdxRecordAccount::Fate *PdxRecordAccount::fate(uint32_t block) {
  if (block == 0 || block > 0x10000) return nullptr;
  if (block >= fates_.size()) fates_.resize(block + 1);
  fates_[block].reported = true;
  return &fates_[block];
}

void PdxRecordAccount::mapBlocks(const PdxBlockSurvey &survey, uint32_t baseOffset, uint32_t blockSize,
                                 uint32_t before, uint64_t fileSize) {
  mappedBlocks_ = before + survey.slots();
  before_ = before;
  blockSize_ = blockSize;
  // Where block 1 would start, counted back from the survey's first slot. With baseOffset 10240,
  // before 2 and blocks of 4096 bytes this is 2048, and slot 1, which is block 3, lies at 2048 + 2
  // * 4096 = 10240 again.
  firstOffset_ = (uint64_t)baseOffset - (uint64_t)before * blockSize;
  fileSize_ = fileSize;
  if (fates_.size() < mappedBlocks_ + 1) fates_.resize(mappedBlocks_ + 1);
  // Only links are filled in here; reported stays false, which is how a slot nobody mentions later
  // shows as not reached.
  for (uint32_t s = 1; s <= survey.slots(); ++s) {
    fates_[before + s].next = survey.header(s).next;
    fates_[before + s].prev = survey.header(s).prev;
  }
}

void PdxRecordAccount::blockRead(uint32_t block, uint32_t next, uint32_t prev, uint32_t kept, bool whole,
                                 bool onChain) {
  Fate *f = fate(block);
  if (!f) return;
  f->read = true;
  f->next = (uint16_t)next;
  f->prev = (uint16_t)prev;
  // Added rather than assigned, so a source block read in several pieces sums its records.
  f->kept += kept;
  f->whole = whole;
  f->onChain = onChain;
}

void PdxRecordAccount::copied(uint32_t block, uint32_t original) {
  gLog().InfoF("Records: block %u is a copy of block %u: its records set aside as a duplicate block", block, original);
  if (Fate *f = fate(block)) f->duplicate = true;
}

void PdxRecordAccount::blockSkipped(uint32_t block, const char *reason) {
  if (skipped_++ < kMaxLines) gLog().InfoF("Records: block %u skipped: %s", block, reason);
  // The first reason given stands. Only the pointer is stored, so the text must live until the map
  // is logged.
  if (Fate *f = fate(block))
    if (!f->reason) f->reason = reason;
}

void PdxRecordAccount::setAside(uint32_t block, const std::vector<PdxRefusal> &refusals) {
  // An empty list must not touch the fate, or the block would count as reported.
  Fate *f = refusals.empty() ? nullptr : fate(block);
  for (const PdxRefusal &r : refusals) {
    if (f) {
      ++f->setAside;
      if (strcmp(r.test, "stale slot") == 0) ++f->stale;
      // A record set aside when the table is written anew in key order had been kept.
      if (strcmp(r.test, "repeated key") == 0 && f->kept) --f->kept;
    }
    // Tests are matched by their text, and counted ahead of the line limit, so the totals per test
    // include records that get no line.
    size_t t = 0;
    while (t < byTest_.size() && byTest_[t].first != r.test) ++t;
    if (t == byTest_.size()) byTest_.emplace_back(r.test, 0);
    ++byTest_[t].second;
    if (setAside_++ >= kMaxLines) continue;
    // Field 0 means the refusal concerns the record as a whole, so no field is named.
    if (r.field == 0) {
      gLog().InfoF("Records: set aside: block %u, record %u: %s", block, r.index, r.test);
      continue;
    }
    const char *name = r.field <= fieldNames_.size() ? fieldNames_[r.field - 1].c_str() : "";
    gLog().InfoF("Records: set aside: block %u, record %u, field %u %s: %s", block, r.index, r.field, name,
                 r.test);
  }
}

void PdxRecordAccount::unusual(uint32_t block, const std::vector<PdxUnusualValue> &values) {
  for (const PdxUnusualValue &v : values) {
    if (unusual_++ >= kMaxLines) continue;
    // Field 0 is ruled out first because the index field - 1 would wrap around.
    const char *name = v.field >= 1 && v.field <= fieldNames_.size() ? fieldNames_[v.field - 1].c_str() : "";
    uint32_t year = 0, month = 0, day = 0;
    civilDate(v.day, year, month, day);
    gLog().WarningF("Records: unusual value: block %u, record %u, field %u %s: date %04u-%02u-%02u", block, v.index,
                    v.field, name, year, month, day);
  }
}

void PdxRecordAccount::finish(uint32_t written, bool headerTrusted, uint32_t announced) {
  if (skipped_ > kMaxLines)
    gLog().InfoF("Records: blocks skipped: %u more, not listed one by one", skipped_ - kMaxLines);
  if (setAside_ > kMaxLines)
    gLog().InfoF("Records: set aside: %u more records, not listed one by one", setAside_ - kMaxLines);
  if (unusual_ > kMaxLines)
    gLog().WarningF("Records: unusual value: %u more values, not listed one by one", unusual_ - kMaxLines);
  for (const auto &t : byTest_) gLog().InfoF("Records: set aside for %s: %u", t.first.c_str(), t.second);
  logMap();
  if (headerTrusted) gLog().InfoF("Records: header announced %u", announced);
  if (notRecords_) gLog().InfoF("Records: set aside as stale or copied: %u", notRecords_);
  gLog().InfoF("Records: %u written, %u set aside, %u blocks skipped", written, setAside_, skipped_);
}

// The state of a block on the map, from the worst of what became of it.
const char *PdxRecordAccount::stateOf(uint32_t block) const {
  // The order of the tests decides: a free block stays free even if it runs past the file's end,
  // while one skipped for another reason is then shown as cut. Sound is left for a block on the
  // chain that nothing else claimed.
  const Fate &f = fates_[block];
  if (!f.reported) return "skipped";
  if (f.duplicate) return "duplicate";
  if (f.reason && strcmp(f.reason, "free block") == 0) return "free";
  // Compares the end of the block with the file size: with block 1 at 2048 and blocks of 4096
  // bytes, block 3 ends at 14336 and is cut in a file of 14000.
  if (blockSize_ && firstOffset_ + (uint64_t)block * blockSize_ > fileSize_) return "cut";
  if (f.reason) return "skipped";
  if (f.whole) return "salvaged";
  if (f.stale) return "stale";
  if (!f.onChain) return "rescued";
  return "sound";
}

void PdxRecordAccount::logMap() const {
  if (mappedBlocks_ == 0) return;
  gLog().InfoF("Records: map: %u blocks of %u bytes from offset %llu, %llu bytes in the file", mappedBlocks_,
               blockSize_, (unsigned long long)firstOffset_, (unsigned long long)fileSize_);
  // Why a block gave nothing: its own reason, or for a slot no one reported, what it is.
  auto reasonOf = [&](uint32_t b) -> const char * {
    const Fate &f = fates_[b];
    if (f.reason) return f.reason;
    if (!f.reported) return b <= before_ ? "not a block of the table" : "not reached";
    return nullptr;
  };
  uint32_t lines = 0;
  for (uint32_t first = 1; first <= mappedBlocks_;) {
    const char *state = stateOf(first);
    uint32_t last = first;
    if (lines < kMaxLines) {
      // Blocks alike, one after the other in the file and in the chain.
      const Fate &a = fates_[first];
      const char *reason = reasonOf(first);
      while (last < mappedBlocks_) {
        const Fate &f = fates_[last], &g = fates_[last + 1];
        const char *r = reasonOf(last + 1);
        // Counts are compared with the run's first block, so that "each" holds for the whole run,
        // while links are checked between neighbours. Blocks 4 to 6 join only if 4 points to 5, 5
        // back to 4 and on to 6, and 6 back to 5.
        if (strcmp(stateOf(last + 1), state) != 0 || g.kept != a.kept || g.setAside != a.setAside ||
            (r == nullptr) != (reason == nullptr) || (r && strcmp(r, reason) != 0) || f.next != last + 1 ||
            g.prev != last)
          break;
        ++last;
      }
      const Fate &z = fates_[last];
      const unsigned long long offset = firstOffset_ + (unsigned long long)(first - 1) * blockSize_;
      const char *each = last > first ? " each" : "";
      char range[32], aside[48];
      if (last > first) {
        snprintf(range, sizeof range, "blocks %u-%u", first, last);
      } else {
        snprintf(range, sizeof range, "block %u", first);
      }
      aside[0] = '\0';
      if (a.setAside) snprintf(aside, sizeof aside, ", %u set aside%s", a.setAside, each);
      gLog().InfoF("Records: map: %s at %llu: %s, next %u, prev %u, %u records%s%s%s%s", range, offset, state,
                   (unsigned)z.next, (unsigned)a.prev, a.kept, each, aside, reason ? ": " : "", reason ? reason : "");
    } else {
      while (last < mappedBlocks_ && strcmp(stateOf(last + 1), state) == 0) ++last;
      // A run of a single block is written as a range here too, such as 9-9.
      gLog().InfoF("Records: map: blocks %u-%u: %s", first, last, state);
    }
    ++lines;
    first = last + 1;
  }
}
