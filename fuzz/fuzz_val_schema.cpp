// libFuzzer target: arbitrary bytes as a validity-check file read as a witness of its table's
// structure. Nothing may crash, read outside the bytes, hang or leak; a refusal says why, and a
// schema given is whole: every field with a type word a field can have, a name and an ID of its
// own, exactly the entries the file's reader finds in its field table.
//
//   fuzz_val_schema -max_len=65536 SEEDS/val
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>

#include "FuzzSupport.h"
#include "PdxLayout.h"
#include "PdxVALRecover.h"
#include "PdxWitness.h"
#include "logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = (gLog().Disable(), true);
  (void)quiet;
  if (size > 0xFFFFFFFFu) return 0;
  PdxSchemaWitness w;
  std::string why;
  if (!pdxReadValSchema(data, (uint32_t)size, w, why)) {
    if (why.empty()) pdxfuzz::broken("a refusal without a reason");
    if (!w.fields.empty()) pdxfuzz::broken("a refusal that gives fields");
    return 0;
  }
  if (w.kind != PdxSchemaWitness::Kind::ValFile || !w.typed || !w.named || w.prefix || w.fields.empty())
    pdxfuzz::broken("a schema that is not a whole typed and named field list");
  PdxVALRecover val;
  if (val.openVAL(data, (uint32_t)size) != 0 || val.fieldCount() != w.fields.size())
    pdxfuzz::broken("a schema of %zu fields where the reader finds %u", w.fields.size(), (unsigned)val.fieldCount());
  std::set<uint16_t> ids;
  for (size_t i = 0; i < w.fields.size(); ++i) {
    const PdxWitnessField &f = w.fields[i];
    const uint32_t fixed = pdx::fixedLength(f.type);
    if (f.type == 0 || (fixed != 0 && f.lengthByte != fixed) || (fixed == 0 && f.type != pdx::kTypeBcd && f.lengthByte == 0))
      pdxfuzz::broken("field %zu: type 0x%02x of length byte %u", i, f.type, f.lengthByte);
    if (f.name.empty() || f.id == 0 || !ids.insert(f.id).second) pdxfuzz::broken("field %zu: no name or no ID of its own", i);
    if (f.name != val.names()[i] || f.id != val.fieldNumbers()[i] || (f.type | (f.lengthByte << 8)) != val.typeWords()[i])
      pdxfuzz::broken("field %zu is not the reader's entry %zu", i, i);
  }
  return 0;
}
