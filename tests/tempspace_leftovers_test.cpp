// Temporary space: what a run that ended without cleaning up (killed) left in the hundreds'
// subfolders is removed when the next logger is made, by the process identifier that each
// temporary name carries; what a running process holds, and whatever is not a temporary name,
// stays.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "logger.h"

namespace {

using pdxtest::ScratchDir;

std::string Join(const std::string &a, const std::string &b) { return a + pdxtest::sep() + b; }

// An identifier that no process has: above the largest Linux hands out, and not one that
// Windows gives in practice.
const std::string kEnded = "2147483644";

std::string Self() { return std::to_string((unsigned long)GetCurrentProcessId()); }

class TempSpaceLeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdxtest::setEnv("QUILLANETMP", scratch_.path().c_str());
    pdxtest::setEnv("QLCMN_LOGLEVEL", nullptr);
    pdxtest::setEnv("QLCMN_INI", scratch_.file("none.ini").c_str());
    ASSERT_TRUE(CreateDirectoryA(productFolder().c_str(), nullptr));
  }
  void TearDown() override {
    pdxtest::setEnv("QUILLANETMP", nullptr);
    pdxtest::setEnv("QLCMN_INI", nullptr);
  }

  std::string productFolder() const { return scratch_.file("tmp_pdx"); }
  std::string inProduct(const std::string &relative) const {
    std::string path = productFolder();
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
      path = Join(path, relative.substr(start, slash - start));
      start = slash + 1;
    }
    return Join(path, relative.substr(start));
  }
  // Makes the folders on the way to a file of the product folder, then the file.
  void plant(const std::string &relative) {
    std::string path = productFolder();
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
      path = Join(path, relative.substr(start, slash - start));
      CreateDirectoryA(path.c_str(), nullptr);
      start = slash + 1;
    }
    pdxtest::writeText(Join(path, relative.substr(start)), "left over");
  }

  ScratchDir scratch_;
};

TEST_F(TempSpaceLeftoversTest, NamesOfEndedProcessesGoTheRestStays) {
  struct Case {
    std::string file;  // below the product folder, '/' between the parts
    bool removed;
  };
  const std::string time = "_2010_10_18_9_57_45.dat";
  const Case cases[] = {
      {"tmp_3/tmp_" + kEnded + "_305" + time, true},
      {"tmp_3/tmp_" + kEnded + "_306" + time, true},
      {"tmp_3/tmp_" + Self() + "_307" + time, false},  // this process runs
      {"tmp_3/tmp_" + kEnded + "_308_2010.txt", false},
      {"tmp_3/tmp_" + kEnded + ".dat", false},
      {"tmp_3/tmp_" + kEnded + "x_309" + time, false},
      {"tmp_3/tmp_" + kEnded + "_x" + time, false},
      {"tmp_3/keep_" + kEnded + "_310" + time, false},
      {"tmp_3/tmp__311" + time, false},
      {"tmp_3/tmp_99999999999_312" + time, false},  // no identifier is that large
      {"tmp_x/tmp_" + kEnded + "_313" + time, false},
      {"other/tmp_" + kEnded + "_314" + time, false},
      {"tmp_3/tmp_" + kEnded + "_315" + time + "/inside.txt", false},  // a folder that holds a file
  };
  for (const Case &c : cases) plant(c.file);
  // A folder under an ended process's name that is empty, and a hundred that holds nothing else.
  ASSERT_TRUE(CreateDirectoryA(inProduct("tmp_3/tmp_" + kEnded + "_317" + time).c_str(), nullptr));
  plant("tmp_7/tmp_" + kEnded + "_701" + time);
  plant("tmp_7/tmp_" + kEnded + "_702" + time);

  Logger log(Logger::kProductIndex, Logger::ALL);
  for (const Case &c : cases) EXPECT_EQ(pdxtest::fileExists(inProduct(c.file)), !c.removed) << c.file;
  EXPECT_FALSE(pdxtest::fileExists(inProduct("tmp_3/tmp_" + kEnded + "_317" + time)));
  EXPECT_FALSE(pdxtest::fileExists(inProduct("tmp_7"))) << "a subfolder left empty goes";
  // The construction-time log took the first name as before.
  EXPECT_EQ(log.nextTempIndex(), 2);
  EXPECT_EQ(pdxtest::listDir(inProduct("tmp_0")).size(), 1u);
}

TEST_F(TempSpaceLeftoversTest, ALoggerOfThisProcessKeepsItsNamesFromAnother) {
  // Two loggers of one process share the folder: the second removes nothing of the first's.
  Logger first(Logger::kProductIndex, Logger::ALL);
  const std::string name = first.NewTempFileName();
  first.SwitchLogFile(name.c_str());
  first.Info("held");
  Logger second(Logger::kProductIndex, Logger::ALL);
  EXPECT_NE(pdxtest::readText(name).find("held"), std::string::npos);
}

}  // namespace
