// libFuzzer target: arbitrary bytes as a secondary index's .X file, read for its definition
// against each real table that has secondary indexes (their headers and first data block, read
// once from the fixtures), and what is read built from that block's records. Nothing may crash,
// read outside the bytes or hang; a refusal says why; an index built holds every record added,
// in whole blocks after its header, and its .Y file, read as the library reads a primary index,
// names every block of the .X file with its records.
//
//   fuzz_secondary_index -max_len=65536 SEEDS/secondary
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PdxLayout.h"
#include "PdxSecondaryIndex.h"
#include "PdxSecondaryIndexDefinition.h"
#include "PdxTableShape.h"
#include "PdxWitness.h"

namespace {

struct Table {
  PdxTableShape shape;
  std::vector<uint8_t> block;  // its first data block
};

const char *const kTables[] = {
    "real-more/delphi-pascal-archive-hr-personal/HR_Personal/source/base/pointage.db",
    "real-more/delphi-pascal-archive-hr-personal/HR_Personal/source/base/employe.db",
    "real-more/delphi-pascal-archive-market-monitoring-and-billing/Market_monitoring_and_billing/BDE_FACT/Ligne_Devis.DB",
    "real-more/delphi-pascal-archive-market-monitoring-and-billing/Market_monitoring_and_billing/BDE_FACT/Client.DB",
    "real-more/Rafael-de-Oliveira-Silva-ControleEstoque/Dados/entrada.DB",
};

const std::vector<Table> &tables() {
  static std::vector<Table> all;
  if (!all.empty()) return all;
  for (const char *path : kTables) {
    const pdxtest::Bytes bytes = pdxtest::readFile(std::string(PDX_FIXTURES_DIR) + "/" + path);
    Table t;
    std::string why;
    if (!PdxTableShape::read(bytes.data(), (uint32_t)bytes.size(), t.shape, why))
      pdxfuzz::broken("%s: %s", path, why.c_str());
    t.block.assign(bytes.begin() + t.shape.headerSize, bytes.begin() + t.shape.headerSize + t.shape.blockSize);
    all.push_back(t);
  }
  return all;
}

void check(const Table &t, const PdxSecondaryIndexDefinition &d) {
  PdxSecondaryIndex index(t.shape, d);
  const uint32_t records = pdx::declaredRecords(pdx::blockHeaderAt(t.block.data()).lastRecordOffset,
                                                t.shape.recordSize, t.shape.blockSize);
  for (uint32_t i = 0; i < records; ++i) index.add(t.block.data() + 6 + i * t.shape.recordSize, 1);
  std::vector<uint8_t> x, y;
  std::string why;
  if (!index.build("F.X01", "F.Y01", x, y, why)) {
    if (why.empty()) pdxfuzz::broken("an index refused without a reason");
    return;
  }
  const uint32_t headerSize = pdx::getLE16(x.data() + pdx::kHeaderSizeOffset);
  const uint32_t blockSize = (uint32_t)d.blockSizeCode * 1024;
  if (pdx::getLE32(x.data() + pdx::kRecordCountOffset) != records) pdxfuzz::broken("records lost");
  if (headerSize == 0 || headerSize > x.size() || (x.size() - headerSize) % blockSize != 0)
    pdxfuzz::broken("an .X file of %u bytes after a header of %u", (unsigned)x.size(), headerSize);
  if (records == 0) return;
  y[pdx::kFileTypeOffset] = 1;
  PdxSchemaWitness w;
  std::unique_ptr<uint8_t[]> own(new uint8_t[y.size()]);
  std::copy(y.begin(), y.end(), own.get());
  if (!pdxReadIndex(own.get(), (uint32_t)y.size(), w, why)) pdxfuzz::broken("its .Y file: %s", why.c_str());
  uint32_t named = 0;
  for (const PdxSchemaWitness::BlockEntry &e : w.blocks) named += e.records;
  if (named != records) pdxfuzz::broken("its .Y file names %u of %u records", named, records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> own(new uint8_t[size + 1]);
  std::copy(data, data + size, own.get());
  for (const Table &t : tables()) {
    for (bool composite : {false, true}) {
      PdxSecondaryIndexDefinition d;
      std::string why;
      if (!PdxSecondaryIndexDefinition::read(own.get(), (uint32_t)size, composite, t.shape, d, why)) {
        if (why.empty()) pdxfuzz::broken("a definition refused without a reason");
        continue;
      }
      if (d.fields.empty()) pdxfuzz::broken("a definition of no field");
      for (uint32_t f : d.fields)
        if (f >= t.shape.fields.size()) pdxfuzz::broken("field %u of %u", f, (unsigned)t.shape.fields.size());
      check(t, d);
    }
  }
  return 0;
}
