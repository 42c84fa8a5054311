// The output of a repair when the system fails it: each write, flush, rename and folder creation
// of a healthy repair fails in turn (PdxFailNthFileCall), and every time the call ends with a
// documented code, with either the whole result or no file under a result's name, and with the
// source's files unchanged. Also: a dated subfolder that exists already is never used.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutputSet.h"
#include "PdxOutputNames.h"
#include "TestSupport.h"
#include "pdx_files.h"
#include "pdxdll.h"
#include "platform.h"

namespace {

using pdxtest::Bytes;
using pdxtest::OutputFolder;
using pdxtest::OutputSet;

class OutputFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    static const volatile unsigned char noBreak = 0;
    SetBreakFlag(&noBreak);
    CreateDirectoryA(dir_.file("src").c_str(), nullptr);
    set_.reset(new OutputSet(dir_.file("src")));
    log_ = dir_.file("repair.log");
  }
  void TearDown() override {
    PdxFailNthFileCall(PdxFileCall::Create, 0);
    FileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);  // lets go of the log
  }

  int recover(const std::string &out) {
    return FileRecover(set_->table.c_str(), out.c_str(), 0, nullptr, nullptr, 0, log_.c_str());
  }

  // The last ERROR record of the log, or empty.
  std::string lastError() const {
    const std::string text = pdxtest::readText(log_);
    const size_t at = text.rfind(" ERROR ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  }

  void failEachCall(size_t tableRecords, size_t deletedRecords);

  pdxtest::ScratchDir dir_;
  std::unique_ptr<OutputSet> set_;
  std::string log_;
};

const struct {
  PdxFileCall kind;
  const char *name;
} kKinds[] = {{PdxFileCall::Create, "create"},
              {PdxFileCall::Write, "write"},
              {PdxFileCall::Flush, "flush"},
              {PdxFileCall::Rename, "rename"},
              {PdxFileCall::MakeFolder, "make folder"}};

// Each call of each kind that a healthy repair makes fails in turn: the repair ends with its whole
// result (tableRecords in the table, and deletedRecords in deleted/ when there are) or none.
void OutputFaults::failEachCall(size_t tableRecords, size_t deletedRecords) {
  // A healthy repair: the calls of each kind it makes, and the .VAL it writes.
  unsigned calls[5] = {};
  Bytes newVal;
  {
    const std::string out = dir_.file("healthy");
    PdxFailNthFileCall(PdxFileCall::Create, 0);
    ASSERT_EQ(PDX_OK, recover(out));
    for (int k = 0; k < 5; ++k) {
      calls[k] = PdxFileCallCount(kKinds[k].kind);
      RecordProperty(kKinds[k].name, (int)calls[k]);
    }
    const OutputFolder found(out, *set_, Bytes(), tableRecords, deletedRecords);
    ASSERT_EQ(1u, found.folders.size());
    newVal = pdxtest::readFile(found.folders[0] + pdxtest::sep() + "T.VAL");
    ASSERT_FALSE(newVal.empty());
    const OutputFolder again(out, *set_, newVal, tableRecords, deletedRecords);
    EXPECT_EQ(deletedRecords ? 7u : 5u, again.results.size())
        << "table, lost table, .VAL and the memo copies (and the table of deleted records and its memo copy)";
    EXPECT_TRUE(again.temporary.empty());
  }
  for (const auto &kind : kKinds) {
    ASSERT_GT(calls[(int)kind.kind], 0u) << kind.name;
    for (unsigned n = 1; n <= calls[(int)kind.kind]; ++n) {
      SCOPED_TRACE(std::string(kind.name) + " call " + std::to_string(n));
      const std::string out = dir_.file(std::string(kind.name) + " " + std::to_string(n));
      PdxFailNthFileCall(kind.kind, n);
      const int code = recover(out);
      PdxFailNthFileCall(kind.kind, 0);
      const OutputFolder found(out, *set_, newVal, tableRecords, deletedRecords);
      EXPECT_TRUE(found.temporary.empty()) << found.temporary[0];
      if (code == PDX_OK) {
        // The tables and their memo files are the result; a .VAL that failed is said in the
        // log and changes no result.
        ASSERT_EQ(1u, found.folders.size());
        const std::string folder = found.folders[0] + pdxtest::sep();
        const std::string lost = folder + "lost" + pdxtest::sep();
        EXPECT_TRUE(pdxtest::fileExists(folder + "T.DB"));
        EXPECT_TRUE(pdxtest::fileExists(folder + "T.MB"));
        EXPECT_TRUE(pdxtest::fileExists(lost + "T.DB"));
        EXPECT_TRUE(pdxtest::fileExists(lost + "T.MB"));
        const std::string deleted = folder + "deleted" + pdxtest::sep();
        EXPECT_EQ(deletedRecords != 0, pdxtest::fileExists(deleted + "T.DB"));
        EXPECT_EQ(deletedRecords != 0, pdxtest::fileExists(deleted + "T.MB"));
        if (found.results.size() < (deletedRecords ? 7u : 5u)) {
          EXPECT_FALSE(pdxtest::fileExists(folder + "T.VAL"));
          EXPECT_NE("", lastError());
        }
      } else {
        EXPECT_EQ(PDX_ERR_WRITE, code);
        EXPECT_TRUE(found.folders.empty()) << "a failed repair leaves no folder";
        EXPECT_NE(std::string::npos, lastError().find(out)) << "the path at fault: " << lastError();
      }
      set_->expectUnchanged();
    }
  }
}

// The reason of a failure is the system's, in words.
TEST_F(OutputFaults, EachFailureEndsWithTheWholeResultOrNone) { failEachCall(OutputSet::kSoundRecords, 0); }

TEST_F(OutputFaults, WithDeletedRecordsEachFailureEndsWithTheWholeResultOrNone) {
  // The last record of block 1 deleted: it stays behind the block's new last record.
  Bytes db = set_->db;
  const size_t block1 = 2048, recordSize = db[0] | db[1] << 8;
  pdxtest::putLe16(db, block1 + 4, (db[block1 + 4] | db[block1 + 5] << 8) - recordSize);
  pdxtest::putLe32(db, 0x06, (uint32_t)OutputSet::kSoundRecords);
  pdxtest::writeFile(set_->table, db);
  set_->db = db;
  struct DeletedOn {
    DeletedOn() { pdxtest::setEnv("QLCMN_DELETEDRECORDS", "1"); }
    ~DeletedOn() { pdxtest::setEnv("QLCMN_DELETEDRECORDS", nullptr); }
  } on;
  failEachCall(OutputSet::kSoundRecords - 1, 1);
}

TEST_F(OutputFaults, AFullDiskIsNamedWithThePath) {
  const std::string out = dir_.file("out");
  PdxFailNthFileCall(PdxFileCall::Write, 1);
  EXPECT_EQ(PDX_ERR_WRITE, recover(out));
  const std::string error = lastError();
  EXPECT_NE(std::string::npos, error.find("outfile write error: " + out)) << error;
  EXPECT_NE(std::string::npos, error.find("T.DB: ")) << error;
  EXPECT_NE(error.find_last_of(':') + 2, error.size()) << "a reason follows the path: " << error;
}

// Dated subfolders of the names a call will form (this second and the next few) exist already,
// as when another repair of a table of this name runs in the same second: the call takes the
// first name free, and leaves the others as they were.
std::vector<std::string> makeDatedFolders(const std::string &out, const std::string &source, int seconds) {
  CreateDirectoryA(out.c_str(), nullptr);
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::vector<std::string> made;
  for (int i = 0; i < seconds; ++i) {
    // The time i seconds on, within the day.
    SYSTEMTIME t = now;
    const int of = (now.wHour * 60 + now.wMinute) * 60 + now.wSecond + i;
    t.wHour = (WORD)(of / 3600);
    t.wMinute = (WORD)(of / 60 % 60);
    t.wSecond = (WORD)(of % 60);
    PdxOutputNames names;
    if (t.wHour > 23 || PdxFormatOutputNames(out.c_str(), source.c_str(), t, &names) != PDX_OK) break;
    CreateDirectoryA(names.subfolder, nullptr);
    pdxtest::writeText(std::string(names.subfolder) + "OTHER", "another repair's");
    made.push_back(names.subfolder);
  }
  return made;
}

TEST_F(OutputFaults, AnExistingDatedFolderIsNeverUsed) {
  const std::string out = dir_.file("out");
  const std::vector<std::string> taken = makeDatedFolders(out, set_->table, 2);
  if (taken.size() < 2u) GTEST_SKIP() << "too close to the day's end";
  EXPECT_EQ(PDX_OK, recover(out));
  const OutputFolder found(out, *set_, Bytes());
  ASSERT_EQ(3u, found.folders.size());
  for (const std::string &folder : taken)
    EXPECT_EQ(std::vector<std::string>{"OTHER"}, pdxtest::listDir(folder)) << "another repair's folder is untouched";
}

TEST_F(OutputFaults, ACallGivesUpWhenEveryNameItTriesIsTaken) {
  const std::string out = dir_.file("out");
  if (makeDatedFolders(out, set_->table, 8).size() < 8u) GTEST_SKIP() << "too close to the day's end";
  EXPECT_EQ(PDX_ERR_FOLDER_EXISTS, recover(out));
  EXPECT_EQ(8u, pdxtest::listDir(out).size());
  EXPECT_NE(std::string::npos, lastError().find("cannot make folder " + out)) << lastError();
}

}  // namespace

namespace {

// A log named as a file of the source's set is refused before anything is made or written.
TEST_F(OutputFaults, ALogAmongTheTablesFilesIsRefused) {
  const std::string folder = set_->table.substr(0, set_->table.size() - 4);
  for (const char *name : {"t.val", "T.MB", "t.px", "T.X01", "T.DB"}) {
    SCOPED_TRACE(name);
    const std::string out = dir_.file("out");
    EXPECT_EQ(PDX_ERR_ARGUMENT,
              FileRecover(set_->table.c_str(), out.c_str(), 0, nullptr, nullptr, 0, (folder + name).c_str()));
    EXPECT_FALSE(pdxtest::fileExists(out));
    set_->expectUnchanged();
  }
  EXPECT_FALSE(pdxtest::fileExists(folder + "t.px"));
}

}  // namespace
