// The writing half of PdxVALRecover: the old file is checked against the table that was just
// written, field for field (descriptor bytes and names as the repaired table carries them), and
// written anew beside it: its header, its checks and its field table, with the table path taken
// from the user's settings. The reference and trailing sections are left out.
#include "PdxVALRecover.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "PdxPDataManager.h"
#include "PdxSiblingFile.h"
#include "logger.h"

namespace {

const char kWriteError[] = "Error writing VAL file";
const char kSettingsKey[] = "Software\\Kestrova\\Marrowin";
const char kSettingsValue[] = "OutDbPath";
const char kIniSection[] = "Product";
const char kIniDefault[] = "INI Reading Error";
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

// Splits path into its parts; a path the parts cannot hold gives empty parts.
void splitPath(const char *path, PathParts &parts) {
  parts.drive[0] = parts.dir[0] = parts.fname[0] = parts.ext[0] = '\0';
  if (path == nullptr || strlen(path) >= _MAX_PATH) return;
  _splitpath(path, parts.drive, parts.dir, parts.fname, parts.ext);
}

}  // namespace

int PdxVALRecover::Recover(const char *outputFolder) {
  Logger &log = gLog();
  log.Info("Entering PdxVALRecover::Recover()");
  try {
    PathParts source;
    splitPath(manager_ ? manager_->sourcePath() : nullptr, source);
    // The old file beside the source, in whatever case it was stored; the name an engine would
    // give it when there is none, for the record that says so.
    std::string input = PdxFindSibling(manager_ ? manager_->sourcePath() : nullptr, ".val");
    if (input.empty()) {
      char made[_MAX_PATH];
      _makepath(made, source.drive, source.dir, source.fname, "VAL");
      input = made;
    }
    outputPath_ = std::string(outputFolder ? outputFolder : "") + source.fname + ".VAL";

    if (openVAL(input.c_str()) != 0) {
      log.Error("Opening VAL file faild. Generation of VAL file aborting");
      return -1;
    }
    if (!validate()) {
      log.Error("Fields validation was faild. Generation of VAL file aborting");
      return -1;
    }
    return writeVAL(outputPath_.c_str());
  } catch (...) {
    if (output_ != INVALID_HANDLE_VALUE) {
      CloseHandle(output_);
      output_ = INVALID_HANDLE_VALUE;
    }
    log.Error("Unresolved exception during generating VAL file");
    return -1;
  }
}

bool PdxVALRecover::validate() {
  Logger &log = gLog();
  log.Debug("Validating field types...");
  if (manager_ == nullptr) return false;
  // The fields as the repaired table describes them: a BCD field by its precision, a field the
  // writer had to rename by its written name.
  const std::vector<PdxWrittenField> &fields = manager_->writtenFields();
  for (uint32_t i = 0; i < fields.size(); ++i) {
    uint16_t word = 0;
    if (!typeOf(i, word) || (word & 0xFF) != fields[i].type || (word >> 8) != fields[i].lengthByte) {
      log.Error("Mismatching of field types...");
      return false;
    }
  }
  log.Debug("Validating field names...");
  for (uint32_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name != nameOf(i)) return false;
  }
  return !fields.empty();
}

bool PdxVALRecover::checksWritable() const {
  for (const Check &c : checks_) {
    if (c.fieldIndex >= fieldCount_ || c.byte3 > 4) return false;
  }
  return true;
}

bool PdxVALRecover::writeOutput(const void *buffer, uint32_t size) {
  DWORD done = 0;
  if (size == 0) return true;
  if (!WriteFile(output_, buffer, size, &done, nullptr) || done != size) {
    gLog().Error(kWriteError);
    return false;
  }
  bytesWritten_ += done;
  outputOffset_ += done;
  return true;
}

int PdxVALRecover::writeVAL(const char *outputPath) {
  Logger &log = gLog();
  if (header_[2] == 0) return -1;
  output_ = CreateFileA(outputPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (output_ == INVALID_HANDLE_VALUE) {
    log.Error("Could not create out VAL file");
    return -1;
  }
  outputOffset_ = 0;
  bytesWritten_ = 0;
  writeHeader();
  // Checks that name no field of the table, or are of an unknown kind, are all left out; the
  // header then counts none, so that no reader takes the field table for check records.
  if (checksWritable()) {
    writeChecks();
  } else {
    header_[2] = 0;
  }
  put16(header_ + 13, 0);
  put16(header_ + 9, outputOffset_ & 0xFFFF);
  writeFields();

  int result = 0;
  SetLastError(ERROR_SUCCESS);
  const DWORD at = SetFilePointer(output_, 0, nullptr, FILE_BEGIN);
  DWORD done = 0;
  if ((at == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) ||
      !WriteFile(output_, header_, kHeaderRead, &done, nullptr) || done != kHeaderRead) {
    log.Error(kWriteError);
    result = -1;
  }
  CloseHandle(output_);
  output_ = INVALID_HANDLE_VALUE;
  return result;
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
  for (uint32_t i = 0; i < n; ++i) {
    put16(&table[6 + 2 * (size_t)i], i < fieldNumbers_.size() ? fieldNumbers_[i] : 0);
    put16(&table[6 + 2 * (size_t)n + 2 * (size_t)i], i < typeWords_.size() ? typeWords_[i] : 0);
  }
  if (!writeOutput(table.data(), (uint32_t)table.size())) return -1;

  uint8_t pathBlock[kPathBlockSize] = {};
  const std::string path = getOutDbPath();
  memcpy(pathBlock, path.data(), std::min<size_t>(path.size(), kPathBlockSize - 1));
  if (!writeOutput(pathBlock, kPathBlockSize)) return -1;

  std::vector<uint8_t> names;
  for (uint32_t i = 0; i < n; ++i) {
    if (i < names_.size()) names.insert(names.end(), names_[i].begin(), names_[i].end());
    names.push_back(0);
  }
  return writeOutput(names.data(), (uint32_t)names.size()) ? 0 : -1;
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
  GetPrivateProfileStringA(kIniSection, kSettingsValue, kIniDefault, value, kSettingSize, ini);
  folder = value;
  return true;
}

std::string PdxVALRecover::getOutDbPath() {
  Logger &log = gLog();
  PathParts source;
  splitPath(manager_ ? manager_->sourcePath() : nullptr, source);
  std::string folder;
  if (!folderFromRegistry(folder) && !folderFromIni(folder)) {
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
