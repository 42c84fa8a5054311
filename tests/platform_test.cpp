// The platform calls whose exact behaviour the library relies on. Built for both platforms: on
// Windows it runs against the real API, so the Linux stand-ins are held to the same answers.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pdx_worker.h"
#include "platform.h"

using pdxtest::ScratchDir;

namespace {

// Joins two parts with the platform's own separator, without checking whether the first already
// ends in one.
std::string S(const char *a, const char *b) { return std::string(a) + PDX_DIR_SEP_STR + b; }

struct SplitCase {
  const char *path;
  const char *drive;
  const char *dir;
  const char *fname;
  const char *ext;
};

// The drive keeps its colon, the folder its last separator and the extension its dot, so the four
// parts joined give the path again. Only the last dot of the file name starts the extension
// ("b.tar" and ".gz"), and a dot in a folder name, as in "dir.d/noext", does not count.
TEST(Platform, SplitPathAcceptsBothSeparators) {
  const SplitCase cases[] = {
      {"dir/sub\\name.ext", "", "dir/sub\\", "name", ".ext"},
      {"dir\\sub/name.ext", "", "dir\\sub/", "name", ".ext"},
      {"/data/ORDERS.DB", "", "/data/", "ORDERS", ".DB"},
      {"C:\\Data\\ORDERS.DB", "C:", "\\Data\\", "ORDERS", ".DB"},
      {"dir.d/noext", "", "dir.d/", "noext", ""},
      {"name", "", "", "name", ""},
      {"a/b.tar.gz", "", "a/", "b.tar", ".gz"},
      {"folder/", "", "folder/", "", ""},
  };
  for (const SplitCase &c : cases) {
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(c.drive, drive) << c.path;
    EXPECT_STREQ(c.dir, dir) << c.path;
    EXPECT_STREQ(c.fname, fname) << c.path;
    EXPECT_STREQ(c.ext, ext) << c.path;
  }
}

TEST(Platform, MakePathAddsSeparatorAndDot) {
  char path[_MAX_PATH];
  _makepath(path, nullptr, "out", "TABLE", "DB");
  EXPECT_EQ(S("out", "TABLE.DB"), path);
  // A separator or dot that is already there is not doubled, and a forward slash is kept as given.
  _makepath(path, nullptr, "out/", "TABLE", ".DB");
  EXPECT_STREQ("out/TABLE.DB", path);
  // Null parts are left out together with the separator or dot they would have brought.
  _makepath(path, nullptr, nullptr, "TABLE", nullptr);
  EXPECT_STREQ("TABLE", path);
}

// Walks a whole search and returns the names sorted, since the order in which a folder is listed
// is not fixed. The error receives the code that ended the walk, or the code of the first call if
// the search did not start. The entries "." and ".." are dropped.
std::vector<std::string> Find(const std::string &pattern, DWORD *error) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  // Cleared first so that a code left by an earlier call cannot pass for the answer of this one.
  SetLastError(0);
  HANDLE h = FindFirstFileA(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return names;
  }
  do {
    if (strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0) names.push_back(data.cFileName);
  } while (FindNextFileA(h, &data));
  *error = GetLastError();
  // Closed only after the error has been read, because closing may change the last error.
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Platform, FindFirstFileMatchesWildcards) {
  ScratchDir dir;
  for (const char *name : {"a.dat", "noext", "tmp_1.dat", "tmp_22.dat", "tmp_x.txt"})
    pdxtest::writeText(dir.file(name), "x");
  struct Case {
    const char *pattern;
    std::vector<std::string> names;
  };
  // "*.*" also finds "noext", which has no dot, as Windows does. A question mark stands for one
  // character here, so "tmp_?.dat" finds tmp_1.dat but not tmp_22.dat.
  const Case cases[] = {
      {"*", {"a.dat", "noext", "tmp_1.dat", "tmp_22.dat", "tmp_x.txt"}},
      {"*.*", {"a.dat", "noext", "tmp_1.dat", "tmp_22.dat", "tmp_x.txt"}},
      {"tmp_*.dat", {"tmp_1.dat", "tmp_22.dat"}},
      {"tmp_?.dat", {"tmp_1.dat"}},
      {"tmp_*", {"tmp_1.dat", "tmp_22.dat", "tmp_x.txt"}},
      {"noext", {"noext"}},
  };
  for (const Case &c : cases) {
    DWORD error = 0;
    EXPECT_EQ(c.names, Find(dir.file(c.pattern), &error)) << c.pattern;
    // A search that found something ends with this code; callers use it to tell a finished listing
    // from one that broke off.
    EXPECT_EQ((DWORD)ERROR_NO_MORE_FILES, error) << c.pattern;
  }
  // A pattern without a match and a folder that does not exist fail with different codes.
  DWORD error = 0;
  EXPECT_TRUE(Find(dir.file("zz*.dat"), &error).empty());
  EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, error);
  EXPECT_TRUE(Find(S(dir.file("missing").c_str(), "*.*"), &error).empty());
  EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, error);
}

TEST(Platform, FindFirstReportsFoldersAndSizes) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryA(dir.file("sub").c_str(), nullptr));
  pdxtest::writeFile(dir.file("f.dat"), pdxtest::Bytes(1234, 7));
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(dir.file("*").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Counts the two expected entries, because the checks inside the loop would also pass if an
  // entry were never listed.
  int seen = 0;
  do {
    if (strcmp(data.cFileName, "sub") == 0) {
      EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      ++seen;
    } else if (strcmp(data.cFileName, "f.dat") == 0) {
      EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      EXPECT_EQ(1234u, data.nFileSizeLow);
      EXPECT_EQ(0u, data.nFileSizeHigh);
      ++seen;
    }
  } while (FindNextFileA(h, &data));
  FindClose(h);
  EXPECT_EQ(2, seen);

  // The C runtime's search family reports the same file, but signals both a failed start and the
  // end of the list with -1. Only f.dat matches, so the first _findnext already ends the search.
  struct _finddata_t fd;
  intptr_t fh = _findfirst(dir.file("*.dat").c_str(), &fd);
  ASSERT_NE(-1, fh);
  EXPECT_STREQ("f.dat", fd.name);
  EXPECT_EQ(1234u, (unsigned)fd.size);
  EXPECT_FALSE(fd.attrib & _A_SUBDIR);
  EXPECT_EQ(-1, _findnext(fh, &fd));
  EXPECT_EQ(0, _findclose(fh));
  EXPECT_EQ(-1, _findfirst(dir.file("none*.dat").c_str(), &fd));
}

TEST(Platform, FileSizeReadAndSeek) {
  ScratchDir dir;
  const std::string path = dir.file("data.bin");
  pdxtest::Bytes bytes(5000);
  // Each byte is its offset modulo 256, so the content read shows where the read began.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)i;
  pdxtest::writeFile(path, bytes);

  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Starts with a value that cannot be right, so the zero below proves that the call wrote the
  // high half.
  DWORD high = 0xDEAD;
  EXPECT_EQ(5000u, GetFileSize(h, &high));
  EXPECT_EQ(0u, high);

  LONG posHigh = 0;
  EXPECT_EQ(4990u, SetFilePointer(h, 4990, &posHigh, FILE_BEGIN));
  uint8_t buf[32];
  // A filler that makes untouched bytes recognisable after a short read.
  memset(buf, 0xEE, sizeof buf);
  DWORD got = 99;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  // From 4990 only ten of the 5000 bytes remain, although 32 were asked for. A short read is a
  // success, so callers have to look at the count and not only at the result.
  EXPECT_EQ(10u, got);
  // 4990 modulo 256 is 126, the byte stored at that offset.
  EXPECT_EQ((uint8_t)(4990 & 0xFF), buf[0]);
  EXPECT_EQ(0xEE, buf[10]);  // the rest of the buffer keeps what it held

  // At and past the end: nothing arrives and the read still succeeds.
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(0u, got);
  posHigh = 0;
  // Seeking beyond the end is allowed and returns the position asked for; only the read that
  // follows shows that nothing is there.
  EXPECT_EQ(9000u, SetFilePointer(h, 9000, &posHigh, FILE_BEGIN));
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(0u, got);
  EXPECT_TRUE(CloseHandle(h));

  // Access 0 opens for the attributes only.
  h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0xA1, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // The size can be asked for although the handle was opened without read access.
  EXPECT_EQ(5000u, GetFileSize(h, nullptr));
  EXPECT_TRUE(CloseHandle(h));
}

// Seeks, reads, writes and position queries in any order keep one file position.
TEST(Platform, ReadsWritesAndSeeksShareOnePosition) {
  ScratchDir dir;
  const std::string path = dir.file("mixed.bin");
  pdxtest::writeFile(path, pdxtest::Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  char buf[16] = {0};
  DWORD n = 0;
  // The file starts as "0123456789". Reading three bytes from 4 moves to 7, "x" replaces the 7,
  // and the next read gives "8" and stops at 9. Two back is 7 again, where "y" replaces the "x".
  // Eight before the end is 2, from where "23456y89" remains.
  EXPECT_EQ(4u, SetFilePointer(h, 4, nullptr, FILE_BEGIN));
  EXPECT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
  EXPECT_EQ(3u, n);
  EXPECT_EQ(std::string("456"), std::string(buf, 3));
  // A move of zero from the current position changes nothing and serves as the query for it.
  EXPECT_EQ(7u, SetFilePointer(h, 0, nullptr, FILE_CURRENT));
  EXPECT_TRUE(WriteFile(h, "x", 1, &n, nullptr));  // at 7, where the read stopped
  EXPECT_EQ(8u, SetFilePointer(h, 0, nullptr, FILE_CURRENT));
  EXPECT_TRUE(ReadFile(h, buf, 1, &n, nullptr));  // a read right after the write goes on from it
  EXPECT_EQ('8', buf[0]);
  EXPECT_EQ(7u, SetFilePointer(h, -2, nullptr, FILE_CURRENT));
  EXPECT_TRUE(WriteFile(h, "y", 1, &n, nullptr));
  EXPECT_EQ(2u, SetFilePointer(h, -8, nullptr, FILE_END));
  EXPECT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(8u, n);
  EXPECT_EQ(std::string("23456y89"), std::string(buf, 8));
  EXPECT_EQ(10u, SetFilePointer(h, 0, nullptr, FILE_CURRENT));
  EXPECT_TRUE(CloseHandle(h));
}

TEST(Platform, CreateFileFailuresSetTheLastError) {
  ScratchDir dir;
  struct Case {
    std::string path;
    DWORD disposition;
    DWORD error;
  };
  pdxtest::writeText(dir.file("exists"), "x");
  // A missing file and a missing folder on the way give different codes, and CREATE_ALWAYS does
  // not make the folder. CREATE_NEW refuses a file that exists, and a folder cannot be opened as a
  // file.
  const Case cases[] = {
      {dir.file("missing.db"), OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {S(dir.file("nofolder").c_str(), "x.db"), OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {S(dir.file("nofolder").c_str(), "x.db"), CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {dir.file("exists"), CREATE_NEW, ERROR_FILE_EXISTS},
      {dir.path(), OPEN_EXISTING, ERROR_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    SetLastError(0);
    HANDLE h = CreateFileA(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h) << c.path;
    EXPECT_EQ(c.error, GetLastError()) << c.path;
    // Only reached if an open succeeded against expectation; a handle left open could keep the
    // scratch folder from being removed on Windows.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

TEST(Platform, WriteThenCreateAlwaysTruncates) {
  ScratchDir dir;
  const std::string path = dir.file("out.db");
  // The second round meets the file of the first and must start it afresh; appended output would
  // read "abcabc".
  for (int round = 0; round < 2; ++round) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    const char text[] = "abc";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, text, 3, &written, nullptr));
    EXPECT_EQ(3u, written);
    EXPECT_TRUE(CloseHandle(h));
  }
  EXPECT_EQ("abc", pdxtest::readText(path));
}

TEST(Platform, FoldersAndTheirErrors) {
  ScratchDir dir;
  const std::string sub = dir.file("sub");
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_TRUE(GetFileAttributesA(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryA(sub.c_str(), nullptr));
  // An existing folder is a failure with a code of its own, distinct from a missing parent, which
  // is not created on the way.
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_FALSE(CreateDirectoryA(S(dir.file("a").c_str(), "b").c_str(), nullptr));
  EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, GetLastError());

  pdxtest::writeText(S(sub.c_str(), "f.dat"), "x");
  // A folder can be removed only when it is empty, so the file has to be deleted before the second
  // attempt succeeds.
  EXPECT_FALSE(RemoveDirectoryA(sub.c_str()));
  EXPECT_EQ((DWORD)ERROR_DIR_NOT_EMPTY, GetLastError());
  EXPECT_FALSE(DeleteFileA(sub.c_str()));  // a folder is not deleted as a file
  EXPECT_TRUE(DeleteFileA(S(sub.c_str(), "f.dat").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(sub.c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(sub.c_str()));
  EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());

  EXPECT_EQ(0, _access(dir.path().c_str(), 0));
  EXPECT_EQ(-1, _access(sub.c_str(), 0));
  // The C runtime's version answers 0 for success and -1 for failure, the reverse sense of
  // CreateDirectoryA's result.
  EXPECT_EQ(0, _mkdir(sub.c_str()));
  EXPECT_EQ(-1, _mkdir(sub.c_str()));
}

TEST(Platform, PathQueriesFollowTheLengthConvention) {
  char buf[4096];
  const DWORD n = GetTempPathA(sizeof buf, buf);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof buf);
  // On success the length returned leaves out the terminator. Callers rely on the separator at the
  // end and append a file name directly.
  EXPECT_EQ(n, strlen(buf));
  EXPECT_TRUE(buf[n - 1] == '/' || buf[n - 1] == '\\') << buf;
  EXPECT_EQ(n + 1, GetTempPathA(n, buf));  // too small: the size needed, terminator included

  const DWORD c = GetCurrentDirectoryA(sizeof buf, buf);
  ASSERT_GT(c, 0u);
  EXPECT_EQ(c, strlen(buf));
  EXPECT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);
  EXPECT_GT(GetWindowsDirectoryA(buf, sizeof buf), 0u);

  // The size goes in as the room in the buffer and comes back as the length of the name without
  // its terminator.
  DWORD size = sizeof buf;
  EXPECT_TRUE(GetComputerNameA(buf, &size));
  EXPECT_EQ(size, strlen(buf));
  DWORD tiny = 1;
  EXPECT_FALSE(GetComputerNameA(buf, &tiny));
  EXPECT_EQ((DWORD)ERROR_BUFFER_OVERFLOW, GetLastError());
  // On failure the same variable gives the room needed, this time with the terminator, hence one
  // more than the length above.
  EXPECT_EQ(size + 1, tiny);

  // A null module means the running program, so the path must contain the name of this test
  // program.
  EXPECT_GT(GetModuleFileNameA(nullptr, buf, sizeof buf), 0u);
  EXPECT_NE(nullptr, strstr(buf, "platform_test"));
}

TEST(Platform, EnvironmentVariableConventions) {
  ASSERT_TRUE(SetEnvironmentVariableA("PDX_PLATFORM_TEST_VAR", "hello"));
  char buf[16];
  EXPECT_EQ(5u, GetEnvironmentVariableA("PDX_PLATFORM_TEST_VAR", buf, sizeof buf));
  EXPECT_STREQ("hello", buf);
  // "hello" needs six characters with its terminator, so a buffer of five is too small. A result
  // larger than the size passed in means that the value was not delivered.
  EXPECT_EQ(6u, GetEnvironmentVariableA("PDX_PLATFORM_TEST_VAR", buf, 5));  // size needed
  EXPECT_EQ(6u, GetEnvironmentVariableA("PDX_PLATFORM_TEST_VAR", buf, 3));
  // A null value removes the variable; afterwards the result is 0 and the last error says that it
  // was not found.
  ASSERT_TRUE(SetEnvironmentVariableA("PDX_PLATFORM_TEST_VAR", nullptr));
  SetLastError(0);
  EXPECT_EQ(0u, GetEnvironmentVariableA("PDX_PLATFORM_TEST_VAR", buf, sizeof buf));
  EXPECT_EQ((DWORD)ERROR_ENVVAR_NOT_FOUND, GetLastError());
}

TEST(Platform, FormatMessageGivesSystemTexts) {
  // With the allocating flag the function makes the buffer itself and stores its address in text,
  // which is why the address of the pointer is passed, cast to a string. The buffer belongs to the
  // caller, who releases it with LocalFree.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (DWORD code : {(DWORD)ERROR_FILE_NOT_FOUND, (DWORD)ERROR_ACCESS_DENIED, (DWORD)ERROR_DIR_NOT_EMPTY}) {
    char *text = nullptr;
    const DWORD n = FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0,
                                   nullptr);
    // More than two characters are required so that the look at the last two below stays inside
    // the text.
    ASSERT_GT(n, 2u) << code;
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(n, strlen(text));
    // System texts end in a line break, which a caller has to strip before putting one inside a
    // line of its own.
    EXPECT_EQ(std::string("\r\n"), std::string(text + n - 2)) << code;
    LocalFree(text);
  }
  char *text = nullptr;
  // A code without a text gives length 0 and no buffer, so there is nothing to release here.
  EXPECT_EQ(0u, FormatMessageA(flags, nullptr, 0x2ABCDEF0u, 0x400, (LPSTR)&text, 0, nullptr));
}

TEST(Platform, PointerTests) {
  EXPECT_TRUE(IsBadStringPtrA(nullptr, 1000000));
  EXPECT_FALSE(IsBadStringPtrA("text", 1000000));
  // The string is long enough to span many memory pages, so the test must follow it to its
  // terminator, not just look at the start. The second argument is an upper limit, not the length.
  const std::string big(100000, 'x');
  EXPECT_FALSE(IsBadStringPtrA(big.c_str(), 1000000));
  EXPECT_TRUE(IsBadReadPtr(nullptr, 4));
  const int values[4] = {1, 2, 3, 4};
  EXPECT_FALSE(IsBadReadPtr(values, sizeof values));
}

TEST(Platform, CriticalSectionIsRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The same thread enters again while it holds the section; a lock that is not recursive would
  // hang here. Every entry needs its own leave.
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST(Platform, MachineFigures) {
  OSVERSIONINFOA vi;
  memset(&vi, 0, sizeof vi);
  // The structure's size tells the call which layout it was given and has to be set beforehand, or
  // the call fails.
  vi.dwOSVersionInfoSize = sizeof vi;
  ASSERT_TRUE(GetVersionExA(&vi));
  EXPECT_EQ((DWORD)VER_PLATFORM_WIN32_NT, vi.dwPlatformId);
  EXPECT_FALSE(vi.dwMajorVersion == 3 && vi.dwMinorVersion == 51);

  MEMORYSTATUS ms;
  memset(&ms, 0, sizeof ms);
  GlobalMemoryStatus(&ms);
  EXPECT_GT(ms.dwTotalPhys, 0u);
  EXPECT_LE(ms.dwAvailPhys, ms.dwTotalPhys);
  EXPECT_GT(ms.dwTotalVirtual, 0u);

  // Both forms of a root must be answered on either platform, including the drive letter where
  // drives do not exist.
  for (const char *root : {PDX_DIR_SEP_STR, "C:\\"}) {
    ULARGE_INTEGER avail, total, totalFree;
    ASSERT_TRUE(GetDiskFreeSpaceExA(root, &avail, &total, &totalFree)) << root;
    EXPECT_GT(total.QuadPart, 0u);
    // Space available to the caller and total free space can differ, for instance under quotas, so
    // each is compared with the total only.
    EXPECT_LE(avail.QuadPart, total.QuadPart);
    EXPECT_LE(totalFree.QuadPart, total.QuadPart);
    DWORD spc = 0, bps = 0, freeC = 0, totalC = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(root, &spc, &bps, &freeC, &totalC)) << root;
    EXPECT_GT(spc, 0u);
    EXPECT_GT(bps, 0u);
    EXPECT_GT(totalC, 0u);
  }

  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_GE(st.wYear, 2020);
  EXPECT_LE(st.wMilliseconds, 999);
  EXPECT_LE(st.wDayOfWeek, 6);
  GetSystemTime(&st);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
}

TEST(Platform, TempNamIsFreshAndMalloced) {
  ScratchDir dir;
  char *a = _tempnam(dir.path().c_str(), "pre");
  char *b = _tempnam(dir.path().c_str(), "pre");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  // The names must differ although no file has been created under the first one in between.
  EXPECT_STRNE(a, b);
  EXPECT_EQ(-1, _access(a, 0));
  // The runtime allocates each name with malloc, so the caller releases it with free.
  free(a);
  free(b);
  EXPECT_EQ(0, _stricmp("LogLevel", "LOGLEVEL"));
  // Case is ignored but blanks are not: a leading space makes the words differ.
  EXPECT_NE(0, _stricmp(" debug", "debug"));
}

// The worker runs its jobs one at a time, in the order handed over, and what a job wrote is the
// caller's to read once wait() returns; a worker ended with a job in hand finishes it first.
struct WorkerLog {
  // Neither member has a lock. The caller may touch them only after wait() and before the next
  // run(), which is what keeps the two sides apart.
  std::vector<int> done;
  int next = 0;
};

// The job's signature is a plain function with an untyped context, so the log arrives as a void
// pointer. It must outlive the job, as the worker is only given its address.
void logNext(void *context) {
  WorkerLog &log = *static_cast<WorkerLog *>(context);
  log.done.push_back(log.next);
}

TEST(Platform, WorkerRunsJobsInOrderAndWaits) {
  WorkerLog log;
  {
    PdxWorker worker;
    for (int i = 0; i < 2000; ++i) {
      worker.wait();  // the caller changes the job's input only while no job is in hand
      log.next = i;
      worker.run(&logNext, &log);
      // Now and then the result is checked midway: after job i the list holds i + 1 entries, since
      // jobs count from 0.
      if (i % 500 == 0) {
        worker.wait();
        ASSERT_EQ(log.done.size(), (size_t)i + 1);
      }
    }
    worker.wait();
    // The last job is marked with -1 and not waited for. The worker is destroyed at the closing
    // brace, and its destructor must let the job finish before the log is read.
    log.next = -1;
    worker.run(&logNext, &log);
  }
  // The 2000 numbered jobs and the final one; a lost job or one run twice would change the count.
  ASSERT_EQ(log.done.size(), 2001u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(log.done[(size_t)i], i);
  EXPECT_EQ(log.done.back(), -1);
}

}  // namespace
