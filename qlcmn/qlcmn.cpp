// Settings library shared by the product family. A product names itself once with Initialize
// and then asks for settings by key with ReadProfileString.
//
// Where a setting comes from, first found wins:
//   1. the environment variable QLCMN_<KEY>: the key in capitals, every character other than a
//      letter or digit as '_' ("LogLevel" -> QLCMN_LOGLEVEL). Its value is taken as it stands,
//      blanks included;
//   2. the settings file: the path in the environment variable QLCMN_INI, else qlcmn.ini beside
//      this library. In it, the section the caller names; for an empty section, first
//      "[Product<n>]" where n is the number given to Initialize less 256 (270 -> [Product14]),
//      then "[Settings]". Section and key names compare without case; blanks around a value are
//      trimmed, and a value in quotes keeps its blanks and loses the quotes;
//   3. the caller's default.
// An empty value counts as none. The answer is a zero-terminated text cut to size - 1
// characters. The sixth argument of ReadProfileString is reserved and ignored.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "platform.h"

namespace {

const int kProductBase = 256;
const size_t kPathSize = PDX_PATH_MAX + 1;

// -1 until Initialize names a product.
std::atomic<int> g_product{-1};

const char kAnchor = 0;  // an address inside this library, to find its file

// Copies text into buf (size > 0), cut to size - 1 characters and terminated.
void CopyValue(const char *text, char *buf, int size) {
  size_t n = strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buf, text, n);
  buf[n] = '\0';
}

bool FromEnvironment(const char *key, char *buf, int size) {
  char name[128] = "QLCMN_";
  size_t at = strlen(name);
  for (const char *k = key; *k != '\0'; ++k) {
    if (at + 1 >= sizeof(name)) return false;  // no such variable can be meant
    const char c = *k;
    if (c >= 'a' && c <= 'z')
      name[at++] = static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      name[at++] = c;
    else
      name[at++] = '_';
  }
  name[at] = '\0';
  char value[4096];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
  if (n == 0 || n >= sizeof(value)) return false;
  CopyValue(value, buf, size);
  return true;
}

// The settings file: $QLCMN_INI, else qlcmn.ini in this library's folder.
bool SettingsFile(char *path, size_t size) {
  const DWORD n = GetEnvironmentVariableA("QLCMN_INI", path, static_cast<DWORD>(size));
  if (n > 0 && n < size) return true;
  char self[kPathSize];
  if (!PdxModulePath(&kAnchor, self, sizeof(self))) return false;
  char *cut = nullptr;
  for (char *p = self; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') cut = p;
  const size_t folder = cut == nullptr ? 0 : static_cast<size_t>(cut - self) + 1;
  const int written = snprintf(path, size, "%.*sqlcmn.ini", static_cast<int>(folder), self);
  return written > 0 && static_cast<size_t>(written) < size;
}

bool FromSection(const char *file, const char *section, const char *key, char *buf, int size) {
  return GetPrivateProfileStringA(section, key, "", buf, static_cast<DWORD>(size), file) > 0;
}

bool FromFile(const char *section, const char *key, char *buf, int size) {
  char file[kPathSize];
  if (!SettingsFile(file, sizeof(file))) return false;
  if (section != nullptr && *section != '\0') return FromSection(file, section, key, buf, size);
  const int product = g_product.load();
  if (product >= 0) {
    char name[32];
    snprintf(name, sizeof(name), "Product%d", product);
    if (FromSection(file, name, key, buf, size)) return true;
  }
  return FromSection(file, "Settings", key, buf, size);
}

}  // namespace

extern "C" {

// n is the product index + 256; a smaller number names no product.
PDX_EXPORT void __cdecl Initialize(int n) { g_product.store(n >= kProductBase ? n - kProductBase : -1); }

PDX_EXPORT void __cdecl ReadProfileString(const char *section, const char *key, const char *def, char *buf, int size,
                                          int reserved) {
  (void)reserved;
  if (buf == nullptr || size <= 0) return;
  buf[0] = '\0';
  if (key != nullptr && *key != '\0') {
    if (FromEnvironment(key, buf, size)) return;
    if (FromFile(section, key, buf, size)) return;
  }
  CopyValue(def != nullptr ? def : "", buf, size);
}

}  // extern "C"
