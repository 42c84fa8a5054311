// Linux stand-ins: environment and process, modules and run-time loading, memory and disk
// figures, the version, critical sections.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "win32_posix_internal.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <new>
#include <string>

using namespace pdxposix;

namespace {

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

}  // namespace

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
