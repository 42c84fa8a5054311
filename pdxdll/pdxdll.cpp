// Exported entry points and the recovery driver.
//
// One call of FileRecover goes:
//   (1) prepare the log: a fresh temporary file with logging off, then the host's log file, if
//       it named one, with logging on; the version banner;
//   (2) take the local time once and form every name up front, so that a name that does not
//       fit refuses the call before anything is made;
//   (3) make the output folder, clean up what killed repairs left in it, check the break flag
//       (first checkpoint), make the dated subfolder (a fresh one: one that exists already is
//       never shared, the next second's name is taken), test-open the source and log the
//       environment;
//   (4) let the manager open and analyse the source (passes 1 to 3 report through the
//       callbacks), check the break flag (second checkpoint), write the recovered table and
//       write the memo file anew beside it (or copy the source's, see writeResults);
//   (5) report "done" and 100, release the manager and return its code.
// Every output file is written whole under a temporary name (PdxOutputFile) and held by the
// call's output set (PdxOutputSet), which gives them all their names at its commit, once the
// whole result (the .VAL too) is written, and takes them away again when the call ends without
// one. The dated subfolder holds a mark of the running repair until the call ends, so that a
// killed call leaves nothing that looks like a result and the next call can clean up after it
// (PdxLeftovers). A call that writes nothing removes its dated subfolder again.
// Nothing thrown below this file leaves it (PdxGuard.h): the file layer's int codes become
// PDX_ERR_READ, everything else PDX_ERR_INTERNAL, each after an ERROR record.
#include "pdxdll.h"

#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "EnvDiagnostics.h"
#include "PdxGuard.h"
#include "PdxLeftovers.h"
#include "PdxMemoFile.h"
#include "PdxSiblingCopy.h"
#include "PdxFailure.h"
#include "PdxSiblingFile.h"
#include "PdxVALRecover.h"
#include "PdxOutputNames.h"
#include "PdxOutputSet.h"
#include "PdxPathParts.h"
#include "PdxPDataManager.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

// The host's cancel byte. The host may set the byte from any thread; it is read afresh at the
// two checkpoints only. No registration means never cancelled.
std::atomic<const volatile unsigned char *> gBreakFlag{nullptr};

bool breakRequested() {
  const volatile unsigned char *flag = gBreakFlag.load();
  return flag != nullptr && *flag != 0;
}

// The logger, its temporary space and its format buffer serve one repair at a time: calls from
// several threads take turns. A call made from a callback of a running repair, on its thread,
// would wait for itself; it is refused.
std::mutex gRepairLock;
thread_local bool tInRepair = false;

struct InRepair {
  InRepair() { tInRepair = true; }
  ~InRepair() { tInRepair = false; }
  InRepair(const InRepair &) = delete;
  InRepair &operator=(const InRepair &) = delete;
};

// Stand-ins for callbacks the host left null, so that every report site can call unconditionally.
void PDXDLL_CALL ignoreStatus(const char *, int) {}
void PDXDLL_CALL ignoreProgress(const char *, int, int) {}

// Flags and attributes of the test open: read-only, archive and normal.
const DWORD kTestOpenFlags = 0xA1;

void prepareLog(Logger &log, const char *logFile) {
  log.SwitchLogFile(log.NewTempFileName());
  log.Disable();
  if (logFile != nullptr && *logFile != '\0') {
    log.SwitchLogFile(logFile);
    log.Enable();
    log.InfoStr("Log file name:", logFile);
    // The repair's records go into a mapping of the log (FileRecover settles it at the end).
    log.MapLogFile();
  }
}

// The host finds the log holding exactly its records when the call returns, however it ends.
struct SettledLog {
  SettledLog() = default;
  SettledLog(const SettledLog &) = delete;
  SettledLog &operator=(const SettledLog &) = delete;
  ~SettledLog() { Logger::process().SettleLogFile(); }
};

// How often a dated subfolder is tried, one second apart, before the call gives up.
const int kFolderTries = 5;

void makeFolder(Logger &log, const char *path) {
  const bool made = PdxMakeFolder(path);
  const DWORD error = GetLastError();
  const std::string reason = made ? std::string() : PdxSystemErrorText();
  log.InfoF("Creating directory %s (returned %d)", path, made ? 1 : 0);
  // The output folder may exist already; anything else that stops it is said in words.
  if (!made && error != ERROR_ALREADY_EXISTS) log.ErrorF("cannot make folder %s: %s", path, reason.c_str());
}

// Waits until the local time is in the next second, at most about two seconds.
void waitForNextSecond(SYSTEMTIME &now) {
  const SYSTEMTIME was = now;
  for (int i = 0; i < 200; ++i) {
    PdxPause(10);
    GetLocalTime(&now);
    if (now.wSecond != was.wSecond || now.wMinute != was.wMinute || now.wHour != was.wHour || now.wDay != was.wDay)
      return;
  }
}

// The dated subfolder of one call: made exclusively, marked as the folder of a running repair
// while the call lasts, and removed again when the call ends with nothing written in it.
class DatedFolder {
 public:
  DatedFolder() = default;
  DatedFolder(const DatedFolder &) = delete;
  DatedFolder &operator=(const DatedFolder &) = delete;
  ~DatedFolder() { release(); }

  // Makes names->subfolder, or, while a folder of that name exists, the name of the next
  // second (names formed again from the fresh local time). PDX_OK when a folder was made; a
  // folder that cannot be made for another reason is logged and left to the table writer's
  // open, which then fails (folderError says why); PDX_ERR_FOLDER_EXISTS after kFolderTries.
  int make(Logger &log, const char *outputFolder, const char *sourcePath, SYSTEMTIME now, PdxOutputNames *names) {
    for (int attempt = 0; attempt < kFolderTries; ++attempt) {
      if (attempt > 0) {
        waitForNextSecond(now);
        if (PdxFormatOutputNames(outputFolder, sourcePath, now, names) != PDX_OK) break;
      }
      const bool made = PdxMakeFolder(names->subfolder);
      const DWORD error = GetLastError();
      const std::string reason = made ? std::string() : PdxSystemErrorText();
      log.InfoF("Creating directory %s (returned %d)", names->subfolder, made ? 1 : 0);
      if (made) {
        folder_ = names->subfolder;
        mark();
        return PDX_OK;
      }
      if (error != ERROR_ALREADY_EXISTS) {
        folderError_ = std::string("cannot make folder ") + names->subfolder + ": " + reason;
        log.Error(folderError_.c_str());
        return PDX_OK;
      }
      log.InfoF("%s exists already: another repair's folder is never used", names->subfolder);
    }
    log.ErrorF("cannot make folder %s: a folder of that name existed at each of %d tries", names->subfolder,
               kFolderTries);
    return PDX_ERR_FOLDER_EXISTS;
  }

  // The call wrote its results: the folder stays.
  void keep() { kept_ = true; }
  const std::string &folderError() const { return folderError_; }

 private:
  // An empty temporary name in the folder: its process identifier tells a later call whether
  // the repair still runs. It is no result, and its loss only costs that later call's cleanup.
  void mark() {
    marker_ = PdxTemporaryName(folder_);
    FILE *f = PdxOpenForWriting(marker_.c_str());
    if (f == nullptr || fclose(f) != 0) marker_.clear();
  }

  void release() {
    if (folder_.empty()) return;
    if (!marker_.empty()) DeleteFileA(marker_.c_str());
    if (!kept_) {
      // Only ever empty folders: what the writers did not finish, they removed themselves.
      RemoveDirectoryA((folder_ + "lost").c_str());
      RemoveDirectoryA((folder_ + "deleted").c_str());
      if (RemoveDirectoryA(folder_.c_str()))
        Logger::process().InfoF("Removed %s: nothing was written", folder_.c_str());
    }
    folder_.clear();
  }

  std::string folder_;
  std::string marker_;
  std::string folderError_;
  bool kept_ = false;
};

// False after the ERROR record when the source cannot be opened.
bool testOpen(Logger &log, const char *sourcePath) {
  HANDLE h = CreateFileA(sourcePath, 0, 0, nullptr, OPEN_EXISTING, kTestOpenFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    log.Error("File open error !");
    return false;
  }
  log.InfoF("File size is: %u bytes", (unsigned)GetFileSize(h, nullptr));
  CloseHandle(h);
  return true;
}

// The ERROR record of a table that could not be written, with its path and the system's reason,
// as the last record of the call.
void logWriteFailure(Logger &log, const DatedFolder &folder, const PdxOutputNames &names, const std::string &reason,
                     const PdxFailure &failure) {
  if (!folder.folderError().empty()) {
    log.Error(folder.folderError().c_str());
  } else if (failure.failed()) {
    log.Error(failure.text().c_str());
  } else {
    log.ErrorF("outfile open error: %s: %s", names.table, reason.c_str());
  }
}

// Copies the source's memo file into folder (which ends in a separator), the copy named at the
// call set's commit, deciphered by decipherKey when given. True when the source has none; false
// after the copy's ERROR record.
bool copyMemoInto(PdxOutputSet &set, const char *sourcePath, const std::string &folder,
                  const uint32_t *decipherKey) {
  return PdxCopyMemoFile(sourcePath, folder.c_str(), &set, decipherKey);
}

// The memo values go along with the table, and with its lost-and-found table when there is one:
// in memo files the writer made anew, or (a table without memo fields) in copies of the
// source's. The table of deleted records keeps the source's leaders: a copy of the
// source's memo file goes beside it, whose blocks still hold what they held. False after the
// failed copy's ERROR record.
bool copyMemoFiles(PdxOutputSet &set, const char *sourcePath, const PdxOutputNames &names,
                   const PdxWriteResults &written, const PdxTableStructure &source) {
  // A protected table written unprotected (its key's high half lost) has its memo file copied
  // deciphered, so that the plain tables beside it read their values.
  const uint32_t *key = source.sourceEnciphered && source.sourceKey == 0 ? &source.sourceCipherKey : nullptr;
  const std::string &lost = written.lostTable;
  const bool beside =
      written.memoWritten() || (copyMemoInto(set, sourcePath, names.subfolder, key) &&
                                (lost.empty() || copyMemoInto(set, sourcePath, PdxFolderOf(lost), key)));
  return beside && (written.deletedTable.empty() ||
                    copyMemoInto(set, sourcePath, PdxFolderOf(written.deletedTable), key));
}

// Writes the table and the files that go with it, each whole under its temporary name and held
// by the call's output set, which names them all at its commit. PDX_OK when the table (and its
// lost-and-found table, when records were set aside, and its table of deleted records, when some
// were found) and its memo files are whole; otherwise the set takes every file of it away again
// as it goes.
int writeResults(Logger &log, PdxPDataManager &manager, const char *sourcePath, DatedFolder &folder,
                 const PdxOutputNames &names, PdxOutputSet &set) {
  const int written = manager.writeRAW(PdxTemporaryName(names.table).c_str(), PdxPDataManager::Io::LargePieces, &set);
  const std::string reason = written == PDX_OK ? std::string() : PdxSystemErrorText();
  if (written != PDX_OK) {
    logWriteFailure(log, folder, names, reason, manager.written().failure);
    return written;
  }
  const PdxWriteResults &results = manager.written();
  // A lost-and-found table (or a table of deleted records) that failed: its records would be
  // missing from the result.
  if (results.lostFailed || results.deletedFailed) {
    logWriteFailure(log, folder, names, reason, results.failure);
    return PDX_ERR_WRITE;
  }
  // A keyed table without its primary index is no result either (its ERROR record is logged).
  if (results.indexFailed) {
    log.InfoF("Removed %s: its primary index could not be written", names.table);
    return PDX_ERR_WRITE;
  }
  // A table whose memo file is missing cannot be opened by an engine, so a failed copy fails the
  // call and takes the tables with it (the copy's ERROR record names path and reason, and stays
  // the last one).
  if (!copyMemoFiles(set, sourcePath, names, results, manager.structure())) {
    log.InfoF("Removed %s: its memo file could not be copied beside it", names.table);
    return PDX_ERR_WRITE;
  }
  PdxCopyTableCompanions(sourcePath, names.subfolder, &set);
  return PDX_OK;
}

// Gives every file of the call its name. PDX_OK, the dated subfolder kept; or PDX_ERR_WRITE after
// the ERROR record of the file that could not take its name (the set then removes them all).
int commitResults(Logger &log, PdxOutputSet &set, DatedFolder &folder, const PdxOutputNames &names) {
  if (!set.commit()) {
    log.Error(set.failure().text().c_str());
    return PDX_ERR_WRITE;
  }
  folder.keep();
  log.InfoF("Output: table %s", names.table);
  return PDX_OK;
}

int recover(const char *sourcePath, const char *outputFolder, StatusCallback status, ProgressCallback progress,
            const char *logFile) {
  Logger &log = Logger::process();
  // A log appended to a file of the table under repair would change it: such a call is
  // refused, and with nowhere else to log, nothing of it is logged.
  if (logFile != nullptr && *logFile != '\0' && sourcePath != nullptr && PdxIsOfTableSet(logFile, sourcePath)) {
    prepareLog(log, nullptr);
    return PDX_ERR_ARGUMENT;
  }
  prepareLog(log, logFile);
  log.LogVersionInfo();

  SYSTEMTIME now;
  GetLocalTime(&now);
  if (sourcePath == nullptr || *sourcePath == '\0' || outputFolder == nullptr || *outputFolder == '\0') {
    log.Error("No source file or no output folder given !");
    return PDX_ERR_ARGUMENT;
  }
  // The manager keeps a bounded copy of the source path for the later stages; a longer path
  // would have them work on a different file.
  if (strlen(sourcePath) >= PdxPDataManager::kPathCopySize) {
    log.ErrorStr("Path too long:", sourcePath);
    return PDX_ERR_PATH_TOO_LONG;
  }
  std::unique_ptr<PdxOutputNames> names(new PdxOutputNames);
  int named = PdxFormatOutputNames(outputFolder, sourcePath, now, names.get());
  if (named == PDX_ERR_PATH_TOO_LONG) {
    log.ErrorF("Path too long: output folder [%s], source [%s]", outputFolder, sourcePath);
    return named;
  }
  if (named != PDX_OK) {
    log.Error("Cannot form the output names !");
    return named;
  }

  makeFolder(log, outputFolder);
  PdxCleanLeftovers(outputFolder);
  if (breakRequested()) return PDX_CANCELLED;
  DatedFolder folder;
  const int made = folder.make(log, outputFolder, sourcePath, now, names.get());
  if (made != PDX_OK) return made;
  if (!testOpen(log, sourcePath)) return PDX_ERR_OPEN;

  EnvLogFreeWorkingSpace();
  EnvLogMemoryConfiguration();

  if (status == nullptr) status = &ignoreStatus;
  if (progress == nullptr) progress = &ignoreProgress;

  std::unique_ptr<PdxPDataManager> manager(new PdxPDataManager(sourcePath, status, progress));
  if (breakRequested()) return PDX_CANCELLED;
  if (manager->errorCode() != PDX_OK) return manager->errorCode();

  status("Pass 4: writing recovered file...", 0);
  PdxOutputSet set;
  int written = writeResults(log, *manager, sourcePath, folder, *names, set);
  // The validity-check file follows the table it describes, named with it; its outcome changes
  // no result.
  if (written == PDX_OK) {
    std::unique_ptr<PdxVALRecover> checks(
        new PdxVALRecover(manager->sourcePath(), manager->structure(), manager->written()));
    checks->Recover(names->subfolder, &set);
    written = commitResults(log, set, folder, *names);
  }
  status("done", 0);
  progress("", 100, 0);
  return written != PDX_OK ? written : manager->errorCode();
}

}  // namespace

extern "C" {

PDXDLL_API int PDXDLL_CALL FileRecover(const char *sourcePath, const char *outputFolder, int32_t reserved3,
                                       StatusCallback status, ProgressCallback progress, int32_t reserved6,
                                       const char *logFile) {
  (void)reserved3;
  (void)reserved6;
  return PdxRunGuarded([&] {
    if (tInRepair) {
      gLog().Error("FileRecover called during a repair on the same thread !");
      return PDX_ERR_INTERNAL;
    }
    std::lock_guard<std::mutex> turn(gRepairLock);
    InRepair inRepair;
    SettledLog settled;
    return recover(sourcePath, outputFolder, status, progress, logFile);
  });
}

PDXDLL_API void PDXDLL_CALL SetBreakFlag(const volatile unsigned char *flag) { gBreakFlag.store(flag); }

PDXDLL_API int PDXDLL_CALL isEnvReady(void) { return 0; }

}  // extern "C"

// GetDllVersion is the same function as isEnvReady under a second name, at the same address.
// g++ sees that isEnvReady cannot throw and asks the alias to say so too; clang refuses that
// attribute on an alias, so the warning is silenced instead.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-attributes"
#endif
extern "C" PDXDLL_API int PDXDLL_CALL GetDllVersion(void) __attribute__((alias("isEnvReady")));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
