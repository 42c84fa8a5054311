// Temporary space: one product folder in the system's temporary folder (or in QUILLANETMP),
// subfolders of a hundred names each, and the unique names handed out there.
//
// Layout:  <TEMP>/tmp_pdx/tmp_<index / 100>/tmp_<pid>_<index>_<UTC date and time>.dat
// Every name handed out is remembered until it is given back (a repair's temporary log, when
// the logger leaves it: see SwitchLogFile) and whatever was made under a name still held is
// deleted when the logger goes. Leftover "tmp_*.dat" entries directly in the product folder are
// removed at the next construction, and their largest number decides where this run's
// numbering starts. In the hundreds' subfolders, the next construction removes the files whose
// names carry the identifier of a process that no longer runs (a run that was killed): never
// those of a running process, since hosts may share the folder.
//
// The product folder must belong to this user alone: in a temporary folder shared by every user
// a fixed name can be planted by someone else. One that is not private (another owner, a link,
// writable by others) is neither used nor emptied; a fresh private folder is made instead.
// Emptying a folder never follows a link: a link is removed, never what it points to.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "LoggerHooks.h"
#include "LoggerInternal.h"
#include "logger.h"
#include "pdx_process.h"

namespace {

const char *const kEmpty = "";
// Leftover numbers above this are not believed (they would soon overflow the index).
const long kLargestLeftover = 1000000000L;

bool IsRealFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsFolderOrLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes whatever lies under path without following a link: a folder link goes with
// RemoveDirectoryA, which takes the link itself away, everything else with DeleteFileA.
BOOL RemoveEntry(const char *path, DWORD attributes) {
  return IsFolderOrLink(attributes) ? RemoveDirectoryA(path) : DeleteFileA(path);
}

// The entries of the subfolders that one construction looks at, subfolders included: the work
// stays bounded however many a killed or crowded run left. What lies beyond is left to a later
// construction.
const unsigned kLeftoverBudget = 20000;

// Reads the decimal digits at *at (at least one, no sign) as a number up to limit; moves past
// them. False when there are none or the number is larger.
bool ReadDecimal(const char *&at, uint32_t limit, uint32_t *value) {
  uint64_t n = 0;
  const char *start = at;
  for (; *at >= '0' && *at <= '9'; ++at) {
    n = n * 10 + (uint64_t)(*at - '0');
    if (n > limit) return false;
  }
  *value = (uint32_t)n;
  return at != start;
}

// "tmp_<n>", a hundred's subfolder.
bool IsHundredName(const char *name) {
  if (strncmp(name, "tmp_", 4) != 0) return false;
  const char *at = name + 4;
  uint32_t hundred = 0;
  return ReadDecimal(at, (uint32_t)INT32_MAX, &hundred) && *at == '\0';
}

// The process identifier of a temporary name, "tmp_<pid>_<index>_<date and time>.dat"; false
// for a name of any other form.
bool TempNameProcess(const char *name, uint32_t *pid) {
  if (strncmp(name, "tmp_", 4) != 0) return false;
  const char *at = name + 4;
  uint32_t index = 0;
  if (!ReadDecimal(at, UINT32_MAX, pid) || *at++ != '_') return false;
  if (!ReadDecimal(at, (uint32_t)INT32_MAX, &index) || *at != '_') return false;
  const size_t rest = strlen(at);
  return rest > 4 && strcmp(at + rest - 4, ".dat") == 0;
}

// Removes the entries of folder (a hundred's subfolder) that are temporary names of processes
// that have ended, looking at no more than *budget of them; an entry that is a folder goes
// only when empty, and a link is removed, never followed.
void RemoveEndedProcessNames(const char *folder, unsigned *budget) {
  char pattern[Logger::kTempPathSize + 16];
  if (snprintf(pattern, sizeof pattern, "%s" PDX_DIR_SEP_STR "tmp_*.dat", folder) >= (int)sizeof pattern) return;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return;
  const uint32_t self = (uint32_t)GetCurrentProcessId();
  do {
    if (*budget == 0) break;
    --*budget;
    uint32_t pid = 0;
    if (!TempNameProcess(data.cFileName, &pid) || pid == self || PdxProcessRunning(pid)) continue;
    char entry[Logger::kTempPathSize + MAX_PATH + 2];
    if (snprintf(entry, sizeof entry, "%s" PDX_DIR_SEP_STR "%s", folder, data.cFileName) >= (int)sizeof entry) continue;
    const DWORD attributes = GetFileAttributesA(entry);
    if (attributes != INVALID_FILE_ATTRIBUTES) RemoveEntry(entry, attributes);
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

}  // namespace

void Logger::RemoveLeftoversOfEndedProcesses() {
  char pattern[kTempPathSize + 16];
  snprintf(pattern, sizeof pattern, "%s" PDX_DIR_SEP_STR "tmp_*", tempFolder_);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return;
  unsigned budget = kLeftoverBudget;
  do {
    if (budget == 0) break;
    --budget;
    if (!IsHundredName(data.cFileName)) continue;
    char sub[kTempPathSize + MAX_PATH + 2];
    const int len = snprintf(sub, sizeof sub, "%s" PDX_DIR_SEP_STR "%s", tempFolder_, data.cFileName);
    if (len < 0 || len >= (int)kTempPathSize) continue;
    if (!IsRealFolder(GetFileAttributesA(sub))) continue;
    RemoveEndedProcessNames(sub, &budget);
    // A subfolder left empty goes (RemoveDirectoryA removes none that holds a file); the run
    // that needs it again makes it when it hands out a name there.
    RemoveDirectoryA(sub);
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

void Logger::InitTempSpace() {
  tempFolder_[0] = '\0';
  const DWORD limit = (DWORD)(kTempPathSize - 1);

  char base[kTempPathSize];
  base[0] = '\0';
  DWORD n = GetEnvironmentVariableA("QUILLANETMP", base, limit);
  if (n == 0 || n >= limit) {
    n = GetTempPathA(limit, base);
    if (n == 0 || n >= limit) throw kEmpty;
  }
  base[n] = '\0';
  if (n > 0 && base[n - 1] == PDX_DIR_SEP) base[--n] = '\0';
  if (_access(base, 0) != 0) {
    // As the system gives it, separator included; a doubled separator is accepted.
    n = GetTempPathA(limit, base);
    if (n == 0 || n >= limit) throw kEmpty;
    base[n] = '\0';
  }

  char shortName[pdxlog::kShortNameMax + 1];
  pdxlog::ShortProductName(productIndex_, shortName, sizeof shortName);
  int len = snprintf(tempFolder_, kTempPathSize, "%s" PDX_DIR_SEP_STR "tmp_%s", base, shortName);
  if (len < 0 || (size_t)len >= kTempPathSize) {
    tempFolder_[0] = '\0';
    throw kEmpty;
  }

  nextTempIndex_ = 1;
  bool usable = false;
  if (_access(tempFolder_, 0) == 0) {
    usable = PdxIsPrivateFolder(tempFolder_);
    if (usable) {
      char pattern[kTempPathSize + 16];
      snprintf(pattern, sizeof pattern, "%s" PDX_DIR_SEP_STR "tmp_*.dat", tempFolder_);
      long largest = 0;
      struct _finddata_t found;
      intptr_t find = _findfirst(pattern, &found);
      if (find != -1) {
        do {
          char fname[_MAX_FNAME];
          fname[0] = '\0';
          _splitpath(found.name, nullptr, nullptr, fname, nullptr);
          if (strncmp(fname, "tmp_", 4) == 0) {
            long number = strtol(fname + 4, nullptr, 10);
            if (number > largest && number <= kLargestLeftover) largest = number;
          }
          char entry[kTempPathSize + _MAX_PATH + 2];
          snprintf(entry, sizeof entry, "%s" PDX_DIR_SEP_STR "%s", tempFolder_, found.name);
          RemoveEntry(entry, GetFileAttributesA(entry));
        } while (_findnext(find, &found) == 0);
        _findclose(find);
      }
      nextTempIndex_ = (int)largest + 1;
      RemoveLeftoversOfEndedProcesses();
    }
  } else if (_mkdir(tempFolder_) == 0) {
    usable = PdxIsPrivateFolder(tempFolder_);
  }

  if (!usable) {
    // Someone else's folder, a link, or a name that could not be made: a fresh private one.
    char fresh[kTempPathSize];
    len = snprintf(fresh, sizeof fresh, "%s" PDX_DIR_SEP_STR "tmp_%s_XXXXXX", base, shortName);
    if (len < 0 || (size_t)len >= sizeof fresh || !PdxMakePrivateFolder(fresh, sizeof fresh)) {
      tempFolder_[0] = '\0';
      throw kEmpty;
    }
    memcpy(tempFolder_, fresh, sizeof fresh);
    nextTempIndex_ = 1;
    freshTempFolder_ = true;
  }

  tempFileCount_ = 0;
  tempNames_ = static_cast<char **>(calloc(kStorageStep, sizeof(char *)));
  // Without the first slots the storage starts empty and grows at the first name.
  storageCapacity_ = tempNames_ ? kStorageStep : 0;
}

const char *Logger::NewTempFileName() {
  if (!hasTempSpace()) return nullptr;

  if (tempFileCount_ == storageCapacity_) {
    Info("Size of storage expired, doing realloc");
    InfoNum("Previous size was", (long)storageCapacity_);
    InfoNum("New size will be", (long)(storageCapacity_ + kStorageStep));
    char **grown =
        static_cast<char **>(realloc(tempNames_, (size_t)(storageCapacity_ + kStorageStep) * sizeof(char *)));
    if (!grown) {
      Info("Realloc failed!");
      return nullptr;
    }
    tempNames_ = grown;
    for (unsigned i = storageCapacity_; i < storageCapacity_ + kStorageStep; ++i) tempNames_[i] = nullptr;
    storageCapacity_ += kStorageStep;
    Info("Realloc OK");
    Info("Temp space ready");
  }

  char *name = static_cast<char *>(calloc(kTempPathSize, 1));
  if (!name) return nullptr;
  tempNames_[tempFileCount_] = name;

  const int index = nextTempIndex_;
  SYSTEMTIME utc;
  pdxlog::UtcNow(&utc);
  // Names longer than the storage's limit are cut; the folder's own length keeps them short.
  if (snprintf(name, kTempPathSize - 1,
           "%s" PDX_DIR_SEP_STR "tmp_%d" PDX_DIR_SEP_STR "tmp_%d_%d_%d_%d_%d_%d_%d%d_%d.dat", tempFolder_,
           index / 100, (int)GetCurrentProcessId(), index, utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
           utc.wMinute, utc.wSecond, utc.wMilliseconds) < 0)
    name[0] = '\0';

  // A hundred's subfolder is made when its first names are handed out, and also whenever it is
  // missing (a run that starts in the middle of a hundred after leftovers were cleaned).
  char sub[kTempPathSize];
  if (snprintf(sub, kTempPathSize - 1, "%s" PDX_DIR_SEP_STR "tmp_%d", tempFolder_, index / 100) < 0) sub[0] = '\0';
  const DWORD subAttributes = GetFileAttributesA(sub);
  if (index % 100 == 0 || index % 100 == 1 || !IsRealFolder(subAttributes)) {
    if (subAttributes != INVALID_FILE_ATTRIBUTES) RemoveEntry(sub, subAttributes);
    CreateDirectoryA(sub, nullptr);
  }

  ++tempFileCount_;
  // Names stay unique for far longer than any run; the numbering starts over rather than overflow.
  nextTempIndex_ = nextTempIndex_ < INT_MAX ? nextTempIndex_ + 1 : 1;

  const DWORD attributes = GetFileAttributesA(name);
  if (IsRealFolder(attributes)) {
    EmptyFolder(name);
    RemoveDirectoryA(name);
  } else if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (!RemoveEntry(name, attributes)) ErrorStr("Failed to delete temp file:", name);
  }
  return name;
}

void Logger::EmptyFolder(const char *path) {
  const bool readable = !IsBadStringPtrA(path, kTempPathSize - 1);
  InfoStr("Emptying folder", readable ? path : nullptr);
  // A longer path would be cut when copied, and the cut one names another folder.
  if (!readable || strnlen(path, kTempPathSize) > kTempPathSize - 1) {
    Error("EmptyFolder: invalid ptr");
    return;
  }

  // Heap buffers: the recursion follows the folder depth, and each level must stay small.
  const size_t dirSize = kTempPathSize + 8;
  const size_t entrySize = kTempPathSize + MAX_PATH + 8;
  char *dir = static_cast<char *>(malloc(dirSize));
  char *entry = static_cast<char *>(malloc(entrySize));
  if (!dir || !entry) {
    free(dir);
    free(entry);
    return;
  }

  size_t len = strlen(path);
  memcpy(dir, path, len + 1);
  const bool endsInSeparator = len > 0 && (dir[len - 1] == '\\' || dir[len - 1] == '/');
  char *patternStart = dir + len;
  strcpy(patternStart, endsInSeparator ? "*.*" : PDX_DIR_SEP_STR "*.*");
  if (!endsInSeparator) ++patternStart;  // the separator belongs to every entry's path

  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(dir, &data);
  *patternStart = '\0';
  if (find == INVALID_HANDLE_VALUE) {
    free(dir);
    free(entry);
    return;
  }
  do {
    if (strcmp(data.cFileName, ".") == 0 || strcmp(data.cFileName, "..") == 0) continue;
    snprintf(entry, entrySize, "%s%s", dir, data.cFileName);
    const DWORD attributes = GetFileAttributesA(entry);
    if (IsFolderOrLink(attributes)) {
      if (IsRealFolder(attributes)) EmptyFolder(entry);
      if (!RemoveDirectoryA(entry)) {
        const DWORD error = GetLastError();
        ErrorF("EmptyFolder: r.d. 0x%08x", (unsigned)error);
      }
    } else if (!DeleteFileA(entry)) {
      const DWORD error = GetLastError();
      ErrorF("EmptyFolder: d.f. 0x%08x", (unsigned)error);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  free(dir);
  free(entry);
}

void Logger::RemoveHundredLeftBehind(char *name) {
  char *separator = strrchr(name, PDX_DIR_SEP);
  if (!separator) return;
  const size_t prefix = (size_t)(separator - name) + 1;  // the folder and its separator
  char next[kTempPathSize];
  if (snprintf(next, kTempPathSize - 1, "%s" PDX_DIR_SEP_STR "tmp_%d" PDX_DIR_SEP_STR, tempFolder_,
               nextTempIndex_ / 100) < 0)
    return;
  if (strlen(next) == prefix && strncmp(next, name, prefix) == 0) return;
  for (unsigned i = 0; i < tempFileCount_; ++i) {
    if (tempNames_[i] && strncmp(tempNames_[i], name, prefix) == 0) return;
  }
  // Only an empty folder can be removed: one that holds a file of another process stays.
  *separator = '\0';
  RemoveDirectoryA(name);
  *separator = PDX_DIR_SEP;
}

int Logger::FindTempName(const char *path) const {
  if (!path) return -1;
  for (unsigned i = 0; tempNames_ && i < tempFileCount_; ++i) {
    if (tempNames_[i] == path) return (int)i;
  }
  for (unsigned i = 0; tempNames_ && i < tempFileCount_; ++i) {
    if (tempNames_[i] && strcmp(tempNames_[i], path) == 0) return (int)i;
  }
  return -1;
}

void Logger::GiveBackTempName(const char *name) {
  const int slot = FindTempName(name);
  if (slot < 0) return;
  char *held = tempNames_[slot];
  // A file that cannot be deleted now is a leftover of this process for a later run to remove.
  const DWORD attributes = GetFileAttributesA(held);
  if (attributes != INVALID_FILE_ATTRIBUTES && !IsFolderOrLink(attributes)) DeleteFileA(held);
  memmove(tempNames_ + slot, tempNames_ + slot + 1, (size_t)(tempFileCount_ - (unsigned)slot - 1) * sizeof(char *));
  --tempFileCount_;
  tempNames_[tempFileCount_] = nullptr;
  RemoveHundredLeftBehind(held);
  free(held);
}

void Logger::DeleteTempFiles() {
  for (unsigned i = 0; tempNames_ && i < tempFileCount_; ++i) {
    const char *name = tempNames_[i];
    if (!name || !*name) continue;
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (IsRealFolder(attributes)) {
      EmptyFolder(name);
      RemoveDirectoryA(name);
    } else {
      RemoveEntry(name, attributes);
    }
  }
  for (unsigned i = 0; tempNames_ && i < storageCapacity_; ++i) free(tempNames_[i]);
  free(tempNames_);
  tempNames_ = nullptr;
  tempFileCount_ = 0;
  storageCapacity_ = 0;
  if (freshTempFolder_) {
    EmptyFolder(tempFolder_);
    RemoveDirectoryA(tempFolder_);
    freshTempFolder_ = false;
  }
}
