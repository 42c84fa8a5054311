// Windows side: CreateProcessA of this program's own path in a new process group, its output
// through an anonymous pipe, WaitForMultipleObjects.
#include "HostPlatform.h"

#include <stdio.h>

#include <atomic>

#include "win32_native.h"

namespace host {

struct ChildProcess {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE output = nullptr;  // read end of the child's standard output
  bool ended = false;
  int status = 0;
  std::string text;
};

namespace {

const int kSlots = 256;
std::atomic<DWORD> gRunning[kSlots];

void track(DWORD id) {
  for (std::atomic<DWORD> &slot : gRunning) {
    DWORD none = 0;
    if (slot.compare_exchange_strong(none, id)) return;
  }
}

void untrack(DWORD id) {
  for (std::atomic<DWORD> &slot : gRunning) {
    DWORD was = id;
    if (slot.compare_exchange_strong(was, 0)) return;
  }
}

// One argument as the runtime's command-line parser takes it apart again.
std::string quoted(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char ch : arg) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    out.append(ch == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(ch);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

void drain(ChildProcess *c) {
  while (c->output) {
    DWORD available = 0;
    if (!PeekNamedPipe(c->output, nullptr, 0, nullptr, &available, nullptr)) {
      CloseHandle(c->output);  // the child's end is gone
      c->output = nullptr;
      return;
    }
    if (available == 0) return;
    char buf[4096];
    DWORD got = 0;
    if (!ReadFile(c->output, buf, available < sizeof buf ? available : sizeof buf, &got, nullptr) || got == 0) return;
    c->text.append(buf, got);
  }
}

void finish(ChildProcess *c) {
  DWORD code = 1;
  GetExitCodeProcess(c->process, &code);
  c->status = (int)code;
  c->ended = true;
  untrack(c->id);
  drain(c);
}

}  // namespace

ChildProcess *StartChild(const std::vector<std::string> &args) {
  char self[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return nullptr;
  std::string commandLine = quoted(self);
  for (const std::string &a : args) commandLine += " " + quoted(a);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return nullptr;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nowhere = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere;
  startup.hStdOutput = writeEnd;
  startup.hStdError = nowhere;
  PROCESS_INFORMATION info = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  // A process group of its own: a Ctrl-C at the console reaches it only through this program.
  const BOOL started = CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                                      nullptr, &startup, &info);
  CloseHandle(writeEnd);
  if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
  if (!started) {
    CloseHandle(readEnd);
    return nullptr;
  }
  CloseHandle(info.hThread);
  track(info.dwProcessId);
  ChildProcess *c = new ChildProcess;
  c->process = info.hProcess;
  c->id = info.dwProcessId;
  c->output = readEnd;
  return c;
}

int WaitForChild(const std::vector<ChildProcess *> &children, unsigned ms) {
  std::vector<HANDLE> handles;
  std::vector<size_t> which;
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i]->ended) continue;
    drain(children[i]);
    handles.push_back(children[i]->process);
    which.push_back(i);
  }
  if (handles.empty()) {
    Sleep(ms);
    return -1;
  }
  // Output is taken in short waits, so that no child stops on a full pipe.
  const double until = Seconds() + ms / 1000.0;
  for (;;) {
    const double left = until - Seconds();
    const DWORD wait = left <= 0 ? 0 : left > 0.05 ? 50 : (DWORD)(left * 1000);
    const DWORD r = WaitForMultipleObjects((DWORD)handles.size(), handles.data(), FALSE, wait);
    if (r < WAIT_OBJECT_0 + handles.size()) {
      ChildProcess *c = children[which[r - WAIT_OBJECT_0]];
      finish(c);
      return (int)which[r - WAIT_OBJECT_0];
    }
    for (size_t i : which) drain(children[i]);
    if (left <= 0) return -1;
  }
}

int ChildExitStatus(const ChildProcess *child) { return child->status; }

const std::string &ChildOutput(const ChildProcess *child) { return child->text; }

void FreeChild(ChildProcess *child) {
  if (!child) return;
  if (child->output) CloseHandle(child->output);
  if (child->process) CloseHandle(child->process);
  delete child;
}

void InterruptChildren() {
  for (std::atomic<DWORD> &slot : gRunning) {
    const DWORD id = slot.load();
    if (id != 0) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id);
  }
}

bool ListFiles(const std::string &folder, std::vector<std::string> &names) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return true;
}

bool IsFolder(const std::string &path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsPlainFile(const std::string &path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

long long FileSize(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (long long)(((unsigned long long)data.nFileSizeHigh << 32) | data.nFileSizeLow);
}

FILE *OpenAt(const std::string &path, long long offset) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f && _fseeki64(f, offset, SEEK_SET) != 0) {
    fclose(f);
    return nullptr;
  }
  return f;
}

namespace {

bool identify(const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool SameFile(const std::string &a, const std::string &b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return identify(a, ia) && identify(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

unsigned ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

double Seconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}

long long WallSecond() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
  return (long long)(ticks / 10000000ULL);  // seconds since 1601; only compared with each other
}

void SetEnvironment(const char *name, const char *value) { SetEnvironmentVariableA(name, value); }

// A file made anew (CREATE_NEW) in the folder pdxrecover of the user's temporary folder, which
// is the user's own. This run holds it open without sharing its removal, so that no other run
// removes it while it is in use; a file that the library holds open cannot be removed at all, so
// a run stopped at once leaves its file, and each run first removes the files that no run holds.
struct TempLog {
  HANDLE hold = INVALID_HANDLE_VALUE;
  char path[MAX_PATH];
};

namespace {

const char kTempLogPattern[] = "log-*.tmp";

void removeLeftovers(const std::string &folder) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + kTempLogPattern).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((folder + found.cFileName).c_str());
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

}  // namespace

TempLog *MakeTempLog() {
  char temp[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return nullptr;
  const std::string folder = std::string(temp) + "pdxrecover\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  removeLeftovers(folder);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + "log-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount() + attempt) + ".tmp";
    if (path.size() >= MAX_PATH) return nullptr;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    TempLog *log = new TempLog;
    log->hold = h;
    memcpy(log->path, path.c_str(), path.size() + 1);
    return log;
  }
  return nullptr;
}

const char *TempLogPath(const TempLog *log) { return log->path; }

void RemoveTempLog(TempLog *log) {
  if (!log) return;
  CloseHandle(log->hold);
  DeleteFileA(log->path);
  delete log;
}

// The library holds the file open without sharing its removal: nothing can be done here.
void RemoveTempLogNow(const TempLog *) {}

}  // namespace host
