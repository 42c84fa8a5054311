// A 32-bit Windows host that finds the entries by ordinal, as hosts written against the
// module-definition file do: 1 isEnvReady, 2 FileRecover, 3 GetDllVersion, 4 SetBreakFlag.
// Built for Windows only.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "pdxdll.h"

namespace {

typedef int(__cdecl *FileRecoverFn)(const char *, const char *, int32_t, StatusCallback, ProgressCallback, int32_t,
                                    const char *);
typedef int(__cdecl *VersionFn)(void);
typedef void(__cdecl *SetBreakFlagFn)(const volatile unsigned char *);

FARPROC byOrdinal(HMODULE dll, WORD ordinal) { return GetProcAddress(dll, (LPCSTR)(UINT_PTR)ordinal); }

// The entry of an ordinal as the function type it has; void(*)(void) is the neutral pointer type.
template <typename Fn>
Fn entry(HMODULE dll, WORD ordinal) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(byOrdinal(dll, ordinal)));
}

TEST(Ordinals, FileRecoverThroughOrdinalTwoReportsAMissingSource) {
  static_assert(sizeof(void *) == 4, "the host is a 32-bit program");
  HMODULE dll = LoadLibraryA("pdxdll.dll");
  ASSERT_NE(nullptr, dll);

  EXPECT_EQ((FARPROC)GetProcAddress(dll, "isEnvReady"), byOrdinal(dll, 1));
  EXPECT_EQ((FARPROC)GetProcAddress(dll, "FileRecover"), byOrdinal(dll, 2));
  EXPECT_EQ((FARPROC)GetProcAddress(dll, "GetDllVersion"), byOrdinal(dll, 3));
  EXPECT_EQ((FARPROC)GetProcAddress(dll, "SetBreakFlag"), byOrdinal(dll, 4));
  EXPECT_EQ(byOrdinal(dll, 1), byOrdinal(dll, 3)) << "isEnvReady and GetDllVersion are one function";
  EXPECT_EQ(nullptr, byOrdinal(dll, 5));

  VersionFn version = entry<VersionFn>(dll, 3);
  ASSERT_NE(nullptr, version);
  EXPECT_EQ(0, version());

  SetBreakFlagFn setBreakFlag = entry<SetBreakFlagFn>(dll, 4);
  FileRecoverFn fileRecover = entry<FileRecoverFn>(dll, 2);
  ASSERT_NE(nullptr, setBreakFlag);
  ASSERT_NE(nullptr, fileRecover);

  pdxtest::ScratchDir dir;
  const std::string log = dir.file("host.log");
  volatile unsigned char flag = 0;
  setBreakFlag(&flag);
  pdxtest::Reports::clear();
  EXPECT_EQ(PDX_ERR_OPEN, fileRecover(dir.file("MISSING.DB").c_str(), dir.file("out").c_str(), 0,
                                      &pdxtest::Reports::status, &pdxtest::Reports::progress, 0, log.c_str()));
  EXPECT_TRUE(pdxtest::Reports::all().empty());
  EXPECT_NE(std::string::npos, pdxtest::readText(log).find(" ERROR ")) << pdxtest::readText(log);
  EXPECT_NE(std::string::npos, pdxtest::readText(log).find("| File open error ! \n"));

  setBreakFlag(nullptr);
  fileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);  // lets go of the log
  FreeLibrary(dll);
}

}  // namespace
