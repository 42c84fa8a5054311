// The lock files that the database engines keep beside tables in use: PARADOX.LCK and
// PDOXUSRS.LCK in a folder a program works in, PDOXUSRS.NET (the users of a shared folder), and
// <table>.LCK for one table. An engine holds them open while it uses the folder or the table
// and removes them when it is done, so a lock file that no program holds is one a crash left
// behind: stale. A table beside a lock file in use, or one whose state cannot be told, is not
// repaired unless the user says so (--ignore-locks): an application may be writing it.
#pragma once

#include <string>
#include <vector>

#include "HostPlatform.h"

namespace locks {

struct LockFile {
  std::string path;
  host::LockState state = host::LockState::Unknown;
  std::string detail;  // who holds it, or why its state cannot be told
};

// Whether a file name is that of a lock file of the table tableName (any case).
bool isLockFileName(const std::string &fileName, const std::string &tableName);

// The lock files beside the table, in name order, each with its state.
std::vector<LockFile> beside(const std::string &table);

// -1 to go on, else kExitInUse with why in message. Stale lock files are told in notes (and let
// the repair go on); with ignore, lock files in use are told there too.
int check(const std::string &table, bool ignore, std::string &message, std::vector<std::string> &notes);

}  // namespace locks
