// The file properties of what ships on Windows, read as Windows shows them (File Explorer's
// Details tab, installers): through GetFileVersionInfoA and VerQueryValueA of version.dll, which
// only this test links. Each of the three binaries beside the test carries the project version,
// numeric and as text, its own description, the product name and its own file name, and states
// no company or copyright. Built for Windows only.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef PDX_VERSION
#error "PDX_VERSION (the project version) is set by tests/CMakeLists.txt"
#endif

namespace {

struct Shipped {
  const char *file;
  const char *internalName;
  DWORD fileType;
  const char *description;
};

const Shipped kShipped[] = {
    {"pdxdll.dll", "pdxdll", VFT_DLL, "Paradox table repair library"},
    {"qlcmn.dll", "qlcmn", VFT_DLL, "Settings library of the Paradox table repair"},
    {"pdxrecover.exe", "pdxrecover", VFT_APP, "Command-line host of the Paradox table repair"},
};

// The folder of this program, where the build puts the binaries too.
std::string besideMe(const char *name) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1) + name;
}

// The project version "1.0.0" as the resource's two numbers: 1.0 and 0.0.
void versionNumbers(DWORD &ms, DWORD &ls) {
  unsigned part[4] = {0, 0, 0, 0};
  sscanf(PDX_VERSION, "%u.%u.%u.%u", &part[0], &part[1], &part[2], &part[3]);
  ms = MAKELONG(part[1], part[0]);
  ls = MAKELONG(part[3], part[2]);
}

// A string of the first language the resource lists, or null when it has none of that name.
const char *stringValue(std::vector<char> &info, const char *name) {
  struct Translation {
    WORD language;
    WORD codePage;
  } *translation = nullptr;
  UINT size = 0;
  if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", (LPVOID *)&translation, &size) ||
      size < sizeof *translation)
    return nullptr;
  char query[128];
  snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->codePage, name);
  char *value = nullptr;
  if (!VerQueryValueA(info.data(), query, (LPVOID *)&value, &size) || value == nullptr) return nullptr;
  return value;
}

// One binary's resource (a failed ASSERT ends this binary's checks only).
void checkResource(const Shipped &s) {
  DWORD wantMs = 0, wantLs = 0;
  versionNumbers(wantMs, wantLs);
  const std::string path = besideMe(s.file);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  ASSERT_NE(0u, size) << path << " has no version resource (error " << GetLastError() << ")";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (LPVOID *)&fixed, &fixedSize));
  ASSERT_GE(fixedSize, sizeof *fixed);
  EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
  EXPECT_EQ(wantMs, fixed->dwFileVersionMS);
  EXPECT_EQ(wantLs, fixed->dwFileVersionLS);
  EXPECT_EQ(wantMs, fixed->dwProductVersionMS);
  EXPECT_EQ(wantLs, fixed->dwProductVersionLS);
  EXPECT_EQ(s.fileType, fixed->dwFileType);
  EXPECT_EQ(0u, fixed->dwFileFlags & fixed->dwFileFlagsMask) << "no debug, pre-release or patched flag";

  const struct {
    const char *name;
    const char *want;
  } strings[] = {
      {"FileDescription", s.description},
      {"FileVersion", PDX_VERSION},
      {"ProductVersion", PDX_VERSION},
      {"ProductName", "pdxrecover"},
      {"OriginalFilename", s.file},
      {"InternalName", s.internalName},
  };
  for (const auto &str : strings) {
    const char *value = stringValue(info, str.name);
    if (value == nullptr)
      ADD_FAILURE() << "no " << str.name;
    else
      EXPECT_STREQ(str.want, value) << str.name;
  }
  // The project names no company and states no copyright: the resource claims none.
  EXPECT_EQ(nullptr, stringValue(info, "CompanyName"));
  EXPECT_EQ(nullptr, stringValue(info, "LegalCopyright"));
}

TEST(VersionResource, EachShippedBinaryCarriesTheProjectVersionAndItsDescription) {
  for (const Shipped &s : kShipped) {
    SCOPED_TRACE(s.file);
    checkResource(s);
  }
}

}  // namespace
