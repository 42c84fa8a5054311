// POSIX side of the platform seam: our own declarations of the Win32 calls and Windows runtime
// functions that the library uses. Only what the library needs is here, with the behaviour the
// library relies on. They are served, one concern a file, by
//   win32_posix_errors.cpp    the last error, errno mapping, FormatMessageA
//   win32_posix_files.cpp     files and handles, attributes, searches, _findfirst, _access
//   win32_posix_folders.cpp   folders, temporary folder, _splitpath/_makepath, _tempnam, _mkdir,
//                             _stricmp, private folders
//   win32_posix_time.cpp      local and universal time
//   win32_posix_system.cpp    environment and process, modules and run-time loading, memory and
//                             disk figures, version, critical sections
//   win32_posix_pointers.cpp  the pointer tests
//   win32_posix_settings.cpp  INI files, the current user's registry values
// with their shared internals in win32_posix_internal.h; each file says where its answers come
// from on this platform.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *HMODULE;
typedef HMODULE HINSTANCE;
typedef void *HLOCAL;
typedef void *LPSECURITY_ATTRIBUTES;
typedef void *LPOVERLAPPED;
typedef uintptr_t UINT_PTR;
typedef void (*FARPROC)(void);
typedef BYTE *LPBYTE;
typedef DWORD REGSAM;
// An open registry key; the predefined keys are fixed values, as on Windows.
typedef struct PdxRegistryKey *HKEY;
typedef HKEY *PHKEY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define __cdecl
#define WINAPI
#define PDX_EXPORT __attribute__((visibility("default")))

#define MAX_PATH 260
// The runtime's split and join buffers hold any path this platform accepts, so that
// _splitpath and _makepath (which take no sizes) never cut a valid Linux path.
#define _MAX_PATH (PDX_PATH_MAX + 1)
#define _MAX_DRIVE 3
#define _MAX_DIR (PDX_PATH_MAX + 1)
#define _MAX_FNAME (PDX_PATH_MAX + 1)
#define _MAX_EXT (PDX_PATH_MAX + 1)

#define PDX_DIR_SEP '/'
#define PDX_DIR_SEP_STR "/"
#define PDX_PATH_MAX 4095

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_NOT_READY 21L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_MORE_DATA 234L

#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define KEY_QUERY_VALUE 0x0001u
#define REG_SZ 1u

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

typedef struct _MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  size_t dwTotalPhys;
  size_t dwAvailPhys;
  size_t dwTotalPageFile;
  size_t dwAvailPageFile;
  size_t dwTotalVirtual;
  size_t dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  uint64_t QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

// A critical section is an opaque, suitably aligned slot that holds a recursive mutex.
typedef struct _CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

struct _finddata_t {
  unsigned attrib;
  int64_t time_create;
  int64_t time_access;
  int64_t time_write;
  uint32_t size;
  char name[260];
};

#define _A_NORMAL 0x00
#define _A_RDONLY 0x01
#define _A_SUBDIR 0x10

#ifdef __cplusplus
extern "C" {
#endif

// Files and handles.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags, HANDLE templ);
BOOL ReadFile(HANDLE h, LPVOID buf, DWORD toRead, LPDWORD read, LPOVERLAPPED ov);
BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov);
DWORD SetFilePointer(HANDLE h, LONG distanceLow, PLONG distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh);
BOOL CloseHandle(HANDLE h);
BOOL DeleteFileA(LPCSTR name);
DWORD GetFileAttributesA(LPCSTR name);
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// Folders.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa);
BOOL RemoveDirectoryA(LPCSTR path);
DWORD GetTempPathA(DWORD size, LPSTR buf);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buf);
UINT GetSystemDirectoryA(LPSTR buf, UINT size);
UINT GetWindowsDirectoryA(LPSTR buf, UINT size);

// Environment and process.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);  // null value removes it
DWORD GetCurrentProcessId(void);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD size);
BOOL GetComputerNameA(LPSTR buf, LPDWORD size);

// Time.
void GetLocalTime(LPSYSTEMTIME st);
void GetSystemTime(LPSYSTEMTIME st);

// Memory and disk figures, version.
void GlobalMemoryStatus(LPMEMORYSTATUS status);
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters);
BOOL GetDiskFreeSpaceExA(LPCSTR root, PULARGE_INTEGER availableToCaller, PULARGE_INTEGER totalBytes,
                         PULARGE_INTEGER totalFreeBytes);
BOOL GetVersionExA(LPOSVERSIONINFOA info);

// Critical sections.
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// Errors and their texts.
DWORD GetLastError(void);
void SetLastError(DWORD code);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void *arguments);
HLOCAL LocalFree(HLOCAL mem);

// Pointer tests: true when the memory is NOT readable.
BOOL IsBadStringPtrA(LPCSTR str, UINT_PTR max);
BOOL IsBadReadPtr(const void *p, UINT_PTR size);

// INI files.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size, LPCSTR file);

// Registry: the values of the current user's keys, read from a per-user settings file (see
// win32_posix_settings.cpp). They return a Win32 code and leave the last error alone.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegCloseKey(HKEY key);

// Run-time loading.
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Runtime library.
void _splitpath(const char *path, char *drive, char *dir, char *fname, char *ext);
void _makepath(char *path, const char *drive, const char *dir, const char *fname, const char *ext);
char *_tempnam(const char *dir, const char *prefix);
intptr_t _findfirst(const char *pattern, struct _finddata_t *data);
int _findnext(intptr_t handle, struct _finddata_t *data);
int _findclose(intptr_t handle);
int _access(const char *path, int mode);
int _mkdir(const char *path);
int _stricmp(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

// True when path is a real folder (not a symbolic link) owned by this user and writable by no
// one else: a folder in a shared temporary folder that nobody else can have planted.
bool PdxIsPrivateFolder(const char *path);
// buf holds "<prefix>XXXXXX"; the X's are replaced and a fresh folder private to this user is
// made there. False when none could be made.
bool PdxMakePrivateFolder(char *buf, size_t size);
// The full path of the program or shared library that holds address (for instance the address
// of a static object of the caller's own module). False when it cannot be told or does not fit.
bool PdxModulePath(const void *address, char *buf, size_t size);
