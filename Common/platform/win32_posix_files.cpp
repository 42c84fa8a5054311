// Linux stand-ins: files and handles, attributes, searches, and the runtime's folder listing.
// The Win32 and runtime names keep the C linkage of their declarations in win32_posix.h.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "win32_posix_internal.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

using namespace pdxposix;

namespace {

// ---------------------------------------------------------------------------------------------
// Handles. A handle points at one of these; the kind tells file and search handles apart so
// that a search handle given to CloseHandle (or a file handle to FindClose) is refused.

enum class Kind : uint32_t { File = 0x46494c45u, Find = 0x46494e44u };

// A regular file's position may be held here instead of in the descriptor ("pending"): a
// SetFilePointer followed by a ReadFile is then one pread instead of an lseek and a read. Only
// positions below 2 GiB are held, a position every file system accepts, so that a position that
// lseek would refuse is still refused at once. Any call that uses the descriptor's own position
// moves it there first.
struct FileHandle {
  Kind kind;
  int fd;
  bool regular;
  bool posPending;
  int64_t pos;
};

const int64_t kMaxPendingPosition = 0x7FFFFFFF;

// Moves a held position into the descriptor; false (errno set) when lseek refuses.
bool SyncPosition(FileHandle *f) {
  if (!f->posPending) return true;
  if (lseek(f->fd, static_cast<off_t>(f->pos), SEEK_SET) < 0) return false;
  f->posPending = false;
  return true;
}

struct FindEntry {
  std::string name;
  struct stat st;
  bool statOk;
};

struct FindHandle {
  Kind kind;
  std::vector<FindEntry> entries;
  size_t next;
};

FileHandle *AsFile(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  auto *f = static_cast<FileHandle *>(h);
  return f->kind == Kind::File ? f : nullptr;
}

FindHandle *AsFind(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  auto *f = static_cast<FindHandle *>(h);
  return f->kind == Kind::Find ? f : nullptr;
}

// Wildcard match with '*' (any run) and '?' (any one character), ASCII case folded as the
// Windows file systems compare names. Iterative with one backtrack point: linear in practice
// and never recursive.
bool WildMatch(const char *pat, const char *name) {
  const char *starPat = nullptr;
  const char *starName = nullptr;
  while (*name != '\0') {
    if (*pat == '*') {
      starPat = ++pat;
      starName = name;
    } else if (*pat == '?' ||
               (*pat != '\0' && tolower(static_cast<unsigned char>(*pat)) ==
                                    tolower(static_cast<unsigned char>(*name)))) {
      ++pat;
      ++name;
    } else if (starPat != nullptr) {
      pat = starPat;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  return *pat == '\0';
}

FILETIME ToFileTime(const struct timespec &ts) {
  // 100-nanosecond intervals since 1601-01-01.
  const int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

// Attributes as Windows reports them, from lstat: a symbolic link is a reparse point and
// never a directory, so that nothing walking a tree ever descends through a link.
DWORD AttributesOf(const struct stat &st) {
  if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  DWORD attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & S_IWUSR) == 0) attr |= FILE_ATTRIBUTE_READONLY;
  if (!S_ISDIR(st.st_mode)) attr |= FILE_ATTRIBUTE_ARCHIVE;
  return attr == 0 ? FILE_ATTRIBUTE_NORMAL : attr;
}

void FillFindData(const FindEntry &e, LPWIN32_FIND_DATAA data) {
  memset(data, 0, sizeof(*data));
  if (e.statOk) {
    data->dwFileAttributes = AttributesOf(e.st);
    data->ftCreationTime = ToFileTime(e.st.st_ctim);
    data->ftLastAccessTime = ToFileTime(e.st.st_atim);
    data->ftLastWriteTime = ToFileTime(e.st.st_mtim);
    const uint64_t size = S_ISREG(e.st.st_mode) ? static_cast<uint64_t>(e.st.st_size) : 0;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  } else {
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  CopyTruncated(e.name.c_str(), e.name.size(), data->cFileName, sizeof(data->cFileName));
}

// Lists the names in the folder part of pattern that match its last component. "." and ".."
// are never listed, so a walk that forgets to skip them cannot climb out of its folder.
// Returns false with the last error set when the folder cannot be read or nothing matches.
bool Search(const char *pattern, std::vector<FindEntry> &out) {
  if (pattern == nullptr || *pattern == '\0') {
    Fail(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const char *slash = strrchr(pattern, '/');
  std::string dir = slash == nullptr ? std::string(".") : std::string(pattern, static_cast<size_t>(slash - pattern));
  if (slash != nullptr && dir.empty()) dir = "/";
  std::string pat = slash == nullptr ? std::string(pattern) : std::string(slash + 1);
  if (pat.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (pat == "*.*") pat = "*";  // every name, with or without a dot, as on Windows
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : MapErrno(errno));
    return false;
  }
  const int dfd = dirfd(d);
  while (struct dirent *de = readdir(d)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    if (!WildMatch(pat.c_str(), de->d_name)) continue;
    FindEntry e;
    e.name = de->d_name;
    e.statOk = fstatat(dfd, de->d_name, &e.st, AT_SYMLINK_NOFOLLOW) == 0;
    out.push_back(std::move(e));
  }
  closedir(d);
  if (out.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Files and handles.

namespace {

// The flags of open(2) for a file opened with access and disposition; false for a disposition
// that is none.
bool OpenFlags(DWORD access, DWORD disposition, int &oflags) {
  oflags = O_CLOEXEC;
  const bool rd = (access & GENERIC_READ) != 0;
  const bool wr = (access & GENERIC_WRITE) != 0;
  if (rd && wr)
    oflags |= O_RDWR;
  else if (wr)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case 5 /* TRUNCATE_EXISTING */: oflags |= O_TRUNC; break;
    default: return false;
  }
  // Access 0 asks for the attributes only: a path descriptor that can be queried but not read.
  if (!rd && !wr && (oflags & O_CREAT) == 0)
    oflags = O_PATH | O_CLOEXEC;
  else
    oflags |= O_NONBLOCK;  // opening a FIFO must not wait for a writer; cleared again below
  return true;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags, HANDLE templ) {
  (void)share;
  (void)sa;
  (void)flags;
  (void)templ;
  if (name == nullptr || *name == '\0') {
    Fail(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = 0;
  if (!OpenFlags(access, disposition, oflags)) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int fd;
  do {
    fd = open(name, oflags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    Fail(e == EEXIST ? ERROR_FILE_EXISTS : MapErrno(e, name));
    return INVALID_HANDLE_VALUE;
  }
  // A folder is not a file: Windows refuses to open one without backup semantics. Nor is a
  // FIFO or a socket a file whose bytes can be read at an offset: reading one would wait for a
  // peer that may never come.
  struct stat st;
  const bool dataAccess = (oflags & O_PATH) == 0;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (dataAccess && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))) {
    close(fd);
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (dataAccess) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  auto *h = new (std::nothrow) FileHandle{Kind::File, fd, S_ISREG(st.st_mode) != 0, false, 0};
  if (h == nullptr) {
    close(fd);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// Reads until toRead bytes or the end of the file; at or past the end it delivers 0 bytes
// and succeeds, as Windows does.
BOOL ReadFile(HANDLE h, LPVOID buf, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) {
  (void)ov;
  if (read != nullptr) *read = 0;
  FileHandle *f = AsFile(h);
  if (f == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (buf == nullptr && toRead > 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  while (done < toRead) {
    char *to = static_cast<char *>(buf) + done;
    const ssize_t n = f->posPending ? pread(f->fd, to, toRead - done, static_cast<off_t>(f->pos + done))
                                    : ::read(f->fd, to, toRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (f->posPending) f->pos += done;
      if (read != nullptr) *read = done;
      const int e = errno;
      Fail(e == EIO ? ERROR_READ_FAULT : MapErrno(e));
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (f->posPending) f->pos += done;
  if (read != nullptr) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) {
  (void)ov;
  if (written != nullptr) *written = 0;
  FileHandle *f = AsFile(h);
  if (f == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (buf == nullptr && toWrite > 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!SyncPosition(f)) {
    FailErrno(errno);
    return FALSE;
  }
  DWORD done = 0;
  while (done < toWrite) {
    const ssize_t n = write(f->fd, static_cast<const char *>(buf) + done, toWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = done;
      const int e = errno;
      Fail(e == EIO ? ERROR_WRITE_FAULT : MapErrno(e));
      return FALSE;
    }
    if (n == 0) {
      if (written != nullptr) *written = done;
      Fail(ERROR_HANDLE_DISK_FULL);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

// With distanceHigh null the distance is a signed 32-bit value and the new position must fit
// in 32 bits; otherwise the two halves form a signed 64-bit distance and the new position is
// returned in both halves. A position before the start fails with ERROR_NEGATIVE_SEEK.
DWORD SetFilePointer(HANDLE h, LONG distanceLow, PLONG distanceHigh, DWORD method) {
  FileHandle *f = AsFile(h);
  if (f == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t dist;
  if (distanceHigh == nullptr)
    dist = distanceLow;
  else
    dist = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                static_cast<uint32_t>(distanceLow));
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT && f->posPending) {
    base = f->pos;
  } else if (method == FILE_CURRENT) {
    const off_t cur = lseek(f->fd, 0, SEEK_CUR);
    if (cur < 0) {
      FailErrno(errno);
      return INVALID_SET_FILE_POINTER;
    }
    base = cur;
  } else if (method == FILE_END) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
      FailErrno(errno);
      return INVALID_SET_FILE_POINTER;
    }
    base = st.st_size;
  } else {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if ((dist > 0 && base > INT64_MAX - dist)) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const int64_t target = base + dist;
  if (target < 0) {
    Fail(kErrorNegativeSeek);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh == nullptr && target > static_cast<int64_t>(0xFFFFFFFEu)) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (f->regular && target <= kMaxPendingPosition) {
    f->pos = target;
    f->posPending = true;
  } else if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    FailErrno(errno);
    return INVALID_SET_FILE_POINTER;
  } else {
    f->posPending = false;
  }
  const DWORD low = static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  // A low half of all ones is a valid answer here; the cleared error tells it from a failure.
  if (low == INVALID_SET_FILE_POINTER) t_lastError = ERROR_SUCCESS;
  return low;
}

DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh) {
  FileHandle *f = AsFile(h);
  if (f == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    FailErrno(errno);
    return INVALID_FILE_SIZE;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
  const DWORD low = static_cast<DWORD>(size & 0xFFFFFFFFu);
  if (low == INVALID_FILE_SIZE) t_lastError = ERROR_SUCCESS;
  return low;
}

BOOL CloseHandle(HANDLE h) {
  FileHandle *f = AsFile(h);
  if (f == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const int fd = f->fd;
  f->kind = Kind{};
  delete f;
  if (close(fd) != 0 && errno != EINTR) {
    FailErrno(errno);
    return FALSE;
  }
  return TRUE;
}

// Unlinks a file or a symbolic link (never its target); refuses a folder.
BOOL DeleteFileA(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    Fail(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  try {
    const std::string path = NoTrailingSep(name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      FailErrno(errno, path.c_str());
      return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
      Fail(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
      FailErrno(errno, path.c_str());
      return FALSE;
    }
    return TRUE;
  } catch (...) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

DWORD GetFileAttributesA(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    Fail(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  try {
    const std::string path = NoTrailingSep(name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      FailErrno(errno, path.c_str());
      return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st);
  } catch (...) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_FILE_ATTRIBUTES;
  }
}

// The matches are taken when the search starts, so deleting them while walking is safe.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (data == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  try {
    auto *h = new FindHandle{Kind::Find, {}, 0};
    if (!Search(pattern, h->entries)) {
      delete h;
      return INVALID_HANDLE_VALUE;
    }
    FillFindData(h->entries[0], data);
    h->next = 1;
    return h;
  } catch (...) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  FindHandle *h = AsFind(find);
  if (h == nullptr || data == nullptr) {
    Fail(h == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (h->next >= h->entries.size()) {
    Fail(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillFindData(h->entries[h->next++], data);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  FindHandle *h = AsFind(find);
  if (h == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  h->kind = Kind{};
  delete h;
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Runtime library.

namespace {
void FillFindT(const WIN32_FIND_DATAA &fd, struct _finddata_t *data) {
  memset(data, 0, sizeof(*data));
  data->attrib = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? _A_SUBDIR : _A_NORMAL;
  if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) data->attrib |= _A_RDONLY;
  auto secs = [](const FILETIME &ft) {
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return ticks / 10000000LL - 11644473600LL;
  };
  data->time_create = secs(fd.ftCreationTime);
  data->time_access = secs(fd.ftLastAccessTime);
  data->time_write = secs(fd.ftLastWriteTime);
  data->size = fd.nFileSizeLow;
  CopyTruncated(fd.cFileName, strlen(fd.cFileName), data->name, sizeof(data->name));
}
}  // namespace

intptr_t _findfirst(const char *pattern, struct _finddata_t *data) {
  if (data == nullptr) {
    errno = EINVAL;
    return -1;
  }
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ENOENT;
    return -1;
  }
  FillFindT(fd, data);
  return reinterpret_cast<intptr_t>(h);
}

int _findnext(intptr_t handle, struct _finddata_t *data) {
  if (data == nullptr || handle == -1) {
    errno = EINVAL;
    return -1;
  }
  WIN32_FIND_DATAA fd;
  if (!FindNextFileA(reinterpret_cast<HANDLE>(handle), &fd)) {
    errno = ENOENT;
    return -1;
  }
  FillFindT(fd, data);
  return 0;
}

int _findclose(intptr_t handle) {
  if (handle == -1 || !FindClose(reinterpret_cast<HANDLE>(handle))) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int _access(const char *path, int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // The Windows modes 0, 2, 4 and 6 are F_OK, W_OK, R_OK and both on Linux as well.
  return access(path, mode & (R_OK | W_OK));
}
