// The log of one repair in this process, from which the host reads how the table's structure was
// found, what was written and what became of the records: the user's log file, read from where
// it ended before the call (only what this repair appended), or, without one or when it cannot
// be written, a log of this program's own in the temporary folder that only the user can read,
// removed when the repair is over, whatever way it ends.
#pragma once

#include "HostPlatform.h"
#include "RepairReport.h"
#include "StructureReport.h"

class RepairLog {
 public:
  struct Reports {
    StructureReport structure;
    RepairReport repair;
  };

  // userLog: the user's log file, or null. One that cannot be opened for appending is warned of
  // on the error stream and replaced by a log of this program's own; when none can be made there
  // is no log.
  explicit RepairLog(const char *userLog);
  // Removes the log of this program's own.
  ~RepairLog();
  RepairLog(const RepairLog &) = delete;
  RepairLog &operator=(const RepairLog &) = delete;

  // The log file to hand to FileRecover; null for none.
  const char *path() const;
  // The log of this program's own, for the interrupt handler (RemoveTempLogNow); null for none.
  const host::TempLog *own() const { return own_; }

  // Once FileRecover has returned: what the repair's records say. The library then lets go of a
  // log of this program's own, which is removed as far as the system lets it while this object
  // holds it (the destructor removes it wholly).
  Reports finish();

 private:
  void release();

  const char *userLog_ = nullptr;
  long long offset_ = 0;
  host::TempLog *own_ = nullptr;
  bool released_ = false;
};
