// File services of the library that go beyond the calls it shares with Windows, one file per
// platform beside this header (pdx_files_posix.cpp, pdx_files_win32.cpp).
#pragma once

#include <stdio.h>

// A file opened for binary writing, created or emptied, or null with the system's last error
// set. A symbolic link under the name is never followed (the open fails), so a link planted
// where the file is to be made cannot send the writing elsewhere.
FILE *PdxOpenForWriting(const char *path);

// True when both names lead to one and the same existing file (also through links, or through
// two spellings of one path).
bool PdxSameFile(const char *a, const char *b);
