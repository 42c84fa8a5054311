// The settings library, loaded by name as the logger loads it: where a value comes from and in
// which order the places are asked.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "TestSupport.h"
#include "platform.h"

using pdxtest::ScratchDir;

namespace {

typedef void(__cdecl *InitializeFn)(int);
typedef void(__cdecl *ReadProfileStringFn)(const char *, const char *, const char *, char *, int, int);

template <typename Fn>
Fn EntryPoint(HMODULE library, const char *name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, name)));
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    pdxtest::setEnv("QLCMN_LOGLEVEL", nullptr);
    pdxtest::setEnv("QLCMN_INI", nullptr);
    Load("qlcmn.dll");
  }
  void TearDown() override {
    pdxtest::setEnv("QLCMN_LOGLEVEL", nullptr);
    pdxtest::setEnv("QLCMN_INI", nullptr);
    if (lib_) FreeLibrary(lib_);
  }
  void Load(const std::string &name) {
    if (lib_) FreeLibrary(lib_);
    lib_ = LoadLibraryA(name.c_str());
    ASSERT_NE(nullptr, lib_) << name;
    init_ = EntryPoint<InitializeFn>(lib_, "Initialize");
    read_ = EntryPoint<ReadProfileStringFn>(lib_, "ReadProfileString");
    ASSERT_NE(nullptr, init_);
    ASSERT_NE(nullptr, read_);
  }
  // Asks as the logger asks: empty section, empty default, a zero-filled 256-byte buffer.
  std::string LogLevel(int product = 270, int size = 256) {
    init_(product);
    char buf[256];
    memset(buf, 0, sizeof buf);
    read_("", "LogLevel", "", buf, size, 0);
    return std::string(buf, strnlen(buf, sizeof buf));
  }

  HMODULE lib_ = nullptr;
  InitializeFn init_ = nullptr;
  ReadProfileStringFn read_ = nullptr;
};

const char kIni[] =
    "; settings of the product family\n"
    "[Settings]\n"
    "LogLevel = debug\n"
    "\n"
    "[product14]\n"
    "  loglevel=  ERROR  \r\n"
    "[Product15]\n"
    "LogLevel=\n"
    "[Product16]\n"
    "LogLevel=\" debug\"\n"
    "[Custom]\n"
    "LogLevel=assert\n";

TEST_F(Settings, ValueFromTheSettingsFile) {
  ScratchDir dir;
  const std::string ini = dir.file("qlcmn.ini");
  pdxtest::writeText(ini, kIni);
  pdxtest::setEnv("QLCMN_INI", ini.c_str());
  struct Case {
    int product;
    const char *expected;
  };
  const Case cases[] = {
      {270, "ERROR"},    // [Product14]: names without case, blanks trimmed
      {271, "debug"},    // empty in [Product15]: falls back to [Settings]
      {272, " debug"},   // quotes keep the blank
      {300, "debug"},    // no [Product44]
      {100, "debug"},    // no product at all
  };
  for (const Case &c : cases) EXPECT_EQ(c.expected, LogLevel(c.product)) << c.product;

  char buf[64];
  read_("Custom", "LogLevel", "", buf, sizeof buf, 0);
  EXPECT_STREQ("assert", buf);
  read_("Custom", "Other", "fallback", buf, sizeof buf, 0);
  EXPECT_STREQ("fallback", buf);
  EXPECT_EQ("ERR", LogLevel(270, 4));  // cut to size - 1
}

TEST_F(Settings, EnvironmentComesFirstAndIsTakenAsItStands) {
  ScratchDir dir;
  const std::string ini = dir.file("qlcmn.ini");
  pdxtest::writeText(ini, kIni);
  pdxtest::setEnv("QLCMN_INI", ini.c_str());
  for (const char *value : {"Info", " debug", "assert "}) {
    pdxtest::setEnv("QLCMN_LOGLEVEL", value);
    EXPECT_EQ(value, LogLevel()) << value;
  }
  pdxtest::setEnv("QLCMN_LOGLEVEL", "");
  EXPECT_EQ("ERROR", LogLevel());  // an empty value counts as none
}

TEST_F(Settings, DefaultWhenNothingIsSet) {
  ScratchDir dir;
  pdxtest::setEnv("QLCMN_INI", dir.file("missing.ini").c_str());
  EXPECT_EQ("", LogLevel());
  char buf[16];
  read_("", "LogLevel", "all", buf, sizeof buf, 0);
  EXPECT_STREQ("all", buf);
  read_("", "LogLevel", nullptr, buf, sizeof buf, 0);
  EXPECT_STREQ("", buf);
  read_("", nullptr, "x", buf, sizeof buf, 0);
  EXPECT_STREQ("x", buf);
  read_("", "LogLevel", "x", nullptr, 0, 0);  // no buffer: nothing written, no crash
}

// Without QLCMN_INI the file is the one beside the library: load a copy of the library from a
// folder of our own, with a settings file beside it.
TEST_F(Settings, SettingsFileBesideTheLibrary) {
  char built[4096];
  const DWORD n = GetModuleFileNameA(lib_, built, sizeof built);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof built);
  const std::string builtPath(built, n);
  const size_t cut = builtPath.find_last_of("/\\");
  const std::string fileName = cut == std::string::npos ? builtPath : builtPath.substr(cut + 1);
  FreeLibrary(lib_);
  lib_ = nullptr;

  ScratchDir dir;
  pdxtest::writeFile(dir.file(fileName), pdxtest::readFile(builtPath));
  pdxtest::writeText(dir.file("qlcmn.ini"), "\xEF\xBB\xBF[Product14]\r\nLogLevel=info\r\n");  // as Notepad saves it
  Load(dir.file("qlcmn.dll"));
  EXPECT_EQ("info", LogLevel());
  FreeLibrary(lib_);
  lib_ = nullptr;
}

}  // namespace
