#include "pdx_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    default: return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

FILE *PdxOpenForWriting(const char *path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(codeOf(errno));
    return nullptr;
  }
  FILE *f = fdopen(fd, "wb");
  if (f == nullptr) {
    const int error = errno;
    close(fd);
    SetLastError(codeOf(error));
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
