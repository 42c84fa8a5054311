// The current user's registry values on Linux: sections and Name=Value lines of the user's
// settings file, edited in place. A key's section and the value lines are matched without case,
// as the platform layer reads them; other lines are kept as they are.
#include "UserSettings.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace pdxtest {

namespace {

// Only absolute paths are accepted; a relative or empty XDG_CONFIG_HOME falls through to HOME. The
// result is empty when neither serves, and both public functions then return false.
std::string settingsFile() {
  const char *config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/pdxrecover/registry.ini";
  const char *home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/pdxrecover/registry.ini";
  return {};
}

// Makes every folder above path that is missing.
bool makeParents(const std::string &path) {
  // Starts past the root slash and stops at the last one, so the file itself is not made:
  // /a/b/registry.ini makes /a and then /a/b. A folder that already exists is no failure.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return false;
  return true;
}

// A missing file reads as no lines, so the first value set starts a new file. A last line without
// a newline is kept, and a carriage return stays on its line, where trim() ignores it during
// matching.
std::vector<std::string> readLines(const std::string &path) {
  std::vector<std::string> lines;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return lines;
  std::string line;
  for (int c = fgetc(f); c != EOF; c = fgetc(f)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  fclose(f);
  return lines;
}

// Writes a neighbouring file and renames it over the old one, so a failed write leaves the old
// settings in place. The result of fclose counts too, since buffered data may fail to reach the
// disk only then.
bool writeLines(const std::string &path, const std::vector<std::string> &lines) {
  const std::string fresh = path + ".new";
  FILE *f = fopen(fresh.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (const std::string &line : lines) ok = fprintf(f, "%s\n", line.c_str()) >= 0 && ok;
  ok = fclose(f) == 0 && ok;
  return ok && rename(fresh.c_str(), path.c_str()) == 0;
}

std::string trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Folds only ASCII letters, so the outcome does not depend on the locale.
bool sameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Backslashes at the end of either key are ignored.
bool sameKey(std::string a, std::string b) {
  while (!a.empty() && a.back() == '\\') a.pop_back();
  while (!b.empty() && b.back() == '\\') b.pop_back();
  return sameName(a, b);
}

// The key a section line names; empty for any other line.
std::string sectionOf(const std::string &line) {
  const std::string t = trim(line);
  // Empty brackets also give an empty string and so do not end the section before them.
  return t.size() >= 2 && t[0] == '[' && t.back() == ']' ? trim(t.substr(1, t.size() - 2)) : std::string();
}

bool isValueLine(const std::string &line, const std::string &name) {
  // Splits at the first equals sign, which is why setUserRegistryValue() refuses names that
  // contain one.
  const size_t eq = line.find('=');
  return eq != std::string::npos && sameName(trim(line.substr(0, eq)), name);
}

// A value the file would change (blanks at its ends, quotes around it) goes in double quotes.
std::string valueLine(const std::string &name, const std::string &text) {
  const bool quoted = !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                                        text.back() == '\t' || text.front() == '"' || text.front() == '\'');
  return name + "=" + (quoted ? "\"" + text + "\"" : text);
}

// The explicit length 3 brings the zero byte into the set; without it the literal would end before
// that byte.
bool fitsOnALine(const std::string &s) { return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

}  // namespace

bool setUserRegistryValue(const std::string &key, const std::string &name, const std::string &text) {
  const std::string path = settingsFile();
  // makeParents() stands last so that refused input creates no folders.
  if (path.empty() || key.empty() || trim(name).empty() || name.find('=') != std::string::npos ||
      name.find_first_of(";#[") == 0 ||
      !fitsOnALine(key) || !fitsOnALine(name) || !fitsOnALine(text) || !makeParents(path))
    return false;
  std::vector<std::string> lines = readLines(path);
  bool inKey = false;
  // lines.size() stands for "no such section yet".
  size_t section = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string s = sectionOf(lines[i]);
    if (!s.empty()) {
      inKey = sameKey(s, key);
      // Remembers the first matching section for an insertion, while the search goes on through
      // later sections of the same key in case the value is there.
      if (inKey && section == lines.size()) section = i;
    } else if (inKey && isValueLine(lines[i], name)) {
      lines[i] = valueLine(name, text);
      return writeLines(path, lines);
    }
  }
  if (section == lines.size()) {
    lines.push_back("[" + key + "]");
    lines.push_back(valueLine(name, text));
  } else {
    // Directly below the section line, so the value cannot land in the section that follows.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(section) + 1, valueLine(name, text));
  }
  return writeLines(path, lines);
}

bool removeUserRegistryValue(const std::string &key, const std::string &name) {
  const std::string path = settingsFile();
  if (path.empty()) return false;
  std::vector<std::string> lines = readLines(path);
  std::vector<std::string> kept;
  bool inKey = false;
  for (const std::string &line : lines) {
    const std::string s = sectionOf(line);
    if (!s.empty()) inKey = sameKey(s, key);
    // Drops every matching line, including repeats in further sections of the same key.
    if (s.empty() && inKey && isValueLine(line, name)) continue;
    kept.push_back(line);
  }
  // Equal sizes mean nothing matched, so the file is not rewritten, or created if it was missing.
  return kept.size() == lines.size() || writeLines(path, kept);
}

}  // namespace pdxtest
