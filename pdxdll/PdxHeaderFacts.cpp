#include "PdxHeaderFacts.h"

#include "PdxCodePageGuess.h"
#include "PdxLayout.h"
#include "PdxWitness.h"
#include "PdxWitnessBytes.h"
#include "logger.h"

namespace {

// The largest autoincrement value a header may hold: a long's positive range.
const uint32_t kMaxAutoIncrement = 0x7FFFFFFFu;

void takeNames(const PdxSchemaWitness &w, PdxHeaderFacts &out) {
  if (PdxHeaderFacts::sortOrderUsable(w.sortOrder)) out.sortOrder = w.sortOrder;
  if (PdxHeaderFacts::tableNameUsable(w.tableName)) out.tableName = w.tableName;
}

}  // namespace

bool PdxHeaderFacts::sortOrderUsable(const std::string &name) {
  if (name.empty() || name.size() > kMaxSortOrderLength) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

bool PdxHeaderFacts::tableNameUsable(const std::string &name) {
  if (name.empty() || name.size() >= pdx::tableNameLength(pdx::kWrittenFileVersion)) return false;
  // Unsigned, so that bytes from 0x80 up pass; as negative chars they would fall below 0x20.
  // Spaces pass too, unlike in a sort order.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

PdxHeaderFacts PdxHeaderFacts::fromHeader(const uint8_t *bytes, uint32_t size) {
  PdxHeaderFacts out;
  if (!bytes || size < pdx::kNameAreaBase) return out;
  const uint32_t version = bytes[pdx::kFileVersionOffset];
  // Versions 3 and 4 have no extended part, and so no code page.
  if (version != 3 && version != 4 && size >= pdx::kCodePageOffset + 2) {
    const uint16_t codePage = (uint16_t)pdx::getLE16(bytes + pdx::kCodePageOffset);
    if (pdxwitness::codePageKnown(codePage)) {
      out.codePage = codePage;
      out.codePageNamed = true;
    }
  }
  const uint32_t next = pdx::getLE32(bytes + kAutoIncrementOffset);
  if (next <= kMaxAutoIncrement) out.autoIncrement = next;
  PdxSchemaWitness w;
  std::string why;
  if (pdxReadNamesArea(bytes, size, w, why)) takeNames(w, out);
  return out;
}

PdxHeaderFacts PdxHeaderFacts::fromWitness(const PdxSchemaWitness &w) {
  PdxHeaderFacts out;
  if (w.hasCodePage && pdxwitness::codePageKnown(w.codePage)) {
    out.codePage = w.codePage;
    out.codePageNamed = true;
  }
  if (w.hasAutoIncrement && w.autoIncrement <= kMaxAutoIncrement) out.autoIncrement = w.autoIncrement;
  takeNames(w, out);
  return out;
}

void PdxHeaderFacts::takeCodePageOfText(bool dosOnly, const std::vector<std::string> &sample) {
  const PdxCodePageGuess guess = PdxCodePageGuess::of(codePageNamed ? codePage : 0, dosOnly, sample);
  if (!guess.fromText) return;
  gLog().InfoF("Code page: %s", guess.describe().c_str());
  codePage = (uint16_t)guess.codePage;
}
