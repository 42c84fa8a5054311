// Names of what one repair makes: the dated subfolder "<out>\Recovered <name><ext> <d>-<Mon>-<yy>
// <hh>.<mm>.<ss>\" and the output table inside it, which keeps the source's file name. All names
// are formed up front so that a name that does not fit its buffer refuses the call before any
// folder is made.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform.h"

struct PdxOutputNames {
  // The working buffers of one call, each with room for its terminator: the platform's path
  // limit for the two paths (260 on Windows), 8 for the extension with its dot.
  static const size_t kPathBufferSize = PDX_PATH_MAX + 1;
  static const size_t kExtBufferSize = 8;

  char subfolder[kPathBufferSize];  // ends in the separator
  char table[kPathBufferSize];
  char ext[kExtBufferSize];
};

// Month abbreviations by month 1 to 12; null for any other number.
const char *PdxMonthName(int month);

// Forms both names from the output folder (used unchanged), the source path and the local time.
// Returns PDX_OK, PDX_ERR_ARGUMENT for a null or empty input or a month outside 1 to 12, or
// PDX_ERR_PATH_TOO_LONG when a name does not fit its buffer. On failure names is left empty.
int PdxFormatOutputNames(const char *outputFolder, const char *sourcePath, const SYSTEMTIME &now,
                         PdxOutputNames *names);

// Temporary names. A result is written as ".<name>.<pid>.partial" in its own folder and renamed
// to <name> once it is whole and on the disk: a name that begins with a dot and ends in
// ".partial" is never a result, and the process identifier tells a running repair's files from
// those of one that ended before it finished.
//
// The temporary name of the file at path, for this process.
std::string PdxTemporaryName(const std::string &path);
// The result name a temporary name stands for, and the process that made it; false when the
// path's file name is not a temporary name. An empty name ("..<pid>.partial", the temporary
// name of the folder itself) is the mark of a repair that is running in the folder.
bool PdxResultOfTemporary(const std::string &path, std::string *result, uint32_t *pid);
// When a dated subfolder's name ("Recovered <file> <d>-<Mon>-<yy> <hh>.<mm>.<ss>") was made, as
// one number that grows with the time; false for another name.
bool PdxDatedFolderTime(const std::string &name, uint64_t *when);
// The same number for a local time, as the name formed at that time gives it.
uint64_t PdxDatedFolderTime(const SYSTEMTIME &now);
