#include "RepairLog.h"

#include <stdio.h>

#include "pdxdll.h"

RepairLog::RepairLog(const char *userLog, bool wanted) : userLog_(userLog && *userLog ? userLog : nullptr) {
  if (userLog_) {
    const long long size = host::FileSize(userLog_);
    offset_ = size > 0 ? size : 0;
  } else if (wanted) {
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

StructureReport RepairLog::finish() {
  const char *file = path();
  if (!file) return StructureReport();
  FILE *log = host::OpenAt(file, offset_);
  StructureReport report = StructureReport::fromLog(log);
  if (log) fclose(log);
  if (own_) {
    release();
    host::RemoveTempLogNow(own_);
  }
  return report;
}
