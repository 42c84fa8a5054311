// Structure recovery of the table under repair.
//
// The constructor reads what the source header claims: version byte, field count, record size,
// header size, block size code and the field descriptors. The header is trusted when it has
// fields, every descriptor names a type of the format with a length that type allows, and their
// record widths add up to its record size (at least 1). recoverHeader then reads the scan window
// (file offsets 2048 and up, at most kScanWindowMax bytes) once and runs:
//   (1) processPass1: block size and block run. A trusted header with a usable block size code
//       gives both (block 1 at its header size when that is plausible, else at 2048); otherwise
//       the window is searched for a run of equally spaced positions that mostly look like
//       block headers (free blocks left out, the run numbered from its first block's links),
//       smallest block size and earliest start first. A size whose passing positions are all
//       every second one is half the true size and is passed over; a run of one block away from
//       the window's start is a last resort (one that ends the window exactly before one that
//       does not); blocks of one record are looked for only when no run of blocks of several
//       records is found.
//   (2) processPass2: the record lengths the run allows, every divisor of the blocks'
//       last-record offsets with which the last record still ends inside its block, ranked by
//       the share of blocks each divides and by whether the fullest block is full at that
//       length; the header's own descriptors are taken when their sum is ranked.
//   (3) processPass3: record length and field layout for an untrusted header.
// It then numbers the run's blocks from their links, and returns the header image: the source's
// first 2048 bytes, patched with the recovered geometry when the header was not trusted.
//
// Pass 1 is in PdxRecoverPass1.cpp, pass 2 in PdxRecoverPass2.cpp, pass 3 in PdxRecoverPass3.cpp;
// the numbering of the run's blocks in PdxBlockNumbering.cpp.
#include "PdxRecover.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "LLFile.h"
#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxScanWindow.h"
#include "PdxSourceKind.h"
#include "logger.h"

namespace {

using pdxscan::kScanWindowOffset;
using pdxsource::primaryIndexHeader;

uint32_t versionClassOf(uint32_t fileVersion) {
  switch (fileVersion) {
    case 3: return 0;
    case 4: return 1;
    case 5: case 6: case 7: case 8: case 9: return 2;
    case 10: case 11: return 3;
    case 12: return 4;
    default: return 2;
  }
}

uint16_t readU16(LLFile *file, uint32_t offset) {
  uint8_t b[2] = {0, 0};
  file->Read(offset, b, 2);
  return pdx::getLE16(b);
}

uint8_t readU8(LLFile *file, uint32_t offset) {
  uint8_t b = 0;
  file->Read(offset, &b, 1);
  return b;
}

void report(StatusCallback status, const char *text) {
  if (status) status(text, 0);
}

void reportProgress(ProgressCallback progress, int percent) {
  if (progress) progress("", percent, 0);
}

}  // namespace

PdxRecover::PdxRecover(LLFile *file, StatusCallback status, ProgressCallback progress)
    : file_(file), status_(status), progress_(progress) {
  gLog().Debug("PdxRecover::PdxRecover");

  const uint8_t fileVersion = readU8(file_, pdx::kFileVersionOffset);
  claims_.versionClass = versionClassOf(fileVersion);
  if (claims_.versionClass == 2 && (fileVersion < 5 || fileVersion > 9)) {
    gLog().InfoF("unknown file version: 0x%04x", (unsigned)fileVersion);
  }

  const uint16_t fieldCount = readU16(file_, pdx::kFieldCountOffset);
  claims_.recordSize = readU16(file_, pdx::kRecordSizeOffset);
  claims_.headerSize = readU16(file_, pdx::kHeaderSizeOffset);
  claims_.blockSizeCode = readU8(file_, pdx::kBlockSizeCodeOffset);

  // One read for the whole descriptor array; bytes past the end of the file stay 0. Descriptors
  // wholly past the end read as type 0 of length 0: no field, and a header no engine writes.
  const uint32_t descriptorStart = claims_.versionClass <= 1 ? pdx::kOldDescriptorStart : pdx::kDescriptorStart;
  const uint64_t fileSize = file_->GetSize();
  const uint64_t readableBytes = fileSize > descriptorStart ? fileSize - descriptorStart : 0;
  const uint32_t inFile =
      (uint32_t)std::min<uint64_t>(fieldCount, (readableBytes + pdx::kDescriptorSize - 1) / pdx::kDescriptorSize);
  std::vector<uint8_t> descriptors((size_t)inFile * pdx::kDescriptorSize, 0);
  if (inFile) file_->Read(descriptorStart, descriptors.data(), (uint32_t)descriptors.size());

  claims_.fields.reserve(inFile);
  uint32_t position = pdx::kFirstFieldStart;
  uint32_t sum = 0;
  claims_.descriptorsSound = fieldCount != 0 && inFile == fieldCount;
  for (uint32_t i = 0; i < inFile; ++i) {
    uint32_t type = descriptors[2 * i];
    const uint32_t declared = descriptors[2 * i + 1];
    if (!pdx::descriptorAllowed(type, declared)) claims_.descriptorsSound = false;
    const uint32_t fixed = pdx::fixedLength(type);
    if (fixed != 0 && declared != fixed) type = pdx::kTypeUnknown;
    PdxField f;
    f.type = type;
    f.len = pdx::recordWidth(type, declared);
    f.start = position;
    f.end = f.start + f.len;
    f.ref_count = 0;
    claims_.fields.push_back(f);
    position = (position + f.len) & 0xFFFF;
    sum += f.len;
  }

  // A header without fields, with a record size of 0, or with a descriptor no engine writes
  // describes no record, whatever its sums say.
  claims_.trusted = claims_.descriptorsSound && claims_.recordSize >= 1 && sum == claims_.recordSize;
  gLog().Info(claims_.trusted ? "Structure: header trusted" : "Structure: header rebuilt");
}

uint32_t PdxRecover::trustedDataStart() const {
  const uint32_t descriptorStart = claims_.versionClass <= 1 ? pdx::kOldDescriptorStart : pdx::kDescriptorStart;
  const uint64_t descriptorsEnd =
      descriptorStart + (uint64_t)pdx::kDescriptorSize * claims_.fields.size();
  if (claims_.headerSize >= descriptorsEnd && claims_.headerSize <= file_->GetSize()) return claims_.headerSize;
  return kScanWindowOffset;
}

bool PdxRecover::headerGivesBlockSize() const {
  return claims_.trusted && claims_.blockSizeCode != 0 && claims_.blockSizeCode <= pdx::kMaxBlockSizeCode;
}

void PdxRecover::getFields(PdxFieldList &out) const {
  out = claims_.trusted ? claims_.fields : layout_.fields;
}

namespace {

// The scan window: file offsets 2048 and up, at most kScanWindowMax bytes.
std::vector<uint8_t> readScanWindow(LLFile *file) {
  const uint32_t size = (uint32_t)file->GetSize();
  uint32_t n = size > kScanWindowOffset ? size - kScanWindowOffset : 0;
  if (n > PdxRecover::kScanWindowMax) n = PdxRecover::kScanWindowMax;
  std::vector<uint8_t> window(n, 0);
  if (n) file->Read(kScanWindowOffset, window.data(), n);
  return window;
}

}  // namespace

bool PdxRecover::runPass1(const uint8_t *window, uint32_t n) {
  report(status_, "Pass 1: calculating block size...");
  reportProgress(progress_, 0);
  const PdxBlockRun run = processPass1(window, n);
  // Block 1 of a trusted header where the header places it; a searched run where it was found.
  blockRunStart_ = headerGivesBlockSize() ? trustedDataStart() : run.runStart + kScanWindowOffset;
  if (run_.blockSize == 0) {
    report(status_, "Cant determine block size.");
    gLog().Error("cant determine blocksize\n");
    reportSourceKind();
    errorCode_ = -3;
    return false;
  }
  return true;
}

uint32_t PdxRecover::runPasses2And3(const uint8_t *window, uint32_t n) {
  if (!claims_.trusted) readHeaderWitness();
  report(status_, "done");
  reportProgress(progress_, 25);
  report(status_, "Pass 2: calculating record size... ");
  processPass2(window, n);

  report(status_, "done");
  reportProgress(progress_, 50);
  report(status_, "Pass 3: recovering metadata...");
  const uint32_t r = processPass3(window, n).recordLength;
  report(status_, "done");
  reportProgress(progress_, 75);
  if (claims_.trusted) {
    numbering_.dataStart = blockRunStart_;
  } else {
    numbering_ = numberBlocks(window, n);
  }
  return r;
}

void PdxRecover::patchRebuiltHeader(PdxHeader &header, LLFile *file, uint32_t recordSize) const {
  header.setFieldCount((uint16_t)layout_.fields.size());
  if (recordSize != 0) header.setRecordSize((uint16_t)recordSize);
  header.setBlockSizeCode((uint8_t)(run_.blockSize / 1024));
  header.setHeaderSize((uint16_t)pdx::kHeaderImageSize);
  // Blocks from block 1 to the end of the file, a last one cut short by the end included.
  const uint32_t fileSize = file->GetSize32();
  const uint32_t dataStart = numbering_.dataStart;
  const uint32_t blocks =
      fileSize >= dataStart + pdx::kBlockHeaderSize ? (fileSize - dataStart - pdx::kBlockHeaderSize) / run_.blockSize + 1 : 0;
  header.setFileBlocks((uint16_t)std::min<uint32_t>(blocks, 0xFFFF));
}

void PdxRecover::patchTrustedHeader(PdxHeader &header, LLFile *file) const {
  if (!headerGivesBlockSize()) header.setBlockSizeCode((uint8_t)(run_.blockSize / 1024));
  if (claims_.headerSize <= pdx::kHeaderImageSize) return;
  // Field names of a long header lie beyond the image; keep them, never reading past the
  // header or the file.
  const uint64_t fileSize = file->GetSize();
  const uint32_t end = (uint32_t)(fileSize < claims_.headerSize ? fileSize : claims_.headerSize);
  if (end > pdx::kHeaderImageSize) {
    std::vector<uint8_t> tail(end - pdx::kHeaderImageSize, 0);
    file->Read(pdx::kHeaderImageSize, tail.data(), (uint32_t)tail.size());
    header.setTail(tail.data(), (uint32_t)tail.size());
  }
}

PdxHeader *PdxRecover::recoverHeader(LLFile *file) {
  gLog().Debug("PdxRecover::recoverHeader");

  fileSize_ = file->GetSize32();
  std::vector<uint8_t> window = readScanWindow(file);
  const uint32_t n = (uint32_t)window.size();

  // A primary index has blocks a search would find, but its records are keys and block
  // numbers: repaired as a table it would give a table of them.
  uint8_t head[512];
  if (primaryIndexHeader(head, readHead(head, sizeof head))) {
    gLog().Error("Source: the file is a primary index, not a table");
    errorCode_ = -3;
    return nullptr;
  }
  if (!runPass1(window.data(), n)) return nullptr;
  const uint32_t r = runPasses2And3(window.data(), n);
  std::vector<uint8_t>().swap(window);

  // The source's first 2048 bytes, patched with the recovered geometry when the header was not
  // trusted.
  uint8_t image[pdx::kHeaderImageSize];
  memset(image, 0, sizeof image);
  file->Read(0, image, sizeof image);
  std::unique_ptr<PdxHeader> header(new PdxHeader());
  header->load(image, sizeof image);
  if (!claims_.trusted) {
    patchRebuiltHeader(*header, file, r);
  } else {
    patchTrustedHeader(*header, file);
  }
  return header.release();
}
