// Ctrl-C during a run over several tables: the running repair is told, no other starts, and the
// summary still comes, with the tables that did not start; a second Ctrl-C stops everything at
// once. How the structure of a table whose header is lost was found, told to the user, with the
// host's own log in the temporary folder gone after the run. Sources and output folders that
// only a POSIX system makes (a pipe, modes, a file size limit) refused with the system's reason.
// The command-line host is run as a user runs it, and interrupted as a terminal does.
#include <errno.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TableWalk.h"
#include "TestSupport.h"
#include "platform.h"

namespace {

struct HostRun {
  int status = -1;
  std::string out;
};

// Starts the host with args, its standard output and error together into a pipe whose reading
// end is output, with environment ("NAME=value") added to its own and, when fileLimit is not 0,
// no file written larger than fileLimit bytes; -1 when it cannot start.
pid_t startHost(const std::vector<std::string> &args, const std::vector<std::string> &environment, int &output,
                rlim_t fileLimit = 0) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    for (const std::string &e : environment) putenv(const_cast<char *>(e.c_str()));
    if (fileLimit) {
      const struct rlimit limit = {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    }
    std::vector<char *> argv = {const_cast<char *>(PDX_RECOVER_PROGRAM)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(PDX_RECOVER_PROGRAM, argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  output = pipeEnds[0];
  return pid;
}

// Reads the host's output to its end, calling seen after each piece, and waits for its status.
template <typename Seen>
void finishHost(pid_t pid, int output, HostRun &run, Seen seen) {
  char buf[4096];
  ssize_t n;
  while ((n = read(output, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n <= 0) continue;
    run.out.append(buf, (size_t)n);
    seen();
  }
  close(output);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processes whose parent is pid, read from /proc.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const std::string &name : pdxtest::listDir("/proc")) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = pdxtest::readText("/proc/" + name + "/stat");
    // pid (command) state ppid ...: the command may hold blanks and brackets, so read after the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid && state != 'Z')
      children.push_back((pid_t)atoi(name.c_str()));
  }
  return children;
}

// Holds the host's running repairs where they are (SIGSTOP), waiting up to ten seconds for one
// to start; returns them.
std::vector<pid_t> holdRepairs(pid_t host) {
  for (int waited = 0; waited < 10000; ++waited) {
    const std::vector<pid_t> children = childrenOf(host);
    if (!children.empty()) {
      for (pid_t c : children) kill(c, SIGSTOP);
      return children;
    }
    usleep(1000);
  }
  return {};
}

// Ends repairs held by holdRepairs, as their own second Ctrl-C would, and waits for them to be gone.
void endHeldRepairs(const std::vector<pid_t> &held) {
  for (pid_t c : held) kill(c, SIGKILL);
  for (pid_t c : held)
    for (int waited = 0; waited < 5000; ++waited) {
      const std::string stat = pdxtest::readText("/proc/" + std::to_string(c) + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || stat.compare(close, 4, ") Z ") == 0) break;
      usleep(1000);
    }
}

// Runs the host over folder, one table at a time, and sends it a SIGINT as soon as it reports its
// first table; with `interrupts` 2 a second one once it says that it cancels. For two, the
// running repair is held still from before the first until after the second, so that the second
// always comes while a repair runs, however fast that repair would otherwise end.
HostRun interruptedRun(const std::string &folder, const std::string &outFolder, int interrupts) {
  HostRun run;
  int output = -1;
  const pid_t pid = startHost({"--jobs", "1", "--out", outFolder, folder}, {}, output);
  if (pid < 0) return run;
  int sent = 0;
  std::vector<pid_t> held;
  finishHost(pid, output, run, [&] {
    if (sent == 0 && run.out.find("[1/") != std::string::npos) {
      if (interrupts == 2) held = holdRepairs(pid);
      kill(pid, SIGINT);
      sent = 1;
    }
    if (sent == 1 && interrupts == 2 && run.out.find("cancelling the running repairs") != std::string::npos) {
      kill(pid, SIGINT);
      sent = 2;
    }
  });
  if (interrupts == 2) {
    EXPECT_FALSE(held.empty()) << "no repair ran when the first Ctrl-C came";
  }
  endHeldRepairs(held);
  return run;
}

// Twenty tables of a thousand records; the second in order (T1.DB, the one that runs when the
// first is reported) of half a million, so that its repair still runs when the interrupts come.
void makeTables(const pdxtest::ScratchDir &dir) {
  pdxtest::TableBuilder small, large;
  small.field(0x01, 40, "Name").field(0x04, 4, "N");
  large.field(0x01, 40, "Name").field(0x04, 4, "N");
  for (int i = 0; i < 500000; ++i) {
    const std::vector<pdxtest::Bytes> values = {pdxtest::encodeAlpha("name " + std::to_string(i), 40),
                                                pdxtest::encodeLong(i)};
    if (i < 1000) small.values(values);
    large.values(values);
  }
  CreateDirectoryA(dir.file("db").c_str(), nullptr);
  for (int t = 0; t < 20; ++t) (t == 1 ? large : small).writeTo(dir.file("db") + "/T" + std::to_string(t) + ".DB");
}

// Runs the host with args, its standard output and error together, with TMPDIR (and more of the
// environment, "NAME=value") set for it alone.
HostRun hostRun(const std::vector<std::string> &args, const std::string &tmp,
                const std::vector<std::string> &environment = {}, rlim_t fileLimit = 0) {
  HostRun run;
  // The library's temporary folder elsewhere: TMPDIR holds only what the host makes.
  std::vector<std::string> all = {"TMPDIR=" + tmp, "QUILLANETMP=" + tmp + "-library"};
  all.insert(all.end(), environment.begin(), environment.end());
  int output = -1;
  const pid_t pid = startHost(args, all, output, fileLimit);
  if (pid < 0) return run;
  finishHost(pid, output, run, [] {});
  return run;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PosixCli, CtrlCEndsTheRunningRepairsAndStartsNoOther) {
  pdxtest::ScratchDir dir;
  makeTables(dir);
  const HostRun run = interruptedRun(dir.file("db"), dir.file("out"), 1);
  EXPECT_EQ(run.status, 10) << run.out;
  // The summary: a row for every table, most of them never started.
  EXPECT_NE(run.out.find("\nTable "), std::string::npos) << run.out;
  EXPECT_EQ(count(run.out, "db/T"), 20u + count(run.out, "] ")) << run.out;
  EXPECT_GE(count(run.out, " not started "), 15u) << run.out;
  // What ran, ran to an end: no repair is left behind.
  EXPECT_LE(pdxtest::listDir(dir.file("out")).size(), 5u);
}

TEST(PosixCli, ASecondCtrlCStopsEverythingAtOnce) {
  pdxtest::ScratchDir dir;
  makeTables(dir);
  const HostRun run = interruptedRun(dir.file("db"), dir.file("out"), 2);
  EXPECT_EQ(run.status, 130) << run.out;
  EXPECT_EQ(run.out.find("\nTable "), std::string::npos) << "no summary after a stop:\n" << run.out;
  // Every partial file the stop leaves is named, with the folder whose next repair removes it.
  for (const std::string &dated : pdxtest::listDir(dir.file("out")))
    for (const std::string &sub : {std::string(), std::string("/lost")})
      for (const std::string &name : pdxtest::listDir(dir.file("out") + "/" + dated + sub)) {
        const bool partial = name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0;
        if (!partial || name.compare(0, 2, "..") == 0) continue;
        const std::string path = dir.file("out") + "/" + dated + sub + "/" + name;
        EXPECT_NE(run.out.find("a partial file is left: " + path + "; the next repair into " + dir.file("out")),
                  std::string::npos)
            << path << "\n" << run.out;
      }
}

// A table of five fields whose first 2048 bytes (its whole header) are lost, and the same table
// whole.
void makeLostHeader(const pdxtest::ScratchDir &dir) {
  const pdxtest::TableBuilder t = pdxtest::ordersTable();
  t.writeTo(dir.file("WHOLE.DB"));
  pdxtest::Bytes lost = t.build();
  std::fill(lost.begin(), lost.begin() + 2048, (uint8_t)0);
  pdxtest::writeFile(dir.file("LOST.DB"), lost);
  CreateDirectoryA(dir.file("tmp").c_str(), nullptr);
  CreateDirectoryA(dir.file("tmp-library").c_str(), nullptr);
}

TEST(PosixCli, ALostHeaderIsToldWithTheRebuiltFields) {
  pdxtest::ScratchDir dir;
  makeLostHeader(dir);
  const HostRun run = hostRun({dir.file("LOST.DB"), dir.file("out")}, dir.file("tmp"));
  ASSERT_EQ(run.status, 0) << run.out;
  const size_t table = run.out.find("\nRecovered table: ");
  ASSERT_NE(table, std::string::npos) << run.out;
  const size_t pathAt = table + strlen("\nRecovered table: ");
  const pdxtest::WalkedTable written =
      pdxtest::walkTable(pdxtest::readFile(run.out.substr(pathAt, run.out.find('\n', pathAt) - pathAt)));
  ASSERT_TRUE(written.error.empty()) << written.error;
  const size_t header = run.out.find("\nHeader: rebuilt from the data\n");
  const size_t fields = run.out.find("\nFields of the rebuilt table: " + std::to_string(written.fields.size()) + "\n");
  ASSERT_NE(header, std::string::npos) << run.out;
  ASSERT_NE(fields, std::string::npos) << run.out;
  EXPECT_LT(header, fields);
  EXPECT_LT(fields, table) << "the structure comes before the recovered table's path:\n" << run.out;
  EXPECT_NE(run.out.find("\nWitness names area: "), std::string::npos) << run.out;
  // A line for each field, up to 20, with its name, type and length.
  for (size_t i = 0; i < written.fields.size() && i < 20; ++i) {
    const pdxtest::WalkedField &f = written.fields[i];
    char type[8];
    snprintf(type, sizeof type, "0x%02x", (unsigned)f.type);
    const size_t line = run.out.find("\n  " + std::string(i < 9 ? "   " : "  ") + std::to_string(i + 1) + "  " + f.name + " ");
    ASSERT_NE(line, std::string::npos) << i << "\n" << run.out;
    const std::string text = run.out.substr(line, run.out.find('\n', line + 1) - line);
    EXPECT_NE(text.find(std::string(" ") + type + " "), std::string::npos) << text;
    EXPECT_NE(text.find(" " + std::to_string(f.width) + " byte"), std::string::npos) << text;
  }
  // The host's own log is gone.
  EXPECT_EQ(pdxtest::listDir(dir.file("tmp")), std::vector<std::string>{}) << run.out;
}

// Nothing of it with --quiet, nor with a log level that hides the INFO records.
TEST(PosixCli, NothingOfTheStructureWhenQuietOrWithoutInfoRecords) {
  pdxtest::ScratchDir dir;
  makeLostHeader(dir);
  const HostRun quiet = hostRun({"--quiet", dir.file("LOST.DB"), dir.file("q")}, dir.file("tmp"));
  ASSERT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_EQ(count(quiet.out, "\n"), 1u) << quiet.out;
  EXPECT_EQ(quiet.out.find("Header"), std::string::npos) << quiet.out;
  const HostRun hidden = hostRun({dir.file("LOST.DB"), dir.file("h")}, dir.file("tmp"), {"QLCMN_LOGLEVEL=error"});
  ASSERT_EQ(hidden.status, 0) << hidden.out;
  EXPECT_EQ(hidden.out.find("Header"), std::string::npos) << hidden.out;
  EXPECT_NE(hidden.out.find("Recovered table: "), std::string::npos) << hidden.out;
  EXPECT_EQ(pdxtest::listDir(dir.file("tmp")), std::vector<std::string>{});
}

// With the user's log, what this repair appended is read and the log stays; a template table
// named on the command line is weighed as a witness.
TEST(PosixCli, TheUsersLogIsReadFromWhereItEnded) {
  pdxtest::ScratchDir dir;
  makeLostHeader(dir);
  const std::string earlier = "  INFO  | Structure: header trusted \n  INFO  | Structure: witness OLD.VAL: used, x \n";
  pdxtest::writeText(dir.file("repair.log"), earlier);
  const HostRun run = hostRun({"--log", dir.file("repair.log"), "--template", dir.file("WHOLE.DB"),
                               dir.file("LOST.DB"), dir.file("out")},
                              dir.file("tmp"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\nHeader: rebuilt from the data\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("trusted"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("OLD.VAL"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nWitness template WHOLE.DB: "), std::string::npos) << run.out;
  const std::string log = pdxtest::readText(dir.file("repair.log"));
  EXPECT_EQ(log.compare(0, earlier.size(), earlier), 0);
  EXPECT_NE(log.find("Structure: header rebuilt"), std::string::npos);
}

// Several tables: a table's line says when its header was rebuilt; --quiet keeps the summary only.
TEST(PosixCli, ALineOfSeveralTablesTellsARebuiltHeader) {
  pdxtest::ScratchDir dir;
  makeLostHeader(dir);
  const HostRun run = hostRun({"--jobs", "2", "--out", dir.file("out"), dir.file("LOST.DB"), dir.file("WHOLE.DB")},
                              dir.file("tmp"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("LOST.DB: repaired, header rebuilt ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("WHOLE.DB: repaired ("), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Fields of the rebuilt table"), std::string::npos) << run.out;
  const HostRun quiet = hostRun({"--quiet", "--out", dir.file("q"), dir.file("LOST.DB"), dir.file("WHOLE.DB")},
                                dir.file("tmp"));
  ASSERT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_EQ(quiet.out.find("rebuilt"), std::string::npos) << quiet.out;
  EXPECT_EQ(pdxtest::listDir(dir.file("tmp")), std::vector<std::string>{});
}

// A second Ctrl-C stops at once, and the host's own log goes with it.
TEST(PosixCli, AStopAtOnceLeavesNoLogOfTheHosts) {
  pdxtest::ScratchDir dir;
  makeTables(dir);
  CreateDirectoryA(dir.file("tmp").c_str(), nullptr);
  CreateDirectoryA(dir.file("tmp-library").c_str(), nullptr);
  HostRun run;
  int output = -1;
  const pid_t pid = startHost({dir.file("db") + "/T1.DB", dir.file("out")},
                              {"TMPDIR=" + dir.file("tmp"), "QUILLANETMP=" + dir.file("tmp-library")}, output);
  ASSERT_GE(pid, 0);
  int sent = 0;
  finishHost(pid, output, run, [&] {
    // The repair runs (its log exists) once the first pass is reported.
    if (sent == 0 && run.out.find("Pass 1") != std::string::npos) {
      EXPECT_EQ(pdxtest::listDir(dir.file("tmp")).size(), 1u);
      kill(pid, SIGINT);
      sent = 1;
    }
    if (sent == 1 && run.out.find("cancelling at the next checkpoint") != std::string::npos) {
      kill(pid, SIGINT);
      sent = 2;
    }
  });
  const std::string &text = run.out;
  ASSERT_NE(run.status, -1) << text;
  // Stopped at once, unless the repair reached its checkpoint and was cancelled before.
  EXPECT_TRUE(run.status == 130 || run.status == 10) << text;
  EXPECT_EQ(pdxtest::listDir(dir.file("tmp")), std::vector<std::string>{}) << text;
}

// Field names in the table's code page are shown in the terminal's: the sample with a name in
// code page 1251 ("Дата" where "Joined" was, its header naming 1251), on a UTF-8 terminal.
TEST(PosixCli, FieldNamesAreShownInTheTerminalsEncoding) {
  pdxtest::ScratchDir dir;
  pdxtest::Bytes table = pdxtest::readFile(std::string(PDX_SOURCE_DIR) + "/examples/SAMPLE.DB");
  const std::string joined = "Joined";
  const auto at = std::search(table.begin(), table.end(), joined.begin(), joined.end());
  ASSERT_NE(at, table.end());
  const unsigned char cyrillic[] = {0xC4, 0xE0, 0xF2, 0xE0, 'e', 'd'};
  std::copy(cyrillic, cyrillic + sizeof cyrillic, at);
  table[0x6A] = 0xE3;  // 1251
  table[0x6B] = 0x04;
  pdxtest::writeFile(dir.file("CP1251.DB"), table);
  CreateDirectoryA(dir.file("tmp").c_str(), nullptr);
  for (const char *locale : {"LC_ALL=C.UTF-8", "LC_ALL="}) {
    const HostRun run = hostRun({dir.file("CP1251.DB"), dir.file("out")}, dir.file("tmp"), {locale});
    EXPECT_EQ(run.status, 11) << run.out;
    EXPECT_NE(run.out.find("  block 1, record 4, field 2 \xD0\x94\xD0\xB0\xD1\x82\xD0\xB0" "ed: invalid date\n"),
              std::string::npos)
        << locale << "\n" << run.out;
  }
}

// Sources and output folders the host refuses before any repair, each with its exit status and
// the system's reason: a pipe (which a reader would wait on for ever), and, for a user whose
// rights the system checks, a table and a folder it may not use.
TEST(PosixCli, SourcesAndFoldersRefusedWithTheSystemsReason) {
  pdxtest::ScratchDir dir;
  makeLostHeader(dir);
  ASSERT_EQ(mkfifo(dir.file("PIPE.DB").c_str(), 0600), 0);
  pdxtest::ordersTable().writeTo(dir.file("LOCKED.DB"));
  chmod(dir.file("LOCKED.DB").c_str(), 0);
  CreateDirectoryA(dir.file("closed").c_str(), nullptr);
  chmod(dir.file("closed").c_str(), 0500);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
    bool rights;  // needs a user whose rights the system checks
  };
  const Case cases[] = {
      {{dir.file("PIPE.DB"), dir.file("out")}, 4,
       "pdxrecover: cannot open the table " + dir.file("PIPE.DB") + ": is not a plain file\n", false},
      {{dir.file("LOCKED.DB"), dir.file("out")}, 4,
       "pdxrecover: cannot open the table " + dir.file("LOCKED.DB") + ": permission denied\n", true},
      {{dir.file("WHOLE.DB"), dir.file("closed") + "/a/b"}, 5,
       "pdxrecover: cannot make the output folder " + dir.file("closed") + "/a/b: " + dir.file("closed") +
           "/a: permission denied\n",
       true},
  };
  const bool checked = geteuid() != 0;
  for (const Case &c : cases) {
    if (c.rights && !checked) continue;
    const HostRun run = hostRun(c.args, dir.file("tmp"));
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
  }
  EXPECT_FALSE(pdxtest::fileExists(dir.file("out")));
  if (!checked) GTEST_SKIP() << "run by a user whose rights the system does not check: modes not tried";
}

// The path that follows "Recovered table: " in the host's output, or "".
std::string recoveredTable(const std::string &out) {
  const size_t at = out.find("\nRecovered table: ");
  if (at == std::string::npos) return "";
  const size_t from = at + strlen("\nRecovered table: ");
  return out.substr(from, out.find('\n', from) - from);
}

// Dates of far centuries and a text of two lines, as tables of real engines hold them: the
// records stay in the table and the repair is complete (status 0), the log holds a WARNING record
// for each far date, the host tells them, and the export writes them as they are. With the
// setting StrictDates the records of far dates go to lost/ (status 11).
TEST(PosixCli, FarDatesStayInTheTableWithAWarningAndStatusZero) {
  pdxtest::ScratchDir dir;
  CreateDirectoryA(dir.file("tmp").c_str(), nullptr);
  CreateDirectoryA(dir.file("tmp-library").c_str(), nullptr);
  pdxtest::TableBuilder t;
  t.field(0x01, 12, "Contract").field(0x02, 4, "Ends").field(0x01, 12, "Note");
  t.values({pdxtest::encodeAlpha("A-1", 12), pdxtest::encodeDate(2024, 6, 30), pdxtest::encodeAlpha("paid", 12)});
  t.values({pdxtest::encodeAlpha("B-2", 12), pdxtest::encodeDate(9999, 12, 31),
            pdxtest::encodeAlpha("open\r\nended", 12)});
  t.values({pdxtest::encodeAlpha("C-3", 12), pdxtest::encodeDate(1492, 10, 12), pdxtest::encodeAlpha("voyage", 12)});
  t.values({pdxtest::encodeAlpha("D-4", 12), pdxtest::Bytes(4, 0), pdxtest::Bytes(12, 0)});
  t.writeTo(dir.file("CONTRACTS.DB"));

  const HostRun run = hostRun({"--log", dir.file("repair.log"), "--export", dir.file("c.csv"), dir.file("CONTRACTS.DB"),
                               dir.file("out")},
                              dir.file("tmp"));
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string table = recoveredTable(run.out);
  const pdxtest::WalkedTable written = pdxtest::walkTable(pdxtest::readFile(table));
  ASSERT_TRUE(written.error.empty()) << written.error;
  EXPECT_EQ(written.records, t.records());
  EXPECT_FALSE(pdxtest::fileExists(table.substr(0, table.rfind('/')) + "/lost"));
  std::vector<std::string> warnings;
  const std::string log = pdxtest::readText(dir.file("repair.log"));
  for (size_t at = log.find("WARNING "); at != std::string::npos; at = log.find("WARNING ", at + 1))
    warnings.push_back(log.substr(at, log.find('\n', at) - at));
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "WARNING  | Records: unusual value: block 1, record 1, field 2 Ends: date 9999-12-31 ",
                          "WARNING  | Records: unusual value: block 1, record 2, field 2 Ends: date 1492-10-12 "}));
  EXPECT_NE(run.out.find("\nRecords written: 4\n"
                         "Unusual values kept: 2 (dates before 1500 or after 2500)\n"
                         "  block 1, record 1, field 2 Ends: date 9999-12-31\n"
                         "  block 1, record 2, field 2 Ends: date 1492-10-12\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("set aside"), std::string::npos) << run.out;
  EXPECT_EQ(pdxtest::readText(dir.file("c.csv")),
            "Contract,Ends,Note\r\n"
            "A-1,2024-06-30,paid\r\n"
            "B-2,9999-12-31,\"open\r\nended\"\r\n"
            "C-3,1492-10-12,voyage\r\n"
            "D-4,,\r\n");

  const HostRun strict = hostRun({"--export", dir.file("s.csv"), dir.file("CONTRACTS.DB"), dir.file("strict")},
                                 dir.file("tmp"), {"QLCMN_STRICTDATES=1"});
  ASSERT_EQ(strict.status, 11) << strict.out;
  EXPECT_NE(strict.out.find("\nRecords written: 2\nRecords set aside: 2 in "), std::string::npos) << strict.out;
  EXPECT_NE(strict.out.find("\n  block 1, record 1, field 2 Ends: invalid date\n"
                            "  block 1, record 2, field 2 Ends: invalid date\n"),
            std::string::npos)
      << strict.out;
  EXPECT_EQ(strict.out.find("Unusual"), std::string::npos) << strict.out;
  EXPECT_EQ(pdxtest::readText(dir.file("s_lost.csv")),
            "Contract,Ends,Note\r\n"
            "B-2,9999-12-31,\"open\r\nended\"\r\n"
            "C-3,1492-10-12,voyage\r\n");
}

// A repair that fails tells the last error its log records, before the result.
// The host keeps a table's own file version unless --version 12 asks for version 12; "--version"
// alone still shows the program's version.
TEST(PosixCli, TheTablesVersionIsKeptUnlessVersion12IsAsked) {
  pdxtest::ScratchDir dir;
  CreateDirectoryA(dir.file("tmp").c_str(), nullptr);
  pdxtest::TableBuilder t;
  t.version(4).field(0x01, 12, "Film Title").field(0x06, 8, "Rental Fee");
  t.values({pdxtest::encodeAlpha("Alien", 12), pdxtest::encodeNumber(2.5)});
  t.writeTo(dir.file("FILMS.DB"));
  const struct {
    std::vector<std::string> options;
    int version;
  } cases[] = {{{}, 4}, {{"--version", "same"}, 4}, {{"--version", "12"}, 12}, {{"--version=12"}, 12}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(n));
    std::vector<std::string> args = c.options;
    args.push_back(dir.file("FILMS.DB"));
    args.push_back(dir.file("out" + std::to_string(n++)));
    const HostRun run = hostRun(args, dir.file("tmp"));
    ASSERT_EQ(run.status, 0) << run.out;
    const pdxtest::Bytes written = pdxtest::readFile(recoveredTable(run.out));
    ASSERT_GT(written.size(), 0x39u);
    EXPECT_EQ(written[0x39], c.version);
  }
  const HostRun shown = hostRun({"--version"}, dir.file("tmp"));
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.compare(0, 11, "pdxrecover "), 0) << shown.out;
}

TEST(PosixCli, AFailedRepairTellsItsLastError) {
  pdxtest::ScratchDir dir;
  makeTables(dir);
  CreateDirectoryA(dir.file("tmp").c_str(), nullptr);
  CreateDirectoryA(dir.file("tmp-library").c_str(), nullptr);
  // Files of 64 KiB at most: the log of errors alone fits, the recovered table of half a million
  // records does not.
  const HostRun run = hostRun({"--log", dir.file("repair.log"), dir.file("db") + "/T1.DB", dir.file("out")},
                              dir.file("tmp"), {"QLCMN_LOGLEVEL=error"}, 64 * 1024);
  ASSERT_EQ(run.status, 5) << run.out;
  const std::string log = pdxtest::readText(dir.file("repair.log"));
  const size_t last = log.rfind(" ERROR ");
  ASSERT_NE(last, std::string::npos) << log;
  const size_t text = log.find(" | ", last) + 3;
  std::string error = log.substr(text, log.find('\n', text) - text);
  while (!error.empty() && (error.back() == ' ' || error.back() == '\r')) error.pop_back();
  const std::string told = "pdxrecover: " + error + "\npdxrecover: the recovered table cannot be written (result -5)\n";
  EXPECT_NE(run.out.find(told), std::string::npos) << run.out;
}

}  // namespace
