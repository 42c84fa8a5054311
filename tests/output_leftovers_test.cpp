// The cleaning of an output folder at the start of a call: the temporary files of repairs whose
// process has ended go, with the folders they leave empty; results, the files of running
// repairs, and whatever is not a repair's stay.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PdxLeftovers.h"
#include "PdxOutputNames.h"
#include "TestSupport.h"
#include "platform.h"

namespace {

// No process has this identifier (above what either platform hands out).
const char kEnded[] = "4294967290";

std::string running() { return std::to_string((unsigned long)GetCurrentProcessId()); }

std::string datedName(const char *time) { return std::string("Recovered T.DB ") + time; }

TEST(Leftovers, OnlyTheFilesOfEndedRepairsAndTheFoldersTheyLeaveEmptyGo) {
  pdxtest::ScratchDir dir;
  const std::string out = dir.file("out");
  CreateDirectoryA(out.c_str(), nullptr);
  const std::string S(1, pdxtest::sep());
  struct Folder {
    std::string name;
    std::vector<std::string> files;  // "lost/..." lies in lost/
    std::vector<std::string> kept;   // what is left afterwards; empty: the folder goes
  };
  const std::string ended = std::string(".T.DB.") + kEnded + ".partial";
  const std::string endedMark = std::string("..") + kEnded + ".partial";
  const std::string live = ".T.DB." + running() + ".partial";
  const std::vector<Folder> folders = {
      {datedName("1-Jan-20 10.00.00"), {ended, endedMark}, {}},
      {datedName("1-Jan-20 10.00.01"), {"T.DB", ended, endedMark}, {"T.DB"}},
      {datedName("1-Jan-20 10.00.02"), {live}, {live}},
      {datedName("1-Jan-20 10.00.03"), {"T.DB", "lost" + S + ended}, {"T.DB"}},
      {datedName("1-Jan-20 10.00.04"), {"lost" + S + "T.DB", "lost" + S + ended, ended}, {"lost"}},
      {datedName("1-Jan-20 10.00.05"), {}, {}},  // left empty by a kill before its mark
      {datedName("1-Jan-20 10.00.06"), {"notes.txt", ended}, {"notes.txt"}},
      {"Recovered by hand", {ended}, {ended}},  // not a dated subfolder
      {"other", {ended}, {ended}},
  };
  for (const Folder &f : folders) {
    CreateDirectoryA((out + S + f.name).c_str(), nullptr);
    for (const std::string &file : f.files) {
      if (file.compare(0, 5, "lost" + S) == 0) CreateDirectoryA((out + S + f.name + S + "lost").c_str(), nullptr);
      pdxtest::writeText(out + S + f.name + S + file, "x");
    }
  }
  pdxtest::writeText(out + S + ended, "a file of the output folder itself");

  EXPECT_EQ(8u, PdxCleanLeftovers(out.c_str()));
  for (const Folder &f : folders) {
    const std::string path = out + S + f.name;
    if (f.kept.empty()) {
      EXPECT_FALSE(pdxtest::fileExists(path)) << f.name;
    } else {
      EXPECT_EQ(f.kept, pdxtest::listDir(path)) << f.name;
    }
  }
  EXPECT_TRUE(pdxtest::fileExists(out + S + ended));
  EXPECT_EQ(std::vector<std::string>{"T.DB"}, pdxtest::listDir(out + S + datedName("1-Jan-20 10.00.04") + S + "lost"));
}

// A folder made this second may be a running repair's that has not marked it yet.
TEST(Leftovers, AnEmptyFolderOfThisSecondStays) {
  pdxtest::ScratchDir dir;
  const std::string out = dir.file("out");
  CreateDirectoryA(out.c_str(), nullptr);
  SYSTEMTIME now;
  GetLocalTime(&now);
  PdxOutputNames names;
  ASSERT_EQ(0, PdxFormatOutputNames(out.c_str(), "T.DB", now, &names));
  CreateDirectoryA(names.subfolder, nullptr);
  EXPECT_EQ(0u, PdxCleanLeftovers((out + pdxtest::sep()).c_str()));
  EXPECT_TRUE(pdxtest::isDirectory(names.subfolder));
}

}  // namespace
