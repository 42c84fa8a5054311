// Linux-only behaviour of the file stand-ins and of the file layer above them. A symbolic link
// is never taken for a folder, and one planted where the recovered table is to be made is not
// followed (the file it points at is left as it was, and the repair reports that it could not
// write the table); a FIFO named as the source is refused at once instead of waiting for a
// writer; searches never list "." and ".."; positions beyond 4 GiB use both halves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PdxPDataManager.h"
#include "TestSupport.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

using pdxtest::ScratchDir;

TEST(PosixFiles, OpenForWritingRefusesASymbolicLink) {
  ScratchDir dir;
  const std::string victim = dir.file("victim.txt"), link = dir.file("T.DB");
  pdxtest::writeText(victim, "keep me");
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  EXPECT_EQ(nullptr, PdxOpenForWriting(link.c_str()));
  const std::string dangling = dir.file("D.DB");
  ASSERT_EQ(0, symlink(dir.file("not-yet").c_str(), dangling.c_str()));
  EXPECT_EQ(nullptr, PdxOpenForWriting(dangling.c_str()));
  EXPECT_FALSE(pdxtest::fileExists(dir.file("not-yet")));
  EXPECT_EQ("keep me", pdxtest::readText(victim));
}

TEST(PosixFiles, TheTableWriterDoesNotWriteThroughAPlantedLink) {
  ScratchDir dir;
  pdxtest::TableBuilder t;
  t.field(0x01, 10, "A").field(0x04, 4, "B");
  for (int i = 0; i < 5; ++i) t.values({pdxtest::encodeAlpha("r", 10), pdxtest::encodeLong(i)});
  const std::string source = dir.file("S.DB");
  t.writeTo(source);
  const std::string victim = dir.file("victim.txt"), planted = dir.file("OUT.DB");
  pdxtest::writeText(victim, "keep me");
  ASSERT_EQ(0, symlink(victim.c_str(), planted.c_str()));

  PdxPDataManager manager(source.c_str(), nullptr, nullptr);
  ASSERT_EQ(PDX_OK, manager.errorCode());
  EXPECT_EQ(PDX_ERR_WRITE, manager.writeRAW(planted.c_str()));
  EXPECT_EQ("keep me", pdxtest::readText(victim));
}

TEST(PosixFiles, AFifoAsTheSourceIsRefusedWithoutWaiting) {
  ScratchDir dir;
  const std::string fifo = dir.file("P.DB");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileA(fifo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
  PdxPDataManager manager(fifo.c_str(), nullptr, nullptr);
  EXPECT_EQ(PDX_ERR_OPEN, manager.errorCode());
}

TEST(PosixFiles, SymlinkToFolderIsNotAFolder) {
  ScratchDir dir;
  const std::string target = dir.file("target");
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  pdxtest::writeText(target + "/keep.dat", "x");
  const std::string link = dir.file("link");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));

  for (const std::string &name : {link, link + "/", link + "//"}) {
    const DWORD attr = GetFileAttributesA(name.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attr) << name;
    EXPECT_TRUE(attr & FILE_ATTRIBUTE_REPARSE_POINT) << name;
    EXPECT_FALSE(attr & FILE_ATTRIBUTE_DIRECTORY) << name;
  }

  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(dir.file("link").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  struct _finddata_t fd;
  intptr_t fh = _findfirst(dir.file("li*").c_str(), &fd);
  ASSERT_NE(-1, fh);
  EXPECT_FALSE(fd.attrib & _A_SUBDIR);
  _findclose(fh);

  // Deleting the link removes the link only.
  EXPECT_TRUE(DeleteFileA(link.c_str()));
  EXPECT_TRUE(pdxtest::fileExists(target + "/keep.dat"));
}

TEST(PosixFiles, FindNeverListsDotEntries) {
  ScratchDir dir;
  pdxtest::writeText(dir.file("only.dat"), "x");
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(dir.file("*.*").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  int count = 0;
  do {
    EXPECT_STRNE(".", data.cFileName);
    EXPECT_STRNE("..", data.cFileName);
    ++count;
  } while (FindNextFileA(h, &data));
  FindClose(h);
  EXPECT_EQ(1, count);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST(PosixFiles, LargeFilePositionsUseBothHalves) {
  ScratchDir dir;
  const std::string path = dir.file("big.bin");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  LONG high = 1;  // 4 GiB + 16, a sparse file
  EXPECT_EQ(16u, SetFilePointer(h, 16, &high, FILE_BEGIN));
  EXPECT_EQ(1, high);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "z", 1, &written, nullptr));
  DWORD sizeHigh = 0;
  EXPECT_EQ(17u, GetFileSize(h, &sizeHigh));
  EXPECT_EQ(1u, sizeHigh);
  // Without the high half a position must fit in 32 bits.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, 0, nullptr, FILE_END));
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -1, nullptr, FILE_BEGIN));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

}  // namespace

// The output's folders are made as its files are, for the users of a shared folder to read
// (0755 before the umask); one that stands is told as Windows tells it.
TEST(PosixFiles, OutputFoldersAreMadeLikeItsFiles) {
  pdxtest::ScratchDir dir;
  const mode_t mask = umask(022);
  const std::string folder = dir.file("Recovered T.DB 2-Jan-27 10.15.42");
  ASSERT_TRUE(PdxMakeFolder(folder.c_str()));
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0755u);
  EXPECT_FALSE(PdxMakeFolder(folder.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  umask(mask);
}
