// What repairs that were killed before they finished left in an output folder: their temporary
// files (PdxTemporaryName) in the dated subfolders, and in the lost/ and deleted/ folders inside
// them. A file whose process no longer runs is removed, and a folder that this leaves empty goes
// with it; the files of a repair that still runs, and every result, stay. A running repair marks
// its folder the moment after making it, so a dated subfolder that is empty and whose name is of
// a time before the last second is one whose repair was killed in that moment: it is removed too.
#pragma once

#include <stddef.h>

// The work is bounded: at most kMaxEntries entries of the output folder are looked at, and of
// the dated subfolders among them only the kMaxFolders newest (by the time in their names), each
// with at most kMaxEntries entries.
struct PdxLeftoverLimits {
  static constexpr size_t kMaxEntries = 100000;
  static constexpr size_t kMaxFolders = 256;
};

// Cleans outputFolder (used as the driver names it, with or without a closing separator);
// returns the number of files removed. Each removal is logged.
size_t PdxCleanLeftovers(const char *outputFolder);
