#include "pdx_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "pdx_files_faults.h"
#include "platform.h"

namespace {

DWORD codeOf(int error) {
  switch (error) {
    case EEXIST: case ELOOP: return ERROR_FILE_EXISTS;
    case ENOENT: case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC: return ERROR_HANDLE_DISK_FULL;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Fails as the system would with error: errno and the last error set, the failure counted.
bool failWith(int error) {
  errno = error;
  SetLastError(codeOf(error));
  PdxNoteFailure();
  return false;
}

// The failure of a call that set errno itself.
bool failed() { return failWith(errno); }

// The text of strerror_r, whichever of its two forms the C library has (one of these two is
// never called).
[[maybe_unused]] const char *textOf(const char *gnu, const char *) { return gnu; }
[[maybe_unused]] const char *textOf(int, const char *buffer) { return buffer; }

// A flush that the file system does not offer (EINVAL) is no failure: there is nothing to flush.
bool syncDescriptor(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

}  // namespace

FILE *PdxOpenForWriting(const char *path) {
  if (path == nullptr || *path == '\0') {
    failWith(EINVAL);
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (PdxFaultNow(PdxFileCall::Create)) {
    failWith(EACCES);
    return nullptr;
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    failed();
    return nullptr;
  }
  FILE *f = fdopen(fd, "wb");
  if (f == nullptr) {
    const int error = errno;
    close(fd);
    failWith(error);
  }
  return f;
}

bool PdxSameFile(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PdxReserveFileSpace(FILE *f, uint64_t size) {
  if (f == nullptr || fflush(f) != 0) return false;
  // The space is allocated and the size set in one call; a file system that cannot (EOPNOTSUPP)
  // is left as it was. posix_fallocate is not used: where the call is missing it writes zeros.
  return fallocate(fileno(f), 0, 0, (off_t)size) == 0;
}

bool PdxSetFileSize(FILE *f, uint64_t size) {
  if (f == nullptr || fflush(f) != 0) return false;
  return ftruncate(fileno(f), (off_t)size) == 0;
}

bool PdxWriteFile(FILE *f, const void *bytes, size_t n) {
  if (f == nullptr) return failWith(EBADF);
  if (PdxFaultNow(PdxFileCall::Write)) return failWith(ENOSPC);
  if (n == 0) return true;
  errno = 0;
  if (fwrite(bytes, 1, n, f) == n) return true;
  return failWith(errno != 0 ? errno : EIO);
}

bool PdxFlushFile(FILE *f) {
  if (f == nullptr) return failWith(EBADF);
  if (PdxFaultNow(PdxFileCall::Flush)) return failWith(EIO);
  if (fflush(f) != 0 || !syncDescriptor(fileno(f))) return failed();
  return true;
}

void PdxStartWriteBack(FILE *f, uint64_t offset, uint64_t n) {
  if (f == nullptr || n == 0) return;
  const int error = errno;
  sync_file_range(fileno(f), (off64_t)offset, (off64_t)n, SYNC_FILE_RANGE_WRITE);
  errno = error;
}

bool PdxFlushFolder(const char *folder) {
  if (folder == nullptr || *folder == '\0') return failWith(ENOENT);
  if (PdxFaultNow(PdxFileCall::Flush)) return failWith(EIO);
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed();
  const bool synced = syncDescriptor(fd);
  const int error = errno;
  close(fd);
  return synced || failWith(error);
}

bool PdxRenameNew(const char *from, const char *to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return failWith(ENOENT);
  if (PdxFaultNow(PdxFileCall::Rename)) return failWith(EACCES);
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return failed();
  // A file system without the exclusive rename: a second name, then the first one removed.
  if (link(from, to) == 0) return unlink(from) == 0 || failed();
  if (errno == EEXIST) return failed();
  // Nor hard links: the rename after a look, as close as such a file system allows.
  struct stat st;
  if (lstat(to, &st) == 0) return failWith(EEXIST);
  return rename(from, to) == 0 || failed();
}

// The output's folders are made as its files are (0755 before the umask, beside the files'
// 0644), so that the users of a shared folder read the repaired tables; only the temporary
// folders are the user's alone (CreateDirectoryA).
bool PdxMakeFolder(const char *path) {
  if (PdxFaultNow(PdxFileCall::MakeFolder)) return failWith(EACCES);
  if (path == nullptr || *path == '\0') return failWith(ENOENT);
  if (mkdir(path, 0755) == 0) return true;
  if (errno != EEXIST) return failed();
  SetLastError(ERROR_ALREADY_EXISTS);  // as Windows tells a folder that stands
  PdxNoteFailure();
  return false;
}

void PdxPause(unsigned ms) {
  struct timespec wait;
  wait.tv_sec = (time_t)(ms / 1000);
  wait.tv_nsec = (long)(ms % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::string PdxSystemErrorText() {
  const int error = errno;
  char buffer[256] = "";
  const std::string text = textOf(strerror_r(error, buffer, sizeof buffer), buffer);
  errno = error;
  return text.empty() ? "error " + std::to_string(error) : text;
}

std::string PdxPathInUtf8(const char *path) { return path != nullptr ? std::string(path) : std::string(); }
