// Temporary space: the product folder, leftover cleanup, names and their subfolders, storage
// growth, things lying in the way, emptying folders, and deletion when the logger goes.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoggerHooks.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

using pdxtest::ScratchDir;

// This is 08:55:07 UTC on 18 October 2010 (1287360000 is midnight, plus 32107 seconds), ten
// minutes before FixedUtc's time, so a name built from the wrong clock does not match
// expectedName.
time_t FixedClock() { return 1287392107; }

// 09:05:07.045 UTC on 18 October 2010.
void FixedUtc(SYSTEMTIME *t) {
  // Fields not set below, such as wDayOfWeek, then read as 0 and not as whatever lay in the
  // caller's memory.
  memset(t, 0, sizeof *t);
  t->wYear = 2010;
  t->wMonth = 10;
  t->wDay = 18;
  t->wHour = 9;
  t->wMinute = 5;
  t->wSecond = 7;
  t->wMilliseconds = 45;
}

std::string Join(const std::string &a, const std::string &b) { return a + pdxtest::sep() + b; }

// Each test makes its Logger after SetUp, so construction already sees the scratch folder and the
// fixed clocks. Because the Logger is a local of the test body, it is gone before TearDown
// restores the clocks and the environment.
class TempSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdxtest::setEnv("QUILLANETMP", scratch_.path().c_str());
    pdxtest::setEnv("QLCMN_LOGLEVEL", nullptr);
    // No test creates none.ini, so settings from an INI file on the machine cannot change the
    // results.
    pdxtest::setEnv("QLCMN_INI", scratch_.file("none.ini").c_str());
    // The setters return the function they replace; it is kept so that TearDown can put it back
    // for tests that run later in the same process.
    previousClock_ = pdxlog::SetClock(FixedClock);
    previousUtc_ = pdxlog::SetUtcClock(FixedUtc);
  }
  void TearDown() override {
    pdxlog::SetClock(previousClock_);
    pdxlog::SetUtcClock(previousUtc_);
    pdxtest::setEnv("QUILLANETMP", nullptr);
    pdxtest::setEnv("QLCMN_INI", nullptr);
  }

  std::string productFolder() const { return scratch_.file("tmp_pdx"); }

  // The name that index will get from this process at the fixed UTC time.
  std::string expectedName(int index) const {
    char name[128];
    // The time part is unpadded, and minute and second stand together without a separator: 5 and 7
    // give "57", and 45 is the milliseconds. The subfolder is the index divided by 100, rounded
    // down: 99 lies in tmp_0, 100 in tmp_1, 1025 in tmp_10.
    snprintf(name, sizeof name, "tmp_%d%ctmp_%lu_%d_2010_10_18_9_57_45.dat", index / 100, pdxtest::sep(),
             (unsigned long)GetCurrentProcessId(), index);
    return Join(productFolder(), name);
  }

  // Hands out names until the next one will carry index.
  static void AdvanceTo(Logger &log, int index) {
    while (log.nextTempIndex() < index) ASSERT_NE(log.NewTempFileName(), nullptr);
  }

  // Sends later records to a known file. Tests note its size just before the step they check and
  // compare only the text after that point, so earlier records do not matter.
  std::string attach(Logger &log) {
    std::string path = scratch_.file("test.log");
    log.SwitchLogFile(path.c_str());
    log.Enable();
    return path;
  }

  ScratchDir scratch_;
  pdxlog::ClockFn previousClock_ = nullptr;
  pdxlog::UtcClockFn previousUtc_ = nullptr;
};

TEST_F(TempSpaceTest, ProductFolderIsMadeInsideQuillanetmp) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  EXPECT_EQ(std::string(log.tempFolder()), productFolder());
  EXPECT_TRUE(pdxtest::isDirectory(productFolder()));
  // The construction-time log took the first name.
  EXPECT_EQ(log.nextTempIndex(), 2);
  // Indexes start at 1 in an empty product folder, so a next index of 2 goes with exactly one name
  // handed out.
  EXPECT_EQ(log.tempFileCount(), 1u);
  EXPECT_EQ(log.storageCapacity(), 1024u);
  EXPECT_TRUE(pdxtest::fileExists(expectedName(1)));
}

TEST_F(TempSpaceTest, TrailingSeparatorOfQuillanetmpIsDropped) {
  // Without the dropping, the folder would hold two separators before tmp_pdx and differ from
  // productFolder().
  pdxtest::setEnv("QUILLANETMP", (scratch_.path() + pdxtest::sep()).c_str());
  Logger log(Logger::kProductIndex, Logger::ALL);
  EXPECT_EQ(std::string(log.tempFolder()), productFolder());
}

// Sets the variables behind the system's temporary folder for the life of the object.
class SystemTempIn {
 public:
  explicit SystemTempIn(const std::string &folder) {
    for (const char *var : kVars) {
      char value[4096];
      // On a buffer that is too small the call returns the size it needs, so only a result below
      // the buffer size means that value holds the whole text.
      const DWORD n = GetEnvironmentVariableA(var, value, sizeof value);
      saved_.push_back(n > 0 && n < sizeof value ? std::string(value) : std::string());
      wasSet_.push_back(n > 0 && n < sizeof value);
      pdxtest::setEnv(var, folder.c_str());
    }
  }
  ~SystemTempIn() {
    for (size_t i = 0; i < saved_.size(); ++i) pdxtest::setEnv(kVars[i], wasSet_[i] ? saved_[i].c_str() : nullptr);
  }

 private:
  // POSIX systems look at TMPDIR, Windows at TMP and then TEMP, so all of them are redirected.
  // saved_ and wasSet_ are filled in this order, and the destructor pairs them with it by index.
  static constexpr const char *kVars[] = {"TMPDIR", "TMP", "TEMP"};
  std::vector<std::string> saved_;
  std::vector<bool> wasSet_;
};

TEST_F(TempSpaceTest, MissingQuillanetmpFallsBackToTheSystemFolder) {
  const std::string systemTemp = scratch_.file("system_temp");
  ASSERT_TRUE(CreateDirectoryA(systemTemp.c_str(), nullptr));
  // Declared before the Logger, so it is destroyed after it: the variables stay redirected for the
  // Logger's whole life.
  SystemTempIn redirect(systemTemp);
  pdxtest::setEnv("QUILLANETMP", scratch_.file("does_not_exist").c_str());
  char system[MAX_PATH + 1] = {0};
  const DWORD n = GetTempPathA(sizeof system, system);
  ASSERT_GT(n, 0u);
  // Stops the test before a Logger is made if the redirection did not take, since the Logger would
  // then work in the machine's real temporary folder.
  ASSERT_EQ(std::string(system).compare(0, systemTemp.size(), systemTemp), 0) << system;
  Logger log(Logger::kProductIndex, Logger::ALL);
  // The system's folder as given, separator included, then the product folder.
  const std::string folder = log.tempFolder();
  EXPECT_EQ(folder.compare(0, n, system), 0) << folder;
  // The system's folder already ends in a separator and another one is added, so two stand in a
  // row here, unlike the path taken from QUILLANETMP. The 8 characters are one separator and the 7
  // of tmp_pdx.
  EXPECT_EQ(folder.compare(n, 8, std::string(1, pdxtest::sep()) + "tmp_pdx"), 0) << folder;
  EXPECT_TRUE(pdxtest::isDirectory(folder));
}

TEST_F(TempSpaceTest, NamesCarryIndexProcessAndUtcTime) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const char *name = log.NewTempFileName();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), expectedName(2));
  EXPECT_FALSE(pdxtest::fileExists(name)) << "the caller makes the file";
}

TEST_F(TempSpaceTest, EachHundredHasItsSubfolder) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  // Something that is not a folder lies where tmp_1 will be made.
  pdxtest::writeText(Join(productFolder(), "tmp_1"), "in the way");
  // Stops with 99 as the next index, so the two calls below fall on either side of the change of
  // hundred.
  AdvanceTo(log, 99);
  EXPECT_EQ(std::string(log.NewTempFileName()), expectedName(99));
  EXPECT_NE(expectedName(99).find(std::string("tmp_0") + pdxtest::sep()), std::string::npos);
  // The file in the way is still there after 99: it is replaced by a folder only when name 100 is
  // asked for.
  EXPECT_FALSE(pdxtest::isDirectory(Join(productFolder(), "tmp_1")));
  EXPECT_EQ(std::string(log.NewTempFileName()), expectedName(100));
  EXPECT_NE(expectedName(100).find(std::string("tmp_1") + pdxtest::sep()), std::string::npos);
  EXPECT_TRUE(pdxtest::isDirectory(Join(productFolder(), "tmp_1")));
  // The name can be used at once.
  pdxtest::writeText(expectedName(100), "x");
  EXPECT_TRUE(pdxtest::fileExists(expectedName(100)));
}

TEST_F(TempSpaceTest, LeftoversAreDeletedAndDecideTheFirstIndex) {
  pdxtest::removeTree(productFolder());
  ASSERT_TRUE(CreateDirectoryA(productFolder().c_str(), nullptr));
  pdxtest::writeText(Join(productFolder(), "tmp_7.dat"), "old");
  // The numbers count, not the order of the text: the highest is 12, so the first index is 13.
  // Compared as text, tmp_7.dat would come last and give 8.
  pdxtest::writeText(Join(productFolder(), "tmp_12.dat"), "old");
  pdxtest::writeText(Join(productFolder(), "keep.txt"), "not ours");
  Logger log(Logger::kProductIndex, Logger::ALL);
  EXPECT_EQ(pdxtest::listDir(productFolder()), (std::vector<std::string>{"keep.txt", "tmp_0"}));
  // Index 13 went to the construction-time log, in a subfolder made although 13 starts no
  // hundred.
  EXPECT_EQ(log.nextTempIndex(), 14);
  EXPECT_TRUE(pdxtest::fileExists(expectedName(13)));
}

TEST_F(TempSpaceTest, StorageGrowsAtThe1025thName) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = attach(log);
  while (log.tempFileCount() < 1024) ASSERT_NE(log.NewTempFileName(), nullptr);
  // The 1024 names fill the storage exactly without growing it; the next one doubles it before it
  // is stored.
  EXPECT_EQ(log.storageCapacity(), 1024u);
  const size_t start = pdxtest::readText(path).size();
  const char *name = log.NewTempFileName();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), expectedName(1025));
  EXPECT_EQ(log.storageCapacity(), 2048u);
  EXPECT_EQ(log.tempFileCount(), 1025u);
  EXPECT_EQ(pdxtest::readText(path).substr(start),
            "  INFO  | Size of storage expired, doing realloc \n"
            "  INFO  | Previous size was [1024] \n"
            "  INFO  | New size will be [2048] \n"
            "  INFO  | Realloc OK \n"
            "  INFO  | Temp space ready \n");
}

TEST_F(TempSpaceTest, ThingsInTheWayOfANewNameAreRemoved) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = attach(log);
  // A folder with contents, then a file.
  const std::string folder = expectedName(2);
  // The parent tmp_0 exists already, because the construction-time log lies in it;
  // CreateDirectoryA makes only the last folder of a path.
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(Join(folder, "inner").c_str(), nullptr));
  pdxtest::writeText(Join(Join(folder, "inner"), "deep.txt"), "x");
  pdxtest::writeText(Join(folder, "a.txt"), "x");
  pdxtest::writeText(expectedName(3), "stale");
  const size_t start = pdxtest::readText(path).size();

  EXPECT_EQ(std::string(log.NewTempFileName()), folder);
  EXPECT_FALSE(pdxtest::fileExists(folder));
  EXPECT_EQ(std::string(log.NewTempFileName()), expectedName(3));
  EXPECT_FALSE(pdxtest::fileExists(expectedName(3)));
  // The outer folder is logged before the one inside it, and removing the plain file at name 3
  // adds no record.
  EXPECT_EQ(pdxtest::readText(path).substr(start),
            "  INFO  | Emptying folder [" + folder + "] \n" + "  INFO  | Emptying folder [" +
                Join(folder, "inner") + "] \n");
}

TEST_F(TempSpaceTest, EmptyFolderRemovesTheContentsAndKeepsTheFolder) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = attach(log);
  const std::string suffixes[] = {"", std::string(1, pdxtest::sep())};
  for (const std::string &suffix : suffixes) {
    const std::string dir = scratch_.file("full");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Join(dir, "sub").c_str(), nullptr));
    pdxtest::writeText(Join(dir, "one.txt"), "1");
    pdxtest::writeText(Join(Join(dir, "sub"), "two.txt"), "2");
    const size_t start = pdxtest::readText(path).size();
    log.EmptyFolder((dir + suffix).c_str());
    EXPECT_TRUE(pdxtest::isDirectory(dir));
    EXPECT_TRUE(pdxtest::listDir(dir).empty()) << "suffix [" << suffix << "]";
    // The folder is logged as it was given, but the inner path has one separator either way: both
    // "full" and "full" with a closing separator lead to the same path for sub.
    EXPECT_EQ(pdxtest::readText(path).substr(start),
              "  INFO  | Emptying folder [" + dir + suffix + "] \n" + "  INFO  | Emptying folder [" + dir +
                  suffix + (suffix.empty() ? std::string(1, pdxtest::sep()) : std::string()) + "sub] \n");
    // The next round makes the same folder again, and CreateDirectoryA fails on one that exists.
    pdxtest::removeTree(dir);
  }
}

TEST_F(TempSpaceTest, EmptyFolderRefusesAnInvalidPath) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = attach(log);
  const size_t start = pdxtest::readText(path).size();
  log.EmptyFolder(nullptr);
  const std::string tooLong(Logger::kTempPathSize + 10, 'a');
  log.EmptyFolder(tooLong.c_str());
  const std::string text = pdxtest::readText(path).substr(start);
  const std::string refused = " ERROR  | EmptyFolder: invalid ptr \n";
  const std::string forNull = "  INFO  | Emptying folder [null] \n" + refused;
  EXPECT_EQ(text.compare(0, forNull.size(), forNull), 0) << text;
  // 27 is the length of the expected text. How much of the overlong path the record shows is left
  // open; only its start and the closing refusal are checked.
  EXPECT_EQ(text.compare(forNull.size(), 27, "  INFO  | Emptying folder ["), 0);
  EXPECT_EQ(text.substr(text.size() - refused.size()), refused);
}

TEST_F(TempSpaceTest, HandedOutNamesAreDeletedWhenTheLoggerGoes) {
  std::vector<std::string> made;
  {
    Logger log(Logger::kProductIndex, Logger::ALL);
    // Copied into a string because the names are compared after the Logger that handed them out is
    // gone.
    const std::string file = log.NewTempFileName();
    pdxtest::writeText(file, "temporary");
    const std::string folder = log.NewTempFileName();
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    pdxtest::writeText(Join(folder, "inside.txt"), "x");
    // Deletion has to get past a handed-out name with nothing on disk.
    log.NewTempFileName();  // never made
    made = {file, folder};
    pdxtest::writeText(Join(Join(productFolder(), "tmp_0"), "not_handed_out.txt"), "stays");
  }
  for (const std::string &name : made) EXPECT_FALSE(pdxtest::fileExists(name)) << name;
  EXPECT_FALSE(pdxtest::fileExists(expectedName(1))) << "the construction-time log";
  // Deletion goes by the names handed out, not by what the subfolder holds, so a foreign file
  // stays and tmp_0 with it.
  EXPECT_EQ(pdxtest::listDir(Join(productFolder(), "tmp_0")), (std::vector<std::string>{"not_handed_out.txt"}));
}

}  // namespace
