// The process-wide logger: levels, the record format, log files, the temporary space that holds
// the construction-time log and each repair's temporary log, the log level read through the
// settings library, and the two banners that open a log.
//
// Record format: "%6s %s | %s %s\n" - level name right-aligned in six characters (WARNING, of
// seven, takes one more), the time stamp (hh:mm:ss, only when two or more seconds have passed
// since the last stamped record, else empty), the message, and for ASSERT records the thread's
// last system error as "{0x%08x| text}". Every record reaches the system as soon as it is
// written (LogFile).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include "LogFile.h"
#include "platform.h"

class Logger {
 public:
  // Levels; a record is written when its level is at least the minimum level.
  static const int ALL = 0;
  static const int DEBUG = 1;
  static const int INFO = 2;
  static const int WARNING = 3;  // a value kept that deserves a look: a date of a far century
  static const int ERROR = 4;
  static const int ASSERT = 5;

  static const int kProductIndex = 14;  // this library's entry in the product table
  static const size_t kValueBufferSize = 4096;
  static const size_t kFormatBufferSize = 16384;
  static const size_t kTempPathSize = 5221;
  static const unsigned kStorageStep = 1024;

  // Reads the log level through the settings library, prepares the temporary space, opens the
  // construction-time log and writes the machine banner into it. Throws (a const char*, an
  // empty text) when no temporary folder can be found or made.
  Logger(int productIndex, int minLevel);
  // Closes the log and deletes every temporary file handed out.
  ~Logger();

  Logger(const Logger &) = delete;
  Logger &operator=(const Logger &) = delete;

  // The process-wide logger, made at the first call (thread-safe) and destroyed when the library
  // unloads. When no temporary space can be had it is a logger without one, which still writes
  // to the log files that it is switched to.
  static Logger &process();

  bool IsEnabledFor(int level) const;
  void Enable();
  void Disable();

  void Write(int level, const char *text);
  void Debug(const char *text);
  void Info(const char *text);
  void Warning(const char *text);
  void Error(const char *text);
  void InfoStr(const char *text, const char *value);
  void ErrorStr(const char *text, const char *value);
  void InfoNum(const char *text, long number);
  void ErrorNum(const char *text, long number);
  void Assert(int condition, const char *text, long line);
  void AssertString(const char *str, const char *text, long line);
  void AssertReadable(const void *address, size_t size, const char *text, long line);
  void DebugF(const char *format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void InfoF(const char *format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void WarningF(const char *format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void ErrorF(const char *format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  // Closes the current log and opens path to append to it. A name that NewTempFileName handed
  // out belongs to the logger once it is switched to: when the logger leaves that temporary log
  // (the next switch, SettleLogFile, or the logger's end) the file is deleted and the name given
  // back, and the pointer is no longer valid; a name whose file cannot be opened is given back at
  // once. So a long-lived host's repairs, each with a temporary log of its own, hold no names.
  void SwitchLogFile(const char *path);
  // Until the next switch or SettleLogFile, records go into a shared mapping of the current log
  // file, when this process can have the file to itself: as safe as a write of each record (the
  // system has every record as soon as it is written), without a system call per record. The
  // file then reaches past its records with zero bytes, which SettleLogFile cuts off.
  void MapLogFile();
  // The current log file holds exactly its records again; records go back to a write each.
  // A temporary log (the records of a repair for which the host named no log file, which no one
  // reads) is closed, deleted and its name given back instead: no log file is current after it.
  void SettleLogFile();

  // Temporary space. A name is valid until it is given back (see SwitchLogFile) or the logger
  // goes; none when the storage cannot grow.
  const char *NewTempFileName();
  void EmptyFolder(const char *path);

  // Banners.
  void LogVersionInfo();
  void LogMachineInfo();

  // Read-only views for diagnostics and tests.
  int minLevel() const { return minLevel_; }
  const char *tempFolder() const { return tempFolder_; }
  int nextTempIndex() const { return nextTempIndex_; }
  // Names handed out and not given back.
  unsigned tempFileCount() const { return tempFileCount_; }
  unsigned storageCapacity() const { return storageCapacity_; }
  bool hasTempSpace() const { return tempFolder_[0] != '\0'; }

 private:
  struct NoTempSpace {};
  Logger(int productIndex, int minLevel, NoTempSpace);

  void ReadLogLevel();
  void InitTempSpace();
  void RemoveLeftoversOfEndedProcesses();
  void DeleteTempFiles();
  // The slot of a name handed out and not given back (the same pointer or the same text), or -1.
  int FindTempName(const char *path) const;
  // Deletes the file under a name handed out and frees its slot; the later names move down one.
  void GiveBackTempName(const char *name);
  // Removes the subfolder of a name given back when it is empty, holds no name still held and
  // is not the next name's, so that the numbering leaves no empty folders behind it.
  void RemoveHundredLeftBehind(char *name);
  // Closes the current log; a temporary log is deleted and its name given back, unless keep
  // names it (the switch that reopens it).
  void CloseCurrentLog(const char *keep = nullptr);

  time_t lastStamp_;
  CRITICAL_SECTION lock_;
  int productIndex_;
  LogFile constructionFile_;
  LogFile namedFile_;           // the file of the last switch
  LogFile *current_ = nullptr;  // one of the two, or none
  const char *tempLog_ = nullptr;  // the handed-out name that namedFile_ holds open, or none
  int minLevel_;
  int enabled_ = 0;
  LogFile *constructionLog_ = nullptr;
  int copyPending_ = 0;
  int nextTempIndex_ = 1;
  unsigned tempFileCount_ = 0;
  char **tempNames_ = nullptr;
  unsigned storageCapacity_ = 0;
  char systemMessage_[1024];
  char lastErrorText_[1024];
  char stampText_[1024];
  char tempFolder_[kTempPathSize];
  // The product folder was made fresh for this logger alone (the usual one could not be
  // trusted): it goes with the logger instead of staying for the next run.
  bool freshTempFolder_ = false;
};

// Assertion texts: "A.F. <kind> [<expression>] File [<source>] Line"; the helper adds " [line]".
#define PDX_ASSERT_TEXT(kind, expr, file) "A.F. " kind " [" expr "] File [" file "] Line"

// The process-wide logger, for short call sites.
inline Logger &gLog() { return Logger::process(); }

namespace pdxlog {

// One setting of this library's product (for instance "TemplateTable") through the settings
// library, read afresh at each call: the environment variable QLCMN_<KEY>, else the settings
// file's [Product14] or [Settings] (see the settings library). True with its value; false, and
// value empty, without the library, without a value, or with a value too long to be whole.
bool ReadSetting(const char *key, std::string &value);

}  // namespace pdxlog
