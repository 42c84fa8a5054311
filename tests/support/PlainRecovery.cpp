/*
 * Works out a table's layout with direct loops: where its blocks lie, which field ranges recur
 * across windows, and a spread sample of its records. The block search and the sampling lean on
 * PdxRecover's own header checks, and the sampling takes the block size and run start from the
 * PdxRecover it is given, not from plainBlockSearch. plainKillNotStrings thins the windows in
 * place, and plainResizeStrings merges a window list into single fields. Nothing is kept between
 * calls.
 */
#include "PlainRecovery.h"

#include <stdint.h>

#include <algorithm>
#include <map>
#include <vector>

#include "LLFile.h"
#include "PdxLayout.h"

namespace pdxtest {

namespace {

// Ascending order matters: plainBlockSearch returns at the first size that fits.
const uint32_t kBlockSizes[] = {1024, 2048, 3072, 4096, 8192, 16384, 32768};

// Subtracts the smaller from the larger, as an unsigned difference would wrap: 5 and 9 match, 5
// and 10 do not.
bool within4(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 4; }

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

}  // namespace

// The stricter minimum offset, 6, is tried with every size and start before 0 is. A lone block
// away from the window's start is only a fallback; with nothing found, the default PlainBlockRun
// comes back.
PlainBlockRun plainBlockSearch(const uint8_t *window, uint32_t n) {
  PlainBlockRun single;
  bool singleFound = false;
  if (n < 6) return single;
  for (uint32_t minOffset : {6u, 0u}) {
    for (uint32_t S : kBlockSizes) {
      for (uint32_t o = 0; 2ull * o < n; ++o) {
        const uint32_t nb = (n - o) / S;
        if (nb == 0) continue;  // not one whole block from here
        // Numbered from its first block's links when the blocks before it fit before it in the
        // file (the window begins 2048 bytes into the file).
        uint32_t F = PdxRecover::numberFromLinks(window, o);
        // An F of 0 wraps in F - 1 and so becomes 1 too.
        if ((uint64_t)(F - 1) * S > (uint64_t)o + 2048) F = 1;
        const uint32_t maxBlock = nb + F - 1;
        uint32_t hits = 0, free = 0, even = 0, odd = 0;
        uint32_t k = 0;
        // Only the six header bytes must fit, so a block cut off by the window's end is also
        // counted.
        for (uint64_t p = o; p + 6 <= n; p += S, ++k) {
          const uint16_t next = le16(window + p), prev = le16(window + p + 2), last = le16(window + p + 4);
          if (last >= 0x8000 && next <= maxBlock && prev <= maxBlock) ++free;
          if (!PdxRecover::checkBlockheader(window, o, (uint32_t)p, maxBlock, S, n, F, minOffset)) continue;
          ++hits;
          if (k % 2 == 0) {
            ++even;
          } else {
            ++odd;
          }
        }
        // Hits must be a strict majority of the blocks not free: of 10 with 4 free, 4 hits pass
        // and 3 do not.
        if (hits == 0 || free >= nb || 2ull * hits <= nb - free) continue;
        if (!PdxRecover::checkBlockheader(window, o, o, maxBlock, S, n, F, minOffset)) continue;
        // At half the true block size mostly every other header would hit: 8 even and 1 odd are
        // rejected, 8 and 2 pass.
        if (nb >= 2 && 4ull * std::min(even, odd) < std::max(even, odd)) continue;
        PlainBlockRun found;
        found.blockSize = S;
        found.runStart = o;
        found.blockCount = nb;
        found.firstNumber = F;
        found.minLastOffset = minOffset;
        if (nb == 1 && o != 0) {
          // The first lone block stays unless a later one ends exactly at the window's end and it
          // does not.
          if (!singleFound || (single.runStart + single.blockSize != n && o + S == n)) single = found;
          singleFound = true;
          continue;
        }
        return found;
      }
    }
  }
  return single;
}

// Counts matching fields, not windows, so two matches in one window add two. Dropping waits until
// all counting is done, or later windows would miss matches.
void plainKillNotStrings(PdxWindowList &windows) {
  for (size_t k = 0; k < windows.size(); ++k) {
    for (PdxField &a : windows[k]) {
      for (size_t m = 0; m < windows.size(); ++m) {
        if (m == k) continue;
        for (const PdxField &b : windows[m]) {
          if (within4(a.start, b.start) && within4(a.end, b.end)) ++a.ref_count;
        }
      }
    }
  }
  // Rounds down: 5 windows ask for 2 matches, and a single window keeps everything.
  const uint32_t half = (uint32_t)(windows.size() / 2);
  for (PdxFieldList &w : windows) {
    PdxFieldList kept;
    for (const PdxField &f : w) {
      if (f.ref_count >= half) kept.push_back(f);
    }
    w = kept;
  }
}

void plainResizeStrings(const PdxWindowList &windows, PdxFieldList &out) {
  out.clear();
  std::vector<PdxFieldList> clusters;  // each cluster's entries, its seed first
  std::vector<PdxField> order;
  if (!windows.empty()) {
    // The last window goes first, so its entries seed the clusters and lead the output, which is
    // not sorted by position.
    for (const PdxField &e : windows.back()) order.push_back(e);
    for (size_t k = 0; k + 1 < windows.size(); ++k) {
      for (const PdxField &e : windows[k]) order.push_back(e);
    }
  }
  for (const PdxField &e : order) {
    bool joined = false;
    for (PdxFieldList &c : clusters) {
      const PdxField &seed = c.front();
      // Compared with the seed alone, so a cluster cannot drift. The overlap test parts short
      // neighbours: 10..12 and 14..16 are within 4 but stay separate.
      if (within4(seed.start, e.start) && within4(seed.end, e.end) && e.start <= seed.end && seed.start <= e.end) {
        c.push_back(e);
        joined = true;
        break;
      }
    }
    if (!joined) clusters.push_back(PdxFieldList(1, e));
  }
  for (const PdxFieldList &c : clusters) {
    // Starts and ends are voted on separately, so the resulting pair may belong to no single
    // member; a tie goes to the smaller value.
    std::map<uint32_t, uint32_t> starts, ends;  // value -> members showing it, smallest first
    for (const PdxField &e : c) {
      ++starts[e.start];
      ++ends[e.end];
    }
    uint32_t s = 0, e = 0, sCount = 0, eCount = 0;
    for (const auto &v : starts) {
      if (v.second > sCount) {
        s = v.first;
        sCount = v.second;
      }
    }
    for (const auto &v : ends) {
      if (v.second > eCount) {
        e = v.first;
        eCount = v.second;
      }
    }
    if (e <= s) continue;
    PdxField f;
    f.type = pdx::kTypeAlpha;
    f.len = e - s + 1;
    f.start = s;
    f.end = e;
    f.ref_count = (uint32_t)c.size();
    out.push_back(f);
  }
}

std::vector<uint8_t> plainSampleRecords(const PdxRecover &recover, LLFile &file, uint32_t L) {
  std::vector<uint8_t> records;
  const uint32_t S = recover.blockSize();
  const uint32_t base = recover.blockRunStart();
  const uint32_t fileSize = file.GetSize32();
  // L + 6 <= S ensures that at least one record fits in a block.
  if (S == 0 || L == 0 || L + 6 > S || fileSize <= base) return records;
  const uint32_t blocks = (fileSize - base) / S;
  const uint32_t tried = std::min<uint32_t>(blocks, 64);
  if (tried == 0) return records;
  // Rounded up: 64 blocks give 7 records each, so the sample can slightly exceed 400.
  const uint32_t perBlock = (400 + tried - 1) / tried;
  for (int loose = 0; loose < 2; ++loose) {
    bool anyPassed = false;
    for (uint32_t t = 0; t < tried; ++t) {
      // Spreads the picks over the file: with 200 blocks and 64 tried, t = 1 reads block 3 and t =
      // 63 block 196.
      const uint32_t index = (uint32_t)((uint64_t)t * blocks / tried);
      std::vector<uint8_t> block(S, 0);
      file.Read(base + index * S, block.data(), S);  // a whole block: it ends inside the file
      const uint16_t next = le16(&block[0]), prev = le16(&block[2]), last = le16(&block[4]);
      // The loose test runs only when no tried block passed the strict one.
      const bool passes = loose ? (last >= 6 && last < S) : recover.checkDataHeader(next, prev, last);
      if (!passes) continue;
      anyPassed = true;
      // last is the offset of the last record's start after the header, so 0 means one record; the
      // cap by fit keeps reads inside the block.
      const uint32_t declared = last / L + 1;
      const uint32_t fit = (S - 6) / L;
      const uint32_t inside = std::min(declared, fit);
      const uint32_t take = std::min(inside, perBlock);
      for (uint32_t i = 0; i < take; ++i) {
        const uint32_t r = (uint32_t)((uint64_t)i * inside / take);
        const uint8_t *at = &block[6 + (size_t)r * L];
        records.insert(records.end(), at, at + L);
      }
    }
    if (anyPassed) break;
  }
  return records;
}

}  // namespace pdxtest
