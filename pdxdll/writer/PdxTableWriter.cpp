#include "PdxTableWriter.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxBlockCopier.h"
#include "PdxBlockHome.h"
#include "PdxBlockSurvey.h"
#include "PdxBlockWalk.h"
#include "PdxColumnProfile.h"
#include "PdxData.h"
#include "PdxDeletedRecords.h"
#include "PdxHeader.h"
#include "PdxHeaderRenderer.h"
#include "PdxKeyedTable.h"
#include "PdxLayout.h"
#include "PdxLostAndFound.h"
#include "PdxMemoOutput.h"
#include "PdxOutputFile.h"
#include "PdxOutputNames.h"
#include "PdxPathParts.h"
#include "PdxPrimaryIndex.h"
#include "PdxRecordAccount.h"
#include "PdxRecordHome.h"
#include "PdxSecondaryIndexes.h"
#include "PdxSiblingFile.h"
#include "PdxSourceBlock.h"
#include "PdxValues.h"
#include "logger.h"
#include "pdx_files.h"
#include "pdxdll.h"
#include "platform.h"

namespace {

// In large pieces the source is read, and the output handed to the system, in pieces of up to
// these sizes.
const uint32_t kReadPieceSize = 256 * 1024;
// The setting that asks for keyed tables to be written with their key and a new primary index.
const char kKeyedSetting[] = "KeyedOutput";
// The setting that asks for dates outside the years 1500 to 2500 to be refused.
const char kStrictDatesSetting[] = "StrictDates";
// The setting that asks for the table to be written in the source's own file version.
const char kKeepVersionSetting[] = "KeepVersion";
// The setting that asks for the deleted records that the file still holds.
const char kDeletedSetting[] = "DeletedRecords";
const size_t kWritePieceSize = 1024 * 1024;
const uint32_t kMaxDescriptorLength = 255;  // fieldLength is one byte

void put32(std::vector<uint8_t> &h, uint32_t off, uint32_t v) { pdx::putLE32(h.data() + off, v); }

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

// The primary index beside a table: its base name with the extension in the case of the
// source's own index, ".PX" when it has none.
std::string indexPathFor(const std::string &tablePath, const char *sourcePath) {
  const std::string base = tablePath.substr(0, PdxExtensionAt(tablePath));
  const std::string old = sourcePath ? PdxFindSibling(sourcePath, ".px") : std::string();
  return base + (old.size() >= 3 ? old.substr(old.size() - 3) : std::string(".PX"));
}

// Whether the user's settings turn the setting key on: 1, yes, on or true, in any case.
bool settingOn(const char *key) {
  std::string value;
  if (!pdxlog::ReadSetting(key, value)) return false;
  for (char &c : value) c = (char)tolower((unsigned char)c);
  return value == "1" || value == "yes" || value == "on" || value == "true";
}

}  // namespace

bool PdxTableWriter::rereadWritten(const std::vector<PdxWrittenFrom> &from, const PdxFieldList &tested,
                                   const PdxValueTests &walkTests, const WrittenRecords &take) const {
  const uint32_t blockSize = s_.header->getBlockSize();
  std::vector<uint8_t> scratch(blockSize);
  // The slots before block 1 of a rebuilt header, as the walk read them.
  std::unique_ptr<PdxBlockHome> earlier;
  if (s_.slotsBeforeData)
    earlier.reset(new PdxBlockHome(file_, blockSize, dataStore_->baseOffset() - s_.slotsBeforeData * blockSize));
  std::vector<uint8_t> rejected;
  std::vector<PdxRefusal> refusals;
  // As the walk judged, without telling its unusual values again.
  PdxValueTests tests = walkTests;
  tests.unusual = nullptr;
  for (const PdxWrittenFrom &w : from) {
    tests.block = w.block;
    const bool early = w.block <= s_.slotsBeforeData;
    PdxSourceBlock source(early ? earlier.get() : dataStore_);
    source.read(early ? w.block - 1 : w.block - s_.slotsBeforeData - 1, s_.header);
    const uint32_t kept = source.records()->writeRAW(s_.header, scratch.data(), tested, 0, 0, w.usable, &rejected,
                                                     &refusals, w.wholeArea, tests, w.firstSlot, w.slotLimit);
    const std::vector<uint32_t> indexes = PdxKeptIndexes(source.records(), source.data(), blockSize, w.usable,
                                                         w.wholeArea, refusals, kept, w.firstSlot, w.slotLimit);
    if (!take(scratch.data() + pdx::kBlockHeaderSize, kept, w.block, indexes)) return false;
    rejected.clear();
    refusals.clear();
  }
  return true;
}

bool PdxTableWriter::gatherWritten(const std::vector<PdxWrittenFrom> &from, const PdxFieldList &tested,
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

void PdxTableWriter::writeDeleted(PdxDeletedRecords &deleted, const std::vector<PdxWrittenFrom> &written,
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
  const uint32_t blockSize = s_.header->getBlockSize(), recordSize = s_.header->recordSize();
  uint32_t writtenSize = 0;
  for (const PdxField &f : tested) writtenSize += f.len;
  std::vector<uint8_t> scratch(blockSize);
  std::unique_ptr<PdxBlockHome> earlier;
  if (s_.slotsBeforeData)
    earlier.reset(new PdxBlockHome(file_, blockSize, dataStore_->baseOffset() - s_.slotsBeforeData * blockSize));
  PdxValueTests tests = walkTests;
  tests.unusual = nullptr;
  tests.like = nullptr;
  // Each block read as the walk read it, so that its slots come out as they were judged.
  for (uint32_t b : deleted.blocks()) {
    const bool early = b <= s_.slotsBeforeData;
    PdxBlockHome *store = early ? earlier.get() : dataStore_;
    const uint32_t index = early ? b - 1 : b - s_.slotsBeforeData - 1;
    PdxSourceBlock source(store);
    source.read(index, s_.header);
    const bool freeBlock = blockState(source.data()->lastRecordOffset(), recordSize, blockSize) == BlockState::Free;
    const uint32_t first = PdxDeletedSlotsFrom(source, freeBlock), usable = store->bytesInFile(index);
    std::vector<uint8_t> refusedBytes;
    std::vector<PdxRefusal> refused;
    tests.block = b;
    const uint32_t kept = source.records()->writeRAW(s_.header, scratch.data(), tested, 0, 0, usable, &refusedBytes,
                                                     &refused, true, tests, first, UINT32_MAX);
    const std::vector<uint32_t> slots =
        PdxKeptIndexes(source.records(), source.data(), blockSize, usable, true, refused, kept, first);
    for (size_t i = 0; i < slots.size(); ++i)
      if (deleted.kept(b, slots[i])) table.add(scratch.data() + pdx::kBlockHeaderSize + i * writtenSize, writtenSize);
  }
}

bool PdxTableWriter::keyedOutputWanted() { return settingOn(kKeyedSetting); }

bool PdxTableWriter::strictDatesWanted() { return settingOn(kStrictDatesSetting); }

bool PdxTableWriter::keepVersionWanted() { return settingOn(kKeepVersionSetting); }

bool PdxTableWriter::deletedRecordsWanted() { return settingOn(kDeletedSetting); }

uint8_t PdxTableWriter::versionToWrite(const PdxFieldList &written) const {
  if (!keepVersionWanted()) return pdx::kWrittenFileVersion;
  const uint32_t source = s_.header->fileVersion();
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

uint32_t PdxTableWriter::keyFieldsKept(const PdxFieldList &written, const std::vector<uint32_t> &sourceIndex) const {
  if (!keyedOutputWanted()) return 0;
  const uint8_t *image = s_.header->image();
  const bool keyedHeader = image[pdx::kFileTypeOffset] == 0;
  const uint32_t k =
      s_.headerValid ? (keyedHeader ? pdx::getLE16(image + pdx::kKeyFieldCountOffset) : 0) : s_.witnessKeyFields;
  if (k == 0) return 0;
  // The key fields are the table's first fields, each written whole.
  uint32_t recordSize = 0;
  for (const PdxField &f : written) recordSize += f.len;
  bool whole = k <= written.size();
  for (uint32_t j = 0; whole && j < k; ++j) whole = sourceIndex[j] == j;
  if (!whole || !PdxKeyOrder::forTable(written, k, recordSize, s_.facts.sortOrder, s_.facts.codePage).usable()) {
    gLog().InfoF("Output: the key of %u fields does not fit the fields written; the table is written without a key", k);
    return 0;
  }
  gLog().InfoF("Output: the table keeps its key of %u fields", k);
  return k;
}

bool PdxTableWriter::indexOf(const std::vector<uint8_t> &h, uint32_t k, const std::vector<PdxIndexedBlock> &blocks,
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

void PdxTableWriter::writeIndex(const std::string &path, const std::vector<uint8_t> &index) {
  const std::string temporary = PdxTemporaryName(path);
  FILE *stream = PdxOpenForWriting(temporary.c_str());
  if (!stream) {
    results_.indexFailed = true;
    gLog().ErrorF("outfile open error: %s: %s", path.c_str(), PdxSystemErrorText().c_str());
    return;
  }
  PdxOutputFile out(stream, temporary.c_str(), std::max<size_t>(index.size(), 1));
  out.nameAtCommit(set_);
  if (!out.append(index.data(), index.size()) || !out.finish()) {
    results_.indexFailed = true;
    noteFailure(out.failure());
    gLog().Error(out.failure().text().c_str());
    return;
  }
  results_.indexPath = out.finalPath();
  gLog().InfoF("Output: index %s", results_.indexPath.c_str());
}

void PdxTableWriter::writeSecondaryIndexes(const std::string &tablePath, const std::string &readPath) {
  PdxSecondaryIndexes indexes(sourcePath_, tablePath, readPath, set_);
  indexes.write();
  results_.secondaryPaths = indexes.written();
}

PdxFieldList PdxTableWriter::fieldsAsTested(const PdxFieldList &written, uint32_t slots) const {
  PdxFieldList tested = written;
  const uint32_t recordSize = s_.header->recordSize();
  const uint32_t blockSize = s_.header->getBlockSize();
  if (s_.headerValid || recordSize == 0) return tested;
  const uint32_t kSampledBlocks = 256;
  std::vector<uint32_t> failures(written.size(), 0);
  uint32_t sampled = 0;
  for (uint32_t b = 1; b <= std::min(slots, kSampledBlocks); ++b) {
    PdxSourceBlock source(dataStore_);
    source.read(b - 1, s_.header);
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
    gLog().InfoF(
        "field %u: its values are not text in %u of %u records sampled, not tested as text and "
        "written as bytes",
        j + 1, failures[j], sampled);
  }
  return tested;
}

PdxColumnProfile PdxTableWriter::columnProfileOf(const PdxBlockSurvey &survey, const PdxFieldList &tested) const {
  // The sound blocks' records, from blocks spread over the file.
  const uint32_t kSampledBlocks = 64;
  const uint32_t recordSize = s_.header->recordSize(), blockSize = s_.header->getBlockSize();
  PdxColumnProfile profile(tested);
  std::vector<uint32_t> sound;
  for (uint32_t b = 1; b <= survey.slots(); ++b)
    if (survey.state(b) == BlockState::Sound && !survey.zeroed(b)) sound.push_back(b);
  const size_t taken = std::min<size_t>(sound.size(), kSampledBlocks);
  for (size_t t = 0; t < taken && recordSize; ++t) {
    const uint32_t b = sound[t * sound.size() / taken];
    PdxSourceBlock source(dataStore_);
    source.read(b - 1, s_.header);
    const uint32_t count = source.records()->countRecordsInside(blockSize, dataStore_->bytesInFile(b - 1));
    if (source.data()->records()) profile.add(s_.slotsBeforeData + b, source.data()->records(), count, recordSize);
  }
  return profile;
}

// The state of one write, handed from step to step.
struct PdxTableWriter::Run {
  const char *outputPath;
  PdxTablesInMemory *memory;
  bool pieces;
  size_t writePiece;
  uint32_t blockSize;
  std::unique_ptr<PdxOutputFile> out;
  PdxFieldList written;               // the fields written, long ones cut into pieces
  std::vector<uint32_t> sourceIndex;  // each written field's field in the structure
  uint64_t recordSize = 0;
  uint32_t slots = 0;  // the block slots of the file
  PdxFieldList tested;
  std::vector<uint8_t> h;  // the written header
  std::vector<PdxWrittenField> described;
  uint32_t headerSize = 0;
  uint32_t keyFields = 0;
  std::unique_ptr<PdxRecordAccount> account;
  std::unique_ptr<PdxLostAndFound> lost;
  // The records the table deleted, and their table, of the lost-and-found table's make.
  std::unique_ptr<PdxDeletedRecords> deleted;
  std::unique_ptr<PdxLostAndFound> deletedTable;
  std::unique_ptr<PdxKeyedTable> keyed;
  std::unique_ptr<PdxBlockSurvey> survey;
  std::unique_ptr<PdxColumnProfile> profile;
  PdxValueTests tests;
  std::unique_ptr<PdxBlockCopier> copier;
  std::unique_ptr<PdxMemoOutput> memo;  // the memo files made anew, for a table with memo fields
  uint32_t recordsWritten = 0;
  uint32_t blocksWritten = 0;
};

namespace {

// An ERROR record of text; false.
bool failed(const char *text) {
  gLog().Error(text);
  return false;
}

}  // namespace

int PdxTableWriter::write(const char *outputPath, Io io, PdxTablesInMemory *memory) {
  gLog().Debug("S: PdxPDataManager::writeRAW()");
  Run r;
  r.outputPath = outputPath;
  r.memory = memory;
  r.pieces = io == Io::LargePieces;
  const bool done = open(r) && layOut(r) && startTable(r) && copyBlocks(r) && finishTable(r);
  if (done) keepResults(r);
  if (!done) noteFailure(r.out ? r.out->failure() : PdxFailure());
  if (!done && r.memo) noteFailure(r.memo->tableFailure());
  gLog().Debug("F: PdxPDataManager::writeRAW()");
  return done ? PDX_OK : PDX_ERR_WRITE;
}

PdxHeaderRenderer PdxTableWriter::renderer() const {
  return PdxHeaderRenderer(s_, results_.version, dataStore_->baseOffset());
}

bool PdxTableWriter::open(Run &r) const {
  if (!s_.header || !dataStore_ || !r.outputPath)
    return failed("nothing to write: the structure recovery did not finish");
  // A symbolic link planted under the table's name is not followed.
  FILE *stream = r.memory ? nullptr : PdxOpenForWriting(r.outputPath);
  if (!r.memory && !stream) {
    gLog().ErrorF("outfile open error, GetLastError() returned %u", (unsigned)GetLastError());
    return false;
  }
  r.blockSize = s_.header->getBlockSize();
  r.writePiece = r.pieces ? kWritePieceSize : r.blockSize;
  r.out.reset(r.memory ? new PdxOutputFile(r.memory->table) : new PdxOutputFile(stream, r.outputPath, r.writePiece));
  r.out->nameAtCommit(set_);
  return true;
}

bool PdxTableWriter::layOut(Run &r) const {
  gLog().Debug("writing header...");
  r.recordSize = splitLongFields(s_.fields, r.written, r.sourceIndex);
  const uint32_t n = (uint32_t)r.written.size();
  if (n == 0 || r.recordSize == 0) {
    gLog().ErrorF("no field layout to write: %u fields, record size %u", n, (unsigned)r.recordSize);
    return false;
  }
  if (n >= 0xFFFF || r.recordSize > 0xFFFF) {
    gLog().ErrorF("field layout too large to describe: %u fields, record size %lu", n, (unsigned long)r.recordSize);
    return false;
  }
  if (r.recordSize + pdx::kBlockHeaderSize > r.blockSize) {
    gLog().ErrorF("a record of %u bytes does not fit a block of %u bytes", (unsigned)r.recordSize, r.blockSize);
    return false;
  }
  return true;
}

bool PdxTableWriter::startTable(Run &r) {
  dataStore_->setReadAhead(r.pieces ? kReadPieceSize : 0);
  // The block slots of the file: every block whose header lies inside it (block numbers are 16-bit).
  while (r.slots < 0xFFFF && dataStore_->bytesInFile(r.slots) >= pdx::kBlockHeaderSize) ++r.slots;
  r.tested = fieldsAsTested(r.written, r.slots);
  // A text field of a rebuilt layout whose values are not text is written as a bytes field, so
  // that the table written repairs to itself.
  for (uint32_t j = 0; j < r.written.size(); ++j)
    if (r.written[j].type == pdx::kTypeAlpha && r.tested[j].type == pdx::kTypeUnknown)
      r.written[j].type = pdx::kTypeBytes;

  results_.version = versionToWrite(r.written);
  r.headerSize = renderer().renderHeader(r.written, r.sourceIndex, (uint32_t)r.recordSize, r.h, r.described);
  if (r.headerSize == 0) return false;
  r.out->setCipher(s_.sourceKey, r.h.size(), r.blockSize);
  if (!r.out->append(r.h.data(), r.h.size())) return failed("outfile write error: header");
  // Each slot is written at most once: a healthy table fills exactly this.
  if (r.pieces) r.out->expectSize((uint64_t)r.headerSize + (uint64_t)r.slots * r.blockSize);
  return true;
}

void PdxTableWriter::prepareCopy(Run &r) const {
  std::vector<std::string> fieldNames;
  for (const PdxWrittenField &f : r.described) fieldNames.push_back(f.name);
  r.account.reset(new PdxRecordAccount(std::move(fieldNames)));
  r.lost.reset(new PdxLostAndFound(r.outputPath, r.h, (uint32_t)r.recordSize, r.blockSize, r.writePiece,
                                   r.memory ? &r.memory->lost : nullptr));
  r.lost->nameAtCommit(set_);
  if (deletedRecordsWanted()) {
    r.deleted.reset(new PdxDeletedRecords((uint32_t)r.recordSize));
    r.deletedTable.reset(new PdxLostAndFound(r.outputPath, r.h, (uint32_t)r.recordSize, r.blockSize, r.writePiece,
                                             r.memory ? &r.memory->deleted : nullptr, PdxLostAndFound::Kind::Deleted));
    r.deletedTable->nameAtCommit(set_);
  }
  // The memo values go into new memo files beside the table and the lost-and-found table, the
  // leaders rewritten to point there as the blocks go out.
  PdxMemoOutput::Protection protection;
  protection.sourceEnciphered = s_.sourceEnciphered;
  protection.sourceKey = s_.sourceCipherKey;
  protection.outputKey = s_.sourceKey;
  r.memo = PdxMemoOutput::forTable(s_.sourceOnDisk ? sourcePath_ : nullptr, r.outputPath, protection, r.written,
                                   r.blockSize, r.memory ? &r.memory->memo : nullptr,
                                   r.memory ? &r.memory->lostMemo : nullptr);
  if (r.memo) {
    r.memo->nameAtCommit(set_);
    r.out->setBlockFilter(r.memo->tableFilter());
    r.lost->setBlockFilter(r.memo->lostFilter());
  }
  const bool strictDates = strictDatesWanted();
  if (strictDates)
    gLog().InfoF("Value tests: dates outside the years 1500 to 2500 are refused, as the setting %s asks",
                 kStrictDatesSetting);
  // A keyed table keeps its key when it is wanted and known; the lost-and-found table never does.
  r.keyFields = keyFieldsKept(r.written, r.sourceIndex);
  if (r.memo) r.memo->mayWriteTableAgain(r.keyFields != 0);
  if (r.keyFields) {
    renderer().markKeyed(r.h, r.keyFields);
    uint32_t keyLength = 0;
    for (uint32_t j = 0; j < r.keyFields; ++j) keyLength += r.written[j].len;
    r.keyed.reset(new PdxKeyedTable(
        PdxKeyOrder::forTable(r.written, r.keyFields, (uint32_t)r.recordSize, s_.facts.sortOrder, s_.facts.codePage),
        keyLength));
  }
  r.survey.reset(new PdxBlockSurvey(file_, dataStore_->baseOffset(), r.blockSize, r.slots, s_.header->recordSize()));
  r.tests.strictDates = strictDates;
  r.profile.reset(new PdxColumnProfile(columnProfileOf(*r.survey, r.tested)));
  r.tests.like = r.profile.get();
  r.tests.leaders = r.memo ? &r.memo->source() : nullptr;
  // Links count blocks from the true block 1, which may lie before the slots of the data store.
  r.copier.reset(new PdxBlockCopier(s_.header, *r.out, r.tested, r.written, (uint32_t)r.recordSize,
                                    r.slots + s_.slotsBeforeData, r.tests, *r.account, *r.lost, r.keyed.get(),
                                    r.deleted.get()));
}

bool PdxTableWriter::copyBlocks(Run &r) const {
  prepareCopy(r);
  const PdxBlockWalk walk(s_, file_, dataStore_);
  r.account->mapBlocks(*r.survey, dataStore_->baseOffset(), r.blockSize, s_.slotsBeforeData, file_->GetSize());
  if (!walk.walkBlocks(*r.copier, r.slots, *r.survey, walk.recordSlotsOf(*r.survey)))
    return failed("outfile write error: data block");
  r.recordsWritten = r.copier->recordsWritten;
  r.blocksWritten = r.copier->blocksWritten;
  if (!r.keyed || r.keyed->ascending()) return true;
  // Keys that repeat or go back: the table is written again, in key order.
  if (gatherWritten(r.copier->writtenFrom, r.tested, r.tests, *r.keyed)) return rewriteInKeyOrder(r);
  gLog().Info(
      "Output: no primary index: the keys do not ascend and the table is too large to sort; the "
      "table is written without a key");
  r.keyed.reset();
  renderer().markKeyed(r.h, 0);
  return true;
}

bool PdxTableWriter::rewriteInKeyOrder(Run &r) const {
  gLog().Info("Output: the keys do not ascend: the table is written anew in key order");
  r.out.reset();  // removes what was written
  FILE *again = r.memory ? nullptr : PdxOpenForWriting(r.outputPath);
  if (!r.memory && !again) return failed("outfile open error: the table in key order");
  r.out.reset(r.memory ? new PdxOutputFile(r.memory->table) : new PdxOutputFile(again, r.outputPath, r.writePiece));
  r.out->nameAtCommit(set_);
  r.out->setCipher(s_.sourceKey, r.h.size(), r.blockSize);
  if (r.memo) {
    r.memo->restartTable();
    r.out->setBlockFilter(r.memo->tableFilter());
  }
  if (!r.out->append(r.h.data(), r.h.size())) return failed("outfile write error: header");
  if (!r.keyed->writeInKeyOrder(*r.out, r.blockSize, *r.lost, *r.account, r.recordsWritten, r.blocksWritten))
    return failed("outfile write error: data block");
  return true;
}

bool PdxTableWriter::finishTable(Run &r) {
  PdxOutputFile &done = *r.out;
  if (r.deleted) writeDeleted(*r.deleted, r.copier->writtenFrom, r.tested, r.tests, *r.deletedTable);
  r.account->finish(r.recordsWritten, s_.headerValid != 0, pdx::getLE32(s_.header->image() + pdx::kRecordCountOffset));
  // The header's autoincrement value is the last one handed out: never below a record's.
  if ((uint32_t)r.copier->largestAutoIncrement > s_.facts.autoIncrement)
    put32(r.h, PdxHeaderFacts::kAutoIncrementOffset, (uint32_t)r.copier->largestAutoIncrement);

  if (r.blocksWritten) {
    const uint8_t none[2] = {0, 0};
    if (!done.patch(done.size() - r.blockSize + pdx::kNextBlockOffset, none, sizeof none))
      return failed("outfile write error: last block");
  }
  indexPathDue_ =
      indexPathFor(r.memory ? std::string(r.outputPath) : done.finalPath(), r.memory ? nullptr : sourcePath_);
  index_.clear();
  if (r.keyed && !indexOf(r.h, r.keyFields, r.keyed->blocks(), PdxFileNameOf(indexPathDue_), index_)) {
    r.keyed.reset();
    renderer().markKeyed(r.h, 0);
  }
  pdx::putTableCounts(r.h.data(), r.recordsWritten, r.blocksWritten);
  if (!done.patch(0, r.h.data(), r.h.size())) return failed("outfile write error: header");
  if (!done.flush()) return failed("outfile flush error");
  // Every block has passed the memo stage (a table in memory passes it as it is finished): the
  // memo file is whole before the table takes its name.
  if (r.memo && !r.memory && !r.memo->finishTable()) return failed("memo file write error");
  if (!done.finish()) {
    if (r.memo) r.memo->tableFailed();
    return failed("outfile close error");
  }
  if (r.memo && r.memory && !r.memo->finishTable()) return failed("memo file write error");
  return true;
}

void PdxTableWriter::keepResults(Run &r) {
  results_.fields.swap(r.described);
  keepSetAside(r);
  keepIndexes(r);
  results_.sourceFieldIds.clear();
  if (s_.fieldIds.size() == s_.fields.size() && r.written.size() == s_.fields.size()) results_.sourceFieldIds = s_.fieldIds;
  for (uint32_t j = 0; j < r.written.size(); ++j) {
    gLog().InfoF("Structure: field %u: %s, type 0x%02x, %u bytes", j + 1, results_.fields[j].name.c_str(),
                 (unsigned)results_.fields[j].type, (unsigned)r.written[j].len);
  }
}

void PdxTableWriter::keepSetAside(Run &r) {
  results_.lostTable = r.lost->finish();
  results_.lostFailed = r.lost->recordsLost();
  noteFailure(r.lost->failure());
  results_.memoPath.clear();
  results_.lostMemoPath.clear();
  if (r.memo && !r.memo->finishLost(results_.lostTable)) {
    // A lost-and-found table without its memo file would not open: it is no result (the driver
    // then fails the call, as for a lost-and-found table that could not be written).
    noteFailure(r.memo->lostFailure());
    if (!r.memory && set_) set_->withdraw(results_.lostTable);
    if (!r.memory && !set_) remove(results_.lostTable.c_str());
    results_.lostTable.clear();
    results_.lostFailed = true;
  }
  if (r.memo && !r.memory) {
    results_.memoPath = r.memo->tableMemo();
    if (!results_.lostTable.empty()) results_.lostMemoPath = r.memo->lostMemo();
  }
  results_.deletedTable = r.deletedTable ? r.deletedTable->finish() : std::string();
  results_.deletedFailed = r.deletedTable && r.deletedTable->failed();
  if (r.deletedTable) noteFailure(r.deletedTable->failure());
}

void PdxTableWriter::keepIndexes(Run &r) {
  results_.indexPath.clear();
  results_.indexFailed = false;
  results_.secondaryPaths.clear();
  if (r.memory) {
    if (r.keyed) r.memory->index.swap(index_);
    return;
  }
  if (!r.keyed) {
    PdxSecondaryIndexes::leaveAll(sourcePath_, "the table is written without its key");
    return;
  }
  // A protected table's index file is protected by its key too: the key in its encryption word,
  // its blocks enciphered.
  PdxPrimaryIndex::protect(index_, s_.sourceKey);
  writeIndex(indexPathDue_, index_);
  if (!results_.indexFailed) writeSecondaryIndexes(r.out->finalPath(), r.out->readablePath());
}
