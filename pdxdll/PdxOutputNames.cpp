#include "PdxOutputNames.h"

#include <stdio.h>
#include <string.h>

#include <vector>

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
  const char *name = (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
  for (const char *p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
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
