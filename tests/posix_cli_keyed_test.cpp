// The command-line host keeps keyed tables keyed by default and writes them keyless with
// --no-key, for one table and for several (each repaired in a child of its own); it names the
// new primary index and the secondary index whose definition it cannot read.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform.h"

namespace {

using pdxtest::Bytes;

struct HostRun {
  int status = -1;
  std::string out;
};

// Runs the host through the shell with args (quoted here), its output and errors together, the
// user's own keyed setting cleared.
HostRun runHost(const std::vector<std::string> &args) {
  std::string command = "env -u QLCMN_KEYEDOUTPUT '" PDX_RECOVER_PROGRAM "'";
  for (const std::string &a : args) command += " '" + a + "'";
  command += " 2>&1";
  HostRun run;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A table keyed on its first field, with a secondary index beside it.
void makeKeyedTable(const pdxtest::ScratchDir &dir, const std::string &folder) {
  pdxtest::TableBuilder t;
  t.field(0x04, 4, "Id").field(0x01, 20, "Name");
  for (int i = 0; i < 50; ++i) t.values({pdxtest::encodeLong(i), pdxtest::encodeAlpha("n" + std::to_string(i), 20)});
  Bytes db = t.build();
  db[0x04] = 0;
  db[0x23] = 1;
  CreateDirectoryA(dir.file(folder).c_str(), nullptr);
  pdxtest::writeFile(dir.file(folder) + "/K.DB", db);
  pdxtest::writeFile(dir.file(folder) + "/K.X02", Bytes(2048, 0));
}

// The dated folder the run made in out, with '/' after it.
std::string datedFolder(const pdxtest::ScratchDir &dir, const std::string &out) {
  for (const std::string &name : pdxtest::listDir(dir.file(out)))
    if (name.compare(0, 10, "Recovered ") == 0) return dir.file(out) + "/" + name + "/";
  return std::string();
}

struct KeyCase {
  const char *label;
  std::vector<std::string> options;
  bool several;  // two tables named: each repaired in a child
  bool keyed;
};

class HostKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(HostKey, KeyedUnlessNoKeyWithTheIndexAndTheSecondaryIndexesNamed) {
  const KeyCase &c = GetParam();
  pdxtest::ScratchDir dir;
  makeKeyedTable(dir, "db");
  makeKeyedTable(dir, "db2");
  std::vector<std::string> args = c.options;
  args.push_back(dir.file("db") + "/K.DB");
  if (c.several) {
    args.push_back(dir.file("db2") + "/K.DB");
    args.push_back("--out");
  }
  args.push_back(dir.file("out"));
  const HostRun run = runHost(args);
  ASSERT_EQ(run.status, 0) << run.out;
  // Two tables of one name: each in a folder named after the one that holds it.
  for (const std::string &folder : c.several ? std::vector<std::string>{"db", "db2"} : std::vector<std::string>{""}) {
    const std::string dated = c.several ? datedFolder(dir, "out/" + folder) : datedFolder(dir, "out");
    SCOPED_TRACE(dated);
    const Bytes table = pdxtest::readFile(dated + "K.DB");
    ASSERT_GT(table.size(), 0x23u) << run.out;
    EXPECT_EQ(table[0x04], c.keyed ? 0 : 2);
    EXPECT_EQ(table[0x23], c.keyed ? 1 : 0);
    EXPECT_EQ(pdxtest::fileExists(dated + "K.PX"), c.keyed);
    if (!c.several) {
      EXPECT_EQ(run.out.find("Primary index: " + dated + "K.PX\n") != std::string::npos, c.keyed) << run.out;
      const std::string why = c.keyed ? "file type 0 is not that of this kind of secondary index"
                                      : "the table is written without its key";
      EXPECT_NE(run.out.find("Secondary index not written: K.X02: " + why + "\n"), std::string::npos) << run.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostKey,
                         ::testing::Values(KeyCase{"byDefault", {}, false, true},
                                           KeyCase{"noKey", {"--no-key"}, false, false},
                                           KeyCase{"severalByDefault", {"--jobs", "2"}, true, true},
                                           KeyCase{"severalNoKey", {"--no-key", "--jobs", "2"}, true, false}),
                         [](const ::testing::TestParamInfo<KeyCase> &i) { return std::string(i.param.label); });

// A real table with composite indexes, a view and a family file: the host names each file written.
TEST(HostKey, NamesTheSecondaryIndexesAndCompanionFilesWritten) {
  pdxtest::ScratchDir dir;
  const char folder[] = "real-more/delphi-pascal-archive-hr-personal/HR_Personal/source/base/";
  for (const char *ext : {"db", "PX", "TV", "FAM", "XG0", "YG0", "XG1", "YG1", "XG2", "YG2", "XG3", "YG3"})
    pdxtest::writeFile(dir.file(std::string("pointage.") + ext),
                       pdxtest::readFile(pdxtest::fixturesDir() + "/" + folder + "pointage." + ext));
  const HostRun run = runHost({dir.file("pointage.db"), dir.file("out")});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string dated = datedFolder(dir, "out");
  for (const char *ext : {"XG0", "YG0", "XG1", "YG1", "XG2", "YG2", "XG3", "YG3"})
    EXPECT_NE(run.out.find("Secondary index: " + dated + "pointage." + ext + "\n"), std::string::npos) << ext;
  EXPECT_NE(run.out.find("Table view: " + dated + "pointage.TV\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Family file: " + dated + "pointage.FAM\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not written"), std::string::npos) << run.out;
}

TEST(HostKey, TheHelpSaysWhichFormItWrites) {
  const HostRun run = runHost({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--no-key"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("by default a keyed table stays keyed"), std::string::npos) << run.out;
}

}  // namespace
