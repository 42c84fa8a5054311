// FileRecover end to end, through the exported interface only: the reports, the result codes,
// the output folder and its dated subfolder, the break flag, the log.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HardKill.h"
#include "TableWalk.h"
#include "TestSupport.h"
#include "platform.h"
#include "pdxdll.h"

namespace {

using pdxtest::Bytes;
using pdxtest::Reports;

// Each test builds a table in a scratch folder, runs the exported FileRecover on it and checks the
// result code, the reports, the files written and the log. Reports gathers what the callbacks
// receive as strings, "S:" for a status text and "P:" for a progress figure, so a whole run
// compares with one list. The fixture owns the folder, the paths and the break byte; its helpers
// start a repair and find the dated subfolder, and readTable reads the result. The library holds
// the break byte's address and the log between calls, so both are given up after a test.
const std::vector<std::string> kFullRun = {
    "S:Pass 1: calculating block size...", "P:0",  "S:done", "P:25", "S:Pass 2: calculating record size... ",
    "S:done", "P:50", "S:Pass 3: recovering metadata...", "S:done", "P:75", "S:Pass 4: writing recovered file...",
    "S:done", "P:100"};

// The reports of passes 1 to 3.
const std::vector<std::string> kPassesOnly(kFullRun.begin(), kFullRun.begin() + 10);

// What a reader that shares no code with the library finds in a written table.
pdxtest::WalkedTable readTable(const std::string &path) { return pdxtest::walkTable(pdxtest::readFile(path)); }

// compare clamps the range to the end of s, so a string shorter than the prefix is unequal and
// needs no length check first.
bool startsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class FileRecoverTest : public ::testing::Test {
 protected:
  // Reports is shared by the whole process, so what an earlier test gathered is dropped before the
  // next run. out_ is only a name at this point: the library makes the folder, and several tests
  // check that it did not.
  void SetUp() override {
    Reports::clear();
    flag_ = 0;
    SetBreakFlag(&flag_);
    out_ = dir_.file("out");
    log_ = dir_.file("repair.log");
  }
  void TearDown() override {
    // flag_ is a member of the fixture and dies with it, so the library must drop the address
    // before the next call reads it.
    SetBreakFlag(nullptr);
    // A call without a log file lets go of this test's log, so that its folder can be removed.
    FileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
  }

  // Runs one repair with the recording callbacks and returns its result code. A null log stands
  // for the fixture's own log, so a repair without a log has to call FileRecover directly.
  int recover(const std::string &source, const char *log = nullptr) {
    return FileRecover(source.c_str(), out_.c_str(), 0, &Reports::status, &Reports::progress, 0,
                       log ? log : log_.c_str());
  }

  // The dated subfolders in the output folder.
  std::vector<std::string> subfolders() const {
    std::vector<std::string> found;
    // Other entries of the output folder are passed over, and what is returned is the full path,
    // ready to have a file name appended.
    for (const std::string &name : pdxtest::listDir(out_))
      if (startsWith(name, "Recovered ")) found.push_back(out_ + pdxtest::sep() + name);
    return found;
  }

  // Gives the one dated subfolder of a repair. A count other than one fails the test but still
  // returns a value: an empty string for none, the first entry for several.
  std::string soleSubfolder() const {
    std::vector<std::string> found = subfolders();
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // a string does not allow.
    EXPECT_EQ(1u, found.size());
    return found.empty() ? std::string() : found[0];
  }

  std::string logText() const { return pdxtest::readText(log_); }

  // Thirteen records of 33 bytes (12 + 4 + 8 + 1 + 4 + 4) at five to a block, so they take three
  // blocks and the last holds only three. Tests that damage or compare the record size depend on
  // that 33.
  static pdxtest::TableBuilder sampleTable(uint8_t version) {
    pdxtest::TableBuilder t;
    t.version(version).blockSizeCode(2).recordsPerBlock(5);
    t.field(0x01, 12, "Name").field(0x02, 4, "Born").field(0x06, 8, "Amount").field(0x09, 1, "Member");
    t.field(0x14, 4, "Opens").field(0x04, 4, "Visits");
    for (int i = 0; i < 13; ++i) {
      // The values must follow the order of the field calls above. They cover both signs and zero:
      // Amount runs from -4 to 14, and Visits from -300 through 0 at row 3 to 900. Member is true
      // in the odd rows, and Opens advances by one hour a row.
      t.values({pdxtest::encodeAlpha("row " + std::to_string(i), 12), pdxtest::encodeDate(1980 + i, 1 + i % 12, 3),
                pdxtest::encodeNumber(i * 1.5 - 4), pdxtest::encodeLogical(i % 2 == 1),
                pdxtest::encodeTime(i * 3600000u), pdxtest::encodeLong(i * 100 - 300)});
    }
    return t;
  }

  // Declared before the other members, so it is destroyed after them.
  pdxtest::ScratchDir dir_;
  std::string out_;
  std::string log_;
  // The library reads this byte through the address given to SetBreakFlag, and one test writes it
  // from another thread while a repair runs; volatile keeps the accesses from being optimised
  // away.
  volatile unsigned char flag_ = 0;
};

TEST_F(FileRecoverTest, SoundTableGivesTheThirteenReportsAndTheSameRecords) {
  pdxtest::TableBuilder table = sampleTable(12);
  const std::string source = dir_.file("ORDERS.DB");
  table.writeTo(source);
  // Taken before the repair, so that the last check can show the source is still the same byte for
  // byte.
  const Bytes before = pdxtest::readFile(source);

  ASSERT_EQ(PDX_OK, recover(source));
  EXPECT_EQ(kFullRun, Reports::all());

  const std::string sub = soleSubfolder();
  // The name after the output folder and one separator is matched as a whole: the source's file
  // name, a day without a leading zero, an English month, a two-digit year, and a time with dots,
  // since a colon cannot stand in a Windows file name.
  EXPECT_TRUE(std::regex_match(sub.substr(out_.size() + 1),
                               std::regex("Recovered ORDERS\\.DB [1-9][0-9]?-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-"
                                          "[0-9]{2} [0-2][0-9]\\.[0-5][0-9]\\.[0-5][0-9]")))
      << sub;
  // Exactly one entry: with no record set aside, no folder for lost records appears beside the
  // table.
  EXPECT_EQ(std::vector<std::string>{"ORDERS.DB"}, pdxtest::listDir(sub));
  pdxtest::WalkedTable got = readTable(sub + pdxtest::sep() + "ORDERS.DB");
  EXPECT_EQ(12u, got.version);
  // The header's count and the records found by walking the blocks are checked separately, since
  // either could be wrong while the other holds.
  EXPECT_EQ(table.recordCount(), got.headerRecords);
  EXPECT_EQ(table.records(), got.records);
  EXPECT_EQ(before, pdxtest::readFile(source)) << "the source must not change";
}

TEST_F(FileRecoverTest, SourcesOfEveryVersionClassComeOutAsVersion12) {
  for (uint8_t version : {3, 4, 7, 12}) {
    SCOPED_TRACE("version " + std::to_string(version));
    // A new folder each turn, removed at the end of it. With its own output folder, soleSubfolder
    // finds one entry instead of those of the earlier versions too.
    pdxtest::ScratchDir run;
    out_ = run.file("out");
    // The reports pile up across calls; without this the second version would be compared with 26
    // entries instead of 13.
    Reports::clear();
    pdxtest::TableBuilder table = sampleTable(version);
    const std::string source = run.file("V.DB");
    table.writeTo(source);
    ASSERT_EQ(PDX_OK, recover(source));
    EXPECT_EQ(kFullRun, Reports::all());
    pdxtest::WalkedTable got = readTable(soleSubfolder() + pdxtest::sep() + "V.DB");
    EXPECT_EQ(12u, got.version);
    EXPECT_EQ(table.recordCount(), got.headerRecords);
    EXPECT_EQ(table.records(), got.records);
    FileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);  // lets go of the log
  }
}

// A header whose record size alone is wrong (the descriptors are sound): the blocks confirm the
// descriptors, and the repair writes what the repair of the undamaged table writes: the same
// names, types and records.
TEST_F(FileRecoverTest, RecordSizeAloneWrongRepairsLikeTheUndamagedTable) {
  // recordSize is an int so that it can hold the full range of the two header bytes, up to 0xFFFF.
  struct Case {
    uint8_t version;
    int recordSize;  // written over the header's own
  };
  // The true size is 33, so the cases are one too many, zero, the largest value two bytes can
  // hold, and one too few, spread over three versions.
  const Case cases[] = {{12, 34}, {12, 0}, {7, 0xFFFF}, {4, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << (int)c.version << ", record size " << c.recordSize);
    pdxtest::TableBuilder table = sampleTable(c.version);
    pdxtest::ScratchDir run;
    const std::string sound = run.file("SOUND.DB"), damaged = run.file("DAMAGED.DB");
    table.writeTo(sound);
    Bytes bytes = pdxtest::readFile(sound);
    // The record size is the first two bytes of the file, low byte first: 34 becomes 22 00 in
    // hexadecimal, and 0xFFFF becomes FF FF. Everything else stays as it was built.
    bytes[0] = (uint8_t)c.recordSize;
    bytes[1] = (uint8_t)(c.recordSize >> 8);
    pdxtest::writeFile(damaged, bytes);

    // The two repairs write to different output folders, so that soleSubfolder finds exactly one
    // result after each.
    out_ = run.file("sound");
    ASSERT_EQ(PDX_OK, recover(sound));
    const pdxtest::WalkedTable expected = readTable(soleSubfolder() + pdxtest::sep() + "SOUND.DB");
    out_ = run.file("damaged");
    // Drops the reports of the sound table's repair, so that only those of the damaged one are
    // compared.
    Reports::clear();
    ASSERT_EQ(PDX_OK, recover(damaged));
    EXPECT_EQ(kFullRun, Reports::all());
    const pdxtest::WalkedTable got = readTable(soleSubfolder() + pdxtest::sep() + "DAMAGED.DB");

    // A table that could not be walked has no fields worth comparing, so the test stops here. The
    // ASSERT on the field counts likewise keeps the index in the loop within both lists.
    ASSERT_EQ("", got.error);
    EXPECT_EQ(table.recordSize(), got.recordSize);
    ASSERT_EQ(expected.fields.size(), got.fields.size());
    for (size_t i = 0; i < got.fields.size(); ++i) {
      EXPECT_EQ(expected.fields[i].name, got.fields[i].name) << "field " << i;
      EXPECT_EQ(expected.fields[i].type, got.fields[i].type) << "field " << i;
      EXPECT_EQ(expected.fields[i].lenByte, got.fields[i].lenByte) << "field " << i;
    }
    // Name, record size and records are also compared with the builder's own, because two repairs
    // that went wrong in the same way would still agree with each other.
    EXPECT_EQ(table.fields()[0].name, got.fields[0].name);
    EXPECT_EQ(expected.headerRecords, got.headerRecords);
    EXPECT_EQ(table.records(), got.records);
    FileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);  // lets go of the log
  }
}

// The bundled sample carries an impossible date, a logical 0x82, a time past 23:59:59 and a NaN
// number in records 5, 12, 19 and 26; exactly those are dropped.
TEST_F(FileRecoverTest, TheBundledSampleLosesExactlyItsDamagedRecords) {
  const std::string source = dir_.file("SAMPLE.DB");
  pdxtest::writeFile(source, pdxtest::readFile(std::string(PDX_SOURCE_DIR) + "/examples/SAMPLE.DB"));
  pdxtest::WalkedTable original = readTable(source);
  // Guards the record numbers used below: they mean something only while the sample holds these 30
  // records.
  ASSERT_EQ(30u, original.records.size());

  ASSERT_EQ(PDX_OK, recover(source));
  std::vector<Bytes> expected;
  // Record numbers start at one and the index at zero, so record 5 is index 4. Leaving out four of
  // 30 gives the 26 that the header must announce, with the order of the rest kept.
  for (size_t i = 0; i < original.records.size(); ++i)
    if (i + 1 != 5 && i + 1 != 12 && i + 1 != 19 && i + 1 != 26) expected.push_back(original.records[i]);
  pdxtest::WalkedTable got = readTable(soleSubfolder() + pdxtest::sep() + "SAMPLE.DB");
  EXPECT_EQ(26u, got.headerRecords);
  EXPECT_EQ(expected, got.records);
}

TEST_F(FileRecoverTest, NullCallbacksAreSkipped) {
  const std::string source = dir_.file("T.DB");
  sampleTable(12).writeTo(source);
  // Both callbacks are null, so the result code and the file on disk are all there is to check.
  ASSERT_EQ(PDX_OK, FileRecover(source.c_str(), out_.c_str(), 0, nullptr, nullptr, 0, log_.c_str()));
  EXPECT_TRUE(pdxtest::fileExists(soleSubfolder() + pdxtest::sep() + "T.DB"));
}

TEST_F(FileRecoverTest, UndeterminableBlockSizeEndsAfterPassOne) {
  Bytes junk(2048);
  // A fixed pattern, so each run sees the same bytes: 11, 48, 85, 122 and so on. As 37 is odd, it
  // passes through all 256 byte values before it repeats, eight times in 2048 bytes.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = (uint8_t)(i * 37 + 11);
  const std::string source = dir_.file("BAD.DB");
  pdxtest::writeFile(source, junk);

  // The failure text takes the place of "done", and progress stays at 0: the host never sees 25.
  EXPECT_EQ(PDX_ERR_BLOCK_SIZE, recover(source));
  EXPECT_EQ((std::vector<std::string>{"S:Pass 1: calculating block size...", "P:0", "S:Cant determine block size."}),
            Reports::all());
  EXPECT_TRUE(subfolders().empty()) << "the dated subfolder is removed: nothing was written";
}

TEST_F(FileRecoverTest, MissingSourceEndsAfterTheTestOpen) {
  EXPECT_EQ(PDX_ERR_OPEN, recover(dir_.file("NOSUCH.DB")));
  EXPECT_TRUE(Reports::all().empty());
  EXPECT_TRUE(subfolders().empty()) << "the dated subfolder is removed: nothing was written";
  // The time stamp may be empty in this pattern; the level, the text and the space before the line
  // end are fixed.
  EXPECT_TRUE(std::regex_search(logText(), std::regex(" ERROR [0-9:]* \\| File open error ! \n")));
}

// A source of 4 GiB or more opens, but the file layer refuses to read it with 32-bit offsets:
// the repair ends with a read error and writes nothing.
TEST_F(FileRecoverTest, SourceThatFailsToReadAfterOpeningEndsWithAReadError) {
  const std::string source = dir_.file("HUGE.DB");
  // The first offset that needs more than 32 bits is 4 GiB, and this lies 100 bytes past it. It
  // splits into a high half of 1 and a low half of 100.
  const uint64_t at = (4ull << 30) + 100;
  HANDLE h = CreateFileA(source.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LONG high = (LONG)(at >> 32);
  DWORD written = 0;
  // SetFilePointer returns the low half of the new position, here 100, which cannot be mistaken
  // for its failure value of 0xFFFFFFFF. Writing past the end then extends the file to 4 GiB and
  // 104 bytes.
  const bool made = SetFilePointer(h, (LONG)(uint32_t)at, &high, FILE_BEGIN) == (DWORD)(uint32_t)at &&
                    WriteFile(h, "TAIL", 4, &written, nullptr) && written == 4;
  // Closed before the skip as well as before the repair: the file was opened without sharing, so
  // an open handle would make the repair fail at opening rather than at reading.
  CloseHandle(h);
  if (!made) GTEST_SKIP() << "no sparse file of 4 GiB here";

  EXPECT_EQ(PDX_ERR_READ, recover(source));
  EXPECT_TRUE(Reports::all().empty());
  EXPECT_TRUE(subfolders().empty()) << "nothing is written, and the dated subfolder is removed";
  EXPECT_TRUE(std::regex_search(logText(), std::regex(" ERROR [0-9:]* \\| Source file read error ! \\[5\\] \n")));
}

TEST_F(FileRecoverTest, BreakFlagSetBeforeTheCallStopsAtTheFirstCheckpoint) {
  const std::string source = dir_.file("T.DB");
  sampleTable(12).writeTo(source);
  flag_ = 1;
  // The result is a cancellation and not an error, and no report has been sent by then.
  EXPECT_EQ(PDX_CANCELLED, recover(source));
  EXPECT_TRUE(Reports::all().empty());
  EXPECT_TRUE(pdxtest::isDirectory(out_)) << "the output folder is made before the checkpoint";
  EXPECT_TRUE(pdxtest::listDir(out_).empty()) << "the dated subfolder after it";

  // The library never clears the byte: left set, it cancels the next call too; cleared by the
  // host, the next call runs.
  EXPECT_EQ(1, flag_);
  EXPECT_EQ(PDX_CANCELLED, recover(source));
  flag_ = 0;
  Reports::clear();
  EXPECT_EQ(PDX_OK, recover(source));
  EXPECT_EQ(kFullRun, Reports::all());
}

// Set from another thread while pass 3 runs, the flag is seen when the passes are over.
volatile unsigned char *gFlagToSet = nullptr;
// Runs on the repair's thread. The setting thread is joined before the callback returns, so the
// byte is certain to be set before pass 3 goes on, whatever the scheduling. The address comes from
// a global because the callback has no parameter for user data.
void PDXDLL_CALL statusSettingTheFlag(const char *text, int zero) {
  Reports::status(text, zero);
  if (text && strcmp(text, "Pass 3: recovering metadata...") == 0) {
    std::thread host([] { *gFlagToSet = 1; });
    host.join();
  }
}

TEST_F(FileRecoverTest, BreakFlagSetDuringThePassesStopsBeforeWriting) {
  const std::string source = dir_.file("T.DB");
  sampleTable(12).writeTo(source);
  // Must be set before the call, since the callback writes through it without a null check.
  gFlagToSet = &flag_;
  EXPECT_EQ(PDX_CANCELLED, FileRecover(source.c_str(), out_.c_str(), 0, &statusSettingTheFlag, &Reports::progress,
                                       0, log_.c_str()));
  // Pass 3 still reports "done" and 75 although the byte was set at its start; the list ends just
  // before the text of pass 4.
  EXPECT_EQ(kPassesOnly, Reports::all());
  EXPECT_TRUE(subfolders().empty()) << "nothing is written, and the dated subfolder is removed";
}

TEST_F(FileRecoverTest, UnregisteredBreakFlagCountsAsClear) {
  const std::string source = dir_.file("T.DB");
  sampleTable(12).writeTo(source);
  // Takes back the registration that SetUp made.
  SetBreakFlag(nullptr);
  EXPECT_EQ(PDX_OK, recover(source));
  EXPECT_EQ(kFullRun, Reports::all());
}

// Calls from two threads take turns: each log holds its own repair only.
TEST_F(FileRecoverTest, ConcurrentCallsTakeTurns) {
  pdxtest::TableBuilder table = sampleTable(12);
  const std::string source = dir_.file("T.DB");
  table.writeTo(source);
  // Each thread writes only its own element, so the results need no lock. They are read after both
  // joins.
  struct Call {
    std::string out, log;
    int result = 1;
  } calls[2];
  for (int i = 0; i < 2; ++i) {
    calls[i].out = dir_.file("out" + std::to_string(i));
    calls[i].log = dir_.file("log" + std::to_string(i) + ".txt");
  }
  // Three repairs in a row on each thread give the calls many chances to overlap. An internal
  // error ends the rounds early, so that a later success cannot overwrite it; other failures are
  // judged by the last round alone.
  auto run = [&source](Call *c) {
    for (int round = 0; round < 3 && c->result != PDX_ERR_INTERNAL; ++round)
      c->result = FileRecover(source.c_str(), c->out.c_str(), 0, nullptr, nullptr, 0, c->log.c_str());
  };
  std::thread first(run, &calls[0]), second(run, &calls[1]);
  first.join();
  second.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(PDX_OK, calls[i].result);
    const std::string text = pdxtest::readText(calls[i].log);
    // The other call is index 1 - i. Each log must name its own file and must not mention the
    // other's log or output folder, which would show records of one repair landing in the other's
    // log.
    EXPECT_NE(std::string::npos, text.find("Log file name: [" + calls[i].log + "]"));
    EXPECT_EQ(std::string::npos, text.find("Log file name: [" + calls[1 - i].log + "]"));
    EXPECT_EQ(std::string::npos, text.find(calls[1 - i].out)) << "no record of the other repair";
    // Goes through whatever dated subfolders the three rounds left, without fixing their number:
    // each must hold the complete table.
    for (const std::string &name : pdxtest::listDir(calls[i].out)) {
      pdxtest::WalkedTable got = readTable(calls[i].out + pdxtest::sep() + name + pdxtest::sep() + "T.DB");
      EXPECT_EQ(table.records(), got.records);
    }
  }
}

// A callback that starts another repair on the repair's own thread gets a refusal; the running
// repair goes on.
int gNestedResult = 1;
// The result goes into a global and is checked once the outer repair has returned. The nested call
// is made while the outer one is inside its callback, so waiting for its turn on the same thread
// could never end.
void PDXDLL_CALL statusStartingARepair(const char *text, int zero) {
  Reports::status(text, zero);
  if (text && strcmp(text, "Pass 4: writing recovered file...") == 0)
    gNestedResult = FileRecover("x.db", "out", 0, nullptr, nullptr, 0, nullptr);
}

TEST_F(FileRecoverTest, ARepairStartedFromACallbackIsRefused) {
  const std::string source = dir_.file("T.DB");
  sampleTable(12).writeTo(source);
  EXPECT_EQ(PDX_OK, FileRecover(source.c_str(), out_.c_str(), 0, &statusStartingARepair, &Reports::progress, 0,
                                log_.c_str()));
  EXPECT_EQ(PDX_ERR_INTERNAL, gNestedResult);
  EXPECT_EQ(kFullRun, Reports::all());
  // The nested call names no log, yet its refusal is recorded in the log of the running repair: a
  // refused call does not let go of that log.
  EXPECT_NE(std::string::npos, logText().find("| FileRecover called during a repair on the same thread ! \n"));
}

TEST_F(FileRecoverTest, MissingNamesAreRefusedBeforeAnythingIsMade) {
  const std::string source = dir_.file("T.DB");
  sampleTable(12).writeTo(source);
  // Null and empty are tried for each of the two names. The pointers borrow from source and out_,
  // which stay unchanged while the cases run.
  struct Case {
    const char *source;
    const char *out;
  } cases[] = {{nullptr, out_.c_str()}, {"", out_.c_str()}, {source.c_str(), nullptr}, {source.c_str(), ""}};
  for (const Case &c : cases) {
    EXPECT_EQ(PDX_ERR_ARGUMENT, FileRecover(c.source, c.out, 0, &Reports::status, &Reports::progress, 0, log_.c_str()));
  }
  EXPECT_TRUE(Reports::all().empty());
  EXPECT_FALSE(pdxtest::fileExists(out_));
}

// Appending the log to the table under repair would change the source.
TEST_F(FileRecoverTest, ALogFileThatIsTheSourceIsRefused) {
  const std::string source = dir_.file("ORDERS.DB");
  sampleTable(12).writeTo(source);
  const Bytes before = pdxtest::readFile(source);

  // The same path is passed as table and as log.
  EXPECT_EQ(PDX_ERR_ARGUMENT, recover(source, source.c_str()));
  EXPECT_EQ(before, pdxtest::readFile(source));
  EXPECT_TRUE(Reports::all().empty());
  EXPECT_FALSE(pdxtest::fileExists(out_)) << "nothing is made";
}

TEST_F(FileRecoverTest, TooLongPathsAreRefusedBeforeAnythingIsMade) {
  const std::string source = dir_.file("T.DB");
  sampleTable(12).writeTo(source);
  const std::string longFolder = out_ + pdxtest::sep() + std::string(5000, 'x');
  const std::string longExtension = dir_.file("T.TOOLONG");
  // A real table under the long extension, so that the refusal can come only from the name.
  pdxtest::writeFile(longExtension, pdxtest::readFile(source));
  // This path is never created. A result of too long instead of an open error shows that the
  // length is checked before the source is opened.
  const std::string longSource = dir_.path() + pdxtest::sep() + std::string(1100, 'd') + pdxtest::sep() + "T.DB";

  EXPECT_EQ(PDX_ERR_PATH_TOO_LONG, FileRecover(source.c_str(), longFolder.c_str(), 0, &Reports::status,
                                               &Reports::progress, 0, log_.c_str()));
  EXPECT_EQ(PDX_ERR_PATH_TOO_LONG, recover(longExtension));
  EXPECT_EQ(PDX_ERR_PATH_TOO_LONG, recover(longSource));
  EXPECT_TRUE(Reports::all().empty());
  EXPECT_FALSE(pdxtest::fileExists(out_)) << "no folder is made";
  // The log is already in use when the paths are checked, so the refusal leaves a record although
  // no folder is made.
  EXPECT_TRUE(std::regex_search(logText(), std::regex(" ERROR [0-9:]* \\| Path too long: ")));
}

TEST_F(FileRecoverTest, UnwritableOutputTableFailsAfterAllReports) {
  const std::string source = dir_.file("T.DB");
  sampleTable(12).writeTo(source);
  pdxtest::writeText(out_, "a file where the output folder should be");
  // A plain file holds the folder's name, so no table can be written below it. All thirteen
  // reports still arrive, 100 included: a host must take success from the result code, not from
  // the progress.
  EXPECT_EQ(PDX_ERR_WRITE, recover(source));
  EXPECT_EQ(kFullRun, Reports::all());
  EXPECT_EQ("a file where the output folder should be", pdxtest::readText(out_));
}

// The log of a repair killed right after a record: its records up to that one, as a repair
// that runs to its end writes them, and after them nothing but zero bytes, fewer than 256 KiB.
void PDXDLL_CALL killAtPass4(const char *text, int) {
  if (text && strcmp(text, "Pass 4: writing recovered file...") == 0) pdxtest::killHard();
}

// The records of a log, their time stamps and dated folder names left out.
std::vector<std::string> recordsOf(const std::string &text) {
  std::vector<std::string> out;
  const std::regex stamp("^( *[A-Z]+) [0-9:]* \\| "), dated(" [0-9]+-[A-Z][a-z]{2}-[0-9]{2} [0-9.]+");
  for (size_t pos = 0, end; pos < text.size(); pos = end + 1) {
    end = text.find('\n', pos);
    // A last piece without a newline is kept as a record, while a text that ends in a newline
    // gives no empty one after it.
    if (end == std::string::npos) end = text.size();
    out.push_back(std::regex_replace(std::regex_replace(text.substr(pos, end - pos), stamp, "$1  | "), dated, ""));
  }
  return out;
}

TEST_F(FileRecoverTest, AKilledRepairLeavesItsLogUpToTheLastRecord) {
  const pdxtest::FolderForChild folder(dir_);
  const std::string source = folder.file("T.DB");  // its name is logged
  sampleTable(12).writeTo(source);
  // The clean run comes first and its log is read at once, as the reference for the killed one.
  // Both repair the same source, because its name stands in the records.
  ASSERT_EQ(PDX_OK, recover(source));
  const std::vector<std::string> whole = recordsOf(logText());

  const std::string killedLog = folder.file("killed.log"), killedOut = folder.file("killed");
  // The repair runs in a child process, so the kill spares this one; the predicate checks how the
  // child ended. What remains of its work is the log on disk, read below.
  EXPECT_EXIT(FileRecover(source.c_str(), killedOut.c_str(), 0, &killAtPass4, nullptr, 0, killedLog.c_str()),
              pdxtest::killedHard, "");
  const std::string text = pdxtest::readText(killedLog);
  // Length of the text without the zero bytes at its end. If nothing but zeros is found, npos + 1
  // wraps to 0, which the ASSERT_GT below catches before text[end - 1] is read.
  const size_t end = text.find_last_not_of('\0') + 1;
  EXPECT_LT(text.size() - end, 256u * 1024u);
  ASSERT_GT(end, 0u);
  EXPECT_EQ(text[end - 1], '\n');
  const std::vector<std::string> killed = recordsOf(text.substr(0, end));
  EXPECT_EQ(killed.back(), " DEBUG  | F: PdxPDataManager::PdxPDataManager ");
  // From the manager's first record on (before it, figures of the disk and folders made differ
  // from run to run), the clean run's log holds the same records, and goes on after them.
  const std::string first = " DEBUG  | S: PdxPDataManager::PdxPDataManager ";
  const auto fromKilled = std::find(killed.begin(), killed.end(), first);
  const auto fromWhole = std::find(whole.begin(), whole.end(), first);
  ASSERT_NE(fromKilled, killed.end());
  ASSERT_NE(fromWhole, whole.end());
  const std::vector<std::string> repairKilled(fromKilled, killed.end());
  ASSERT_GT(repairKilled.size(), 20u);
  // Strictly longer, which shows that the clean run goes on, and also keeps the range copied from
  // fromWhole within its log.
  ASSERT_GT((size_t)(whole.end() - fromWhole), repairKilled.size());
  EXPECT_EQ(repairKilled, std::vector<std::string>(fromWhole, fromWhole + (long)repairKilled.size()));
}

// Every line of a log written through the driver has the record shape "%6s %s | %s %s\n".
TEST_F(FileRecoverTest, LogRecordsHaveTheRecordShape) {
  const std::string source = dir_.file("T.DB");
  sampleTable(12).writeTo(source);
  ASSERT_EQ(PDX_OK, recover(source));
  // A second, failing repair appends to the same log, so records of the error level are checked
  // along with those of a success.
  ASSERT_EQ(PDX_ERR_OPEN, recover(dir_.file("NOSUCH.DB")));

  const std::string text = logText();
  ASSERT_FALSE(text.empty());
  ASSERT_EQ('\n', text.back());
  EXPECT_EQ(std::string::npos, text.find('\r'));
  // The level is right-aligned to six characters and the time may be missing. The space after the
  // message is required even when the last part, an eight-digit hexadecimal code with its text in
  // braces, is absent.
  const std::regex record("(   ALL| DEBUG|  INFO| ERROR|ASSERT) ([0-2][0-9]:[0-5][0-9]:[0-5][0-9])? \\| .* "
                          "(\\{0x[0-9a-f]{8}\\| [^\n]*\\})?");
  size_t lines = 0;
  for (size_t pos = 0, end; pos < text.size(); pos = end + 1) {
    // find cannot fail here, because the text was checked above to end in a newline.
    end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    EXPECT_TRUE(std::regex_match(line, record)) << "line " << lines + 1 << ": [" << line << "]";
    ++lines;
  }
  EXPECT_GT(lines, 20u);
  EXPECT_NE(std::string::npos, text.find("  INFO ", 0));
  // The log's path goes into a pattern, so each character special to a regex gets a backslash
  // first: "repair.log" becomes "repair\.log". In the replacement, $& stands for the matched
  // character.
  EXPECT_TRUE(std::regex_search(text, std::regex("  INFO [0-9:]* \\| Log file name: \\[" +
                                                 std::regex_replace(log_, std::regex("[\\\\^$.|?*+()\\[\\]{}]"),
                                                                    "\\$&") +
                                                 "\\] \n")));
  EXPECT_TRUE(std::regex_search(text, std::regex("  INFO [0-9:]* \\| Creating directory .* \\(returned [01]\\) \n")));
  EXPECT_TRUE(std::regex_search(text, std::regex("  INFO [0-9:]* \\| File size is: [0-9]+ bytes \n")));
  EXPECT_TRUE(std::regex_search(text, std::regex("  INFO [0-9:]* \\| Getting memory configuration\\.\\.\\. \n")));
}

}  // namespace
