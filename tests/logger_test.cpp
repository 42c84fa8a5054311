// Logger core: the record format and stamp rule, levels, the helpers and their cuts, the
// log-file switch and the temporary logs it gives back, the last-error text of ASSERT records,
// the log level from the settings library, the banners, and the process-wide logger without
// temporary space.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HardKill.h"
#include "LogFile.h"
#include "LoggerHooks.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

using pdxtest::ScratchDir;

time_t g_now = 1287392107;  // any fixed moment; the records are compared against its local time
time_t FakeClock() { return g_now; }

std::string LocalStamp(time_t t) {
  char buf[16];
  strftime(buf, sizeof buf, "%H:%M:%S", localtime(&t));
  return buf;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every test gets its own temporary space, a fixed clock and no log level from outside.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdxtest::setEnv("QUILLANETMP", scratch_.path().c_str());
    pdxtest::setEnv("QLCMN_LOGLEVEL", nullptr);
    pdxtest::setEnv("QLCMN_INI", scratch_.file("none.ini").c_str());
    g_now = 1287392107;
    previousClock_ = pdxlog::SetClock(FakeClock);
  }
  void TearDown() override {
    pdxlog::SetClock(previousClock_);
    pdxtest::setEnv("QUILLANETMP", nullptr);
    pdxtest::setEnv("QLCMN_INI", nullptr);
  }

  // The log file of a test, switched to and enabled; returns its path.
  std::string Attach(Logger &log, const std::string &name = "test.log") {
    std::string path = scratch_.file(name);
    log.SwitchLogFile(path.c_str());
    log.Enable();
    return path;
  }

  // What the log holds after the first `skip` bytes.
  static std::string After(const std::string &path, size_t skip) {
    std::string text = pdxtest::readText(path);
    return skip < text.size() ? text.substr(skip) : std::string();
  }

  ScratchDir scratch_;
  pdxlog::ClockFn previousClock_ = nullptr;
};

TEST_F(LoggerTest, RecordsFollowTheFormatAndTheStampRule) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);
  const size_t start = pdxtest::readText(path).size();

  struct Case {
    int secondsAfterConstruction;
    int level;
    const char *text;
    bool stamped;
  };
  const Case cases[] = {
      {0, Logger::INFO, "File opened.", false},   // within a second of construction
      {1, Logger::ERROR, "one second on", false}, // one second after the construction stamp
      {2, Logger::DEBUG, "two seconds on", true}, // two seconds: stamped, the new stamp
      {3, Logger::INFO, "one after that", false},
      {3, Logger::ASSERT, "no error set", false},
      {5, Logger::INFO, "File opened.", true},
      {5, Logger::WARNING, "a far date", false},
  };
  static const char *const kNames[] = {"", "DEBUG", "INFO", "WARNING", "ERROR", "ASSERT"};
  std::string expected;
  for (const Case &c : cases) {
    g_now = 1287392107 + c.secondsAfterConstruction;
    SetLastError(0);
    log.Write(c.level, c.text);
    char line[256];
    snprintf(line, sizeof line, "%6s %s | %s \n", kNames[c.level],
             c.stamped ? LocalStamp(g_now).c_str() : "", c.text);
    expected += line;
  }
  EXPECT_EQ(After(path, start), expected);
  // The two forms spelled out once, byte for byte.
  EXPECT_EQ(Lines(expected)[0], "  INFO  | File opened. \n");
  EXPECT_EQ(Lines(expected)[5], "  INFO " + LocalStamp(g_now) + " | File opened. \n");
  // A level name of seven letters takes the column and the blank after it.
  EXPECT_EQ(Lines(expected)[6], "WARNING  | a far date \n");
}

// Texts are copied as they are, whatever their length or content.
TEST_F(LoggerTest, LongAndPercentTextsAreWrittenVerbatim) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);
  const size_t start = pdxtest::readText(path).size();
  const std::string texts[] = {std::string(5000, 'x') + "end", "100% %s %d %n", std::string(4084, 'y'),
                               std::string(4085, 'z'), ""};
  std::string expected;
  for (const std::string &text : texts) {
    SetLastError(0);
    log.Write(Logger::ERROR, text.c_str());
    expected += " ERROR  | " + text + " \n";
  }
  g_now += 10;  // a stamped record longer than the line buffer
  log.Write(Logger::INFO, texts[0].c_str());
  expected += "  INFO " + LocalStamp(g_now) + " | " + texts[0] + " \n";
  EXPECT_EQ(After(path, start), expected);
}

TEST_F(LoggerTest, ConstructionBannerCarriesNoStamp) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);
  const std::vector<std::string> lines = Lines(pdxtest::readText(path));
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "  INFO  |   \n");
  for (const std::string &line : lines) EXPECT_EQ(line.compare(0, 9, "  INFO  |"), 0) << line;
}

TEST_F(LoggerTest, MinimumLevelDropsLowerRecords) {
  struct Case {
    int minLevel;
    const char *expected;
  };
  const Case cases[] = {
      {Logger::ALL, " DEBUG  | d \n  INFO  | i \nWARNING  | w \n ERROR  | e \nASSERT  | a \n"},
      {Logger::INFO, "  INFO  | i \nWARNING  | w \n ERROR  | e \nASSERT  | a \n"},
      {Logger::WARNING, "WARNING  | w \n ERROR  | e \nASSERT  | a \n"},
      {Logger::ERROR, " ERROR  | e \nASSERT  | a \n"},
      {Logger::ASSERT, "ASSERT  | a \n"},
  };
  for (const Case &c : cases) {
    Logger log(Logger::kProductIndex, c.minLevel);
    const std::string path = Attach(log, "level" + std::to_string(c.minLevel) + ".log");
    const size_t start = pdxtest::readText(path).size();
    SetLastError(0);
    log.Debug("d");
    log.Info("i");
    log.Warning("w");
    log.Error("e");
    log.Write(Logger::ASSERT, "a");
    EXPECT_EQ(After(path, start), c.expected) << "minimum level " << c.minLevel;
    EXPECT_EQ(log.IsEnabledFor(Logger::INFO), c.minLevel <= Logger::INFO);
  }
}

TEST_F(LoggerTest, DisableDropsEverythingUntilEnable) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);
  const size_t start = pdxtest::readText(path).size();
  log.Disable();
  EXPECT_FALSE(log.IsEnabledFor(Logger::ASSERT));
  log.Error("dropped");
  log.Enable();
  log.Error("kept");
  EXPECT_EQ(After(path, start), " ERROR  | kept \n");
}

TEST_F(LoggerTest, RecordsOfThreadsNeverInterleave) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);
  const size_t start = pdxtest::readText(path).size();
  const int kThreads = 4;
  const int kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      const std::string text(2000, (char)('a' + t));
      for (int i = 0; i < kRecords; ++i) log.InfoStr(text.c_str(), "v");
    });
  }
  for (std::thread &thread : threads) thread.join();
  const std::vector<std::string> lines = Lines(After(path, start));
  ASSERT_EQ(lines.size(), (size_t)(kThreads * kRecords));
  for (const std::string &line : lines) {
    const char c = line[10];
    ASSERT_EQ(line, "  INFO  | " + std::string(2000, c) + " [v] \n");
  }
}

TEST_F(LoggerTest, HelpersFormatTheirValues) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);
  const size_t start = pdxtest::readText(path).size();
  SetLastError(0);
  log.InfoStr("Log file name:", "C:\\x.log");
  log.InfoStr("Value", nullptr);
  log.ErrorStr("Failed:", nullptr);
  log.InfoNum("Previous size was", 1024);
  log.ErrorNum("Negative", -7);
  log.Assert(1, "A.F. Exp [true] File [f] Line", 10);
  log.Assert(0, "A.F. Exp [false] File [f] Line", 11);
  log.InfoF("%s=%d", "n", 5);
  log.DebugF("%03d", 7);
  log.ErrorF("EmptyFolder: r.d. 0x%08x", 0x91u);
  EXPECT_EQ(After(path, start),
            "  INFO  | Log file name: [C:\\x.log] \n"
            "  INFO  | Value [null] \n"
            " ERROR  | Failed: [null] \n"
            "  INFO  | Previous size was [1024] \n"
            " ERROR  | Negative [-7] \n"
            "ASSERT  | A.F. Exp [false] File [f] Line [11] \n"
            "  INFO  | n=5 \n"
            " DEBUG  | 007 \n"
            " ERROR  | EmptyFolder: r.d. 0x00000091 \n");
}

TEST_F(LoggerTest, LongTextsAreCut) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);
  const std::string longText(20000, 'x');
  struct Case {
    const char *helper;
    size_t kept;
  };
  const Case cases[] = {{"InfoStr", 4095}, {"ErrorStr", 4095}, {"InfoF", 16383}, {"ErrorF", 16383}};
  for (const Case &c : cases) {
    const size_t start = pdxtest::readText(path).size();
    const std::string helper = c.helper;
    if (helper == "InfoStr") log.InfoStr("v", longText.c_str());
    if (helper == "ErrorStr") log.ErrorStr("v", longText.c_str());
    if (helper == "InfoF") log.InfoF("%s", longText.c_str());
    if (helper == "ErrorF") log.ErrorF("%s", longText.c_str());
    const std::string record = After(path, start);
    const size_t bar = record.find("| ");
    ASSERT_NE(bar, std::string::npos) << helper;
    // Message between "| " and the closing " \n".
    EXPECT_EQ(record.size() - bar - 2 - 2, c.kept) << helper;
    EXPECT_EQ(record.substr(record.size() - 4), "xx \n") << helper;
  }
}

TEST_F(LoggerTest, AssertRecordsCarryTheLastError) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);

  size_t start = pdxtest::readText(path).size();
  SetLastError(ERROR_ACCESS_DENIED);
  log.Assert(0, "A.F. Exp [x] File [f] Line", 3);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "logging keeps the caller's error";
  std::string record = After(path, start);
  const std::string head = "ASSERT  | A.F. Exp [x] File [f] Line [3] {0x00000005| ";
  ASSERT_EQ(record.compare(0, head.size(), head), 0) << record;
  ASSERT_EQ(record.substr(record.size() - 2), "}\n");
  const std::string systemText = record.substr(head.size(), record.size() - head.size() - 2);
  EXPECT_FALSE(systemText.empty());
  EXPECT_EQ(systemText.find_first_of("\r\n{}"), std::string::npos) << systemText;

  start = pdxtest::readText(path).size();
  SetLastError(ERROR_ACCESS_DENIED);
  log.Error("not an assertion");
  SetLastError(0x2345678);  // a code the system has no text for
  log.Write(Logger::ASSERT, "unknown code");
  EXPECT_EQ(After(path, start),
            " ERROR  | not an assertion \n"
            "ASSERT  | unknown code {0x02345678| <FormatMessage fail>}\n");
}

TEST_F(LoggerTest, FirstSwitchCopiesTheConstructionLogLaterSwitchesWriteTheBanner) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  log.Info("before any switch");
  const std::string path = scratch_.file("host.log");
  pdxtest::writeText(path, "an earlier line\n");

  log.SwitchLogFile(path.c_str());
  const std::string afterFirst = pdxtest::readText(path);
  ASSERT_EQ(afterFirst.compare(0, 16, "an earlier line\n"), 0);
  const std::string copied = afterFirst.substr(16);
  EXPECT_EQ(Count(copied, "============== LOGGER MACHINE INFO"), 1u);
  EXPECT_EQ(Count(copied, "  INFO  | before any switch \n"), 1u);
  EXPECT_EQ(copied.substr(copied.size() - 29), "  INFO  | before any switch \n");

  // The construction-time log is the only file in tmp_0; the copy equals it byte for byte.
  const std::string tmp0 = std::string(log.tempFolder()) + pdxtest::sep() + "tmp_0";
  const std::vector<std::string> names = pdxtest::listDir(tmp0);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(pdxtest::readText(tmp0 + pdxtest::sep() + names[0]), copied);

  // Enabled stays as it was: still on from construction.
  log.Info("after the first switch");
  log.SwitchLogFile(path.c_str());
  const std::string afterSecond = pdxtest::readText(path);
  const std::string added = afterSecond.substr(afterFirst.size());
  EXPECT_EQ(added.compare(0, 36, "  INFO  | after the first switch \n  "), 0);
  EXPECT_EQ(Count(added, "============== LOGGER MACHINE INFO"), 1u);
  EXPECT_EQ(Count(afterSecond, "before any switch"), 1u);
}

TEST_F(LoggerTest, EmptyOrNullPathLeavesNoFileAndKeepsTheCopyForLater) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const char *const empties[] = {"", nullptr};
  for (const char *empty : empties) {
    log.SwitchLogFile(empty);
    log.Error("dropped: no file");
    log.Disable();
    log.Enable();
    EXPECT_FALSE(log.IsEnabledFor(Logger::ASSERT)) << "Enable needs a current file";
  }
  // The construction-time log is carried into the first file that opens.
  const std::string path = scratch_.file("later.log");
  log.SwitchLogFile(path.c_str());
  const std::string text = pdxtest::readText(path);
  EXPECT_EQ(Count(text, "LOGGER MACHINE INFO"), 1u);
  EXPECT_EQ(Count(text, "dropped"), 0u);
  EXPECT_FALSE(log.IsEnabledFor(Logger::ASSERT)) << "the copying switch leaves enabled alone";
  log.Enable();
  EXPECT_TRUE(log.IsEnabledFor(Logger::ASSERT));
}

// The files below a folder, its subfolders' files included, and the subfolders themselves.
std::vector<std::string> EntriesBelow(const std::string &dir) {
  std::vector<std::string> entries;
  for (const std::string &name : pdxtest::listDir(dir)) {
    const std::string path = dir + pdxtest::sep() + name;
    entries.push_back(path);
    if (pdxtest::isDirectory(path)) {
      for (const std::string &inner : EntriesBelow(path)) entries.push_back(inner);
    }
  }
  return entries;
}

TEST_F(LoggerTest, ATemporaryLogIsDeletedAndItsNameGivenBackWhenTheLoggerLeavesIt) {
  // The ways a repair leaves its temporary log: for the host's log file, for the next repair's
  // temporary log, at its end (settled), and for no file at all.
  struct Case {
    const char *what;
    void (*leave)(Logger &log, const std::string &hostLog);
  };
  const Case cases[] = {
      {"switched to the host's log", [](Logger &log, const std::string &host) { log.SwitchLogFile(host.c_str()); }},
      {"switched to the next temporary log",
       [](Logger &log, const std::string &) { log.SwitchLogFile(log.NewTempFileName()); }},
      {"settled", [](Logger &log, const std::string &) { log.SettleLogFile(); }},
      {"switched to no file", [](Logger &log, const std::string &) { log.SwitchLogFile(nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir temp;
    pdxtest::setEnv("QUILLANETMP", temp.path().c_str());
    Logger log(Logger::kProductIndex, Logger::ALL);
    const std::string hostLog = temp.file("host.log");
    // The first switch (it copies the construction-time log) and a later one alike.
    for (int round = 0; round < 2; ++round) {
      const std::vector<std::string> before = EntriesBelow(log.tempFolder());
      const unsigned held = log.tempFileCount();
      const std::string name = log.NewTempFileName();
      log.SwitchLogFile(name.c_str());
      log.Info("a record of the repair");
      EXPECT_NE(pdxtest::readText(name).find("a record of the repair"), std::string::npos);
      if (round == 0) {
        EXPECT_EQ(Count(pdxtest::readText(name), "LOGGER MACHINE INFO"), 1u) << "the copy";
      }
      c.leave(log, hostLog);
      EXPECT_FALSE(pdxtest::fileExists(name));
      const bool next = strcmp(c.what, "switched to the next temporary log") == 0;
      EXPECT_EQ(log.tempFileCount(), held + (next ? 1u : 0u));
      if (!next) {
        EXPECT_EQ(EntriesBelow(log.tempFolder()), before);
      }
      log.SwitchLogFile(nullptr);
      log.Enable();
    }
  }
}

TEST_F(LoggerTest, ASwitchBackToTheTemporaryLogInUseKeepsIt) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const char *name = log.NewTempFileName();
  const std::string copy = name;
  log.SwitchLogFile(name);
  log.Info("first");
  log.SwitchLogFile(name);
  log.Info("second");
  log.SwitchLogFile(copy.c_str());
  log.Info("third");
  EXPECT_EQ(log.tempFileCount(), 2u);
  const std::string text = pdxtest::readText(copy);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("third"), std::string::npos);
  log.SettleLogFile();
  EXPECT_FALSE(pdxtest::fileExists(copy));
  EXPECT_EQ(log.tempFileCount(), 1u);
}

TEST_F(LoggerTest, ATemporaryLogThatCannotBeOpenedIsGivenBackAtOnce) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string name = log.NewTempFileName();
  // A folder is made under the name before the file can be.
  ASSERT_TRUE(CreateDirectoryA(name.c_str(), nullptr));
  log.SwitchLogFile(name.c_str());
  EXPECT_EQ(log.tempFileCount(), 1u);
  EXPECT_TRUE(pdxtest::isDirectory(name)) << "what lies there is not a log the logger made";
  const std::string next = log.NewTempFileName();
  log.SwitchLogFile(next.c_str());
  log.Enable();
  log.Info("written");
  EXPECT_NE(pdxtest::readText(next).find("written"), std::string::npos);
}

TEST_F(LoggerTest, ManyRepairsLeaveOneSubfolderBesideTheConstructionLogs) {
  // What the recovery driver does at the start of each repair, with and without a host's log,
  // across three hundreds; a file of another process keeps its hundred's subfolder.
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string folder = log.tempFolder();
  const std::string hostLog = scratch_.file("host.log");
  const std::string theirs = folder + pdxtest::sep() + "tmp_1" + pdxtest::sep() + "theirs.txt";
  for (int call = 0; call < 300; ++call) {
    log.SwitchLogFile(log.NewTempFileName());
    log.Disable();
    if (call % 2 == 0) {
      log.SwitchLogFile(hostLog.c_str());
      log.Enable();
      log.MapLogFile();
    }
    log.Info("a repair");
    log.SettleLogFile();
    if (call == 120) pdxtest::writeText(theirs, "x");
    EXPECT_EQ(log.tempFileCount(), 1u) << "call " << call;
  }
  EXPECT_EQ(log.nextTempIndex(), 302);
  EXPECT_EQ(pdxtest::listDir(folder), (std::vector<std::string>{"tmp_0", "tmp_1", "tmp_3"}));
  EXPECT_EQ(pdxtest::listDir(folder + pdxtest::sep() + "tmp_0").size(), 1u) << "the construction-time log";
  EXPECT_EQ(pdxtest::listDir(folder + pdxtest::sep() + "tmp_1"), (std::vector<std::string>{"theirs.txt"}));
  EXPECT_TRUE(pdxtest::listDir(folder + pdxtest::sep() + "tmp_3").empty());
  EXPECT_EQ(Count(pdxtest::readText(hostLog), "  INFO  | a repair \n"), 150u);
}

TEST_F(LoggerTest, BannersHaveTheirFixedLines) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);
  const size_t start = pdxtest::readText(path).size();
  log.LogVersionInfo();
  const std::string sep = "  INFO  | ==================================================== \n";
  EXPECT_EQ(After(path, start), sep + "  INFO  | ============== VERSION INFO ======================== \n" + sep + sep);

  const std::vector<std::string> machine = Lines(pdxtest::readText(path).substr(0, start));
  ASSERT_GE(machine.size(), 9u);
  EXPECT_EQ(machine[0], "  INFO  |   \n");
  EXPECT_EQ(machine[1], sep);
  EXPECT_EQ(machine[2], "  INFO  | ============== LOGGER MACHINE INFO ================= \n");
  EXPECT_EQ(machine[3], sep);
  EXPECT_EQ(machine[4], std::string("  INFO  | __DATE__ [") + __DATE__ + "] \n");
  EXPECT_EQ(machine[5].compare(0, 20, "  INFO  | __TIME__ ["), 0);
  SYSTEMTIME now;
  GetLocalTime(&now);
  char today[64];
  snprintf(today, sizeof today, "  INFO  | Today is [%02d.%02d.%04d ", now.wDay, now.wMonth, now.wYear);
  EXPECT_EQ(machine[6].compare(0, strlen(today), today), 0) << machine[6];
  EXPECT_EQ(machine.back(), sep);
  EXPECT_EQ(Count(machine[7], "GetCurrentDirectory ["), 1u);
  EXPECT_EQ(Count(pdxtest::readText(path), "  INFO  | %%QUILLANETMP%% [" + scratch_.path() + "] \n"), 1u);
}

TEST_F(LoggerTest, MachineBannerLeavesOutAnUnsetQuillanetmp) {
  Logger log(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(log);
  pdxtest::setEnv("QUILLANETMP", nullptr);
  const size_t start = pdxtest::readText(path).size();
  log.LogMachineInfo();
  const std::string text = After(path, start);
  EXPECT_EQ(Count(text, "QUILLANETMP"), 0u);
  const size_t temp = text.find("GetTempPath [");
  const size_t name = text.find("GetComputerName [");
  ASSERT_NE(temp, std::string::npos);
  ASSERT_NE(name, std::string::npos);
  EXPECT_EQ(Count(text.substr(temp, name - temp), "\n"), 1u) << "GetComputerName follows GetTempPath";
}

// The settings library, beside the test programs, takes "LogLevel" from QLCMN_LOGLEVEL.
TEST_F(LoggerTest, LogLevelComesFromTheSettingsLibrary) {
  struct Case {
    const char *value;
    int level;
  };
  const Case cases[] = {
      {"assert", Logger::ASSERT}, {"ERROR", Logger::ERROR}, {"Warning", Logger::WARNING}, {"Info", Logger::INFO},
      {"debug", Logger::DEBUG},   {"all", Logger::ALL},     {" debug", Logger::INFO},     {"verbose", Logger::INFO},
      {"warn", Logger::INFO},     {"", Logger::INFO},
  };
  for (const Case &c : cases) {
    pdxtest::setEnv("QLCMN_LOGLEVEL", c.value);
    Logger log(Logger::kProductIndex, Logger::INFO);
    EXPECT_EQ(log.minLevel(), c.level) << "LogLevel \"" << c.value << "\"";
  }
  pdxtest::setEnv("QLCMN_LOGLEVEL", nullptr);
}

TEST_F(LoggerTest, LevelStaysWithoutTheSettingsLibrary) {
  pdxtest::setEnv("QLCMN_LOGLEVEL", "error");
  const char *previous = pdxlog::SetSettingsLibrary("no_such_settings_library.dll");
  Logger log(Logger::kProductIndex, Logger::ALL);
  pdxlog::SetSettingsLibrary(previous);
  pdxtest::setEnv("QLCMN_LOGLEVEL", nullptr);
  EXPECT_EQ(log.minLevel(), Logger::ALL);
}

TEST_F(LoggerTest, ErrorLevelFromSettingsKeepsBannersOut) {
  pdxtest::setEnv("QLCMN_LOGLEVEL", "ERROR");
  Logger log(Logger::kProductIndex, Logger::ALL);
  pdxtest::setEnv("QLCMN_LOGLEVEL", nullptr);
  const std::string path = Attach(log);
  log.LogVersionInfo();
  log.Info("info");
  log.Debug("debug");
  log.Error("error");
  EXPECT_EQ(pdxtest::readText(path), " ERROR  | error \n");
}

TEST_F(LoggerTest, ConstructionFailsWithoutATemporaryFolder) {
  // A file where the temporary folder should be: neither the product folder nor a fresh
  // private folder can be made inside it.
  const std::string file = scratch_.file("not_a_folder");
  pdxtest::writeText(file, "x");
  pdxtest::setEnv("QUILLANETMP", file.c_str());
  EXPECT_THROW(Logger(Logger::kProductIndex, Logger::ALL), const char *);
}

// --- Records in a mapping of the log file ------------------------------------------------------

// Records of many lengths, stamped and not, some longer than the line buffer, over more than
// four mappings' worth of file.
void WriteMany(Logger &log) {
  for (int i = 0; i < 20000; ++i) {
    if (i % 5000 == 0) g_now += 2;
    std::string text = "record " + std::to_string(i) + " " + std::string((size_t)(i * 7919) % 90, 'x');
    if (i % 4999 == 0) text += std::string(5000, 'y');
    log.Write(i % 3 == 0 ? Logger::DEBUG : Logger::INFO, text.c_str());
  }
}

// What WriteMany adds to a log after the marker record, written with a write for each record.
std::string ManyRecords(const std::string &path) {
  const std::string text = pdxtest::readText(path);
  return text.substr(text.find("-- many --"));
}

TEST_F(LoggerTest, MappedRecordsAreTheSameBytesOnceSettled) {
  Logger plain(Logger::kProductIndex, Logger::ALL);
  const std::string expectedPath = Attach(plain, "plain.log");
  plain.Info("-- many --");
  WriteMany(plain);
  plain.SwitchLogFile("");

  g_now = 1287392107;
  Logger mapped(Logger::kProductIndex, Logger::ALL);
  const std::string path = Attach(mapped, "mapped.log");
  mapped.MapLogFile();
  mapped.Info("-- many --");
  WriteMany(mapped);
  // While mapped, the file holds the records, then zero bytes up to the end of the mapping.
  const std::string live = pdxtest::readText(path);
  const std::string records = ManyRecords(expectedPath);
  const size_t at = live.find("-- many --");
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(live.size(), at + records.size());
  EXPECT_EQ(live.substr(at, records.size()), records);
  EXPECT_EQ(live.find_first_not_of('\0', at + records.size()), std::string::npos);
  EXPECT_LE(live.size(), at + records.size() + LogFile::kViewSize);

  mapped.SettleLogFile();
  EXPECT_EQ(pdxtest::readText(path).size(), at + records.size());
  mapped.Info("after settling: a write");
  mapped.MapLogFile();
  mapped.Info("mapped again");
  mapped.SwitchLogFile("");  // a switch settles too
  EXPECT_EQ(pdxtest::readText(path).substr(at),
            records + "  INFO  | after settling: a write \n  INFO  | mapped again \n");
}

// A process killed right after it logged leaves every record in the file: the file holds them,
// byte for byte, followed by nothing but the zero bytes of the mapping's unused part.
TEST_F(LoggerTest, AKilledProcessLeavesEveryRecordItWrote) {
  const pdxtest::FolderForChild folder(scratch_);
  const std::string path = folder.file("killed.log");
  EXPECT_EXIT(
      {
        Logger log(Logger::kProductIndex, Logger::ALL);
        log.SwitchLogFile(path.c_str());
        log.Enable();
        log.MapLogFile();
        log.Info("-- many --");
        WriteMany(log);
        log.Info("the last record");
        pdxtest::killHard();
      },
      pdxtest::killedHard, "");

  g_now = 1287392107;
  Logger plain(Logger::kProductIndex, Logger::ALL);
  const std::string expectedPath = Attach(plain, "plain.log");
  plain.Info("-- many --");
  WriteMany(plain);
  plain.Info("the last record");
  plain.SwitchLogFile("");

  const std::string killed = pdxtest::readText(path);
  const std::string records = ManyRecords(expectedPath);
  const size_t at = killed.find("-- many --");
  ASSERT_NE(at, std::string::npos);
  const size_t end = killed.find_last_not_of('\0') + 1;
  EXPECT_EQ(killed.substr(at, end - at), records);
  EXPECT_LE(killed.size() - end, LogFile::kViewSize);
}

// A second writer of a file that one writer has mapped gets no mapping of its own; the first one
// settled, it does.
TEST_F(LoggerTest, OneWriterAtATimeMapsTheFile) {
  const std::string path = scratch_.file("shared.log");
  LogFile first, second;
  ASSERT_TRUE(first.open(path.c_str()));
  ASSERT_TRUE(second.open(path.c_str()));
  first.map();
  EXPECT_TRUE(first.isMapped());
  second.map();
  EXPECT_FALSE(second.isMapped());
  first.append("one\n", 4);
  first.settle();
  second.map();
  EXPECT_TRUE(second.isMapped());
  second.append("two\n", 4);
  second.close();
  EXPECT_EQ(pdxtest::readText(path), "one\ntwo\n");
}

// The only test here that uses the process-wide logger: with no temporary folder to be had it
// is a logger without temporary space that still writes to the file it is switched to.
TEST(ProcessLogger, WithoutTemporarySpaceStillWritesToTheHostLog) {
  ScratchDir scratch;
  const std::string file = scratch.file("not_a_folder");
  pdxtest::writeText(file, "x");
  pdxtest::setEnv("QUILLANETMP", file.c_str());
  Logger &log = Logger::process();
  pdxtest::setEnv("QUILLANETMP", nullptr);

  EXPECT_EQ(&log, &gLog());
  EXPECT_FALSE(log.hasTempSpace());
  EXPECT_EQ(log.NewTempFileName(), nullptr);
  // What the recovery driver does at the start of a repair.
  log.SwitchLogFile(log.NewTempFileName());
  log.Disable();
  const std::string path = scratch.file("host.log");
  log.SwitchLogFile(path.c_str());
  log.Enable();
  log.InfoStr("Log file name:", path.c_str());
  log.SwitchLogFile(nullptr);
  EXPECT_EQ(pdxtest::readText(path), "  INFO  | Log file name: [" + path + "] \n");
}

}  // namespace
