// Linux-only behaviour of the registry stand-ins: the settings file that serves
// HKEY_CURRENT_USER, where it is looked for, how it is read, and how a damaged or hostile file
// only hides values. (The Win32 contract itself is tested on both platforms in
// settings_registry_test.cpp.)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "UserSettings.h"
#include "platform.h"

namespace {

using pdxtest::ScratchDir;

// Each test gets its own configuration and home folder inside a scratch folder, and the fixture
// points XDG_CONFIG_HOME and HOME at them so that the user's real settings stay out of play. Most
// tests write the text of registry.ini under fileIn() and read a value back through lookUp(),
// which opens the key, queries it and closes it again. The file is rewritten between lookups in
// one process, so a new open must see what the file holds at that moment. The environment is
// shared by the whole process, which is why TearDown() puts both variables back.
const char kKey[] = "Software\\Kestrova\\Marrowin";
// Must name the same key as kKey, since the cases write values below this header and then look
// them up through kKey.
const std::string kSection = "[Software\\Kestrova\\Marrowin]\n";

class PosixSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the assertions below, because TearDown() still runs after a fatal failure here
    // and indexes both entries. The text is copied, as setenv may invalidate what getenv returned,
    // and the flag keeps an unset variable apart from an empty one.
    for (const char *name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char *v = getenv(name);
      saved_.push_back(v != nullptr ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string()));
    }
    ASSERT_EQ(0, mkdir(config().c_str(), 0700));
    ASSERT_EQ(0, mkdir(home().c_str(), 0700));
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    setenv("HOME", home().c_str(), 1);
  }
  void TearDown() override {
    // Same order as in SetUp(), since saved_ holds the values by position and not by name.
    const char *names[] = {"XDG_CONFIG_HOME", "HOME"};
    for (size_t i = 0; i < 2; ++i) {
      if (saved_[i].first)
        setenv(names[i], saved_[i].second.c_str(), 1);
      else
        unsetenv(names[i]);
    }
  }

  std::string config() const { return dir_.file("config"); }
  std::string home() const { return dir_.file("home"); }
  // The settings file below a configuration folder, made with its folder.
  static std::string fileIn(const std::string &configFolder) {
    // The result is ignored so that the call can be repeated for a folder that exists already.
    // Only this last level is made, so configFolder itself must exist; the file is left for the
    // caller to write.
    mkdir((configFolder + "/pdxrecover").c_str(), 0700);
    return configFolder + "/pdxrecover/registry.ini";
  }

  // The library's reading of one value; the code of the open when it fails, else of the query.
  static LONG lookUp(const char *key, const char *name, std::string &text, DWORD &size) {
    HKEY opened = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &opened);
    // Nothing is open yet, so there is nothing to close; text and size keep what the caller passed
    // in, which is why the table tests declare fresh ones for each case.
    if (rc != ERROR_SUCCESS) return rc;
    char buf[260];
    DWORD type = 0;
    // Goes in as the room in buf and comes back as the bytes of the value with its terminator,
    // also when the value does not fit.
    size = sizeof buf;
    rc = RegQueryValueExA(opened, name, nullptr, &type, (LPBYTE)buf, &size);
    text = rc == ERROR_SUCCESS ? std::string(buf) : std::string();
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(opened));
    return rc;
  }

  ScratchDir dir_;
  std::vector<std::pair<bool, std::string>> saved_;
};

TEST_F(PosixSettings, HowTheFileIsRead) {
  // Blanks make the length itself the deciding factor: trimmed, they would leave an empty first
  // OutDbPath or a valid section header, and those cases would give other results.
  const std::string longLine(100000, ' ');
  // 4095 characters, far more than the 260 bytes lookUp() offers, yet still short enough to count
  // as a normal line.
  const std::string longPath = "/" + std::string(4094, 'p');
  struct Case {
    const char *what;
    std::string text;  // empty: no file
    LONG expected;     // of the open when it fails, else of the query
    std::string value;
  };
  const Case cases[] = {
      {"no file", "", ERROR_FILE_NOT_FOUND, ""},
      {"plain", kSection + "OutDbPath=/data/out/\n", ERROR_SUCCESS, "/data/out/"},
      {"byte order mark, comments, blanks, case, CRLF, trailing backslash",
       "\xEF\xBB\xBF; comment\r\n# comment\r\n  [ software\\KESTROVA\\marrowin\\ ]  \r\n\t outdbpath \t=  /a b/  \r\n",
       ERROR_SUCCESS, "/a b/"},
      {"quoted", kSection + "OutDbPath=\" /quoted/ \"\n", ERROR_SUCCESS, " /quoted/ "},
      {"first of two", kSection + "OutDbPath=/first/\noutdbpath=/second/\n", ERROR_SUCCESS, "/first/"},
      {"'=' in the value, no final newline", kSection + "OutDbPath=C:\\a=b\\", ERROR_SUCCESS, "C:\\a=b\\"},
      {"empty value", kSection + "OutDbPath=\n", ERROR_SUCCESS, ""},
      {"missing section", "[Software\\Kestrova\\Other]\nOutDbPath=/x/\n", ERROR_FILE_NOT_FOUND, ""},
      {"missing value", kSection + "Other=/x/\n", ERROR_FILE_NOT_FOUND, ""},
      {"value before any section", "OutDbPath=/x/\n" + kSection, ERROR_FILE_NOT_FOUND, ""},
      {"value of another section", kSection + "[Software]\nOutDbPath=/x/\n", ERROR_FILE_NOT_FOUND, ""},
      {"a long path is read whole", kSection + "OutDbPath=" + longPath + "\n", ERROR_MORE_DATA, ""},
      // Damage hides what it touches, and no more.
      {"overlong line skipped", kSection + "OutDbPath=" + longLine + "\nOutDbPath=/after/\n", ERROR_SUCCESS,
       "/after/"},
      {"overlong section line ends the section", kSection + "[" + longLine + "]\nOutDbPath=/x/\n",
       ERROR_FILE_NOT_FOUND, ""},
      {"overlong section line is no section", "[Software\\Kestrova\\Marrowin]" + longLine + "\nOutDbPath=/x/\n",
       ERROR_FILE_NOT_FOUND, ""},
      {"unclosed section line ends the section", kSection + "[Software\\Other\nOutDbPath=/x/\n",
       ERROR_FILE_NOT_FOUND, ""},
      {"zero byte", kSection + std::string("OutDbPath=/a\0b/\n", 16), ERROR_FILE_NOT_FOUND, ""},
      {"garbage", kSection + "\x01\xff\xfe\n[\n]\n==\n=x\n[]\n\x80OutDbPath\n", ERROR_FILE_NOT_FOUND, ""},
  };
  const std::string file = fileIn(config());
  for (const Case &c : cases) {
    // Removes the previous case's file, so that the case with empty text really runs without one;
    // a failed unlink does no harm.
    unlink(file.c_str());
    if (!c.text.empty()) pdxtest::writeText(file, c.text);
    std::string text;
    DWORD size = 0;
    EXPECT_EQ(c.expected, lookUp(kKey, "OutDbPath", text, size)) << c.what;
    EXPECT_EQ(c.value, text) << c.what;
    if (c.expected == ERROR_MORE_DATA) {
      // The query reports the full need although it returns no text: 4095 characters and the
      // terminator make 4096. A reader that cut the line short would report less.
      EXPECT_EQ(longPath.size() + 1, size) << c.what;
    }
  }
}

TEST_F(PosixSettings, OnlyTheWholeLinesOfTheFirstMegabyteOfARegularFileAreRead) {
  const std::string file = fileIn(config());
  // The limit falls inside the value, after "OutDbPath=/st".
  std::string big = kSection + "A=1\n";
  while (big.size() < (1u << 20) - 100) big += "; padding\n";
  // Brings big to exactly 13 bytes below 1 MiB, and "OutDbPath=/st" is 13 characters long. The
  // loop stops 91 to 100 bytes short of the limit, so the count of 'p' is 76 to 85 and cannot wrap
  // below zero.
  big += ";" + std::string((1u << 20) - 13 - big.size() - 2, 'p') + "\n";
  pdxtest::writeText(file, big + "OutDbPath=/straddles/\n");
  std::string text;
  DWORD size = 0;
  // The cut line is dropped whole; otherwise the lookup would succeed with "/st".
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, lookUp(kKey, "OutDbPath", text, size));
  // The lines before the limit still count, so an oversized file is not refused as a whole.
  EXPECT_EQ(ERROR_SUCCESS, lookUp(kKey, "A", text, size));

  // A FIFO or a folder in the file's place is no file: nothing waits for a writer.
  unlink(file.c_str());
  // A plain blocking open for reading would hang here until some writer came, and the test with
  // it.
  ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, lookUp(kKey, "OutDbPath", text, size));
  unlink(file.c_str());
  ASSERT_EQ(0, mkdir(file.c_str(), 0700));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, lookUp(kKey, "OutDbPath", text, size));
}

TEST_F(PosixSettings, TheFileIsInXdgConfigHomeElseInHome) {
  pdxtest::writeText(fileIn(config()), kSection + "OutDbPath=xdg\n");
  // Made by hand because fileIn() creates only the folder below it. Both files exist throughout,
  // so the value read tells which one was chosen.
  ASSERT_EQ(0, mkdir((home() + "/.config").c_str(), 0700));
  pdxtest::writeText(fileIn(home() + "/.config"), kSection + "OutDbPath=home\n");
  struct Case {
    const char *xdg;  // null: unset
    bool withHome;
    LONG expected;
    const char *value;
  };
  const std::string xdg = config();
  // An empty or relative XDG_CONFIG_HOME counts as unset and falls back to HOME; with neither
  // variable there is no file, and the open fails.
  const Case cases[] = {
      {xdg.c_str(), true, ERROR_SUCCESS, "xdg"},      {nullptr, true, ERROR_SUCCESS, "home"},
      {"", true, ERROR_SUCCESS, "home"},              {"relative/config", true, ERROR_SUCCESS, "home"},
      {nullptr, false, ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case &c : cases) {
    if (c.xdg != nullptr)
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    if (c.withHome)
      setenv("HOME", home().c_str(), 1);
    else
      unsetenv("HOME");
    std::string text;
    DWORD size = 0;
    EXPECT_EQ(c.expected, lookUp(kKey, "OutDbPath", text, size)) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(c.value, text) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST_F(PosixSettings, KeysArgumentsAndCodes) {
  pdxtest::writeText(fileIn(config()), kSection + "OutDbPath=/x/\n");
  // A marker for the last line of the test: these functions report through their return value and
  // must leave the thread's last error alone.
  SetLastError(1234);
  HKEY key = nullptr;
  // A valid address that was never handed out as a key, so the calls must recognise their own
  // handles rather than just test for null.
  HKEY bogus = reinterpret_cast<HKEY>(&key);
  DWORD size = 10;
  char buf[10];
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key));
  EXPECT_EQ(nullptr, key);
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExA(bogus, "", 0, KEY_QUERY_VALUE, &key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(bogus, "OutDbPath", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(bogus));
  // Closing the predefined root succeeds and has no effect, as the open further down shows by
  // using it again.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, nullptr));

  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key));
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "OutDbPath", &reserved, nullptr, (LPBYTE)buf, &size));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "OutDbPath", nullptr, nullptr, (LPBYTE)buf, nullptr));
  // An empty and a null name both ask for the key's default value, which this file does not set.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "", nullptr, nullptr, (LPBYTE)buf, &size));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, nullptr, nullptr, nullptr, (LPBYTE)buf, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));  // closed already
  // The variable still holds the old handle value after the close, and it must be refused just
  // like the bogus one.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(key, "OutDbPath", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(1234u, GetLastError());
}

// The tests' helper edits the file in place: the value's line changes, other lines stay.
TEST_F(PosixSettings, TheHelperKeepsWhatElseTheFileHolds) {
  const std::string file = fileIn(config());
  // The same value name stands in two sections, and the target section is in lower case, so the
  // helper must match without regard to case and still change only the right one.
  pdxtest::writeText(file, "; mine\n[Software\\Other]\nOutDbPath=/other/\n[software\\kestrova\\marrowin]\noutdbpath=/old/\n");
  ASSERT_TRUE(pdxtest::setUserRegistryValue(kKey, "OutDbPath", "/new/"));
  // The value line takes the spelling passed to the helper, while the section header keeps its
  // own.
  EXPECT_EQ("; mine\n[Software\\Other]\nOutDbPath=/other/\n[software\\kestrova\\marrowin]\nOutDbPath=/new/\n",
            pdxtest::readText(file));
  ASSERT_TRUE(pdxtest::removeUserRegistryValue(kKey, "OutDbPath"));
  EXPECT_EQ("; mine\n[Software\\Other]\nOutDbPath=/other/\n[software\\kestrova\\marrowin]\n", pdxtest::readText(file));
  // No such section exists yet, so the helper has to add one; the lookups below check that the
  // library can read it and that the other section survived.
  ASSERT_TRUE(pdxtest::setUserRegistryValue("Software\\New", "A", "1"));
  std::string text;
  DWORD size = 0;
  EXPECT_EQ(ERROR_SUCCESS, lookUp("Software\\New", "A", text, size));
  EXPECT_EQ("1", text);
  EXPECT_EQ(ERROR_SUCCESS, lookUp("Software\\Other", "OutDbPath", text, size));
  EXPECT_EQ("/other/", text);
}

}  // namespace
