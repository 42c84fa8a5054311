// libFuzzer target: the primary index writer on key fields and blocks drawn from the input, and
// the library's index reader on what it wrote. Nothing may crash, write or read outside a
// buffer or hang; a refusal says why and gives no bytes; an index written is read back whole:
// its key fields, and its bottom level the blocks given that hold records, in their order, with
// their counts and first keys; it is a header and whole blocks.
//
// Input: [version][block size][sort order][key field count][type, length byte per key field][blocks...],
// each block [step u16][records u16] and its first key's bytes (zeros once the input ends): its
// number the last one's plus 1 to 4, its records below 2048, each now and then a raw u16 after
// them. Types and block sizes are mostly ones the format has, now and then the raw byte.
//
//   fuzz_px_writer -max_len=65536 SEEDS/index
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PdxLayout.h"
#include "PdxPrimaryIndex.h"
#include "PdxWitness.h"

namespace {

class Draw {
 public:
  Draw(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u16() { return (uint32_t)byte() << 8 | byte(); }

 private:
  const uint8_t *data_;
  size_t size_, at_ = 0;
};

const uint8_t kVersions[] = {3, 4, 5, 7, 9, 10, 11, 12};
const uint8_t kBlockSizes[] = {1, 2, 3, 4, 8, 16, 32};
const uint8_t kTypes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x09, 0x14, 0x15, 0x16, 0x17, 0x18};
const size_t kMaxBlocks = 8192;

template <size_t N>
uint8_t pick(const uint8_t (&list)[N], uint8_t b) {
  return b >= 0xF8 ? b : list[b % N];
}

// A length byte the type allows, mostly.
uint8_t lengthFor(uint8_t type, uint8_t b) {
  const uint32_t fixed = pdx::fixedLength(type);
  if (b >= 0xFC || type == 0x17 || fixed == 0) return b;
  return (uint8_t)fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Draw in(data, size);
  PdxIndexHeaderFacts facts;
  facts.fileVersion = pick(kVersions, in.byte());
  facts.blockSizeCode = pick(kBlockSizes, in.byte());
  facts.sortOrder = in.byte();
  facts.tableName = "FUZZ.PX";
  std::vector<PdxKeyDescriptor> keys(1 + in.byte() % 4);
  for (PdxKeyDescriptor &k : keys) {
    k.type = pick(kTypes, in.byte());
    k.lengthByte = lengthFor(k.type, in.byte());
  }
  uint32_t keyLength = 0;
  for (const PdxKeyDescriptor &k : keys) keyLength += pdx::recordWidth(k.type, k.lengthByte);
  // Block numbers mostly rise by a step the input gives, so that long chains of distinct blocks
  // (and trees of several levels) are common; now and then a number or count is the raw value.
  std::vector<PdxIndexedBlock> blocks;
  uint32_t number = 0;
  while (in.more() && blocks.size() < kMaxBlocks) {
    PdxIndexedBlock b;
    const uint32_t step = in.u16(), records = in.u16();
    b.number = step >= 0xFF00 ? in.u16() : (number += 1 + step % 4);
    b.records = records >= 0xF000 ? in.u16() : records % 2048;
    for (uint32_t i = 0; i < keyLength; ++i) b.firstKey.push_back(in.byte());
    blocks.push_back(b);
  }

  const PdxPrimaryIndex index(facts, keys);
  std::vector<uint8_t> px;
  std::string why;
  if (!index.build(blocks, px, why)) {
    if (why.empty() || !px.empty()) pdxfuzz::broken("a refusal without a reason, or with bytes");
    return 0;
  }
  const uint32_t headerSize = (uint32_t)(px[2] | px[3] << 8);
  const size_t blockSize = (size_t)facts.blockSizeCode * 1024;
  if (headerSize > px.size() || (px.size() - headerSize) % blockSize != 0) pdxfuzz::broken("not a header and whole blocks");

  PdxSchemaWitness w;
  if (!pdxReadIndex(px.data(), (uint32_t)px.size(), w, why)) pdxfuzz::broken("an index written, refused: %s", why.c_str());
  if (w.kind != PdxSchemaWitness::Kind::PrimaryIndex || w.keyFieldCount != keys.size() || w.fields.size() != keys.size())
    pdxfuzz::broken("%u key fields written, %u read", (unsigned)keys.size(), (unsigned)w.fields.size());
  for (size_t i = 0; i < keys.size(); ++i)
    if (w.fields[i].type != keys[i].type || w.fields[i].lengthByte != keys[i].lengthByte)
      pdxfuzz::broken("key field %u read as another", (unsigned)i);
  size_t next = 0;
  for (const PdxIndexedBlock &b : blocks) {
    if (b.records == 0) continue;
    if (next >= w.blocks.size()) pdxfuzz::broken("block %u given, not read", (unsigned)b.number);
    const PdxSchemaWitness::BlockEntry &e = w.blocks[next++];
    if (e.block != b.number || e.records != b.records || e.firstKey != b.firstKey)
      pdxfuzz::broken("block %u of %u records given, block %u of %u read", (unsigned)b.number, (unsigned)b.records,
                      (unsigned)e.block, (unsigned)e.records);
  }
  if (next != w.blocks.size()) pdxfuzz::broken("%u blocks read, %u given", (unsigned)w.blocks.size(), (unsigned)next);
  return 0;
}
