// Repairs killed with SIGKILL at random moments, each in a child process of its own: whatever
// moment the kill comes at, no file stands under a result's name unless it is whole (a table's
// header counts agree with its size and blocks, a copy equals its source), and what the killed
// repair left is cleaned by the next call.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputSet.h"
#include "PdxLeftovers.h"
#include "TestSupport.h"
#include "pdxdll.h"
#include "platform.h"

namespace {

using pdxtest::Bytes;
using pdxtest::OutputFolder;
using pdxtest::OutputSet;

const int kKills = 100;

// Starts a repair of source into out in a child process; its pid.
pid_t startRepair(const std::string &source, const std::string &out) {
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    static const volatile unsigned char noBreak = 0;
    SetBreakFlag(&noBreak);
    const int code = FileRecover(source.c_str(), out.c_str(), 0, nullptr, nullptr, 0, nullptr);
    _exit(code == PDX_OK ? 0 : 1);
  }
  return child;
}

int waitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return status;
}

void pauseMicroseconds(long us) {
  struct timespec t;
  t.tv_sec = us / 1000000;
  t.tv_nsec = (us % 1000000) * 1000;
  while (nanosleep(&t, &t) != 0) {
  }
}

TEST(OutputKills, AKilledRepairLeavesNoPartialResultAndTheNextCallCleansUp) {
  pdxtest::ScratchDir dir;
  CreateDirectoryA(dir.file("src").c_str(), nullptr);
  const OutputSet set(dir.file("src"));

  // A repair that runs to its end: its .VAL, and how long a child takes from fork to exit.
  const auto started = std::chrono::steady_clock::now();
  const pid_t healthy = startRepair(set.table, dir.file("healthy"));
  ASSERT_GT(healthy, 0);
  const int status = waitFor(healthy);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const long took = (long)std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const OutputFolder done(dir.file("healthy"), set, Bytes());
  ASSERT_EQ(1u, done.folders.size());
  const Bytes newVal = pdxtest::readFile(done.folders[0] + pdxtest::sep() + "T.VAL");
  ASSERT_EQ(5u, OutputFolder(dir.file("healthy"), set, newVal).results.size());

  std::mt19937 random(20261219);
  std::uniform_int_distribution<long> moment(0, took + took / 5);
  int leftTemporaries = 0, leftResults = 0;
  std::string cleanedByACall;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    const std::string out = dir.file("out" + std::to_string(i));
    const pid_t child = startRepair(set.table, out);
    ASSERT_GT(child, 0);
    pauseMicroseconds(moment(random));
    kill(child, SIGKILL);
    waitFor(child);

    const OutputFolder killed(out, set, newVal);  // every file under a result's name is whole
    leftResults += killed.results.empty() ? 0 : 1;
    if (!killed.temporary.empty()) {
      ++leftTemporaries;
      if (cleanedByACall.empty()) {
        cleanedByACall = out;
        continue;  // cleaned by a whole call below
      }
    }
    PdxCleanLeftovers(out.c_str());
    const OutputFolder cleaned(out, set, newVal);
    EXPECT_TRUE(cleaned.temporary.empty()) << cleaned.temporary[0];
  }
  // A kill between the making of a folder and its mark leaves it empty; once its second is
  // over, it goes too.
  pauseMicroseconds(2100000);
  for (int i = 0; i < kKills; ++i) {
    const std::string out = dir.file("out" + std::to_string(i));
    if (out == cleanedByACall) continue;
    PdxCleanLeftovers(out.c_str());
    for (const std::string &folder : OutputFolder(out, set, newVal).folders)
      EXPECT_FALSE(pdxtest::listDir(folder).empty()) << "an empty folder is left: " << folder;
  }
  RecordProperty("kills that left temporary files", leftTemporaries);
  RecordProperty("kills that left results", leftResults);
  EXPECT_GT(leftTemporaries, 0) << "no kill came while a file was written";

  // The next repair into a folder with leftovers removes them, and writes its own result.
  if (!cleanedByACall.empty()) {
    static const volatile unsigned char noBreak = 0;
    SetBreakFlag(&noBreak);
    EXPECT_EQ(PDX_OK, FileRecover(set.table.c_str(), cleanedByACall.c_str(), 0, nullptr, nullptr, 0, nullptr));
    const OutputFolder after(cleanedByACall, set, newVal);
    EXPECT_TRUE(after.temporary.empty()) << after.temporary[0];
    EXPECT_GE(after.results.size(), 5u);
  }
  set.expectUnchanged();
}

}  // namespace
