// The file services the library adds to the platform calls: opening the recovered table for
// writing, and telling whether two names lead to one file.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

using pdxtest::Bytes;
using pdxtest::ScratchDir;

// Each test works in its own scratch folder and judges the calls by their effects: the text read
// back after closing, a null handle together with the system's last error, or a yes/no answer for
// a pair of paths.
TEST(Files, OpenForWritingCreatesAndEmpties) {
  ScratchDir dir;
  const std::string path = dir.file("T.DB");
  // The second text is shorter, so bytes left over from the first would show if reopening did not
  // empty the file.
  for (const char *text : {"a longer first content", "new"}) {
    FILE *f = PdxOpenForWriting(path.c_str());
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    ASSERT_EQ(0, fclose(f));
    EXPECT_EQ(text, pdxtest::readText(path));
  }
}

TEST(Files, OpenForWritingInAMissingFolderFailsWithTheSystemCode) {
  ScratchDir dir;
  // Cleared first, so the code checked below cannot be left over from an earlier call.
  SetLastError(0);
  EXPECT_EQ(nullptr, PdxOpenForWriting(dir.file("nosuch" PDX_DIR_SEP_STR "T.DB").c_str()));
  EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(nullptr, PdxOpenForWriting(""));
  EXPECT_EQ(nullptr, PdxOpenForWriting(nullptr));
}

TEST(Files, SameFile) {
  ScratchDir dir;
  const std::string a = dir.file("A.DB"), b = dir.file("B.DB");
  pdxtest::writeText(a, "a");
  pdxtest::writeText(b, "b");
  const std::string twice = dir.path() + PDX_DIR_SEP_STR "." PDX_DIR_SEP_STR "A.DB";
  EXPECT_TRUE(PdxSameFile(a.c_str(), a.c_str()));
  EXPECT_TRUE(PdxSameFile(a.c_str(), twice.c_str())) << "two spellings of one path";
  EXPECT_FALSE(PdxSameFile(a.c_str(), b.c_str()));
  EXPECT_FALSE(PdxSameFile(a.c_str(), dir.file("missing").c_str()));
  EXPECT_FALSE(PdxSameFile(nullptr, a.c_str()));
}

}  // namespace
