// The two banners that open a log: how the library was built, and on what machine it runs.
// Both write INFO records only, so the level and the enabled flag decide whether they appear.
#include "logger.h"

namespace {

const char kSeparator[] = "====================================================";
const DWORD kQuerySize = 4095;

}  // namespace

void Logger::LogVersionInfo() {
  Info(kSeparator);
  Info("============== VERSION INFO ========================");
  Info(kSeparator);
  Info(kSeparator);
}

void Logger::LogMachineInfo() {
  Info(" ");
  Info(kSeparator);
  Info("============== LOGGER MACHINE INFO =================");
  Info(kSeparator);
  InfoStr("__DATE__", __DATE__);
  InfoStr("__TIME__", __TIME__);

  SYSTEMTIME now;
  GetLocalTime(&now);
  char today[64];
  snprintf(today, sizeof today, "%02d.%02d.%04d %02d:%02d:%02d", now.wDay, now.wMonth, now.wYear, now.wHour,
           now.wMinute, now.wSecond);
  InfoStr("Today is", today);

  // A call that fails, or that reports a text longer than the buffer (and then leaves the buffer
  // unwritten), gives no record. Each call finds the buffer empty.
  char text[kQuerySize + 1] = {0};
  auto answer = [&](const char *label, DWORD n) {
    if (n != 0 && n < kQuerySize) InfoStr(label, text);
    text[0] = '\0';
  };
  answer("GetCurrentDirectory", GetCurrentDirectoryA(kQuerySize, text));
  answer("GetSystemDirectory", GetSystemDirectoryA(text, kQuerySize));
  answer("GetWindowsDirectory", GetWindowsDirectoryA(text, kQuerySize));
  answer("GetTempPath", GetTempPathA(kQuerySize, text));
  answer("%%QUILLANETMP%%", GetEnvironmentVariableA("QUILLANETMP", text, kQuerySize));
  DWORD size = kQuerySize;
  if (GetComputerNameA(text, &size)) {
    text[kQuerySize] = '\0';
    InfoStr("GetComputerName", text);
  }

  Info(kSeparator);
}
