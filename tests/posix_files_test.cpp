// Names that lead somewhere other than a plain file: a symbolic link planted where the recovered
// table is to be made is not followed (the file it points at is left as it was, and the repair
// reports that it could not write the table), and a FIFO named as the source is refused at once
// instead of waiting for a writer.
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

}  // namespace
