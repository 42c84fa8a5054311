// The files beside a keyed repair when the system fails them: a real table with four composite
// indexes, a view and a family file, each create, write, flush and rename failing in turn. The
// call either fails and leaves nothing, or gives the table with its primary index, each secondary
// index whole (its .X and .Y files) or not at all, and each copied file whole or not at all; no
// temporary file is left, and each file missing is logged as not written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RealTables.h"
#include "TestSupport.h"
#include "pdx_files.h"
#include "pdxdll.h"
#include "platform.h"

namespace {

using pdxtest::Bytes;

const char kFolder[] = "real-more/delphi-pascal-archive-hr-personal/HR_Personal/source/base/";
const char *const kExtensions[] = {"db", "PX", "TV", "FAM", "XG0", "YG0", "XG1", "YG1", "XG2", "YG2", "XG3", "YG3"};

class SecondaryFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    static const volatile unsigned char noBreak = 0;
    SetBreakFlag(&noBreak);
    pdxtest::setEnv("QLCMN_KEYEDOUTPUT", "1");
    for (const char *ext : kExtensions)
      pdxtest::writeFile(dir_.file(std::string("pointage.") + ext),
                         pdxtest::readFile(pdxtest::fixturePath(std::string(kFolder) + "pointage." + ext)));
  }
  void TearDown() override {
    PdxFailNthFileCall(PdxFileCall::Create, 0);
    pdxtest::setEnv("QLCMN_KEYEDOUTPUT", nullptr);
  }
  int recover(const std::string &out, const std::string &log) {
    return FileRecover(dir_.file("pointage.db").c_str(), out.c_str(), 0, nullptr, nullptr, 0, log.c_str());
  }
  // The files of the one dated folder in out, by name, sorted; none when there is none.
  std::vector<std::string> filesIn(const std::string &out) {
    if (!pdxtest::isDirectory(out)) return {};
    const std::vector<std::string> folders = pdxtest::listDir(out);
    if (folders.empty()) return {};
    EXPECT_EQ(folders.size(), 1u);
    std::vector<std::string> files = pdxtest::listDir(out + pdxtest::sep() + folders[0]);
    std::sort(files.begin(), files.end());
    return files;
  }

  pdxtest::ScratchDir dir_;
};

TEST_F(SecondaryFaults, EachFailureLeavesEveryIndexWholeOrAbsentAndSaysSo) {
  const std::vector<PdxFileCall> kinds = {PdxFileCall::Create, PdxFileCall::Write, PdxFileCall::Flush,
                                          PdxFileCall::Rename};
  std::vector<unsigned> calls;
  PdxFailNthFileCall(PdxFileCall::Create, 0);
  ASSERT_EQ(PDX_OK, recover(dir_.file("healthy"), dir_.file("healthy.log")));
  for (PdxFileCall k : kinds) calls.push_back(PdxFileCallCount(k));
  std::vector<std::string> whole;
  for (const char *ext : kExtensions) whole.push_back(std::string("pointage.") + ext);
  std::sort(whole.begin(), whole.end());
  ASSERT_EQ(filesIn(dir_.file("healthy")), whole);

  int survived = 0;
  for (size_t k = 0; k < kinds.size(); ++k) {
    for (unsigned n = 1; n <= calls[k]; ++n) {
      SCOPED_TRACE("call kind " + std::to_string(k) + ", call " + std::to_string(n));
      const std::string tag = std::to_string(k) + "-" + std::to_string(n);
      const std::string out = dir_.file("fault " + tag), logPath = dir_.file("fault " + tag + ".log");
      PdxFailNthFileCall(kinds[k], n);
      const int code = recover(out, logPath);
      PdxFailNthFileCall(kinds[k], 0);
      const std::vector<std::string> files = filesIn(out);
      if (code != PDX_OK) {
        EXPECT_EQ(PDX_ERR_WRITE, code);
        EXPECT_EQ(files, std::vector<std::string>{});
        continue;
      }
      ++survived;
      const Bytes logBytes = pdxtest::readFile(logPath);
      const std::string log(logBytes.begin(), logBytes.end());
      for (const std::string &f : files) EXPECT_NE(std::find(whole.begin(), whole.end(), f), whole.end()) << f;
      for (const char *must : {"pointage.db", "pointage.PX"})
        EXPECT_NE(std::find(files.begin(), files.end(), must), files.end()) << must;
      for (const char *digit : {"0", "1", "2", "3"}) {
        const bool x = std::find(files.begin(), files.end(), std::string("pointage.XG") + digit) != files.end();
        const bool y = std::find(files.begin(), files.end(), std::string("pointage.YG") + digit) != files.end();
        EXPECT_EQ(x, y) << digit;
        if (x) continue;
        EXPECT_NE(log.find(std::string("Output: secondary index pointage.XG") + digit + " not written: "),
                  std::string::npos)
            << digit;
      }
      for (const char *kind : {"TV", "FAM"}) {
        if (std::find(files.begin(), files.end(), std::string("pointage.") + kind) != files.end()) continue;
        EXPECT_NE(log.find(std::string("Output: ") + (kind[0] == 'T' ? "view" : "family") + " not written: "),
                  std::string::npos)
            << kind;
      }
    }
  }
  EXPECT_GT(survived, 0);
}

}  // namespace
