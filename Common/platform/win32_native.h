// Windows side of the platform seam: the real Win32 API and runtime library.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOGDI
#define NOGDI
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

// <windows.h> defines these 16-bit pointer qualifiers as empty macros; they would eat ordinary
// identifiers of that name in portable code.
#undef far
#undef near

#define PDX_DIR_SEP '\\'
#define PDX_DIR_SEP_STR "\\"
#define PDX_PATH_MAX (MAX_PATH - 1)
#define PDX_EXPORT __declspec(dllexport)

// The per-user temporary folder of Windows belongs to its user already.
inline bool PdxIsPrivateFolder(const char *) { return true; }
inline bool PdxMakePrivateFolder(char *, size_t) { return false; }

inline bool PdxModulePath(const void *address, char *buf, size_t size) {
  HMODULE module = nullptr;
  if (buf == nullptr || size == 0 ||
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module))
    return false;
  const DWORD n = GetModuleFileNameA(module, buf, static_cast<DWORD>(size));
  return n > 0 && n < size;
}
