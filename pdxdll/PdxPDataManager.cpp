// The recovery manager: the road of one repair through the source table.
//
// The constructor opens the source, makes the header block store (2048 bytes at offset 0) and
// its header home, runs the structure recovery and, when that found a block size, keeps the
// structure it found (the header image, whether it was trusted, the fields and what the
// witnesses gave) and makes the data block store at the start of the block run. writeRAW hands
// the structure and the source's blocks to the table writer.
// The source may also be bytes in memory, and both tables may be written into memory: the same
// bytes, without a file.
#include "PdxPDataManager.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxBlock.h"
#include "PdxBlockHome.h"
#include "PdxHeader.h"
#include "PdxHeaderHome.h"
#include "PdxHeaderNames.h"
#include "PdxLayout.h"
#include "PdxRecover.h"
#include "PdxSiblingFile.h"
#include "PdxSourceDecipher.h"
#include "PdxTextSample.h"
#include "PdxValues.h"
#include "PdxWitnessFiles.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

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
    structure_.sourceOnDisk = withSiblings;
    sourcePath_ = new char[kPathCopySize];
    strncpy(sourcePath_, sourcePath, kPathCopySize - 1);
    sourcePath_[kPathCopySize - 1] = '\0';
    const bool readable = decipher_.read(file_);
    structure_.sourceKey = decipher_.key();
    structure_.sourceEnciphered = decipher_.enciphered();
    structure_.sourceCipherKey = decipher_.cipherKey();
    if (!readable) {
      errorCode_ = decipher_.keyNotFound() ? PDX_ERR_BLOCK_SIZE : PDX_ERR_OPEN;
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
      recover.setWitnesses(PdxReadWitnessFiles(sourcePath, PdxTemplateTablePath()), !PdxFindSibling(sourcePath, ".mb").empty());
    }
    structure_.header = recover.recoverHeader(file_);
    errorCode_ = recover.errorCode();
    if (errorCode_ == PDX_OK && (!structure_.header || structure_.header->getBlockSize() == 0)) {
      gLog().Error("recovered header has no block size");
      errorCode_ = PDX_ERR_BLOCK_SIZE;
    }
    if (errorCode_ == PDX_OK) {
      structure_.headerValid = recover.isHeaderValid() ? 1 : 0;
      structure_.namesFromHeader = structure_.headerValid || recover.isHeaderLayoutConfirmed();
      structure_.chainStart = recover.chainStart();
      structure_.slotsBeforeData = recover.slotsBeforeData();
      recover.getFields(structure_.fields);
      if (structure_.headerValid) {
        // The header's own bytes: a short header's image runs on into its blocks.
        uint32_t held = structure_.header->heldSize();
        if (structure_.header->headerSize() >= pdx::kNameAreaBase)
          held = std::min<uint32_t>(held, structure_.header->headerSize());
        std::vector<uint8_t> bytes(held, 0);
        for (uint32_t i = 0; i < bytes.size(); ++i) structure_.header->byteAt(i, bytes[i]);
        structure_.facts = PdxHeaderFacts::fromHeader(bytes.data(), (uint32_t)bytes.size());
        structure_.headerNames = checkedHeaderNames(bytes, withSiblings ? sourcePath : nullptr);
      } else {
        structure_.facts = PdxHeaderFacts::fromWitness(recover.witnessFacts());
        if (recover.witnessFacts().hasKeyFieldCount) structure_.witnessKeyFields = recover.witnessFacts().keyFieldCount;
      }
      if (structure_.namesFromHeader) {
        structure_.fieldIds = headerFieldIds();
      } else {
        structure_.witnessNames = recover.recoveredNames();
        structure_.witnessLengthBytes = recover.recoveredLengthBytes();
        structure_.fieldIds = recover.recoveredIds();
        structure_.indexChain = recover.indexChain();
      }
      dataStore_ = new PdxBlockHome(file_, structure_.header->getBlockSize(), recover.dataStart());
      structure_.facts.takeCodePageOfText(
          structure_.headerValid && pdx::isOldVersion(structure_.header->fileVersion()),
          PdxTextSample::of(*dataStore_, structure_.fields, structure_.header->recordSize(),
                            structure_.headerValid ? structure_.headerNames : structure_.witnessNames));
    }
    gLog().Debug("F: PdxPDataManager::PdxPDataManager");
  } catch (...) {
    releaseAll();
    throw;
  }
}

std::vector<std::string> PdxPDataManager::checkedHeaderNames(const std::vector<uint8_t> &bytes,
                                                             const char *sourcePath) const {
  const uint32_t version = structure_.header->fileVersion(), count = structure_.header->fieldCount();
  std::vector<std::string> names =
      PdxCheckedHeaderNames(bytes.data(), (uint32_t)bytes.size(), version, count, {}, sourcePath == nullptr);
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
      structure_.fields.size() == count) {
    for (uint32_t j = 0; j < count; ++j)
      if (w.fields[j].type == structure_.fields[j].type && w.fields[j].width() == structure_.fields[j].len)
        valNames.push_back(w.fields[j].name);
  }
  if (valNames.size() != count) valNames.clear();
  return PdxCheckedHeaderNames(bytes.data(), (uint32_t)bytes.size(), version, count, valNames, true);
}

PdxPDataManager::~PdxPDataManager() {
  gLog().Debug("PdxPDataManager::~PdxPDataManager");
  releaseAll();
}

void PdxPDataManager::releaseAll() {
  if (structure_.header && headerHome_) {
    headerHome_->freePdxHeader(structure_.header);
  } else {
    delete structure_.header;
  }
  structure_.header = nullptr;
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
  PdxFieldList().swap(structure_.fields);
}

std::vector<uint16_t> PdxPDataManager::headerFieldIds() const {
  const uint32_t n = (uint32_t)structure_.fields.size();
  std::vector<uint16_t> ids;
  std::vector<uint8_t> bytes(structure_.header->heldSize(), 0);
  for (uint32_t i = 0; i < bytes.size(); ++i) structure_.header->byteAt(i, bytes[i]);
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

int PdxPDataManager::writeRAW(const char *outputPath, Io io, PdxOutputSet *set) {
  return writeTable(outputPath, io, nullptr, set);
}

int PdxPDataManager::writeRAW(PdxTablesInMemory &tables) {
  tables.table.clear();
  tables.lost.clear();
  tables.deleted.clear();
  return writeTable(sourcePath_ ? sourcePath_ : "", Io::LargePieces, &tables, nullptr);
}

int PdxPDataManager::writeTable(const char *outputPath, Io io, PdxTablesInMemory *memory, PdxOutputSet *set) {
  PdxTableWriter writer(structure_, file_, dataStore_, sourcePath_, set);
  // A table that could not be written leaves no table of deleted records.
  written_.deletedTable.clear();
  written_.deletedFailed = false;
  const int result = writer.write(outputPath, io, memory);
  if (result == PDX_OK) written_ = writer.results();
  written_.failure = writer.results().failure;
  return result;
}
