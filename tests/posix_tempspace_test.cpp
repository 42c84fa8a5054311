// Temporary space on a system whose temporary folder every user shares: a product folder that is
// not this user's own is neither used nor emptied, and links are removed, never followed; what a
// killed process left is removed by the next logger, what a running one holds stays.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HardKill.h"
#include "LoggerHooks.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

using pdxtest::ScratchDir;

std::string Join(const std::string &a, const std::string &b) { return a + "/" + b; }

void FixedUtc(SYSTEMTIME *t) {
  *t = SYSTEMTIME();
  t->wYear = 2010;
  t->wMonth = 10;
  t->wDay = 18;
}

bool IsLink(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsPrivateRealFolder(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

class PosixTempSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdxtest::setEnv("QUILLANETMP", scratch_.path().c_str());
    pdxtest::setEnv("QLCMN_LOGLEVEL", nullptr);
    // Somewhere else, for things that must survive.
    ASSERT_EQ(mkdir(elsewhere().c_str(), 0700), 0);
    pdxtest::writeText(Join(elsewhere(), "tmp_5.dat"), "precious");
    pdxtest::writeText(Join(elsewhere(), "file.txt"), "precious");
  }
  void TearDown() override { pdxtest::setEnv("QUILLANETMP", nullptr); }

  std::string productFolder() const { return scratch_.file("tmp_pdx"); }
  std::string elsewhere() const { return other_.path() + "/target"; }

  ScratchDir scratch_;
  ScratchDir other_;
};

TEST_F(PosixTempSpaceTest, AFolderThatIsNotOursIsLeftAloneForAFreshPrivateOne) {
  struct Case {
    const char *what;
    std::function<void(const std::string &product, const std::string &target)> plant;
  };
  const Case cases[] = {
      {"a link to another folder",
       [](const std::string &product, const std::string &target) {
         ASSERT_EQ(symlink(target.c_str(), product.c_str()), 0);
       }},
      {"a dangling link",
       [](const std::string &product, const std::string &target) {
         ASSERT_EQ(symlink((target + "_gone").c_str(), product.c_str()), 0);
       }},
      {"a folder writable by others",
       [](const std::string &product, const std::string &) {
         ASSERT_EQ(mkdir(product.c_str(), 0700), 0);
         ASSERT_EQ(chmod(product.c_str(), 0777), 0);
         pdxtest::writeText(Join(product, "tmp_5.dat"), "someone's");
       }},
      {"a folder writable by the group",
       [](const std::string &product, const std::string &) {
         ASSERT_EQ(mkdir(product.c_str(), 0700), 0);
         ASSERT_EQ(chmod(product.c_str(), 0770), 0);
         pdxtest::writeText(Join(product, "tmp_5.dat"), "someone's");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(productFolder(), elsewhere());
    const bool wasFolder = !IsLink(productFolder());
    std::string folder;
    {
      Logger log(Logger::kProductIndex, Logger::ALL);
      folder = log.tempFolder();
      EXPECT_EQ(folder.compare(0, productFolder().size() + 1, productFolder() + "_"), 0) << folder;
      EXPECT_EQ(folder.size(), productFolder().size() + 7) << folder;
      EXPECT_TRUE(IsPrivateRealFolder(folder)) << folder;
      EXPECT_EQ(log.nextTempIndex(), 2);
      const char *name = log.NewTempFileName();
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(std::string(name).compare(0, folder.size() + 1, folder + "/"), 0);
    }
    EXPECT_FALSE(pdxtest::fileExists(folder)) << "the fresh folder goes with its logger";
    EXPECT_EQ(pdxtest::readText(Join(elsewhere(), "tmp_5.dat")), "precious");
    if (wasFolder) {
      EXPECT_EQ(pdxtest::readText(Join(productFolder(), "tmp_5.dat")), "someone's");
    }
    EXPECT_TRUE(wasFolder || IsLink(productFolder())) << "the planted link stays where it was";
    // Start the next case from a clean scratch folder.
    for (const std::string &name : pdxtest::listDir(scratch_.path())) {
      const std::string path = scratch_.file(name);
      if (IsLink(path)) {
        unlink(path.c_str());
      } else {
        chmod(path.c_str(), 0700);
        pdxtest::removeTree(path);
      }
    }
  }
}

TEST_F(PosixTempSpaceTest, AFolderOfAnotherOwnerIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to give a folder away (root)";
  ASSERT_EQ(mkdir(productFolder().c_str(), 0700), 0);
  pdxtest::writeText(Join(productFolder(), "tmp_5.dat"), "someone's");
  ASSERT_EQ(chown(productFolder().c_str(), 65534, 65534), 0);
  Logger log(Logger::kProductIndex, Logger::ALL);
  EXPECT_NE(std::string(log.tempFolder()), productFolder());
  EXPECT_TRUE(IsPrivateRealFolder(log.tempFolder()));
  EXPECT_EQ(pdxtest::readText(Join(productFolder(), "tmp_5.dat")), "someone's");
}

TEST_F(PosixTempSpaceTest, AProductFolderWeMakeIsPrivate) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  EXPECT_EQ(std::string(log.tempFolder()), productFolder());
  EXPECT_TRUE(IsPrivateRealFolder(productFolder()));
  EXPECT_TRUE(IsPrivateRealFolder(Join(productFolder(), "tmp_0")));
}

TEST_F(PosixTempSpaceTest, LinksAreRemovedNeverFollowed) {
  // A leftover that is a link to a folder elsewhere.
  ASSERT_EQ(mkdir(productFolder().c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere().c_str(), Join(productFolder(), "tmp_9.dat").c_str()), 0);
  Logger log(Logger::kProductIndex, Logger::ALL);
  EXPECT_EQ(log.nextTempIndex(), 11);
  EXPECT_FALSE(IsLink(Join(productFolder(), "tmp_9.dat")));

  // Links inside a folder that is emptied: to a folder and to a file.
  const std::string dir = scratch_.file("to_empty");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere().c_str(), Join(dir, "folder_link").c_str()), 0);
  ASSERT_EQ(symlink(Join(elsewhere(), "file.txt").c_str(), Join(dir, "file_link").c_str()), 0);
  log.EmptyFolder(dir.c_str());
  EXPECT_TRUE(pdxtest::listDir(dir).empty());

  // A link lying in the way of a new name.
  const pdxlog::UtcClockFn previous = pdxlog::SetUtcClock(FixedUtc);
  const std::string next = Join(productFolder(), "tmp_0/tmp_" + std::to_string(getpid()) + "_11_2010_10_18_0_00_0.dat");
  ASSERT_EQ(symlink(elsewhere().c_str(), next.c_str()), 0);
  const char *name = log.NewTempFileName();
  pdxlog::SetUtcClock(previous);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), next);
  EXPECT_FALSE(IsLink(next));

  EXPECT_EQ(pdxtest::listDir(elsewhere()), (std::vector<std::string>{"file.txt", "tmp_5.dat"}));
  EXPECT_EQ(pdxtest::readText(Join(elsewhere(), "file.txt")), "precious");
}

TEST_F(PosixTempSpaceTest, ALinkAtAHandedOutNameGoesWithoutItsTarget) {
  std::string name;
  {
    Logger log(Logger::kProductIndex, Logger::ALL);
    name = log.NewTempFileName();
    ASSERT_EQ(symlink(elsewhere().c_str(), name.c_str()), 0);
  }
  EXPECT_FALSE(IsLink(name));
  EXPECT_EQ(pdxtest::listDir(elsewhere()), (std::vector<std::string>{"file.txt", "tmp_5.dat"}));
}

// The files below the product folder's subfolders.
std::vector<std::string> FilesInHundreds(const std::string &product) {
  std::vector<std::string> files;
  for (const std::string &sub : pdxtest::listDir(product)) {
    if (!pdxtest::isDirectory(Join(product, sub))) continue;
    for (const std::string &name : pdxtest::listDir(Join(product, sub))) files.push_back(Join(sub, name));
  }
  return files;
}

// A child process that makes a logger, starts a repair's temporary log (one file beside the
// construction-time log) and reports on the pipe that both are made; then it is killed, or it
// waits until its parent closes the other end of hold (holdEnd). Returns its identifier.
pid_t StartLoggerChild(bool killed, int ready, int hold, int holdEnd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  Logger *log = new Logger(Logger::kProductIndex, Logger::ALL);  // never destroyed
  log->SwitchLogFile(log->NewTempFileName());
  log->Info("a repair under way");
  const char byte = 1;
  if (write(ready, &byte, 1) != 1) _exit(3);
  if (killed) pdxtest::killHard();
  close(holdEnd);  // the parent's end, inherited: only the parent's copy may keep the pipe open
  char ignored;
  while (read(hold, &ignored, 1) > 0) {
  }
  _exit(0);
}

size_t CountTagged(const std::vector<std::string> &files, pid_t pid) {
  const std::string tag = std::string(1, pdxtest::sep()) + "tmp_" + std::to_string(pid) + "_";
  size_t n = 0;
  for (const std::string &f : files) n += f.find(tag) != std::string::npos;
  return n;
}

TEST_F(PosixTempSpaceTest, AKilledProcessLeavesNothingForTheNextLoggerARunningOneKeepsItsFiles) {
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  char byte;
  int status = 0;
  const pid_t killed = StartLoggerChild(true, ready[1], hold[0], hold[1]);
  ASSERT_GT(killed, 0);
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(pdxtest::killedHard(status));
  EXPECT_EQ(CountTagged(FilesInHundreds(productFolder()), killed), 2u) << "its construction-time and repair logs";

  // The next logger, in another process that goes on running, removes them.
  const pid_t running = StartLoggerChild(false, ready[1], hold[0], hold[1]);
  ASSERT_GT(running, 0);
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(hold[0]);
  EXPECT_EQ(CountTagged(FilesInHundreds(productFolder()), killed), 0u);
  EXPECT_EQ(CountTagged(FilesInHundreds(productFolder()), running), 2u);
  {
    Logger log(Logger::kProductIndex, Logger::ALL);
    EXPECT_EQ(CountTagged(FilesInHundreds(productFolder()), running), 2u) << "its process runs";
  }
  close(hold[1]);
  ASSERT_EQ(waitpid(running, &status, 0), running);
  close(ready[0]);
  close(ready[1]);
  // Ended without cleaning up, it left a leftover too.
  EXPECT_EQ(CountTagged(FilesInHundreds(productFolder()), running), 2u);
  Logger log(Logger::kProductIndex, Logger::ALL);
  EXPECT_EQ(CountTagged(FilesInHundreds(productFolder()), running), 0u);
}

TEST_F(PosixTempSpaceTest, ALoggerLooksAtABoundedNumberOfLeftoversTheNextTakesTheRest) {
  // More leftovers of an ended process than one construction looks at.
  const std::string hundred = Join(productFolder(), "tmp_5");
  ASSERT_EQ(mkdir(productFolder().c_str(), 0700), 0);
  ASSERT_EQ(mkdir(hundred.c_str(), 0700), 0);
  const int planted = 20100;
  for (int i = 0; i < planted; ++i) {
    const std::string name = Join(hundred, "tmp_2147483644_" + std::to_string(500 + i) + "_2010_10_18_9_57_45.dat");
    FILE *f = fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  { Logger log(Logger::kProductIndex, Logger::ALL); }
  const size_t left = pdxtest::listDir(hundred).size();
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, (size_t)planted);
  { Logger log(Logger::kProductIndex, Logger::ALL); }
  EXPECT_FALSE(pdxtest::fileExists(hundred));
}

}  // namespace
