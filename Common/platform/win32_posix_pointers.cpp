// Linux stand-ins: the pointer tests, which ask the kernel whether memory can be read.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "win32_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace {

// ---------------------------------------------------------------------------------------------
// Pointer tests. A byte is readable when the kernel can copy it out of this process: with
// process_vm_readv on our own pid (one call per probe, or per batch of the pages of a range), or,
// where that call is refused (a seccomp filter, a kernel without it), through a pipe that is
// kept open and drained after each probe. An unreadable address makes either call fail with EFAULT instead of faulting
// this process. When neither way is available the address cannot be told bad.
//
// One prober serves the process, without thread-local storage (this code also lives in
// libraries that are loaded and unloaded at run time); its pipe is used under a lock.

class Prober {
 public:
  static Prober &Instance() {
    static Prober prober;
    return prober;
  }

  // Never destroyed (its destructor is trivial), so that a probe made while the process exits,
  // from a static destructor, still finds it whole. A pipe, made only where process_vm_readv is
  // refused, is closed by the exit (or an exec: it is close-on-exec).
  Prober() = default;
  Prober(const Prober &) = delete;
  Prober &operator=(const Prober &) = delete;

  bool Readable(const void *p) {
    if (!copyRefused_.load(std::memory_order_relaxed)) {
      char sink;
      struct iovec local = {&sink, 1};
      struct iovec remote = {const_cast<void *>(p), 1};
      const ssize_t n = process_vm_readv(OwnPid(), &local, 1, &remote, 1, 0);
      if (n == 1) return true;
      if (n < 0 && errno == EFAULT) return false;
      // Refused for good: every later probe goes through the pipe. Any other failure sends
      // only this probe there.
      if (n < 0 && (errno == EPERM || errno == ENOSYS)) copyRefused_.store(true, std::memory_order_relaxed);
    }
    pthread_mutex_lock(&pipeLock_);
    const bool readable = ReadableThroughPipe(p);
    pthread_mutex_unlock(&pipeLock_);
    return readable;
  }

  // True when the first byte of every page that [start, last] touches is readable. With
  // process_vm_readv a batch of pages is one call: the kernel copies element by element and
  // stops at the first unreadable one, so a short count names a bad page.
  bool RangeReadable(uintptr_t start, uintptr_t last, size_t page) {
    const size_t kBatch = 64;
    struct iovec remote[kBatch];
    char sink[kBatch];
    uintptr_t at = start;
    bool more = true;
    while (more) {
      size_t n = 0;
      while (more && n < kBatch) {
        remote[n].iov_base = reinterpret_cast<void *>(at);
        remote[n].iov_len = 1;
        ++n;
        const uintptr_t nextPage = (at / page + 1) * page;
        more = nextPage != 0 && nextPage <= last;
        at = nextPage;
      }
      if (!copyRefused_.load(std::memory_order_relaxed)) {
        struct iovec local = {sink, n};
        const ssize_t got = process_vm_readv(OwnPid(), &local, 1, remote, (unsigned long)n, 0);
        if (got == (ssize_t)n) continue;
        if (got >= 0 || errno == EFAULT) return false;
      }
      // Refused (or failed otherwise): page by page, through the pipe where it is needed.
      for (size_t i = 0; i < n; ++i)
        if (!Readable(remote[i].iov_base)) return false;
    }
    return true;
  }

 private:
  // getpid() is a system call of its own; the pid is kept, and forgotten in the child of a fork
  // so that a child never probes its parent's memory. (A child made by a raw clone system call
  // that skips the fork handlers and then probes is not supported.)
  static pid_t OwnPid() {
    static std::atomic<pid_t> cached{0};
    // In the child the pid is forgotten, and the pipe lock, which another thread of the parent
    // may have held at the fork, is made anew.
    static const int registered = pthread_atfork(nullptr, nullptr, [] {
      cached.store(0, std::memory_order_relaxed);
      pthread_mutex_init(&Instance().pipeLock_, nullptr);
    });
    (void)registered;
    pid_t pid = cached.load(std::memory_order_relaxed);
    if (pid == 0) {
      pid = getpid();
      cached.store(pid, std::memory_order_relaxed);
    }
    return pid;
  }

  bool ReadableThroughPipe(const void *p) {
    if (!PipeIsOurs() && !OpenPipe()) return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
      ssize_t w;
      do {
        w = write(fds_[1], p, 1);
      } while (w < 0 && errno == EINTR);
      if (w == 1) {
        Drain();
        return true;
      }
      // Full only if a forked process that shares the pipe left bytes in it.
      if (w < 0 && errno == EAGAIN) {
        Drain();
        continue;
      }
      return false;
    }
    return false;
  }

  // The descriptors are long-lived, so a host that closed them may have reused their numbers:
  // both must still be the pipe made here before a byte goes into or out of them.
  bool PipeIsOurs() const {
    if (fds_[0] < 0) return false;
    struct stat a, b;
    return fstat(fds_[0], &a) == 0 && fstat(fds_[1], &b) == 0 && S_ISFIFO(a.st_mode) && S_ISFIFO(b.st_mode) &&
           a.st_ino == ino_ && b.st_ino == ino_ && a.st_dev == dev_ && b.st_dev == dev_;
  }

  bool OpenPipe() {
    // Numbers that are no longer ours are forgotten, not closed: they belong to someone else.
    fds_[0] = fds_[1] = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct stat st;
    if (fstat(fds[0], &st) != 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    fds_[0] = fds[0];
    fds_[1] = fds[1];
    ino_ = st.st_ino;
    dev_ = st.st_dev;
    return true;
  }

  // Empties the pipe; bounded by its capacity.
  void Drain() {
    char sink[256];
    for (int i = 0; i < 1024; ++i) {
      const ssize_t r = read(fds_[0], sink, sizeof sink);
      if (r < 0 && errno == EINTR) continue;
      if (r < (ssize_t)sizeof sink) break;
    }
  }

  std::atomic<bool> copyRefused_{false};
  pthread_mutex_t pipeLock_ = PTHREAD_MUTEX_INITIALIZER;
  // Guarded by pipeLock_.
  int fds_[2] = {-1, -1};
  ino_t ino_ = 0;
  dev_t dev_ = 0;
};

size_t PageSize() {
  static const size_t page = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<size_t>(p) : static_cast<size_t>(4096);
  }();
  return page;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pointer tests: TRUE when the memory is NOT readable. Only the bytes the caller names are
// touched (one probe per page, the pages of a range asked in batches), so the tests stay quiet
// under AddressSanitizer.

BOOL IsBadReadPtr(const void *p, UINT_PTR size) {
  if (size == 0) return FALSE;
  if (p == nullptr) return TRUE;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  if (size - 1 > UINTPTR_MAX - start) return TRUE;  // wraps around the address space
  const uintptr_t last = start + (size - 1);
  return Prober::Instance().RangeReadable(start, last, PageSize()) ? FALSE : TRUE;
}

BOOL IsBadStringPtrA(LPCSTR str, UINT_PTR max) {
  if (str == nullptr) return TRUE;
  if (max == 0) return FALSE;
  Prober &probe = Prober::Instance();
  const size_t page = PageSize();
  const char *at = str;
  UINT_PTR left = max;
  while (left > 0) {
    // Probe the first byte of this page, then scan the rest of the page directly.
    if (!probe.Readable(at)) return TRUE;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(at);
    const uintptr_t pageEnd = (addr / page + 1) * page;
    UINT_PTR inPage = pageEnd == 0 ? UINTPTR_MAX - addr + 1 : pageEnd - addr;
    if (inPage > left) inPage = left;
    if (memchr(at, '\0', inPage) != nullptr) return FALSE;
    left -= inPage;
    if (pageEnd == 0) break;
    at += inPage;
  }
  return FALSE;
}
