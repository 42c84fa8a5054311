// The exception boundary of the exported entry.
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "PdxGuard.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

// Runs callables through PdxRunGuarded and checks both the returned result and the log. The
// fixture points the global logger at a scratch file before each test, and logText reads that file
// back.
class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = dir_.file("guard.log");
    gLog().SwitchLogFile(log_.c_str());
    gLog().Enable();
  }
  // Runs before dir_ is destroyed, so the logger has left guard.log by then.
  void TearDown() override { gLog().SwitchLogFile(gLog().NewTempFileName()); }
  std::string logText() const { return pdxtest::readText(log_); }

  pdxtest::ScratchDir dir_;
  std::string log_;
};

TEST_F(GuardTest, AResultPassesThrough) {
  EXPECT_EQ(PDX_OK, PdxRunGuarded([] { return PDX_OK; }));
  EXPECT_EQ(PDX_ERR_BLOCK_SIZE, PdxRunGuarded([] { return PDX_ERR_BLOCK_SIZE; }));
  EXPECT_EQ(std::string::npos, logText().find(" ERROR "));
}

TEST_F(GuardTest, EveryThrowEndsAsAResultAfterAnErrorRecord) {
  struct Case {
    // A body that only throws would deduce void, so the lambdas spell out int to fit this pointer.
    int (*body)();
    int result;
    const char *record;
  } cases[] = {
      {[]() -> int { throw 3; }, PDX_ERR_READ, "| Source file read error ! [3] \n"},
      {[]() -> int { throw 6; }, PDX_ERR_READ, "| Source file read error ! [6] \n"},
      {[]() -> int { throw std::bad_alloc(); }, PDX_ERR_INTERNAL, "| Out of memory ! [-8] \n"},
      {[]() -> int { throw std::runtime_error("x"); }, PDX_ERR_INTERNAL, "| Internal error ! [-8] \n"},
      {[]() -> int { throw ""; }, PDX_ERR_INTERNAL, "| Internal error ! [-8] \n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.result, PdxRunGuarded(c.body)) << c.record;
    const std::string text = logText();
    const size_t at = text.rfind(c.record);
    ASSERT_NE(std::string::npos, at) << c.record << " in\n" << text;
    // Steps back to the line's start, which is 0 when no newline precedes the match; the level
    // fills the first six characters.
    const size_t lineStart = text.rfind('\n', at);
    EXPECT_EQ(" ERROR", text.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 6)) << c.record;
  }
}

}  // namespace
