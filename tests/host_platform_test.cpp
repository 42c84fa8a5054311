// What the command-line host asks of its platform beyond the console, on either system: the
// partial files that a stop at once names, and the names of the lock files beside a table.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostPlatform.h"
#include "LockFiles.h"
#include "Placement.h"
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

namespace {

std::string readText(const std::string &path) {
  const pdxtest::Bytes bytes = pdxtest::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void put(const std::string &path, const std::string &text) { pdxtest::writeFile(path, pdxtest::Bytes(text.begin(), text.end())); }

// A table's folder (T.DB and T.VAL of the source, another table's U.DB) and a staging folder
// with the repaired T.DB and T.PX and lost/T.DB.
struct SwapFolders {
  pdxtest::ScratchDir dir;
  std::string folder = dir.file("data"), staging, backup;
  std::string in(const std::string &name) const { return folder + pdxtest::sep() + name; }
  std::string staged(const std::string &name) const { return staging + pdxtest::sep() + name; }
  SwapFolders() {
    staging = in(".staging");
    backup = in("Backup T.DB 2-Jan-27 10.15.42");
    std::string reason;
    host::MakeNewFolder(folder, reason);
    host::MakeNewFolder(staging, reason);
    host::MakeNewFolder(staged("lost"), reason);
    put(in("T.DB"), "source table");
    put(in("T.VAL"), "source checks");
    put(in("U.DB"), "another table");
    put(staged("T.DB"), "repaired table");
    put(staged("T.PX"), "repaired index");
    put(staged("lost") + pdxtest::sep() + "T.DB", "set aside");
  }
};

// The swap puts the repaired set in place, keeps the source's in the backup folder with the rest
// of what the repair wrote, and is undone byte for byte.
TEST(HostPlacement, ASwapAndItsUndo) {
  SwapFolders f;
  std::string why, message;
  ASSERT_TRUE(placement::swapIn(f.folder, {"T.DB"}, f.staging, f.backup, why)) << why;
  EXPECT_EQ(readText(f.in("T.DB")), "repaired table");
  EXPECT_EQ(readText(f.in("T.PX")), "repaired index");
  EXPECT_EQ(readText(f.in("U.DB")), "another table");
  EXPECT_FALSE(host::IsPlainFile(f.in("T.VAL")));
  const std::string s(1, pdxtest::sep());
  EXPECT_EQ(readText(f.backup + s + "T.DB"), "source table");
  EXPECT_EQ(readText(f.backup + s + "T.VAL"), "source checks");
  EXPECT_EQ(readText(f.backup + s + "lost" + s + "T.DB"), "set aside");
  EXPECT_FALSE(host::IsFolder(f.staging));
  ASSERT_EQ(placement::undo(f.backup, message), 0) << message;
  EXPECT_EQ(readText(f.in("T.DB")), "source table");
  EXPECT_EQ(readText(f.in("T.VAL")), "source checks");
  EXPECT_FALSE(host::IsPlainFile(f.in("T.PX")));
  EXPECT_EQ(readText(f.backup + s + "repaired" + s + "T.PX"), "repaired index");
}

// A move that fails midway (a folder stands where the repaired index would go) takes back every
// move before it: the source is as it was, and no backup folder is left.
TEST(HostPlacement, ASwapThatFailsLeavesTheSourceAsItWas) {
  SwapFolders f;
  std::string why, reason;
  ASSERT_TRUE(host::MakeNewFolder(f.in("T.PX"), reason)) << reason;
  EXPECT_FALSE(placement::swapIn(f.folder, {"T.DB"}, f.staging, f.backup, why));
  EXPECT_NE(why.find("T.PX"), std::string::npos) << why;
  EXPECT_EQ(readText(f.in("T.DB")), "source table");
  EXPECT_EQ(readText(f.in("T.VAL")), "source checks");
  EXPECT_EQ(readText(f.staged("T.DB")), "repaired table");
  EXPECT_FALSE(host::IsFolder(f.backup));
  std::string message;
  EXPECT_EQ(placement::undo(f.in("U.DB"), message), 9);
}

}  // namespace
