// A template table as a witness: a table of the same structure as the one under repair (a
// backup, the empty copy an application ships). Its header is trusted as the repair trusts a
// header: a data table (file type 0 or 2) with fields, every descriptor of a known type with a
// length that type allows, their record widths (17 bytes for a BCD field) adding up to its
// record size. It then gives every field's type and length byte, and, from its names area, the
// names, the field IDs and the header's facts.
#include <string>
#include <vector>

#include "PdxWitness.h"
#include "PdxWitnessBytes.h"

namespace {

using pdxwitness::inside;
using pdxwitness::u16At;

const uint32_t kMaxFields = 255;

bool readTemplate(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why) {
  out = PdxSchemaWitness();
  if (bytes == nullptr || size < pdx::descriptorStart(3)) {
    why = "shorter than its header";
    return false;
  }
  const uint32_t fileType = bytes[pdx::kFileTypeOffset];
  if (fileType != 0 && fileType != 2) {
    why = "file type " + std::to_string(fileType) + " is not a table";
    return false;
  }
  const uint32_t n = u16At(bytes, size, pdx::kFieldCountOffset);
  const uint32_t at = pdx::descriptorStart(bytes[pdx::kFileVersionOffset]);
  if (n == 0 || n > kMaxFields || !inside(size, at, 2ull * n)) {
    why = "no field descriptors";
    return false;
  }
  std::vector<PdxWitnessField> fields(n);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    fields[i].type = bytes[at + 2 * i];
    fields[i].lengthByte = bytes[at + 2 * i + 1];
    if (!pdx::descriptorAllowed(fields[i].type, fields[i].lengthByte)) {
      why = "a descriptor of no known type and length";
      return false;
    }
    sum += fields[i].width();
  }
  if (sum != u16At(bytes, size, pdx::kRecordSizeOffset)) {
    why = "its descriptors do not add up to its record size";
    return false;
  }

  PdxSchemaWitness names;
  std::string ignored;
  if (pdxReadNamesArea(bytes, size, names, ignored) && names.fields.size() == n) {
    out = names;
    for (uint32_t i = 0; i < n; ++i) {
      out.fields[i].type = fields[i].type;
      out.fields[i].lengthByte = fields[i].lengthByte;
    }
  } else {
    out.fields = fields;
  }
  out.kind = PdxSchemaWitness::Kind::Template;
  out.typed = true;
  return true;
}

}  // namespace

bool pdxReadTemplate(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why) {
  try {
    return readTemplate(bytes, size, out, why);
  } catch (...) {
    why = "out of memory";
    return false;
  }
}
