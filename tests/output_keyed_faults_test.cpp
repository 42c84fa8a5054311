// The output of a keyed repair when the system fails it: each create, write, flush and rename of
// a keyed repair with a lost-and-found table fails in turn, and the call either gives the table
// with its new primary index and its lost-and-found table, or fails and leaves no folder; never a
// keyed table without its index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "pdx_files.h"
#include "pdxdll.h"
#include "platform.h"

namespace {

using pdxtest::Bytes;

// Every file under folder, by its path below it, and whether any is a temporary one.
void filesUnder(const std::string &folder, const std::string &prefix, std::vector<std::string> &out) {
  for (const std::string &name : pdxtest::listDir(folder)) {
    const std::string path = folder + pdxtest::sep() + name;
    if (pdxtest::isDirectory(path)) {
      filesUnder(path, prefix + name + "/", out);
    } else {
      out.push_back(prefix + name);
    }
  }
}

class KeyedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    static const volatile unsigned char noBreak = 0;
    SetBreakFlag(&noBreak);
    pdxtest::setEnv("QLCMN_KEYEDOUTPUT", "1");
    pdxtest::TableBuilder t;
    t.field(0x04, 4, "Id").field(0x01, 10, "Name");
    for (int i = 0; i < 30; ++i)
      t.values({pdxtest::encodeLong(i), pdxtest::encodeAlpha(i == 7 ? "bad\x01" : "ok", 10)});
    Bytes db = t.build();
    db[0x04] = 0;
    db[0x23] = 1;
    table_ = dir_.file("T.DB");
    pdxtest::writeFile(table_, db);
  }
  void TearDown() override {
    PdxFailNthFileCall(PdxFileCall::Create, 0);
    pdxtest::setEnv("QLCMN_KEYEDOUTPUT", nullptr);
  }
  int recover(const std::string &out) {
    return FileRecover(table_.c_str(), out.c_str(), 0, nullptr, nullptr, 0, nullptr);
  }

  pdxtest::ScratchDir dir_;
  std::string table_;
};

TEST_F(KeyedFaults, EachFailureEndsWithTheTableItsIndexAndItsLostTableOrNothing) {
  const std::vector<PdxFileCall> kinds = {PdxFileCall::Create, PdxFileCall::Write, PdxFileCall::Flush,
                                          PdxFileCall::Rename};
  std::vector<unsigned> calls;
  PdxFailNthFileCall(PdxFileCall::Create, 0);
  ASSERT_EQ(PDX_OK, recover(dir_.file("healthy")));
  for (PdxFileCall k : kinds) calls.push_back(PdxFileCallCount(k));
  std::vector<std::string> whole;
  const std::vector<std::string> folders = pdxtest::listDir(dir_.file("healthy"));
  ASSERT_EQ(folders.size(), 1u);
  filesUnder(dir_.file("healthy") + pdxtest::sep() + folders[0], "", whole);
  ASSERT_EQ(whole, (std::vector<std::string>{"T.DB", "T.PX", "lost/T.DB"}));

  for (size_t k = 0; k < kinds.size(); ++k) {
    for (unsigned n = 1; n <= calls[k]; ++n) {
      SCOPED_TRACE("call kind " + std::to_string(k) + ", call " + std::to_string(n));
      const std::string out = dir_.file("fault " + std::to_string(k) + " " + std::to_string(n));
      PdxFailNthFileCall(kinds[k], n);
      const int code = recover(out);
      PdxFailNthFileCall(kinds[k], 0);
      std::vector<std::string> files;
      filesUnder(out, "", files);
      if (code == PDX_OK) {
        ASSERT_EQ(files.size(), 3u);
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].substr(files[i].find('/') + 1), whole[i]);
      } else {
        EXPECT_EQ(PDX_ERR_WRITE, code);
        EXPECT_EQ(files, std::vector<std::string>{});
        EXPECT_FALSE(pdxtest::isDirectory(out) && !pdxtest::listDir(out).empty()) << "a folder left behind";
      }
    }
  }
}

}  // namespace
