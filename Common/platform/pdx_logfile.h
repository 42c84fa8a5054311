// The log file, one file per platform beside this header (pdx_logfile_posix.cpp,
// pdx_logfile_win32.cpp): appends that reach the system at once, a lock that gives one writer
// the file to itself, and shared writable views of the file. Bytes placed in a view are the
// file's bytes for every reader at once, and the system writes them out even when the process
// dies right after.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef intptr_t PdxLogHandle;
const PdxLogHandle kPdxNoLogHandle = -1;

// Opens path for reading and appending, made when missing; what it holds stays.
PdxLogHandle PdxLogOpen(const char *path);
void PdxLogClose(PdxLogHandle h);

// Appends n bytes at the end of the file, wherever other writers left it, in one piece.
bool PdxLogAppend(PdxLogHandle h, const void *bytes, size_t n);
// Reads up to n bytes at offset; the count read.
size_t PdxLogReadAt(PdxLogHandle h, uint64_t offset, void *bytes, size_t n);
bool PdxLogSize(PdxLogHandle h, uint64_t *size);
// Makes the file size bytes long (zero bytes where it grows). No view may lie past size.
bool PdxLogResize(PdxLogHandle h, uint64_t size);
// Makes the file grow to size bytes with the space for them taken from the disk at once, so that
// bytes placed in a view of them never find the disk full; false (and the size as it was) when
// the space cannot be had or the file system cannot say so.
bool PdxLogGrowAllocated(PdxLogHandle h, uint64_t size);

// The file to this writer alone, if no other writer holds it in any way; never waits.
bool PdxLogLockAlone(PdxLogHandle h);
// Shares the file with other writers that append, waiting while one has it alone.
bool PdxLogLockShared(PdxLogHandle h);
void PdxLogUnlock(PdxLogHandle h);

// Views start at multiples of this.
size_t PdxLogViewGranularity();
// A shared, writable view of [offset, offset + length), which lies inside the file; null on failure.
void *PdxLogMapView(PdxLogHandle h, uint64_t offset, size_t length);
void PdxLogUnmapView(void *view, size_t length);
