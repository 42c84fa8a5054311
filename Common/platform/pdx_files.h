// File services of the library that go beyond the calls it shares with Windows, one file per
// platform beside this header (pdx_files_posix.cpp, pdx_files_win32.cpp).
#pragma once

#include <stdint.h>
#include <stdio.h>

// A file opened for binary writing, created or emptied, or null with the system's last error
// set. A symbolic link under the name is never followed (the open fails), so a link planted
// where the file is to be made cannot send the writing elsewhere.
FILE *PdxOpenForWriting(const char *path);

// True when both names lead to one and the same existing file (also through links, or through
// two spellings of one path).
bool PdxSameFile(const char *a, const char *b);

// Asks the file system for room for size bytes of the file at once, so that writing them does
// not allocate space piece by piece. The file may grow to size at once (its bytes then read as
// zeros until written); PdxSetFileSize gives it its final size. False, and nothing changed, where
// the system offers no such reservation.
bool PdxReserveFileSpace(FILE *f, uint64_t size);

// Gives the file exactly size bytes, after writing out what the stream holds; false on failure.
bool PdxSetFileSize(FILE *f, uint64_t size);
