// Linux-only behaviour of the pointer tests: unmapped and protected pages are reported bad
// without a crash, with process_vm_readv, through the pipe where that call is refused, and in a
// forked child.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

// A readable page followed by an unmapped one.
class GuardPage : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = (size_t)sysconf(_SC_PAGESIZE);
    void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, p);
    base_ = static_cast<char *>(p);
    ASSERT_EQ(0, mprotect(base_ + page_, page_, PROT_NONE));
  }
  void TearDown() override {
    if (base_) munmap(base_, 2 * page_);
  }
  size_t page_ = 0;
  char *base_ = nullptr;
};

TEST_F(GuardPage, PointerTestsStopAtTheUnreadablePage) {
  memset(base_, 'a', page_);
  char *tail = base_ + page_ - 8;  // 8 readable bytes, no terminator, then the guard page
  EXPECT_TRUE(IsBadStringPtrA(tail, 1000000));
  EXPECT_FALSE(IsBadStringPtrA(tail, 8));  // never looks past the limit
  tail[7] = '\0';
  EXPECT_FALSE(IsBadStringPtrA(tail, 1000000));

  EXPECT_FALSE(IsBadReadPtr(base_, page_));
  EXPECT_TRUE(IsBadReadPtr(base_, page_ + 1));
  EXPECT_TRUE(IsBadReadPtr(base_ + page_, 1));
  EXPECT_FALSE(IsBadReadPtr(base_ + page_, 0));
}

// A range of many pages (more than one batch of probes) with one unreadable page inside.
TEST(PosixPointers, PointerTestsFindOneBadPageInALongRange) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const size_t pages = 200, bad = 150;
  void *p = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, p);
  char *base = static_cast<char *>(p);
  ASSERT_EQ(0, mprotect(base + bad * page, page, PROT_NONE));
  EXPECT_TRUE(IsBadReadPtr(base, pages * page));
  EXPECT_TRUE(IsBadReadPtr(base + 10, bad * page - 9));  // its last byte is the bad page's first
  EXPECT_FALSE(IsBadReadPtr(base + 10, bad * page - 10));
  EXPECT_FALSE(IsBadReadPtr(base + (bad + 1) * page, (pages - bad - 1) * page));
  munmap(base, pages * page);
}

// With no descriptor left for a pipe the tests still tell the guard page apart.
TEST_F(GuardPage, PointerTestsWithoutFreeDescriptors) {
  char sink;
  struct iovec local = {&sink, 1};
  struct iovec remote = {base_, 1};
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != 1) GTEST_SKIP() << "process_vm_readv not allowed here";
  memset(base_, 'a', page_);
  base_[page_ - 1] = '\0';
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  struct rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
  const BOOL goodString = IsBadStringPtrA(base_, 1000000);
  const BOOL badRange = IsBadReadPtr(base_ + page_ - 1, 2);
  const BOOL goodRange = IsBadReadPtr(base_, page_);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_FALSE(goodString);
  EXPECT_TRUE(badRange);
  EXPECT_FALSE(goodRange);
}

// Makes process_vm_readv fail with the given errno in this process from now on.
bool RefuseProcessVmReadv(int error) {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((unsigned)error & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {(unsigned short)(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) fds.insert(fd);
  return fds;
}

// Child-side checks of the pipe fallback; each failed check sets one bit of the exit code.
int PipeFallbackChecks(char *base, size_t page, int error) {
  if (!RefuseProcessVmReadv(error)) return 64;
  int failed = 0;
  char sink;
  struct iovec local = {&sink, 1};
  struct iovec remote = {base, 1};
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != -1 || errno != error) failed |= 1;

  const std::set<int> before = OpenDescriptors();
  if (IsBadReadPtr(base, page) || !IsBadReadPtr(base + page - 1, 2) || !IsBadStringPtrA(base + page - 8, 1000000))
    failed |= 2;
  // One pipe, kept for the later probes rather than made per call.
  for (int i = 0; i < 100; ++i)
    if (IsBadReadPtr(base, 1)) failed |= 4;
  const std::set<int> after = OpenDescriptors();
  std::set<int> added;
  for (int fd : after)
    if (!before.count(fd)) added.insert(fd);
  if (added.size() != 2) failed |= 8;

  // Threads share the one pipe and each still gets its own answers.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, base, page] {
      for (int i = 0; i < 200; ++i)
        if (IsBadReadPtr(base + i, 1) || !IsBadReadPtr(base + page, 1)) ++wrong;
    });
  }
  for (std::thread &t : threads) t.join();
  if (wrong != 0) failed |= 8;

  // A host that closes the pipe and reuses its numbers for its own files gets no byte written
  // to or read from them; the tests still answer right.
  const int file = memfd_create("host_file", 0);
  if (file < 0) return failed | 64;
  if (write(file, "keep", 4) != 4 || lseek(file, 0, SEEK_SET) != 0) failed |= 64;
  for (int fd : added) {
    close(fd);
    if (dup2(file, fd) != fd) failed |= 64;
  }
  if (IsBadReadPtr(base, page) || !IsBadReadPtr(base + page, 1)) failed |= 16;
  struct stat st;
  if (fstat(file, &st) != 0 || st.st_size != 4 || lseek(file, 0, SEEK_CUR) != 0) failed |= 32;
  return failed;
}

// Where process_vm_readv is refused, the pointer tests go through a pipe that the thread keeps.
TEST_F(GuardPage, PointerTestsFallBackToAKeptPipe) {
  memset(base_, 'a', page_);
  for (int error : {EPERM, ENOSYS}) {
    SCOPED_TRACE(error);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) _exit(PipeFallbackChecks(base_, page_, error));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 64) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
}

// The child of a fork probes its own memory, not its parent's, even after the parent probed.
TEST_F(GuardPage, PointerTestsInAForkedChildAskAboutTheChild) {
  ASSERT_FALSE(IsBadReadPtr(base_, 1));
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    munmap(base_, page_);  // still mapped in the parent
    _exit(IsBadReadPtr(base_, 1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_FALSE(IsBadReadPtr(base_, 1));
}

}  // namespace
