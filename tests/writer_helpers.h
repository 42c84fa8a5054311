// Helpers of the writer and manager tests: a reader of written tables that checks the chain as a
// reader of the format would walk it, and a capture of the log into a scratch file.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TableChecks.h"
#include "TestSupport.h"
#include "logger.h"

namespace writertest {

using pdxtest::Bytes;

inline uint32_t le16(const Bytes &b, size_t off) { return off + 2 <= b.size() ? b[off] | (b[off + 1] << 8) : 0xFFFFFFFFu; }
inline uint32_t le32(const Bytes &b, size_t off) {
  return off + 4 <= b.size() ? le16(b, off) | (le16(b, off + 2) << 16) : 0xFFFFFFFFu;
}
inline void put16(Bytes &b, size_t off, uint32_t v) {
  b[off] = (uint8_t)v;
  b[off + 1] = (uint8_t)(v >> 8);
}

struct Block {
  uint32_t number, next, prev, lastRecordOffset;
  std::vector<Bytes> records;  // as declared by lastRecordOffset
  bool zeroTail;               // every byte after the declared records is zero
};

// A written table, read back by its header alone: every count cross-checked by the caller.
struct Table {
  Bytes bytes;
  uint32_t recordSize = 0, headerSize = 0, blockSize = 0, recordCount = 0, fileBlocks = 0;
  uint32_t firstBlock = 0, lastBlock = 0, blocksInUse = 0, maxBlocks = 0, fieldCount = 0;
  std::vector<Block> blocks;  // in chain order from firstBlock
  std::vector<Bytes> records() const {
    std::vector<Bytes> all;
    for (const Block &b : blocks) all.insert(all.end(), b.records.begin(), b.records.end());
    return all;
  }
};

inline Table readTable(const std::string &path) {
  Table t;
  t.bytes = pdxtest::readFile(path);
  const Bytes &b = t.bytes;
  t.recordSize = le16(b, 0x00);
  t.headerSize = le16(b, 0x02);
  t.blockSize = b.size() > 5 ? b[5] * 1024u : 0;
  t.recordCount = le32(b, 0x06);
  t.blocksInUse = le16(b, 0x0A);
  t.fileBlocks = le16(b, 0x0C);
  t.firstBlock = le16(b, 0x0E);
  t.lastBlock = le16(b, 0x10);
  t.fieldCount = le16(b, 0x21);
  t.maxBlocks = le16(b, 0x3A);
  uint32_t n = t.firstBlock;
  for (uint32_t steps = 0; n != 0 && steps <= t.fileBlocks && t.blockSize && t.recordSize; ++steps) {
    const size_t at = t.headerSize + (size_t)(n - 1) * t.blockSize;
    if (at + t.blockSize > b.size()) {
      ADD_FAILURE() << "block " << n << " lies past the end of the file";
      break;
    }
    Block blk{n, le16(b, at), le16(b, at + 2), le16(b, at + 4), {}, true};
    const uint32_t count = blk.lastRecordOffset / t.recordSize + 1;
    for (uint32_t i = 0; i < count && 6 + (i + 1) * t.recordSize <= t.blockSize; ++i) {
      const size_t r = at + 6 + (size_t)i * t.recordSize;
      blk.records.push_back(Bytes(b.begin() + r, b.begin() + r + t.recordSize));
    }
    for (size_t i = at + 6 + (size_t)count * t.recordSize; i < at + t.blockSize; ++i) {
      if (b[i] != 0) blk.zeroTail = false;
    }
    t.blocks.push_back(blk);
    n = blk.next;
  }
  return t;
}

// Checks what any reader relies on, through the tests' independent reader.
inline void expectConsistent(const Table &t) { pdxtest::expectConsistentTable(t.bytes, t.records().size()); }

// Sends the process-wide log to a file for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(const std::string &path) : path_(path) {
    gLog().SwitchLogFile(path_.c_str());
    gLog().Enable();
    gLog().Info(kMarker);
  }
  ~LogCapture() { gLog().SwitchLogFile(""); }
  // What was logged since the capture began (the first switch of a process also carries over
  // everything logged before it).
  std::string text() const {
    const std::string all = pdxtest::readText(path_);
    const size_t at = all.rfind(kMarker);
    return at == std::string::npos ? all : all.substr(all.find('\n', at) + 1);
  }
  // Lines of the log that contain needle, in order.
  std::vector<std::string> lines(const std::string &needle) const {
    std::vector<std::string> out;
    const std::string all = text();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      if (line.find(needle) != std::string::npos) out.push_back(line);
      pos = end + 1;
    }
    return out;
  }

 private:
  static constexpr const char *kMarker = "writertest: log capture begins";
  std::string path_;
};

}  // namespace writertest
