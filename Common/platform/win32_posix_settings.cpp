// Linux stand-ins: settings files (INI).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "win32_posix_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

using namespace pdxposix;

namespace {

// ---------------------------------------------------------------------------------------------
// INI files.

std::string Trim(const std::string &s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Copies a list of zero-terminated names followed by one more zero, as Win32 does for a null
// section or key: when it does not fit, the list is cut and the answer is size - 2.
DWORD CopyList(const std::vector<std::string> &names, char *buf, DWORD size) {
  if (buf == nullptr || size == 0) return 0;
  if (size == 1) {
    buf[0] = '\0';
    return 0;
  }
  std::string all;
  for (const auto &n : names) {
    all += n;
    all += '\0';
  }
  if (all.size() + 1 <= size) {
    memcpy(buf, all.data(), all.size());
    buf[all.size()] = '\0';
    if (all.empty()) return 0;
    return static_cast<DWORD>(all.size());
  }
  memcpy(buf, all.data(), size - 2);
  buf[size - 2] = '\0';
  buf[size - 1] = '\0';
  return size - 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// INI files. Sections in brackets, key=value lines, ';' starts a comment line; section and key
// names compare without case; blanks around names and values are trimmed and a value in
// matching quotes loses them. The first matching key wins. A relative file name is taken from
// the current folder.

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size, LPCSTR file) {
  if (buf == nullptr || size == 0) return 0;
  try {
    std::vector<std::string> names;
    std::string value;
    bool found = false;
    FILE *f = file != nullptr && *file != '\0' ? fopen(file, "re") : nullptr;
    if (f == nullptr) {
      Fail(ERROR_FILE_NOT_FOUND);
    } else {
      char *line = nullptr;
      size_t cap = 0;
      bool inSection = false;
      bool first = true;
      while (!found && getline(&line, &cap, f) >= 0) {
        const char *text = line;
        // A file saved by a Windows editor may begin with the UTF-8 byte order mark.
        if (first && strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
        first = false;
        const std::string t = Trim(text);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
          const size_t close = t.find(']');
          const std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
          if (section == nullptr) {
            names.push_back(name);
            continue;
          }
          inSection = strcasecmp(name.c_str(), section) == 0;
          continue;
        }
        if (section == nullptr || !inSection) continue;
        const size_t eq = t.find('=');
        const std::string k = Trim(eq == std::string::npos ? t : t.substr(0, eq));
        if (key == nullptr) {
          if (!k.empty()) names.push_back(k);
          continue;
        }
        if (eq == std::string::npos || strcasecmp(k.c_str(), key) != 0) continue;
        value = Trim(t.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
          value = value.substr(1, value.size() - 2);
        found = true;
      }
      free(line);
      fclose(f);
    }
    if (section == nullptr || key == nullptr) return CopyList(names, buf, size);
    if (!found) {
      value = def != nullptr ? def : "";
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      Fail(ERROR_FILE_NOT_FOUND);
    }
    return static_cast<DWORD>(CopyTruncated(value.c_str(), value.size(), buf, size));
  } catch (...) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    buf[0] = '\0';
    return 0;
  }
}
