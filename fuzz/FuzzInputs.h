// The input formats of the fuzz targets, shared by the targets and by the seed maker
// (tools/make-corpus), so that every seed means to its target what its maker meant.
//
//   fuzz_repair, fuzz_pass1     the bytes are the table, or the scan window, as they are
//   fuzz_filerecover            the table, then optionally "\n==MB==\n" and the memo file, and
//                               "\n==VAL==\n" and the validity-check file, in either order
//   fuzz_pass2, fuzz_pass3      a block run (Geometry: 4 bytes), then the scan window (whose last
//                               bytes also give fuzz_pass3's layout reading its length and hints)
//   fuzz_pass3_layout           a recipe (Recipe: 5 bytes), then the value bytes the table's
//                               records are drawn from
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace pdxfuzz {

// --- A table with its siblings -------------------------------------------------------------

const char kMemoMark[] = "\n==MB==\n";
const char kValMark[] = "\n==VAL==\n";

struct TableWithSiblings {
  std::vector<uint8_t> table, memo, val;
  bool hasMemo = false, hasVal = false;
};

inline size_t findMark(const uint8_t *data, size_t size, const char *mark) {
  const size_t n = strlen(mark);
  for (size_t i = 0; i + n <= size; ++i)
    if (memcmp(data + i, mark, n) == 0) return i;
  return size;
}

inline TableWithSiblings splitSiblings(const uint8_t *data, size_t size) {
  TableWithSiblings out;
  const size_t memo = findMark(data, size, kMemoMark), val = findMark(data, size, kValMark);
  const size_t tableEnd = memo < val ? memo : val;
  out.table.assign(data, data + tableEnd);
  if (memo < size) {
    const size_t from = memo + strlen(kMemoMark), to = val > memo ? val : size;
    out.hasMemo = true;
    out.memo.assign(data + from, data + (to > from ? to : from));
  }
  if (val < size) {
    const size_t from = val + strlen(kValMark), to = memo > val ? memo : size;
    out.hasVal = true;
    out.val.assign(data + from, data + (to > from ? to : from));
  }
  return out;
}

inline std::vector<uint8_t> joinSiblings(const TableWithSiblings &t) {
  std::vector<uint8_t> out = t.table;
  if (t.hasMemo) {
    out.insert(out.end(), kMemoMark, kMemoMark + strlen(kMemoMark));
    out.insert(out.end(), t.memo.begin(), t.memo.end());
  }
  if (t.hasVal) {
    out.insert(out.end(), kValMark, kValMark + strlen(kValMark));
    out.insert(out.end(), t.val.begin(), t.val.end());
  }
  return out;
}

// --- A block run, as pass 1 leaves it ---------------------------------------------------------

const uint32_t kBlockSizes[] = {1024, 2048, 3072, 4096, 8192, 16384, 32768};
const size_t kBlockSizeCount = sizeof kBlockSizes / sizeof kBlockSizes[0];
const size_t kGeometrySize = 4;

// byte 0: the block size (an index into kBlockSizes, taken modulo their count); bytes 1-2: the
// run's first block as a window position (little-endian, taken modulo the window's length);
// byte 3: the number of that block, less one.
struct Geometry {
  uint32_t blockSize = 0, runStart = 0, firstNumber = 1;
};

inline void putGeometry(std::vector<uint8_t> &out, size_t sizeIndex, uint32_t runStart, uint32_t firstNumber) {
  out.push_back((uint8_t)sizeIndex);
  out.push_back((uint8_t)runStart);
  out.push_back((uint8_t)(runStart >> 8));
  out.push_back((uint8_t)(firstNumber - 1));
}

// False when the bytes give no run that pass 1 could have found: none without a whole block, and
// none whose blocks before it would not fit the file before it.
inline bool readGeometry(const uint8_t *data, size_t size, Geometry &g, const uint8_t *&window, uint32_t &n) {
  if (size < kGeometrySize) return false;
  window = data + kGeometrySize;
  n = (uint32_t)(size - kGeometrySize);
  if (n == 0) return false;
  g.blockSize = kBlockSizes[data[0] % kBlockSizeCount];
  g.runStart = (uint32_t)(data[1] | (data[2] << 8)) % n;
  g.firstNumber = (uint32_t)data[3] + 1;
  const uint32_t headerImage = 2048;
  if ((n - g.runStart) / g.blockSize == 0) return false;
  if ((uint64_t)(g.firstNumber - 1) * g.blockSize > (uint64_t)g.runStart + headerImage) return false;
  return true;
}

// --- A table from a real record layout --------------------------------------------------------

// Record layouts of real tables (type:length of each field, as their descriptors give them).
const char *const kRealLayouts[] = {
    "01:4,01:15,01:15,01:30,01:15,01:2,01:10,01:12,01:20,05:8,01:240,01:1",
    "02:4,01:4,06:8,01:5,01:30,05:8,01:9,01:15,02:4",
    "01:3,01:3,01:20,01:21,01:4,01:55",
    "01:2,01:14,01:3,01:3",
    "01:10,01:7,01:10,01:50,02:4,06:8,06:8,01:30,01:1,01:20,01:2,01:20,01:21,01:9,01:7,01:30,01:30,01:7,01:3",
    "06:8,01:15,01:30,01:40,06:8,06:8,0c:60,10:10",
    "01:4,01:5,01:1,0c:130",
    "01:3,01:4,01:30,01:30,01:1,01:3,01:2,06:8,06:8",
    "01:5,01:2,01:25",
    "06:8,06:8,01:30,06:8,06:8,05:8,05:8",
    "06:8,01:30,01:30,01:30,01:15,01:20,01:10,01:20,01:15,01:15,06:8,01:20,15:8",
    "06:8,06:8,15:8,15:8,04:4,01:20,01:30,01:30,01:15,01:20,01:10,01:20,01:15,01:7,01:15,01:6,01:7,05:8,06:8,05:8,05:8",
    "06:8,06:8,06:8,04:4,06:8",
    "16:4,04:4,01:30,02:4,14:4,0c:110,05:8,10:10",
    "16:4,04:4,04:4,04:4,05:8,01:10,01:20,02:4,0c:40,02:4,09:1",
    "16:4,04:4,04:4,04:4,04:4,01:10,01:25,01:6,01:6,01:6,01:10,04:4,04:4,04:4,04:4,04:4,04:4,04:4,01:20,15:8",
    "01:40,03:2,04:4,06:8,05:8,09:1,02:4,14:4,15:8,0c:60,0e:70,10:10,17:20",
    "16:4,01:5,06:8,05:8,03:2,04:4,17:2,02:4,14:4,15:8,09:1,18:5,0d:10,0c:11",
    "04:4,01:25,01:2,01:5",
    "04:4,02:4,06:8,05:8",
    "06:8,06:8,06:8,06:8,06:8,06:8,01:4,09:1,09:1",
    "01:8,01:10,01:60,04:4,01:1,03:2,01:1,03:2,01:10,01:10,06:8,01:1,06:8,01:10,01:30,01:10,03:2,01:10,06:8,01:1",
};
const size_t kRealLayoutCount = sizeof kRealLayouts / sizeof kRealLayouts[0];

struct LayoutField {
  uint8_t type, len;  // the descriptor (a BCD field's precision as its length)
};

inline std::vector<LayoutField> parseLayout(const char *text) {
  std::vector<LayoutField> out;
  const std::string s(text);
  for (size_t at = 0; at < s.size();) {
    size_t comma = s.find(',', at);
    if (comma == std::string::npos) comma = s.size();
    const std::string item = s.substr(at, comma - at);
    const size_t colon = item.find(':');
    out.push_back(LayoutField{(uint8_t)strtoul(item.substr(0, colon).c_str(), nullptr, 16),
                              (uint8_t)strtoul(item.substr(colon + 1).c_str(), nullptr, 10)});
    at = comma + 1;
  }
  return out;
}

// What the header says about the layout.
enum HeaderMode : uint8_t {
  kHeaderZeroed = 0,         // nothing: the passes rebuild everything
  kHeaderRecordSizeOff = 1,  // the descriptors, with a record size one too large
  kHeaderNoFields = 2,       // the record size and the block size code, no descriptors
  kHeaderModeCount = 3,
};

// What happens to the table after it is built.
enum Damage : uint8_t {
  kNoDamage = 0,
  kZeroBlock = 1,   // one block all zeros
  kCutMidBlock = 2, // the file ends in the middle of its last block
  kLoopChain = 3,   // the last block links back to the first
  kNoiseBlock = 4,  // one block overwritten with the value bytes
  kDamageCount = 5,
};

const size_t kRecipeSize = 5;

// byte 0: the layout (an index into kRealLayouts, modulo their count); byte 1: the block size
// (low 3 bits, modulo kBlockSizeCount), the header mode (bits 3-4, modulo kHeaderModeCount) and
// whether blocks are filled to the last record that fits (bit 5); bytes 2-3: the number of
// records (little-endian); byte 4: the damage (modulo kDamageCount) and the block it strikes
// (the high bits).
struct Recipe {
  size_t layout = 0, blockSizeIndex = 0;
  HeaderMode header = kHeaderZeroed;
  bool fullBlocks = true;
  uint32_t records = 0;
  Damage damage = kNoDamage;
  uint32_t damagedBlock = 0;
};

inline void putRecipe(std::vector<uint8_t> &out, const Recipe &r) {
  out.push_back((uint8_t)r.layout);
  out.push_back((uint8_t)(r.blockSizeIndex | (r.header << 3) | (r.fullBlocks ? 0 : 0x20)));
  out.push_back((uint8_t)r.records);
  out.push_back((uint8_t)(r.records >> 8));
  out.push_back((uint8_t)(r.damage | (r.damagedBlock << 3)));
}

inline bool readRecipe(const uint8_t *data, size_t size, Recipe &r) {
  if (size < kRecipeSize) return false;
  r.layout = data[0] % kRealLayoutCount;
  r.blockSizeIndex = (data[1] & 7) % kBlockSizeCount;
  r.header = (HeaderMode)(((data[1] >> 3) & 3) % kHeaderModeCount);
  r.fullBlocks = (data[1] & 0x20) == 0;
  r.records = (uint32_t)(data[2] | (data[3] << 8));
  r.damage = (Damage)((data[4] & 7) % kDamageCount);
  r.damagedBlock = data[4] >> 3;
  return true;
}

}  // namespace pdxfuzz
