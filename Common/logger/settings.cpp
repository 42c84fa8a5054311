// Settings from the settings library that the product family shares: the log level, read once
// when the logger is made, and any other named setting, read afresh at each question. The
// library is loaded by name, from beside the host program or beside this library, for one
// question at a time and unloaded again; without it, without its entry points or without a
// value, nothing is set. Runs before the lock exists and before any log file is open, so it
// logs nothing.
#include <string.h>

#include <string>

#include "LoggerHooks.h"
#include "logger.h"

namespace {

typedef void(__cdecl *InitializeFn)(int);
typedef void(__cdecl *ReadProfileStringFn)(const char *, const char *, const char *, char *, int, int);

// Through the generic function type, which converts to and from any other without a warning.
template <typename Fn>
Fn EntryPoint(HMODULE library, const char *name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, name)));
}

struct LevelName {
  const char *value;
  int level;
};

// First match wins.
const LevelName kLevels[] = {
    {"assert", Logger::ASSERT}, {"error", Logger::ERROR}, {"warning", Logger::WARNING},
    {"info", Logger::INFO},     {"debug", Logger::DEBUG},   {"all", Logger::ALL},
};

const char kSettingsLibrary[] = "qlcmn.dll";
const char *g_settingsLibrary = kSettingsLibrary;

const int kSettingsIndexBase = 256;
const int kValueSize = 256;
// Room for any value the settings library gives (its environment values stop at 4095
// characters), with one character more to tell a value cut to size.
const int kSettingSize = 4097;

}  // namespace

const char *pdxlog::SetSettingsLibrary(const char *name) {
  const char *previous = g_settingsLibrary;
  g_settingsLibrary = name ? name : kSettingsLibrary;
  return previous;
}

namespace {

// Loads the settings library from beside the host program, else from beside this library. A
// bare name would also have the system search the current folder and PATH, where anyone who
// can leave a file could plant a library of that name to be run inside the host.
HMODULE LoadSettingsLibrary(const char *name) {
  if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) return LoadLibraryA(name);
  char module[PDX_PATH_MAX + 1];
  const bool haveHost = GetModuleFileNameA(nullptr, module, sizeof module) > 0;
  char own[PDX_PATH_MAX + 1];
  const bool haveOwn = PdxModulePath(reinterpret_cast<const void *>(&LoadSettingsLibrary), own, sizeof own);
  const char *folders[2] = {haveHost ? module : nullptr, haveOwn ? own : nullptr};
  for (const char *file : folders) {
    if (file == nullptr) continue;
    // The folder is the file's path up to its last separator.
    const char *cut = nullptr;
    for (const char *c = file; *c != '\0'; ++c)
      if (*c == '/' || *c == '\\') cut = c + 1;
    if (cut == nullptr) continue;
    const size_t folder = (size_t)(cut - file), length = strlen(name);
    if (folder + length >= sizeof module) continue;
    char path[PDX_PATH_MAX + 1];
    memcpy(path, file, folder);
    memcpy(path + folder, name, length + 1);
    if (HMODULE library = LoadLibraryA(path)) return library;
  }
  return nullptr;
}

// Asks the settings library for key on behalf of product productIndex, into value (size
// characters, terminated). False when the library or its entry points cannot be had; an
// unknown key gives an empty text.
bool ReadFromSettingsLibrary(int productIndex, const char *key, char *value, int size) {
  memset(value, 0, (size_t)size);
  HMODULE library = LoadSettingsLibrary(g_settingsLibrary);
  if (!library) return false;
  InitializeFn initialize = EntryPoint<InitializeFn>(library, "Initialize");
  ReadProfileStringFn readProfileString = EntryPoint<ReadProfileStringFn>(library, "ReadProfileString");
  const bool asked = initialize && readProfileString && productIndex >= 0;
  if (asked) {
    initialize(productIndex + kSettingsIndexBase);
    readProfileString("", key, "", value, size, 0);
  }
  value[size - 1] = '\0';  // a library that fills the whole buffer must not run us past it
  FreeLibrary(library);
  return asked;
}

}  // namespace

void Logger::ReadLogLevel() {
  char value[kValueSize];
  if (!ReadFromSettingsLibrary(productIndex_, "LogLevel", value, kValueSize)) return;
  for (const LevelName &row : kLevels) {
    if (_stricmp(value, row.value) == 0) {
      minLevel_ = row.level;
      return;
    }
  }
}

bool pdxlog::ReadSetting(const char *key, std::string &value) {
  value.clear();
  if (key == nullptr || *key == '\0') return false;
  std::string buffer(kSettingSize, '\0');
  if (!ReadFromSettingsLibrary(Logger::kProductIndex, key, &buffer[0], kSettingSize)) return false;
  const size_t length = strlen(buffer.c_str());
  // A value that fills the buffer may have been cut: a shorter text could name another file.
  if (length == 0 || length >= (size_t)kSettingSize - 1) return false;
  value.assign(buffer.c_str(), length);
  return true;
}
