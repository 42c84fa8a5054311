// libFuzzer target: arbitrary bytes as a primary or secondary index. Nothing may crash, read
// outside the bytes or hang; what is read keeps the promises of an index: typed fields, a
// primary index's key fields as many as it says, its data blocks each once, none numbered 0 or
// counting no record, and no more of them than the bytes can hold entries.
//
//   fuzz_index -max_len=65536 SEEDS/index
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

#include "FuzzSupport.h"
#include "PdxWitness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PdxSchemaWitness w;
  std::string why;
  if (!pdxReadIndex(data, (uint32_t)size, w, why)) {
    if (why.empty()) pdxfuzz::broken("an index refused without a reason");
    return 0;
  }
  if (!w.typed || w.fields.empty()) pdxfuzz::broken("an index without typed fields");
  if (w.kind == PdxSchemaWitness::Kind::PrimaryIndex) {
    if (!w.prefix || !w.hasKeyFieldCount || w.keyFieldCount != w.fields.size())
      pdxfuzz::broken("%u key fields, %u read", (unsigned)w.keyFieldCount, (unsigned)w.fields.size());
  } else if (w.kind != PdxSchemaWitness::Kind::SecondaryIndex || w.fields.size() != 1 || !w.blocks.empty()) {
    pdxfuzz::broken("a secondary index of %u fields", (unsigned)w.fields.size());
  }
  // An entry takes at least 7 bytes: a key byte and three numbers.
  if (w.blocks.size() > size / 7) pdxfuzz::broken("%u blocks from %u bytes", (unsigned)w.blocks.size(), (unsigned)size);
  std::set<uint16_t> seen;
  for (const PdxSchemaWitness::BlockEntry &e : w.blocks) {
    if (e.block == 0 || e.records == 0) pdxfuzz::broken("block %u of %u records", e.block, e.records);
    if (!seen.insert(e.block).second) pdxfuzz::broken("block %u twice", e.block);
  }
  return 0;
}
