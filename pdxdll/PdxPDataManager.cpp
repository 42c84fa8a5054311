// The recovery manager and the table writer.
//
// The constructor opens the source, makes the header block store (2048 bytes at offset 0) and
// its header home, runs the structure recovery and, when that found a block size, keeps the
// header image, the header-valid flag and the field list and makes the data block store at the
// start of the block run.
//
// writeRAW writes a new, consistent version-12 table:
//   (1) the header is rendered in memory (fixed part, descriptors, names, field numbers, sort
//       order) and written with its block counts still zero; its size grows to the next
//       multiple of 2048 when the content does not fit the source's headerSize (2048 when the
//       blocks were not read from there);
//   (2) the blocks of a primary index that agreed with the data of a rebuilt header come first,
//       in its key order; then the source chain is walked once, from the first block that a
//       trusted header names or else from the chain start that the structure recovery found,
//       ending on a block already visited, after fileBlocks blocks, or on a next number of 0 or
//       above fileBlocks; each source block is read once and written as the next output block
//       when at least one of its records is kept (blocks left without records are not chained);
//   (3) the last output block's nextBlock is set to 0, and the header is written again with
//       the counts of what was written.
// In large pieces (the default) the source is read many blocks at a time and each output block
// is laid out in place in a large output buffer, so that a table of any size is written with a
// few hundred reads and writes of the system and the memory of the two buffers.
// Any failure of the output stream, and any exception, leaves no output file behind.
// The source may also be bytes in memory, and both tables may be written into memory: the same
// bytes, without a file.
#include "PdxPDataManager.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "LLFile.h"
#include "PdxBlock.h"
#include "PdxBlockHome.h"
#include "PdxBlockSurvey.h"
#include "PdxColumnProfile.h"
#include "PdxData.h"
#include "PdxDataHome.h"
#include "PdxDeletedRecords.h"
#include "PdxHeader.h"
#include "PdxHeaderHome.h"
#include "PdxHeaderNames.h"
#include "PdxKeyedTable.h"
#include "PdxLayout.h"
#include "PdxLostAndFound.h"
#include "PdxOutputFile.h"
#include "PdxProtectedSource.h"
#include "PdxOutputNames.h"
#include "PdxPrimaryIndex.h"
#include "PdxRecord.h"
#include "PdxRecordAccount.h"
#include "PdxRecordHome.h"
#include "PdxRecover.h"
#include "PdxSchemaItem.h"
#include "PdxSchemaItemHome.h"
#include "PdxSiblingFile.h"
#include "PdxValues.h"
#include "PdxWitnessFiles.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

// In large pieces the source is read, and the output handed to the system, in pieces of up to
// these sizes.
const uint32_t kReadPieceSize = 256 * 1024;
// The setting that names a template table: a table of the same structure as the source.
const char kTemplateSetting[] = "TemplateTable";
// The setting that asks for keyed tables to be written with their key and a new primary index.
const char kKeyedSetting[] = "KeyedOutput";
// The setting that asks for dates outside the years 1500 to 2500 to be refused.
const char kStrictDatesSetting[] = "StrictDates";
// The setting that asks for the table to be written in the source's own file version.
const char kKeepVersionSetting[] = "KeepVersion";
// The setting that asks for the deleted records that the file still holds.
const char kDeletedSetting[] = "DeletedRecords";
const uint32_t kSortOrderByteOffset = 0x29;  // u8, the sort order's code in the fixed part
const size_t kWritePieceSize = 1024 * 1024;
const uint32_t kMaxDescriptorLength = 255;  // fieldLength is one byte
const uint32_t kHeaderSizeStep = 2048;

// One source block with its data and record collection, released in the order the stores
// expect, on every path.
class SourceBlock {
 public:
  explicit SourceBlock(PdxBlockHome *store) : store_(store) {}
  // Reads block index; what was made before an exception is released by the destructor.
  void read(uint32_t index, const PdxHeader *header) {
    block_ = store_->findByNumber(index);
    dataHome_ = block_->createDataHome();
    data_ = dataHome_->find();
    records_ = data_->createRecordHome(header);
  }
  ~SourceBlock() {
    if (records_) data_->freeRecordHome(records_);
    if (block_) store_->freePdxBlock(block_);
    if (dataHome_) {
      dataHome_->freePdxData(data_);
      delete dataHome_;
    }
  }
  SourceBlock(const SourceBlock &) = delete;
  SourceBlock &operator=(const SourceBlock &) = delete;

  PdxData *data() const { return data_; }
  PdxRecordHome *records() const { return records_; }

 private:
  PdxBlockHome *store_;
  PdxBlock *block_ = nullptr;
  PdxDataHome *dataHome_ = nullptr;
  PdxData *data_ = nullptr;
  PdxRecordHome *records_ = nullptr;
};

void put16(std::vector<uint8_t> &h, uint32_t off, uint32_t v) { pdx::putLE16(h.data() + off, v); }

// Whether the records a sound header declares are all zero bytes.
bool recordsAllZero(const PdxData *d, uint32_t recordSize) {
  const uint8_t *area = d->records();
  const uint32_t used = std::min<uint32_t>(d->lastRecordOffset() + recordSize, d->recordAreaSize());
  return !area || std::all_of(area, area + used, [](uint8_t c) { return c == 0; });
}

// The written fields: the field list, with any field too long for a one-byte descriptor cut
// into consecutive pieces of at most 255 bytes. Only a recovered layout can hold one (a trusted
// header's lengths come from descriptor bytes); the pieces keep the type when it has no fixed
// length, and are of unknown type otherwise. sourceIndex gives each written field's field in the
// list. Returns the record size.
uint64_t splitLongFields(const PdxFieldList &fields, PdxFieldList &written, std::vector<uint32_t> &sourceIndex) {
  uint64_t recordSize = 0;
  for (uint32_t i = 0; i < fields.size(); ++i) {
    const PdxField &f = fields[i];
    recordSize += f.len;
    if (f.len <= kMaxDescriptorLength) {
      written.push_back(f);
      sourceIndex.push_back(i);
      continue;
    }
    const uint32_t type = pdx::fixedLength(f.type) == 0 && f.type != pdx::kTypeBcd ? f.type : pdx::kTypeUnknown;
    for (uint32_t done = 0; done < f.len; done += kMaxDescriptorLength) {
      const uint32_t len = std::min(kMaxDescriptorLength, f.len - done);
      written.push_back(PdxField{type, len, f.start + done, f.start + done + len, 0});
      sourceIndex.push_back(i);
    }
  }
  return recordSize;
}

// The largest autoincrement value among count records of an output block (0 for none).
int32_t largestAutoIncrementIn(const uint8_t *block, uint32_t count, const PdxFieldList &written) {
  int32_t largest = 0;
  uint32_t at = 0, recordSize = 0;
  for (const PdxField &f : written) recordSize += f.len;
  for (const PdxField &f : written) {
    if (f.type == pdx::kTypeAutoInc && f.len == 4) {
      for (uint32_t r = 0; r < count; ++r) {
        const uint8_t *p = block + pdx::kBlockHeaderSize + (size_t)r * recordSize + at;
        largest = std::max(largest, (int32_t)PdxRecord::decodeLong(p, false));
      }
    }
    at += f.len;
  }
  return largest;
}
void put32(std::vector<uint8_t> &h, uint32_t off, uint32_t v) { pdx::putLE32(h.data() + off, v); }

// The source indexes of the kept records of a block that PdxRecordHome::writeRAW wrote: the
// slots it read, less those refused and, in a damaged block, the empty ones.
std::vector<uint32_t> keptIndexes(PdxRecordHome *records, const PdxData *d, uint32_t blockSize, uint32_t usable,
                                  bool wholeArea, const std::vector<PdxRefusal> &refusals, uint32_t kept,
                                  uint32_t firstSlot = 0, uint32_t slotLimit = UINT32_MAX) {
  std::vector<uint32_t> out;
  const uint32_t size = records->recordSize();
  const uint32_t count = std::min(
      wholeArea ? records->countSlotsInside(blockSize, usable) : records->countRecordsInside(blockSize, usable),
      slotLimit);
  const uint8_t *area = d->records();
  size_t r = 0;
  for (uint32_t i = firstSlot; i < count && out.size() < kept; ++i) {
    while (r < refusals.size() && refusals[r].index < i) ++r;
    if (r < refusals.size() && refusals[r].index == i) continue;
    if (wholeArea && area &&
        std::all_of(area + (size_t)i * size, area + (size_t)(i + 1) * size, [](uint8_t c) { return c == 0; }))
      continue;
    out.push_back(i);
  }
  return out;
}

// The primary index beside a table: its base name with the extension in the case of the
// source's own index, ".PX" when it has none.
std::string indexPathFor(const std::string &tablePath, const char *sourcePath) {
  const size_t slash = tablePath.find_last_of("/\\");
  const size_t dot = tablePath.find_last_of('.');
  const std::string base =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? tablePath.substr(0, dot) : tablePath;
  const std::string old = sourcePath ? PdxFindSibling(sourcePath, ".px") : std::string();
  return base + (old.size() >= 3 ? old.substr(old.size() - 3) : std::string(".PX"));
}

std::string fileNameOf(const std::string &path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

PdxPDataManager::PdxPDataManager(const char *sourcePath, StatusCallback status, ProgressCallback progress) {
  gLog().Debug("S: PdxPDataManager::PdxPDataManager");
  try {
    file_ = new LLFile(sourcePath);
  } catch (...) {
    gLog().Assert(0, PDX_ASSERT_TEXT("Exp", "!\"Exception\"", "PdxPDataManager"), 31);
    errorCode_ = PDX_ERR_OPEN;
    gLog().Debug("F: PdxPDataManager::PdxPDataManager");
    return;
  }
  status_ = status;
  progress_ = progress;
  recoverStructure(sourcePath, true);
}

PdxPDataManager::PdxPDataManager(const char *name, const uint8_t *bytes, uint32_t size, StatusCallback status,
                                 ProgressCallback progress) {
  gLog().Debug("S: PdxPDataManager::PdxPDataManager");
  try {
    file_ = new LLFile(name, bytes, size);
  } catch (...) {
    errorCode_ = PDX_ERR_OPEN;
    gLog().Debug("F: PdxPDataManager::PdxPDataManager");
    return;
  }
  status_ = status;
  progress_ = progress;
  recoverStructure(name, false);
}

void PdxPDataManager::recoverStructure(const char *sourcePath, bool withSiblings) {
  if (!sourcePath) sourcePath = "";
  // A constructor that throws gets no destructor call: give back what was made, then let the
  // exception go on to the driver.
  try {
    errorCode_ = PDX_OK;
    sourcePath_ = new char[kPathCopySize];
    strncpy(sourcePath_, sourcePath, kPathCopySize - 1);
    sourcePath_[kPathCopySize - 1] = '\0';
    if (!decipherSource()) {
      errorCode_ = keyNotFound_ ? PDX_ERR_BLOCK_SIZE : PDX_ERR_OPEN;
      return;
    }

    headerStore_ = new PdxBlockHome(file_, pdx::kHeaderImageSize, 0);
    PdxBlock *first = headerStore_->findByNumber(0);
    try {
      headerHome_ = new PdxHeaderHome(first);
    } catch (...) {
      headerStore_->freePdxBlock(first);
      throw;
    }

    PdxRecover recover(file_, status_, progress_);
    // A header that is not trusted has its structure told by the files beside the table too.
    if (withSiblings && !recover.isHeaderValid()) {
      recover.setWitnesses(PdxReadWitnessFiles(sourcePath, templatePath()),
                           !PdxFindSibling(sourcePath, ".mb").empty());
    }
    header_ = recover.recoverHeader(file_);
    errorCode_ = recover.errorCode();
    if (errorCode_ == PDX_OK && (!header_ || header_->getBlockSize() == 0)) {
      gLog().Error("recovered header has no block size");
      errorCode_ = PDX_ERR_BLOCK_SIZE;
    }
    if (errorCode_ == PDX_OK) {
      headerValid_ = recover.isHeaderValid() ? 1 : 0;
      namesFromHeader_ = headerValid_ || recover.isHeaderLayoutConfirmed();
      chainStart_ = recover.chainStart();
      slotsBeforeData_ = recover.slotsBeforeData();
      recover.getFields(fields_);
      if (headerValid_) {
        // The header's own bytes: a short header's image runs on into its blocks.
        uint32_t held = header_->heldSize();
        if (header_->headerSize() >= pdx::kNameAreaBase) held = std::min<uint32_t>(held, header_->headerSize());
        std::vector<uint8_t> bytes(held, 0);
        for (uint32_t i = 0; i < bytes.size(); ++i) header_->byteAt(i, bytes[i]);
        facts_ = PdxHeaderFacts::fromHeader(bytes.data(), (uint32_t)bytes.size());
        headerNames_ = checkedHeaderNames(bytes, withSiblings ? sourcePath : nullptr);
      } else {
        facts_ = PdxHeaderFacts::fromWitness(recover.witnessFacts());
        if (recover.witnessFacts().hasKeyFieldCount) witnessKeyFields_ = recover.witnessFacts().keyFieldCount;
      }
      if (namesFromHeader_) {
        fieldIds_ = headerFieldIds();
      } else {
        witnessNames_ = recover.recoveredNames();
        witnessLengthBytes_ = recover.recoveredLengthBytes();
        fieldIds_ = recover.recoveredIds();
        indexChain_ = recover.indexChain();
      }
      dataStore_ = new PdxBlockHome(file_, header_->getBlockSize(), recover.dataStart());
    }
    gLog().Debug("F: PdxPDataManager::PdxPDataManager");
  } catch (...) {
    releaseAll();
    throw;
  }
}

std::vector<std::string> PdxPDataManager::checkedHeaderNames(const std::vector<uint8_t> &bytes,
                                                             const char *sourcePath) const {
  const uint32_t version = header_->fileVersion(), count = header_->fieldCount();
  std::vector<std::string> names = PdxCheckedHeaderNames(bytes.data(), (uint32_t)bytes.size(), version, count, {},
                                                         sourcePath == nullptr);
  if (!sourcePath || std::none_of(names.begin(), names.end(), [](const std::string &n) { return n.empty(); }))
    return names;
  // A validity-check file whose fields are the header's names those the header lost.
  const std::string val = PdxFindSibling(sourcePath, ".val");
  std::vector<uint8_t> file;
  PdxSchemaWitness w;
  std::string why;
  std::vector<std::string> valNames;
  if (!val.empty() && PdxReadWitnessBytes(val, file, why) &&
      pdxReadValSchema(file.data(), (uint32_t)file.size(), w, why) && w.fields.size() == count &&
      fields_.size() == count) {
    for (uint32_t j = 0; j < count; ++j)
      if (w.fields[j].type == fields_[j].type && w.fields[j].width() == fields_[j].len)
        valNames.push_back(w.fields[j].name);
  }
  if (valNames.size() != count) valNames.clear();
  return PdxCheckedHeaderNames(bytes.data(), (uint32_t)bytes.size(), version, count, valNames, true);
}

bool PdxPDataManager::decipherSource() {
  const uint32_t headerKey = PdxSourceKey(*file_);
  sourceKey_ = 0;
  if (headerKey != 0) {
    const PdxDeciphered deciphered = PdxDecipherSource(*file_, headerKey, plainSource_);
    if (deciphered == PdxDeciphered::Yes || deciphered == PdxDeciphered::CannotRead) {
      sourceKey_ = headerKey;
      gLog().InfoF("Source: protected table, key 0x%08x", (unsigned)sourceKey_);
      if (deciphered == PdxDeciphered::CannotRead) return cannotDecipher();
      return readDeciphered();
    }
    gLog().InfoF("Protection: the header names key 0x%08x, but %s", (unsigned)headerKey,
                 deciphered == PdxDeciphered::Unplaced ? "it cannot place the blocks" : "the blocks read as plain");
  }
  return searchKey(headerKey);
}

bool PdxPDataManager::searchKey(uint32_t headerKey) {
  PdxFoundKey found;
  const auto started = std::chrono::steady_clock::now();
  const PdxKeySearched searched = PdxSearchSourceKey(*file_, headerKey, plainSource_, found);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (searched == PdxKeySearched::CannotRead) return cannotDecipher();
  if (searched == PdxKeySearched::NotFound) {
    gLog().InfoF("Source: protected table, key not found (%u block layouts searched, %.2f s)", found.layouts, seconds);
    gLog().Error("protected table, key not found: its blocks cannot be read, nothing is written");
    keyNotFound_ = true;
    return false;
  }
  if (searched == PdxKeySearched::NotProtected) {
    if (headerKey != 0) gLog().Info("Protection: read as not protected");
    return true;
  }
  // The blocks depend on the key's two low bytes only; the whole key, which the password is
  // checked by, is known when the damaged header or the template still holds it.
  const char *whole = nullptr;
  if ((headerKey & 0xFFFFu) == found.key) {
    sourceKey_ = headerKey;
    whole = "the header";
  } else if (templateKey(found.key, sourceKey_)) {
    whole = "the template table";
  }
  char how[256];
  snprintf(how, sizeof how,
           "found from the data: header size %u, block size %u, %u of %u sampled bytes deciphered to zero, "
           "%u of %u blocks with a sound header deciphered (%u as stored), %.2f s",
           found.headerSize, found.blockSize, found.zeroBytes, found.sampledBytes, found.soundBlocks,
           found.checkedBlocks, found.soundAsStored, seconds);
  if (whole) {
    gLog().InfoF("Source: protected table, key 0x%08x %s; its high half from %s", (unsigned)sourceKey_, how, whole);
  } else {
    gLog().InfoF("Source: protected table, key 0x....%04x %s; its high half was lost with the header, so the "
                 "table is written unprotected",
                 (unsigned)found.key, how);
  }
  return readDeciphered();
}

bool PdxPDataManager::templateKey(uint16_t lowHalf, uint32_t &key) const {
  const std::string path = templatePath();
  if (path.empty()) return false;
  try {
    LLFile file(path.c_str());
    const uint32_t k = PdxSourceKey(file);
    file.Close();
    if (k == 0 || (k & 0xFFFFu) != lowHalf) return false;
    key = k;
    return true;
  } catch (...) {
    return false;
  }
}

bool PdxPDataManager::cannotDecipher() {
  gLog().Error("protected table: its blocks cannot be deciphered in memory");
  return false;
}

bool PdxPDataManager::readDeciphered() {
  LLFile *plain = new LLFile(file_->name(), plainSource_.data(), (uint32_t)plainSource_.size());
  file_->Close();
  delete file_;
  file_ = plain;
  return true;
}

PdxPDataManager::~PdxPDataManager() {
  gLog().Debug("PdxPDataManager::~PdxPDataManager");
  releaseAll();
}

void PdxPDataManager::releaseAll() {
  if (header_ && headerHome_) {
    headerHome_->freePdxHeader(header_);
  } else {
    delete header_;
  }
  header_ = nullptr;
  if (file_) {
    file_->Close();
    delete file_;
    file_ = nullptr;
  }
  delete headerHome_;
  headerHome_ = nullptr;
  delete headerStore_;
  headerStore_ = nullptr;
  delete dataStore_;
  dataStore_ = nullptr;
  delete[] sourcePath_;
  sourcePath_ = nullptr;
  PdxFieldList().swap(fields_);
}

std::string PdxPDataManager::templatePath() {
  std::string path;
  if (!pdxlog::ReadSetting(kTemplateSetting, path)) path.clear();
  return path;
}

bool PdxPDataManager::rereadWritten(const std::vector<WrittenFrom> &from, const PdxFieldList &tested,
                                    const PdxValueTests &walkTests, const WrittenRecords &take) const {
  const uint32_t blockSize = header_->getBlockSize();
  std::vector<uint8_t> scratch(blockSize);
  // The slots before block 1 of a rebuilt header, as the walk read them.
  std::unique_ptr<PdxBlockHome> earlier;
  if (slotsBeforeData_)
    earlier.reset(new PdxBlockHome(file_, blockSize, dataStore_->baseOffset() - slotsBeforeData_ * blockSize));
  std::vector<uint8_t> rejected;
  std::vector<PdxRefusal> refusals;
  // As the walk judged, without telling its unusual values again.
  PdxValueTests tests = walkTests;
  tests.unusual = nullptr;
  for (const WrittenFrom &w : from) {
    tests.block = w.block;
    const bool early = w.block <= slotsBeforeData_;
    SourceBlock source(early ? earlier.get() : dataStore_);
    source.read(early ? w.block - 1 : w.block - slotsBeforeData_ - 1, header_);
    const uint32_t kept = source.records()->writeRAW(header_, scratch.data(), tested, 0, 0, w.usable, &rejected,
                                                     &refusals, w.wholeArea, tests, w.firstSlot, w.slotLimit);
    const std::vector<uint32_t> indexes = keptIndexes(source.records(), source.data(), blockSize, w.usable,
                                                      w.wholeArea, refusals, kept, w.firstSlot, w.slotLimit);
    if (!take(scratch.data() + pdx::kBlockHeaderSize, kept, w.block, indexes)) return false;
    rejected.clear();
    refusals.clear();
  }
  return true;
}

bool PdxPDataManager::gatherWritten(const std::vector<WrittenFrom> &from, const PdxFieldList &tested,
                                    const PdxValueTests &walkTests, PdxKeyedTable &keyed) const {
  uint32_t records = 0;
  for (const PdxIndexedBlock &b : keyed.blocks()) records += b.records;
  // Memory that the system refuses leaves the table as written, without its key.
  try {
    keyed.expect(records);
    const WrittenRecords gather = [&](const uint8_t *kept, uint32_t count, uint32_t block,
                                      const std::vector<uint32_t> &indexes) {
      return keyed.gather(kept, count, block, indexes);
    };
    return rereadWritten(from, tested, walkTests, gather);
  } catch (const std::bad_alloc &) {
    return false;
  }
}

namespace {

// Whether the user's settings turn the setting key on: 1, yes, on or true, in any case.
bool settingOn(const char *key) {
  std::string value;
  if (!pdxlog::ReadSetting(key, value)) return false;
  for (char &c : value) c = (char)tolower((unsigned char)c);
  return value == "1" || value == "yes" || value == "on" || value == "true";
}

}  // namespace

bool PdxPDataManager::keyedOutputWanted() { return settingOn(kKeyedSetting); }

bool PdxPDataManager::strictDatesWanted() { return settingOn(kStrictDatesSetting); }

bool PdxPDataManager::keepVersionWanted() { return settingOn(kKeepVersionSetting); }

bool PdxPDataManager::deletedRecordsWanted() { return settingOn(kDeletedSetting); }

uint8_t PdxPDataManager::versionToWrite(const PdxFieldList &written) const {
  if (!keepVersionWanted()) return pdx::kWrittenFileVersion;
  const uint32_t source = header_->fileVersion();
  if (!pdx::isKnownVersion(source)) {
    gLog().InfoF("Output: the source's file version %u is none the format knows; the table is written as version %u",
                 source, (unsigned)pdx::kWrittenFileVersion);
    return pdx::kWrittenFileVersion;
  }
  uint32_t version = source;
  for (const PdxField &f : written) {
    const uint32_t lowest = pdx::lowestVersionHolding(f.type);
    if (lowest <= version) continue;
    gLog().InfoF("Output: version %u holds no field of type 0x%02X; the table is written as version %u", version,
                 f.type, lowest);
    version = lowest;
  }
  gLog().InfoF("Output: the table is written as version %u", version);
  return (uint8_t)version;
}

uint32_t PdxPDataManager::keyFieldsKept(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex) const {
  if (!keyedOutputWanted()) return 0;
  const uint8_t *image = header_->image();
  const bool keyedHeader = image[pdx::kFileTypeOffset] == 0;
  const uint32_t k =
      headerValid_ ? (keyedHeader ? pdx::getLE16(image + pdx::kKeyFieldCountOffset) : 0) : witnessKeyFields_;
  if (k == 0) return 0;
  // The key fields are the table's first fields, each written whole.
  uint32_t recordSize = 0;
  for (const PdxField &f : written) recordSize += f.len;
  bool whole = k <= written.size();
  for (uint32_t j = 0; whole && j < k; ++j) whole = sourceIndex[j] == j;
  if (!whole || !PdxKeyOrder::forTable(written, k, recordSize, facts_.sortOrder, facts_.codePage).usable()) {
    gLog().InfoF("Output: the key of %u fields does not fit the fields written; the table is written without a key",
                 k);
    return 0;
  }
  gLog().InfoF("Output: the table keeps its key of %u fields", k);
  return k;
}

void PdxPDataManager::markKeyed(std::vector<uint8_t> &h, uint32_t k) const {
  h[pdx::kFileTypeOffset] = k ? 0 : pdx::kWrittenFileType;
  put16(h, pdx::kKeyFieldCountOffset, k);
  uint8_t sortOrder = 0;
  if (k && headerValid_ && !header_->byteAt(kSortOrderByteOffset, sortOrder)) sortOrder = 0;
  h[kSortOrderByteOffset] = sortOrder;
}

bool PdxPDataManager::indexOf(const std::vector<uint8_t> &h, uint32_t k, const std::vector<PdxIndexedBlock> &blocks,
                              const std::string &name, std::vector<uint8_t> &index) const {
  PdxIndexHeaderFacts facts = PdxPrimaryIndex::factsOfTable(h.data(), (uint32_t)h.size());
  facts.tableName = name;
  const PdxPrimaryIndex builder(facts, PdxPrimaryIndex::keysOfTable(h.data(), (uint32_t)h.size(), k));
  std::string why;
  if (builder.build(blocks, index, why)) return true;
  gLog().InfoF("Output: no primary index: %s; the table is written without a key", why.c_str());
  index.clear();
  return false;
}

void PdxPDataManager::writeIndex(const std::string &path, const std::vector<uint8_t> &index) {
  const std::string temporary = PdxTemporaryName(path);
  FILE *stream = PdxOpenForWriting(temporary.c_str());
  if (!stream) {
    indexFailed_ = true;
    gLog().ErrorF("outfile open error: %s: %s", path.c_str(), PdxSystemErrorText().c_str());
    return;
  }
  PdxOutputFile out(stream, temporary.c_str(), std::max<size_t>(index.size(), 1));
  if (!out.append(index.data(), index.size()) || !out.finish()) {
    indexFailed_ = true;
    gLog().Error(PdxOutputFile::lastFailure().c_str());
    return;
  }
  indexPath_ = out.finalPath();
  gLog().InfoF("Output: index %s", indexPath_.c_str());
  for (const char *kind : {".x", ".y"}) {
    for (const std::string &name : PdxFindSiblings(sourcePath_, kind, 2))
      gLog().InfoF("Output: secondary index %s not rebuilt; the database engine rebuilds it",
                   fileNameOf(name).c_str());
  }
}

std::vector<uint16_t> PdxPDataManager::headerFieldIds() const {
  const uint32_t n = (uint32_t)fields_.size();
  std::vector<uint16_t> ids;
  std::vector<uint8_t> bytes(header_->heldSize(), 0);
  for (uint32_t i = 0; i < bytes.size(); ++i) header_->byteAt(i, bytes[i]);
  PdxSchemaWitness w;
  std::string why;
  if (pdxReadNamesArea(bytes.data(), (uint32_t)bytes.size(), w, why) && w.fields.size() == n) {
    for (const PdxWitnessField &f : w.fields) ids.push_back(f.id);
  }
  if (ids.size() != n || std::find(ids.begin(), ids.end(), 0) != ids.end()) {
    ids.clear();
    for (uint32_t i = 1; i <= n; ++i) ids.push_back((uint16_t)i);
  }
  return ids;
}

PdxFieldList PdxPDataManager::fieldsAsTested(const PdxFieldList &written, uint32_t slots) const {
  PdxFieldList tested = written;
  const uint32_t recordSize = header_->recordSize();
  const uint32_t blockSize = header_->getBlockSize();
  if (headerValid_ || recordSize == 0) return tested;
  const uint32_t kSampledBlocks = 256;
  std::vector<uint32_t> failures(written.size(), 0);
  uint32_t sampled = 0;
  for (uint32_t b = 1; b <= std::min(slots, kSampledBlocks); ++b) {
    SourceBlock source(dataStore_);
    source.read(b - 1, header_);
    if (blockState(source.data()->lastRecordOffset(), recordSize, blockSize) != BlockState::Sound) continue;
    const uint32_t count = source.records()->countRecordsInside(blockSize, dataStore_->bytesInFile(b - 1));
    const uint8_t *records = source.data()->records();
    for (uint32_t i = 0; i < count; ++i, ++sampled) {
      for (uint32_t j = 0; j < written.size(); ++j) {
        const PdxField &f = written[j];
        if (f.type != pdx::kTypeAlpha || f.start < pdx::kFirstFieldStart ||
            (uint64_t)f.start - pdx::kFirstFieldStart + f.len > recordSize)
          continue;
        const uint8_t *value = records + (size_t)i * recordSize + (f.start - pdx::kFirstFieldStart);
        if (textFault(value, f.len) != PdxTextFault::None) ++failures[j];
      }
    }
  }
  for (uint32_t j = 0; j < written.size(); ++j) {
    if (failures[j] == 0) continue;
    tested[j].type = pdx::kTypeUnknown;
    gLog().InfoF("field %u: its values are not text in %u of %u records sampled, not tested as text and "
                 "written as bytes",
                 j + 1, failures[j], sampled);
  }
  return tested;
}

int PdxPDataManager::writeRAW(const char *outputPath, Io io) { return writeTable(outputPath, io, nullptr); }

int PdxPDataManager::writeRAW(PdxTablesInMemory &tables) {
  tables.table.clear();
  tables.lost.clear();
  tables.deleted.clear();
  return writeTable(sourcePath_ ? sourcePath_ : "", Io::LargePieces, &tables);
}

void PdxPDataManager::renderFixedPart(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex,
                                      uint32_t recordSize, std::vector<uint8_t> &h) const {
  // Fixed part and extended part; the block counts follow after the walk.
  const uint32_t n = (uint32_t)written.size();
  const uint8_t v = writtenVersion_;
  h.assign(pdx::descriptorStart(v) + pdx::kDescriptorSize * n, 0);
  put16(h, pdx::kRecordSizeOffset, recordSize);
  h[pdx::kFileTypeOffset] = pdx::kWrittenFileType;
  h[pdx::kBlockSizeCodeOffset] = header_->blockSizeCode();
  put16(h, pdx::kFieldCountOffset, n);
  put16(h, pdx::kKeyFieldCountOffset, 0);
  h[pdx::kWriteProtectOffset] = 0;
  h[pdx::kFileVersionOffset] = v;
  put32(h, PdxHeaderFacts::kAutoIncrementOffset, facts_.autoIncrement);
  // Versions 3 and 4 end their fixed part at the descriptors: the key of a protected table in
  // the encryption word, no version words, code page or field IDs. Later versions keep the key
  // in their extended part.
  if (pdx::isOldVersion(v)) {
    put32(h, pdx::kEncryptionOffset, sourceKey_);
  } else {
    put32(h, pdx::kEncryptionOffset, pdx::kWrittenEncryption);
    put32(h, pdx::kExtEncryptionOffset, sourceKey_);
    put16(h, pdx::kExtVersion1Offset, pdx::extVersionWord(v));
    put16(h, pdx::kExtVersion2Offset, pdx::extVersionWord(v));
    h[pdx::kFormatFlagsOffset] = pdx::kWrittenFormatFlags;
    put16(h, pdx::kCodePageOffset, facts_.codePage);
    put16(h, pdx::kNextFieldIdOffset, n + 1);
  }

  gLog().Debug("writing field types & lengths....");
  const uint32_t sourceDescriptors = pdx::descriptorStart(header_->fileVersion());
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t at = pdx::descriptorStart(v) + pdx::kDescriptorSize * j;
    h[at] = (uint8_t)written[j].type;
    h[at + 1] = (uint8_t)written[j].len;
    // A BCD field's length byte is its precision, not its width: keep the source's own.
    uint8_t precision = 0;
    if (written[j].type == pdx::kTypeBcd && namesFromHeader_ &&
        header_->byteAt(sourceDescriptors + pdx::kDescriptorSize * sourceIndex[j] + 1, precision)) {
      h[at + 1] = precision;
    } else if (written[j].type == pdx::kTypeBcd && witnessLengthBytes_.size() == fields_.size()) {
      h[at + 1] = witnessLengthBytes_[sourceIndex[j]];
    }
  }
}

void PdxPDataManager::renderNames(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex,
                                  std::vector<uint8_t> &h, std::vector<PdxWrittenField> &described) const {
  const uint32_t n = (uint32_t)written.size();
  gLog().Debug("writing field names...");
  h.resize(pdx::firstFieldNameOffset(writtenVersion_, n), 0);
  // The table's name fills the name area's first part, before the field names, cut to what the
  // version's area holds with its closing zero.
  const size_t room = pdx::tableNameLength(writtenVersion_);
  memcpy(h.data() + h.size() - room, facts_.tableName.data(), std::min(facts_.tableName.size(), room - 1));
  PdxSchemaItemHome *names = header_->createSchemaItemHome();
  if (!names) throw std::bad_alloc();
  try {
    names->setFields(written);
    names->headerValid = namesFromHeader_;
    std::unordered_set<std::string> used;  // the names written so far, case folded
    for (uint32_t j = 0; j < n; ++j) {
      // Pieces of a cut field have no name of their own: they are named like the fields of a
      // recovered layout, by their written index.
      PdxSchemaItem *item = names->getItem(namesFromHeader_ ? sourceIndex[j] : j);
      std::string name;
      if (item) {
        name = item->name();
        names->freeItem(item);
        // A rebuilt layout keeps the names a witness gave it; a field whose name was lost keeps
        // its made one.
        if (!namesFromHeader_ && witnessNames_.size() == fields_.size() && !witnessNames_[sourceIndex[j]].empty()) {
          name = witnessNames_[sourceIndex[j]];
        }
        // A trusted header's names, as checked from both ends of the names.
        if (headerValid_ && headerNames_.size() == fields_.size()) name = headerNames_[sourceIndex[j]];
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
    header_->freeSchemaItemHome(names);
    throw;
  }
  header_->freeSchemaItemHome(names);
}

namespace {

// How the walk reads a block: as its header says; whole, its header lost; as a copy of another
// block, every record set aside; and with only its slots from firstSlot and before recordSlots as
// its records: those before firstSlot are set aside as partly zeroed, the non-empty slots from
// recordSlots on as stale.
struct BlockReading {
  enum Kind { AsHeader, Whole, Copy };
  Kind kind = AsHeader;
  uint32_t firstSlot = 0;
  uint32_t recordSlots = UINT32_MAX;
  uint32_t copyOf = 0;
};

// The first record slot of a block that lies wholly after the zeros its first bytes hold: the
// slots before it were overwritten in part, with the header.
uint32_t firstSlotAfterZeros(const PdxData *d, uint32_t recordSize) {
  const uint8_t *area = d->records();
  const uint32_t size = d->recordAreaSize();
  if (!area || recordSize == 0) return 0;
  uint32_t zeros = 0;
  while (zeros < size && area[zeros] == 0) ++zeros;
  return (zeros + recordSize - 1) / recordSize;
}

// The first slot of a block that may hold a deleted record: every slot of a free block, else the
// first behind the records its header declares.
uint32_t deletedSlotsFrom(const SourceBlock &source, bool freeBlock) {
  return freeBlock ? 0 : source.records()->getRecordCount();
}

}  // namespace

// Writes source blocks that keep a record as the next output blocks, and accounts for every
// block and record it is given: what the walk does with each block it reaches.
class PdxPDataManager::BlockCopier {
 public:
  BlockCopier(const PdxHeader *header, PdxOutputFile &out, const PdxFieldList &tested, const PdxFieldList &written,
              uint32_t writtenSize, uint32_t linkLimit, const PdxValueTests &tests, PdxRecordAccount &account,
              PdxLostAndFound &lost, PdxKeyedTable *keyed, PdxDeletedRecords *deleted)
      : header_(header), out_(out), tested_(tested), written_(written), blockSize_(header->getBlockSize()),
        sourceRecordSize_(header->recordSize()), writtenSize_(writtenSize), linkLimit_(linkLimit),
        account_(account), lost_(lost), keyed_(keyed), deleted_(deleted), scratch_(blockSize_), tests_(tests),
        setAsideTests_(tests), deletedTests_(tests) {
    tests_.unusual = &unusual_;
    setAsideTests_.unusual = nullptr;
    // Deleted records are judged by the value tests alone: a free block has no sound block to be
    // like, and the slack of a sound block is the engine's own bytes.
    deletedTests_.unusual = nullptr;
    deletedTests_.like = nullptr;
  }

  // Source block number b (as the account numbers it), bytesInFile of it inside the file. The
  // next output number is provisional: the block that turns out to be the last written gets
  // nextBlock 0 after the walk. With onChain the block was reached by the walk, so its links
  // need not hold; off the chain they must. False when the output failed.
  bool copy(const SourceBlock &source, uint32_t b, uint32_t bytesInFile, bool onChain, const BlockReading &how) {
    const PdxData *d = source.data();
    tests_.block = setAsideTests_.block = b;
    if (how.kind == BlockReading::Copy) {
      account_.copied(b, how.copyOf);
      setAsideSlots(source, bytesInFile, false, 0, UINT32_MAX, "duplicate block", true);
      finishBlock(b);
      return true;
    }
    const BlockState state = how.kind == BlockReading::Whole
                                 ? BlockState::Damaged
                                 : blockState(d->lastRecordOffset(), sourceRecordSize_, blockSize_);
    const bool linksInside = d->nextBlock() <= linkLimit_ && d->prevBlock() <= linkLimit_;
    if (state == BlockState::Free) {
      account_.blockSkipped(b, "free block");
      if (deleted_ && linksInside) harvestDeleted(source, b, bytesInFile, true);
      return true;
    }
    if (!linksInside && (!onChain || state == BlockState::Damaged)) {
      account_.blockSkipped(b, state == BlockState::Damaged ? "header damaged, links outside the file"
                                                             : "links outside the file");
      return true;
    }
    if (!onChain && state == BlockState::Sound && recordsAllZero(d, sourceRecordSize_)) {
      account_.blockSkipped(b, "all records zero");
      return true;
    }
    uint8_t *block = out_.reserve(blockSize_);
    if (!block) return false;
    const bool wholeArea = state == BlockState::Damaged;
    const uint32_t kept = source.records()->writeRAW(header_, block, tested_, (uint16_t)blocksWritten,
                                                     (uint16_t)(blocksWritten + 2), bytesInFile, &rejected_,
                                                     &refusals_, wholeArea, tests_, how.firstSlot, how.recordSlots);
    account_.blockRead(b, d->nextBlock(), d->prevBlock(), kept, wholeArea, onChain);
    if (deleted_ && state == BlockState::Sound) harvestDeleted(source, b, bytesInFile, false);
    if (kept && keyed_) keyed_->add(block, blocksWritten + 1, kept);
    if (kept && (keyed_ || deleted_))
      writtenFrom.push_back(WrittenFrom{b, bytesInFile, wholeArea, how.firstSlot, how.recordSlots});
    if (kept) {
      largestAutoIncrement = std::max(largestAutoIncrement, largestAutoIncrementIn(block, kept, written_));
      out_.commit(blockSize_);
      ++blocksWritten;
      recordsWritten += kept;
    }
    if (how.firstSlot) setAsideSlots(source, bytesInFile, wholeArea, 0, how.firstSlot, "partly zeroed", false);
    if (how.recordSlots != UINT32_MAX)
      setAsideSlots(source, bytesInFile, wholeArea, how.recordSlots, UINT32_MAX, "stale slot", true);
    if (!kept && refusals_.empty())
      account_.blockSkipped(b, wholeArea ? "all records zero" : "no whole record inside the file");
    finishBlock(b);
    return true;
  }

  uint32_t blocksWritten = 0;
  uint32_t recordsWritten = 0;
  int32_t largestAutoIncrement = 0;
  // The output blocks, for a keyed table's rewrite and for the records deleted ones may copy.
  std::vector<WrittenFrom> writtenFrom;

 private:
  // Sets aside the records of slots [first, limit) that the value tests would keep, with why
  // (notRecords: they are no records of the table, but stale slots or copies); those the tests
  // refuse are set aside for their test.
  void setAsideSlots(const SourceBlock &source, uint32_t bytesInFile, bool wholeArea, uint32_t first,
                     uint32_t limit, const char *why, bool notRecords) {
    const size_t refusedBefore = refusals_.size();
    const uint32_t kept = source.records()->writeRAW(header_, scratch_.data(), tested_, 0, 0, bytesInFile,
                                                     &rejected_, &refusals_, wholeArea, setAsideTests_, first, limit);
    if (!kept) return;
    const std::vector<PdxRefusal> refused(refusals_.begin() + (std::ptrdiff_t)refusedBefore, refusals_.end());
    const std::vector<uint32_t> indexes = keptIndexes(source.records(), source.data(), blockSize_, bytesInFile,
                                                      wholeArea, refused, kept, first, limit);
    lost_.add(scratch_.data() + pdx::kBlockHeaderSize, (size_t)kept * writtenSize_);
    if (deleted_) deleted_->tableRecords(scratch_.data() + pdx::kBlockHeaderSize, kept);
    for (uint32_t i : indexes) refusals_.push_back(PdxRefusal{i, 0, why});
    if (notRecords) account_.notRecords(kept);
  }

  // Tells deleted_ the records a block may hold besides its own, each through the value tests:
  // every slot of a free block, or the slots behind a sound block's last record. Empty slots are
  // none.
  void harvestDeleted(const SourceBlock &source, uint32_t b, uint32_t bytesInFile, bool freeBlock) {
    deletedTests_.block = b;
    const uint32_t first = deletedSlotsFrom(source, freeBlock);
    // Most blocks keep zeros behind their records: nothing to judge.
    const uint8_t *area = source.data()->records();
    const uint32_t slots = source.records()->countSlotsInside(blockSize_, bytesInFile);
    if (!area || first >= slots ||
        std::all_of(area + (size_t)first * sourceRecordSize_, area + (size_t)slots * sourceRecordSize_,
                    [](uint8_t c) { return c == 0; }))
      return;
    std::vector<uint8_t> refusedBytes;
    std::vector<PdxRefusal> refused;
    const uint32_t kept = source.records()->writeRAW(header_, scratch_.data(), tested_, 0, 0, bytesInFile,
                                                     &refusedBytes, &refused, true, deletedTests_, first, UINT32_MAX);
    if (!kept && refused.empty()) return;
    const std::vector<uint32_t> keptSlots =
        keptIndexes(source.records(), source.data(), blockSize_, bytesInFile, true, refused, kept, first);
    deleted_->candidates(b, freeBlock, scratch_.data() + pdx::kBlockHeaderSize, keptSlots, (uint32_t)refused.size());
  }

  void finishBlock(uint32_t b) {
    account_.setAside(b, refusals_);
    account_.unusual(b, unusual_);
    lost_.add(rejected_.data(), rejected_.size());
    if (deleted_ && writtenSize_) deleted_->tableRecords(rejected_.data(), (uint32_t)(rejected_.size() / writtenSize_));
    rejected_.clear();
    refusals_.clear();
    unusual_.clear();
  }

  const PdxHeader *header_;
  PdxOutputFile &out_;
  const PdxFieldList &tested_;
  const PdxFieldList &written_;
  const uint32_t blockSize_;
  const uint32_t sourceRecordSize_;
  const uint32_t writtenSize_;
  const uint32_t linkLimit_;
  PdxRecordAccount &account_;
  PdxLostAndFound &lost_;
  PdxKeyedTable *keyed_;
  PdxDeletedRecords *deleted_;  // null when deleted records are not wanted
  // The records of the block that failed a value test, in their written form, with why.
  std::vector<uint8_t> rejected_;
  std::vector<PdxRefusal> refusals_;
  std::vector<uint8_t> scratch_;  // a block of records set aside whole
  // The unusual values of the block's records kept, and how the value tests judge (those of
  // records set aside whole are not kept).
  std::vector<PdxUnusualValue> unusual_;
  PdxValueTests tests_, setAsideTests_, deletedTests_;
};

uint32_t PdxPDataManager::renderHeader(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex,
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
    h.insert(h.end(), facts_.sortOrder.begin(), facts_.sortOrder.end());
    h.push_back(0);
  }
  const uint32_t headerEnd = (uint32_t)h.size();

  // The source's headerSize is kept when the blocks were read from there; one that could not be
  // used to place them (ending inside the descriptors, or past the file) is not carried over.
  uint32_t headerSize = header_->headerSize() == dataStore_->baseOffset() ? header_->headerSize() : kHeaderSizeStep;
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

namespace {

// FNV-1a over a record's bytes.
uint64_t recordHash(const uint8_t *r, uint32_t size) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ r[i]) * 1099511628211ull;
  return h;
}

}  // namespace

std::vector<uint32_t> PdxPDataManager::recordSlotsOf(const PdxBlockSurvey &survey) const {
  const uint32_t slots = survey.slots();
  std::vector<uint32_t> limits(slots + 1, UINT32_MAX);
  const uint32_t recordSize = header_->recordSize(), blockSize = header_->getBlockSize();
  if (!headerValid_ || recordSize == 0) return limits;
  const uint64_t announced = pdx::getLE32(header_->image() + pdx::kRecordCountOffset);
  const uint64_t declared = survey.declaredRecords();
  // The blocks whose count is lost: a damaged last-record offset, or a header of zeros over
  // records (a block of zeros alone holds none).
  std::vector<uint32_t> lost = survey.damaged();
  for (uint32_t b = 2; b <= slots; ++b) {
    if (!survey.zeroed(b)) continue;
    SourceBlock source(dataStore_);
    source.read(b - 1, header_);
    const uint8_t *area = source.data()->records();
    const uint32_t size = source.data()->recordAreaSize();
    if (area && std::any_of(area, area + size, [](uint8_t c) { return c != 0; })) lost.push_back(b);
  }
  // One such block holds what the others leave of the count.
  if (lost.size() == 1 && announced > declared) {
    const uint64_t fit = (blockSize - pdx::kBlockHeaderSize) / recordSize;
    if (announced - declared <= fit) limits[lost[0]] = (uint32_t)(announced - declared);
    return limits;
  }
  if (!lost.empty() || declared <= announced) return limits;
  // Sound headers that declare more records than the table holds: a block's last slots that
  // are zeros or repeat a record of the table are stale, as many as the count allows.
  uint64_t surplus = declared - announced;
  std::unordered_map<uint64_t, uint32_t> seen;
  std::vector<std::vector<uint64_t>> hashes(slots + 1);
  const std::vector<uint8_t> zeroRecord(recordSize, 0);
  const uint64_t zeros = recordHash(zeroRecord.data(), recordSize);
  for (uint32_t b = 1; b <= slots; ++b) {
    if (survey.state(b) != BlockState::Sound || survey.zeroed(b)) continue;
    SourceBlock source(dataStore_);
    source.read(b - 1, header_);
    const uint32_t count = source.records()->countRecordsInside(blockSize, dataStore_->bytesInFile(b - 1));
    for (uint32_t i = 0; i < count; ++i) {
      hashes[b].push_back(recordHash(source.data()->records() + (size_t)i * recordSize, recordSize));
      ++seen[hashes[b].back()];
    }
  }
  for (uint32_t b = 1; b <= slots && surplus; ++b) {
    uint32_t count = (uint32_t)hashes[b].size();
    while (count > 0 && surplus && (seen[hashes[b][count - 1]] >= 2 || hashes[b][count - 1] == zeros)) {
      --seen[hashes[b][--count]];
      --surplus;
    }
    if (count < hashes[b].size()) limits[b] = count;
  }
  if (surplus) staleByKey(survey, limits, surplus);
  // A table of one block of records: its surplus is its last slots.
  uint32_t only = 0, blocks = 0;
  for (uint32_t b = 1; b <= slots; ++b)
    if (!hashes[b].empty()) {
      only = b;
      ++blocks;
    }
  if (blocks == 1 && limits[only] == UINT32_MAX && surplus < hashes[only].size())
    limits[only] = (uint32_t)(hashes[only].size() - surplus);
  return limits;
}

void PdxPDataManager::staleByKey(const PdxBlockSurvey &survey, std::vector<uint32_t> &limits,
                                 uint64_t surplus) const {
  // The records of a keyed table ascend by key, block after block of the chain. A number, date
  // or time key is written big-endian with its sign bit flipped, so that its bytes compare as
  // its values: a block's last slot whose key does not lie between the record before it and the
  // next block's first record is stale. (Numbers and currency are complemented whole when
  // negative: their bytes compare as their values too.)
  const uint32_t keys = pdx::getLE16(header_->image() + pdx::kKeyFieldCountOffset);
  if (keys == 0 || fields_.empty()) return;
  const uint32_t type = fields_[0].type, width = fields_[0].len;
  const bool ordered = type == pdx::kTypeShort || type == pdx::kTypeLong || type == pdx::kTypeAutoInc ||
                       type == pdx::kTypeDate || type == pdx::kTypeTime || type == pdx::kTypeTimestamp ||
                       type == pdx::kTypeNumber || type == pdx::kTypeCurrency;
  const uint32_t recordSize = header_->recordSize(), blockSize = header_->getBlockSize();
  if (!ordered || width == 0 || width > recordSize) return;
  std::vector<uint8_t> nextFirst(width);
  for (uint32_t b = 1; b <= survey.slots() && surplus; ++b) {
    if (survey.state(b) != BlockState::Sound || survey.zeroed(b) || limits[b] != UINT32_MAX) continue;
    SourceBlock source(dataStore_);
    source.read(b - 1, header_);
    const uint32_t count = source.records()->countRecordsInside(blockSize, dataStore_->bytesInFile(b - 1));
    if (count < 2) continue;
    const uint8_t *area = source.data()->records();
    const uint8_t *last = area + (size_t)(count - 1) * recordSize, *before = last - recordSize;
    bool stale = memcmp(last, before, width) <= 0;
    const uint32_t next = survey.header(b).next;
    if (!stale && next >= 1 && next <= survey.slots() && survey.state(next) == BlockState::Sound &&
        !survey.zeroed(next)) {
      SourceBlock following(dataStore_);
      following.read(next - 1, header_);
      if (following.data()->records() && following.data()->recordAreaSize() >= width)
        stale = memcmp(last, following.data()->records(), width) >= 0;
    }
    if (stale) {
      limits[b] = count - 1;
      --surplus;
    }
  }
}

void PdxPDataManager::writeDeleted(PdxDeletedRecords &deleted, const std::vector<WrittenFrom> &written,
                                   const PdxFieldList &tested, const PdxValueTests &walkTests,
                                   PdxLostAndFound &table) const {
  // The written records are read again only when there are candidates they may equal.
  deleted.expectTable();
  if (deleted.candidateCount())
    rereadWritten(written, tested, walkTests,
                  [&](const uint8_t *kept, uint32_t count, uint32_t, const std::vector<uint32_t> &) {
                    deleted.tableRecords(kept, count);
                    return true;
                  });
  deleted.settle();
  deleted.log();
  const uint32_t blockSize = header_->getBlockSize(), recordSize = header_->recordSize();
  uint32_t writtenSize = 0;
  for (const PdxField &f : tested) writtenSize += f.len;
  std::vector<uint8_t> scratch(blockSize);
  std::unique_ptr<PdxBlockHome> earlier;
  if (slotsBeforeData_)
    earlier.reset(new PdxBlockHome(file_, blockSize, dataStore_->baseOffset() - slotsBeforeData_ * blockSize));
  PdxValueTests tests = walkTests;
  tests.unusual = nullptr;
  tests.like = nullptr;
  // Each block read as the walk read it, so that its slots come out as they were judged.
  for (uint32_t b : deleted.blocks()) {
    const bool early = b <= slotsBeforeData_;
    PdxBlockHome *store = early ? earlier.get() : dataStore_;
    const uint32_t index = early ? b - 1 : b - slotsBeforeData_ - 1;
    SourceBlock source(store);
    source.read(index, header_);
    const bool freeBlock =
        blockState(source.data()->lastRecordOffset(), recordSize, blockSize) == BlockState::Free;
    const uint32_t first = deletedSlotsFrom(source, freeBlock), usable = store->bytesInFile(index);
    std::vector<uint8_t> refusedBytes;
    std::vector<PdxRefusal> refused;
    tests.block = b;
    const uint32_t kept = source.records()->writeRAW(header_, scratch.data(), tested, 0, 0, usable, &refusedBytes,
                                                     &refused, true, tests, first, UINT32_MAX);
    const std::vector<uint32_t> slots =
        keptIndexes(source.records(), source.data(), blockSize, usable, true, refused, kept, first);
    for (size_t i = 0; i < slots.size(); ++i)
      if (deleted.kept(b, slots[i]))
        table.add(scratch.data() + pdx::kBlockHeaderSize + i * writtenSize, writtenSize);
  }
}

PdxColumnProfile PdxPDataManager::columnProfileOf(const PdxBlockSurvey &survey, const PdxFieldList &tested) const {
  // The sound blocks' records, from blocks spread over the file.
  const uint32_t kSampledBlocks = 64;
  const uint32_t recordSize = header_->recordSize(), blockSize = header_->getBlockSize();
  PdxColumnProfile profile(tested);
  std::vector<uint32_t> sound;
  for (uint32_t b = 1; b <= survey.slots(); ++b)
    if (survey.state(b) == BlockState::Sound && !survey.zeroed(b)) sound.push_back(b);
  const size_t taken = std::min<size_t>(sound.size(), kSampledBlocks);
  for (size_t t = 0; t < taken && recordSize; ++t) {
    const uint32_t b = sound[t * sound.size() / taken];
    SourceBlock source(dataStore_);
    source.read(b - 1, header_);
    const uint32_t count = source.records()->countRecordsInside(blockSize, dataStore_->bytesInFile(b - 1));
    if (source.data()->records()) profile.add(slotsBeforeData_ + b, source.data()->records(), count, recordSize);
  }
  return profile;
}

uint32_t PdxPDataManager::copiedFrom(const PdxBlockSurvey &survey, uint32_t b, uint32_t before,
                                     uint32_t firstBlock) const {
  const uint32_t slots = survey.slots();
  if (b == 0 || b > slots) return 0;
  const uint32_t prev = survey.header(b).prev;
  if (prev == before || prev > slots) return 0;
  // The block that the named predecessor leads to, or the chain's first block.
  const uint32_t other = prev == 0 ? firstBlock : survey.header(prev).next;
  if (other == 0 || other == b || other > slots) return 0;
  SourceBlock copy(dataStore_), original(dataStore_);
  copy.read(b - 1, header_);
  original.read(other - 1, header_);
  const PdxData *c = copy.data(), *o = original.data();
  if (c->nextBlock() != o->nextBlock() || c->prevBlock() != o->prevBlock() ||
      c->lastRecordOffset() != o->lastRecordOffset() || c->recordAreaSize() != o->recordAreaSize() ||
      !c->records() || !o->records() || memcmp(c->records(), o->records(), c->recordAreaSize()) != 0)
    return 0;
  return other;
}

bool PdxPDataManager::walkSlotsBeforeData(BlockCopier &copier, uint32_t linkLimit, uint32_t &rescued) const {
  // Slots before block 1 of a rebuilt header come first, in file order. Header bytes can read
  // as a block there, so such a slot must have a sound header and whole records, not all of them
  // zero; what fails is not a block of the table and is not accounted for.
  const uint32_t blockSize = header_->getBlockSize(), sourceRecordSize = header_->recordSize();
  if (!slotsBeforeData_ || sourceRecordSize == 0) return true;
  const uint32_t before = slotsBeforeData_;
  PdxBlockHome earlier(file_, blockSize, dataStore_->baseOffset() - before * blockSize);
  for (uint32_t i = 0; i < before; ++i) {
    SourceBlock source(&earlier);
    source.read(i, header_);
    const PdxData *d = source.data();
    if (blockState(d->lastRecordOffset(), sourceRecordSize, blockSize) != BlockState::Sound ||
        d->nextBlock() > linkLimit || d->prevBlock() > linkLimit || recordsAllZero(d, sourceRecordSize))
      continue;
    const uint32_t kept = copier.recordsWritten;
    if (!copier.copy(source, i + 1, earlier.bytesInFile(i), false, BlockReading())) return false;
    if (copier.recordsWritten != kept) ++rescued;
  }
  return true;
}

bool PdxPDataManager::walkBlocks(BlockCopier &copier, uint32_t slots, const PdxBlockSurvey &survey,
                                 const std::vector<uint32_t> &recordSlots) const {
  // The chain starts at the first block that a trusted header names (engines chain free blocks
  // from block 1 and may start the data elsewhere), else at the first block of the chain that
  // the structure recovery found; a next number is followed while it is neither 0 nor above
  // fileBlocks, at most fileBlocks blocks in all and never a block twice. A block whose header
  // lies about its place (zeros inside the chain, or the links of the block it is a copy of) is
  // followed by the block whose previous-block link names it.
  const uint32_t fileBlocks = header_->fileBlocks();
  const uint32_t maxWalk = std::max<uint32_t>(fileBlocks, 1);
  const uint32_t named = pdx::getLE16(header_->image() + pdx::kFirstBlockOffset);
  const uint32_t found = chainStart_ >= 1 && chainStart_ <= fileBlocks ? chainStart_ : 1;
  const uint32_t firstBlock = headerValid_ && named >= 1 && named <= fileBlocks ? named : found;
  std::vector<bool> visited(std::max(maxWalk, slots) + 1, false);
  // A header of zeros is lost with the block's count: the block is read whole. The chain's first
  // block has no predecessor and may hold one record: its header of zeros is lost only when that
  // record is zeros too.
  auto readingOf = [&](uint32_t b, const SourceBlock &source, bool first) {
    BlockReading how;
    if (b < recordSlots.size()) how.recordSlots = recordSlots[b];
    if (b <= survey.slots() && survey.zeroed(b) &&
        (!first || recordsAllZero(source.data(), header_->recordSize()))) {
      how.kind = BlockReading::Whole;
      how.firstSlot = firstSlotAfterZeros(source.data(), header_->recordSize());
    }
    return how;
  };
  // A primary index that agrees with the data gives the blocks in key order: they come first,
  // each once, and the links are walked from the chain's start for what it leaves out.
  for (uint16_t b : indexChain_) {
    if (b == 0 || b > fileBlocks || visited[b]) continue;
    visited[b] = true;
    SourceBlock source(dataStore_);
    source.read(b - 1, header_);
    if (!copier.copy(source, slotsBeforeData_ + b, dataStore_->bytesInFile(b - 1), true,
                     readingOf(b, source, b == firstBlock)))
      return false;
  }
  uint32_t walked = 0, cameFrom = 0;
  for (uint32_t b = firstBlock; b != 0 && walked < maxWalk && !visited[b]; ++walked) {
    visited[b] = true;
    SourceBlock source(dataStore_);
    source.read(b - 1, header_);
    uint32_t next = source.data()->nextBlock();
    BlockReading how = readingOf(b, source, cameFrom == 0);
    const uint32_t copyOf = copiedFrom(survey, b, cameFrom, firstBlock);
    if (how.kind == BlockReading::Whole) {
      gLog().InfoF("Records: block %u: its header is zeros: its records read from the whole block",
                   slotsBeforeData_ + b);
      next = survey.successorOf(b);
    } else if (copyOf) {
      how.kind = BlockReading::Copy;
      how.copyOf = slotsBeforeData_ + copyOf;
      next = survey.successorOf(b);
    }
    if (!copier.copy(source, slotsBeforeData_ + b, dataStore_->bytesInFile(b - 1), true, how)) return false;
    cameFrom = b;
    b = (next != 0 && next <= fileBlocks) ? next : 0;
  }

  // A chain cut or looped by damage leaves live blocks behind it. Every slot the walk did not
  // reach whose links lie within the file's blocks follows the chain's blocks, in file order.
  // Free blocks never do.
  const uint32_t sourceRecordSize = header_->recordSize();
  const uint32_t linkLimit = slots + slotsBeforeData_;
  uint32_t rescued = 0;
  if (!walkSlotsBeforeData(copier, linkLimit, rescued)) return false;
  for (uint32_t b = 1; b <= slots && sourceRecordSize != 0; ++b) {
    if (visited[b]) continue;
    SourceBlock source(dataStore_);
    source.read(b - 1, header_);
    const uint32_t kept = copier.recordsWritten;
    const BlockReading how = readingOf(b, source, false);
    if (!copier.copy(source, slotsBeforeData_ + b, dataStore_->bytesInFile(b - 1), false, how)) return false;
    if (copier.recordsWritten != kept) ++rescued;
  }
  if (rescued) gLog().InfoF("%u blocks off the chain written after it", rescued);
  return true;
}

int PdxPDataManager::writeTable(const char *outputPath, Io io, PdxTablesInMemory *memory) {
  gLog().Debug("S: PdxPDataManager::writeRAW()");
  auto fail = [](const char *text) {
    gLog().Error(text);
    gLog().Debug("F: PdxPDataManager::writeRAW()");
    return PDX_ERR_WRITE;
  };
  if (!header_ || !dataStore_ || !outputPath) return fail("nothing to write: the structure recovery did not finish");
  deletedTable_.clear();
  deletedFailed_ = false;

  // A symbolic link planted under the table's name is not followed.
  FILE *stream = memory ? nullptr : PdxOpenForWriting(outputPath);
  if (!memory && !stream) {
    gLog().ErrorF("outfile open error, GetLastError() returned %u", (unsigned)GetLastError());
    gLog().Debug("F: PdxPDataManager::writeRAW()");
    return PDX_ERR_WRITE;
  }
  const uint32_t blockSize = header_->getBlockSize();
  const bool pieces = io == Io::LargePieces;
  const size_t writePiece = pieces ? kWritePieceSize : blockSize;
  std::unique_ptr<PdxOutputFile> outFile(memory ? new PdxOutputFile(memory->table)
                                                : new PdxOutputFile(stream, outputPath, writePiece));

  gLog().Debug("writing header...");

  PdxFieldList written;
  std::vector<uint32_t> sourceIndex;
  const uint64_t recordSize = splitLongFields(fields_, written, sourceIndex);
  const uint32_t n = (uint32_t)written.size();
  if (n == 0 || recordSize == 0) {
    gLog().ErrorF("no field layout to write: %u fields, record size %u", n, (unsigned)recordSize);
    gLog().Debug("F: PdxPDataManager::writeRAW()");
    return PDX_ERR_WRITE;
  }
  if (n >= 0xFFFF || recordSize > 0xFFFF) {
    gLog().ErrorF("field layout too large to describe: %u fields, record size %lu", n, (unsigned long)recordSize);
    gLog().Debug("F: PdxPDataManager::writeRAW()");
    return PDX_ERR_WRITE;
  }
  if (recordSize + pdx::kBlockHeaderSize > blockSize) {
    gLog().ErrorF("a record of %u bytes does not fit a block of %u bytes", (unsigned)recordSize, blockSize);
    gLog().Debug("F: PdxPDataManager::writeRAW()");
    return PDX_ERR_WRITE;
  }

  dataStore_->setReadAhead(pieces ? kReadPieceSize : 0);
  // The block slots of the file: every block whose header lies inside it (block numbers are 16-bit).
  uint32_t slots = 0;
  while (slots < 0xFFFF && dataStore_->bytesInFile(slots) >= pdx::kBlockHeaderSize) ++slots;
  const PdxFieldList tested = fieldsAsTested(written, slots);
  // A text field of a rebuilt layout whose values are not text is written as a bytes field, so
  // that the table written repairs to itself.
  for (uint32_t j = 0; j < n; ++j)
    if (written[j].type == pdx::kTypeAlpha && tested[j].type == pdx::kTypeUnknown) written[j].type = pdx::kTypeBytes;

  std::vector<uint8_t> h;
  std::vector<PdxWrittenField> described;
  writtenVersion_ = versionToWrite(written);
  const uint32_t headerSize = renderHeader(written, sourceIndex, (uint32_t)recordSize, h, described);
  if (headerSize == 0) {
    gLog().Debug("F: PdxPDataManager::writeRAW()");
    return PDX_ERR_WRITE;
  }
  outFile->setCipher(sourceKey_, h.size(), blockSize);
  if (!outFile->append(h.data(), h.size())) return fail("outfile write error: header");
  // Each slot is written at most once: a healthy table fills exactly this.
  if (pieces) outFile->expectSize((uint64_t)headerSize + (uint64_t)slots * blockSize);
  std::vector<std::string> fieldNames;
  for (const PdxWrittenField &f : described) fieldNames.push_back(f.name);
  PdxRecordAccount account(std::move(fieldNames));
  PdxLostAndFound lost(outputPath, h, (uint32_t)recordSize, blockSize, writePiece, memory ? &memory->lost : nullptr);
  // The records the table deleted go to a table of their own, of the lost-and-found table's make.
  std::unique_ptr<PdxDeletedRecords> deleted;
  std::unique_ptr<PdxLostAndFound> deletedTable;
  if (deletedRecordsWanted()) {
    deleted.reset(new PdxDeletedRecords((uint32_t)recordSize));
    deletedTable.reset(new PdxLostAndFound(outputPath, h, (uint32_t)recordSize, blockSize, writePiece,
                                           memory ? &memory->deleted : nullptr, PdxLostAndFound::Kind::Deleted));
  }
  const bool strictDates = strictDatesWanted();
  if (strictDates)
    gLog().InfoF("Value tests: dates outside the years 1500 to 2500 are refused, as the setting %s asks",
                 kStrictDatesSetting);
  // A keyed table keeps its key when it is wanted and known; the lost-and-found table never does.
  const uint32_t keyFields = keyFieldsKept(written, sourceIndex);
  std::unique_ptr<PdxKeyedTable> keyed;
  if (keyFields) {
    markKeyed(h, keyFields);
    uint32_t keyLength = 0;
    for (uint32_t j = 0; j < keyFields; ++j) keyLength += written[j].len;
    keyed.reset(new PdxKeyedTable(
        PdxKeyOrder::forTable(written, keyFields, (uint32_t)recordSize, facts_.sortOrder, facts_.codePage),
        keyLength));
  }
  const PdxBlockSurvey survey(file_, dataStore_->baseOffset(), blockSize, slots, header_->recordSize());
  PdxValueTests tests;
  tests.strictDates = strictDates;
  const PdxColumnProfile profile = columnProfileOf(survey, tested);
  tests.like = &profile;
  // Links count blocks from the true block 1, which may lie before the slots of the data store.
  BlockCopier copier(header_, *outFile, tested, written, (uint32_t)recordSize, slots + slotsBeforeData_, tests,
                     account, lost, keyed.get(), deleted.get());
  account.mapBlocks(survey, dataStore_->baseOffset(), blockSize, slotsBeforeData_, file_->GetSize());
  if (!walkBlocks(copier, slots, survey, recordSlotsOf(survey))) return fail("outfile write error: data block");
  uint32_t recordsWritten = copier.recordsWritten;
  uint32_t blocksWritten = copier.blocksWritten;
  // Keys that repeat or go back: the table is written again, in key order.
  if (keyed && !keyed->ascending() && gatherWritten(copier.writtenFrom, tested, tests, *keyed)) {
    gLog().Info("Output: the keys do not ascend: the table is written anew in key order");
    outFile.reset();  // removes what was written
    FILE *again = memory ? nullptr : PdxOpenForWriting(outputPath);
    if (!memory && !again) return fail("outfile open error: the table in key order");
    outFile.reset(memory ? new PdxOutputFile(memory->table) : new PdxOutputFile(again, outputPath, writePiece));
    outFile->setCipher(sourceKey_, h.size(), blockSize);
    if (!outFile->append(h.data(), h.size())) return fail("outfile write error: header");
    if (!keyed->writeInKeyOrder(*outFile, blockSize, lost, account, recordsWritten, blocksWritten))
      return fail("outfile write error: data block");
  } else if (keyed && !keyed->ascending()) {
    gLog().Info("Output: no primary index: the keys do not ascend and the table is too large to sort; the "
                "table is written without a key");
    keyed.reset();
    markKeyed(h, 0);
  }
  PdxOutputFile &done = *outFile;
  if (deleted) writeDeleted(*deleted, copier.writtenFrom, tested, tests, *deletedTable);
  account.finish(recordsWritten, headerValid_ != 0, pdx::getLE32(header_->image() + pdx::kRecordCountOffset));
  // The header's autoincrement value is the last one handed out: never below a record's.
  if ((uint32_t)copier.largestAutoIncrement > facts_.autoIncrement)
    put32(h, PdxHeaderFacts::kAutoIncrementOffset, (uint32_t)copier.largestAutoIncrement);

  if (blocksWritten) {
    const uint8_t none[2] = {0, 0};
    if (!done.patch(done.size() - blockSize + pdx::kNextBlockOffset, none, sizeof none))
      return fail("outfile write error: last block");
  }
  const std::string indexPath =
      indexPathFor(memory ? std::string(outputPath) : done.finalPath(), memory ? nullptr : sourcePath_);
  std::vector<uint8_t> index;
  if (keyed && !indexOf(h, keyFields, keyed->blocks(), fileNameOf(indexPath), index)) {
    keyed.reset();
    markKeyed(h, 0);
  }
  pdx::putTableCounts(h.data(), recordsWritten, blocksWritten);
  if (!done.patch(0, h.data(), h.size())) return fail("outfile write error: header");
  if (!done.flush()) return fail("outfile flush error");
  if (!done.finish()) return fail("outfile close error");

  writtenFields_.swap(described);
  lostTable_ = lost.finish();
  deletedTable_ = deletedTable ? deletedTable->finish() : std::string();
  deletedFailed_ = deletedTable && deletedTable->failed();
  indexPath_.clear();
  indexFailed_ = false;
  if (keyed && memory) memory->index.swap(index);
  // A protected table's index file is protected by its key too: the key in its encryption word,
  // its blocks enciphered.
  if (keyed && !memory) PdxPrimaryIndex::protect(index, sourceKey_);
  if (keyed && !memory) writeIndex(indexPath, index);
  sourceFieldIds_.clear();
  if (fieldIds_.size() == fields_.size() && written.size() == fields_.size()) sourceFieldIds_ = fieldIds_;
  for (uint32_t j = 0; j < n; ++j) {
    gLog().InfoF("Structure: field %u: %s, type 0x%02x, %u bytes", j + 1, writtenFields_[j].name.c_str(),
                 (unsigned)writtenFields_[j].type, (unsigned)written[j].len);
  }

  gLog().Debug("F: PdxPDataManager::writeRAW()");
  return PDX_OK;
}

