// Linux stand-ins of the Win32 calls and Windows runtime functions; see win32_posix.h.
//
// Each call keeps the Win32 contract the library relies on: the same return conventions, a
// thread-local last error set on every failure, and Win32 error codes mapped from errno.
// Where Linux has no direct counterpart the answer chosen is stated at the function.
// The Win32 and runtime names keep the C linkage of their declarations in the header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "win32_posix.h"

#include <ctype.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Last error and errno mapping.

thread_local DWORD t_lastError = ERROR_SUCCESS;

constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorNotSameDevice = 17;
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorWriteProtect = 19;
constexpr DWORD kErrorNegativeSeek = 131;
constexpr DWORD kErrorDirectory = 267;
constexpr DWORD kErrorMrMidNotFound = 317;
constexpr DWORD kErrorNotSupported = 50;

void Fail(DWORD code) { t_lastError = code; }

// True when the folder part of path names an existing folder: tells "file not found" (2)
// from "path not found" (3) after ENOENT, as Windows reports them.
bool ParentExists(const char *path) {
  if (path == nullptr) return false;
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) return true;  // relative to the current folder, which exists
  std::string parent(path, static_cast<size_t>(slash - path));
  if (parent.empty()) parent = "/";
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD MapErrno(int e, const char *path = nullptr) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ParentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return kErrorWriteProtect;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_HANDLE_DISK_FULL;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EXDEV: return kErrorNotSameDevice;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EIO: return ERROR_READ_FAULT;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return ERROR_NOT_READY;
    case ERANGE: return ERROR_INSUFFICIENT_BUFFER;
    case ENOSYS:
    case EOPNOTSUPP: return kErrorNotSupported;
    default: return kErrorGenFailure;
  }
}

void FailErrno(int e, const char *path = nullptr) { Fail(MapErrno(e, path)); }

// The errno whose text describes a Win32 code, for FormatMessageA. Zero text for success.
struct CodeText {
  DWORD code;
  int err;
};
constexpr CodeText kCodeTexts[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {kErrorTooManyOpenFiles, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_INVALID_DATA, EBADMSG},
    {kErrorNotSameDevice, EXDEV},
    {ERROR_NO_MORE_FILES, ENOENT},
    {kErrorWriteProtect, EROFS},
    {ERROR_NOT_READY, ENXIO},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_READ_FAULT, EIO},
    {kErrorGenFailure, EIO},
    {kErrorSharingViolation, EBUSY},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {kErrorNotSupported, EOPNOTSUPP},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
    {ERROR_INSUFFICIENT_BUFFER, ERANGE},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_MOD_NOT_FOUND, ELIBACC},
    {ERROR_PROC_NOT_FOUND, ENOSYS},
    {kErrorNegativeSeek, EINVAL},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_ENVVAR_NOT_FOUND, ENOENT},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {kErrorDirectory, ENOTDIR},
};

// Copies text into buf of size bytes with the Win32 length convention shared by
// GetTempPathA, GetCurrentDirectoryA and friends: the length without terminator when it fits,
// otherwise the size needed including the terminator (and buf untouched).
DWORD CopyOut(const std::string &text, char *buf, DWORD size) {
  if (buf == nullptr || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  memcpy(buf, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Copies at most size-1 bytes and terminates; returns the bytes copied.
size_t CopyTruncated(const char *src, size_t len, char *dst, size_t size) {
  if (dst == nullptr || size == 0) return 0;
  const size_t n = len < size - 1 ? len : size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

bool IsDir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// The path without trailing separators ("/" stays): "link/" would make lstat follow the link.
std::string NoTrailingSep(const char *path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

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

// ---------------------------------------------------------------------------------------------
// Run-time loading helpers.

// The path of the program or shared library holding address; empty when unknown. The main
// program is reported by the name it was started with, which need not be absolute; the
// kernel's link to it is.
std::string ModulePathOf(const void *address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  if (path.empty() || path[0] != '/') {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return {};
    path.assign(exe, static_cast<size_t>(n));
  }
  return path;
}

const char kModuleAnchor = 0;

// The folder of the module holding this code: libpdxdll.so when linked into it, the program
// when linked statically. Ends with '/'; empty when unknown.
std::string OwnModuleFolder() {
  const std::string path = ModulePathOf(&kModuleAnchor);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "qlcmn.dll" -> "libqlcmn.so"; a folder part is kept; other names are left as they are.
std::string LinuxLibraryName(const char *name) {
  std::string s = name;
  const size_t len = s.size();
  if (len > 4 && strcasecmp(s.c_str() + len - 4, ".dll") == 0) {
    size_t base = 0;
    for (size_t i = 0; i < len; ++i)
      if (IsSep(s[i])) base = i + 1;
    std::string folder = s.substr(0, base);
    for (char &c : folder)
      if (c == '\\') c = '/';
    return folder + "lib" + s.substr(base, len - 4 - base) + ".so";
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Pointer tests. A byte is readable when the kernel can copy it out of this process: with
// process_vm_readv on our own pid (one call per probe, or per batch of the pages of a range), or,
// where that call is refused (a seccomp filter, a kernel without it), through a pipe that is
// kept open and drained after each probe. An unreadable address makes either call fail with EFAULT instead of faulting
// this process. When neither way is available the address cannot be told bad.
//
// One prober serves the process, without thread-local storage (this code also lives in
// libraries that are loaded and unloaded at run time); its pipe is used under a lock.

class Prober {
 public:
  static Prober &Instance() {
    static Prober prober;
    return prober;
  }

  // Never destroyed (its destructor is trivial), so that a probe made while the process exits,
  // from a static destructor, still finds it whole. A pipe, made only where process_vm_readv is
  // refused, is closed by the exit (or an exec: it is close-on-exec).
  Prober() = default;
  Prober(const Prober &) = delete;
  Prober &operator=(const Prober &) = delete;

  bool Readable(const void *p) {
    if (!copyRefused_.load(std::memory_order_relaxed)) {
      char sink;
      struct iovec local = {&sink, 1};
      struct iovec remote = {const_cast<void *>(p), 1};
      const ssize_t n = process_vm_readv(OwnPid(), &local, 1, &remote, 1, 0);
      if (n == 1) return true;
      if (n < 0 && errno == EFAULT) return false;
      // Refused for good: every later probe goes through the pipe. Any other failure sends
      // only this probe there.
      if (n < 0 && (errno == EPERM || errno == ENOSYS)) copyRefused_.store(true, std::memory_order_relaxed);
    }
    pthread_mutex_lock(&pipeLock_);
    const bool readable = ReadableThroughPipe(p);
    pthread_mutex_unlock(&pipeLock_);
    return readable;
  }

  // True when the first byte of every page that [start, last] touches is readable. With
  // process_vm_readv a batch of pages is one call: the kernel copies element by element and
  // stops at the first unreadable one, so a short count names a bad page.
  bool RangeReadable(uintptr_t start, uintptr_t last, size_t page) {
    const size_t kBatch = 64;
    struct iovec remote[kBatch];
    char sink[kBatch];
    uintptr_t at = start;
    bool more = true;
    while (more) {
      size_t n = 0;
      while (more && n < kBatch) {
        remote[n].iov_base = reinterpret_cast<void *>(at);
        remote[n].iov_len = 1;
        ++n;
        const uintptr_t nextPage = (at / page + 1) * page;
        more = nextPage != 0 && nextPage <= last;
        at = nextPage;
      }
      if (!copyRefused_.load(std::memory_order_relaxed)) {
        struct iovec local = {sink, n};
        const ssize_t got = process_vm_readv(OwnPid(), &local, 1, remote, (unsigned long)n, 0);
        if (got == (ssize_t)n) continue;
        if (got >= 0 || errno == EFAULT) return false;
      }
      // Refused (or failed otherwise): page by page, through the pipe where it is needed.
      for (size_t i = 0; i < n; ++i)
        if (!Readable(remote[i].iov_base)) return false;
    }
    return true;
  }

 private:
  // getpid() is a system call of its own; the pid is kept, and forgotten in the child of a fork
  // so that a child never probes its parent's memory. (A child made by a raw clone system call
  // that skips the fork handlers and then probes is not supported.)
  static pid_t OwnPid() {
    static std::atomic<pid_t> cached{0};
    // In the child the pid is forgotten, and the pipe lock, which another thread of the parent
    // may have held at the fork, is made anew.
    static const int registered = pthread_atfork(nullptr, nullptr, [] {
      cached.store(0, std::memory_order_relaxed);
      pthread_mutex_init(&Instance().pipeLock_, nullptr);
    });
    (void)registered;
    pid_t pid = cached.load(std::memory_order_relaxed);
    if (pid == 0) {
      pid = getpid();
      cached.store(pid, std::memory_order_relaxed);
    }
    return pid;
  }

  bool ReadableThroughPipe(const void *p) {
    if (!PipeIsOurs() && !OpenPipe()) return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
      ssize_t w;
      do {
        w = write(fds_[1], p, 1);
      } while (w < 0 && errno == EINTR);
      if (w == 1) {
        Drain();
        return true;
      }
      // Full only if a forked process that shares the pipe left bytes in it.
      if (w < 0 && errno == EAGAIN) {
        Drain();
        continue;
      }
      return false;
    }
    return false;
  }

  // The descriptors are long-lived, so a host that closed them may have reused their numbers:
  // both must still be the pipe made here before a byte goes into or out of them.
  bool PipeIsOurs() const {
    if (fds_[0] < 0) return false;
    struct stat a, b;
    return fstat(fds_[0], &a) == 0 && fstat(fds_[1], &b) == 0 && S_ISFIFO(a.st_mode) && S_ISFIFO(b.st_mode) &&
           a.st_ino == ino_ && b.st_ino == ino_ && a.st_dev == dev_ && b.st_dev == dev_;
  }

  bool OpenPipe() {
    // Numbers that are no longer ours are forgotten, not closed: they belong to someone else.
    fds_[0] = fds_[1] = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct stat st;
    if (fstat(fds[0], &st) != 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    fds_[0] = fds[0];
    fds_[1] = fds[1];
    ino_ = st.st_ino;
    dev_ = st.st_dev;
    return true;
  }

  // Empties the pipe; bounded by its capacity.
  void Drain() {
    char sink[256];
    for (int i = 0; i < 1024; ++i) {
      const ssize_t r = read(fds_[0], sink, sizeof sink);
      if (r < 0 && errno == EINTR) continue;
      if (r < (ssize_t)sizeof sink) break;
    }
  }

  std::atomic<bool> copyRefused_{false};
  pthread_mutex_t pipeLock_ = PTHREAD_MUTEX_INITIALIZER;
  // Guarded by pipeLock_.
  int fds_[2] = {-1, -1};
  ino_t ino_ = 0;
  dev_t dev_ = 0;
};

size_t PageSize() {
  static const size_t page = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<size_t>(p) : static_cast<size_t>(4096);
  }();
  return page;
}

// ---------------------------------------------------------------------------------------------
// INI files.

std::string Trim(const std::string &s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Copies a list of zero-terminated names followed by one more zero, as Win32 does for a null
// section or key: when it does not fit, the list is cut and the answer is size - 2.
DWORD CopyList(const std::vector<std::string> &names, char *buf, DWORD size) {
  if (buf == nullptr || size == 0) return 0;
  if (size == 1) {
    buf[0] = '\0';
    return 0;
  }
  std::string all;
  for (const auto &n : names) {
    all += n;
    all += '\0';
  }
  if (all.size() + 1 <= size) {
    memcpy(buf, all.data(), all.size());
    buf[all.size()] = '\0';
    if (all.empty()) return 0;
    return static_cast<DWORD>(all.size());
  }
  memcpy(buf, all.data(), size - 2);
  buf[size - 2] = '\0';
  buf[size - 1] = '\0';
  return size - 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors.

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

// Only FROM_SYSTEM texts are known; the text is strerror of the errno that maps to the code,
// ended with "\r\n" as Windows ends its messages. Unknown codes give 0.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void *arguments) {
  (void)source;
  (void)languageId;
  (void)arguments;
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  if (messageId == ERROR_SUCCESS) {
    text = "The operation completed successfully.";
  } else {
    int err = -1;
    for (const auto &ct : kCodeTexts)
      if (ct.code == messageId) {
        err = ct.err;
        break;
      }
    if (err < 0) {
      Fail(kErrorMrMidNotFound);
      return 0;
    }
    char tmp[256];
    // GNU strerror_r returns the text, which may or may not be tmp.
    text = strerror_r(err, tmp, sizeof(tmp));
  }
  text += "\r\n";
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char *mem = static_cast<char *>(malloc(text.size() + 1));
    if (mem == nullptr) {
      Fail(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    memcpy(mem, text.c_str(), text.size() + 1);
    *reinterpret_cast<char **>(buffer) = mem;
    return static_cast<DWORD>(text.size());
  }
  if (text.size() + 1 > size) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

HLOCAL LocalFree(HLOCAL mem) {
  free(mem);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Files and handles.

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
  int oflags = O_CLOEXEC;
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
    default: Fail(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // Access 0 asks for the attributes only: a path descriptor that can be queried but not read.
  if (!rd && !wr && (oflags & O_CREAT) == 0)
    oflags = O_PATH | O_CLOEXEC;
  else
    oflags |= O_NONBLOCK;  // opening a FIFO must not wait for a writer; cleared again below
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
// Folders.

// Folders are made private to the user (0700): on Linux they often sit in a temporary folder
// that every user shares.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa) {
  (void)sa;
  if (path == nullptr || *path == '\0') {
    Fail(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (mkdir(path, 0700) != 0) {
    const int e = errno;
    Fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : MapErrno(e, path));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (path == nullptr || *path == '\0') {
    Fail(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (rmdir(path) != 0) {
    const int e = errno;
    Fail(e == EEXIST ? ERROR_DIR_NOT_EMPTY : e == ENOTDIR ? kErrorDirectory : MapErrno(e, path));
    return FALSE;
  }
  return TRUE;
}

// $TMPDIR when it names an existing folder, else /tmp; always a full path with a trailing '/'.
DWORD GetTempPathA(DWORD size, LPSTR buf) {
  try {
    std::string dir;
    const char *env = getenv("TMPDIR");
    if (env != nullptr && *env != '\0' && IsDir(env))
      dir = env;
    else
      dir = "/tmp";
    if (dir[0] != '/') {
      // A full path, as Windows gives it, so that a later change of folder cannot move it.
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof(cwd)) == nullptr) {
        FailErrno(errno);
        return 0;
      }
      dir = std::string(cwd) + "/" + dir;
    }
    if (dir.back() != '/') dir += '/';
    return CopyOut(dir, buf, size);
  } catch (...) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buf) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    FailErrno(errno);
    return 0;
  }
  return CopyOut(cwd, buf, size);
}

// Linux has no system or Windows folder. The system folder is the one holding the shared
// system libraries, "/usr/lib"; the Windows folder is the root of the system, "/".
UINT GetSystemDirectoryA(LPSTR buf, UINT size) { return CopyOut("/usr/lib", buf, size); }

UINT GetWindowsDirectoryA(LPSTR buf, UINT size) { return CopyOut("/", buf, size); }

// ---------------------------------------------------------------------------------------------
// Environment and process.

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size) {
  if (name == nullptr || *name == '\0') {
    Fail(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const char *value = getenv(name);
  if (value == nullptr) {
    Fail(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const size_t len = strlen(value);
  if (buf == nullptr || len + 1 > size) return static_cast<DWORD>(len + 1);
  memcpy(buf, value, len + 1);
  if (len == 0) t_lastError = ERROR_SUCCESS;  // tells an empty value from a missing one
  return static_cast<DWORD>(len);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (name == nullptr || *name == '\0' || strchr(name, '=') != nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int rc = value == nullptr ? unsetenv(name) : setenv(name, value, 1);
  if (rc != 0) {
    FailErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

// A null module is the program (/proc/self/exe); a handle from LoadLibraryA is that library's
// path. When the buffer is too small the name is cut, terminated, size is returned and the
// last error is ERROR_INSUFFICIENT_BUFFER, as on current Windows.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD size) {
  if (buf == nullptr || size == 0) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path;
  if (module == nullptr) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
      FailErrno(errno);
      return 0;
    }
    path.assign(exe, static_cast<size_t>(n));
  } else {
    struct link_map *lm = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr || lm->l_name == nullptr) {
      Fail(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = lm->l_name;
    if (path.empty()) {
      // The program itself, as dlopen(NULL) gives it.
      return GetModuleFileNameA(nullptr, buf, size);
    }
  }
  if (path.size() + 1 > size) {
    CopyTruncated(path.c_str(), path.size(), buf, size);
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(buf, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

// The host name as the kernel gives it. In: the buffer size; out: the length on success, the
// size needed (terminator included) with ERROR_BUFFER_OVERFLOW when it does not fit.
BOOL GetComputerNameA(LPSTR buf, LPDWORD size) {
  if (size == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char host[HOST_NAME_MAX + 1];
  if (gethostname(host, sizeof(host)) != 0) {
    FailErrno(errno);
    return FALSE;
  }
  host[HOST_NAME_MAX] = '\0';
  const size_t len = strlen(host);
  if (buf == nullptr || len + 1 > *size) {
    *size = static_cast<DWORD>(len + 1);
    Fail(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  memcpy(buf, host, len + 1);
  *size = static_cast<DWORD>(len);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Time.

namespace {
void FillSystemTime(LPSYSTEMTIME st, bool local) {
  if (st == nullptr) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  if (local)
    localtime_r(&ts.tv_sec, &tm);
  else
    gmtime_r(&ts.tv_sec, &tm);
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}
}  // namespace

void GetLocalTime(LPSYSTEMTIME st) { FillSystemTime(st, true); }

void GetSystemTime(LPSYSTEMTIME st) { FillSystemTime(st, false); }

// ---------------------------------------------------------------------------------------------
// Memory and disk figures, version.

// Physical memory: MemTotal and MemAvailable of /proc/meminfo (sysinfo when it cannot be
// read). Page file: the swap space (SwapTotal, SwapFree). Virtual: the process's address-space
// limit (RLIMIT_AS) when one is set, else the user address space of the machine; available is
// that less the process's current size (VmSize). Figures above 4 GiB - 1 read 4 GiB - 1.
void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (status == nullptr) return;
  uint64_t memTotal = 0, memAvail = 0, swapTotal = 0, swapFree = 0, vmSize = 0;
  bool haveAvail = false;
  if (FILE *f = fopen("/proc/meminfo", "re")) {
    char line[256];
    while (fgets(line, sizeof(line), f) != nullptr) {
      unsigned long long kb = 0;
      if (sscanf(line, "MemTotal: %llu", &kb) == 1)
        memTotal = kb * 1024;
      else if (sscanf(line, "MemAvailable: %llu", &kb) == 1) {
        memAvail = kb * 1024;
        haveAvail = true;
      } else if (sscanf(line, "SwapTotal: %llu", &kb) == 1)
        swapTotal = kb * 1024;
      else if (sscanf(line, "SwapFree: %llu", &kb) == 1)
        swapFree = kb * 1024;
    }
    fclose(f);
  }
  if (memTotal == 0 || !haveAvail) {
    struct sysinfo si;
    if (sysinfo(&si) == 0) {
      const uint64_t unit = si.mem_unit == 0 ? 1 : si.mem_unit;
      memTotal = static_cast<uint64_t>(si.totalram) * unit;
      memAvail = (static_cast<uint64_t>(si.freeram) + si.bufferram) * unit;
      swapTotal = static_cast<uint64_t>(si.totalswap) * unit;
      swapFree = static_cast<uint64_t>(si.freeswap) * unit;
    }
  }
  if (FILE *f = fopen("/proc/self/status", "re")) {
    char line[256];
    while (fgets(line, sizeof(line), f) != nullptr) {
      unsigned long long kb = 0;
      if (sscanf(line, "VmSize: %llu", &kb) == 1) vmSize = kb * 1024;
    }
    fclose(f);
  }
  uint64_t virtTotal = sizeof(void *) == 8 ? (1ULL << 47) : (3ULL << 30);
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) virtTotal = rl.rlim_cur;
  if (memAvail > memTotal) memAvail = memTotal;
  if (swapFree > swapTotal) swapFree = swapTotal;
  // Each figure is capped at 4 GiB - 1 as GlobalMemoryStatus caps it on Windows, so that a
  // 32-bit reader sees "at least this much" and never a wrapped-around number.
  constexpr uint64_t cap = 0xFFFFFFFFu;
  auto clip = [](uint64_t v) { return static_cast<size_t>(v > cap ? cap : v); };
  status->dwLength = sizeof(MEMORYSTATUS);
  status->dwMemoryLoad = memTotal == 0 ? 0 : static_cast<DWORD>((memTotal - memAvail) * 100 / memTotal);
  status->dwTotalPhys = clip(memTotal);
  status->dwAvailPhys = clip(memAvail);
  status->dwTotalPageFile = clip(swapTotal);
  status->dwAvailPageFile = clip(swapFree);
  status->dwTotalVirtual = clip(virtTotal);
  status->dwAvailVirtual = clip(vmSize < virtTotal ? virtTotal - vmSize : 0);
}

namespace {
// The folder whose file system a root names. A lone separator or a drive root ("C:", "C:\")
// means the file system of the current folder, as the current drive does on Windows.
std::string DiskPath(const char *root) {
  if (root == nullptr || *root == '\0') return ".";
  if (IsSep(root[0]) && root[1] == '\0') return ".";
  if (isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':' &&
      (root[2] == '\0' || (IsSep(root[2]) && root[3] == '\0')))
    return ".";
  return root;
}

bool StatDisk(const char *root, struct statvfs &vfs) {
  const std::string path = DiskPath(root);
  if (statvfs(path.c_str(), &vfs) != 0) {
    FailErrno(errno, path.c_str());
    return false;
  }
  return true;
}
}  // namespace

// Clusters are the file system's fragments, counted as 512-byte sectors when the fragment is
// a multiple of 512; counts beyond 32 bits are capped as Windows caps them.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters) {
  struct statvfs vfs;
  if (!StatDisk(root, vfs)) return FALSE;
  uint64_t frag = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  if (frag == 0) frag = 512;
  DWORD sector = 512;
  DWORD perCluster = static_cast<DWORD>(frag / 512);
  if (frag % 512 != 0 || perCluster == 0) {
    sector = static_cast<DWORD>(frag);
    perCluster = 1;
  }
  auto cap = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(v); };
  if (sectorsPerCluster != nullptr) *sectorsPerCluster = perCluster;
  if (bytesPerSector != nullptr) *bytesPerSector = sector;
  if (freeClusters != nullptr) *freeClusters = cap(vfs.f_bavail);
  if (totalClusters != nullptr) *totalClusters = cap(vfs.f_blocks);
  return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR root, PULARGE_INTEGER availableToCaller, PULARGE_INTEGER totalBytes,
                         PULARGE_INTEGER totalFreeBytes) {
  struct statvfs vfs;
  if (!StatDisk(root, vfs)) return FALSE;
  const uint64_t frag = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  if (availableToCaller != nullptr) availableToCaller->QuadPart = static_cast<uint64_t>(vfs.f_bavail) * frag;
  if (totalBytes != nullptr) totalBytes->QuadPart = static_cast<uint64_t>(vfs.f_blocks) * frag;
  if (totalFreeBytes != nullptr) totalFreeBytes->QuadPart = static_cast<uint64_t>(vfs.f_bfree) * frag;
  return TRUE;
}

// Answers an NT platform (2) with the kernel's release: major.minor from uname -r, the third
// number as the build, and no service-pack text. The structure's size must be set, as Windows
// requires.
BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  unsigned major = 0, minor = 0, patch = 0;
  struct utsname u;
  if (uname(&u) == 0) sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
  if (major == 0) major = 1;
  // 3.51 is the one NT release the library treats specially; no Linux release is numbered so,
  // and none may be reported as such.
  if (major == 3 && minor == 51) minor = 50;
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = patch;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = '\0';
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Critical sections: a recursive mutex in the opaque slot.

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque), "mutex does not fit the slot");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "slot is not aligned for a mutex");

namespace {
pthread_mutex_t *MutexOf(LPCRITICAL_SECTION cs) {
  return std::launder(reinterpret_cast<pthread_mutex_t *>(cs->opaque));
}
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t *m = new (cs->opaque) pthread_mutex_t;
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(MutexOf(cs)); }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(MutexOf(cs)); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(MutexOf(cs)); }

// ---------------------------------------------------------------------------------------------
// Pointer tests: TRUE when the memory is NOT readable. Only the bytes the caller names are
// touched (one probe per page, the pages of a range asked in batches), so the tests stay quiet
// under AddressSanitizer.

BOOL IsBadReadPtr(const void *p, UINT_PTR size) {
  if (size == 0) return FALSE;
  if (p == nullptr) return TRUE;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  if (size - 1 > UINTPTR_MAX - start) return TRUE;  // wraps around the address space
  const uintptr_t last = start + (size - 1);
  return Prober::Instance().RangeReadable(start, last, PageSize()) ? FALSE : TRUE;
}

BOOL IsBadStringPtrA(LPCSTR str, UINT_PTR max) {
  if (str == nullptr) return TRUE;
  if (max == 0) return FALSE;
  Prober &probe = Prober::Instance();
  const size_t page = PageSize();
  const char *at = str;
  UINT_PTR left = max;
  while (left > 0) {
    // Probe the first byte of this page, then scan the rest of the page directly.
    if (!probe.Readable(at)) return TRUE;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(at);
    const uintptr_t pageEnd = (addr / page + 1) * page;
    UINT_PTR inPage = pageEnd == 0 ? UINTPTR_MAX - addr + 1 : pageEnd - addr;
    if (inPage > left) inPage = left;
    if (memchr(at, '\0', inPage) != nullptr) return FALSE;
    left -= inPage;
    if (pageEnd == 0) break;
    at += inPage;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// INI files. Sections in brackets, key=value lines, ';' starts a comment line; section and key
// names compare without case; blanks around names and values are trimmed and a value in
// matching quotes loses them. The first matching key wins. A relative file name is taken from
// the current folder.

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size, LPCSTR file) {
  if (buf == nullptr || size == 0) return 0;
  try {
    std::vector<std::string> names;
    std::string value;
    bool found = false;
    FILE *f = file != nullptr && *file != '\0' ? fopen(file, "re") : nullptr;
    if (f == nullptr) {
      Fail(ERROR_FILE_NOT_FOUND);
    } else {
      char *line = nullptr;
      size_t cap = 0;
      bool inSection = false;
      bool first = true;
      while (!found && getline(&line, &cap, f) >= 0) {
        const char *text = line;
        // A file saved by a Windows editor may begin with the UTF-8 byte order mark.
        if (first && strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
        first = false;
        const std::string t = Trim(text);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
          const size_t close = t.find(']');
          const std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
          if (section == nullptr) {
            names.push_back(name);
            continue;
          }
          inSection = strcasecmp(name.c_str(), section) == 0;
          continue;
        }
        if (section == nullptr || !inSection) continue;
        const size_t eq = t.find('=');
        const std::string k = Trim(eq == std::string::npos ? t : t.substr(0, eq));
        if (key == nullptr) {
          if (!k.empty()) names.push_back(k);
          continue;
        }
        if (eq == std::string::npos || strcasecmp(k.c_str(), key) != 0) continue;
        value = Trim(t.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
          value = value.substr(1, value.size() - 2);
        found = true;
      }
      free(line);
      fclose(f);
    }
    if (section == nullptr || key == nullptr) return CopyList(names, buf, size);
    if (!found) {
      value = def != nullptr ? def : "";
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      Fail(ERROR_FILE_NOT_FOUND);
    }
    return static_cast<DWORD>(CopyTruncated(value.c_str(), value.size(), buf, size));
  } catch (...) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    buf[0] = '\0';
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Run-time loading. A name ending in ".dll" is the Linux library "lib<base>.so" ("qlcmn.dll"
// is "libqlcmn.so"). A bare name is looked for first in the folder of the module that holds
// this code (libpdxdll.so's folder, or the program's when linked statically), then through
// the normal dlopen search (LD_LIBRARY_PATH, the run path, the system folders). A name with a
// folder is loaded from there only.

HMODULE LoadLibraryA(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    const std::string lib = LinuxLibraryName(name);
    void *h = nullptr;
    if (lib.find('/') == std::string::npos) {
      const std::string folder = OwnModuleFolder();
      if (!folder.empty()) h = dlopen((folder + lib).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (h == nullptr) h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) Fail(ERROR_MOD_NOT_FOUND);
    return h;
  } catch (...) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr || name == nullptr) {
    Fail(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void *sym = dlsym(module, name);
  if (sym == nullptr) {
    Fail(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC fn;
  static_assert(sizeof(fn) == sizeof(sym), "function and object pointers differ in size");
  memcpy(&fn, &sym, sizeof(fn));
  return fn;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr || dlclose(module) != 0) {
    Fail(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Runtime library.

// Splits as the Windows runtime does, accepting '/' and '\\' alike: a leading "X:" is the
// drive (there is none otherwise), the folder runs to the last separator inclusive, the
// extension from the last '.' of the name. Each part is cut to its _MAX_ size.
void _splitpath(const char *path, char *drive, char *dir, char *fname, char *ext) {
  if (drive != nullptr) drive[0] = '\0';
  if (dir != nullptr) dir[0] = '\0';
  if (fname != nullptr) fname[0] = '\0';
  if (ext != nullptr) ext[0] = '\0';
  if (path == nullptr) return;
  const char *p = path;
  if (p[0] != '\0' && p[1] == ':') {
    if (drive != nullptr) CopyTruncated(p, 2, drive, _MAX_DRIVE);
    p += 2;
  }
  const char *lastSep = nullptr;
  const char *lastDot = nullptr;
  for (const char *q = p; *q != '\0'; ++q) {
    if (IsSep(*q)) {
      lastSep = q;
      lastDot = nullptr;
    } else if (*q == '.') {
      lastDot = q;
    }
  }
  const char *name = lastSep != nullptr ? lastSep + 1 : p;
  if (dir != nullptr && lastSep != nullptr) CopyTruncated(p, static_cast<size_t>(name - p), dir, _MAX_DIR);
  const char *end = name + strlen(name);
  const char *dot = lastDot != nullptr ? lastDot : end;
  if (fname != nullptr) CopyTruncated(name, static_cast<size_t>(dot - name), fname, _MAX_FNAME);
  if (ext != nullptr) CopyTruncated(dot, static_cast<size_t>(end - dot), ext, _MAX_EXT);
}

// Joins as the Windows runtime does: "X" gets its ':', a folder without a final separator gets
// '/', an extension without its dot gets one. The result is cut to _MAX_PATH - 1 characters.
void _makepath(char *path, const char *drive, const char *dir, const char *fname, const char *ext) {
  if (path == nullptr) return;
  std::string s;
  try {
    if (drive != nullptr && *drive != '\0') {
      s += drive[0];
      s += ':';
    }
    if (dir != nullptr && *dir != '\0') {
      s += dir;
      if (!IsSep(s.back())) s += '/';
    }
    if (fname != nullptr) s += fname;
    if (ext != nullptr && *ext != '\0') {
      if (*ext != '.') s += '.';
      s += ext;
    }
  } catch (...) {
    s.clear();
  }
  CopyTruncated(s.c_str(), s.size(), path, _MAX_PATH);
}

// The folder is $TMP when it names an existing folder, else dir when it does, else the
// temporary folder. The name is "<prefix><pid>_<counter>" made unique against what exists.
char *_tempnam(const char *dir, const char *prefix) {
  static std::atomic<unsigned> counter{0};
  try {
    std::string folder;
    const char *tmp = getenv("TMP");
    if (tmp != nullptr && *tmp != '\0' && IsDir(tmp))
      folder = tmp;
    else if (dir != nullptr && *dir != '\0' && IsDir(dir))
      folder = dir;
    else {
      char t[PATH_MAX];
      const DWORD n = GetTempPathA(sizeof(t), t);
      folder = n > 0 && n < sizeof(t) ? std::string(t) : std::string("/tmp/");
    }
    if (!IsSep(folder.back())) folder += '/';
    const std::string pre = prefix != nullptr ? prefix : "";
    for (int attempt = 0; attempt < 10000; ++attempt) {
      const std::string name = folder + pre + std::to_string(getpid()) + "_" + std::to_string(counter++);
      struct stat st;
      if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) {
        char *out = static_cast<char *>(malloc(name.size() + 1));
        if (out == nullptr) {
          errno = ENOMEM;
          return nullptr;
        }
        memcpy(out, name.c_str(), name.size() + 1);
        return out;
      }
    }
    errno = EEXIST;
    return nullptr;
  } catch (...) {
    errno = ENOMEM;
    return nullptr;
  }
}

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

int _mkdir(const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return mkdir(path, 0700);
}

int _stricmp(const char *a, const char *b) { return strcasecmp(a, b); }

// ---------------------------------------------------------------------------------------------
// Private folders.

bool PdxIsPrivateFolder(const char *path) {
  if (path == nullptr || *path == '\0') return false;
  try {
    struct stat st;
    if (lstat(NoTrailingSep(path).c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  } catch (...) {
    return false;
  }
}

bool PdxMakePrivateFolder(char *buf, size_t size) {
  if (buf == nullptr || size == 0) return false;
  const size_t len = strnlen(buf, size);
  if (len == size || len < 6 || strcmp(buf + len - 6, "XXXXXX") != 0) return false;
  return mkdtemp(buf) != nullptr;  // made with mode 0700
}

bool PdxModulePath(const void *address, char *buf, size_t size) {
  if (buf == nullptr || size == 0) return false;
  try {
    const std::string path = ModulePathOf(address);
    if (path.empty() || path.size() + 1 > size) return false;
    memcpy(buf, path.c_str(), path.size() + 1);
    return true;
  } catch (...) {
    return false;
  }
}
