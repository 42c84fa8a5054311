// Internals shared by the Linux stand-ins of the Win32 calls (win32_posix_*.cpp); not for use
// outside them. The stand-ins are declared in win32_posix.h.
//
// Each call keeps the Win32 contract the library relies on: the same return conventions, a
// thread-local last error set on every failure, and Win32 error codes mapped from errno.
// Where Linux has no direct counterpart the answer chosen is stated at the function.
#pragma once

#include <string.h>

#include <string>

#include "win32_posix.h"

namespace pdxposix {

// The calling thread's last error (win32_posix_errors.cpp).
extern thread_local DWORD t_lastError;

constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorNotSameDevice = 17;
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorWriteProtect = 19;
constexpr DWORD kErrorNegativeSeek = 131;
constexpr DWORD kErrorDirectory = 267;
constexpr DWORD kErrorMrMidNotFound = 317;
constexpr DWORD kErrorNotSupported = 50;

// Sets the last error.
void Fail(DWORD code);
// The Win32 code of an errno; path, when given, tells a missing file from a missing folder.
DWORD MapErrno(int e, const char *path = nullptr);
void FailErrno(int e, const char *path = nullptr);

// Copies at most size-1 bytes and terminates; returns the bytes copied.
inline size_t CopyTruncated(const char *src, size_t len, char *dst, size_t size) {
  if (dst == nullptr || size == 0) return 0;
  const size_t n = len < size - 1 ? len : size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

inline bool IsSep(char c) { return c == '/' || c == '\\'; }

// The path without trailing separators ("/" stays): "link/" would make lstat follow the link.
inline std::string NoTrailingSep(const char *path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace pdxposix
