// Environment diagnostics. The figures go into the log as the system reports them; the format
// prints unsigned 32-bit numbers, so a 64-bit or pointer-sized figure shows its low 32 bits.
#include "EnvDiagnostics.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "logger.h"

namespace {

// Windows NT 3.51 lacks the extended disk call.
bool needsOldDiskCall(const OSVERSIONINFOA &v) {
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 3 && v.dwMinorVersion == 51;
}

// The drive designator of path followed by the separator; the separator alone when the path has
// no drive.
void rootOf(const char *path, char *root, size_t rootSize) {
  const size_t partSize = strlen(path) + 1;
  std::vector<char> drive(partSize), dir(partSize), base(partSize), ext(partSize);
  _splitpath(path, drive.data(), dir.data(), base.data(), ext.data());
  int n = snprintf(root, rootSize, "%s" PDX_DIR_SEP_STR, drive.data());
  if (n < 0 || (size_t)n >= rootSize) snprintf(root, rootSize, "%s", PDX_DIR_SEP_STR);
}

// The root of the disk that holds the temporary working folder. When the runtime gives no
// temporary name, the disk of the current folder stands in for it.
void workingRoot(const EnvProbe &probe, char *root, size_t rootSize) {
  char *name = probe.tempName(".", "");
  gLog().Info("Getting free working space on disk...");
  if (name) {
    rootOf(name, root, rootSize);
    free(name);
    return;
  }
  char current[MAX_PATH + 1] = {0};
  DWORD n = probe.currentDirectory ? probe.currentDirectory(sizeof current, current) : 0;
  if (n == 0 || n >= sizeof current) current[0] = '\0';
  gLog().InfoF("No temporary file name; using the current folder's disk [%s]", current);
  rootOf(current, root, rootSize);
}

void oldDiskCall(const EnvProbe &probe, const char *root) {
  Logger &log = gLog();
  log.InfoF("Using GetDiskFreeSpace()");
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!probe.diskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
    log.Error("GetDiskFreeSpace() failed !");
    return;
  }
  log.InfoF("Sectors/cluster: %u(0x%x)", (unsigned)sectorsPerCluster, (unsigned)sectorsPerCluster);
  log.InfoF("Bytes/sector   : %u(0x%x)", (unsigned)bytesPerSector, (unsigned)bytesPerSector);
  log.InfoF("Free clusters  : %u(0x%x)", (unsigned)freeClusters, (unsigned)freeClusters);
  // In 64 bits: a product of 32-bit figures wraps past 4 GiB.
  const unsigned long long freeBytes =
      (unsigned long long)freeClusters * (unsigned long long)bytesPerSector * (unsigned long long)sectorsPerCluster;
  log.InfoF("Free workiing space: %llu bytes", freeBytes);
}

void extendedDiskCall(const EnvProbe &probe, const char *root) {
  Logger &log = gLog();
  log.InfoF("Using GetDiskFreeSpaceEx()");
  ULARGE_INTEGER available, total, totalFree;
  available.QuadPart = total.QuadPart = totalFree.QuadPart = 0;
  if (!probe.diskFreeSpaceEx(root, &available, &total, &totalFree)) {
    log.Error("GetFreeDiskSpaceEx() failed !");
    return;
  }
  // The whole 64-bit figures: their low 32 bits alone would show 72 GB free as some 3.9 GB.
  log.InfoF("Bytes available to QVL: %llu", (unsigned long long)available.QuadPart);
  log.InfoF("Total free bytes      : %llu", (unsigned long long)totalFree.QuadPart);
}

}  // namespace

const EnvProbe &EnvSystemProbe() {
  static const EnvProbe probe = {&_tempnam,           &GetVersionExA,      &GetDiskFreeSpaceA,
                                 &GetDiskFreeSpaceExA, &GlobalMemoryStatus, &GetCurrentDirectoryA};
  return probe;
}

void EnvLogFreeWorkingSpace(const EnvProbe &probe) {
  char root[MAX_PATH + 2];
  workingRoot(probe, root, sizeof root);

  OSVERSIONINFOA version;
  memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  const bool old = probe.getVersion(&version) && needsOldDiskCall(version);
  if (old) oldDiskCall(probe, root);
  else extendedDiskCall(probe, root);
}

void EnvLogMemoryConfiguration(const EnvProbe &probe) {
  Logger &log = gLog();
  log.Info("Getting memory configuration...");
  MEMORYSTATUS m;
  memset(&m, 0, sizeof m);
  m.dwLength = sizeof m;
  probe.memoryStatus(&m);
  log.InfoF("Total physical  RAM: %u bytes", (unsigned)(uint32_t)m.dwTotalPhys);
  log.InfoF("Avail physical  RAM: %u bytes", (unsigned)(uint32_t)m.dwAvailPhys);
  log.InfoF("Total pagefile size: %u bytes", (unsigned)(uint32_t)m.dwTotalPageFile);
  log.InfoF("Avail pagefile size: %u bytes", (unsigned)(uint32_t)m.dwAvailPageFile);
  log.InfoF("Total virtual   RAM: %u bytes", (unsigned)(uint32_t)m.dwTotalVirtual);
  log.InfoF("Avail virtual   RAM: %u bytes", (unsigned)(uint32_t)m.dwAvailVirtual);
}
