// Which files belong to a table's set (and so never take a log), the temporary names of results
// and the names of dated subfolders read back, and the platform calls that give a result its name.
#include <stdint.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PdxOutputNames.h"
#include "PdxOutputSet.h"
#include "PdxSiblingFile.h"
#include "TestSupport.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

TEST(TableSet, FilesOfTheSetAreToldFromOthers) {
  pdxtest::ScratchDir dir;
  const std::string source = dir.file("Orders.DB");
  pdxtest::writeText(source, "table");
  // The folder has to exist for the last case, whose path goes into "other" and back out through
  // "..".
  CreateDirectoryA(dir.file("other").c_str(), nullptr);
  // Only the table itself is on disk, so the other files are judged by folder, base name without
  // regard to case, and extension. After X or Y exactly two characters are expected: X02 and YG1
  // belong, X1 and X123 do not. ORDERS2 is another table's name, and the same name in another
  // folder is not of the set unless the path leads back.
  const struct {
    std::string candidate;
    bool ofTheSet;
  } cases[] = {
      {dir.file("Orders.DB"), true},         {dir.file("ORDERS.db"), true},
      {dir.file("orders.val"), true},        {dir.file("ORDERS.MB"), true},
      {dir.file("orders.Px"), true},         {dir.file("ORDERS.X02"), true},
      {dir.file("ORDERS.YG1"), true},        {dir.file("orders.tv"), true},
      {dir.file("orders.FAM"), true},        {dir.file("ORDERS.LOG"), false},
      {dir.file("ORDERS.X1"), false},        {dir.file("ORDERS.X123"), false},
      {dir.file("ORDERS2.VAL"), false},      {dir.file("ORDERS"), false},
      {dir.file("other") + pdxtest::sep() + "ORDERS.VAL", false},
      {dir.file("other") + pdxtest::sep() + ".." + pdxtest::sep() + "ORDERS.VAL", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.ofTheSet, PdxIsOfTableSet(c.candidate.c_str(), source.c_str())) << c.candidate;
  }
  EXPECT_FALSE(PdxIsOfTableSet(nullptr, source.c_str()));
  EXPECT_FALSE(PdxIsOfTableSet("", source.c_str()));
}

#ifndef _WIN32
// A link elsewhere that leads to a file of the set is of the set too.
TEST(TableSet, ALinkToAFileOfTheSetIsOfTheSet) {
  pdxtest::ScratchDir dir;
  const std::string source = dir.file("T.DB");
  pdxtest::writeText(source, "table");
  pdxtest::writeText(dir.file("t.val"), "checks");
  // Both links end in .log, so the name alone would clear them. The symbolic link can be followed
  // to its target, but a hard link has no target path: it is found only by comparing the identity
  // of the files.
  ASSERT_EQ(0, symlink(dir.file("t.val").c_str(), dir.file("repair.log").c_str()));
  ASSERT_EQ(0, link(dir.file("t.val").c_str(), dir.file("hard.log").c_str()));
  EXPECT_TRUE(PdxIsOfTableSet(dir.file("repair.log").c_str(), source.c_str()));
  EXPECT_TRUE(PdxIsOfTableSet(dir.file("hard.log").c_str(), source.c_str()));
  // The counterpart: an ordinary log beside the table, linked to nothing, is not of the set.
  pdxtest::writeText(dir.file("plain.log"), "log");
  EXPECT_FALSE(PdxIsOfTableSet(dir.file("plain.log").c_str(), source.c_str()));
}
#endif

TEST(TemporaryNames, StandForTheirResultAndTheirProcess) {
  const std::string S(1, pdxtest::sep());
  // The temporary file lies in the folder of its result, with a dot in front and the process
  // identifier and ".partial" behind; reading it back must restore both the full path and the
  // owner.
  const std::string temporary = PdxTemporaryName("out" + S + "T.DB");
  const std::string pid = std::to_string((unsigned long)GetCurrentProcessId());
  EXPECT_EQ("out" + S + ".T.DB." + pid + ".partial", temporary);
  std::string result;
  uint32_t owner = 0;
  ASSERT_TRUE(PdxResultOfTemporary(temporary, &result, &owner));
  EXPECT_EQ("out" + S + "T.DB", result);
  EXPECT_EQ((uint32_t)GetCurrentProcessId(), owner);

  // The identifier is the part between the last two dots, so "a.b.c" keeps its own dots.
  // "..42.partial" is valid with an empty result name. Refused are a missing leading dot, an
  // identifier that is absent, zero or not a number, and 99999999999, which does not fit in 32
  // bits.
  const struct {
    const char *name;
    bool temporary;
    const char *result;
    uint32_t pid;
  } cases[] = {
      {".T.DB.42.partial", true, "T.DB", 42},   {"..42.partial", true, "", 42},
      {".a.b.c.7.partial", true, "a.b.c", 7},   {"T.DB", false, "", 0},
      {".T.DB.partial", false, "", 0},          {".T.DB.x42.partial", false, "", 0},
      {".T.DB.0.partial", false, "", 0},        {".T.DB.99999999999.partial", false, "", 0},
      {"T.DB.42.partial", false, "", 0},        {".T.DB.42.partia", false, "", 0},
  };
  for (const auto &c : cases) {
    // Cleared for each case so that values left by the one before cannot satisfy the checks.
    result.clear();
    owner = 0;
    EXPECT_EQ(c.temporary, PdxResultOfTemporary(c.name, &result, &owner)) << c.name;
    if (c.temporary) {
      EXPECT_EQ(c.result, result) << c.name;
      EXPECT_EQ(c.pid, owner) << c.name;
    }
  }
}

TEST(DatedFolderNames, AreReadBackInTheOrderOfTheirTimes) {
  SYSTEMTIME t = {};
  t.wYear = 2010;
  t.wMonth = 3;
  t.wDay = 5;
  t.wHour = 8;
  t.wMinute = 4;
  t.wSecond = 9;
  PdxOutputNames names;
  ASSERT_EQ(0, PdxFormatOutputNames("out", "D:\\Data\\MY ORDERS.DB", t, &names));
  // Skips the four characters of "out" and its separator; the pop_back below drops the separator
  // at the end, which leaves the bare folder name. The space in "MY ORDERS.DB" shows that the date
  // is not looked for at the first space.
  std::string name(names.subfolder + 4);
  name.pop_back();
  uint64_t when = 0;
  ASSERT_TRUE(PdxDatedFolderTime(name, &when)) << name;
  // The two overloads, one reading a name and one taking a SYSTEMTIME, must give the same number
  // for the same second.
  EXPECT_EQ(PdxDatedFolderTime(t), when);

  // Sorting these as text would put 1-Apr-10 first and 5-Mar-10 after 31-Dec-09, so only a value
  // built from year, month and day can rise through the list.
  const char *ordered[] = {"Recovered A.DB 31-Dec-09 23.59.59", "Recovered A.DB 5-Mar-10 08.04.09",
                           "Recovered B C.DB 5-Mar-10 08.04.10", "Recovered A.DB 1-Apr-10 00.00.00"};
  uint64_t last = 0;
  for (const char *n : ordered) {
    ASSERT_TRUE(PdxDatedFolderTime(n, &when)) << n;
    EXPECT_GT(when, last) << n;
    last = when;
  }
  // Each name breaks one part of the pattern, among them an unknown month, missing seconds, an
  // hour of 25 and a small first letter.
  for (const char *n : {"Recovered A.DB", "Recovered A.DB 5-Xyz-10 08.04.09", "Recovered A.DB 5-Mar-10 08.04",
                        "Recovered A.DB 5-Mar-10 25.04.09", "recovered A.DB 5-Mar-10 08.04.09",
                        "Recovered 5-Mar-10 08.04.09x"})
    EXPECT_FALSE(PdxDatedFolderTime(n, &when)) << n;
}

TEST(ResultNames, ARenameNeverReplacesAFile) {
  pdxtest::ScratchDir dir;
  pdxtest::writeText(dir.file("a"), "new");
  pdxtest::writeText(dir.file("b"), "old");
  // A plain POSIX rename would silently replace "b"; here the call must fail and leave both files
  // as they were.
  EXPECT_FALSE(PdxRenameNew(dir.file("a").c_str(), dir.file("b").c_str()));
  EXPECT_EQ("old", pdxtest::readText(dir.file("b")));
  EXPECT_EQ("new", pdxtest::readText(dir.file("a")));
  EXPECT_TRUE(PdxRenameNew(dir.file("a").c_str(), dir.file("c").c_str()));
  EXPECT_FALSE(pdxtest::fileExists(dir.file("a")));
  EXPECT_EQ("new", pdxtest::readText(dir.file("c")));
  EXPECT_TRUE(PdxFlushFolder(dir.path().c_str()));
}

TEST(ResultNames, AFolderIsMadeOnceAndTheReasonOfAFailureIsInWords) {
  pdxtest::ScratchDir dir;
  EXPECT_TRUE(PdxMakeFolder(dir.file("f").c_str()));
  EXPECT_FALSE(PdxMakeFolder(dir.file("f").c_str()));
  // Read straight after the failed call, before another platform call can change it. Callers can
  // tell a folder that was already there from other failures by this code.
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
  pdxtest::writeText(dir.file("file"), "not a folder");
  // A path that runs through an ordinary file cannot be made into a folder on either platform,
  // which gives a dependable failure to describe.
  const std::string below = dir.file("file") + pdxtest::sep() + "sub";
  EXPECT_FALSE(PdxMakeFolder(below.c_str()));
  const std::string reason = PdxSystemErrorText();
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(std::string::npos, reason.find('\n')) << reason;
  EXPECT_EQ(std::string::npos, reason.find("error ")) << "a text, not a number: " << reason;
}

TEST(ResultNames, AnInjectedFailureFailsTheNthCallOnly) {
  pdxtest::ScratchDir dir;
  FILE *f = PdxOpenForWriting(dir.file("x").c_str());
  ASSERT_NE(nullptr, f);
  // Counting starts from here: of the three writes below, the second is the one that fails.
  PdxFailNthFileCall(PdxFileCall::Write, 2);
  // Taken as a starting value because the counter may already hold failures from earlier tests.
  const unsigned failures = PdxFileCallFailures();
  EXPECT_TRUE(PdxWriteFile(f, "ab", 2));
  EXPECT_FALSE(PdxWriteFile(f, "cd", 2));
  const std::string reason = PdxSystemErrorText();
  EXPECT_TRUE(PdxWriteFile(f, "ef", 2));
  EXPECT_EQ(3u, PdxFileCallCount(PdxFileCall::Write));
  EXPECT_EQ(failures + 1, PdxFileCallFailures());
  // Zero switches the injection off, so that it does not reach into later tests.
  PdxFailNthFileCall(PdxFileCall::Write, 0);
  EXPECT_TRUE(PdxFlushFile(f));
  fclose(f);
  // "cd" never reached the file, and the write after the failure went on directly behind "ab".
  EXPECT_EQ("abef", pdxtest::readText(dir.file("x")));
  EXPECT_FALSE(reason.empty());
}

// A call's files stay only when its set is committed; an uncommitted set removes each file added,
// and nothing it was not given.
TEST(OutputSet, RemovesItsFilesUnlessCommitted) {
  for (const bool committed : {false, true}) {
    pdxtest::ScratchDir dir;
    CreateDirectoryA(dir.file("lost").c_str(), nullptr);
    const std::vector<std::string> results = {dir.file("Orders.DB"), dir.file("Orders.PX"), dir.file("lost/Orders.DB")};
    const std::string other = dir.file("Other.DB");
    for (const std::string &path : results) pdxtest::writeText(path, "result");
    pdxtest::writeText(other, "other");
    {
      PdxOutputSet set;
      for (const std::string &path : results) set.add(path);
      set.add(std::string());
      if (committed) set.commit();
    }
    for (const std::string &path : results) EXPECT_EQ(committed, pdxtest::fileExists(path)) << path;
    EXPECT_TRUE(pdxtest::fileExists(other));
  }
}

// Files handed to the set take their names only at its commit. A required file that cannot
// fails the commit and takes every file of the set with it; an optional one is dropped with its
// group and told, while the rest stand.
TEST(OutputSet, NamesItsFilesOnlyAtCommit) {
  const struct {
    unsigned failedRename;  // 0: none
    bool committed;
    std::vector<bool> standing;  // table, index .X, index .Y
    unsigned told;
  } kCases[] = {
      {0, true, {true, true, true}, 0},
      {1, false, {false, false, false}, 1},  // the table
      {3, true, {true, false, false}, 1},    // the .Y file: the .X file named before it goes too
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE("rename " + std::to_string(c.failedRename));
    pdxtest::ScratchDir dir;
    const std::vector<std::string> finals = {dir.file("T.DB"), dir.file("T.XG0"), dir.file("T.YG0")};
    unsigned told = 0;
    {
      PdxOutputSet set;
      const int group = set.newGroup();
      for (size_t i = 0; i < finals.size(); ++i) {
        PdxOutputSet::Named file;
        file.temporary = PdxTemporaryName(finals[i]);
        file.final = finals[i];
        file.optional = i > 0;
        file.group = i > 0 ? group : 0;
        file.lost = [&told](const PdxFailure &failure) {
          ++told;
          EXPECT_NE(failure.text().find("outfile rename error: "), std::string::npos) << failure.text();
        };
        pdxtest::writeText(file.temporary, "whole");
        set.name(file);
      }
      for (const std::string &path : finals) EXPECT_FALSE(pdxtest::fileExists(path)) << "before the commit";
      PdxFailNthFileCall(PdxFileCall::Rename, c.failedRename);
      EXPECT_EQ(c.committed, set.commit());
      PdxFailNthFileCall(PdxFileCall::Rename, 0);
      EXPECT_EQ(set.failure().path, c.committed ? std::string() : finals[0]);
    }
    for (size_t i = 0; i < finals.size(); ++i) EXPECT_EQ(c.standing[i], pdxtest::fileExists(finals[i])) << finals[i];
    EXPECT_EQ(c.told, told);
    for (const std::string &name : pdxtest::listDir(dir.path()))
      EXPECT_EQ(name.find(".partial"), std::string::npos) << "a temporary file is left: " << name;
  }
}

}  // namespace
