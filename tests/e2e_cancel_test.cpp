// Cancellation through the exported entry, by a host thread of its own, on a table large enough
// that its structure recovery is real work: 1 MB of records whose header is lost, so that the
// passes scan a window of 1,000,000 bytes.
//   - the flag set while the passes run: the call returns PDX_CANCELLED once their reports are
//     in, and nothing is written;
//   - the flag set after the second checkpoint: the repair runs to its end;
//   - the flag left set: the next call returns PDX_CANCELLED at once, before any report and
//     before its dated subfolder is made.
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TableChecks.h"
#include "TestSupport.h"
#include "pdxdll.h"

namespace {

using pdxtest::Bytes;
using pdxtest::Reports;

const char kPass1[] = "Pass 1: calculating block size...";
const char kPass3[] = "Pass 3: recovering metadata...";
const char kPass4[] = "Pass 4: writing recovered file...";

// The host's thread: sets the break flag when asked, and says when it has.
class Host {
 public:
  Host() : thread_([this] { run(); }) {}
  ~Host() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  volatile unsigned char flag = 0;

  void askToSet() {
    std::lock_guard<std::mutex> hold(lock_);
    asked_ = true;
    wake_.notify_all();
  }
  // True once the flag is set, false after a minute without.
  bool waitUntilSet() {
    std::unique_lock<std::mutex> hold(lock_);
    return wake_.wait_for(hold, std::chrono::seconds(60), [this] { return done_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [this] { return asked_ || quit_; });
    if (quit_) return;
    flag = 1;
    done_ = true;
    wake_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable wake_;
  bool asked_ = false, done_ = false, quit_ = false;
  std::thread thread_;
};

// What the status callback does with the host: at which report it asks the host to set the flag,
// and at which it waits until the host has.
struct Plan {
  Host *host = nullptr;
  const char *askAt = nullptr;
  const char *waitAt = nullptr;
  bool setInTime = true;
};
Plan gPlan;

void PDXDLL_CALL status(const char *text, int zero) {
  Reports::status(text, zero);
  if (!gPlan.host || !text) return;
  if (gPlan.askAt && strcmp(text, gPlan.askAt) == 0) gPlan.host->askToSet();
  if (gPlan.waitAt && strcmp(text, gPlan.waitAt) == 0) gPlan.setInTime = gPlan.host->waitUntilSet();
}

class Cancellation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pdxtest::TableBuilder t;
    t.version(12).blockSizeCode(4);
    t.field(0x01, 24, "Name").field(0x02, 4, "Born").field(0x06, 8, "Amount").field(0x04, 4, "Visits");
    for (int i = 0; i < 26000; ++i)
      t.values({pdxtest::encodeAlpha("customer " + std::to_string(i), 24), pdxtest::encodeDate(1950 + i % 60, 1 + i % 12, 1 + i % 28),
                pdxtest::encodeNumber(i * 0.25 - 100), pdxtest::encodeLong(i % 977)});
    table_ = new Bytes(t.build());
    std::fill(table_->begin(), table_->begin() + 2048, 0);
  }
  static void TearDownTestSuite() {
    delete table_;
    table_ = nullptr;
  }
  void SetUp() override {
    source_ = dir_.file("BIG.DB");
    out_ = dir_.file("out");
    pdxtest::writeFile(source_, *table_);
    Reports::clear();
  }
  void TearDown() override {
    gPlan = Plan();
    SetBreakFlag(nullptr);
  }

  int recover() {
    return FileRecover(source_.c_str(), out_.c_str(), 0, &status, &Reports::progress, 0, nullptr);
  }
  std::vector<std::string> subfolders() const { return pdxtest::listDir(out_); }

  static Bytes *table_;
  pdxtest::ScratchDir dir_;
  std::string source_, out_;
};

Bytes *Cancellation::table_ = nullptr;

const std::vector<std::string> kPassReports = {"S:Pass 1: calculating block size...", "P:0", "S:done", "P:25",
                                               "S:Pass 2: calculating record size... ", "S:done", "P:50",
                                               "S:Pass 3: recovering metadata...", "S:done", "P:75"};

TEST_F(Cancellation, AFlagSetDuringTheStructureRecoveryCancelsWithNothingWritten) {
  ASSERT_GE(table_->size(), 1000000u);
  Host host;
  SetBreakFlag(&host.flag);
  gPlan.host = &host;
  gPlan.askAt = kPass1;   // the host sets the flag while the passes run,
  gPlan.waitAt = kPass3;  // and before the last of them ends
  EXPECT_EQ(PDX_CANCELLED, recover());
  EXPECT_TRUE(gPlan.setInTime);
  EXPECT_EQ(kPassReports, Reports::all()) << "the passes report to their end; nothing after them";
  EXPECT_TRUE(subfolders().empty()) << "nothing is written, and the dated subfolder is removed";
  EXPECT_EQ(*table_, pdxtest::readFile(source_));

  // Left set, the flag cancels the next call at its first checkpoint: no report, no subfolder.
  Reports::clear();
  gPlan = Plan();
  EXPECT_EQ(PDX_CANCELLED, recover());
  EXPECT_TRUE(Reports::all().empty());
  EXPECT_TRUE(subfolders().empty());
}

TEST_F(Cancellation, AFlagSetAfterTheSecondCheckpointDoesNotStopTheRepair) {
  Host host;
  SetBreakFlag(&host.flag);
  gPlan.host = &host;
  gPlan.askAt = kPass4;
  gPlan.waitAt = kPass4;
  EXPECT_EQ(PDX_OK, recover());
  EXPECT_TRUE(gPlan.setInTime);
  EXPECT_EQ(1, host.flag);
  EXPECT_EQ("P:100", Reports::all().back());
  ASSERT_EQ(1u, subfolders().size());
  const std::string table = out_ + pdxtest::sep() + subfolders()[0] + pdxtest::sep() + "BIG.DB";
  const Bytes written = pdxtest::readFile(table);
  pdxtest::expectConsistentTable(written, pdxtest::walkTable(written).headerRecords);
  EXPECT_GT(pdxtest::walkTable(written).records.size(), 25000u);
}

}  // namespace
