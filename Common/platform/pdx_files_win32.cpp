#include "pdx_files.h"

#include <fcntl.h>
#include <io.h>

#include "pdx_files_faults.h"
#include "platform.h"

namespace {

// Fails as the system would with code: the failure counted, the last error set. The count comes
// first: reaching a thread-local variable may clear the last error (TlsGetValue does).
bool failWith(DWORD code) {
  PdxNoteFailure();
  SetLastError(code);
  return false;
}

// The failure of a call that set the last error itself.
bool failed() {
  const DWORD code = GetLastError();
  return failWith(code);
}

HANDLE handleOf(FILE *f) { return (HANDLE)_get_osfhandle(_fileno(f)); }

}  // namespace

FILE *PdxOpenForWriting(const char *path) {
  if (path == nullptr || *path == '\0') {
    failWith(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (PdxFaultNow(PdxFileCall::Create)) {
    failWith(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // A symbolic link (a reparse point) under the name is refused rather than followed.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    failWith(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failed();
    return nullptr;
  }
  const int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    failWith(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  FILE *f = _fdopen(fd, "wb");
  if (f == nullptr) {
    _close(fd);
    failWith(ERROR_NOT_ENOUGH_MEMORY);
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

bool PdxWriteFile(FILE *f, const void *bytes, size_t n) {
  if (f == nullptr) return failWith(ERROR_INVALID_HANDLE);
  if (PdxFaultNow(PdxFileCall::Write)) return failWith(ERROR_DISK_FULL);
  if (n == 0) return true;
  SetLastError(ERROR_SUCCESS);
  if (fwrite(bytes, 1, n, f) == n) return true;
  return failWith(GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT);
}

bool PdxFlushFile(FILE *f) {
  if (f == nullptr) return failWith(ERROR_INVALID_HANDLE);
  if (PdxFaultNow(PdxFileCall::Flush)) return failWith(ERROR_WRITE_FAULT);
  if (fflush(f) != 0) return failWith(GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT);
  return FlushFileBuffers(handleOf(f)) != 0 || failed();
}

// Windows writes a file's cached bytes out by itself as they come; there is nothing to ask for.
void PdxStartWriteBack(FILE *, uint64_t, uint64_t) {}

bool PdxFlushFolder(const char *folder) {
  if (folder == nullptr || *folder == '\0') return failWith(ERROR_PATH_NOT_FOUND);
  if (PdxFaultNow(PdxFileCall::Flush)) return failWith(ERROR_WRITE_FAULT);
  const DWORD attributes = GetFileAttributesA(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || failWith(ERROR_DIRECTORY);
}

bool PdxRenameNew(const char *from, const char *to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return failWith(ERROR_PATH_NOT_FOUND);
  if (PdxFaultNow(PdxFileCall::Rename)) return failWith(ERROR_ACCESS_DENIED);
  // Without MOVEFILE_REPLACE_EXISTING an existing file under the new name makes the move fail.
  return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0 || failed();
}

bool PdxMakeFolder(const char *path) {
  if (PdxFaultNow(PdxFileCall::MakeFolder)) return failWith(ERROR_ACCESS_DENIED);
  return CreateDirectoryA(path, nullptr) != 0 || failed();
}

void PdxPause(unsigned ms) { Sleep(ms); }

std::string PdxSystemErrorText() {
  const DWORD code = GetLastError();
  char buffer[512] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                           sizeof buffer, nullptr);
  // Windows ends its messages with a full stop and a line break.
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ' || buffer[n - 1] == '.'))
    --n;
  SetLastError(code);
  return n == 0 ? "error " + std::to_string((unsigned long)code) : std::string(buffer, n);
}

std::string PdxPathInUtf8(const char *path) {
  if (path == nullptr) return std::string();
  if (GetACP() == CP_UTF8) return path;
  const int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (wide <= 0) return std::string();
  std::wstring w((size_t)wide, L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, &w[0], wide) != wide) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out((size_t)n, '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], n, nullptr, nullptr) != n) return std::string();
  out.resize((size_t)n - 1);
  return out;
}
