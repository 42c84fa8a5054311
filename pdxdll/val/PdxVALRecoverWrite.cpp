// The writing half of PdxVALRecover: the old file is checked against the table that was just
// written, field for field (descriptor bytes and names as the repaired table carries them), and
// written anew beside it: its header, its checks, its referential-integrity rules (those in which
// the table is the detail, then those in which it is the master) and its field table, with the
// table paths moved into the folder the user's settings give. A file whose rules cannot be read
// whole keeps its checks without them.
#include "PdxVALRecover.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_set>

#include "PdxOutputNames.h"
#include "PdxOutputSet.h"
#include "PdxHeader.h"
#include "PdxLayout.h"
#include "PdxTableStructure.h"
#include "PdxWriteResults.h"
#include "PdxPathParts.h"
#include "PdxSchemaItem.h"
#include "PdxSiblingFile.h"
#include "logger.h"
#include "pdx_files.h"

namespace {

const char kWriteError[] = "Error writing VAL file";
// Why no new file is written, for a host's report.
const char kNotWritten[] = "Output: val not written: %s";
const char kSettingsKey[] = "Software\\Kestrova\\Marrowin";
const char kSettingsValue[] = "OutDbPath";
const char kIniSection[] = "Product";
const DWORD kSettingSize = 260;  // bytes a setting is read into
const DWORD kModulePathSize = 261;

void put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

struct PathParts {
  char drive[_MAX_DRIVE];
  char dir[_MAX_DIR];
  char fname[_MAX_FNAME];
  char ext[_MAX_EXT];
};

// The name the table writer gives a field whose source names it old: old itself, or FIELD_<index>
// for a name no table can hold after the earlier ones.
std::string writtenName(const std::string &old, uint32_t index, const std::unordered_set<std::string> &earlier) {
  return PdxSchemaItem::writtenName(old, index, earlier);
}

// Splits path into its parts; a path the parts cannot hold gives empty parts.
void splitPath(const char *path, PathParts &parts) {
  parts.drive[0] = parts.dir[0] = parts.fname[0] = parts.ext[0] = '\0';
  if (path == nullptr || strlen(path) >= _MAX_PATH) return;
  _splitpath(path, parts.drive, parts.dir, parts.fname, parts.ext);
}

}  // namespace

int PdxVALRecover::Recover(const char *outputFolder, PdxOutputSet *set) {
  set_ = set;
  Logger &log = gLog();
  log.Info("Entering PdxVALRecover::Recover()");
  try {
    PathParts source;
    splitPath(sourcePath_, source);
    // The old file beside the source, in whatever case it was stored; the name an engine would
    // give it when there is none, for the record that says so.
    std::string input = PdxFindSibling(sourcePath_, ".val");
    if (input.empty()) {
      char made[_MAX_PATH];
      _makepath(made, source.drive, source.dir, source.fname, "VAL");
      input = made;
    }
    outputPath_ = std::string(outputFolder ? outputFolder : "") + source.fname + ".VAL";

    if (openVAL(input.c_str()) != 0) {
      log.Error("Opening VAL file faild. Generation of VAL file aborting");
      log.InfoF(kNotWritten, input_ == INVALID_HANDLE_VALUE ? "no validity-check file beside the table"
                                                            : "the old file cannot be read");
      return -1;
    }
    if (!layoutKnown()) return recoverOldLayout();
    if (!validate()) {
      log.Error("Fields validation was faild. Generation of VAL file aborting");
      log.InfoF(kNotWritten, "the old file does not describe the repaired table's fields");
      return -1;
    }
    if (referencesAnnounced_ && !referencesKept())
      log.Info("VAL: the referential-integrity sections cannot be read whole and are left out");
    for (const Reference &ref : references_) {
      if (referencesKept() && !ruleKept(ref))
        log.InfoF("VAL: referential-integrity rule %s names a field the table does not have; it is left out",
                  ref.text1.c_str());
    }
    const bool anything = header_[2] != 0 || rulesWritten();
    if (!anything) log.InfoF(kNotWritten, "the old file holds no check and no referential-integrity rule");
    const int written = writeVAL(outputPath_.c_str());
    if (written != 0 && anything) log.InfoF(kNotWritten, "it could not be written (see the errors above)");
    return written;
  } catch (...) {
    if (output_ != nullptr) {
      fclose(output_);
      output_ = nullptr;
      remove(PdxTemporaryName(outputPath_).c_str());
    }
    log.Error("Unresolved exception during generating VAL file");
    return -1;
  }
}

bool PdxVALRecover::validate() {
  Logger &log = gLog();
  log.Debug("Validating field types...");
  writtenFieldOf_.clear();
  if (written_ == nullptr) return false;
  // The fields as the repaired table describes them: a BCD field by its precision, a field the
  // writer had to rename by its written name. The old file numbers its entries by the source's
  // field IDs (a restructured table holds IDs such as 1, 8, 2); without them, its entries are in
  // table order.
  const std::vector<PdxWrittenField> &fields = written_->fields;
  const std::vector<uint16_t> &ids = written_->sourceFieldIds;
  const bool byId = ids.size() == fields.size();
  const size_t entries = std::min(fieldNumbers_.size(), typeWords_.size());
  std::vector<int> fieldOf(entries, -1);
  for (uint32_t i = 0; i < fields.size(); ++i) {
    const int e = byId ? entryNumbered(ids[i]) : (i < entries ? (int)i : -1);
    const uint16_t word = e >= 0 ? typeWords_[e] : 0;
    if (e < 0 || fieldOf[e] >= 0 || (word & 0xFF) != fields[i].type || (word >> 8) != fields[i].lengthByte) {
      log.Error("Mismatching of field types...");
      return false;
    }
    fieldOf[e] = (int)i;
  }
  log.Debug("Validating field names...");
  std::unordered_set<std::string> earlier;  // the written names before field i, case folded
  for (uint32_t i = 0; i < fields.size(); ++i) {
    const int e = byId ? entryNumbered(ids[i]) : (int)i;
    const std::string old = (size_t)e < names_.size() ? names_[e] : std::string();
    if (fields[i].name != old && fields[i].name != writtenName(old, i, earlier)) return false;
    earlier.insert(PdxSchemaItem::folded(fields[i].name));
  }
  if (fields.empty()) return false;
  writtenFieldOf_.swap(fieldOf);
  return true;
}

bool PdxVALRecover::checksWritable() const {
  for (const Check &c : checks_) {
    if (c.fieldIndex >= fieldCount_ || c.byte3 > 4) return false;
  }
  return true;
}

// After a failed write the file is closed: the writes after it do nothing, and writeVAL sees it.
bool PdxVALRecover::writeOutput(const void *buffer, uint32_t size) {
  if (output_ == nullptr) return false;
  if (size == 0) return true;
  if (!PdxWriteFile(output_, buffer, size)) {
    const std::string reason = PdxSystemErrorText();
    gLog().Error(kWriteError);
    gLog().ErrorF("VAL file write error: %s: %s", outputPath_.c_str(), reason.c_str());
    fclose(output_);
    output_ = nullptr;
    return false;
  }
  bytesWritten_ += size;
  outputOffset_ += size;
  return true;
}

// The new file is written under its temporary name, put on the disk and renamed to its own
// name when whole; a file that fails on the way is removed.
int PdxVALRecover::writeVAL(const char *outputPath) {
  Logger &log = gLog();
  if (header_[2] == 0 && !rulesWritten()) return -1;
  const std::string temporary = PdxTemporaryName(outputPath);
  output_ = PdxOpenForWriting(temporary.c_str());
  if (output_ == nullptr) {
    const std::string reason = PdxSystemErrorText();
    log.Error("Could not create out VAL file");
    log.ErrorF("cannot make %s: %s", outputPath, reason.c_str());
    return -1;
  }
  outputOffset_ = 0;
  bytesWritten_ = 0;
  bool written = writeHeader() == 0;
  // Checks that name no field of the table, or are of an unknown kind, are all left out; the
  // header then counts none, so that no reader takes the field table for check records.
  if (checksWritable()) {
    written = writeChecks() == 0 && written;
  } else {
    header_[2] = 0;
  }
  // The referential-integrity sections follow the checks, as the engines lay them out; a file
  // without them has a reference offset of 0.
  if (rulesWritten()) {
    put16(header_ + 13, outputOffset_ & 0xFFFF);
    written = writeReferences() == 0 && written;
  } else {
    put16(header_ + 13, 0);
  }
  put16(header_ + 9, outputOffset_ & 0xFFFF);
  written = writeFields() == 0 && written && output_ != nullptr;
  if (written && fseek(output_, 0, SEEK_SET) != 0) written = false;
  if (written) written = writeOutput(header_, kHeaderRead);
  return finishOutput(temporary, outputPath, written);
}

int PdxVALRecover::finishOutput(const std::string &temporary, const char *outputPath, bool written) {
  Logger &log = gLog();
  // Whole and on the disk under the temporary name first; then the name, and the folder's entry.
  const char *failure = nullptr;
  std::string reason;
  if (written && !PdxFlushFile(output_)) failure = "flush";
  if (failure) reason = PdxSystemErrorText();
  const bool closed = output_ == nullptr || fclose(output_) == 0;
  output_ = nullptr;
  if (written && !failure && !closed) failure = "close";
  if (written && !failure && set_) {
    PdxOutputSet::Named how;
    how.temporary = temporary;
    how.final = outputPath;
    how.kind = "VAL file";
    how.optional = true;
    how.lost = [](const PdxFailure &lost) {
      gLog().Error(kWriteError);
      gLog().Error(lost.text().c_str());
    };
    set_->name(how);
    log.InfoF("Output: val %s", outputPath);
    return 0;
  }
  if (written && !failure && !PdxRenameNew(temporary.c_str(), outputPath)) failure = "rename";
  const std::string path(outputPath);
  const std::string folder = PdxFolderOf(path);
  const std::string parent = folder.empty() ? std::string(".") : folder;
  if (written && !failure && !PdxFlushFolder(parent.c_str())) {
    reason = PdxSystemErrorText();
    remove(outputPath);
    failure = "flush";
  }
  if (!written || failure) {
    if (failure) {
      if (reason.empty()) reason = PdxSystemErrorText();
      log.Error(kWriteError);
      log.ErrorF("VAL file %s error: %s: %s", failure, outputPath, reason.c_str());
    }
    remove(temporary.c_str());
    return -1;
  }
  log.InfoF("Output: val %s", outputPath);
  return 0;
}

int PdxVALRecover::recoverOldLayout() {
  Logger &log = gLog();
  // A version-3 table's file names the fields by their places: it still holds for a table
  // written in that version with the source's own fields, and is copied as it is.
  if (oldLayoutStillHolds()) {
    log.Info("VAL: the old file is of a version-3 table's layout, and the table keeps its version and fields: it "
             "is copied as it is");
    const int copied = copyOldLayout(outputPath_.c_str());
    if (copied != 0) log.InfoF(kNotWritten, "it could not be written (see the errors above)");
    return copied;
  }
  log.ErrorF("The VAL file is of version %u, not 9 to 12 (a version-3 table's file has another layout). "
             "Generation of VAL file aborting",
             (unsigned)version());
  log.InfoF(kNotWritten,
            "the old file is of a version-3 table's layout, which holds only for the table written in version 3 or 4 "
            "with the source's own fields");
  return -1;
}

bool PdxVALRecover::oldLayoutStillHolds() const {
  // The file must be one of that layout: byte 1 is 1 and bytes 3 to 5 spell "VAL".
  if (header_[1] != 1 || memcmp(header_ + 3, "VAL", 3) != 0) return false;
  if (written_ == nullptr || !structure_->headerValid || structure_->header == nullptr) return false;
  const uint8_t version = written_->version;
  if (version != 3 && version != 4) return false;
  const PdxHeader &h = *structure_->header;
  const std::vector<PdxWrittenField> &fields = written_->fields;
  const std::vector<std::string> &names = structure_->headerNames;
  if (fields.empty() || h.fieldCount() != fields.size() || names.size() != fields.size()) return false;
  const uint32_t descriptors = pdx::descriptorStart(h.fileVersion());
  for (uint32_t i = 0; i < fields.size(); ++i) {
    uint8_t type = 0, length = 0;
    if (!h.byteAt(descriptors + pdx::kDescriptorSize * i, type) ||
        !h.byteAt(descriptors + pdx::kDescriptorSize * i + 1, length))
      return false;
    if (fields[i].type != type || fields[i].lengthByte != length || fields[i].name != names[i]) return false;
  }
  return true;
}

int PdxVALRecover::copyOldLayout(const char *outputPath) {
  std::vector<uint8_t> bytes;
  uint8_t piece[4096];
  uint32_t got = 0;
  if (!seekInput(0)) return -1;
  while (bytes.size() < kMostOldLayout && readInput(piece, sizeof piece, got) && got > 0)
    bytes.insert(bytes.end(), piece, piece + got);
  if (bytes.empty() || bytes.size() >= kMostOldLayout) return -1;
  const std::string temporary = PdxTemporaryName(outputPath);
  output_ = PdxOpenForWriting(temporary.c_str());
  if (output_ == nullptr) {
    const std::string reason = PdxSystemErrorText();
    gLog().Error("Could not create out VAL file");
    gLog().ErrorF("cannot make %s: %s", outputPath, reason.c_str());
    return -1;
  }
  return finishOutput(temporary, outputPath, writeOutput(bytes.data(), (uint32_t)bytes.size()));
}

int PdxVALRecover::writeHeader() {
  uint8_t h[kHeaderSize] = {};
  memcpy(h, header_, kHeaderRead);
  const bool ok = writeOutput(h, kHeaderSize);
  outputOffset_ = kHeaderSize;
  return ok ? 0 : -1;
}

int PdxVALRecover::writeChecks() {
  for (const Check &c : checks_) {
    uint8_t r[kCheckSize] = {};
    r[0] = c.fieldIndex;
    r[1] = c.value4Size;
    r[2] = c.byte2;
    r[3] = c.byte3;
    put32(r + 4, c.blockPresent);
    for (int v = 0; v < 4; ++v) put32(r + 12 + 4 * v, c.valuePresent[v]);
    if (!writeOutput(r, kCheckSize)) return -1;
    // The parts as they were read (the writes of these are not checked further).
    if (!c.block.empty()) writeOutput(c.block.data(), (uint32_t)c.block.size());
    for (int v = 0; v < 4; ++v) {
      if (!c.values[v].empty()) writeOutput(c.values[v].data(), (uint32_t)c.values[v].size());
    }
  }
  return 0;
}

int PdxVALRecover::writeFields() {
  const uint32_t n = fieldCount_;
  std::vector<uint8_t> table(6 + 4 * (size_t)n, 0);
  put16(&table[0], n);
  put16(&table[2], valueX_);
  put16(&table[4], valueY_);
  // A validated file is written in the repaired table's numbering (its fields 1 to k in its
  // order); entries that describe none of its fields follow with the numbers after k.
  const bool renumber = writtenFieldOf_.size() == n && n != 0 && written_ != nullptr;
  const uint32_t k = renumber ? (uint32_t)written_->fields.size() : 0;
  uint32_t beyond = k;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t number = i < fieldNumbers_.size() ? fieldNumbers_[i] : 0;
    if (renumber) number = writtenFieldOf_[i] >= 0 ? (uint32_t)writtenFieldOf_[i] + 1 : ++beyond;
    put16(&table[6 + 2 * (size_t)i], number);
    put16(&table[6 + 2 * (size_t)n + 2 * (size_t)i], i < typeWords_.size() ? typeWords_[i] : 0);
  }
  if (!writeOutput(table.data(), (uint32_t)table.size())) return -1;

  uint8_t pathBlock[kPathBlockSize] = {};
  const std::string path = getOutDbPath();
  memcpy(pathBlock, path.data(), std::min<size_t>(path.size(), kPathBlockSize - 1));
  if (!writeOutput(pathBlock, kPathBlockSize)) return -1;

  std::vector<uint8_t> names;
  for (uint32_t i = 0; i < n; ++i) {
    // The names of the table's fields as the table now holds them.
    const std::string &name = renumber && writtenFieldOf_[i] >= 0 ? written_->fields[writtenFieldOf_[i]].name
                              : i < names_.size()                 ? names_[i]
                                                                  : std::string();
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0);
  }
  return writeOutput(names.data(), (uint32_t)names.size()) ? 0 : -1;
}

bool PdxVALRecover::namesWrittenField(uint16_t number) const {
  // A rule names the detail's fields by their places in the table, which the repair keeps.
  return number >= 1 && written_ != nullptr && number <= written_->fields.size();
}

bool PdxVALRecover::ruleKept(const Reference &ref) const {
  for (uint32_t p = 0; p < ref.pairs; ++p)
    if (!namesWrittenField(ref.first[p])) return false;
  return true;
}

bool PdxVALRecover::rulesWritten() const {
  if (!referencesKept()) return false;
  if (!trailing_.empty()) return true;
  for (const Reference &ref : references_)
    if (ruleKept(ref)) return true;
  return false;
}

void PdxVALRecover::retarget(std::vector<uint8_t> &raw, uint32_t nameAt, uint32_t nameMax, uint32_t end,
                             const std::string &folder) {
  uint32_t nameEnd = nameAt;
  while (nameEnd < end && nameEnd - nameAt < nameMax && raw[nameEnd] != 0) ++nameEnd;
  if (nameEnd == nameAt || nameEnd >= end || raw[nameEnd] != 0) return;
  const std::string name(raw.begin() + nameAt, raw.begin() + nameEnd);
  // The path runs from after the name's zero to its own zero; the zeros after it, up to the next
  // text of the record or its next field, are room it may take.
  const uint32_t pathAt = nameEnd + 1;
  uint32_t room = pathAt;
  while (room < end && raw[room] != 0) ++room;
  while (room < end && raw[room] == 0) ++room;
  const std::string path = folder + name;
  if (path.size() + 1 > room - pathAt) {
    gLog().InfoF("VAL: the table path %s does not fit its record; the stored one is kept", path.c_str());
    return;
  }
  std::fill(raw.begin() + pathAt, raw.begin() + room, 0);
  std::copy(path.begin(), path.end(), raw.begin() + pathAt);
}

int PdxVALRecover::writeReferences() {
  std::string folder;
  const bool move = settingsFolder(folder);
  std::vector<std::vector<uint8_t>> kept;
  for (const Reference &ref : references_) {
    std::vector<uint8_t> raw = ref.raw;
    if (!ruleKept(ref)) continue;
    if (move) retarget(raw, 0x0D4, 31, 0x19A, folder);
    gLog().InfoF("VAL: referential-integrity rule %s kept: the table is the detail of %s", ref.text1.c_str(),
                 ref.text3.c_str());
    kept.push_back(raw);
  }
  uint8_t word[2];
  put16(word, (uint32_t)kept.size());
  if (!writeOutput(word, sizeof word)) return -1;
  for (const std::vector<uint8_t> &raw : kept)
    if (!writeOutput(raw.data(), (uint32_t)raw.size())) return -1;
  put16(word, trailerMarker_);
  if (!writeOutput(word, sizeof word)) return -1;
  if (trailerMarker_ == 0) return 0;
  if (!writeOutput(trailerBlock_.data(), (uint32_t)trailerBlock_.size())) return -1;
  put16(word, (uint32_t)trailing_.size());
  if (!writeOutput(word, sizeof word)) return -1;
  for (const Trailing &t : trailing_) {
    std::vector<uint8_t> raw = t.raw;
    if (move) retarget(raw, 0x040, 81, 0x104, folder);
    gLog().InfoF("VAL: referential-integrity rule %s kept: the table is the master of %s", t.text1.c_str(),
                 t.text2.c_str());
    if (!writeOutput(raw.data(), (uint32_t)raw.size())) return -1;
  }
  return 0;
}

bool PdxVALRecover::settingsFolder(std::string &folder) {
  if (!folderLooked_) {
    folderLooked_ = true;
    folderFound_ = folderFromRegistry(folder_) || folderFromIni(folder_);
    // A folder without its closing separator gets one, of the kind it already uses.
    if (folderFound_ && folder_.back() != '\\' && folder_.back() != '/') {
      folder_ += folder_.find('\\') == std::string::npos && folder_.find('/') != std::string::npos ? '/' : '\\';
    }
  }
  folder = folder_;
  return folderFound_;
}

bool PdxVALRecover::folderFromRegistry(std::string &folder) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char value[kSettingSize + 1] = {};
  DWORD size = kSettingSize;
  DWORD type = 0;
  const bool found = RegQueryValueExA(key, kSettingsValue, nullptr, &type, (LPBYTE)value, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!found) return false;
  value[std::min<DWORD>(size, kSettingSize)] = '\0';
  if (value[0] == '\0') return false;  // an empty value names no folder
  folder = value;
  return true;
}

bool PdxVALRecover::folderFromIni(std::string &folder) {
  char module[kModulePathSize + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, module, kModulePathSize);
  if (length == 0 || length >= kModulePathSize) return false;
  PathParts host;
  splitPath(module, host);
  char ini[_MAX_PATH];
  if (snprintf(ini, sizeof ini, "%s%s%s%s", host.drive, host.dir, host.fname, ".ini") >= (int)sizeof ini) return false;
  HANDLE probe = CreateFileA(ini, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  char value[kSettingSize + 1] = {};
  // The default is no text at all: a missing key, or an empty one, names no folder.
  if (GetPrivateProfileStringA(kIniSection, kSettingsValue, "", value, kSettingSize, ini) == 0 || value[0] == '\0') {
    gLog().ErrorF("%s has no key %s in section [%s]; the old file's table path %s is kept", ini, kSettingsValue,
                  kIniSection, storedTablePath_.c_str());
    return false;
  }
  folder = value;
  return true;
}

std::string PdxVALRecover::getOutDbPath() {
  Logger &log = gLog();
  PathParts source;
  splitPath(sourcePath_, source);
  std::string folder;
  if (!settingsFolder(folder)) {
    // No setting names a place: the table stays where the old file says it lives.
    return storedTablePath_;
  }
  const std::string path = folder + source.fname + source.ext;
  if (path.size() > kMaxPath) {
    log.ErrorF("The table path %s%s%s is longer than %u characters; the old file's table path %s is kept",
               folder.c_str(), source.fname, source.ext, (unsigned)kMaxPath, storedTablePath_.c_str());
    return storedTablePath_;
  }
  return path;
}
