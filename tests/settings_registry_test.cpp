// The current user's registry values as the library reads them (RegOpenKeyExA,
// RegQueryValueExA, RegCloseKey), set and removed with the tests' helper. On Windows that is the
// registry; on Linux the user's settings file, here in a scratch folder named by XDG_CONFIG_HOME
// (which Windows does not look at). The same cases hold on both.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "TestSupport.h"
#include "UserSettings.h"
#include "platform.h"

namespace {

using pdxtest::ScratchDir;

const char kKey[] = "Software\\Kestrova\\PdxTests\\SettingsRegistry";

class SettingsRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    char saved[4096];
    const DWORD n = GetEnvironmentVariableA("XDG_CONFIG_HOME", saved, sizeof saved);
    hadConfig_ = n > 0 && n < sizeof saved;
    if (hadConfig_) savedConfig_ = saved;
    pdxtest::setEnv("XDG_CONFIG_HOME", config_.path().c_str());
    for (const char *name : kNames) ASSERT_TRUE(pdxtest::removeUserRegistryValue(kKey, name));
  }
  void TearDown() override {
    for (const char *name : kNames) EXPECT_TRUE(pdxtest::removeUserRegistryValue(kKey, name));
    pdxtest::setEnv("XDG_CONFIG_HOME", hadConfig_ ? savedConfig_.c_str() : nullptr);
  }

  // The library's reading: the key opened for querying, the value read into 260 bytes.
  static LONG read(const char *key, const char *name, std::string &text, DWORD &type, DWORD &size) {
    HKEY opened = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &opened);
    if (rc != ERROR_SUCCESS) return rc;
    char buf[260];
    memset(buf, 0x55, sizeof buf);
    size = sizeof buf;
    rc = RegQueryValueExA(opened, name, nullptr, &type, (LPBYTE)buf, &size);
    if (rc == ERROR_SUCCESS) text.assign(buf, strnlen(buf, sizeof buf));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(opened));
    return rc;
  }

  static constexpr const char *kNames[] = {"OutDbPath", "Other"};
  ScratchDir config_;
  std::string savedConfig_;
  bool hadConfig_ = false;
};

TEST_F(SettingsRegistry, AValueSetIsReadBackAsTheLibraryReadsIt) {
  ASSERT_TRUE(pdxtest::setUserRegistryValue(kKey, "OutDbPath", "D:\\Tables\\"));
  ASSERT_TRUE(pdxtest::setUserRegistryValue(kKey, "Other", " two  blanks "));
  std::string text;
  DWORD type = 0, size = 0;
  ASSERT_EQ(ERROR_SUCCESS, read(kKey, "OutDbPath", text, type, size));
  EXPECT_EQ("D:\\Tables\\", text);
  EXPECT_EQ((DWORD)REG_SZ, type);
  EXPECT_EQ(11u, size);  // with the terminating zero
  ASSERT_EQ(ERROR_SUCCESS, read(kKey, "Other", text, type, size));
  EXPECT_EQ(" two  blanks ", text);

  // Key and value names compare without case.
  ASSERT_EQ(ERROR_SUCCESS, read("SOFTWARE\\kestrova\\PdxTests\\settingsREGISTRY", "outdbPATH", text, type, size));
  EXPECT_EQ("D:\\Tables\\", text);

  // A value set again is changed; one removed is missing, and its key stays.
  ASSERT_TRUE(pdxtest::setUserRegistryValue(kKey, "OutDbPath", "/srv/tables/"));
  ASSERT_EQ(ERROR_SUCCESS, read(kKey, "OutDbPath", text, type, size));
  EXPECT_EQ("/srv/tables/", text);
  ASSERT_TRUE(pdxtest::removeUserRegistryValue(kKey, "OutDbPath"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, read(kKey, "OutDbPath", text, type, size));
  EXPECT_EQ(ERROR_SUCCESS, read(kKey, "Other", text, type, size));
}

TEST_F(SettingsRegistry, MissingKeys) {
  ASSERT_TRUE(pdxtest::setUserRegistryValue(kKey, "OutDbPath", "x"));
  struct Case {
    const char *key;
    LONG expected;
  };
  const Case cases[] = {
      {"Software\\Kestrova\\PdxTests\\NoSuchKey", ERROR_FILE_NOT_FOUND},
      {"Software\\Kestrova\\PdxTests\\SettingsRegistry\\Below", ERROR_FILE_NOT_FOUND},
      {"Software\\Kestrova\\PdxTests\\Settings", ERROR_FILE_NOT_FOUND},  // a prefix of a name is not a key
      {"Software\\Kestrova\\PdxTests", ERROR_SUCCESS},                   // the keys above it exist
  };
  for (const Case &c : cases) {
    HKEY opened = reinterpret_cast<HKEY>(&opened);
    EXPECT_EQ(c.expected, RegOpenKeyExA(HKEY_CURRENT_USER, c.key, 0, KEY_QUERY_VALUE, &opened)) << c.key;
    if (c.expected == ERROR_SUCCESS) {
      EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(opened));
    } else {
      EXPECT_EQ(nullptr, opened) << c.key;
    }
  }

  // A key opened below an open key.
  HKEY parent = nullptr, child = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestrova", 0, KEY_QUERY_VALUE, &parent));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(parent, "PdxTests\\SettingsRegistry", 0, KEY_QUERY_VALUE, &child));
  DWORD size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(child, "OutDbPath", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(2u, size);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(parent));
}

// The size asked with no buffer, and buffers around the size the value needs.
TEST_F(SettingsRegistry, SizesAndBuffersTooSmall) {
  const std::string value(259, 'v');  // with its zero, exactly the library's 260 bytes
  ASSERT_TRUE(pdxtest::setUserRegistryValue(kKey, "OutDbPath", value));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key));

  DWORD type = 0, size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "OutDbPath", nullptr, &type, nullptr, &size));
  EXPECT_EQ(260u, size);
  EXPECT_EQ((DWORD)REG_SZ, type);
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "OutDbPath", nullptr, nullptr, nullptr, nullptr));

  char buf[300];
  for (DWORD given : {0u, 1u, 259u}) {
    memset(buf, 'b', sizeof buf);
    size = given;
    type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "OutDbPath", nullptr, &type, (LPBYTE)buf, &size)) << given;
    EXPECT_EQ(260u, size) << given;
    EXPECT_EQ((DWORD)REG_SZ, type) << given;
  }
  for (DWORD given : {260u, 300u}) {
    memset(buf, 'b', sizeof buf);
    size = given;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "OutDbPath", nullptr, &type, (LPBYTE)buf, &size)) << given;
    EXPECT_EQ(260u, size) << given;
    EXPECT_EQ(value, std::string(buf)) << given;
  }

  // A missing value leaves the size as it was.
  size = 77;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Missing", nullptr, &type, (LPBYTE)buf, &size));
  EXPECT_EQ(77u, size);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

}  // namespace
