#include "PlainRecovery.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <vector>

#include "LLFile.h"
#include "PdxLayout.h"
#include "PdxRecord.h"
#include "PdxValues.h"

namespace pdxtest {

namespace {

const uint32_t kBlockSizes[] = {1024, 2048, 3072, 4096, 8192, 16384, 32768};

bool within4(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 4; }

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

}  // namespace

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
        if ((uint64_t)(F - 1) * S > (uint64_t)o + 2048) F = 1;
        const uint32_t maxBlock = nb + F - 1;
        uint32_t hits = 0, free = 0, even = 0, odd = 0;
        uint32_t k = 0;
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
        if (hits == 0 || free >= nb || 2ull * hits <= nb - free) continue;
        if (!PdxRecover::checkBlockheader(window, o, o, maxBlock, S, n, F, minOffset)) continue;
        if (nb >= 2 && 4ull * std::min(even, odd) < std::max(even, odd)) continue;
        PlainBlockRun found;
        found.blockSize = S;
        found.runStart = o;
        found.blockCount = nb;
        found.firstNumber = F;
        found.minLastOffset = minOffset;
        if (nb == 1 && o != 0) {
          if (!singleFound) single = found;
          singleFound = true;
          continue;
        }
        return found;
      }
    }
  }
  return single;
}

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
    for (const PdxField &e : windows.back()) order.push_back(e);
    for (size_t k = 0; k + 1 < windows.size(); ++k) {
      for (const PdxField &e : windows[k]) order.push_back(e);
    }
  }
  for (const PdxField &e : order) {
    bool joined = false;
    for (PdxFieldList &c : clusters) {
      const PdxField &seed = c.front();
      if (within4(seed.start, e.start) && within4(seed.end, e.end) && e.start <= seed.end && seed.start <= e.end) {
        c.push_back(e);
        joined = true;
        break;
      }
    }
    if (!joined) clusters.push_back(PdxFieldList(1, e));
  }
  for (const PdxFieldList &c : clusters) {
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

namespace {

typedef std::vector<uint8_t> RecordBytes;

// The records that field type inference samples for length L, read from the file: up to 64
// blocks spread evenly over the whole blocks from the run's start to the end of the file, those
// that pass checkDataHeader, or when none does those whose last-record offset lies inside the
// block; from each, up to its share of 400 records spread evenly over the records it declares.
std::vector<RecordBytes> sampledRecords(const PdxRecover &recover, LLFile &file, uint32_t L) {
  std::vector<RecordBytes> records;
  const uint32_t S = recover.blockSize();
  const uint32_t base = recover.blockRunStart();
  const uint32_t fileSize = file.GetSize32();
  if (S == 0 || L == 0 || L + 6 > S || fileSize <= base) return records;
  const uint32_t blocks = (fileSize - base) / S;
  const uint32_t tried = std::min<uint32_t>(blocks, 64);
  if (tried == 0) return records;
  const uint32_t perBlock = (400 + tried - 1) / tried;
  for (int loose = 0; loose < 2; ++loose) {
    bool anyPassed = false;
    for (uint32_t t = 0; t < tried; ++t) {
      const uint32_t index = (uint32_t)((uint64_t)t * blocks / tried);
      std::vector<uint8_t> block(S, 0);
      file.Read(base + index * S, block.data(), S);  // a whole block: it ends inside the file
      const uint16_t next = le16(&block[0]), prev = le16(&block[2]), last = le16(&block[4]);
      const bool passes = loose ? (last >= 6 && last < S) : recover.checkDataHeader(next, prev, last);
      if (!passes) continue;
      anyPassed = true;
      const uint32_t declared = last / L + 1;
      const uint32_t fit = (S - 6) / L;
      const uint32_t inside = std::min(declared, fit);
      const uint32_t take = std::min(inside, perBlock);
      for (uint32_t i = 0; i < take; ++i) {
        const uint32_t r = (uint32_t)((uint64_t)i * inside / take);
        const uint8_t *at = &block[6 + (size_t)r * L];
        records.push_back(RecordBytes(at, at + L));
      }
    }
    if (anyPassed) break;
  }
  return records;
}

uint32_t typeSize(uint32_t type) {
  switch (type) {
    case pdx::kTypeDate: case pdx::kTypeTime: case pdx::kTypeLong: return 4;
    case pdx::kTypeLogical: return 1;
    case pdx::kTypeNumber: return 8;
    case pdx::kTypeShort: return 2;
    default: return 0;
  }
}

// The bytes from start to start + size - 1 (in the fields' convention, record offset + 6) are
// none of them a byte of a field of the list.
bool freeOfFields(uint32_t start, uint32_t size, const PdxFieldList &fields) {
  for (const PdxField &f : fields) {
    for (uint64_t b = start; b < (uint64_t)start + size; ++b) {
      if (b >= f.start && b < (uint64_t)f.start + f.len) return false;
    }
  }
  return true;
}

bool isBlank(const uint8_t *v, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (v[i] != 0) return false;
  }
  return true;
}

bool textBytesOnly(const uint8_t *v, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (v[i] != 0 && (v[i] < 32 || v[i] > 127)) return false;
  }
  return true;
}

bool smallShortHigh(uint8_t b) { return b >= 0x70 && b <= 0x8F; }

// The type's test, over the values of one candidate field in the sampled records.
bool candidateHolds(uint32_t type, uint32_t off, uint32_t L, const std::vector<RecordBytes> &records) {
  const uint32_t size = typeSize(type);
  const uint32_t count = (uint32_t)records.size();
  const uint32_t needed = std::max<uint32_t>(3, (count + 9) / 10);
  uint32_t nonBlank = 0;
  bool everyValuePasses = true;
  bool everyFollowedByZero = true;  // logical: every value followed by a zero byte
  bool everyTwoSmallShorts = true;  // long: bytes 0 and 2 are both high bytes of small shorts
  bool everyTextBytes = true;       // long, short: every byte a letter or zero
  for (const RecordBytes &record : records) {
    const uint8_t *v = record.data() + off;
    if (isBlank(v, size)) continue;
    ++nonBlank;
    bool passes = true;
    switch (type) {
      case pdx::kTypeDate: passes = isValidDate(PdxRecord::decodeLong(v, false)); break;
      case pdx::kTypeTime: {
        const uint32_t t = PdxRecord::decodeLong(v, false);
        passes = t <= 86399000u && t % 1000 == 0;
        break;
      }
      case pdx::kTypeLogical:
        passes = v[0] == 0x80 || v[0] == 0x81;
        if (off + 1 < L && v[1] != 0) everyFollowedByZero = false;
        break;
      case pdx::kTypeNumber: {
        const double d = PdxRecord::decodeNumber(v);
        passes = isValidNumber(d) && (d == 0.0 || fabs(d) >= 1e-30);
        break;
      }
      case pdx::kTypeLong:
        if (v[0] == 0 && v[1] == 0) passes = false;
        if (!(smallShortHigh(v[0]) && smallShortHigh(v[2]))) everyTwoSmallShorts = false;
        if (!textBytesOnly(v, size)) everyTextBytes = false;
        break;
      case pdx::kTypeShort:
        if (!textBytesOnly(v, size)) everyTextBytes = false;
        break;
      default: break;
    }
    if (!passes) everyValuePasses = false;
  }
  if (!everyValuePasses || nonBlank < needed) return false;
  if (type == pdx::kTypeLogical && off + 1 < L && everyFollowedByZero) return false;
  if (type == pdx::kTypeLong && everyTwoSmallShorts) return false;
  if ((type == pdx::kTypeLong || type == pdx::kTypeShort) && everyTextBytes) return false;
  return true;
}

}  // namespace

void plainGuessFieldTypes(const PdxRecover &recover, LLFile &file, uint32_t L, PdxFieldList &fields) {
  const uint32_t types[] = {pdx::kTypeDate, pdx::kTypeTime, pdx::kTypeLogical,
                            pdx::kTypeNumber, pdx::kTypeLong, pdx::kTypeShort};
  for (uint32_t type : types) {
    const uint32_t size = typeSize(type);
    for (uint32_t off = 0; off + size <= L; ++off) {
      if (!freeOfFields(off + 6, size, fields)) continue;
      const std::vector<RecordBytes> records = sampledRecords(recover, file, L);
      if (!candidateHolds(type, off, L, records)) continue;
      PdxField f;
      f.type = type;
      f.len = size;
      f.start = off + 6;
      f.end = off + 6 + size - 1;
      f.ref_count = 0;
      fields.push_back(f);
    }
  }
}

}  // namespace pdxtest
