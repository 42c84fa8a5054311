// File services of the library that go beyond the calls it shares with Windows, one file per
// platform beside this header (pdx_files_posix.cpp, pdx_files_win32.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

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

// ---------------------------------------------------------------------------------------------
// Output that survives a crash. A result is written under a temporary name, flushed onto the disk
// and then given its own name, so that no file under a result's name is ever incomplete.

// Writes n bytes at the stream's position; false, with the system's last error set, unless all
// of them were taken.
bool PdxWriteFile(FILE *f, const void *bytes, size_t n);

// Writes out what the stream holds and has the system put the file's bytes on the disk (fsync on
// POSIX, FlushFileBuffers on Windows); false on failure.
bool PdxFlushFile(FILE *f);

// Asks the system to start writing n bytes of the file from offset out to the disk, without
// waiting for them, so that the flush at the end has less left to wait for. Where the system
// offers no such request it does nothing; it never fails.
void PdxStartWriteBack(FILE *f, uint64_t offset, uint64_t n);

// Has the system put a folder's entries (a file made or renamed in it) on the disk. On Windows a
// folder's entries need no flush of their own, and the call only tells whether it is a folder.
bool PdxFlushFolder(const char *folder);

// Gives the file at from the name to, which must not exist: an existing file is never replaced
// (the call fails with ERROR_FILE_EXISTS). Both lie in one folder.
bool PdxRenameNew(const char *from, const char *to);

// Makes a folder that did not exist: false with ERROR_ALREADY_EXISTS when something is there
// already, so that two callers never share one.
bool PdxMakeFolder(const char *path);

// Waits about ms milliseconds.
void PdxPause(unsigned ms);

// The system's reason for the last failed call of this thread, in words ("No space left on
// device", "Permission denied"): errno on POSIX, GetLastError on Windows. Taken right after the
// failure, before anything else can change it.
std::string PdxSystemErrorText();

// The operations of the output that a test can make fail.
enum class PdxFileCall { Create, Write, Flush, Rename, MakeFolder };

// Makes the n-th call of the kind from now on fail as the system fails it (a disk that is full,
// a flush that gives an input/output error, a rename or a folder refused); n = 0 makes none fail.
// Every counter starts again at 0. For tests: the library's exports do not offer it.
void PdxFailNthFileCall(PdxFileCall kind, unsigned n);
// The calls of the kind since the last PdxFailNthFileCall.
unsigned PdxFileCallCount(PdxFileCall kind);
// The calls of any kind that failed on this thread, faults and real failures alike; an output
// that counts them before and after a step knows whether something in it failed.
unsigned PdxFileCallFailures();

// A path as the system's file calls take it (its code page), in UTF-8, as libraries that take
// UTF-8 names want it (SQLite). The same path where the system's code page is UTF-8 already, as
// on POSIX; empty when it cannot be converted.
std::string PdxPathInUtf8(const char *path);
