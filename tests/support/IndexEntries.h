// What a primary index names, as the library's index reader reads it: each data block with its
// record count and first key, for tests that hold an index against what it should name.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PdxWitness.h"
#include "TestSupport.h"

namespace pdxtest {

struct IndexEntry {
  uint32_t block, records;
  Bytes key;
  bool operator==(const IndexEntry &o) const { return block == o.block && records == o.records && key == o.key; }
};
inline std::ostream &operator<<(std::ostream &os, const IndexEntry &n) {
  return os << "block " << n.block << " of " << n.records;
}

// The library's reader of an index, on a copy of exactly these bytes.
inline bool readIndex(const Bytes &bytes, PdxSchemaWitness &w, std::string &why) {
  std::unique_ptr<uint8_t[]> own(new uint8_t[bytes.size() + 1]);
  std::copy(bytes.begin(), bytes.end(), own.get());
  return pdxReadIndex(own.get(), (uint32_t)bytes.size(), w, why);
}

inline std::vector<IndexEntry> entriesOf(const PdxSchemaWitness &w) {
  std::vector<IndexEntry> out;
  for (const PdxSchemaWitness::BlockEntry &e : w.blocks) out.push_back({e.block, e.records, e.firstKey});
  return out;
}

}  // namespace pdxtest
