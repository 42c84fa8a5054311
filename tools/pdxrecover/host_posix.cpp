// POSIX side: posix_spawn of /proc/self/exe, its output through a pipe, poll and waitpid.
#include "HostPlatform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

extern char **environ;

namespace host {

struct ChildProcess {
  pid_t pid = -1;
  int output = -1;  // read end of the child's standard output; -1 once it gave its last byte
  bool ended = false;
  int status = 0;
  std::string text;
};

namespace {

// The children that run, for InterruptChildren inside a signal handler: plain slots, no lock.
const int kSlots = 256;
std::atomic<pid_t> gRunning[kSlots];

void track(pid_t pid) {
  for (std::atomic<pid_t> &slot : gRunning) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, pid)) return;
  }
}

void untrack(pid_t pid) {
  for (std::atomic<pid_t> &slot : gRunning) {
    pid_t was = pid;
    if (slot.compare_exchange_strong(was, 0)) return;
  }
}

std::string selfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/proc/self/exe";
  buf[n] = '\0';
  return buf;
}

// Reads what the pipe has; false at its end.
bool drain(ChildProcess *c) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(c->output, buf, sizeof buf);
    if (n > 0) {
      c->text.append(buf, (size_t)n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    close(c->output);
    c->output = -1;
    return false;
  }
}

bool reap(ChildProcess *c) {
  int status = 0;
  const pid_t r = waitpid(c->pid, &status, WNOHANG);
  if (r != c->pid) return false;
  untrack(c->pid);
  c->ended = true;
  c->status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
  // The rest of its output; the pipe ends with the child, or with whatever it left holding it.
  if (c->output >= 0) {
    fcntl(c->output, F_SETFL, fcntl(c->output, F_GETFL) & ~O_NONBLOCK);
    while (drain(c)) {
    }
  }
  return true;
}

// The system's text for an error number, first letter small: it goes inside a sentence.
std::string reasonOf(int error) {
  std::string text = strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = (char)(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char **argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  return args;
}

ChildProcess *StartChild(const std::vector<std::string> &args) {
  static const std::string self = selfPath();
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A process group of its own; the signals this program handles start in their usual way, and
  // SIGINT blocked: the child unblocks it once its handler is in place, so that a Ctrl-C passed
  // on while it starts cancels its repair instead of ending it by the signal.
  sigset_t defaults, blocked;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(self.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, self.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeEnds[1]);
  if (failed != 0) {
    close(pipeEnds[0]);
    return nullptr;
  }
  track(pid);
  fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
  ChildProcess *c = new ChildProcess;
  c->pid = pid;
  c->output = pipeEnds[0];
  return c;
}

int WaitForChild(const std::vector<ChildProcess *> &children, unsigned ms) {
  const double deadline = Seconds() + ms / 1000.0;
  for (;;) {
    std::vector<pollfd> fds;
    for (size_t i = 0; i < children.size(); ++i) {
      ChildProcess *c = children[i];
      if (c->ended) continue;
      if (c->output >= 0) drain(c);
      if (reap(c)) return (int)i;
      if (c->output >= 0) fds.push_back(pollfd{c->output, POLLIN, 0});
    }
    const double left = deadline - Seconds();
    if (left <= 0) return -1;
    // Wakes for output, for a pipe that closes (a child that ends), for a signal (the caller
    // looks at interrupts), or at the end of the time. A child whose pipe is closed already is
    // looked at again every millisecond: it ends a moment after its pipe does.
    int r;
    if (fds.empty()) {
      struct timespec pause = {0, 1000000L};
      r = nanosleep(&pause, nullptr);
    } else {
      r = poll(fds.data(), fds.size(), (int)(left * 1000) + 1);
    }
    if (r < 0 && errno == EINTR) return -1;
  }
}

int ChildExitStatus(const ChildProcess *child) { return child->status; }

unsigned long ChildId(const ChildProcess *child) { return (unsigned long)child->pid; }

const std::string &ChildOutput(const ChildProcess *child) { return child->text; }

void FreeChild(ChildProcess *child) {
  if (!child) return;
  if (child->output >= 0) close(child->output);
  delete child;
}

void InterruptChildren() {
  for (std::atomic<pid_t> &slot : gRunning) {
    const pid_t pid = slot.load();
    if (pid > 0) kill(pid, SIGINT);
  }
}

namespace {

// The names in folder (not "." and "..") whose entry, read by statOf, passes kind.
bool listEntries(const std::string &folder, std::vector<std::string> &names,
                 int (*statOf)(const char *, struct stat *), bool (*kind)(mode_t)) {
  DIR *d = opendir(folder.c_str());
  if (!d) return false;
  while (struct dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (statOf((folder + "/" + name).c_str(), &st) == 0 && kind(st.st_mode)) names.push_back(name);
  }
  closedir(d);
  return true;
}

bool isRegularFile(mode_t mode) { return S_ISREG(mode); }
bool isDirectory(mode_t mode) { return S_ISDIR(mode); }

}  // namespace

bool ListFiles(const std::string &folder, std::vector<std::string> &names) {
  return listEntries(folder, names, stat, isRegularFile);
}

// Folders by their own entries: a link to a folder is not followed.
bool ListFolders(const std::string &folder, std::vector<std::string> &names) {
  return listEntries(folder, names, lstat, isDirectory);
}

bool IsFolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPlainFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long long FileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

FILE *OpenAt(const std::string &path, long long offset) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f && fseeko(f, (off_t)offset, SEEK_SET) != 0) {
    fclose(f);
    return nullptr;
  }
  return f;
}

bool CheckReadable(const std::string &path, std::string &reason) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    reason = reasonOf(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = "is a folder";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "is not a plain file";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = reasonOf(errno);
    return false;
  }
  close(fd);
  return true;
}

bool CheckAppendable(const std::string &path, std::string &reason) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    reason = reasonOf(errno);
    return false;
  }
  close(fd);
  return true;
}

bool MakeFolders(const std::string &folder, std::string &failed, std::string &reason, std::vector<std::string> *made) {
  // Each prefix that ends before a separator, then the whole path.
  for (size_t end = folder.find_first_not_of('/');; ++end) {
    end = folder.find('/', end);
    const std::string part = folder.substr(0, end);
    struct stat st;
    if (stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        failed = part;
        reason = "not a folder";
        return false;
      }
    } else if (errno != ENOENT || (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)) {
      failed = part;
      reason = reasonOf(errno);
      return false;
    } else if (made) {
      made->push_back(part);
    }
    if (end == std::string::npos) return true;
    end = folder.find_first_not_of('/', end);
    if (end == std::string::npos) return true;
  }
}

void RemoveMadeFolders(const std::vector<std::string> &made) {
  for (size_t i = made.size(); i-- > 0;) rmdir(made[i].c_str());
}

size_t PathLimit() { return 4095; }

std::string PathForLibrary(const std::string &path) { return path; }

bool HasShortNames() { return false; }

bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// File systems reached over a network, where a program of another machine may hold a file
// without this one seeing it.
bool onNetworkFileSystem(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;
  static const unsigned long kNetwork[] = {0x6969,      /* NFS */  0x517B,     /* SMB */
                                           0xFF534D42,  /* CIFS */ 0xFE534D42, /* SMB2 */
                                           0x65735546,  /* FUSE */ 0x564C,     /* NCP */
                                           0x73757245,  /* Coda */ 0x5346414F, /* AFS */
                                           0x00C36400,  /* Ceph */ 0x47504653 /* GPFS */};
  for (unsigned long type : kNetwork)
    if ((unsigned long)(unsigned int)fs.f_type == type) return true;
  return false;
}

bool isNumber(const char *text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// A process of this machine other than this one (of those this user may look into) that holds
// the file open, or 0.
long holderOf(const struct stat &file) {
  DIR *proc = opendir("/proc");
  if (!proc) return 0;
  long found = 0;
  while (struct dirent *p = readdir(proc)) {
    if (!isNumber(p->d_name) || atol(p->d_name) == (long)getpid()) continue;
    const std::string fds = std::string("/proc/") + p->d_name + "/fd";
    DIR *d = opendir(fds.c_str());
    if (!d) continue;
    while (struct dirent *e = readdir(d)) {
      struct stat st;
      if (isNumber(e->d_name) && stat((fds + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
          st.st_ino == file.st_ino) {
        found = atol(p->d_name);
        break;
      }
    }
    closedir(d);
    if (found) break;
  }
  closedir(proc);
  return found;
}

std::string commandOf(long pid) {
  FILE *f = fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
  if (!f) return std::string();
  char name[64] = {0};
  if (!fgets(name, sizeof name, f)) name[0] = '\0';
  fclose(f);
  std::string text = name;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

LockState LockFileState(const std::string &path, std::string &detail) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    detail = reasonOf(errno);
    return LockState::Unknown;
  }
  // A lock on any part of it (engines under Wine lock ranges of their lock files).
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  struct stat st;
  const bool locked = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  const bool known = fstat(fd, &st) == 0;
  const bool network = onNetworkFileSystem(fd);
  close(fd);
  if (locked) {
    detail = lock.l_pid > 0 ? "locked by process " + std::to_string((long)lock.l_pid) : std::string("locked");
    return LockState::Held;
  }
  const long holder = known ? holderOf(st) : 0;
  if (holder > 0) {
    const std::string command = commandOf(holder);
    detail = (command.empty() ? std::string("open in process ") : "open in " + command + ", process ") +
             std::to_string(holder);
    return LockState::Held;
  }
  if (network) {
    detail = "on a network file system, where a program of another machine may hold it unseen";
    return LockState::Unknown;
  }
  return LockState::Free;
}

unsigned long ProcessId() { return (unsigned long)getpid(); }

unsigned ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (unsigned)n : 1;
}

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}


namespace {

// A path built in a fixed buffer, cut short rather than overrun.
struct FixedPath {
  char text[4096];
  size_t length = 0;
  void set(const char *a) {
    length = 0;
    text[0] = '\0';
    add(a);
  }
  void add(const char *a) {
    while (*a && length + 1 < sizeof text) text[length++] = *a++;
    text[length] = '\0';
  }
};

bool startsWith(const char *text, const char *prefix) {
  while (*prefix)
    if (*text++ != *prefix++) return false;
  return true;
}

bool endsWith(const char *text, const char *suffix) {
  const size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

// Each entry of a folder, read by the system call itself (no memory of the C library's taken).
template <typename Take>
void eachEntry(const char *folder, Take take) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short length;
      memcpy(&length, buffer + at + 16, sizeof length);
      const char *name = buffer + at + 19;
      if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) take(name);
      at += length;
    }
  }
  close(fd);
}

void partialsIn(const FixedPath &dated, const char *suffix, void (*take)(const char *, void *), void *context) {
  static FixedPath path;
  eachEntry(dated.text, [&](const char *name) {
    if (name[0] != '.' || !endsWith(name, suffix) || strlen(name) == strlen(suffix) + 1) return;
    path.set(dated.text);
    path.add("/");
    path.add(name);
    take(path.text, context);
  });
}

}  // namespace

void EachPartialNow(const char *folder, const char *prefix, const char *suffix,
                    void (*take)(const char *path, void *context), void *context) {
  static FixedPath dated, lost;
  eachEntry(folder, [&](const char *name) {
    if (!startsWith(name, prefix)) return;
    dated.set(folder);
    dated.add("/");
    dated.add(name);
    partialsIn(dated, suffix, take, context);
    lost.set(dated.text);
    lost.add("/lost");
    partialsIn(lost, suffix, take, context);
  });
}

// The locale of the environment, read without making it the process's: the library's own
// calls keep the C locale. The C locale's ASCII is taken as UTF-8, which today's terminals show
// where no locale is set.
unsigned TerminalCodePage() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
  if (locale == (locale_t)0) return 65001;
  const std::string set = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  unsigned n = 0;
  if (set == "UTF-8" || set == "utf8" || set == "ANSI_X3.4-1968" || set == "ASCII") return 65001;
  if (set == "KOI8-R") return 20866;
  if (set == "KOI8-U") return 21866;
  if (sscanf(set.c_str(), "ISO-8859-%u", &n) == 1 && n >= 1 && n <= 9) return 28590 + n;
  if (sscanf(set.c_str(), "CP%u", &n) == 1 && n > 0) return n;
  return 65001;
}

namespace {

std::string iconvName(unsigned codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    default:
      if (codePage > 28590 && codePage < 28600) return "ISO-8859-" + std::to_string(codePage - 28590);
      return "CP" + std::to_string(codePage);
  }
}

}  // namespace

std::string ConvertText(const std::string &text, unsigned from, unsigned to) {
  if (from == to) return text;
  iconv_t cd = iconv_open(iconvName(to).c_str(), iconvName(from).c_str());
  if (cd == (iconv_t)-1) return text;
  std::string out;
  char buffer[256];
  char *in = const_cast<char *>(text.data());
  size_t left = text.size();
  while (left > 0) {
    char *at = buffer;
    size_t room = sizeof buffer;
    const size_t r = iconv(cd, &in, &left, &at, &room);
    out.append(buffer, (size_t)(at - buffer));
    if (r == (size_t)-1 && errno != E2BIG) {
      // A byte the code page leaves undefined, or a character the terminal cannot show.
      out.push_back('?');
      ++in;
      --left;
    }
  }
  iconv_close(cd);
  return out;
}

void SetEnvironment(const char *name, const char *value) { setenv(name, value, 1); }

std::string AbsolutePath(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[4096];
  if (!getcwd(here, sizeof here)) return path;
  return std::string(here) + "/" + path;
}

bool ReplaceName(const std::string &from, const std::string &to) { return rename(from.c_str(), to.c_str()) == 0; }

bool MoveName(const std::string &from, const std::string &to, std::string &reason) {
  // renameat2 with RENAME_NOREPLACE where the kernel and the file system have it; else a look
  // first (nothing else writes these folders while the host works in them).
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0)
    return true;
  if (errno != ENOSYS && errno != EINVAL) {
    reason = reasonOf(errno);
    return false;
  }
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    reason = reasonOf(EEXIST);
    return false;
  }
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  reason = reasonOf(errno);
  return false;
}

bool MakeNewFolder(const std::string &folder, std::string &reason) {
  if (mkdir(folder.c_str(), 0777) == 0) return true;
  reason = reasonOf(errno);
  return false;
}

bool RemoveEmptyFolder(const std::string &folder) { return rmdir(folder.c_str()) == 0; }

std::string MakeTempFolder() {
  const char *tmp = getenv("TMPDIR");
  std::string folder = tmp && tmp[0] == '/' && IsFolder(tmp) ? tmp : "/tmp";
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string pattern = folder + "/pdxrecover-check-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return std::string();
  return buffer.data();
}

void RemoveTree(const std::string &folder) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR *d = opendir(folder.c_str())) {
      std::vector<std::string> names;
      while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      closedir(d);
      for (const std::string &n : names) RemoveTree(folder + "/" + n);
    }
    rmdir(folder.c_str());
  } else {
    unlink(folder.c_str());
  }
}

// A file of mode 0600 made with O_EXCL in $TMPDIR (when it names a folder) or /tmp: no other
// user can read it, nor plant it in advance. Removing it works while the library holds it open,
// so nothing is ever left for a later run.
struct TempLog {
  char path[4096];
};

TempLog *MakeTempLog() {
  const char *tmp = getenv("TMPDIR");
  std::string folder = tmp && tmp[0] == '/' && IsFolder(tmp) ? tmp : "/tmp";
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string pattern = folder + "/pdxrecover-XXXXXX.log";
  TempLog *log = new TempLog;
  if (pattern.size() >= sizeof log->path) {
    delete log;
    return nullptr;
  }
  memcpy(log->path, pattern.c_str(), pattern.size() + 1);
  const int fd = mkstemps(log->path, 4);
  if (fd < 0) {
    delete log;
    return nullptr;
  }
  close(fd);
  return log;
}

const char *TempLogPath(const TempLog *log) { return log->path; }

void RemoveTempLog(TempLog *log) {
  if (!log) return;
  unlink(log->path);
  delete log;
}

void RemoveTempLogNow(const TempLog *log) {
  if (log) unlink(log->path);
}

}  // namespace host
