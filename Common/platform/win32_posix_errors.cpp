// Linux stand-ins: the last error, the Win32 codes of errno values, and the texts of the codes.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "win32_posix_internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace pdxposix {

// ---------------------------------------------------------------------------------------------
// Last error and errno mapping.

thread_local DWORD t_lastError = ERROR_SUCCESS;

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

// The Win32 code for an errno value. One flat switch, a table read best whole: its many cases
// make one choice, so it is not split.
DWORD MapErrno(int e, const char *path) {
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

void FailErrno(int e, const char *path) { Fail(MapErrno(e, path)); }

}  // namespace pdxposix

using namespace pdxposix;

namespace {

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
