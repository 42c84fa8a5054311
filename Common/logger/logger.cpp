// Logger core: construction, the record writer, the message helpers, the log-file switch and
// the process-wide instance.
//
// A record is written only while a current log file exists, logging is enabled and its level
// is at least the minimum level. Write() holds the lock from emptying the last-error text until
// the record is in the file, so records of different threads never interleave and the stamp and
// error texts belong to the record being written. SwitchLogFile(), MapLogFile() and
// SettleLogFile() take the same lock, so a record is never written to a file being changed.
#include "logger.h"

#include <new>
#include <stdarg.h>
#include <string.h>

#include <memory>

#include "LoggerHooks.h"
#include "LoggerInternal.h"
#include "pdx_image.h"

const int Logger::ALL;
const int Logger::DEBUG;
const int Logger::INFO;
const int Logger::WARNING;
const int Logger::ERROR;
const int Logger::ASSERT;
const int Logger::kProductIndex;
const size_t Logger::kValueBufferSize;
const size_t Logger::kFormatBufferSize;
const size_t Logger::kTempPathSize;
const unsigned Logger::kStorageStep;

namespace pdxlog {

namespace {

time_t SystemClock() { return time(nullptr); }

ClockFn g_clock = SystemClock;

void SystemUtcClock(SYSTEMTIME *now) { GetSystemTime(now); }

UtcClockFn g_utcClock = SystemUtcClock;

// Log base names of the product family, one entry per product at its index + 4. This library
// knows only its own entry; the others are left empty.
const int kProductTableSize = 45;
const char *const kLogBaseNames[kProductTableSize] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "log_pdx",  // product index 14
};

}  // namespace

time_t Now() { return g_clock(); }

ClockFn SetClock(ClockFn clock) {
  ClockFn previous = g_clock;
  g_clock = clock ? clock : SystemClock;
  return previous;
}

void UtcNow(SYSTEMTIME *now) { g_utcClock(now); }

UtcClockFn SetUtcClock(UtcClockFn clock) {
  UtcClockFn previous = g_utcClock;
  g_utcClock = clock ? clock : SystemUtcClock;
  return previous;
}

void ShortProductName(int productIndex, char *out, size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  if (productIndex < -4 || productIndex > kProductTableSize - 5) return;
  const char *base = kLogBaseNames[productIndex + 4];
  if (!base || strncmp(base, "log_", 4) != 0) return;
  size_t n = strlen(base + 4);
  if (n > kShortNameMax) n = kShortNameMax;
  if (n > outSize - 1) n = outSize - 1;
  memcpy(out, base + 4, n);
  out[n] = '\0';
}

}  // namespace pdxlog

namespace {

// The printf-style helpers share this buffer; all of the library's logging happens on one thread
// at a time (the thread running a repair), so it is never used by two at once.
char g_formatBuffer[Logger::kFormatBufferSize];

const char *LevelName(int level) {
  static const char *const kNames[] = {"ALL", "DEBUG", "INFO", "WARNING", "ERROR", "ASSERT"};
  return (level >= 0 && level <= Logger::ASSERT) ? kNames[level] : "";
}

const UINT_PTR kStringCheckLimit = 1000000;

// The record line "%6s %s | %s %s\n" (level name right-aligned in six characters, stamp, text,
// last-error text), assembled here and handed to the file in one piece. A line too long for the
// buffer here, and for the memory that can be had, goes in pieces with the same bytes.
void WriteRecordLine(LogFile &file, const char *levelName, const char *stamp, const char *text, const char *error) {
  const size_t nameLen = strlen(levelName);
  const size_t pad = nameLen < 6 ? 6 - nameLen : 0;
  const size_t stampLen = strlen(stamp);
  const size_t textLen = strlen(text);
  const size_t errorLen = strlen(error);
  const size_t total = pad + nameLen + 1 + stampLen + 3 + textLen + 1 + errorLen + 1;
  char small[4096];
  std::unique_ptr<char[]> big;
  char *line = small;
  if (total > sizeof small) {
    big.reset(new (std::nothrow) char[total]);
    line = big.get();
  }
  if (line == nullptr) {
    char head[8] = "      ";
    memcpy(head + pad, levelName, nameLen);
    head[pad + nameLen] = ' ';
    file.append(head, pad + nameLen + 1);
    file.append(stamp, stampLen);
    file.append(" | ", 3);
    file.append(text, textLen);
    file.append(" ", 1);
    file.append(error, errorLen);
    file.append("\n", 1);
    return;
  }
  size_t n = 0;
  for (size_t i = 0; i < pad; ++i) line[n++] = ' ';
  memcpy(line + n, levelName, nameLen);
  n += nameLen;
  line[n++] = ' ';
  memcpy(line + n, stamp, stampLen);
  n += stampLen;
  memcpy(line + n, " | ", 3);
  n += 3;
  memcpy(line + n, text, textLen);
  n += textLen;
  line[n++] = ' ';
  memcpy(line + n, error, errorLen);
  n += errorLen;
  line[n++] = '\n';
  file.append(line, n);
}

// A text that lies in the library's own image up to its terminator (a fixed text, or a static
// buffer) is readable without asking the system, which the test of every other text does.
bool IsReadableText(const char *text) {
  const size_t inImage = PdxOwnImageBytesFrom(text);
  if (inImage > 0 && memchr(text, '\0', inImage < kStringCheckLimit ? inImage : kStringCheckLimit) != nullptr)
    return true;
  return !IsBadStringPtrA(text, kStringCheckLimit);
}

}  // namespace

Logger::Logger(int productIndex, int minLevel)
    : lastStamp_(pdxlog::Now()), productIndex_(productIndex), minLevel_(minLevel) {
  systemMessage_[0] = lastErrorText_[0] = stampText_[0] = tempFolder_[0] = '\0';
  ReadLogLevel();
  InitializeCriticalSection(&lock_);
  try {
    InitTempSpace();
  } catch (...) {
    // The destructor will not run for a half-made object: give the lock back here.
    DeleteCriticalSection(&lock_);
    throw;
  }
  const char *name = NewTempFileName();
  if (name && constructionFile_.open(name)) {
    current_ = &constructionFile_;
    constructionLog_ = current_;
  }
  Enable();
  LogMachineInfo();
  copyPending_ = 1;
}

Logger::Logger(int productIndex, int minLevel, NoTempSpace)
    : lastStamp_(pdxlog::Now()), productIndex_(productIndex), minLevel_(minLevel) {
  systemMessage_[0] = lastErrorText_[0] = stampText_[0] = tempFolder_[0] = '\0';
  ReadLogLevel();
  InitializeCriticalSection(&lock_);
  // Nothing to copy at the first switch; the switch only clears the flag.
  copyPending_ = 1;
}

Logger::~Logger() {
  EnterCriticalSection(&lock_);
  CloseCurrentLog();
  if (constructionLog_) {
    constructionLog_->close();
    constructionLog_ = nullptr;
  }
  enabled_ = 0;
  LeaveCriticalSection(&lock_);
  DeleteTempFiles();
  DeleteCriticalSection(&lock_);
}

Logger &Logger::process() {
  // Made at the first call rather than at load time: construction loads the settings library,
  // which must not happen under the Windows loader lock. Static storage, so that neither a
  // failed construction nor a lack of memory can leave the library without a logger.
  struct Holder {
    alignas(Logger) unsigned char storage[sizeof(Logger)];
    Logger *logger;
    Holder() {
      try {
        logger = new (storage) Logger(kProductIndex, ALL);
      } catch (...) {
        logger = new (storage) Logger(kProductIndex, ALL, NoTempSpace());
      }
    }
    ~Holder() { logger->~Logger(); }
  };
  static Holder holder;
  return *holder.logger;
}

bool Logger::IsEnabledFor(int level) const { return minLevel_ <= level && enabled_ != 0; }

void Logger::Enable() {
  if (current_) enabled_ = 1;
}

void Logger::Disable() { enabled_ = 0; }

void Logger::Write(int level, const char *text) {
  if (!current_ || !enabled_) return;
  // Taken before anything here can change it: the stream calls below may, on some systems.
  const DWORD lastError = GetLastError();

  EnterCriticalSection(&lock_);
  lastErrorText_[0] = '\0';
  if (!current_ || !IsEnabledFor(level) || !IsReadableText(text)) {
    LeaveCriticalSection(&lock_);
    SetLastError(lastError);
    return;
  }

  if (lastError != 0 && level == ASSERT) {
    char *message = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, lastError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPSTR>(&message), 0, nullptr);
    if (n != 0 && message) {
      strncpy(systemMessage_, message, sizeof systemMessage_ - 1);
      systemMessage_[sizeof systemMessage_ - 1] = '\0';
      for (char *p = systemMessage_; *p; ++p) {
        if (*p == '\r' || *p == '\n') *p = '\0';
      }
      // A long system text is cut to what the last-error text holds.
      if (snprintf(lastErrorText_, sizeof lastErrorText_, "{0x%08x| %s}", (unsigned)lastError,
                   systemMessage_) < 0) {
        lastErrorText_[0] = '\0';
      }
      LocalFree(message);
    } else {
      snprintf(lastErrorText_, sizeof lastErrorText_, "{0x%08x| <FormatMessage fail>}",
               (unsigned)lastError);
    }
  }

  const time_t now = pdxlog::Now();
  stampText_[0] = '\0';
  if (now - lastStamp_ > 1) {
    lastStamp_ = now;
    const struct tm *local = localtime(&now);
    if (local) {
      snprintf(stampText_, sizeof stampText_, "%02d:%02d:%02d", local->tm_hour, local->tm_min,
               local->tm_sec);
    }
  }

  WriteRecordLine(*current_, LevelName(level), stampText_, text, lastErrorText_);
  LeaveCriticalSection(&lock_);
  SetLastError(lastError);
}

void Logger::Debug(const char *text) { Write(DEBUG, text); }
void Logger::Info(const char *text) { Write(INFO, text); }
void Logger::Warning(const char *text) { Write(WARNING, text); }
void Logger::Error(const char *text) { Write(ERROR, text); }

void Logger::InfoStr(const char *text, const char *value) {
  if (!IsEnabledFor(INFO) || !text) return;
  char buf[kValueBufferSize];
  if (value) {
    snprintf(buf, sizeof buf, "%s [%s]", text, value);
  } else {
    snprintf(buf, sizeof buf, "%s [null]", text);
  }
  Write(INFO, buf);
}

void Logger::ErrorStr(const char *text, const char *value) {
  if (!text) return;
  char buf[kValueBufferSize];
  if (value) {
    snprintf(buf, sizeof buf, "%s [%s]", text, value);
  } else {
    snprintf(buf, sizeof buf, "%s [null]", text);
  }
  Write(ERROR, buf);
}

void Logger::InfoNum(const char *text, long number) {
  if (!IsEnabledFor(INFO) || !text) return;
  char buf[kValueBufferSize];
  snprintf(buf, sizeof buf, "%s [%ld]", text, number);
  Write(INFO, buf);
}

void Logger::ErrorNum(const char *text, long number) {
  if (!text) return;
  char buf[kValueBufferSize];
  snprintf(buf, sizeof buf, "%s [%ld]", text, number);
  Write(ERROR, buf);
}

void Logger::Assert(int condition, const char *text, long line) {
  if (condition || !text) return;
  const DWORD lastError = GetLastError();
  char buf[kValueBufferSize];
  snprintf(buf, sizeof buf, "%s [%ld]", text, line);
  SetLastError(lastError);  // the record reports the caller's error, not the formatter's
  Write(ASSERT, buf);
}

void Logger::AssertString(const char *str, const char *text, long line) {
  if (IsBadStringPtrA(str, kStringCheckLimit)) ErrorNum(text, line);
}

void Logger::AssertReadable(const void *address, size_t size, const char *text, long line) {
  if (IsBadReadPtr(address, size)) ErrorNum(text, line);
}

void Logger::DebugF(const char *format, ...) {
  if (!IsEnabledFor(DEBUG) || !format) return;
  va_list args;
  va_start(args, format);
  vsnprintf(g_formatBuffer, sizeof g_formatBuffer, format, args);
  va_end(args);
  Debug(g_formatBuffer);
}

void Logger::InfoF(const char *format, ...) {
  if (!IsEnabledFor(INFO) || !format) return;
  va_list args;
  va_start(args, format);
  vsnprintf(g_formatBuffer, sizeof g_formatBuffer, format, args);
  va_end(args);
  Info(g_formatBuffer);
}

void Logger::WarningF(const char *format, ...) {
  if (!IsEnabledFor(WARNING) || !format) return;
  va_list args;
  va_start(args, format);
  vsnprintf(g_formatBuffer, sizeof g_formatBuffer, format, args);
  va_end(args);
  Warning(g_formatBuffer);
}

void Logger::ErrorF(const char *format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  vsnprintf(g_formatBuffer, sizeof g_formatBuffer, format, args);
  va_end(args);
  Error(g_formatBuffer);
}

void Logger::CloseCurrentLog(const char *keep) {
  if (!current_) return;
  // The construction-time log stays open until its contents have been copied.
  if (current_ != constructionLog_) {
    current_->close();
  } else if (!copyPending_) {
    current_->close();
    constructionLog_ = nullptr;
  }
  current_ = nullptr;
  if (tempLog_) {
    const char *left = tempLog_;
    tempLog_ = nullptr;
    if (!keep || (keep != left && strcmp(keep, left) != 0)) GiveBackTempName(left);
  }
}

void Logger::MapLogFile() {
  EnterCriticalSection(&lock_);
  if (current_ && current_ != constructionLog_) current_->map();
  LeaveCriticalSection(&lock_);
}

void Logger::SettleLogFile() {
  EnterCriticalSection(&lock_);
  if (tempLog_) {
    CloseCurrentLog();
  } else if (current_) {
    current_->settle();
  }
  LeaveCriticalSection(&lock_);
}

void Logger::SwitchLogFile(const char *path) {
  EnterCriticalSection(&lock_);
  // A switch back to the temporary log in use reopens it: its name stays.
  CloseCurrentLog(path);
  if (!path || !*path) {
    LeaveCriticalSection(&lock_);
    return;
  }
  const int slot = FindTempName(path);
  if (!namedFile_.open(path)) {
    if (slot >= 0) GiveBackTempName(tempNames_[slot]);
    LeaveCriticalSection(&lock_);
    return;
  }
  current_ = &namedFile_;
  if (slot >= 0) tempLog_ = tempNames_[slot];

  if (!copyPending_) {
    Enable();
    LogMachineInfo();
    LeaveCriticalSection(&lock_);
    return;
  }

  // First switch: carry over what the construction-time log holds. The copy goes in fixed-size
  // pieces, so it needs no buffer of the log's size and cannot fail for lack of memory.
  if (constructionLog_) {
    const uint64_t length = constructionLog_->size();
    char chunk[4096];
    for (uint64_t at = 0; at < length;) {
      const size_t want = length - at < sizeof chunk ? (size_t)(length - at) : sizeof chunk;
      const size_t got = constructionLog_->readAt(at, chunk, want);
      if (got == 0) break;
      current_->append(chunk, got);
      at += got;
    }
    constructionLog_->close();
    constructionLog_ = nullptr;
  }
  copyPending_ = 0;
  LeaveCriticalSection(&lock_);
}
