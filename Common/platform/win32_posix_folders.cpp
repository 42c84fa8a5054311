// Linux stand-ins: folders, the temporary folder, path splitting and joining, private folders.
// The Win32 and runtime names keep the C linkage of their declarations in win32_posix.h.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "win32_posix_internal.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

using namespace pdxposix;

namespace {

// Copies text into buf of size bytes with the Win32 length convention shared by
// GetTempPathA, GetCurrentDirectoryA and friends: the length without terminator when it fits,
// otherwise the size needed including the terminator (and buf untouched).
DWORD CopyOut(const std::string &text, char *buf, DWORD size) {
  if (buf == nullptr || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  memcpy(buf, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

bool IsDir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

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
