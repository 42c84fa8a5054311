#include "RepairLog.h"

#include <stdio.h>

#include "HostChecks.h"
#include "LogLines.h"
#include "pdxdll.h"

RepairLog::RepairLog(const char *userLog) {
  if (userLog && *userLog && checks::logWritable(userLog)) {
    userLog_ = userLog;
    const long long size = host::FileSize(userLog_);
    offset_ = size > 0 ? size : 0;
  } else {
    own_ = host::MakeTempLog();
  }
}

RepairLog::~RepairLog() {
  if (!own_) return;
  release();
  host::RemoveTempLog(own_);
}

const char *RepairLog::path() const { return userLog_ ? userLog_ : own_ ? host::TempLogPath(own_) : nullptr; }

// The library keeps the last log file open until its next call, and a file held open cannot be
// removed everywhere: a call with nothing to repair (refused at once) switches it to a log of
// its own.
void RepairLog::release() {
  if (released_) return;
  released_ = true;
  FileRecover(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
}

RepairLog::Reports RepairLog::finish() {
  Reports reports;
  const char *file = path();
  if (!file) return reports;
  FILE *log = host::OpenAt(file, offset_);
  logLines::read(log, [&](const char *line, size_t length) {
    reports.structure.takeLine(line, length);
    reports.repair.takeLine(line, length);
  });
  if (log) fclose(log);
  if (own_) {
    release();
    host::RemoveTempLogNow(own_);
  }
  return reports;
}
