// Environment diagnostics written into the log before a repair reads its source: the free
// space on the disk that holds the temporary working folder, then the machine's memory. They
// decide nothing; a failing system call is only logged.
#pragma once

#include "platform.h"

// The system calls the diagnostics ask. The defaults are the real ones; tests put in their own to
// show what a given machine would log.
struct EnvProbe {
  char *(__cdecl *tempName)(const char *dir, const char *prefix);  // result released with free()
  BOOL(WINAPI *getVersion)(LPOSVERSIONINFOA info);
  BOOL(WINAPI *diskFreeSpace)(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD freeClusters, LPDWORD totalClusters);
  BOOL(WINAPI *diskFreeSpaceEx)(LPCSTR root, PULARGE_INTEGER availableToCaller, PULARGE_INTEGER totalBytes,
                                PULARGE_INTEGER totalFreeBytes);
  void(WINAPI *memoryStatus)(LPMEMORYSTATUS status);
  DWORD(WINAPI *currentDirectory)(DWORD size, LPSTR buf);
};

const EnvProbe &EnvSystemProbe();

// "Getting free working space on disk..." and the figures of the disk that holds the temporary
// folder; the old per-cluster call on Windows NT 3.51, the extended call everywhere else.
void EnvLogFreeWorkingSpace(const EnvProbe &probe = EnvSystemProbe());
// "Getting memory configuration..." and six figures of the memory status record.
void EnvLogMemoryConfiguration(const EnvProbe &probe = EnvSystemProbe());
