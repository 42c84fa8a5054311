// A reader of table files of its own, for the end-to-end tests: it shares no code with the
// library, so that it can judge what the library wrote. It reads the header and the field
// descriptors, walks the block chain from the header's first block (bounded, never past the
// file) and copies out every record that the chain's blocks declare and that lies wholly
// inside its block and inside the file. The value tests below restate, independently, which
// stored values a sound record may hold.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace pdxtest {

struct WalkedField {
  uint8_t type = 0;
  uint8_t lenByte = 0;  // the descriptor's length byte (a BCD field's precision)
  uint32_t width = 0;   // bytes the field takes in a record
  std::string name;
};

struct WalkedTable {
  std::string error;  // empty when the header could be read
  uint8_t version = 0;
  uint16_t recordSize = 0;
  uint16_t headerSize = 0;
  uint8_t blockSizeCode = 0;
  uint32_t headerRecords = 0;
  uint16_t blocksInUse = 0, fileBlocks = 0, firstBlock = 0, lastBlock = 0, maxBlocks = 0;
  std::vector<WalkedField> fields;
  std::vector<uint16_t> chain;        // block numbers in chain order
  std::vector<uint32_t> declared;     // records each chain block declares
  std::vector<uint32_t> held;         // records of each chain block that lie inside block and file
  std::vector<uint16_t> prevLinks;    // each chain block's prevBlock
  std::vector<bool> zeroTails;        // each chain block is zero after its records, to its end
  std::vector<Bytes> records;         // in chain order
  bool loops = false;                 // the chain leads back to a block already walked
  bool beyondFileBlocks = false;      // a next number above fileBlocks ended the walk
  uint32_t cutOff = 0;                // declared records that lie past the end of the file

  uint32_t blockSize() const { return (uint32_t)blockSizeCode * 1024; }
};

inline uint16_t walkLe16(const Bytes &b, size_t off) {
  return off + 2 <= b.size() ? (uint16_t)(b[off] | (b[off + 1] << 8)) : 0;
}
inline uint32_t walkLe32(const Bytes &b, size_t off) {
  return (uint32_t)walkLe16(b, off) | ((uint32_t)walkLe16(b, off + 2) << 16);
}

// Width of a field in a record: a BCD field takes 17 bytes whatever its length byte says.
inline uint32_t walkWidth(uint8_t type, uint8_t lenByte) { return type == 0x17 ? 17u : lenByte; }

// startBlock 0 walks from the header's firstBlock.
inline WalkedTable walkTable(const Bytes &file, uint16_t startBlock = 0) {
  WalkedTable t;
  if (file.size() < 0x58) {
    t.error = "shorter than a header";
    return t;
  }
  t.recordSize = walkLe16(file, 0x00);
  t.headerSize = walkLe16(file, 0x02);
  t.blockSizeCode = file[0x05];
  t.headerRecords = walkLe32(file, 0x06);
  t.blocksInUse = walkLe16(file, 0x0A);
  t.fileBlocks = walkLe16(file, 0x0C);
  t.firstBlock = walkLe16(file, 0x0E);
  t.lastBlock = walkLe16(file, 0x10);
  t.maxBlocks = walkLe16(file, 0x3A);
  t.version = file[0x39];
  const uint16_t n = walkLe16(file, 0x21);
  const bool old = t.version == 3 || t.version == 4;
  const size_t desc = old ? 0x58 : 0x78;
  const size_t headerEnd = std::min<size_t>(t.headerSize, file.size());
  if (desc + 2u * n > headerEnd) {
    t.error = "field descriptors do not fit the header";
    return t;
  }
  for (uint16_t i = 0; i < n; ++i) {
    WalkedField f;
    f.type = file[desc + 2 * i];
    f.lenByte = file[desc + 2 * i + 1];
    f.width = walkWidth(f.type, f.lenByte);
    t.fields.push_back(f);
  }
  size_t p = desc + 2u * n + 4 + 4u * n + (t.version == 12 ? 261 : 79);
  for (WalkedField &f : t.fields) {
    while (p < headerEnd && file[p] != 0) f.name.push_back((char)file[p++]);
    ++p;
  }
  if (t.blockSizeCode == 0 || t.recordSize == 0) {
    t.error = "no block size or no record size";
    return t;
  }
  const uint32_t bs = t.blockSize();
  std::set<uint16_t> seen;
  uint16_t b = startBlock ? startBlock : t.firstBlock;
  while (b != 0) {
    if (b > t.fileBlocks) {
      t.beyondFileBlocks = true;
      break;
    }
    if (!seen.insert(b).second) {
      t.loops = true;
      break;
    }
    const size_t base = (size_t)t.headerSize + (size_t)(b - 1) * bs;
    if (base + 6 > file.size()) {
      t.chain.push_back(b);
      t.declared.push_back(0);
      t.held.push_back(0);
      t.prevLinks.push_back(0);
      t.zeroTails.push_back(false);
      break;
    }
    const uint16_t next = walkLe16(file, base);
    const uint16_t lro = walkLe16(file, base + 4);
    uint32_t declared = lro < bs ? lro / t.recordSize + 1u : 0u;
    uint32_t held = 0;
    for (uint32_t i = 0; i < declared; ++i) {
      const size_t start = base + 6 + (size_t)i * t.recordSize;
      if (6 + (size_t)(i + 1) * t.recordSize > bs) break;  // does not end inside its block
      if (start + t.recordSize > file.size()) {
        t.cutOff += declared - i;
        break;
      }
      t.records.push_back(Bytes(file.begin() + start, file.begin() + start + t.recordSize));
      ++held;
    }
    t.chain.push_back(b);
    t.declared.push_back(declared);
    t.held.push_back(held);
    t.prevLinks.push_back(walkLe16(file, base + 2));
    const size_t end = std::min(base + bs, file.size());
    bool zero = true;
    for (size_t i = base + 6 + (size_t)held * t.recordSize; i < end; ++i) zero = zero && file[i] == 0;
    t.zeroTails.push_back(zero);
    b = next;
  }
  return t;
}

// Whether a field's values live in the memo file (memo, blob, formatted memo, OLE, graphic).
inline bool walkHoldsMemo(uint8_t type) { return type >= 0x0C && type <= 0x10; }

// The records with each memo field's 10-byte leader zeroed: the leaders of a repaired table point
// into its memo file written anew, so records compare by the rest.
inline std::vector<Bytes> walkWithoutMemoLeaders(const std::vector<WalkedField> &fields, std::vector<Bytes> records) {
  size_t offset = 0;
  for (const WalkedField &f : fields) {
    const size_t end = offset + f.width;
    if (walkHoldsMemo(f.type) && f.width >= 10)
      for (Bytes &r : records)
        if (end <= r.size()) std::fill(r.begin() + (end - 10), r.begin() + end, 0);
    offset = end;
  }
  return records;
}

inline uint32_t walkBe32(const uint8_t *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// The value tests of a sound record: dates from 1 Jan of year 1 to 31 Dec 9999 (or blank; with
// strictDates from 1 Jan 1500 to 31 Dec 2500), times up to 23:59:59.000 (or blank), logical bytes
// 0x00, 0x80 and 0x81, and numbers within +-1e100 (a blank number passes).
inline bool walkNumberSound(const uint8_t *p) {
  uint64_t bits = 0;
  bool blank = true;
  for (int i = 0; i < 8; ++i) {
    bits = (bits << 8) | p[i];
    blank = blank && p[i] == 0;
  }
  if (blank) return true;
  bits = (bits & 0x8000000000000000ull) ? (bits ^ 0x8000000000000000ull) : ~bits;
  double v;
  memcpy(&v, &bits, sizeof v);
  return v >= -1e100 && v <= 1e100;
}

inline bool walkRecordSound(const std::vector<WalkedField> &fields, const Bytes &record, bool strictDates = false) {
  const uint32_t firstDay = strictDates ? 547499u : 1u, lastDay = strictDates ? 913106u : 3652059u;
  size_t off = 0;
  for (const WalkedField &f : fields) {
    if (off + f.width > record.size()) return true;  // not inside the record: not tested
    const uint8_t *p = record.data() + off;
    switch (f.type) {
      case 0x02: {
        if (f.width != 4) break;
        uint32_t d = walkBe32(p) ^ 0x80000000u;
        if (d != 0x80000000u && (d < firstDay || d > lastDay)) return false;
        break;
      }
      case 0x14: {
        if (f.width != 4) break;
        uint32_t t = walkBe32(p) ^ 0x80000000u;
        if (t != 0x80000000u && t > 86399000u) return false;
        break;
      }
      case 0x09:
        if (f.width == 1 && p[0] != 0x00 && p[0] != 0x80 && p[0] != 0x81) return false;
        break;
      case 0x06:
        if (f.width == 8 && !walkNumberSound(p)) return false;
        break;
      default:
        break;
    }
    off += f.width;
  }
  return true;
}

}  // namespace pdxtest
