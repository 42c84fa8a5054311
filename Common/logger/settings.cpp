// The log level from the settings library that the product family shares. The library is
// loaded by name, from beside the host program or beside this library, only for this one
// question and unloaded again; without it, without its entry points or without a known value
// the level given to the constructor stays. Runs before the lock exists and before any log
// file is open, so it logs nothing.
#include <string.h>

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
    {"assert", Logger::ASSERT}, {"error", Logger::ERROR}, {"info", Logger::INFO},
    {"debug", Logger::DEBUG},   {"all", Logger::ALL},
};

const char kSettingsLibrary[] = "qlcmn.dll";
const char *g_settingsLibrary = kSettingsLibrary;

const int kSettingsIndexBase = 256;
const int kValueSize = 256;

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

}  // namespace

void Logger::ReadLogLevel() {
  HMODULE library = LoadSettingsLibrary(g_settingsLibrary);
  if (!library) return;
  InitializeFn initialize = EntryPoint<InitializeFn>(library, "Initialize");
  ReadProfileStringFn readProfileString = EntryPoint<ReadProfileStringFn>(library, "ReadProfileString");
  if (initialize && readProfileString && productIndex_ >= 0) {
    initialize(productIndex_ + kSettingsIndexBase);
    char value[kValueSize];
    memset(value, 0, sizeof value);
    readProfileString("", "LogLevel", "", value, kValueSize, 0);
    value[kValueSize - 1] = '\0';  // a library that fills the whole buffer must not run us past it
    for (const LevelName &row : kLevels) {
      if (_stricmp(value, row.value) == 0) {
        minLevel_ = row.level;
        break;
      }
    }
  }
  FreeLibrary(library);
}
