#include "PdxHeaderRenderer.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_set>

#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxSchemaItem.h"
#include "PdxSchemaItemHome.h"
#include "logger.h"

namespace {

const uint32_t kSortOrderByteOffset = 0x29;  // u8, the sort order's code in the fixed part
const uint32_t kHeaderSizeStep = 2048;

void put16(std::vector<uint8_t> &h, uint32_t off, uint32_t v) { pdx::putLE16(h.data() + off, v); }
void put32(std::vector<uint8_t> &h, uint32_t off, uint32_t v) { pdx::putLE32(h.data() + off, v); }

}  // namespace

uint32_t PdxHeaderRenderer::renderHeader(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex,
                                         uint32_t recordSize, std::vector<uint8_t> &h,
                                         std::vector<PdxWrittenField> &described) const {
  const uint32_t n = (uint32_t)written.size();
  renderFixedPart(written, sourceIndex, recordSize, h);
  renderNames(written, sourceIndex, h, described);
  // Versions 3 and 4 end their header with the names: they have no field IDs or sort order name.
  const bool old = pdx::isOldVersion(writtenVersion_);
  for (uint32_t j = 1; !old && j <= n; ++j) {
    h.push_back((uint8_t)j);
    h.push_back((uint8_t)(j >> 8));
  }
  const uint32_t sortOrderAt = (uint32_t)h.size();
  if (!old) {
    h.insert(h.end(), s_.facts.sortOrder.begin(), s_.facts.sortOrder.end());
    h.push_back(0);
  }
  const uint32_t headerEnd = (uint32_t)h.size();

  // The source's headerSize is kept when the blocks were read from there; one that could not be
  // used to place them (ending inside the descriptors, or past the file) is not carried over.
  uint32_t headerSize = s_.header->headerSize() == dataStart_ ? s_.header->headerSize() : kHeaderSizeStep;
  if (headerEnd > headerSize) headerSize = (headerEnd + kHeaderSizeStep - 1) / kHeaderSizeStep * kHeaderSizeStep;
  if (headerSize > 0xFFFF) {
    gLog().ErrorF("a header of %u bytes cannot be described", headerEnd);
    return 0;
  }
  h.resize(headerSize, 0);
  put16(h, pdx::kHeaderSizeOffset, headerSize);
  if (writtenVersion_ != 3) put16(h, pdx::kHeaderEndOffset, headerEnd);
  if (!old) {
    put16(h, pdx::kFieldNumbersOffsetOffset, sortOrderAt - 2 * n - pdx::kNameAreaBase);
    put16(h, pdx::kSortOrderOffsetOffset, sortOrderAt - pdx::kNameAreaBase);
  }
  pdx::putTableCounts(h.data(), 0, 0);
  return headerSize;
}

void PdxHeaderRenderer::markKeyed(std::vector<uint8_t> &h, uint32_t k) const {
  h[pdx::kFileTypeOffset] = k ? 0 : pdx::kWrittenFileType;
  put16(h, pdx::kKeyFieldCountOffset, k);
  uint8_t sortOrder = 0;
  if (k && s_.headerValid && !s_.header->byteAt(kSortOrderByteOffset, sortOrder)) sortOrder = 0;
  h[kSortOrderByteOffset] = sortOrder;
}

void PdxHeaderRenderer::renderFixedPart(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex,
                                        uint32_t recordSize, std::vector<uint8_t> &h) const {
  // Fixed part and extended part; the block counts follow after the walk.
  const uint32_t n = (uint32_t)written.size();
  const uint8_t v = writtenVersion_;
  h.assign(pdx::descriptorStart(v) + pdx::kDescriptorSize * n, 0);
  put16(h, pdx::kRecordSizeOffset, recordSize);
  h[pdx::kFileTypeOffset] = pdx::kWrittenFileType;
  h[pdx::kBlockSizeCodeOffset] = s_.header->blockSizeCode();
  put16(h, pdx::kFieldCountOffset, n);
  put16(h, pdx::kKeyFieldCountOffset, 0);
  h[pdx::kWriteProtectOffset] = 0;
  h[pdx::kFileVersionOffset] = v;
  put32(h, PdxHeaderFacts::kAutoIncrementOffset, s_.facts.autoIncrement);
  // Versions 3 and 4 end their fixed part at the descriptors: the key of a protected table in
  // the encryption word, no version words, code page or field IDs. Later versions keep the key
  // in their extended part.
  if (pdx::isOldVersion(v)) {
    put32(h, pdx::kEncryptionOffset, s_.sourceKey);
  } else {
    put32(h, pdx::kEncryptionOffset, pdx::kWrittenEncryption);
    put32(h, pdx::kExtEncryptionOffset, s_.sourceKey);
    put16(h, pdx::kExtVersion1Offset, pdx::extVersionWord(v));
    put16(h, pdx::kExtVersion2Offset, pdx::extVersionWord(v));
    h[pdx::kFormatFlagsOffset] = pdx::kWrittenFormatFlags;
    put16(h, pdx::kCodePageOffset, s_.facts.codePage);
    put16(h, pdx::kNextFieldIdOffset, n + 1);
  }

  gLog().Debug("writing field types & lengths....");
  const uint32_t sourceDescriptors = pdx::descriptorStart(s_.header->fileVersion());
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t at = pdx::descriptorStart(v) + pdx::kDescriptorSize * j;
    h[at] = (uint8_t)written[j].type;
    h[at + 1] = (uint8_t)written[j].len;
    // A BCD field's length byte is its precision, not its width: keep the source's own.
    uint8_t precision = 0;
    if (written[j].type == pdx::kTypeBcd && s_.namesFromHeader &&
        s_.header->byteAt(sourceDescriptors + pdx::kDescriptorSize * sourceIndex[j] + 1, precision)) {
      h[at + 1] = precision;
    } else if (written[j].type == pdx::kTypeBcd && s_.witnessLengthBytes.size() == s_.fields.size()) {
      h[at + 1] = s_.witnessLengthBytes[sourceIndex[j]];
    }
  }
}

void PdxHeaderRenderer::renderNames(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex,
                                    std::vector<uint8_t> &h, std::vector<PdxWrittenField> &described) const {
  const uint32_t n = (uint32_t)written.size();
  gLog().Debug("writing field names...");
  h.resize(pdx::firstFieldNameOffset(writtenVersion_, n), 0);
  // The table's name fills the name area's first part, before the field names, cut to what the
  // version's area holds with its closing zero.
  const size_t room = pdx::tableNameLength(writtenVersion_);
  memcpy(h.data() + h.size() - room, s_.facts.tableName.data(), std::min(s_.facts.tableName.size(), room - 1));
  PdxSchemaItemHome *names = s_.header->createSchemaItemHome();
  if (!names) throw std::bad_alloc();
  try {
    names->setFields(written);
    names->headerValid = s_.namesFromHeader;
    std::unordered_set<std::string> used;  // the names written so far, case folded
    for (uint32_t j = 0; j < n; ++j) {
      // Pieces of a cut field have no name of their own: they are named like the fields of a
      // recovered layout, by their written index.
      PdxSchemaItem *item = names->getItem(s_.namesFromHeader ? sourceIndex[j] : j);
      std::string name;
      if (item) {
        name = item->name();
        names->freeItem(item);
        // A rebuilt layout keeps the names a witness gave it; a field whose name was lost keeps
        // its made one.
        if (!s_.namesFromHeader && s_.witnessNames.size() == s_.fields.size() &&
            !s_.witnessNames[sourceIndex[j]].empty()) {
          name = s_.witnessNames[sourceIndex[j]];
        }
        // A trusted header's names, as checked from both ends of the names.
        if (s_.headerValid && s_.headerNames.size() == s_.fields.size()) name = s_.headerNames[sourceIndex[j]];
        const char *why = PdxSchemaItem::unusable(name, used);
        if (why) {
          name = PdxSchemaItem::writtenName(name, j, used);
          gLog().InfoF("field %u: its name cannot stand in a table (%s), written as %s", j, why, name.c_str());
        }
      } else {
        name = PdxSchemaItem::writtenName(std::string(), j, used);
      }
      used.insert(PdxSchemaItem::folded(name));
      const uint32_t at = pdx::descriptorStart(writtenVersion_) + pdx::kDescriptorSize * j;
      described.push_back(PdxWrittenField{h[at], h[at + 1], name});
      h.insert(h.end(), name.begin(), name.end());
      h.push_back(0);
    }
  } catch (...) {
    s_.header->freeSchemaItemHome(names);
    throw;
  }
  s_.header->freeSchemaItemHome(names);
}
