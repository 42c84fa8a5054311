// Linux-only behaviour of the folder stand-ins: folders private to the user, the temporary
// folder, path splitting and joining of paths longer than Windows allows, and the folders
// chosen for the system and Windows folders.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"
#include "platform.h"

using pdxtest::ScratchDir;

namespace {

// Builds one folder or file for each way a path can qualify or fail as private, then checks that
// PdxMakePrivateFolder yields a folder that PdxIsPrivateFolder accepts.
TEST(PosixFolders, PrivateFolders) {
  ScratchDir dir;
  const std::string own = dir.file("own");
  ASSERT_TRUE(CreateDirectoryA(own.c_str(), nullptr));
  struct stat st;
  ASSERT_EQ(0, stat(own.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777u);  // made private to the user

  const std::string open = dir.file("open");
  ASSERT_EQ(0, mkdir(open.c_str(), 0700));
  // The mode is set by chmod because mkdir's mode is cut by the process umask: with umask 022,
  // asking for 0777 would give 0755 and the folder would not be writable by others.
  ASSERT_EQ(0, chmod(open.c_str(), 0777));
  const std::string groupWritable = dir.file("group");
  ASSERT_EQ(0, mkdir(groupWritable.c_str(), 0700));
  ASSERT_EQ(0, chmod(groupWritable.c_str(), 0770));
  const std::string link = dir.file("link");
  ASSERT_EQ(0, symlink(own.c_str(), link.c_str()));
  const std::string file = dir.file("file");
  pdxtest::writeText(file, "x");

  struct Case {
    std::string path;
    bool isPrivate;
  };
  // The link points at a private folder, so only its being a link can fail it. With a '/' after it
  // the system would resolve the link, yet the answer must stay false.
  const Case cases[] = {
      {own, true},   {own + "/", true},    {open, false},           {groupWritable, false},
      {link, false}, {link + "/", false}, {file, false},           {dir.file("none"), false},
  };
  for (const Case &c : cases) EXPECT_EQ(c.isPrivate, PdxIsPrivateFolder(c.path.c_str())) << c.path;
  EXPECT_FALSE(PdxIsPrivateFolder(nullptr));
  if (geteuid() != 0) {
    EXPECT_FALSE(PdxIsPrivateFolder("/"));  // owned by root
  }

  char made[512];
  snprintf(made, sizeof made, "%s/tmp_pdx_XXXXXX", dir.path().c_str());
  // The path is rewritten in place, the X's replaced by the name made, so the buffer must be
  // writable.
  ASSERT_TRUE(PdxMakePrivateFolder(made, sizeof made));
  EXPECT_EQ(nullptr, strstr(made, "XXXXXX"));
  EXPECT_TRUE(PdxIsPrivateFolder(made));
  char noTemplate[] = "/tmp/no_template";
  EXPECT_FALSE(PdxMakePrivateFolder(noTemplate, sizeof noTemplate));
}

TEST(PosixFolders, TempPathFromTmpdir) {
  ScratchDir dir;
  // setenv may invalidate the pointer getenv returned, so the text is copied first; afterwards the
  // pointer only tells whether the variable was set.
  const char *saved = getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  char buf[4096];
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  struct Case {
    std::string tmpdir;
    std::string expected;
  };
  const Case cases[] = {
      {dir.path(), dir.path() + "/"},
      {dir.path() + "/", dir.path() + "/"},
      {dir.file("missing"), "/tmp/"},
      {"", "/tmp/"},
      {".", std::string(cwd) + "/./"},  // always a full path
  };
  for (const Case &c : cases) {
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    ASSERT_GT(GetTempPathA(sizeof buf, buf), 0u);
    EXPECT_EQ(c.expected, buf) << c.tmpdir;
  }
  if (saved)
    setenv("TMPDIR", keep.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// The path has 602 + 200 + 3 = 805 characters, far over the 260 of Windows, and must come back
// whole from a split and a join.
TEST(PosixFolders, SplitAndJoinKeepLongPaths) {
  const std::string dir = "/" + std::string(600, 'd') + "/";
  const std::string path = dir + std::string(200, 'n') + ".DB";
  char drive[_MAX_DRIVE], folder[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
  _splitpath(path.c_str(), drive, folder, fname, ext);
  EXPECT_EQ(dir, folder);
  EXPECT_EQ(std::string(200, 'n'), fname);
  EXPECT_STREQ(".DB", ext);
  char joined[_MAX_PATH];
  _makepath(joined, drive, folder, fname, ext);
  EXPECT_EQ(path, joined);

  // The last dot starts the extension even when it is the name's first character, which leaves the
  // name empty.
  _splitpath("X:rel/.hidden", drive, folder, fname, ext);
  EXPECT_STREQ("X:", drive);
  EXPECT_STREQ("rel/", folder);
  EXPECT_STREQ("", fname);
  EXPECT_STREQ(".hidden", ext);
}

TEST(PosixFolders, SystemAndWindowsFolders) {
  char buf[256];
  // The result is the length without the terminating null: 8 for "/usr/lib", 1 for "/".
  EXPECT_EQ(8u, GetSystemDirectoryA(buf, sizeof buf));
  EXPECT_STREQ("/usr/lib", buf);
  EXPECT_EQ(1u, GetWindowsDirectoryA(buf, sizeof buf));
  EXPECT_STREQ("/", buf);
}

}  // namespace
