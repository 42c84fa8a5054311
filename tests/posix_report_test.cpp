// The repair report of the command-line host, as a user gets it: repair-report.html in the dated
// folder beside the recovered table, --json and --report, for a healthy table, one with a block
// header zeroed, one whose header is lost and a folder of them; each page parsed as HTML
// (tests/report_check.py, with Python's html.parser) for one mark per block with its state, the
// counts and the verdict the JSON gives. --check writes nothing into the output folder (nor
// leaves anything in the temporary folder) and gives the exit status of the repair. The host is
// run as a user runs it.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform.h"

namespace {

struct HostRun {
  int status = -1;
  std::string out;
};

// Runs the host with args in folder, its standard output and error together, with TMPDIR set.
HostRun hostRun(const std::vector<std::string> &args, const std::string &tmp) {
  HostRun run;
  int ends[2];
  if (pipe(ends) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 1);
    dup2(ends[1], 2);
    close(ends[0]);
    close(ends[1]);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("QUILLANETMP", (tmp + "-library").c_str(), 1);
    std::vector<char *> argv = {const_cast<char *>(PDX_RECOVER_PROGRAM)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(PDX_RECOVER_PROGRAM, argv.data());
    _exit(127);
  }
  close(ends[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(ends[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) run.out.append(buf, (size_t)n);
  close(ends[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// tests/report_check.py with its arguments; its output goes into what.
bool reportCheck(const std::vector<std::string> &args, std::string &what) {
  std::string command = "python3 '" PDX_SOURCE_DIR "/tests/report_check.py'";
  for (const std::string &a : args) command += " '" + a + "'";
  command += " 2>&1";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return false;
  char buf[1024];
  while (fgets(buf, sizeof buf, p)) what += buf;
  return pclose(p) == 0;
}

std::string lineAfter(const std::string &out, const std::string &prefix) {
  const size_t at = out.find("\n" + prefix);
  if (at == std::string::npos) return "";
  const size_t from = at + 1 + prefix.size();
  return out.substr(from, out.find('\n', from) - from);
}

// Every file and folder under path, with the size of each file, sorted.
void listTree(const std::string &path, const std::string &relative, std::vector<std::string> &out) {
  for (const std::string &name : pdxtest::listDir(path)) {
    const std::string full = path + "/" + name, rel = relative + "/" + name;
    if (pdxtest::isDirectory(full)) {
      out.push_back(rel + "/");
      listTree(full, rel, out);
    } else {
      out.push_back(rel + " " + std::to_string(pdxtest::readFile(full).size()));
    }
  }
}

std::vector<std::string> tree(const std::string &path) {
  std::vector<std::string> out;
  if (pdxtest::isDirectory(path)) listTree(path, "", out);
  return out;
}

class PosixReport : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryA(dir.file("tmp").c_str(), nullptr);
    CreateDirectoryA(dir.file("tmp-library").c_str(), nullptr);
    CreateDirectoryA(dir.file("db").c_str(), nullptr);
    // Four blocks of 110, 110, 110 and 70 records: whole, the third block's header (and the first
    // records after it) zeroed, and the header lost.
    const pdxtest::TableBuilder t = pdxtest::ordersTable();
    ASSERT_EQ(t.blockCount(), 4u);
    t.writeTo(dir.file("db/WHOLE.DB"));
    pdxtest::Bytes zeroed = t.build();
    std::fill(zeroed.begin() + t.dataStart() + 2 * t.blockSize(), zeroed.begin() + t.dataStart() + 2 * t.blockSize() + 512,
              (uint8_t)0);
    pdxtest::writeFile(dir.file("db/ZEROED.DB"), zeroed);
    pdxtest::Bytes lost = t.build();
    std::fill(lost.begin(), lost.begin() + 2048, (uint8_t)0);
    pdxtest::writeFile(dir.file("db/LOST.DB"), lost);
  }

  // Repairs one table with --json; the page beside the recovered table is checked against it.
  void repairAndCheck(const std::string &name, int status, const std::vector<std::string> &expected) {
    const std::string json = dir.file(name + ".json");
    const HostRun run = hostRun({"--json", json, dir.file("db/" + name + ".DB"), dir.file("out")}, dir.file("tmp"));
    ASSERT_EQ(run.status, status) << run.out;
    const std::string page = lineAfter(run.out, "Report: ");
    const std::string table = lineAfter(run.out, "Recovered table: ");
    ASSERT_FALSE(page.empty()) << run.out;
    EXPECT_EQ(page.substr(0, page.rfind('/')), table.substr(0, table.rfind('/'))) << "the page is beside the table";
    EXPECT_EQ(page.substr(page.rfind('/') + 1), "repair-report.html");
    // Written under a temporary name and renamed: nothing else is left in the folder.
    for (const std::string &f : pdxtest::listDir(page.substr(0, page.rfind('/'))))
      EXPECT_EQ(f.find(".partial"), std::string::npos) << f;
    std::vector<std::string> args = {"table", page, json, "0", "--exit", std::to_string(status)};
    args.insert(args.end(), expected.begin(), expected.end());
    std::string what;
    EXPECT_TRUE(reportCheck(args, what)) << what;
    // The JSON names the page it agrees with.
    EXPECT_NE(pdxtest::readText(json).find("\"report\":\"" + page + "\""), std::string::npos);
  }

  pdxtest::ScratchDir dir;
};

TEST_F(PosixReport, AHealthyTableIsFourSoundBlocks) {
  repairAndCheck("WHOLE", 0, {"--blocks", "4", "--state", "sound=4", "--header", "trusted", "--max-bytes", "2000000"});
}

TEST_F(PosixReport, AZeroedBlockHeaderIsSalvaged) {
  repairAndCheck("ZEROED", 11, {"--blocks", "4", "--state", "sound=3", "--state", "salvaged=1", "--header", "trusted"});
  const std::string json = pdxtest::readText(dir.file("ZEROED.json"));
  EXPECT_NE(json.find("\"first\":3,\"last\":3,\"state\":\"salvaged\""), std::string::npos) << json;
  // The records the zeros reached are missing: the header announced them.
  EXPECT_EQ(json.find("\"missing\":0,"), std::string::npos) << json;
}

TEST_F(PosixReport, ALostHeaderIsRebuiltAndItsBlocksSound) {
  repairAndCheck("LOST", 0, {"--blocks", "4", "--state", "sound=4", "--header", "rebuilt"});
  const std::string json = pdxtest::readText(dir.file("LOST.json"));
  EXPECT_NE(json.find("\"witnesses\":[{"), std::string::npos) << json;
  EXPECT_NE(json.find("\"evidence\":\"type and length: "), std::string::npos) << json;
}

// A folder: a page for the run with a row per table, each linking to its table's page, and the
// JSON of every table; each table's page agrees with its object.
TEST_F(PosixReport, AFolderRunHasOnePageWithARowPerTable) {
  const HostRun run = hostRun({"--jobs", "2", "--report", dir.file("run.html"), "--json", dir.file("run.json"), "--out",
                               dir.file("out"), dir.file("db")},
                              dir.file("tmp"));
  ASSERT_EQ(run.status, 11) << run.out;
  std::string what;
  EXPECT_TRUE(reportCheck({"run", dir.file("run.html"), dir.file("run.json"), "--rows", "3"}, what)) << what;
  const std::string json = pdxtest::readText(dir.file("run.json"));
  size_t index = 0;
  for (const char *name : {"LOST", "WHOLE", "ZEROED"}) {
    const size_t at = json.find("\"table\":\"" + dir.file(std::string("db/") + name + ".DB") + "\"");
    ASSERT_NE(at, std::string::npos) << name << "\n" << json;
    const size_t report = json.find("\"report\":\"", at) + strlen("\"report\":\"");
    const std::string page = json.substr(report, json.find('"', report) - report);
    what.clear();
    EXPECT_TRUE(reportCheck({"table", page, dir.file("run.json"), std::to_string(index++), "--blocks", "4"}, what))
        << what;
  }
  // --no-report: no page beside the tables.
  const HostRun quiet = hostRun({"--quiet", "--no-report", "--out", dir.file("plain"), dir.file("db")}, dir.file("tmp"));
  ASSERT_EQ(quiet.status, 11) << quiet.out;
  for (const std::string &entry : tree(dir.file("plain"))) EXPECT_EQ(entry.find("repair-report"), std::string::npos);
}

// A check writes nothing: not into the output folder (which is not even made), not in the
// temporary folder; it tells the verdict and the records and gives the repair's exit status, and
// writes the page and the JSON it is asked for.
TEST_F(PosixReport, ACheckWritesNothingAndGivesTheRepairsStatus) {
  CreateDirectoryA(dir.file("kept").c_str(), nullptr);
  pdxtest::writeText(dir.file("kept/note.txt"), "already there");
  const std::vector<std::string> before = tree(dir.file("kept"));
  struct Case {
    const char *name;
    int status;
  };
  for (const Case &c : {Case{"WHOLE", 0}, Case{"ZEROED", 11}, Case{"LOST", 0}}) {
    const std::string page = dir.file(std::string(c.name) + "-check.html"), json = dir.file(std::string(c.name) + "-check.json");
    const HostRun run = hostRun({"--check", "--report", page, "--json", json, dir.file(std::string("db/") + c.name + ".DB"),
                                 dir.file("kept")},
                                dir.file("tmp"));
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find("Nothing was written (--check).\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nRecords written: "), std::string::npos) << run.out;
    EXPECT_EQ(tree(dir.file("kept")), before) << run.out;
    EXPECT_EQ(pdxtest::listDir(dir.file("tmp")), std::vector<std::string>{}) << run.out;
    std::string what;
    EXPECT_TRUE(reportCheck({"table", page, json, "0", "--exit", std::to_string(c.status), "--blocks", "4"}, what)) << what;
    EXPECT_NE(pdxtest::readText(json).find("\"mode\":\"check\""), std::string::npos);
  }
  // An output folder that does not exist is not made; a folder of tables is checked the same way.
  const HostRun many = hostRun({"--check", "--json", dir.file("many.json"), "--out", dir.file("never"), dir.file("db")},
                               dir.file("tmp"));
  EXPECT_EQ(many.status, 11) << many.out;
  EXPECT_FALSE(pdxtest::fileExists(dir.file("never")));
  EXPECT_EQ(pdxtest::listDir(dir.file("tmp")), std::vector<std::string>{}) << many.out;
  const std::string json = pdxtest::readText(dir.file("many.json"));
  EXPECT_NE(json.find("\"mode\":\"check\""), std::string::npos) << json;
  EXPECT_EQ(json.find("repair-report.html"), std::string::npos) << json;
  // The same exit status as the repair: the report and the repair agree.
  const HostRun repair = hostRun({"--quiet", "--out", dir.file("real"), dir.file("db")}, dir.file("tmp"));
  EXPECT_EQ(repair.status, many.status);
}

// A report file of the table's set is refused before anything runs; --check with --export too.
TEST_F(PosixReport, ReportFilesOfTheTablesSetAreRefused) {
  const HostRun json = hostRun({"--json", dir.file("db/WHOLE.VAL"), dir.file("db/WHOLE.DB"), dir.file("out")},
                               dir.file("tmp"));
  EXPECT_EQ(json.status, 9) << json.out;
  EXPECT_FALSE(pdxtest::fileExists(dir.file("db/WHOLE.VAL")));
  const HostRun both = hostRun({"--check", "--export", dir.file("x.csv"), dir.file("db/WHOLE.DB")}, dir.file("tmp"));
  EXPECT_EQ(both.status, 2) << both.out;
  EXPECT_FALSE(pdxtest::fileExists(dir.file("out")));
}

}  // namespace
