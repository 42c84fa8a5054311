// libFuzzer target: the structure recovery (passes 1 to 3) of tables built from the record
// layouts of real tables. The input is a recipe (FuzzInputs.h: the layout, the block size, what
// the header still says, the number of records, a damage) and the bytes the records' values are
// drawn from, each shaped to its field's type, so that nearly every input is a table whose
// blocks the passes take for data and pass 3 works on in full. A recovered layout covers the
// record exactly, in order, and a record fits in a block.
//
//   fuzz_pass3_layout -max_len=4096 CORPUS SEEDS/pass3_layout
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "FuzzInputs.h"
#include "FuzzSupport.h"
#include "LLFile.h"
#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "logger.h"

namespace {

using pdxfuzz::LayoutField;

// Tables stay small enough for many runs a second.
const uint32_t kMaxFileBytes = 64 * 1024;

// The value bytes, read in turn; when they run out the reading starts over, shifted, so that a
// short input still fills a table.
class ValueBytes {
 public:
  ValueBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t next() {
    if (size_ == 0) return (uint8_t)(at_++ * 37);
    const uint8_t b = (uint8_t)(data_[at_ % size_] + at_ / size_);
    ++at_;
    return b;
  }
  uint32_t next16() { return (uint32_t)next() << 8 | next(); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// Puts a value in its stored form at p.
void put(uint8_t *p, const pdxtest::Bytes &stored) { memcpy(p, stored.data(), stored.size()); }

// One value of the field at p, in its type's stored form. A first byte of 0xFF puts raw bytes
// instead, and 0xFE leaves the value blank.
void putValue(const LayoutField &f, uint32_t width, uint8_t *p, ValueBytes &in) {
  const uint8_t mode = in.next();
  if (mode == 0xFE) return;
  if (mode == 0xFF) {
    for (uint32_t i = 0; i < width; ++i) p[i] = in.next();
    return;
  }
  switch (f.type) {
    case pdx::kTypeAlpha: {
      const uint32_t used = width ? mode % (width + 1) : 0;
      for (uint32_t i = 0; i < used; ++i) {
        const uint8_t c = in.next();
        p[i] = (uint8_t)(c % 7 == 0 ? ' ' : c % 5 == 0 ? '0' + c % 10 : 'A' + c % 26 + (c & 0x20));
      }
      break;
    }
    case pdx::kTypeDate: put(p, pdxtest::encodeDay(600000u + mode * 1000u + in.next16())); break;
    case pdx::kTypeTime: put(p, pdxtest::encodeTime((mode * 256u + in.next()) % 86400u * 1000u)); break;
    case pdx::kTypeShort: p[0] = (uint8_t)(mode ^ 0x80); p[1] = in.next(); break;
    case pdx::kTypeLong: case pdx::kTypeAutoInc: put(p, pdxtest::encodeLong((int32_t)((uint32_t)mode << 16 | in.next16()))); break;
    case pdx::kTypeNumber: case pdx::kTypeCurrency: case pdx::kTypeTimestamp:
      put(p, pdxtest::encodeNumber(((double)mode * 256.0 + in.next() - 32768.0) / (1 + in.next() % 100)));
      break;
    case pdx::kTypeLogical: p[0] = (uint8_t)(0x80 | (mode & 1)); break;
    default:
      // Memo, blob, BCD and bytes fields: a text leader where the type has one, then raw bytes.
      for (uint32_t i = 0; i < width; ++i) p[i] = i + 10 < width && f.type != pdx::kTypeBytes ? 'a' + in.next() % 26 : in.next();
      break;
  }
}

// The table of the recipe, or an empty one when its layout fits no block.
std::vector<uint8_t> buildTable(const pdxfuzz::Recipe &r, ValueBytes &in) {
  const std::vector<LayoutField> fields = pdxfuzz::parseLayout(pdxfuzz::kRealLayouts[r.layout]);
  std::vector<uint32_t> widths;
  uint32_t L = 0;
  for (const LayoutField &f : fields) {
    widths.push_back(pdx::recordWidth(f.type, f.len));
    L += widths.back();
  }
  size_t s = r.blockSizeIndex;
  while (s < pdxfuzz::kBlockSizeCount && L + pdx::kBlockHeaderSize > pdxfuzz::kBlockSizes[s]) ++s;
  if (s == pdxfuzz::kBlockSizeCount) return {};
  const uint32_t S = pdxfuzz::kBlockSizes[s];
  uint32_t perBlock = (S - pdx::kBlockHeaderSize) / L;
  if (!r.fullBlocks && perBlock > 1) perBlock -= 1 + in.next() % (perBlock - 1);
  const uint32_t maxBlocks = (kMaxFileBytes - pdx::kHeaderImageSize) / S;
  const uint32_t records = std::min(r.records, maxBlocks * perBlock);
  const uint32_t blocks = (records + perBlock - 1) / perBlock;

  std::vector<uint8_t> file(pdx::kHeaderImageSize + (size_t)blocks * S, 0);
  uint8_t *h = file.data();
  if (r.header != pdxfuzz::kHeaderZeroed) {
    pdx::putLE16(h + pdx::kHeaderSizeOffset, pdx::kHeaderImageSize);
    h[pdx::kBlockSizeCodeOffset] = (uint8_t)(S / 1024);
    h[pdx::kFileVersionOffset] = 12;
    pdx::putLE16(h + pdx::kRecordSizeOffset, r.header == pdxfuzz::kHeaderRecordSizeOff ? L + 1 : L);
  }
  if (r.header == pdxfuzz::kHeaderRecordSizeOff) {
    pdx::putLE16(h + pdx::kFieldCountOffset, (uint32_t)fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      h[pdx::descriptorStart(12) + 2 * i] = fields[i].type;
      h[pdx::descriptorStart(12) + 2 * i + 1] = fields[i].len;
    }
  }
  for (uint32_t b = 0; b < blocks; ++b) {
    uint8_t *block = h + pdx::kHeaderImageSize + (size_t)b * S;
    const uint32_t count = std::min(perBlock, records - b * perBlock);
    pdx::putLE16(block + pdx::kNextBlockOffset, b + 1 < blocks ? b + 2 : 0);
    pdx::putLE16(block + pdx::kPrevBlockOffset, b);
    pdx::putLE16(block + pdx::kLastRecordOffsetOffset, (count - 1) * L);
    for (uint32_t k = 0; k < count; ++k) {
      uint8_t *rec = block + pdx::kBlockHeaderSize + (size_t)k * L;
      for (size_t i = 0; i < fields.size(); ++i) {
        putValue(fields[i], widths[i], rec, in);
        rec += widths[i];
      }
    }
  }
  if (blocks == 0) return file;
  uint8_t *struck = h + pdx::kHeaderImageSize + (size_t)(r.damagedBlock % blocks) * S;
  switch (r.damage) {
    case pdxfuzz::kZeroBlock: memset(struck, 0, S); break;
    case pdxfuzz::kCutMidBlock: file.resize(file.size() - S / 2); break;
    case pdxfuzz::kLoopChain: pdx::putLE16(h + pdx::kHeaderImageSize + (size_t)(blocks - 1) * S, 1); break;
    case pdxfuzz::kNoiseBlock:
      for (uint32_t i = 0; i < S; ++i) struck[i] = in.next();
      break;
    default: break;
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = (gLog().Disable(), true);
  (void)quiet;
  pdxfuzz::Recipe recipe;
  if (!pdxfuzz::readRecipe(data, size, recipe)) return -1;
  ValueBytes values(data + pdxfuzz::kRecipeSize, size - pdxfuzz::kRecipeSize);
  const std::vector<uint8_t> table = buildTable(recipe, values);
  if (table.empty()) return -1;

  LLFile file("LAYOUT.DB", table.data(), (uint32_t)table.size());
  PdxRecover recover(&file, nullptr, nullptr);
  std::unique_ptr<PdxHeader> header(recover.recoverHeader(&file));
  if (!header) {
    if (recover.errorCode() != PDX_ERR_BLOCK_SIZE) pdxfuzz::broken("no header, error %d", recover.errorCode());
    return 0;
  }
  if (recover.isHeaderValid()) pdxfuzz::broken("a header the recipe never makes sound was trusted");
  PdxFieldList fields;
  recover.getFields(fields);
  if (!fields.empty()) pdxfuzz::checkLayout(fields, header->recordSize(), header->getBlockSize());
  return 0;
}
