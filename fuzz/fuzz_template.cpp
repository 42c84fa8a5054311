// libFuzzer target: arbitrary bytes as a template table. Nothing may crash, read outside the
// bytes or hang; a template taken keeps the promise of a trusted header: its fields' record
// widths add up to its record size, and its names, when it has them, are one a field.
//
//   fuzz_template -max_len=65536 SEEDS/template
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FuzzSupport.h"
#include "PdxWitness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PdxSchemaWitness w;
  std::string why;
  if (!pdxReadTemplate(data, (uint32_t)size, w, why)) {
    if (why.empty()) pdxfuzz::broken("a template refused without a reason");
    return 0;
  }
  if (!w.typed || w.fields.empty() || w.prefix) pdxfuzz::broken("a template of %u fields", (unsigned)w.fields.size());
  uint32_t sum = 0;
  for (const PdxWitnessField &f : w.fields) {
    sum += f.width();
    if (w.named && f.name.empty()) pdxfuzz::broken("a template field without its name");
  }
  if (size < 2 || sum != (uint32_t)(data[0] | (data[1] << 8)))
    pdxfuzz::broken("fields of %u bytes in a record of %u", (unsigned)sum, size >= 2 ? (unsigned)(data[0] | (data[1] << 8)) : 0u);
  return 0;
}
