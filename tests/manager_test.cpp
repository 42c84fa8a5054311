// The recovery manager: what it holds after each way its construction can end, and that it hands
// the structure recovery's findings (header, flag, fields, block run) to its stores.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "PdxBlockHome.h"
#include "PdxHeader.h"
#include "PdxPDataManager.h"
#include "TestSupport.h"
#include "platform.h"
#include "writer_helpers.h"

using pdxtest::Bytes;
using pdxtest::TableBuilder;

namespace {

TableBuilder soundTable() {
  TableBuilder tb;
  tb.version(7).field(1, 20, "Name").field(4, 4, "Count").field(6, 8, "Price");
  for (int i = 0; i < 50; ++i) {
    tb.values({pdxtest::encodeAlpha("n" + std::to_string(i), 20), pdxtest::encodeLong(i), pdxtest::encodeNumber(i)});
  }
  return tb;
}

}  // namespace

TEST(Manager, MissingSourceGivesOpenErrorAndMakesNothing) {
  pdxtest::ScratchDir dir;
  const std::string path = dir.file("absent.db");
  pdxtest::Reports::clear();
  writertest::LogCapture log(dir.file("log.txt"));
  PdxPDataManager m(path.c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  EXPECT_EQ(m.errorCode(), PDX_ERR_OPEN);
  EXPECT_TRUE(pdxtest::Reports::all().empty());
  EXPECT_EQ(m.file(), nullptr);
  EXPECT_EQ(m.sourcePath(), nullptr);
  EXPECT_EQ(m.header(), nullptr);
  EXPECT_EQ(m.dataStore(), nullptr);
  EXPECT_TRUE(m.fields().empty());

  const std::string text = log.text();
  const size_t open = text.find("LLFile: File to open:");
  const size_t assertion = text.find("A.F. Exp [!\"Exception\"] File [PdxPDataManager] Line [31]");
  const size_t end = text.find("F: PdxPDataManager::PdxPDataManager");
  ASSERT_NE(open, std::string::npos) << text;
  ASSERT_NE(assertion, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_NE(text.find(path, open), std::string::npos);
  EXPECT_LT(open, assertion);
  EXPECT_LT(assertion, end);
  EXPECT_EQ(log.lines("A.F. Exp")[0].find("ASSERT"), 0u) << log.lines("A.F. Exp")[0];
}

TEST(Manager, NoBlockSizeGivesBlockSizeError) {
  // A damaged header (recordSize disagrees with the descriptors) and nothing after it to search.
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.field(1, 10, "A").values({pdxtest::encodeAlpha("x", 10)});
  Bytes src = tb.build();
  src.resize(2048);
  writertest::put16(src, 0, 11);
  pdxtest::writeFile(dir.file("src.db"), src);
  PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  EXPECT_EQ(m.errorCode(), PDX_ERR_BLOCK_SIZE);
  EXPECT_NE(m.file(), nullptr);
  EXPECT_STREQ(m.sourcePath(), dir.file("src.db").c_str());
  EXPECT_EQ(m.header(), nullptr);
  EXPECT_EQ(m.dataStore(), nullptr);
  EXPECT_TRUE(m.fields().empty());
}

TEST(Manager, SoundTableKeepsTheHeaderFields) {
  pdxtest::ScratchDir dir;
  const TableBuilder tb = soundTable();
  const Bytes src = tb.build();
  pdxtest::writeFile(dir.file("src.db"), src);
  PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  ASSERT_EQ(m.errorCode(), PDX_OK);
  EXPECT_TRUE(m.isHeaderValid());
  ASSERT_EQ(m.fields().size(), 3u);
  const uint32_t type[] = {1, 4, 6}, len[] = {20, 4, 8}, start[] = {6, 26, 30};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.fields()[i].type, type[i]);
    EXPECT_EQ(m.fields()[i].len, len[i]);
    EXPECT_EQ(m.fields()[i].start, start[i]);
  }
  ASSERT_NE(m.header(), nullptr);
  EXPECT_EQ(memcmp(m.header()->image(), src.data(), 2048), 0);
  ASSERT_NE(m.dataStore(), nullptr);
  EXPECT_EQ(m.dataStore()->blockSize(), 4096u);
  EXPECT_EQ(m.dataStore()->baseOffset(), 2048u);
  EXPECT_EQ(m.dataStore()->blockCount(), tb.blockCount());
}

TEST(Manager, DataStoreStartsWhereATrustedShortHeaderEnds) {
  pdxtest::ScratchDir dir;
  TableBuilder tb;
  tb.version(3).headerSize(305).blockSizeCode(1).field(1, 5, "Code").field(3, 2, "N");
  for (int i = 0; i < 300; ++i) tb.values({pdxtest::encodeAlpha("c", 5), pdxtest::encodeShort((int16_t)i)});
  tb.writeTo(dir.file("src.db"));
  PdxPDataManager m(dir.file("src.db").c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
  ASSERT_EQ(m.errorCode(), PDX_OK);
  EXPECT_TRUE(m.isHeaderValid());
  ASSERT_NE(m.dataStore(), nullptr);
  EXPECT_EQ(m.dataStore()->baseOffset(), 305u);
  EXPECT_EQ(m.dataStore()->blockSize(), 1024u);
}

TEST(Manager, SourcePathCopyHoldsAtMost1023Characters) {
  // A real file under a path of 1100 characters: nested folders of 200-character names.
  if (PDX_PATH_MAX < 1100) GTEST_SKIP() << "the platform's paths are shorter";
  pdxtest::ScratchDir dir;
  std::string path = dir.path();
  while (path.size() < 1100 - 210) {
    path += pdxtest::sep() + std::string(200, 'd');
    ASSERT_EQ(CreateDirectoryA(path.c_str(), nullptr), TRUE) << path;
  }
  path += pdxtest::sep();
  path += std::string(1100 - path.size() - 3, 'f') + ".db";
  ASSERT_EQ(path.size(), 1100u);
  soundTable().writeTo(path);
  {
    PdxPDataManager m(path.c_str(), pdxtest::Reports::status, pdxtest::Reports::progress);
    ASSERT_EQ(m.errorCode(), PDX_OK);
    ASSERT_NE(m.sourcePath(), nullptr);
    EXPECT_EQ(std::string(m.sourcePath()), path.substr(0, 1023));
  }
}
