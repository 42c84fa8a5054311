// Exported entry points and the recovery driver.
//
// One call of FileRecover goes:
//   (1) prepare the log: a fresh temporary file with logging off, then the host's log file, if
//       it named one, with logging on; the version banner;
//   (2) take the local time once and form every name up front, so that a name that does not
//       fit refuses the call before anything is made;
//   (3) make the output folder, check the break flag (first checkpoint), make the dated
//       subfolder, test-open the source and log the environment;
//   (4) let the manager open and analyse the source (passes 1 to 3 report through the
//       callbacks), check the break flag (second checkpoint), write the recovered table and
//       copy the source's memo file beside it;
//   (5) report "done" and 100, release the manager and return its code.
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
#include "PdxMemoFile.h"
#include "PdxVALRecover.h"
#include "PdxOutputNames.h"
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

void makeFolder(Logger &log, const char *path) {
  BOOL made = CreateDirectoryA(path, nullptr);
  log.InfoF("Creating directory %s (returned %d)", path, made ? 1 : 0);
}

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

int recover(const char *sourcePath, const char *outputFolder, StatusCallback status, ProgressCallback progress,
            const char *logFile) {
  Logger &log = Logger::process();
  // A log appended to the table under repair would change it: such a call is refused, and
  // with nowhere else to log, nothing of it is logged.
  if (logFile != nullptr && *logFile != '\0' && PdxSameFile(logFile, sourcePath)) {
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
  if (breakRequested()) return PDX_CANCELLED;
  makeFolder(log, names->subfolder);
  if (!testOpen(log, sourcePath)) return PDX_ERR_OPEN;

  EnvLogFreeWorkingSpace();
  EnvLogMemoryConfiguration();

  if (status == nullptr) status = &ignoreStatus;
  if (progress == nullptr) progress = &ignoreProgress;

  std::unique_ptr<PdxPDataManager> manager(new PdxPDataManager(sourcePath, status, progress));
  if (breakRequested()) return PDX_CANCELLED;
  if (manager->errorCode() != PDX_OK) return manager->errorCode();

  status("Pass 4: writing recovered file...", 0);
  const int written = manager->writeRAW(names->table);
  // The memo values go along with the table, and with its lost-and-found table when there is
  // one; a failed copy is logged and changes no result.
  if (written == PDX_OK) {
    PdxCopyMemoFile(sourcePath, names->subfolder);
    if (!manager->lostTable().empty()) {
      const char sep = names->subfolder[strlen(names->subfolder) - 1];
      PdxCopyMemoFile(sourcePath, (std::string(names->subfolder) + "lost" + sep).c_str());
    }
  }
  status("done", 0);
  // The validity-check file follows the table it describes; its outcome changes no result.
  if (written == PDX_OK) {
    std::unique_ptr<PdxVALRecover> checks(new PdxVALRecover(manager.get()));
    checks->Recover(names->subfolder);
  }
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
