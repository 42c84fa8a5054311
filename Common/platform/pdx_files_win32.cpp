#include "pdx_files.h"

#include <fcntl.h>
#include <io.h>

#include "platform.h"

FILE *PdxOpenForWriting(const char *path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // A symbolic link (a reparse point) under the name is refused rather than followed.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  FILE *f = _fdopen(fd, "wb");
  if (f == nullptr) {
    _close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return f;
}

namespace {

bool identify(const char *path, BY_HANDLE_FILE_INFORMATION &info) {
  // No access rights asked: only the file's identity is read.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool PdxSameFile(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identify(a, ia) || !identify(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// NTFS allocates the clusters of a growing file in large runs by itself; no reservation is made.
bool PdxReserveFileSpace(FILE *, uint64_t) { return false; }

bool PdxSetFileSize(FILE *f, uint64_t size) {
  if (f == nullptr || fflush(f) != 0) return false;
  HANDLE h = (HANDLE)_get_osfhandle(_fileno(f));
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at, was, zero;
  at.QuadPart = (LONGLONG)size;
  zero.QuadPart = 0;
  // The stream goes on at the position it had.
  if (!SetFilePointerEx(h, zero, &was, FILE_CURRENT) || !SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return false;
  const bool ok = SetEndOfFile(h) != 0;
  return SetFilePointerEx(h, was, nullptr, FILE_BEGIN) && ok;
}
