// What the command-line host asks of its platform beyond the console, on either system: the
// partial files that a stop at once names, and the names of the lock files beside a table.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostPlatform.h"
#include "LockFiles.h"
#include "TestSupport.h"

namespace {

void collect(const char *path, void *context) { static_cast<std::vector<std::string> *>(context)->push_back(path); }

// The partial files of this process's repair of T.DB, in its dated folder and in lost/; not the
// folder's empty mark, nor another process's files, nor those of another table's folder.
TEST(HostPlatform, APartialFileLeftIsFoundForAStopAtOnce) {
  pdxtest::ScratchDir dir;
  const std::string dated = dir.file("Recovered T.DB 2-Jan-27 10.15.42");
  const std::string other = dir.file("Recovered U.DB 2-Jan-27 10.15.42");
  for (const std::string &folder : {dated, dated + pdxtest::sep() + "lost", other}) {
    std::string reason;
    ASSERT_TRUE(host::MakeNewFolder(folder, reason)) << reason;
  }
  const std::string s(1, pdxtest::sep());
  for (const std::string &file : {dated + s + ".T.DB.123.partial", dated + s + "..123.partial", dated + s + ".T.DB.1234.partial",
                                  dated + s + ".T.DB.456.partial", dated + s + "T.DB", dated + s + "lost" + s + ".T.DB.123.partial",
                                  other + s + ".U.DB.123.partial"})
    pdxtest::writeFile(file, pdxtest::Bytes(3, 0));
  std::vector<std::string> found;
  host::EachPartialNow(dir.path().c_str(), "Recovered T.DB ", ".123.partial", &collect, &found);
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {dated + s + ".T.DB.123.partial", dated + s + "lost" + s + ".T.DB.123.partial"};
  EXPECT_EQ(found, expected);
}

TEST(HostPlatform, LockFileNames) {
  struct Case {
    const char *file;
    bool lock;
  };
  const Case cases[] = {{"PARADOX.LCK", true}, {"paradox.lck", true}, {"PDOXUSRS.NET", true}, {"Pdoxusrs.Lck", true},
                        {"ORDERS.LCK", true},  {"orders.lck", true},  {"OTHER.LCK", false},  {"ORDERS.DB", false},
                        {"PARADOX.NET", false}, {"ORDERS.LCK.bak", false}};
  for (const Case &c : cases) EXPECT_EQ(locks::isLockFileName(c.file, "Orders.db"), c.lock) << c.file;
}

// A lock file no program holds is free; a missing one cannot be told.
TEST(HostPlatform, ALockFileNobodyHoldsIsFree) {
  pdxtest::ScratchDir dir;
  pdxtest::writeFile(dir.file("PARADOX.LCK"), pdxtest::Bytes(16, 0));
  std::string detail;
  EXPECT_EQ(host::LockFileState(dir.file("PARADOX.LCK"), detail), host::LockState::Free) << detail;
  EXPECT_EQ(host::LockFileState(dir.file("MISSING.LCK"), detail), host::LockState::Unknown);
  EXPECT_FALSE(detail.empty());
}

// Field names of a table in code page 1251 shown on a UTF-8 terminal, and on one of a code page
// that has no Cyrillic letters.
TEST(HostPlatform, TableTextInTheTerminalsCodePage) {
  const std::string name = "\xCF\xF0\xE8\xE7 #";  // "Приз #" in code page 1251
  EXPECT_EQ(host::ConvertText(name, 1251, 65001), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB7 #");
  EXPECT_EQ(host::ConvertText(name, 1251, 1252), "???? #");
  EXPECT_EQ(host::ConvertText("\x8E" "dem", 437, 65001), "\xC3\x84" "dem");  // "Ädem" of code page 437
  EXPECT_EQ(host::ConvertText("plain", 1251, 1251), "plain");
}

}  // namespace
