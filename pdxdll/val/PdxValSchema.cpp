// A validity-check file read as a witness of its table's structure: its field table names every
// field of the table, in table order, with its type word (low byte the type, high byte the
// descriptor's length byte: a BCD field's precision) and its name, numbered by field ID. The
// file's own reader reads it, from memory and without a log record; what it read is taken only
// when it describes every field in full.
#include <stdio.h>

#include <unordered_set>

#include "PdxLayout.h"
#include "PdxVALRecover.h"
#include "PdxWitness.h"

namespace {

// Whether a descriptor of this type and length byte can stand in a table.
bool plausibleDescriptor(uint8_t type, uint8_t lengthByte) {
  switch (type) {
    case pdx::kTypeAlpha: case pdx::kTypeMemo: case pdx::kTypeBlob: case pdx::kTypeFmtMemo:
    case pdx::kTypeOle: case pdx::kTypeGraphic: case pdx::kTypeBytes:
      return lengthByte != 0;
    case pdx::kTypeBcd:
      return lengthByte <= 32;
    default: {
      const uint32_t fixed = pdx::fixedLength(type);
      return fixed != 0 && lengthByte == fixed;
    }
  }
}

std::string describeEntry(const char *what, uint32_t entry) {
  char text[64];
  snprintf(text, sizeof text, "entry %u %s", (unsigned)entry + 1, what);
  return text;
}

}  // namespace

bool pdxReadValSchema(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why) {
  return PdxVALRecover::readSchema(bytes, size, out, why);
}

bool PdxVALRecover::readSchema(const uint8_t *bytes, uint32_t size, PdxSchemaWitness &out, std::string &why) {
  out = PdxSchemaWitness();
  if (bytes == nullptr || size < PdxVALRecover::kHeaderRead) {
    why = "shorter than its header";
    return false;
  }
  why.clear();
  PdxVALRecover val;
  val.setQuiet(true);
  if (val.openVAL(bytes, size) != 0) {
    why = "shorter than its header";
    return false;
  }
  if (!val.layoutKnown()) {
    why = val.version() < 9 ? "a version-3 table's file: another layout, no field table"
                            : "version " + std::to_string(val.version()) + " is not 9 to 12";
    return false;
  }
  const uint32_t n = val.fieldCount();
  if (n == 0) {
    why = "its field table lists no field";
    return false;
  }
  if (val.fieldNumbers().size() != n || val.typeWords().size() != n || val.names().size() != n) {
    why = "its field table cannot be read";
    return false;
  }
  std::unordered_set<uint16_t> ids;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t type = (uint8_t)(val.typeWords()[i] & 0xFF);
    const uint8_t lengthByte = (uint8_t)(val.typeWords()[i] >> 8);
    const uint16_t id = val.fieldNumbers()[i];
    if (!plausibleDescriptor(type, lengthByte)) why = describeEntry("has a type word no field can have", i);
    else if (id == 0 || !ids.insert(id).second) why = describeEntry("has no field ID of its own", i);
    else if (val.names()[i].empty()) why = describeEntry("has no name", i);
    if (!why.empty()) {
      out.fields.clear();
      return false;
    }
    PdxWitnessField f;
    f.type = type;
    f.lengthByte = lengthByte;
    f.id = id;
    f.name = val.names()[i];
    out.fields.push_back(f);
  }
  if (!val.namesEnded()) {
    why = "its last name is cut short";
    out.fields.clear();
    return false;
  }
  out.kind = PdxSchemaWitness::Kind::ValFile;
  out.typed = true;
  out.named = true;
  return true;
}
