// What a repair leaves behind in the host's process and on its disk, beyond the dated subfolder
// and the log (the damaged-table corpus run checks those, case by case):
//   - the temporary files: gone once the library has unloaded, here when a host process that
//     ran repairs has ended;
//   - open files: a thousand repairs of damaged tables in one process leave as many open as
//     after the first (and, under the sanitizers, LeakSanitizer finds no leak when it ends).
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DamagedCorpus.h"
#include "OpenFiles.h"
#include "TestSupport.h"
#include "pdxdll.h"
#include "platform.h"

namespace {

using pdxtest::CorpusCase;
using pdxtest::CorpusFile;

const size_t kRepairs = 1000;

// The regular files under path, at any depth.
std::vector<std::string> filesUnder(const std::string &path) {
  std::vector<std::string> found;
  for (const std::string &name : pdxtest::listDir(path)) {
    const std::string p = path + pdxtest::sep() + name;
    if (pdxtest::isDirectory(p)) {
      for (const std::string &f : filesUnder(p)) found.push_back(f);
    } else {
      found.push_back(p);
    }
  }
  return found;
}

std::string besideThisProgram(const std::string &name) {
  char self[MAX_PATH + 1] = {0};
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self, n);
  return path.substr(0, path.find_last_of("/\\") + 1) + name;
}

// Writes the case's files into folder and returns the table's path.
std::string writeCase(const CorpusCase &c, const std::string &folder) {
  for (const CorpusFile &f : c.files) pdxtest::writeFile(folder + pdxtest::sep() + f.name, f.bytes);
  return folder + pdxtest::sep() + c.files[0].name;
}

TEST(NoHarm, TheTemporaryFilesAreGoneWhenTheHostEnds) {
  pdxtest::ScratchDir dir;
  const std::string temp = dir.file("tmp");
  CreateDirectoryA(temp.c_str(), nullptr);
  const pdxtest::DamagedCorpus corpus(false);
  const std::string table = writeCase(corpus.make(0), dir.path());
  // The command line host, in a process of its own that inherits the temporary folder. Its
  // arguments are quoted only when they need it: the Windows command interpreter drops the
  // outer quotes of a line that begins with one.
  auto quoted = [](const std::string &s) { return s.find(' ') == std::string::npos ? s : "\"" + s + "\""; };
  const std::string host = besideThisProgram("pdxrecover");
  ASSERT_EQ(std::string::npos, host.find(' ')) << host;
  pdxtest::setEnv("QUILLANETMP", temp.c_str());
  for (const char *out : {"out1", "out2"}) {
    const std::string command = host + " --quiet --log " + quoted(dir.file("host.log")) + " " + quoted(table) + " " +
                                quoted(dir.file(out));
    system(command.c_str());
    ASSERT_TRUE(pdxtest::isDirectory(dir.file(out))) << command;
  }
  pdxtest::setEnv("QUILLANETMP", nullptr);
  EXPECT_FALSE(pdxtest::listDir(temp).empty()) << "the library used the temporary folder";
  EXPECT_EQ(std::vector<std::string>(), filesUnder(temp));
}

TEST(NoHarm, AThousandRepairsLeaveNoFileOpen) {
  if (pdxtest::openFileCount() < 0) GTEST_SKIP() << "no count of open files on this system";
  pdxtest::ScratchDir dir;
  const pdxtest::DamagedCorpus corpus(false);
  ASSERT_GE(corpus.size(), kRepairs);
  static const volatile unsigned char noBreak = 0;
  SetBreakFlag(&noBreak);
  int afterFirst = -1;
  for (size_t i = 0; i < kRepairs; ++i) {
    const std::string src = dir.file("src"), out = dir.file("out"), log = dir.file("host.log");
    CreateDirectoryA(src.c_str(), nullptr);
    const std::string table = writeCase(corpus.make(i * corpus.size() / kRepairs), src);
    const int code = FileRecover(table.c_str(), out.c_str(), 0, nullptr, nullptr, 0, i % 2 ? log.c_str() : nullptr);
    EXPECT_TRUE(code == PDX_OK || code == PDX_ERR_BLOCK_SIZE || code == PDX_ERR_WRITE || code == PDX_ERR_READ) << code;
    FileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);  // lets go of the log
    pdxtest::removeTree(src);
    pdxtest::removeTree(out);
    pdxtest::removeTree(log);
    if (i == 0) afterFirst = pdxtest::openFileCount();
  }
  EXPECT_EQ(afterFirst, pdxtest::openFileCount());
}

}  // namespace
