// libFuzzer target: pass 3 of the structure recovery (the record length and the field layout),
// after pass 2, on an arbitrary scan window over a block run that pass 1 could have left
// (FuzzInputs.h). The layout covers the record exactly, in order. Then the reading of a layout
// from sampled records (PdxFieldModel) on the window's bytes taken as the samples, with the
// length and the hints that the window's last bytes give (Trailer, below): its fields cover the
// record exactly, in order, each of a type the format knows with a length it allows.
//
//   fuzz_pass3 -max_len=65536 CORPUS SEEDS/pass3
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "FuzzInputs.h"
#include "FuzzSupport.h"
#include "LLFile.h"
#include "PdxFieldModel.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "logger.h"

namespace {

const uint32_t kMaxWidth = 255;  // of a text, bytes or memo field: its length byte
const uint32_t kMemoLeader = 10;

// A field of this type and width is one a table can hold.
bool allowedField(uint32_t type, uint32_t width) {
  switch (type) {
    case pdx::kTypeAlpha: case pdx::kTypeBytes: return width >= 1 && width <= kMaxWidth;
    case pdx::kTypeMemo: case pdx::kTypeBlob: case pdx::kTypeFmtMemo: case pdx::kTypeOle:
    case pdx::kTypeGraphic: return width >= kMemoLeader && width <= kMaxWidth;
    case pdx::kTypeBcd: return width == pdx::kBcdWidth;
    case pdx::kTypeDate: case pdx::kTypeShort: case pdx::kTypeLong: case pdx::kTypeCurrency:
    case pdx::kTypeNumber: case pdx::kTypeLogical: case pdx::kTypeTime: case pdx::kTypeTimestamp:
    case pdx::kTypeAutoInc: return width == pdx::fixedLength(type);
    default: return false;
  }
}

// The longest record a block holds (32 KiB less the block header).
const uint32_t kLongestRecord = 32768 - pdx::kBlockHeaderSize;

const uint32_t kKnownTypes[] = {pdx::kTypeAlpha,  pdx::kTypeDate,      pdx::kTypeShort,  pdx::kTypeLong,
                                pdx::kTypeCurrency, pdx::kTypeNumber,  pdx::kTypeLogical, pdx::kTypeMemo,
                                pdx::kTypeBlob,   pdx::kTypeFmtMemo,   pdx::kTypeOle,    pdx::kTypeGraphic,
                                pdx::kTypeTime,   pdx::kTypeTimestamp, pdx::kTypeAutoInc, pdx::kTypeBcd,
                                pdx::kTypeBytes};
const uint32_t kKnownTypeCount = sizeof kKnownTypes / sizeof kKnownTypes[0];

// The window's last 4 bytes: the record length (bytes 0-1, little-endian, modulo kLongestRecord
// + 1; 0 takes the length pass 3 found), the field count of the hints (byte 2, 0 when not known),
// a memo file beside the table (bit 7 of byte 3) and the number of first fields the hints give
// (bits 0-3 of byte 3). Each of those fields is 2 bytes before them, as a witness gives it: its
// type (an index into kKnownTypes, modulo their count) and its descriptor's length byte, made one
// the type allows. The bytes before are the samples.
struct Trailer {
  uint32_t L = 0;
  uint32_t sampleBytes = 0;
  PdxLayoutHints hints;
};

const uint32_t kTrailerSize = 4;

bool readTrailer(const uint8_t *window, uint32_t n, Trailer &t) {
  if (n < kTrailerSize) return false;
  const uint8_t *tail = window + n - kTrailerSize;
  t.L = (uint32_t)(tail[0] | (tail[1] << 8)) % (kLongestRecord + 1);
  t.hints.fieldCount = tail[2];
  t.hints.memoFile = (tail[3] & 0x80) != 0;
  const uint32_t given = tail[3] & 0x0F;
  if (n < kTrailerSize + 2 * given) return false;
  const uint8_t *field = tail - 2 * given;
  for (uint32_t i = 0; i < given; ++i, field += 2) {
    const uint32_t type = kKnownTypes[field[0] % kKnownTypeCount];
    uint32_t width = pdx::fixedLength(type);
    if (type == pdx::kTypeBcd) width = pdx::kBcdWidth;
    if (type == pdx::kTypeAlpha || type == pdx::kTypeBytes) width = std::max<uint32_t>(field[1], 1);
    if (width == 0) width = std::max<uint32_t>(field[1], kMemoLeader);  // the memo types
    t.hints.prefix.push_back(PdxField{type, width, 0, 0, 0});
  }
  t.sampleBytes = n - kTrailerSize - 2 * given;
  return true;
}

void checkReadLayout(const uint8_t *window, uint32_t n, uint32_t passL) {
  Trailer t;
  if (!readTrailer(window, n, t)) return;
  const uint32_t L = t.L ? t.L : passL;
  if (L == 0) return;
  const uint32_t records = std::min<uint32_t>(t.sampleBytes / L, PdxRecover::kMaxSampledRecords);
  const std::vector<uint8_t> samples(window, window + (size_t)records * L);
  const PdxFieldList fields = PdxFieldModel(L, samples, t.hints).layout();
  pdxfuzz::checkLayout(fields, L, kLongestRecord + pdx::kBlockHeaderSize);
  for (const PdxField &f : fields) {
    if (!allowedField(f.type, f.len)) pdxfuzz::broken("field at %u of type 0x%02x, %u bytes", f.start, f.type, f.len);
    if (f.end != f.start + f.len - 1) pdxfuzz::broken("field at %u of %u bytes ends at %u", f.start, f.len, f.end);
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
  const uint32_t L = recover.processPass3(window, n).recordLength;

  PdxFieldList fields;
  recover.getFields(fields);
  pdxfuzz::checkLayout(fields, L, g.blockSize);
  checkReadLayout(window, n, L);
  return 0;
}
