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

// The system's text for an error code, its line end and full stop left off and its first letter
// small: it goes inside a sentence.
std::string reasonOf(DWORD error) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
  if (n == 0) return "system error " + std::to_string(error);
  std::string reason(text, n);
  if (reason[0] >= 'A' && reason[0] <= 'Z' && !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z'))
    reason[0] = (char)(reason[0] - 'A' + 'a');
  return reason;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The wide command line taken apart as the runtime takes argv apart: blanks separate; 2n
// backslashes before a quote give n and the quote opens or closes, 2n+1 give n and a quote;
// other backslashes stand as they are.
std::vector<std::wstring> splitCommandLine(const wchar_t *line) {
  std::vector<std::wstring> args;
  const wchar_t *p = line;
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (*p == L'\0') return args;
    std::wstring arg;
    bool quoted = false;
    while (*p != L'\0' && (quoted || (*p != L' ' && *p != L'\t'))) {
      size_t backslashes = 0;
      while (*p == L'\\') {
        ++backslashes;
        ++p;
      }
      if (*p == L'"') {
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2) {
          arg.push_back(L'"');
        } else if (quoted && p[1] == L'"') {
          arg.push_back(L'"');  // "" inside quotes: a quote
          ++p;
        } else {
          quoted = !quoted;
        }
        ++p;
      } else {
        arg.append(backslashes, L'\\');
        if (*p != L'\0' && (quoted || (*p != L' ' && *p != L'\t'))) arg.push_back(*p++);
      }
    }
    args.push_back(arg);
  }
}

// Text in the active code page; false when a character does not fit it. UTF-8 takes every
// character, and takes neither the flag nor the question of a lossy conversion.
bool toAnsi(const std::wstring &wide, std::string &out) {
  out.clear();
  if (wide.empty()) return true;
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL *askLossy = utf8 ? nullptr : &lossy;
  const int n = WideCharToMultiByte(CP_ACP, flags, wide.c_str(), (int)wide.size(), nullptr, 0, nullptr, askLossy);
  if (n <= 0) return false;
  out.assign((size_t)n, '\0');
  if (WideCharToMultiByte(CP_ACP, flags, wide.c_str(), (int)wide.size(), &out[0], n, nullptr, askLossy) != n)
    return false;
  return !lossy;
}

// Text of the active code page made wide.
bool toWide(const std::string &text, std::wstring &out) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), nullptr, 0);
  if (n <= 0 && !text.empty()) return false;
  out.assign((size_t)n, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), &out[0], n);
  return true;
}

// An argument for the library's ANSI calls: as it is when it fits the code page, else by its
// short name (an existing path on a volume that keeps short names), else as near as it comes. An
// option's value after "=" is looked at alone.
std::string ansiArgument(const std::wstring &arg) {
  std::string out;
  if (toAnsi(arg, out)) return out;
  const size_t eq = arg.find(L'=');
  if (arg.compare(0, 2, L"--") == 0 && eq != std::wstring::npos)
    return ansiArgument(arg.substr(0, eq + 1)) + ansiArgument(arg.substr(eq + 1));
  const DWORD n = GetShortPathNameW(arg.c_str(), nullptr, 0);
  if (n > 0) {
    std::wstring shortName(n, L'\0');
    const DWORD got = GetShortPathNameW(arg.c_str(), &shortName[0], n);
    shortName.resize(got < n ? got : 0);
    std::string ansi;
    if (!shortName.empty() && toAnsi(shortName, ansi)) return ansi;
  }
  return out;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char **argv) {
  std::vector<std::string> args;
  if (GetACP() != CP_UTF8) {
    const std::vector<std::wstring> wide = splitCommandLine(GetCommandLineW());
    for (size_t i = 1; i < wide.size(); ++i) args.push_back(ansiArgument(wide[i]));
    if (!wide.empty()) return args;
  }
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  return args;
}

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

unsigned long ChildId(const ChildProcess *child) { return child->id; }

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

// The names come wide, and go on in the active code page; one that does not fit it (where the
// manifest is not honoured) by its short name, when the volume keeps one.
bool ListFiles(const std::string &folder, std::vector<std::string> &names) {
  std::wstring pattern;
  if (!toWide(folder + "\\*", pattern)) return false;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string name;
    if (toAnsi(found.cFileName, name) || (found.cAlternateFileName[0] && toAnsi(found.cAlternateFileName, name)))
      names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return true;
}

bool ListFolders(const std::string &folder, std::vector<std::string> &names) {
  std::wstring pattern;
  if (!toWide(folder + "\\*", pattern)) return false;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const DWORD a = found.dwFileAttributes;
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    std::string name;
    if (toAnsi(found.cFileName, name) || (found.cAlternateFileName[0] && toAnsi(found.cAlternateFileName, name)))
      names.push_back(name);
  } while (FindNextFileW(h, &found));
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

bool CheckReadable(const std::string &path, std::string &reason) {
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    reason = reasonOf(GetLastError());
    return false;
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    reason = "is a folder";
    return false;
  }
  if (a & FILE_ATTRIBUTE_DEVICE) {
    reason = "is not a plain file";
    return false;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = reasonOf(GetLastError());
    return false;
  }
  CloseHandle(h);
  return true;
}

bool CheckAppendable(const std::string &path, std::string &reason) {
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = reasonOf(GetLastError());
    return false;
  }
  CloseHandle(h);
  return true;
}

namespace {

// The "\\?\" form of a path, which the wide calls take past MAX_PATH: absolute, and a share's
// "\\server\share" as "\\?\UNC\server\share".
std::wstring longForm(const std::string &path) {
  std::wstring wide;
  if (!toWide(path, wide)) return std::wstring();
  if (wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
  full.resize(got < n ? got : 0);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

bool MakeFolders(const std::string &folder, std::string &failed, std::string &reason, std::vector<std::string> *made) {
  // The root is not made: "C:\", "\\server\share\", or a leading separator.
  size_t end = 0;
  if (folder.size() >= 2 && folder[1] == ':') {
    end = 2;
  } else if (folder.size() >= 2 && isSeparator(folder[0]) && isSeparator(folder[1])) {
    end = 2;
    for (int part = 0; part < 2 && end < folder.size(); ++part) {
      while (end < folder.size() && !isSeparator(folder[end])) ++end;
      if (part == 0 && end < folder.size()) ++end;
    }
  }
  while (end < folder.size() && isSeparator(folder[end])) ++end;
  while (end < folder.size()) {
    while (end < folder.size() && !isSeparator(folder[end])) ++end;
    const std::string part = folder.substr(0, end);
    const std::wstring longPart = longForm(part);
    const DWORD a = GetFileAttributesW(longPart.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
      if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        failed = part;
        reason = "not a folder";
        return false;
      }
    } else if (!CreateDirectoryW(longPart.c_str(), nullptr)) {
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        failed = part;
        reason = reasonOf(GetLastError());
        return false;
      }
    } else if (made) {
      made->push_back(part);
    }
    while (end < folder.size() && isSeparator(folder[end])) ++end;
  }
  return true;
}

void RemoveMadeFolders(const std::vector<std::string> &made) {
  for (size_t i = made.size(); i-- > 0;) RemoveDirectoryW(longForm(made[i]).c_str());
}

size_t PathLimit() { return MAX_PATH - 1; }

bool HasShortNames() { return true; }

std::string PathForLibrary(const std::string &path) {
  if (AbsolutePath(path).size() <= PathLimit() && path.size() <= PathLimit()) return path;
  const std::wstring longPath = longForm(path);
  const DWORD n = GetShortPathNameW(longPath.c_str(), nullptr, 0);
  if (n == 0) return path;
  std::wstring shortPath(n, L'\0');
  const DWORD got = GetShortPathNameW(longPath.c_str(), &shortPath[0], n);
  shortPath.resize(got < n ? got : 0);
  if (shortPath.compare(0, 8, L"\\\\?\\UNC\\") == 0) shortPath = L"\\\\" + shortPath.substr(8);
  else if (shortPath.compare(0, 4, L"\\\\?\\") == 0) shortPath = shortPath.substr(4);
  std::string ansi;
  if (shortPath.empty() || !toAnsi(shortPath, ansi) || ansi.size() > PathLimit()) return path;
  return ansi;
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

// Opened with no sharing, a file that any program holds open (here, or on another machine
// through a share, whose server keeps the sharing rules for every client) is refused; one that
// opens may still have a range locked.
LockState LockFileState(const std::string &path, std::string &detail) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      detail = "open in a program";
      return LockState::Held;
    }
    detail = reasonOf(error);
    return LockState::Unknown;
  }
  OVERLAPPED whole = {};
  const BOOL locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
  if (locked) UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(h);
  if (!locked) {
    detail = "a range of it is locked";
    return LockState::Held;
  }
  return LockState::Free;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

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


namespace {

void partialsIn(const std::string &dated, const char *suffix, void (*take)(const char *, void *), void *context) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((dated + "\\.*" + suffix).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (strlen(found.cFileName) == strlen(suffix) + 1) continue;  // the folder's mark
    take((dated + "\\" + found.cFileName).c_str(), context);
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

}  // namespace

// The interrupt handler runs on a thread of its own here: the usual calls are safe.
void EachPartialNow(const char *folder, const char *prefix, const char *suffix,
                    void (*take)(const char *path, void *context), void *context) {
  const std::string base(folder);
  const std::string sep = !base.empty() && (base.back() == '\\' || base.back() == '/') ? "" : "\\";
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((base + sep + prefix + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::string dated = base + sep + found.cFileName;
    partialsIn(dated, suffix, take, context);
    partialsIn(dated + "\\lost", suffix, take, context);
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

unsigned TerminalCodePage() {
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
    const UINT cp = GetConsoleOutputCP();
    if (cp != 0) return cp;
  }
  return GetACP();
}

std::string ConvertText(const std::string &text, unsigned from, unsigned to) {
  if (from == to || text.empty()) return text;
  const int n = MultiByteToWideChar(from, 0, text.data(), (int)text.size(), nullptr, 0);
  if (n <= 0) return text;
  std::wstring wide((size_t)n, L'\0');
  MultiByteToWideChar(from, 0, text.data(), (int)text.size(), &wide[0], n);
  const bool utf = to == CP_UTF8 || to == 65000;
  const int m = WideCharToMultiByte(to, 0, wide.data(), n, nullptr, 0, utf ? nullptr : "?", nullptr);
  if (m <= 0) return text;
  std::string out((size_t)m, '\0');
  WideCharToMultiByte(to, 0, wide.data(), n, &out[0], m, utf ? nullptr : "?", nullptr);
  return out;
}

void SetEnvironment(const char *name, const char *value) { SetEnvironmentVariableA(name, value); }

std::string AbsolutePath(const std::string &path) {
  char full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n == 0 || n >= sizeof full ? path : std::string(full, n);
}

bool MoveName(const std::string &from, const std::string &to, std::string &reason) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  reason = reasonOf(GetLastError());
  return false;
}

bool MakeNewFolder(const std::string &folder, std::string &reason) {
  if (CreateDirectoryA(folder.c_str(), nullptr)) return true;
  reason = reasonOf(GetLastError());
  return false;
}

bool RemoveEmptyFolder(const std::string &folder) { return RemoveDirectoryA(folder.c_str()) != 0; }

bool ReplaceName(const std::string &from, const std::string &to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// In the folder pdxrecover of the user's temporary folder, beside the logs of this program's own.
std::string MakeTempFolder() {
  char temp[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return std::string();
  const std::string parent = std::string(temp) + "pdxrecover\\";
  CreateDirectoryA(parent.c_str(), nullptr);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string folder = parent + "check-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount() + attempt);
    if (folder.size() >= MAX_PATH - 80) return std::string();
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

void RemoveTree(const std::string &folder) {
  const DWORD a = GetFileAttributesA(folder.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveDirectoryA(folder.c_str());
    } else {
      DeleteFileA(folder.c_str());
    }
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") RemoveTree(folder + "\\" + name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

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
