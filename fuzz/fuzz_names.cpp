// libFuzzer target: arbitrary bytes as a table header whose names area is looked for. Nothing
// may crash, read outside the bytes or hang; what is read keeps the promises of a names area:
// 1 to 255 fields; a whole area's names none empty, a partial one's (the end of an area whose
// start is lost) with every ID given; no name longer than 25 bytes or holding a control byte,
// IDs all given and distinct or none, a key field count no larger than the field count.
//
//   fuzz_names -max_len=65536 SEEDS/names
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

#include "FuzzSupport.h"
#include "PdxWitness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PdxSchemaWitness w;
  std::string why;
  if (!pdxReadNamesArea(data, (uint32_t)size, w, why)) {
    if (why.empty()) pdxfuzz::broken("a names area refused without a reason");
    return 0;
  }
  if (w.fields.empty() || w.fields.size() > 255) pdxfuzz::broken("%u names", (unsigned)w.fields.size());
  std::set<uint16_t> ids;
  for (const PdxWitnessField &f : w.fields) {
    if ((w.named && f.name.empty()) || f.name.size() > 25) pdxfuzz::broken("a name of %u bytes", (unsigned)f.name.size());
    if (!w.named && f.id == 0) pdxfuzz::broken("a partial names area without an ID");
    for (unsigned char c : f.name)
      if (c < 0x20 || c == 0x7F) pdxfuzz::broken("a control byte in a name");
    if (f.id) ids.insert(f.id);
  }
  if (!ids.empty() && ids.size() != w.fields.size()) pdxfuzz::broken("IDs given for some fields or twice");
  if (w.hasKeyFieldCount && (w.keyFieldCount == 0 || w.keyFieldCount > w.fields.size()))
    pdxfuzz::broken("%u key fields of %u", (unsigned)w.keyFieldCount, (unsigned)w.fields.size());
  return 0;
}
