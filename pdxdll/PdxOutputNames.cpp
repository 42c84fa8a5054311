#include "PdxOutputNames.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "PdxPathParts.h"
#include "pdxdll.h"

namespace {

// Twelve entries of twelve characters: the three letters, then zeros.
const char kMonths[12][12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// snprintf into a fixed buffer; false when the text was cut (or could not be formed).
template <typename... Args>
bool formatInto(char *buf, size_t size, const char *format, Args... args) {
  int n = snprintf(buf, size, format, args...);
  return n >= 0 && (size_t)n < size;
}

// The file name part of a path: after its last separator (either kind) or its drive.
const char *fileNameOf(const char *path) {
  const size_t drive = (path[0] != '\0' && path[1] == ':') ? 2 : 0;
  return path + std::max(drive, PdxFileNameAt(path));
}

void clear(PdxOutputNames *names) {
  names->subfolder[0] = '\0';
  names->table[0] = '\0';
  names->ext[0] = '\0';
}

}  // namespace

const char *PdxMonthName(int month) { return month >= 1 && month <= 12 ? kMonths[month - 1] : nullptr; }

int PdxFormatOutputNames(const char *outputFolder, const char *sourcePath, const SYSTEMTIME &now,
                         PdxOutputNames *names) {
  if (!names) return PDX_ERR_ARGUMENT;
  clear(names);
  if (!outputFolder || !*outputFolder || !sourcePath || !*sourcePath) return PDX_ERR_ARGUMENT;
  const char *month = PdxMonthName(now.wMonth);
  if (!month) return PDX_ERR_ARGUMENT;

  // No part of a path is longer than the path, so these buffers hold whatever the split gives.
  const size_t partSize = strlen(sourcePath) + 1;
  std::vector<char> drive(partSize), dir(partSize), base(partSize), ext(partSize);
  _splitpath(sourcePath, drive.data(), dir.data(), base.data(), ext.data());
  // A runtime may cut a long name or extension to its own part limits; the name formed from a
  // cut part would be another file's.
  if (strlen(base.data()) + strlen(ext.data()) != strlen(fileNameOf(sourcePath))) return PDX_ERR_PATH_TOO_LONG;

  bool fits = formatInto(names->ext, sizeof names->ext, "%s", ext.data()) &&
              formatInto(names->subfolder, sizeof names->subfolder,
                         "%s" PDX_DIR_SEP_STR "Recovered %s%s %d-%s-%02d %02d.%02d.%02d" PDX_DIR_SEP_STR, outputFolder,
                         base.data(), ext.data(), (int)now.wDay, month, (int)now.wYear - 2000, (int)now.wHour,
                         (int)now.wMinute, (int)now.wSecond) &&
              formatInto(names->table, sizeof names->table, "%s%s%s", names->subfolder, base.data(), names->ext);
  if (!fits) {
    clear(names);
    return PDX_ERR_PATH_TOO_LONG;
  }
  return PDX_OK;
}

namespace {

const char kPartial[] = ".partial";

bool allDigits(const std::string &s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads a decimal number of at most width digits at s[at], moving at past it.
bool readNumber(const std::string &s, size_t &at, size_t width, unsigned *value) {
  size_t n = 0;
  unsigned v = 0;
  while (at + n < s.size() && n < width && s[at + n] >= '0' && s[at + n] <= '9') {
    v = v * 10 + (unsigned)(s[at + n] - '0');
    ++n;
  }
  if (n == 0) return false;
  at += n;
  *value = v;
  return true;
}

bool expect(const std::string &s, size_t &at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::string PdxTemporaryName(const std::string &path) {
  const size_t nameAt = PdxFileNameAt(path);
  const std::string pid = std::to_string((unsigned long)GetCurrentProcessId());
  return path.substr(0, nameAt) + "." + path.substr(nameAt) + "." + pid + kPartial;
}

bool PdxResultOfTemporary(const std::string &path, std::string *result, uint32_t *pid) {
  const size_t nameAt = PdxFileNameAt(path);
  const std::string name = path.substr(nameAt);
  const size_t tail = sizeof kPartial - 1;
  if (name.size() < 1 + tail + 2 || name[0] != '.' || name.compare(name.size() - tail, tail, kPartial) != 0)
    return false;
  const std::string stem = name.substr(1, name.size() - 1 - tail);  // "<name>.<pid>"
  const size_t dot = PdxExtensionAt(stem);  // before the pid
  if (dot == std::string::npos || !allDigits(stem.substr(dot + 1))) return false;
  const unsigned long long id = std::stoull(stem.substr(dot + 1));
  if (id == 0 || id > 0xFFFFFFFFull) return false;
  if (result) *result = path.substr(0, nameAt) + stem.substr(0, dot);
  if (pid) *pid = (uint32_t)id;
  return true;
}

namespace {

uint64_t timeKey(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  return ((((uint64_t)year * 13 + month) * 32 + day) * 24 + hour) * 3600 + (uint64_t)minute * 60 + second;
}

// Reads a date "<d>-<Mon>-<yyyy>" at at, moving at past it.
bool readDate(const std::string &name, size_t &at, unsigned *day, unsigned *month, unsigned *year) {
  if (!readNumber(name, at, 2, day) || !expect(name, at, '-') || at + 4 > name.size()) return false;
  *month = 0;
  for (int m = 1; m <= 12; ++m)
    if (name.compare(at, 3, PdxMonthName(m)) == 0) *month = (unsigned)m;
  at += 3;
  return *month != 0 && expect(name, at, '-') && readNumber(name, at, 4, year);
}

// Reads a time of day "<hh>.<mm>.<ss>" at at, moving at past it.
bool readClock(const std::string &name, size_t &at, unsigned *hour, unsigned *minute, unsigned *second) {
  return readNumber(name, at, 2, hour) && expect(name, at, '.') && readNumber(name, at, 2, minute) &&
         expect(name, at, '.') && readNumber(name, at, 2, second);
}

}  // namespace

uint64_t PdxDatedFolderTime(const SYSTEMTIME &now) {
  return timeKey(now.wYear >= 2000 ? now.wYear - 2000u : 0u, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

bool PdxDatedFolderTime(const std::string &name, uint64_t *when) {
  // The date and time are the last three words: "<d>-<Mon>-<yy>" and "<hh>.<mm>.<ss>".
  if (name.compare(0, 10, "Recovered ") != 0) return false;
  const size_t timeAt = name.find_last_of(' ');
  if (timeAt == std::string::npos || timeAt < 10) return false;
  const size_t dateAt = name.find_last_of(' ', timeAt - 1);
  if (dateAt == std::string::npos || dateAt < 9) return false;
  size_t at = dateAt + 1;
  unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!readDate(name, at, &day, &month, &year) || at != timeAt) return false;
  ++at;
  if (!readClock(name, at, &hour, &minute, &second) || at != name.size()) return false;
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  if (when) *when = timeKey(year, month, day, hour, minute, second);
  return true;
}
