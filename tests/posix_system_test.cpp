// Linux-only behaviour of the system stand-ins: the library name mapping of run-time loading and
// the answers chosen where Linux has no Win32 counterpart.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "platform.h"

namespace {

TEST(PosixSystem, LoadLibraryMapsDllNames) {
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

TEST(PosixSystem, ChosenAnswers) {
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
