// libFuzzer target: pass 3 of the structure recovery (the record length and the field layout),
// after pass 2, on an arbitrary scan window over a block run that pass 1 could have left
// (FuzzInputs.h). The layout covers the record exactly, in order. Then the typed-field inference
// places fields on the window's bytes taken as sampled records: each inside the record, at a
// place no other field holds.
//
//   fuzz_pass3 -max_len=65536 CORPUS SEEDS/pass3
#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "FuzzInputs.h"
#include "FuzzSupport.h"
#include "LLFile.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "logger.h"

namespace {

void checkTypedFields(uint32_t L, const uint8_t *window, uint32_t n, PdxFieldList fields) {
  const uint32_t records = std::min<uint32_t>(n / L, PdxRecover::kMaxSampledRecords);
  const std::vector<uint8_t> samples(window, window + (size_t)records * L);
  const size_t before = fields.size();
  PdxRecover::placeTypedFields(L, samples, fields);
  for (size_t i = before; i < fields.size(); ++i) {
    const PdxField &f = fields[i];
    if (f.len != PdxRecover::fieldTypeSize(f.type)) pdxfuzz::broken("typed field of type %u, %u bytes", f.type, f.len);
    if (f.start < pdx::kFirstFieldStart || (uint64_t)f.start + f.len > (uint64_t)L + pdx::kFirstFieldStart)
      pdxfuzz::broken("typed field at %u, %u bytes, outside a record of %u", f.start, f.len, L);
    for (size_t j = 0; j < i; ++j)
      if (f.start < fields[j].start + fields[j].len && fields[j].start < f.start + f.len)
        pdxfuzz::broken("typed field at %u overlaps the field at %u", f.start, fields[j].start);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static LLFile *header = pdxfuzz::blankHeader("fuzz_pass3");
  pdxfuzz::Geometry g;
  const uint8_t *window = nullptr;
  uint32_t n = 0;
  PdxRecover recover(header, nullptr, nullptr);
  if (!pdxfuzz::runPass2(recover, data, size, g, window, n)) return -1;
  const uint32_t L = recover.processPass3(window, n);

  PdxFieldList fields;
  recover.getFields(fields);
  pdxfuzz::checkLayout(fields, L, g.blockSize);
  if (L == 0) return 0;
  // The text fields alone, as the inference meets them.
  PdxFieldList texts;
  for (const PdxField &f : fields)
    if (f.type == pdx::kTypeAlpha) texts.push_back(f);
  checkTypedFields(L, window, n, texts);
  return 0;
}
