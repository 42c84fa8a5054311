/*
 * Tests a repair's paths before any work starts and turns a failure into an exit status and a
 * message, with -1 meaning go on. The output folder check measures the longest path a repair would
 * make, falls back on a short form of the folder where the system has one, and removes what it
 * made if that does not fit. The log checks compare by name first and by file identity after, so a
 * log reached through another name is still found to belong to a table. BatchRun::run calls the
 * log checks before the output folder check, so a refused log leaves no folder behind.
 */
#include "HostChecks.h"

#include <stdio.h>

#include "HostPlatform.h"
#include "Outcomes.h"
#include "PdxPathParts.h"
#include "TableSet.h"

namespace checks {

namespace {

// The folder part of a path ("." when there is none) and its file name.
void split(const std::string &path, std::string &folder, std::string &name) {
  folder = PdxFolderPathOf(path);
  name = PdxFileNameOf(path);
}

}  // namespace

int source(const std::string &table, std::string &message) {
  std::string reason;
  if (host::CheckReadable(table, reason)) return -1;
  message = "cannot open the table " + table + ": " + reason;
  return kExitCannotOpen;
}

int outputFolder(const std::string &folder, std::string &message) {
  std::string failed, reason;
  if (host::MakeFolders(folder, failed, reason)) return -1;
  // The folder that failed is named only when it differs from the one asked for, such as a parent.
  message = "cannot make the output folder " + folder + ": " + (failed == folder ? "" : failed + ": ") + reason;
  return kExitCannotWrite;
}

namespace {

// The fixed parts add up to 56 characters and the table name counts twice: a folder of 20
// characters and ORDERS.DB (9) give 20 + 18 + 56 = 94.
size_t longestPath(const std::string &folder, const std::string &name) {
  const char kDated[] = "Recovered  31-Dec-99 23.59.59";  // around the name
  const char kPartial[] = ".4294967295.partial";
  return host::AbsolutePath(folder).size() + 1 + (sizeof kDated - 1) + name.size() + 1 + 4 /* lost */ + 1 + 1 +
         name.size() + (sizeof kPartial - 1);
}

}  // namespace

int outputFolderFor(std::string &folder, const std::string &table, std::string &message) {
  std::string tableFolder, name;
  split(table, tableFolder, name);
  const size_t limit = host::PathLimit();
  if (longestPath(folder, name) <= limit) return outputFolder(folder, message);
  std::vector<std::string> made;
  std::string failed, reason;
  if (!host::HasShortNames()) {
    message = "the output folder " + folder + " is too long: the repair of " + name + " would make paths of " +
              std::to_string(longestPath(folder, name)) + " characters in it, past the " + std::to_string(limit) +
              " that the system's calls take; give a shorter one";
    return kExitPathTooLong;
  }
  if (!host::MakeFolders(folder, failed, reason, &made)) {
    // Some parents may have been made before the failure; only those listed in made are taken
    // back.
    host::RemoveMadeFolders(made);
    message = "cannot make the output folder " + folder + ": " + (failed == folder ? "" : failed + ": ") + reason;
    return kExitCannotWrite;
  }
  const std::string shorter = host::PathForLibrary(folder);
  const size_t longest = longestPath(shorter, name);
  if (longest <= limit) {
    // The caller's string changes here, so it must use folder, not its own earlier copy, for the
    // repairs.
    folder = shorter;
    return -1;
  }
  host::RemoveMadeFolders(made);
  message = "the output folder " + folder + " is too long: the repair of " + name + " would make paths of " +
            std::to_string(longest) + " characters in it, past the " + std::to_string(limit) +
            " that the system's calls take; give a shorter one";
  return kExitPathTooLong;
}

bool logIsOfTableSet(const std::string &log, const std::string &table) {
  std::string logFolder, logName, tableFolder, tableName;
  split(log, logFolder, logName);
  split(table, tableFolder, tableName);
  // Needs no existing log: a name that would fall into the set is refused before anything creates
  // it.
  if (isOfTableSet(logName, tableName) && host::SameFile(logFolder, tableFolder)) return true;
  // A log that does not exist yet cannot be another name of an existing file.
  if (host::FileSize(log) < 0) return false;
  if (host::SameFile(log, table)) return true;
  std::vector<std::string> names;
  if (!host::ListFiles(tableFolder, names)) return false;
  for (const std::string &name : names) {
    if (!isOfTableSet(name, tableName)) continue;
    if (host::SameFile(log, tableFolder + (tableFolder.back() == '/' || tableFolder.back() == '\\' ? "" : "/") + name))
      return true;
  }
  return false;
}

int log(const std::string &logFile, const std::vector<std::string> &tables) {
  for (const std::string &table : tables) {
    if (!logIsOfTableSet(logFile, table)) continue;
    fprintf(stderr, "pdxrecover: the log file %s is a file of the table %s, which is never written to\n",
            logFile.c_str(), table.c_str());
    return kExitMissingName;
  }
  return -1;
}

bool logWritable(const std::string &logFile) {
  std::string reason;
  if (host::CheckAppendable(logFile, reason)) return true;
  fprintf(stderr, "pdxrecover: warning: the log file %s cannot be written: %s; the repair goes on without it\n",
          logFile.c_str(), reason.c_str());
  // Not fatal: BatchRun::run then clears its log file and the repairs start without one.
  return false;
}

}  // namespace checks
