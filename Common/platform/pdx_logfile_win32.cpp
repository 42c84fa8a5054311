// Windows log file: a file handle, a lock on one byte far past any content, file mappings.
#include "pdx_logfile.h"

#include "win32_native.h"

namespace {

HANDLE handleOf(PdxLogHandle h) { return (HANDLE)h; }

// The byte that the lock takes: past the end of any log, so that the lock never stands in the
// way of reading or writing the log itself.
OVERLAPPED lockByte() {
  OVERLAPPED ov = {};
  ov.Offset = 0xFFFFFFFEu;
  ov.OffsetHigh = 0x7FFFFFFFu;
  return ov;
}

}  // namespace

PdxLogHandle PdxLogOpen(const char *path) {
  if (path == nullptr || *path == '\0') return kPdxNoLogHandle;
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kPdxNoLogHandle : (PdxLogHandle)h;
}

void PdxLogClose(PdxLogHandle h) {
  if (h != kPdxNoLogHandle) CloseHandle(handleOf(h));
}

bool PdxLogAppend(PdxLogHandle h, const void *bytes, size_t n) {
  // An offset of all ones writes at the end of the file as it stands at that moment.
  OVERLAPPED atEnd = {};
  atEnd.Offset = 0xFFFFFFFFu;
  atEnd.OffsetHigh = 0xFFFFFFFFu;
  DWORD written = 0;
  return WriteFile(handleOf(h), bytes, (DWORD)n, &written, &atEnd) && written == n;
}

size_t PdxLogReadAt(PdxLogHandle h, uint64_t offset, void *bytes, size_t n) {
  OVERLAPPED at = {};
  at.Offset = (DWORD)offset;
  at.OffsetHigh = (DWORD)(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handleOf(h), bytes, (DWORD)n, &got, &at)) return 0;
  return got;
}

bool PdxLogSize(PdxLogHandle h, uint64_t *size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(handleOf(h), &s)) return false;
  *size = (uint64_t)s.QuadPart;
  return true;
}

bool PdxLogResize(PdxLogHandle h, uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = (LONGLONG)size;
  return SetFilePointerEx(handleOf(h), at, nullptr, FILE_BEGIN) && SetEndOfFile(handleOf(h));
}

// NTFS allocates the clusters of a file that SetEndOfFile extends.
bool PdxLogGrowAllocated(PdxLogHandle h, uint64_t size) { return PdxLogResize(h, size); }

bool PdxLogLockAlone(PdxLogHandle h) {
  OVERLAPPED ov = lockByte();
  return LockFileEx(handleOf(h), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) != 0;
}

bool PdxLogLockShared(PdxLogHandle h) {
  OVERLAPPED ov = lockByte();
  return LockFileEx(handleOf(h), 0, 0, 1, 0, &ov) != 0;
}

void PdxLogUnlock(PdxLogHandle h) {
  OVERLAPPED ov = lockByte();
  UnlockFileEx(handleOf(h), 0, 1, 0, &ov);
}

size_t PdxLogViewGranularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

void *PdxLogMapView(PdxLogHandle h, uint64_t offset, size_t length) {
  const uint64_t end = offset + length;
  HANDLE mapping = CreateFileMappingA(handleOf(h), nullptr, PAGE_READWRITE, (DWORD)(end >> 32), (DWORD)end, nullptr);
  if (mapping == nullptr) return nullptr;
  void *view = MapViewOfFile(mapping, FILE_MAP_WRITE, (DWORD)(offset >> 32), (DWORD)offset, length);
  CloseHandle(mapping);  // the view keeps the mapping alive
  return view;
}

void PdxLogUnmapView(void *view, size_t) {
  if (view) UnmapViewOfFile(view);
}
