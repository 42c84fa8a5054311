// The environment diagnostics' records, with the system's answers put in by the test.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EnvDiagnostics.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

// What the fake system answers.
struct FakeSystem {
  // A null here makes fakeTempName report that no temporary name could be had. The path's drive is
  // what the expected root is taken from.
  const char *tempName = "C:\\TEMP\\t1";
  // With version 10.0 as the default, a test that leaves these fields alone gets the extended disk
  // call.
  DWORD platform = VER_PLATFORM_WIN32_NT;
  DWORD major = 10, minor = 0;
  BOOL diskOk = TRUE;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0;
  uint64_t available = 0, total = 0, totalFree = 0;
  MEMORYSTATUS memory = {};
  // Root path given to whichever disk fake ran last; a later call overwrites it.
  std::string rootAsked;
};
// The probe holds plain function pointers with no context argument, so the fakes can reach their
// answers only through this global. SetUp resets it, which keeps one test's settings out of the
// next.
FakeSystem fake;

// Hands out a malloc'd copy, as _tempnam does, so the result can be released with free() without
// touching the literal behind tempName.
char *__cdecl fakeTempName(const char *, const char *) {
  if (!fake.tempName) return nullptr;
  char *copy = (char *)malloc(strlen(fake.tempName) + 1);
  strcpy(copy, fake.tempName);
  return copy;
}
BOOL WINAPI fakeVersion(LPOSVERSIONINFOA v) {
  v->dwPlatformId = fake.platform;
  v->dwMajorVersion = fake.major;
  v->dwMinorVersion = fake.minor;
  return TRUE;
}
BOOL WINAPI fakeDisk(LPCSTR root, LPDWORD spc, LPDWORD bps, LPDWORD freeC, LPDWORD totalC) {
  // Noted before the result is returned, so the root can be checked even when diskOk is FALSE; the
  // figures are filled in then too.
  fake.rootAsked = root;
  *spc = fake.sectorsPerCluster;
  *bps = fake.bytesPerSector;
  *freeC = fake.freeClusters;
  *totalC = 123456;
  return fake.diskOk;
}
BOOL WINAPI fakeDiskEx(LPCSTR root, PULARGE_INTEGER avail, PULARGE_INTEGER total, PULARGE_INTEGER totalFree) {
  fake.rootAsked = root;
  avail->QuadPart = fake.available;
  total->QuadPart = fake.total;
  totalFree->QuadPart = fake.totalFree;
  return fake.diskOk;
}
void WINAPI fakeMemory(LPMEMORYSTATUS m) {
  // The caller's dwLength is put back after the whole-struct copy, which would otherwise replace
  // it with the zero in fake.memory.
  DWORD length = m->dwLength;
  *m = fake.memory;
  m->dwLength = length;
}
DWORD WINAPI fakeCurrentDirectory(DWORD size, LPSTR buf) {
  const char *dir = "E:\\work";
  // Follows GetCurrentDirectory's contract: a short buffer gets the size needed with the
  // terminator, a sufficient one the length without it. The path has 7 characters, so size 7
  // writes nothing and returns 8, while size 8 copies and returns 7.
  if (size <= strlen(dir)) return (DWORD)strlen(dir) + 1;
  strcpy(buf, dir);
  return (DWORD)strlen(dir);
}

// Initialised by position, so the order must follow the members of EnvProbe.
const EnvProbe kFakeProbe = {&fakeTempName, &fakeVersion, &fakeDisk, &fakeDiskEx, &fakeMemory, &fakeCurrentDirectory};

// Level name and message of each record.
struct Record {
  std::string level;
  std::string text;
};

class EnvDiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeSystem();
    logPath_ = dir_.file("env.log");
    gLog().SwitchLogFile(logPath_.c_str());
    // Needed for each test, since one of them leaves logging disabled.
    gLog().Enable();
  }
  // Runs before the fixture's members are destroyed, so the logger has left the file in dir_ by
  // the time dir_ goes.
  void TearDown() override { gLog().SwitchLogFile(gLog().NewTempFileName()); }

  std::vector<Record> records() const {
    std::vector<Record> out;
    std::string text = pdxtest::readText(logPath_);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      // A last line without a newline still counts; pos then lands past the end and stops the
      // loop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      size_t bar = line.find(" | ");
      if (bar == std::string::npos || line.size() < 7) continue;
      std::string message = line.substr(bar + 3);
      // Drops a single trailing blank, so the expected texts can be written without it.
      if (!message.empty() && message.back() == ' ') message.pop_back();
      // The level sits right-aligned in the first six columns: "  INFO" becomes "INFO" once its
      // leading blanks are erased.
      std::string level = line.substr(0, 6);
      while (!level.empty() && level[0] == ' ') level.erase(0, 1);
      out.push_back(Record{level, message});
    }
    return out;
  }

  // The records from the last with text first on, as "LEVEL text".
  std::vector<std::string> from(const std::string &first) const {
    std::vector<std::string> out;
    bool on = false;
    for (const Record &r : records()) {
      if (r.text == first) {
        // Starting over at each match leaves only the latest run, which lets a test log several
        // times into one file. Without a match the result is empty.
        out.clear();
        on = true;
      }
      if (on) out.push_back(r.level + " " + r.text);
    }
    return out;
  }

  pdxtest::ScratchDir dir_;
  std::string logPath_;
};

TEST_F(EnvDiagnosticsTest, OldDiskCallOnWindowsNT351) {
  fake.major = 3;
  fake.minor = 51;
  fake.sectorsPerCluster = 8;
  fake.bytesPerSector = 512;
  fake.freeClusters = 1000;
  // 8 sectors * 512 bytes * 1000 clusters gives the 4096000 bytes expected below.
  EnvLogFreeWorkingSpace(kFakeProbe);
  EXPECT_EQ((std::vector<std::string>{"INFO Getting free working space on disk...", "INFO Using GetDiskFreeSpace()",
                                      "INFO Sectors/cluster: 8(0x8)", "INFO Bytes/sector   : 512(0x200)",
                                      "INFO Free clusters  : 1000(0x3e8)", "INFO Free workiing space: 4096000 bytes"}),
            from("Getting free working space on disk..."));
  EXPECT_EQ("C:" PDX_DIR_SEP_STR, fake.rootAsked);
}

TEST_F(EnvDiagnosticsTest, OldDiskCallsProductPast4GiBIsNotWrapped) {
  fake.major = 3;
  fake.minor = 51;
  // 64 * 512 * 200000 is 6553600000; kept in 32 bits it would come out as 2258632704.
  fake.sectorsPerCluster = 64;
  fake.bytesPerSector = 512;
  fake.freeClusters = 200000;
  EnvLogFreeWorkingSpace(kFakeProbe);
  const std::vector<std::string> lines = from("Getting free working space on disk...");
  // Stops the test here, because back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("INFO Free workiing space: 6553600000 bytes", lines.back());
}

// Figures past 4 GiB are logged whole, not wrapped to their low 32 bits (72 GB free is no 3.9 GB).
TEST_F(EnvDiagnosticsTest, ExtendedCallLogsTheWhole64BitFigures) {
  fake.available = 72000000000ull;
  fake.total = 90000000000ull;
  // Cut to its low 32 bits this would be logged as 17.
  fake.totalFree = 4294967296ull + 17;
  EnvLogFreeWorkingSpace(kFakeProbe);
  EXPECT_EQ((std::vector<std::string>{"INFO Getting free working space on disk...", "INFO Using GetDiskFreeSpaceEx()",
                                      "INFO Bytes available to QVL: 72000000000",
                                      "INFO Total free bytes      : 4294967313"}),
            from("Getting free working space on disk..."));
}

TEST_F(EnvDiagnosticsTest, EveryOtherVersionTakesTheExtendedCall) {
  // Near misses around NT 3.51: another minor version, later major versions, and the same 3.51 on
  // the other platform.
  const DWORD versions[][3] = {{VER_PLATFORM_WIN32_NT, 3, 50}, {VER_PLATFORM_WIN32_NT, 4, 0},
                               {VER_PLATFORM_WIN32_WINDOWS, 3, 51}, {VER_PLATFORM_WIN32_NT, 6, 1}};
  for (const auto &v : versions) {
    fake.platform = v[0];
    fake.major = v[1];
    fake.minor = v[2];
    EnvLogFreeWorkingSpace(kFakeProbe);
    std::vector<std::string> got = from("Getting free working space on disk...");
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ("INFO Using GetDiskFreeSpaceEx()", got[1]) << v[0] << " " << v[1] << "." << v[2];
  }
}

TEST_F(EnvDiagnosticsTest, FailedDiskCallsAreLoggedAsErrors) {
  fake.diskOk = FALSE;
  EnvLogFreeWorkingSpace(kFakeProbe);
  EXPECT_EQ((std::vector<std::string>{"INFO Getting free working space on disk...", "INFO Using GetDiskFreeSpaceEx()",
                                      "ERROR GetFreeDiskSpaceEx() failed !"}),
            from("Getting free working space on disk..."));
  // diskOk is still FALSE, so the second run fails through the older call; from() returns that
  // run's records alone.
  fake.major = 3;
  fake.minor = 51;
  EnvLogFreeWorkingSpace(kFakeProbe);
  EXPECT_EQ((std::vector<std::string>{"INFO Getting free working space on disk...", "INFO Using GetDiskFreeSpace()",
                                      "ERROR GetDiskFreeSpace() failed !"}),
            from("Getting free working space on disk..."));
}

TEST_F(EnvDiagnosticsTest, RootPathIsTheDriveOrALoneSeparator) {
  // A name without a drive leaves just the separator as the root.
  fake.tempName = "tmp1";
  EnvLogFreeWorkingSpace(kFakeProbe);
  EXPECT_EQ(PDX_DIR_SEP_STR, fake.rootAsked);
}

TEST_F(EnvDiagnosticsTest, WithoutATemporaryNameTheCurrentFoldersDriveIsUsed) {
  fake.tempName = nullptr;
  EnvLogFreeWorkingSpace(kFakeProbe);
  EXPECT_EQ("E:" PDX_DIR_SEP_STR, fake.rootAsked);
  EXPECT_EQ((std::vector<std::string>{"INFO Getting free working space on disk...",
                                      "INFO No temporary file name; using the current folder's disk [E:\\work]",
                                      "INFO Using GetDiskFreeSpaceEx()", "INFO Bytes available to QVL: 0",
                                      "INFO Total free bytes      : 0"}),
            from("Getting free working space on disk..."));
}

TEST_F(EnvDiagnosticsTest, MemoryConfigurationKeepsItsSpacing) {
  fake.memory.dwMemoryLoad = 42;
  // This is 2 to the power 31, and the virtual total below is larger still; printed as signed
  // 32-bit numbers both would turn negative.
  fake.memory.dwTotalPhys = 2147483648u;
  fake.memory.dwAvailPhys = 1000;
  fake.memory.dwTotalPageFile = 3000;
  fake.memory.dwAvailPageFile = 2000;
  fake.memory.dwTotalVirtual = 4294836224u;
  fake.memory.dwAvailVirtual = 7;
  EnvLogMemoryConfiguration(kFakeProbe);
  EXPECT_EQ((std::vector<std::string>{"INFO Getting memory configuration...", "INFO Total physical  RAM: 2147483648 bytes",
                                      "INFO Avail physical  RAM: 1000 bytes", "INFO Total pagefile size: 3000 bytes",
                                      "INFO Avail pagefile size: 2000 bytes", "INFO Total virtual   RAM: 4294836224 bytes",
                                      "INFO Avail virtual   RAM: 7 bytes"}),
            from("Getting memory configuration..."));
}

TEST_F(EnvDiagnosticsTest, RecordsAreDroppedWhileLoggingIsOff) {
  // SetUp has already enabled logging and switched to the test's own file, so empty results here
  // come from this call.
  gLog().Disable();
  EnvLogFreeWorkingSpace(kFakeProbe);
  EnvLogMemoryConfiguration(kFakeProbe);
  EXPECT_TRUE(from("Getting free working space on disk...").empty());
  EXPECT_TRUE(from("Getting memory configuration...").empty());
}

}  // namespace
