/*
 * Finds the lock files in a table's folder and decides whether a repair may go on. beside lists
 * the folder, keeps the names that isLockFileName accepts and asks the host for the state of each;
 * check turns those states into notes or into a refusal.
 */
#include "LockFiles.h"

#include <algorithm>

#include "Outcomes.h"
#include "PdxPathParts.h"

namespace locks {

namespace {

// Changes only a to z, whatever the locale; other bytes, such as those of accented UTF-8 letters,
// stay as they are and must match exactly.
std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return s;
}

void split(const std::string &path, std::string &folder, std::string &name) {
  folder = PdxFolderOf(path);
  if (folder.empty()) folder = ".";
  name = PdxFileNameOf(path);
}

// The folder as split gives it ends in its separator, or is ".".
std::string joined(const std::string &folder, const std::string &name) { return folder == "." ? name : folder + name; }

std::string described(const LockFile &lock) { return lock.path + (lock.detail.empty() ? "" : " (" + lock.detail + ")"); }

}  // namespace

bool isLockFileName(const std::string &fileName, const std::string &tableName) {
  const std::string name = upper(fileName);
  if (name == "PARADOX.LCK" || name == "PDOXUSRS.LCK" || name == "PDOXUSRS.NET") return true;
  const std::string table = upper(tableName);
  // The table's extension gives way to .LCK: for "orders.db" the name looked for is "ORDERS.LCK".
  return name == table.substr(0, PdxExtensionAt(table)) + ".LCK";
}

std::vector<LockFile> beside(const std::string &table) {
  std::string folder, name;
  split(table, folder, name);
  std::vector<std::string> names;
  std::vector<LockFile> found;
  if (!host::ListFiles(folder, names)) return found;
  // ListFiles gives the names in no order; sorted, the messages built from them come out the same
  // on every run.
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    if (!isLockFileName(n, name)) continue;
    LockFile lock;
    lock.path = joined(folder, n);
    lock.state = host::LockFileState(lock.path, lock.detail);
    found.push_back(lock);
  }
  return found;
}

int check(const std::string &table, bool ignore, std::string &message, std::vector<std::string> &notes) {
  std::vector<std::string> blocking;
  for (const LockFile &lock : beside(table)) {
    // Tested before ignore, so a stale file gets its own note either way; Unknown falls through
    // with Held and blocks the repair unless ignore is set.
    if (lock.state == host::LockState::Free) {
      notes.push_back("the lock file " + lock.path +
                      " is stale: no program holds it (a program that ended without removing it left it)");
    } else if (ignore) {
      notes.push_back("warning: the lock file " + described(lock) + " is ignored (--ignore-locks)");
    } else {
      blocking.push_back(described(lock));
    }
  }
  if (blocking.empty()) return -1;
  message = "the table " + table + " is in use, or may be: ";
  for (size_t i = 0; i < blocking.size(); ++i) message += (i ? ", " : "") + blocking[i];
  message += "; close the programs that use it, or give --ignore-locks when the lock files are known to be stale";
  return kExitInUse;
}

}  // namespace locks
