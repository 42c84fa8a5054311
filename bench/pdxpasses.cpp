// pdxpasses: how long each of the three structure passes takes on a full scan window
// (1,000,000 bytes), against the plain statements of the searches they rewrite
// (tests/support/PlainRecovery.h), and how a whole repair of a table whose header is lost compares
// with the repair of the same table with its header intact.
//
//   pdxpasses [--runs 5] [--repair-runs 3] [--no-plain] [--work DIR] [--repair-host PATH]
//   pdxpasses write a|b|c FILE [intact]     write one of the files below (header kept: intact)
//
// bench/run-passes.sh builds and runs it. Three windows, each the bytes after the first 2048 of
// a file, as recoverHeader reads them:
//   (a) random bytes: no block run
//   (b) a 1.2 MB table of 100-byte records in 4 KiB blocks, header zeroed
//   (c) a 1.1 MB table of 18-byte records in 16 KiB blocks, each block filled to its own level
//       (so that the blocks' last-record offsets allow many record lengths), header zeroed
// For each: the median wall-clock time of processPass1, processPass2 and processPass3 over
// --runs runs, logging off (the logger disabled, as the library's driver leaves it without a log
// file). Beside them the plain versions, run once: plainBlockSearch for pass 1; for pass 3 the
// time of the library's pass 3 with its text field search (kill_not_strings and resize_strings,
// for every ranked length, on the record windows pass 3 lists) replaced by the plain one, timed
// on the same inputs, whose results are checked to be the library's. The plain kill_not_strings is quadratic in the entries: on a list of more than
// 40,000 entries it is timed on the list's first windows and scaled (the figure is marked ~).
// Pass 2 rewrites nothing that has a plain version. Each window is measured in a child process,
// whose peak resident set is shown.
//
// Then tables (b) and (c) are repaired whole, header zeroed and header intact, through
// FileRecover in child processes of pdxbench's minimal host ("pdxbench repair", found beside this
// program unless --repair-host names it): the median time of --repair-runs runs and the peak
// resident set of the children.
//
// The goals the figures are read against: every pass under 0.2 s median, and the repair of a
// table whose header is lost at most twice as long as the repair of the same table intact.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxHeader.h"
#include "PdxRecover.h"
#include "PlainRecovery.h"
#include "TestSupport.h"
#include "logger.h"

namespace {

using pdxtest::Bytes;

const uint32_t kWindowOffset = 2048;

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class Rng {
 public:
  explicit Rng(uint32_t seed) : s_(seed) {}
  uint32_t next() {
    s_ = s_ * 1664525u + 1013904223u;
    return s_ >> 8;
  }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint32_t s_;
};

// --- The three files ---------------------------------------------------------------------------

const char *const kWords[] = {"Harbour", "North", "Mill", "Garden", "Station", "Bridge", "Caf\xE9", "Market",
                              "Hill",    "River", "West", "Stra\xDF" "e", "Lane",   "Green",  "Court", "Park"};
const uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

std::string words(Rng &rng, uint32_t maxLength) {
  std::string s;
  const uint32_t count = 1 + rng.below(4);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string w = kWords[rng.below(kWordCount)];
    if (s.size() + w.size() + 1 > maxLength) break;
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

Bytes randomFile() {
  Bytes b(kWindowOffset + PdxRecover::kScanWindowMax, 0);
  Rng rng(12345);
  for (size_t i = kWindowOffset; i < b.size(); ++i) b[i] = (uint8_t)(rng.next() >> 4);
  return b;
}

// 100 bytes a record, 40 records a 4 KiB block, 300 blocks.
pdxtest::TableBuilder ordersTable() {
  pdxtest::TableBuilder t;
  t.version(12).blockSizeCode(4);
  t.field(1, 30, "Customer").field(1, 20, "City").field(2, 4, "Order Date").field(6, 8, "Amount");
  t.field(4, 4, "Order No").field(3, 2, "Items").field(9, 1, "Paid").field(0x14, 4, "Order Time");
  t.field(1, 27, "Note");
  Rng rng(777);
  for (uint32_t i = 0; i < 40 * 300; ++i) {
    const bool blankNote = rng.below(3) == 0;
    t.values({pdxtest::encodeAlpha("Customer " + std::to_string(rng.below(5000)), 30),
              pdxtest::encodeAlpha(words(rng, 20), 20),
              pdxtest::encodeDay(730000 + rng.below(5000)),
              pdxtest::encodeNumber((double)rng.below(1000000) / 100.0),
              pdxtest::encodeLong((int32_t)i + 1),
              pdxtest::encodeShort((int16_t)rng.below(100)),
              pdxtest::encodeLogical(rng.below(2) == 0),
              pdxtest::encodeTime(rng.below(86400) * 1000),
              blankNote ? Bytes(27, 0) : pdxtest::encodeAlpha(words(rng, 27), 27)});
  }
  return t;
}

// 18 bytes a record, up to 909 records a 16 KiB block, 66 blocks each filled to its own level.
Bytes stockFile(bool headerIntact) {
  pdxtest::TableBuilder t;
  t.version(12).blockSizeCode(16);
  t.field(1, 11, "Code").field(4, 4, "Quantity").field(3, 2, "Bin").field(9, 1, "Counted");
  Rng rng(4242);
  const uint32_t perBlock = (16384 - 6) / 18;
  for (uint32_t i = 0; i < perBlock * 66; ++i) {
    t.values({pdxtest::encodeAlpha("SKU-" + std::to_string(100000 + rng.below(900000)), 11),
              pdxtest::encodeLong((int32_t)rng.below(20000)), pdxtest::encodeShort((int16_t)rng.below(400)),
              pdxtest::encodeLogical(rng.below(2) == 0)});
  }
  Bytes bytes = t.build();
  const uint32_t S = 16384, rs = 18;
  for (size_t b = t.dataStart(); b + S <= bytes.size(); b += S) {
    const uint32_t keep = perBlock / 4 + rng.below(perBlock - perBlock / 4) + 1;  // a quarter full to full
    const uint32_t last = (keep - 1) * rs;
    bytes[b + 4] = (uint8_t)last;
    bytes[b + 5] = (uint8_t)(last >> 8);
    std::fill(bytes.begin() + b + 6 + (size_t)keep * rs, bytes.begin() + b + S, 0);
  }
  if (!headerIntact) std::fill(bytes.begin(), bytes.begin() + kWindowOffset, 0);
  return bytes;
}

Bytes ordersFile(bool headerIntact) {
  Bytes bytes = ordersTable().build();
  if (!headerIntact) std::fill(bytes.begin(), bytes.begin() + kWindowOffset, 0);
  return bytes;
}

// --- Pass timings ------------------------------------------------------------------------------

struct PassFigures {
  double pass[3] = {0, 0, 0};        // library, medians
  double plainPass1 = -1;            // -1: not run
  double plainPass3 = -1;            // the library's pass 3 with the plain steps in place
  double libSteps = 0, plainSteps = 0;
  bool plainEstimated = false;       // part of the plain figure scaled from a subset
  bool same = true;                  // the plain results were the library's
  std::string notes;
};

// The record windows pass 3 lists for length L, as findTextFields cuts them: every record that
// a passing block of the run declares at L and that ends inside the block and the window.
PdxWindowList recordWindows(const PdxRecover &r, const uint8_t *window, uint32_t n, uint32_t L, uint32_t minOffset) {
  PdxWindowList windows;
  const uint32_t S = r.blockSize();
  const int64_t R = (int64_t)r.blockRunStart() - kWindowOffset;
  if (S == 0 || R < 0) return windows;
  for (uint64_t p = (uint64_t)R; p + 6 < n; p += S) {
    if (!PdxRecover::checkBlockheader(window, (uint32_t)R, (uint32_t)p, r.maxLink(), S, n, r.blockRun().firstNumber,
                                      minOffset))
      continue;
    const uint32_t last = (uint32_t)(window[p + 4] | (window[p + 5] << 8));
    const uint32_t declared = last / L + 1;
    const uint64_t limit = std::min<uint64_t>(p + S, n);
    for (uint32_t i = 0; i < declared; ++i) {
      const uint64_t ws = p + 6 + (uint64_t)i * L;
      if (ws + L > limit) break;
      windows.emplace_back();
      PdxRecover::processRecord(window, (uint32_t)ws, (uint32_t)(ws + L), windows.back());
    }
  }
  return windows;
}

size_t entryCount(const PdxWindowList &windows) {
  size_t n = 0;
  for (const PdxFieldList &w : windows) n += w.size();
  return n;
}

bool sameFields(const PdxFieldList &a, const PdxFieldList &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].len != b[i].len || a[i].start != b[i].start || a[i].end != b[i].end ||
        a[i].ref_count != b[i].ref_count)
      return false;
  }
  return true;
}

bool sameWindows(const PdxWindowList &a, const PdxWindowList &b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (!sameFields(a[k], b[k])) return false;
  return true;
}

// The plain kill_not_strings compares every entry with every other: when a list holds more
// entries than this, it is timed on its first windows up to this many entries and its time scaled
// by the square of the ratio (it is quadratic in the entries); the plain merge then runs on the
// whole list as the library's kill left it.
const size_t kPlainEntryLimit = 40000;

void measure(const std::string &path, int runs, bool plain, PassFigures &out) {
  const Bytes file = pdxtest::readFile(path);
  if (file.size() <= kWindowOffset) return;
  const uint32_t n = (uint32_t)std::min<size_t>(file.size() - kWindowOffset, PdxRecover::kScanWindowMax);
  const uint8_t *window = file.data() + kWindowOffset;
  LLFile llfile(path.c_str());

  std::vector<double> t1, t2, t3;
  for (int i = 0; i < runs; ++i) {
    PdxRecover r(&llfile, nullptr, nullptr);
    double s = now();
    const PdxBlockRun found = r.processPass1(window, n);
    t1.push_back(now() - s);
    r.setBlockRun(found.runStart + kWindowOffset, found.blockSize, found.blockCount, found.firstNumber);
    s = now();
    r.processPass2(window, n);
    t2.push_back(now() - s);
  }
  // Pass 3 after a whole recoverHeader, which also gives the object the file's size that the
  // record sampling needs; pass 3 reads the state of the first two passes and changes none
  // of it, so it may run again and again.
  PdxRecover r(&llfile, nullptr, nullptr);
  std::unique_ptr<PdxHeader> header(r.recoverHeader(&llfile));
  uint32_t L = 0;
  for (int i = 0; i < runs; ++i) {
    const double s = now();
    L = r.processPass3(window, n).recordLength;
    t3.push_back(now() - s);
  }
  out.pass[0] = median(t1);
  out.pass[1] = median(t2);
  out.pass[2] = median(t3);
  char note[256];
  snprintf(note, sizeof note, "block size %u, run at %u, %u blocks; %u candidate lengths, ranked",
           r.blockSize(), r.blockRunStart(), r.blockRun().blockCount, (unsigned)r.recordLengths().candidates.size());
  out.notes = note;
  for (uint32_t d : r.recordLengths().ranked) out.notes += " " + std::to_string(d);
  out.notes += "; record length " + std::to_string(L);
  if (!plain) return;

  double s = now();
  const pdxtest::PlainBlockRun run = pdxtest::plainBlockSearch(window, n);
  out.plainPass1 = now() - s;
  PdxRecover fresh(&llfile, nullptr, nullptr);
  const PdxBlockRun freshRun = fresh.processPass1(window, n);
  if (run != freshRun) {
    out.same = false;
    out.notes += "; PASS 1 DIFFERS from the plain search";
  }
  if (r.blockSize() == 0 || r.recordLengths().ranked.empty() || r.isHeaderValid() || r.isHeaderLayoutConfirmed()) {
    out.plainPass3 = out.pass[2];  // pass 3 does nothing that has a plain version here
    return;
  }

  // The text field search for every ranked length, on the windows pass 3 lists. The smallest
  // last-record offset that the run's blocks were held to is the plain search's when it found the
  // same run (it does not say so otherwise), else that of blocks of two records or more.
  const bool sameRun = run.blockSize == freshRun.blockSize && run.runStart == freshRun.runStart;
  for (uint32_t len : r.recordLengths().ranked) {
    const PdxWindowList windows = recordWindows(r, window, n, len, sameRun ? run.minLastOffset : 6);
    PdxWindowList fast = windows;
    PdxFieldList fastFields;
    s = now();
    PdxRecover::kill_not_strings(fast);
    PdxRecover::resize_strings(fast, fastFields);
    out.libSteps += now() - s;

    const size_t entries = entryCount(windows);
    PdxWindowList slow;
    PdxFieldList slowFields;
    if (entries <= kPlainEntryLimit) {
      slow = windows;
      s = now();
      pdxtest::plainKillNotStrings(slow);
      out.plainSteps += now() - s;
      if (!sameWindows(fast, slow)) {
        out.same = false;
        out.notes += "; SURVIVING ENTRIES DIFFER at length " + std::to_string(len);
      }
    } else {
      // Timed on the first windows, up to the limit of entries, and scaled.
      size_t taken = 0;
      for (const PdxFieldList &w : windows) {
        if (taken + w.size() > kPlainEntryLimit) break;
        slow.push_back(w);
        taken += w.size();
      }
      s = now();
      pdxtest::plainKillNotStrings(slow);
      const double ratio = (double)entries / (double)std::max<size_t>(taken, 1);
      out.plainSteps += (now() - s) * ratio * ratio;
      out.plainEstimated = true;
      slow = fast;  // the merge then runs on the whole list, as the library's kill left it
    }
    s = now();
    pdxtest::plainResizeStrings(slow, slowFields);
    out.plainSteps += now() - s;
    if (!sameFields(fastFields, slowFields)) {
      out.same = false;
      out.notes += "; TEXT FIELDS DIFFER at length " + std::to_string(len);
    }
  }
  out.plainPass3 = out.pass[2] - out.libSteps + out.plainSteps;
}

// The figures of one window, as the child process that measured them prints them.
void printFigures(const PassFigures &f) {
  printf("%.9f %.9f %.9f %.9f %.9f %.9f %.9f %d %d\n%s", f.pass[0], f.pass[1], f.pass[2], f.plainPass1, f.plainPass3,
         f.libSteps, f.plainSteps, f.plainEstimated ? 1 : 0, f.same ? 1 : 0, f.notes.c_str());
}

bool parseFigures(const std::string &text, PassFigures &f) {
  int estimated = 0, same = 0, used = 0;
  if (sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %lf %d %d\n%n", &f.pass[0], &f.pass[1], &f.pass[2],
             &f.plainPass1, &f.plainPass3, &f.libSteps, &f.plainSteps, &estimated, &same, &used) < 9)
    return false;
  f.plainEstimated = estimated != 0;
  f.same = same != 0;
  f.notes = text.substr((size_t)used);
  return true;
}

// Runs argv as a child process: its output, and its peak resident set.
bool runChild(const std::vector<std::string> &argv, std::string &output, long &peakKiB) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (dup2(fds[1], 1) < 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) output.append(buf, (size_t)got);
  close(fds[0]);
  int status = 0;
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  peakKiB = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// --- Whole repairs -----------------------------------------------------------------------------

struct RepairFigure {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = true;
};

RepairFigure repairRuns(const std::string &host, const std::string &table, const std::string &out, int runs) {
  std::vector<double> times;
  RepairFigure fig;
  for (int i = 0; i < runs; ++i) {
    const std::string clear = "rm -rf '" + out + "'";
    if (system(clear.c_str()) != 0) fig.ok = false;
    fflush(stdout);
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      execl(host.c_str(), host.c_str(), "repair", table.c_str(), out.c_str(), (char *)nullptr);
      _exit(127);
    }
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    times.push_back(now() - start);
    fig.peakKiB = std::max(fig.peakKiB, (long)ru.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fig.ok = false;
  }
  fig.seconds = median(times);
  return fig;
}

std::string selfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "pdxpasses";
  buf[n] = 0;
  return buf;
}

std::string selfDir() {
  const std::string p = selfPath();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string seconds(double s) {
  char buf[32];
  if (s < 0) return "-";
  snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

int run(int argc, char **argv) {
  int runs = 5, repairRunCount = 3;
  bool plain = true;
  std::string work = "/tmp/pdxpasses";
  std::string host = selfDir() + "/pdxbench";
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, atoi(argv[++i]));
    } else if (a == "--repair-runs" && i + 1 < argc) {
      repairRunCount = std::max(1, atoi(argv[++i]));
    } else if (a == "--no-plain") {
      plain = false;
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--repair-host" && i + 1 < argc) {
      host = argv[++i];
    } else {
      fprintf(stderr,
              "usage: pdxpasses [--runs 5] [--repair-runs 3] [--no-plain] [--work DIR] [--repair-host PATH]\n"
              "       pdxpasses write a|b|c FILE [intact]\n");
      return 2;
    }
  }
  const std::string reset = "rm -rf '" + work + "' && mkdir -p '" + work + "/tmp'";
  if (system(reset.c_str()) != 0) return 1;
  setenv("QUILLANETMP", (work + "/tmp").c_str(), 1);

  struct Case {
    const char *name;
    Bytes bytes;
    Bytes intact;  // the same table with its header, for the whole repair; empty: none
  };
  std::vector<Case> cases;
  cases.push_back({"(a) random bytes", randomFile(), Bytes()});
  cases.push_back({"(b) 4 KiB blocks, 100-byte records", ordersFile(false), ordersFile(true)});
  cases.push_back({"(c) 16 KiB blocks, 18-byte records, varied fill", stockFile(false), stockFile(true)});

  printf("Structure passes on a %u-byte window: median of %d runs (library), plain versions run once\n\n",
         PdxRecover::kScanWindowMax, runs);
  printf("%-48s %5s %10s %12s %12s\n", "window", "pass", "library s", "plain s", "peak RSS");
  bool passesMeetGoal = true;
  for (const Case &c : cases) {
    const std::string path = work + "/window.db";
    pdxtest::writeFile(path, c.bytes);
    PassFigures f;
    long peak = 0;
    std::string output;
    const std::vector<std::string> child = {selfPath(), "measure", path, std::to_string(runs), plain ? "plain" : "library"};
    if (!runChild(child, output, peak) || !parseFigures(output, f)) {
      printf("%-48s measurement FAILED\n", c.name);
      passesMeetGoal = false;
      continue;
    }
    for (int p = 0; p < 3; ++p) {
      std::string slow = "-";
      if (p == 0) slow = seconds(f.plainPass1);
      if (p == 2 && f.plainPass3 >= 0) slow = (f.plainEstimated ? "~" : "") + seconds(f.plainPass3);
      if (p == 1) slow = plain ? "n/a" : "-";
      char peakText[32] = "";
      if (p == 0) snprintf(peakText, sizeof peakText, "%ld KiB", peak);
      printf("%-48s %5d %10.3f %12s %12s\n", p == 0 ? c.name : "", p + 1, f.pass[p], slow.c_str(), peakText);
      passesMeetGoal = passesMeetGoal && f.pass[p] < 0.2;
    }
    if (plain && f.plainSteps > 0) {
      printf("%-48s       pass 3 steps with plain versions: library %.3f s, plain %s%.3f s%s\n", "", f.libSteps,
             f.plainEstimated ? "~" : "", f.plainSteps, f.plainEstimated ? " (kill_not_strings scaled from a part)" : "");
    }
    printf("%-48s       %s%s\n\n", "", f.notes.c_str(),
           plain ? (f.same ? "; plain results: the same" : "; plain results DIFFER") : "");
  }

  printf("Whole repairs through FileRecover (%s repair), median of %d runs\n\n", host.c_str(), repairRunCount);
  printf("%-48s %10s %10s %12s %s\n", "table", "intact s", "damaged s", "damaged/intact", "peak RSS intact / damaged");
  bool repairsMeetGoal = true;
  for (const Case &c : cases) {
    if (c.intact.empty()) continue;
    const std::string damagedPath = work + "/DAMAGED.DB", intactPath = work + "/INTACT.DB";
    pdxtest::writeFile(damagedPath, c.bytes);
    pdxtest::writeFile(intactPath, c.intact);
    const RepairFigure intact = repairRuns(host, intactPath, work + "/out-intact", repairRunCount);
    const RepairFigure damaged = repairRuns(host, damagedPath, work + "/out-damaged", repairRunCount);
    const double ratio = intact.seconds > 0 ? damaged.seconds / intact.seconds : 0.0;
    printf("%-48s %10.3f %10.3f %12.2f %9ld / %ld KiB%s\n", c.name, intact.seconds, damaged.seconds, ratio,
           intact.peakKiB, damaged.peakKiB, intact.ok && damaged.ok ? "" : "  (a repair FAILED)");
    repairsMeetGoal = repairsMeetGoal && intact.ok && damaged.ok && ratio <= 2.0;
  }
  printf("\nGoal: every pass under 0.2 s median: %s; damaged-header repair at most twice the intact one: %s\n",
         passesMeetGoal ? "met" : "NOT met", repairsMeetGoal ? "met" : "NOT met");
  const std::string cleanup = "rm -rf '" + work + "'";
  if (system(cleanup.c_str()) != 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The child that measures one window: pdxpasses measure FILE RUNS plain|library.
  if (argc == 5 && strcmp(argv[1], "measure") == 0) {
    // The logger keeps writing its construction-time log until it is switched off, as the
    // library's driver does when no log file is given.
    gLog().Disable();
    PassFigures f;
    measure(argv[2], std::max(1, atoi(argv[3])), strcmp(argv[4], "plain") == 0, f);
    printFigures(f);
    return 0;
  }
  // pdxpasses write a|b|c FILE [intact]: one of the files, to look at or repair by hand.
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "write") == 0) {
    const bool intact = argc == 5 && strcmp(argv[4], "intact") == 0;
    const char which = argv[2][0];
    if (which != 'a' && which != 'b' && which != 'c') return 2;
    pdxtest::writeFile(argv[3], which == 'a' ? randomFile() : which == 'b' ? ordersFile(intact) : stockFile(intact));
    return 0;
  }
  return run(argc - 1, argv + 1);
}
