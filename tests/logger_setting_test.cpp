// A named setting read through the settings library beside the test programs: where its value
// comes from, that each question reads it afresh, and that a value that may have been cut, or
// no settings library at all, gives none.
#include <string>

#include <gtest/gtest.h>

#include "LoggerHooks.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

using pdxtest::ScratchDir;

class SettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdxtest::setEnv("QLCMN_TEMPLATETABLE", nullptr);
    pdxtest::setEnv("QLCMN_INI", scratch_.file("none.ini").c_str());
  }
  void TearDown() override {
    pdxtest::setEnv("QLCMN_TEMPLATETABLE", nullptr);
    pdxtest::setEnv("QLCMN_INI", nullptr);
  }
  void UseIni(const std::string &text) {
    pdxtest::writeText(scratch_.file("qlcmn.ini"), text);
    pdxtest::setEnv("QLCMN_INI", scratch_.file("qlcmn.ini").c_str());
  }
  // The value, or "<none>" when ReadSetting says there is none (and leaves value empty).
  static std::string Read(const char *key) {
    std::string value = "stale";
    if (!pdxlog::ReadSetting(key, value)) return value.empty() ? "<none>" : "<none, but value kept: " + value + ">";
    return value;
  }

  ScratchDir scratch_;
};

TEST_F(SettingTest, ComesFromTheEnvironmentThenTheProductSectionThenSettings) {
  struct Case {
    const char *environment;  // null: unset
    const char *ini;
    const char *expected;
  };
  const Case cases[] = {
      {nullptr, "", "<none>"},
      {"/data/EMPTY.DB", "", "/data/EMPTY.DB"},
      {" spaced.db", "", " spaced.db"},  // the environment's value as it stands
      {nullptr, "[Settings]\nTemplateTable=/s/A.DB\n", "/s/A.DB"},
      {nullptr, "[Settings]\nTemplateTable=/s/A.DB\n[Product14]\ntemplatetable = /p/B.DB\n", "/p/B.DB"},
      {nullptr, "[Product13]\nTemplateTable=/other/C.DB\n", "<none>"},
      {"/env/D.DB", "[Product14]\nTemplateTable=/p/B.DB\n", "/env/D.DB"},
      {"", "[Product14]\nTemplateTable=/p/B.DB\n", "/p/B.DB"},  // an empty value counts as none
      {nullptr, "[Product14]\nTemplateTable=\n", "<none>"},
  };
  for (const Case &c : cases) {
    UseIni(c.ini);
    pdxtest::setEnv("QLCMN_TEMPLATETABLE", c.environment);
    EXPECT_EQ(Read("TemplateTable"), c.expected) << (c.environment ? c.environment : "(unset)") << " / " << c.ini;
  }
}

TEST_F(SettingTest, IsReadAfreshAtEachQuestion) {
  pdxtest::setEnv("QLCMN_TEMPLATETABLE", "first.db");
  EXPECT_EQ(Read("TemplateTable"), "first.db");
  pdxtest::setEnv("QLCMN_TEMPLATETABLE", "second.db");
  EXPECT_EQ(Read("TemplateTable"), "second.db");
  pdxtest::setEnv("QLCMN_TEMPLATETABLE", nullptr);
  EXPECT_EQ(Read("TemplateTable"), "<none>");
}

TEST_F(SettingTest, AnyKeyIsAskedForByItsName) {
  UseIni("[Product14]\nTemplateTable=/t.db\nSomeOtherSetting=on\n");
  EXPECT_EQ(Read("SomeOtherSetting"), "on");
  EXPECT_EQ(Read("NoSuchSetting"), "<none>");
  EXPECT_EQ(Read(""), "<none>");
  EXPECT_EQ(Read(nullptr), "<none>");
}

// The longest value the environment gives comes whole; a longer value from the file, which the
// settings library cuts to the buffer, is no value rather than the name of another file.
TEST_F(SettingTest, ALongValueIsWholeOrNone) {
  const std::string longest(4095, 'a');
  pdxtest::setEnv("QLCMN_TEMPLATETABLE", longest.c_str());
  EXPECT_EQ(Read("TemplateTable"), longest);
  pdxtest::setEnv("QLCMN_TEMPLATETABLE", nullptr);
  UseIni("[Product14]\nTemplateTable=" + std::string(5000, 'b') + "\n");
  EXPECT_EQ(Read("TemplateTable"), "<none>");
}

TEST_F(SettingTest, NoneWithoutTheSettingsLibrary) {
  pdxtest::setEnv("QLCMN_TEMPLATETABLE", "/data/EMPTY.DB");
  const char *previous = pdxlog::SetSettingsLibrary("no_such_settings_library.dll");
  const std::string value = Read("TemplateTable");
  pdxlog::SetSettingsLibrary(previous);
  EXPECT_EQ(value, "<none>");
}

}  // namespace
