// Ctrl-C during a run over several tables: the running repair is told, no other starts, and the
// summary still comes, with the tables that did not start; a second Ctrl-C stops everything at
// once. The command-line host is run as a user runs it, and interrupted as a terminal does.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs the host over folder, one table at a time, and sends it a SIGINT as soon as it reports its
// first table; with `interrupts` 2 a second one once it says that it cancels.
HostRun interruptedRun(const std::string &folder, const std::string &outFolder, int interrupts) {
  HostRun run;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execl(PDX_RECOVER_PROGRAM, PDX_RECOVER_PROGRAM, "--jobs", "1", "--out", outFolder.c_str(), folder.c_str(),
          (char *)nullptr);
    _exit(127);
  }
  close(pipeEnds[1]);
  int sent = 0;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) run.out.append(buf, (size_t)n);
    if (sent == 0 && run.out.find("[1/") != std::string::npos) {
      kill(pid, SIGINT);
      sent = 1;
    }
    if (sent == 1 && interrupts == 2 && run.out.find("cancelling the running repairs") != std::string::npos) {
      kill(pid, SIGINT);
      sent = 2;
    }
  }
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
}

}  // namespace
