// Linux-only behaviour of the platform stand-ins: symbolic links are never treated as folders,
// private folders, pointer tests against unmapped pages, large files, the library name
// mapping and the answers chosen where Linux has no Win32 counterpart.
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

#include "TestSupport.h"
#include "platform.h"

using pdxtest::ScratchDir;

namespace {

TEST(PosixPlatform, SymlinkToFolderIsNotAFolder) {
  ScratchDir dir;
  const std::string target = dir.file("target");
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  pdxtest::writeText(target + "/keep.dat", "x");
  const std::string link = dir.file("link");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));

  for (const std::string &name : {link, link + "/", link + "//"}) {
    const DWORD attr = GetFileAttributesA(name.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attr) << name;
    EXPECT_TRUE(attr & FILE_ATTRIBUTE_REPARSE_POINT) << name;
    EXPECT_FALSE(attr & FILE_ATTRIBUTE_DIRECTORY) << name;
  }

  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(dir.file("link").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  struct _finddata_t fd;
  intptr_t fh = _findfirst(dir.file("li*").c_str(), &fd);
  ASSERT_NE(-1, fh);
  EXPECT_FALSE(fd.attrib & _A_SUBDIR);
  _findclose(fh);

  // Deleting the link removes the link only.
  EXPECT_TRUE(DeleteFileA(link.c_str()));
  EXPECT_TRUE(pdxtest::fileExists(target + "/keep.dat"));
}

TEST(PosixPlatform, FindNeverListsDotEntries) {
  ScratchDir dir;
  pdxtest::writeText(dir.file("only.dat"), "x");
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(dir.file("*.*").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  int count = 0;
  do {
    EXPECT_STRNE(".", data.cFileName);
    EXPECT_STRNE("..", data.cFileName);
    ++count;
  } while (FindNextFileA(h, &data));
  FindClose(h);
  EXPECT_EQ(1, count);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST(PosixPlatform, PrivateFolders) {
  ScratchDir dir;
  const std::string own = dir.file("own");
  ASSERT_TRUE(CreateDirectoryA(own.c_str(), nullptr));
  struct stat st;
  ASSERT_EQ(0, stat(own.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777u);  // made private to the user

  const std::string open = dir.file("open");
  ASSERT_EQ(0, mkdir(open.c_str(), 0700));
  ASSERT_EQ(0, chmod(open.c_str(), 0777));
  const std::string groupWritable = dir.file("group");
  ASSERT_EQ(0, mkdir(groupWritable.c_str(), 0700));
  ASSERT_EQ(0, chmod(groupWritable.c_str(), 0770));
  const std::string link = dir.file("link");
  ASSERT_EQ(0, symlink(own.c_str(), link.c_str()));
  const std::string file = dir.file("file");
  pdxtest::writeText(file, "x");

  struct Case {
    std::string path;
    bool isPrivate;
  };
  const Case cases[] = {
      {own, true},   {own + "/", true},    {open, false},           {groupWritable, false},
      {link, false}, {link + "/", false}, {file, false},           {dir.file("none"), false},
  };
  for (const Case &c : cases) EXPECT_EQ(c.isPrivate, PdxIsPrivateFolder(c.path.c_str())) << c.path;
  EXPECT_FALSE(PdxIsPrivateFolder(nullptr));
  if (geteuid() != 0) {
    EXPECT_FALSE(PdxIsPrivateFolder("/"));  // owned by root
  }

  char made[512];
  snprintf(made, sizeof made, "%s/tmp_pdx_XXXXXX", dir.path().c_str());
  ASSERT_TRUE(PdxMakePrivateFolder(made, sizeof made));
  EXPECT_EQ(nullptr, strstr(made, "XXXXXX"));
  EXPECT_TRUE(PdxIsPrivateFolder(made));
  char noTemplate[] = "/tmp/no_template";
  EXPECT_FALSE(PdxMakePrivateFolder(noTemplate, sizeof noTemplate));
}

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
TEST(PosixPlatform, PointerTestsFindOneBadPageInALongRange) {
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

TEST(PosixPlatform, LargeFilePositionsUseBothHalves) {
  ScratchDir dir;
  const std::string path = dir.file("big.bin");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  LONG high = 1;  // 4 GiB + 16, a sparse file
  EXPECT_EQ(16u, SetFilePointer(h, 16, &high, FILE_BEGIN));
  EXPECT_EQ(1, high);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "z", 1, &written, nullptr));
  DWORD sizeHigh = 0;
  EXPECT_EQ(17u, GetFileSize(h, &sizeHigh));
  EXPECT_EQ(1u, sizeHigh);
  // Without the high half a position must fit in 32 bits.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, 0, nullptr, FILE_END));
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -1, nullptr, FILE_BEGIN));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(PosixPlatform, TempPathFromTmpdir) {
  ScratchDir dir;
  const char *saved = getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  char buf[4096];
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  struct Case {
    std::string tmpdir;
    std::string expected;
  };
  const Case cases[] = {
      {dir.path(), dir.path() + "/"},
      {dir.path() + "/", dir.path() + "/"},
      {dir.file("missing"), "/tmp/"},
      {"", "/tmp/"},
      {".", std::string(cwd) + "/./"},  // always a full path
  };
  for (const Case &c : cases) {
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    ASSERT_GT(GetTempPathA(sizeof buf, buf), 0u);
    EXPECT_EQ(c.expected, buf) << c.tmpdir;
  }
  if (saved)
    setenv("TMPDIR", keep.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(PosixPlatform, SplitAndJoinKeepLongPaths) {
  const std::string dir = "/" + std::string(600, 'd') + "/";
  const std::string path = dir + std::string(200, 'n') + ".DB";
  char drive[_MAX_DRIVE], folder[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
  _splitpath(path.c_str(), drive, folder, fname, ext);
  EXPECT_EQ(dir, folder);
  EXPECT_EQ(std::string(200, 'n'), fname);
  EXPECT_STREQ(".DB", ext);
  char joined[_MAX_PATH];
  _makepath(joined, drive, folder, fname, ext);
  EXPECT_EQ(path, joined);

  _splitpath("X:rel/.hidden", drive, folder, fname, ext);
  EXPECT_STREQ("X:", drive);
  EXPECT_STREQ("rel/", folder);
  EXPECT_STREQ("", fname);
  EXPECT_STREQ(".hidden", ext);
}

TEST(PosixPlatform, LoadLibraryMapsDllNames) {
  HMODULE lib = LoadLibraryA("qlcmn.dll");
  ASSERT_NE(nullptr, lib) << "libqlcmn.so beside the program";
  char path[4096];
  const DWORD n = GetModuleFileNameA(lib, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string("/libqlcmn.so"), std::string(path).substr(n - 12));
  EXPECT_NE(nullptr, GetProcAddress(lib, "ReadProfileString"));
  EXPECT_EQ(nullptr, GetProcAddress(lib, "NoSuchEntry"));
  EXPECT_EQ((DWORD)ERROR_PROC_NOT_FOUND, GetLastError());
  EXPECT_TRUE(FreeLibrary(lib));

  EXPECT_EQ(nullptr, LoadLibraryA("no_such_library.dll"));
  EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
}

TEST(PosixPlatform, ChosenAnswers) {
  char buf[256];
  EXPECT_EQ(8u, GetSystemDirectoryA(buf, sizeof buf));
  EXPECT_STREQ("/usr/lib", buf);
  EXPECT_EQ(1u, GetWindowsDirectoryA(buf, sizeof buf));
  EXPECT_STREQ("/", buf);

  OSVERSIONINFOA vi;
  memset(&vi, 0, sizeof vi);
  EXPECT_FALSE(GetVersionExA(&vi));  // the size must be set
  vi.dwOSVersionInfoSize = sizeof vi;
  ASSERT_TRUE(GetVersionExA(&vi));
  EXPECT_GE(vi.dwMajorVersion, 2u);

  // Memory figures never exceed what a 32-bit field can show.
  MEMORYSTATUS ms;
  memset(&ms, 0, sizeof ms);
  GlobalMemoryStatus(&ms);
  for (size_t v : {ms.dwTotalPhys, ms.dwAvailPhys, ms.dwTotalPageFile, ms.dwAvailPageFile, ms.dwTotalVirtual,
                   ms.dwAvailVirtual})
    EXPECT_LE(v, (size_t)0xFFFFFFFFu);
  EXPECT_LE(ms.dwAvailPhys, ms.dwTotalPhys);
  EXPECT_LE(ms.dwAvailPageFile, ms.dwTotalPageFile);
  EXPECT_LE(ms.dwAvailVirtual, ms.dwTotalVirtual);
  EXPECT_LE(ms.dwMemoryLoad, 100u);

  // A lone separator and a drive root both mean the current folder's file system.
  ULARGE_INTEGER a1, t1, f1, a2, t2, f2;
  ASSERT_TRUE(GetDiskFreeSpaceExA("\\", &a1, &t1, &f1));
  ASSERT_TRUE(GetDiskFreeSpaceExA(".", &a2, &t2, &f2));
  EXPECT_EQ(t1.QuadPart, t2.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExA("/no/such/folder", &a1, &t1, &f1));
  EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, GetLastError());
}

}  // namespace
