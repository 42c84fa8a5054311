// LLFile: opening and its records, positioned reads near and past the end (of a file and of
// bytes in memory), the codes thrown for a missing file, a closed file and files too large for
// 32-bit offsets.
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LLFile.h"
#include "LoggerHooks.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

using pdxtest::Bytes;
using pdxtest::ScratchDir;

// One clock for the whole program, so that no record carries a stamp.
time_t FixedClock() { return 1287392107; }

// The process-wide logger keeps its temporary space in a folder of its own for the life of the
// program (made before the logger, so it is removed after it).
ScratchDir &ProcessScratch() {
  static ScratchDir scratch;
  return scratch;
}

class LLFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pdxlog::SetClock(FixedClock);
    pdxtest::setEnv("QUILLANETMP", ProcessScratch().path().c_str());
    gLog();
  }
  void SetUp() override {
    log_ = scratch_.file("test.log");
    gLog().SwitchLogFile(log_.c_str());
    gLog().Enable();
    start_ = pdxtest::readText(log_).size();
  }
  void TearDown() override { gLog().SwitchLogFile(nullptr); }

  std::string logged() const { return pdxtest::readText(log_).substr(start_); }

  // A file of `size` bytes, each its offset modulo 251.
  std::string makeFile(const std::string &name, size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i % 251);
    const std::string path = scratch_.file(name);
    pdxtest::writeFile(path, bytes);
    return path;
  }

  // A sparse file of size bytes whose last four bytes are "TAIL"; false when the system will
  // not make it.
  bool makeLargeFile(const std::string &path, uint64_t size) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const uint64_t at = size - 4;
    LONG high = (LONG)(at >> 32);
    DWORD written = 0;
    const bool ok = SetFilePointer(h, (LONG)(uint32_t)at, &high, FILE_BEGIN) == (DWORD)(uint32_t)at &&
                    WriteFile(h, "TAIL", 4, &written, nullptr) && written == 4;
    CloseHandle(h);
    return ok;
  }

  ScratchDir scratch_;
  std::string log_;
  size_t start_ = 0;
};

TEST_F(LLFileTest, OpensAndReportsItsSize) {
  const std::string path = makeFile("table.db", 200);
  LLFile file(path.c_str());
  EXPECT_STREQ(file.name(), path.c_str());
  EXPECT_EQ(file.GetSize(), 200u);
  EXPECT_EQ(file.GetSize32(), 200u);
  EXPECT_EQ(logged(), "  INFO  | LLFile: File to open: [" + path + "] \n  INFO  | File opened. \n");
}

TEST_F(LLFileTest, MissingFileThrowsTwoAfterTheOpenRecord) {
  const std::string path = scratch_.file("missing.db");
  try {
    LLFile file(path.c_str());
    FAIL() << "opened a missing file";
  } catch (int code) {
    EXPECT_EQ(code, LLFile::kOpenFailed);
  }
  EXPECT_EQ(logged(), "  INFO  | LLFile: File to open: [" + path + "] \n");
}

TEST_F(LLFileTest, NullPathThrowsTwoAfterTheAssertionRecord) {
  try {
    LLFile file(nullptr);
    FAIL() << "opened a null path";
  } catch (int code) {
    EXPECT_EQ(code, LLFile::kOpenFailed);
  }
  EXPECT_EQ(logged(), " ERROR  | A.F. String invalid [name] File [Common\\logger\\logger] Line [1115] \n");
}

// The same reads of the file and of its bytes in memory.
TEST_F(LLFileTest, ReadsNearAndPastTheEndLeaveTheRestOfTheBuffer) {
  const std::string path = makeFile("table.db", 200);
  LLFile onDisk(path.c_str());
  const Bytes bytes = pdxtest::readFile(path);
  LLFile inMemory("table.db", bytes.data(), (uint32_t)bytes.size());
  EXPECT_EQ(inMemory.GetSize32(), 200u);
  struct Case {
    uint32_t offset;
    uint32_t count;
    uint32_t arriving;
  };
  const Case cases[] = {{0, 50, 50}, {150, 50, 50}, {190, 100, 10}, {200, 10, 0}, {5000, 10, 0}, {0xFFFFFF00u, 16, 0}};
  for (LLFile *file : {&onDisk, &inMemory}) {
    for (const Case &c : cases) {
      std::vector<uint8_t> buffer(c.count, 0xEE);
      EXPECT_TRUE(file->Read(c.offset, buffer.data(), c.count));
      for (uint32_t i = 0; i < c.count; ++i) {
        const uint8_t expected = i < c.arriving ? (uint8_t)((c.offset + i) % 251) : 0xEE;
        ASSERT_EQ(buffer[i], expected) << (file == &inMemory ? "in memory, " : "") << "offset " << c.offset << " byte "
                                       << i;
      }
    }
  }
  // No bytes at all: every read leaves the buffer as it was.
  LLFile empty("empty.db", nullptr, 0);
  EXPECT_EQ(empty.GetSize(), 0u);
  uint8_t b = 0xEE;
  EXPECT_TRUE(empty.Read(0, &b, 1));
  EXPECT_EQ(b, 0xEE);
}

TEST_F(LLFileTest, ClosedFileThrowsSixOnPositioning) {
  const std::string path = makeFile("table.db", 10);
  LLFile file(path.c_str());
  file.Close();
  EXPECT_EQ(file.name(), nullptr);
  const size_t before = pdxtest::readText(log_).size();
  EXPECT_THROW(file.Seek(0), int);
  char buf[4];
  try {
    file.Read(0, buf, sizeof buf);
    FAIL() << "read a closed file";
  } catch (int code) {
    EXPECT_EQ(code, LLFile::kNotOpen);
  }
  const std::string record = " ERROR  | LLFile: cannot do Seek because file is not opened \n";
  EXPECT_EQ(pdxtest::readText(log_).substr(before), record + record);

  const uint8_t bytes[4] = {1, 2, 3, 4};
  LLFile inMemory("table.db", bytes, sizeof bytes);
  inMemory.Close();
  EXPECT_THROW(inMemory.Read(0, buf, sizeof buf), int);
}

TEST_F(LLFileTest, FileBeyondTwoGigabytesIsReadNormally) {
  const std::string path = scratch_.file("big.db");
  const uint64_t size = 3ull << 30;
  if (!makeLargeFile(path, size)) GTEST_SKIP() << "no sparse 3 GiB file here";
  LLFile file(path.c_str());
  EXPECT_EQ(file.GetSize32(), (uint32_t)size);
  char tail[4] = {0};
  file.Read((uint32_t)size - 4, tail, 4);
  EXPECT_EQ(std::string(tail, 4), "TAIL");
}

TEST_F(LLFileTest, FileOfFourGigabytesOrMoreThrowsFive) {
  const std::string path = scratch_.file("huge.db");
  const uint64_t size = (4ull << 30) + 4;
  if (!makeLargeFile(path, size)) GTEST_SKIP() << "no sparse 4 GiB file here";
  LLFile file(path.c_str());
  EXPECT_EQ(file.GetSize(), size);
  const std::string tooLarge = " ERROR  | LLFile: error: 32 bit function used to access >2GB file \n";

  struct Case {
    const char *operation;
    bool recorded;
  };
  const Case cases[] = {{"GetSize32", true}, {"Seek", true}, {"Read", false}};
  for (const Case &c : cases) {
    const size_t before = pdxtest::readText(log_).size();
    const std::string operation = c.operation;
    int thrown = 0;
    char buf[4];
    try {
      if (operation == "GetSize32") file.GetSize32();
      if (operation == "Seek") file.Seek(0);
      if (operation == "Read") file.Read(0, buf, sizeof buf);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, LLFile::kTooLarge) << operation;
    EXPECT_EQ(pdxtest::readText(log_).substr(before), c.recorded ? tooLarge : std::string()) << operation;
  }
}

}  // namespace
