// Linux stand-ins: settings files (INI) and the current user's registry values.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "win32_posix_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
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

// A value in matching quotes loses them.
std::string Unquoted(std::string value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  return value;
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

// ---------------------------------------------------------------------------------------------
// INI files. Sections in brackets, key=value lines, ';' starts a comment line; section and key
// names compare without case; blanks around names and values are trimmed and a value in
// matching quotes loses them. The first matching key wins. A relative file name is taken from
// the current folder.

// What an INI file answers: the names it lists (of its sections for a null section, of a
// section's keys for a null key), or the key's value when found.
struct IniAnswer {
  std::vector<std::string> names;
  std::string value;
  bool found = false;
};

// Takes in one trimmed line of an INI file that is neither blank nor a comment; inSection says
// whether the lines are inside the section asked for.
void ReadIniLine(const std::string &t, LPCSTR section, LPCSTR key, bool &inSection, IniAnswer &answer) {
  if (t[0] == '[') {
    const size_t close = t.find(']');
    const std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    if (section == nullptr) {
      answer.names.push_back(name);
    } else {
      inSection = strcasecmp(name.c_str(), section) == 0;
    }
    return;
  }
  if (section == nullptr || !inSection) return;
  const size_t eq = t.find('=');
  const std::string k = Trim(eq == std::string::npos ? t : t.substr(0, eq));
  if (key == nullptr) {
    if (!k.empty()) answer.names.push_back(k);
    return;
  }
  if (eq == std::string::npos || strcasecmp(k.c_str(), key) != 0) return;
  answer.value = Unquoted(Trim(t.substr(eq + 1)));
  answer.found = true;
}

// A line buffer that getline fills and grows, freed with it.
struct LineBuffer {
  char *text = nullptr;
  size_t cap = 0;
  LineBuffer() = default;
  LineBuffer(const LineBuffer &) = delete;
  LineBuffer &operator=(const LineBuffer &) = delete;
  ~LineBuffer() { free(text); }
};

struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};

// Reads the INI file line by line, until the key asked for is found. False when the file cannot
// be opened.
bool ReadIni(LPCSTR file, LPCSTR section, LPCSTR key, IniAnswer &answer) {
  const std::unique_ptr<FILE, FileCloser> f(file != nullptr && *file != '\0' ? fopen(file, "re") : nullptr);
  if (f == nullptr) return false;
  LineBuffer line;
  bool inSection = false;
  bool first = true;
  while (!answer.found && getline(&line.text, &line.cap, f.get()) >= 0) {
    const char *text = line.text;
    // A file saved by a Windows editor may begin with the UTF-8 byte order mark.
    if (first && strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    first = false;
    const std::string t = Trim(text);
    if (!t.empty() && t[0] != ';') ReadIniLine(t, section, key, inSection, answer);
  }
  return true;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size, LPCSTR file) {
  if (buf == nullptr || size == 0) return 0;
  try {
    IniAnswer answer;
    if (!ReadIni(file, section, key, answer)) Fail(ERROR_FILE_NOT_FOUND);
    if (section == nullptr || key == nullptr) return CopyList(answer.names, buf, size);
    if (!answer.found) {
      answer.value = def != nullptr ? def : "";
      while (!answer.value.empty() && (answer.value.back() == ' ' || answer.value.back() == '\t'))
        answer.value.pop_back();
      Fail(ERROR_FILE_NOT_FOUND);
    }
    return static_cast<DWORD>(CopyTruncated(answer.value.c_str(), answer.value.size(), buf, size));
  } catch (...) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    buf[0] = '\0';
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Registry. HKEY_CURRENT_USER is served from the user's settings file
// $XDG_CONFIG_HOME/pdxrecover/registry.ini, or $HOME/.config/pdxrecover/registry.ini when
// XDG_CONFIG_HOME is unset, empty or not an absolute path. A section is a key, named by its full
// path below HKEY_CURRENT_USER with backslashes ([Software\Kestrova\Marrowin]); a Name=Value
// line in it is a value of type REG_SZ. Key and value names compare without case (ASCII), as on
// Windows. A key exists when a section names it or a key below it. Blanks around names and
// values are trimmed, a value in matching quotes loses them, a line starting with ';' or '#' is
// a comment, and of two values of the same name the first counts. The key's unnamed value
// cannot be written there, and the other predefined keys hold nothing on this platform.
//
// The file is read afresh at every call, at most its first kMaxSettingsFile bytes (a line cut
// there is dropped), and only a regular file is read. A line longer than kMaxSettingsLine, a line holding a zero byte and a
// section line without its closing bracket are skipped; when such a line begins with '[' it
// also ends the section before it, so that the values after it are never taken for that key's.
// Whatever is not a well-formed line is passed over: a damaged file only hides values.

struct PdxRegistryKey {
  std::string path;  // below HKEY_CURRENT_USER, without a trailing backslash
};

namespace {

constexpr size_t kMaxSettingsFile = 1u << 20;
constexpr size_t kMaxSettingsLine = 8192;

std::string RegistryFilePath() {
  const char *config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/pdxrecover/registry.ini";
  const char *home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/pdxrecover/registry.ini";
  return {};
}

// The settings file's text; empty when there is none or it is not a regular file. Opened
// without waiting, so that a FIFO in its place cannot hold the caller.
std::string ReadSettingsFile() {
  const std::string path = RegistryFilePath();
  if (path.empty()) return {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  std::string text;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const size_t want = static_cast<uint64_t>(st.st_size) < kMaxSettingsFile ? static_cast<size_t>(st.st_size)
                                                                             : kMaxSettingsFile;
    text.resize(want);
    size_t got = 0;
    while (got < want) {
      const ssize_t n = read(fd, &text[got], want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    // A line that the limit cuts is no line.
    if (static_cast<uint64_t>(st.st_size) > kMaxSettingsFile) text.erase(text.rfind('\n') + 1);
  }
  close(fd);
  return text;
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the first n bytes of a and b are equal ignoring ASCII case.
bool SameFolded(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool SameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && SameFolded(a.data(), b.data(), a.size());
}

// True when key is a key below parent (not the root).
bool IsBelow(const std::string &key, const std::string &parent) {
  return key.size() > parent.size() && key[parent.size()] == '\\' &&
         SameFolded(key.data(), parent.data(), parent.size());
}

std::string WithoutTrailingBackslashes(std::string key) {
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

// Whether a line passed over (too long, or holding a zero byte) begins with '[': it ends the
// section before it.
bool OpensSection(const char *line, size_t len) {
  size_t first = 0;
  while (first < len && (line[first] == ' ' || line[first] == '\t')) ++first;
  return first < len && line[first] == '[';
}

// The name and value of a trimmed Name=Value line; false for a line that is none.
bool ValueLine(const std::string &t, std::string &name, std::string &value) {
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  name = Trim(t.substr(0, eq));
  if (name.empty()) return false;
  value = Unquoted(Trim(t.substr(eq + 1)));
  return true;
}

// Calls onSection(key) for each well-formed section line of the settings text and
// onValue(key, name, value) for each value line inside one, in file order, until one of them
// returns true.
template <class OnSection, class OnValue>
void WalkSettings(const std::string &text, OnSection onSection, OnValue onValue) {
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark
  bool inSection = false;
  std::string key;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const char *line = text.data() + at;
    const size_t len = end - at;
    at = end + 1;
    if (len > kMaxSettingsLine || memchr(line, '\0', len) != nullptr) {
      if (OpensSection(line, len)) inSection = false;
      continue;
    }
    const std::string t = Trim(std::string(line, len));
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      inSection = t.size() >= 2 && t.back() == ']';
      if (!inSection) continue;
      key = WithoutTrailingBackslashes(Trim(t.substr(1, t.size() - 2)));
      if (onSection(key)) return;
      continue;
    }
    std::string name, value;
    if (inSection && ValueLine(t, name, value) && onValue(key, name, value)) return;
  }
}

bool KeyExists(const std::string &path) {
  if (path.empty()) return true;  // HKEY_CURRENT_USER itself
  bool found = false;
  WalkSettings(
      ReadSettingsFile(),
      [&](const std::string &key) {
        found = SameName(key, path) || IsBelow(key, path);
        return found;
      },
      [](const std::string &, const std::string &, const std::string &) { return false; });
  return found;
}

bool FindValue(const std::string &path, const std::string &name, std::string &value) {
  bool found = false;
  WalkSettings(
      ReadSettingsFile(), [](const std::string &) { return false; },
      [&](const std::string &key, const std::string &n, const std::string &v) {
        if (!SameName(key, path) || !SameName(n, name)) return false;
        value = v;
        found = true;
        return true;
      });
  return found;
}

// The keys handed out and not yet closed. Never destroyed, so that a key closed while the
// process exits, from a static destructor, still finds the table whole.
struct OpenKeys {
  std::mutex lock;
  std::set<const PdxRegistryKey *> live;
};

OpenKeys &Keys() {
  static OpenKeys *keys = new OpenKeys;
  return *keys;
}

bool IsPredefined(HKEY key) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(key);
  return v >= 0x80000000u && v <= 0x80000006u;
}

// The path of key below HKEY_CURRENT_USER; ERROR_SUCCESS, or the code that refuses the key.
LONG PathOf(HKEY key, std::string &path) {
  if (key == HKEY_CURRENT_USER) {
    path.clear();
    return ERROR_SUCCESS;
  }
  {
    OpenKeys &keys = Keys();
    std::lock_guard<std::mutex> hold(keys.lock);
    if (keys.live.count(key) != 0) {
      path = key->path;
      return ERROR_SUCCESS;
    }
  }
  return IsPredefined(key) ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE;
}

}  // namespace

// A null or empty subKey opens the key itself again; a trailing backslash is dropped.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  (void)options;
  (void)access;
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  try {
    std::string path;
    const LONG code = PathOf(key, path);
    if (code != ERROR_SUCCESS) return code;
    const std::string sub = WithoutTrailingBackslashes(subKey != nullptr ? subKey : "");
    if (!sub.empty()) path = path.empty() ? sub : path + "\\" + sub;
    if (!KeyExists(path)) return ERROR_FILE_NOT_FOUND;
    std::unique_ptr<PdxRegistryKey> opened(new PdxRegistryKey{path});
    OpenKeys &keys = Keys();
    std::lock_guard<std::mutex> hold(keys.lock);
    keys.live.insert(opened.get());
    *result = opened.release();
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Data null asks for the size only. The size counts the terminating zero; a buffer too small
// for it gets ERROR_MORE_DATA with the size needed, and its bytes are left as they were.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  try {
    std::string path;
    const LONG code = PathOf(key, path);
    if (code != ERROR_SUCCESS) return code;
    std::string value;
    if (name == nullptr || *name == '\0' || !FindValue(path, name, value)) return ERROR_FILE_NOT_FOUND;
    const DWORD need = static_cast<DWORD>(value.size() + 1);
    if (type != nullptr) *type = REG_SZ;
    if (data != nullptr && *size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    if (data != nullptr) memcpy(data, value.c_str(), need);
    if (size != nullptr) *size = need;
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG RegCloseKey(HKEY key) {
  try {
    OpenKeys &keys = Keys();
    std::lock_guard<std::mutex> hold(keys.lock);
    if (keys.live.erase(key) != 0) {
      delete key;
      return ERROR_SUCCESS;
    }
  } catch (...) {
    return ERROR_INVALID_HANDLE;
  }
  return IsPredefined(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
