// Without a log file name a repair writes no record anywhere: not into a file of its own, not
// into the temporary log files. This program points the temporary folder at a scratch folder
// before its first call, so that every file the library writes is where the test can see it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "pdxdll.h"

namespace {

void collectFiles(const std::string &dir, std::vector<std::string> &files) {
  for (const std::string &name : pdxtest::listDir(dir)) {
    const std::string path = dir + pdxtest::sep() + name;
    if (pdxtest::isDirectory(path)) collectFiles(path, files);
    else files.push_back(path);
  }
}

TEST(NoLogFile, ARepairWithoutALogNameWritesNoRecord) {
  pdxtest::ScratchDir temp;
  pdxtest::setEnv("QUILLANETMP", temp.path().c_str());
  pdxtest::ScratchDir work;
  const std::vector<std::string> cwdBefore = pdxtest::listDir(".");

  pdxtest::TableBuilder table;
  table.field(0x01, 10, "Name").field(0x04, 4, "Count");
  for (int i = 0; i < 5; ++i) table.values({pdxtest::encodeAlpha("n" + std::to_string(i), 10), pdxtest::encodeLong(i)});
  const std::string source = work.file("T.DB");
  table.writeTo(source);

  const char *noNames[] = {nullptr, ""};
  for (const char *logName : noNames) {
    pdxtest::Reports::clear();
    const std::string out = work.file(logName ? "out-empty" : "out-null");
    ASSERT_EQ(PDX_OK, FileRecover(source.c_str(), out.c_str(), 0, &pdxtest::Reports::status,
                                  &pdxtest::Reports::progress, 0, logName));
    EXPECT_EQ(13u, pdxtest::Reports::all().size()) << "the callbacks still report";
    std::vector<std::string> made;
    collectFiles(out, made);
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ("T.DB", made[0].substr(made[0].size() - 4));
  }
  EXPECT_EQ((std::vector<std::string>{"T.DB", "out-empty", "out-null"}), pdxtest::listDir(work.path()));
  EXPECT_EQ(cwdBefore, pdxtest::listDir(".")) << "no log file appears in the current folder";

  std::vector<std::string> tempFiles;
  collectFiles(temp.path(), tempFiles);
  ASSERT_FALSE(tempFiles.empty()) << "the library keeps its temporary logs in QUILLANETMP";
  const char *repairTexts[] = {"Creating directory", "File size is", "Getting memory configuration", "PdxPDataManager",
                               "Log file name"};
  for (const std::string &file : tempFiles) {
    const std::string text = pdxtest::readText(file);
    for (const char *t : repairTexts) EXPECT_EQ(std::string::npos, text.find(t)) << file << " holds \"" << t << "\"";
  }
}

}  // namespace
