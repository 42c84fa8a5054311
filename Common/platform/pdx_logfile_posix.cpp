// POSIX log file: open(2) with O_APPEND, flock(2) on the whole file, mmap(2) with MAP_SHARED.
#include "pdx_logfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fdOf(PdxLogHandle h) { return (int)h; }

// Retries a call that a signal interrupted.
template <typename Call>
auto retried(Call call) -> decltype(call()) {
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

PdxLogHandle PdxLogOpen(const char *path) {
  if (path == nullptr || *path == '\0') return kPdxNoLogHandle;
  const int fd = retried([&] { return open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666); });
  return fd < 0 ? kPdxNoLogHandle : (PdxLogHandle)fd;
}

void PdxLogClose(PdxLogHandle h) {
  if (h != kPdxNoLogHandle) close(fdOf(h));
}

bool PdxLogAppend(PdxLogHandle h, const void *bytes, size_t n) {
  const char *p = static_cast<const char *>(bytes);
  while (n > 0) {
    const ssize_t done = retried([&] { return write(fdOf(h), p, n); });
    if (done <= 0) return false;
    p += done;
    n -= (size_t)done;
  }
  return true;
}

size_t PdxLogReadAt(PdxLogHandle h, uint64_t offset, void *bytes, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        retried([&] { return pread(fdOf(h), static_cast<char *>(bytes) + got, n - got, (off_t)(offset + got)); });
    if (r <= 0) break;
    got += (size_t)r;
  }
  return got;
}

bool PdxLogSize(PdxLogHandle h, uint64_t *size) {
  struct stat st;
  if (fstat(fdOf(h), &st) != 0) return false;
  *size = (uint64_t)st.st_size;
  return true;
}

bool PdxLogResize(PdxLogHandle h, uint64_t size) {
  return retried([&] { return ftruncate(fdOf(h), (off_t)size); }) == 0;
}

bool PdxLogGrowAllocated(PdxLogHandle h, uint64_t size) {
  uint64_t now = 0;
  if (!PdxLogSize(h, &now) || size <= now) return size == now;
  // A page of a mapping that the file system cannot back would end the process with SIGBUS:
  // the space is allocated here, or the file is not mapped.
  return retried([&] { return fallocate(fdOf(h), 0, (off_t)now, (off_t)(size - now)); }) == 0;
}

bool PdxLogLockAlone(PdxLogHandle h) { return retried([&] { return flock(fdOf(h), LOCK_EX | LOCK_NB); }) == 0; }

bool PdxLogLockShared(PdxLogHandle h) { return retried([&] { return flock(fdOf(h), LOCK_SH); }) == 0; }

void PdxLogUnlock(PdxLogHandle h) { flock(fdOf(h), LOCK_UN); }

size_t PdxLogViewGranularity() { return (size_t)sysconf(_SC_PAGESIZE); }

void *PdxLogMapView(PdxLogHandle h, uint64_t offset, size_t length) {
  void *view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fdOf(h), (off_t)offset);
  return view == MAP_FAILED ? nullptr : view;
}

void PdxLogUnmapView(void *view, size_t length) {
  if (view) munmap(view, length);
}
