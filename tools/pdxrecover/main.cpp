// pdxrecover: repairs one damaged Paradox table from the command line.
//
//   pdxrecover [options] TABLE [OUTPUT_FOLDER]
//
// It is a host like any other: it registers its break flag, calls FileRecover and shows the
// reports (status lines, and a progress bar on a terminal or plain "Progress: n%" lines
// otherwise). The repaired table lands in "OUTPUT_FOLDER/Recovered <name> <date> <time>/"; the
// output folder defaults to the current folder. Ctrl-C asks the library to stop at its next
// checkpoint; a second Ctrl-C ends the program at once.
//
// Exit status: 0 repaired; 2 usage; 3 block size not found; 4 table cannot be opened;
// 5 recovered table cannot be written; 6 read error; 7 path too long; 8 internal error;
// 9 missing table or folder name, or a log file that is the table; 10 cancelled; 1 any other
// result; 130 second Ctrl-C.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "pdx_console.h"
#include "pdxdll.h"

#ifndef PDX_VERSION
#define PDX_VERSION "unknown"
#endif

namespace {

const int kExitUsage = 2;
const int kExitSecondInterrupt = 130;

struct Outcome {
  int result;
  int exitStatus;
  const char *meaning;
};

const Outcome kOutcomes[] = {
    {PDX_OK, 0, "repaired"},
    {PDX_ERR_BLOCK_SIZE, 3, "the block size of the table cannot be determined"},
    {PDX_ERR_OPEN, 4, "the table cannot be opened"},
    {PDX_ERR_WRITE, 5, "the recovered table cannot be written"},
    {PDX_ERR_READ, 6, "the table failed to read"},
    {PDX_ERR_PATH_TOO_LONG, 7, "a path is too long"},
    {PDX_ERR_INTERNAL, 8, "internal error or out of memory"},
    {PDX_ERR_ARGUMENT, 9, "no table or no output folder given, or the log file is the table"},
    {PDX_CANCELLED, 10, "cancelled"},
};

const Outcome kUnexpected = {0, 1, "unexpected result"};

const Outcome &outcomeOf(int result) {
  for (const Outcome &o : kOutcomes)
    if (o.result == result) return o;
  return kUnexpected;
}

// The library reads this byte; the interrupt handler sets it.
volatile unsigned char gBreak = 0;
volatile sig_atomic_t gInterrupts = 0;

void onInterrupt() {
  gInterrupts = gInterrupts + 1;
  if (gInterrupts == 1) {
    gBreak = 1;
    PdxWriteError("\npdxrecover: cancelling at the next checkpoint (Ctrl-C again to stop at once)\n");
    return;
  }
  PdxWriteError("\npdxrecover: stopped\n");
  _Exit(kExitSecondInterrupt);
}

// What the reports look like.
struct Display {
  bool quiet = false;
  bool terminal = false;
  bool barShown = false;
  int percent = 0;
};
Display gDisplay;

const int kBarWidth = 40;

void drawBar() {
  char bar[kBarWidth + 1];
  const int filled = gDisplay.percent * kBarWidth / 100;
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  printf("\r[%s] %3d%%", bar, gDisplay.percent);
  fflush(stdout);
  gDisplay.barShown = true;
}

void eraseBar() {
  if (!gDisplay.barShown) return;
  printf("\r%*s\r", kBarWidth + 8, "");
  gDisplay.barShown = false;
}

void PDXDLL_CALL onStatus(const char *text, int) {
  if (gDisplay.quiet) return;
  // The line goes above the bar, which stays at the bottom.
  const bool redraw = gDisplay.barShown;
  eraseBar();
  printf("%s\n", text ? text : "");
  fflush(stdout);
  if (redraw) drawBar();
}

void PDXDLL_CALL onProgress(const char *, int percent, int) {
  if (gDisplay.quiet) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  gDisplay.percent = percent;
  if (gDisplay.terminal) {
    drawBar();
  } else {
    printf("Progress: %d%%\n", percent);
    fflush(stdout);
  }
}

void finishBar() {
  if (gDisplay.barShown) {
    printf("\n");
    fflush(stdout);
    gDisplay.barShown = false;
  }
}

void usage(FILE *out) {
  fprintf(out,
          "Usage: pdxrecover [options] TABLE [OUTPUT_FOLDER]\n"
          "Repairs the Paradox table TABLE into a new folder\n"
          "\"OUTPUT_FOLDER/Recovered <name> <d>-<Mon>-<yy> <hh>.<mm>.<ss>\" (default OUTPUT_FOLDER: .).\n"
          "\n"
          "Options:\n"
          "  --log FILE   write a detailed log to FILE (appended to when it exists)\n"
          "  --quiet, -q  no status lines or progress; print only the recovered table's path\n"
          "  --help, -h   show this help\n"
          "  --version    show the version\n"
          "\n"
          "Exit status: 0 repaired, 2 usage, 3 block size not found, 4 cannot open, 5 cannot write,\n"
          "6 read error, 7 path too long, 8 internal error, 9 missing name or log is the table,\n"
          "10 cancelled, 1 other, 130 stopped by a second Ctrl-C.\n");
}

// The last component of a path, either separator counting.
std::string fileNameOf(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The record count in a table's header (the 32-bit number at offset 6), or false when the file
// cannot be read that far.
bool recordCountOf(const std::string &path, unsigned &count) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char head[10];
  const bool ok = fread(head, 1, sizeof head, f) == sizeof head;
  fclose(f);
  if (ok) count = head[6] | (head[7] << 8) | (head[8] << 16) | ((unsigned)head[9] << 24);
  return ok;
}

bool exists(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

// The library names its subfolder after the local time it takes during the call; the call lies
// between started and ended, so one of those seconds names the folder. The latest second that
// names an existing table wins.
std::string findRecoveredTable(const std::string &outputFolder, const std::string &table, time_t started,
                               time_t ended) {
  static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string name = fileNameOf(table);
  const char sep = PdxDirSep();
  for (time_t t = ended; t >= started; --t) {
    const struct tm *local = localtime(&t);
    if (!local) continue;
    char folder[128];
    snprintf(folder, sizeof folder, " %d-%s-%02d %02d.%02d.%02d", local->tm_mday, kMonths[local->tm_mon % 12],
             local->tm_year + 1900 - 2000, local->tm_hour, local->tm_min, local->tm_sec);
    std::string path = outputFolder + sep + "Recovered " + name + folder + sep + name;
    if (exists(path)) return path;
  }
  return std::string();
}

struct Options {
  const char *table = nullptr;
  const char *outputFolder = ".";
  const char *logFile = nullptr;
  bool quiet = false;
};

// Returns -1 to go on, else the exit status.
int parseArgs(int argc, char **argv, Options &opt) {
  int positional = 0;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (!optionsEnd && a[0] == '-' && a[1] != '\0') {
      if (strcmp(a, "--") == 0) {
        optionsEnd = true;
      } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
        usage(stdout);
        return 0;
      } else if (strcmp(a, "--version") == 0) {
        printf("pdxrecover %s\n", PDX_VERSION);
        return 0;
      } else if (strcmp(a, "--quiet") == 0 || strcmp(a, "-q") == 0) {
        opt.quiet = true;
      } else if (strcmp(a, "--log") == 0) {
        if (i + 1 >= argc) {
          fprintf(stderr, "pdxrecover: --log needs a file name\n");
          return kExitUsage;
        }
        opt.logFile = argv[++i];
      } else if (strncmp(a, "--log=", 6) == 0) {
        opt.logFile = a + 6;
      } else {
        fprintf(stderr, "pdxrecover: unknown option %s\n", a);
        usage(stderr);
        return kExitUsage;
      }
      continue;
    }
    if (positional == 0) opt.table = a;
    else if (positional == 1) opt.outputFolder = a;
    else {
      fprintf(stderr, "pdxrecover: too many arguments\n");
      usage(stderr);
      return kExitUsage;
    }
    ++positional;
  }
  if (!opt.table) {
    usage(stderr);
    return kExitUsage;
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  int early = parseArgs(argc, argv, opt);
  if (early >= 0) return early;

  gDisplay.quiet = opt.quiet;
  gDisplay.terminal = PdxIsTerminal(stdout);
  SetBreakFlag(&gBreak);
  PdxOnInterrupt(&onInterrupt);

  const time_t started = time(nullptr);
  const int result = FileRecover(opt.table, opt.outputFolder, 0, &onStatus, &onProgress, 0, opt.logFile);
  const time_t ended = time(nullptr);
  finishBar();

  const Outcome &outcome = outcomeOf(result);
  if (result != PDX_OK) {
    fprintf(stderr, "pdxrecover: %s (result %d)\n", outcome.meaning, result);
    return outcome.exitStatus;
  }
  if (gInterrupts > 0)
    fprintf(stderr, "pdxrecover: the repair was past its last checkpoint and ran to its end\n");
  std::string recovered = findRecoveredTable(opt.outputFolder, opt.table, started, ended);
  if (recovered.empty()) {
    fprintf(stderr, "pdxrecover: repaired, but the recovered table was not found in %s\n", opt.outputFolder);
  } else if (opt.quiet) {
    printf("%s\n", recovered.c_str());
  } else {
    printf("Recovered table: %s\n", recovered.c_str());
    // The records the repair refused, when there were any, are kept beside it.
    const size_t cut = recovered.find_last_of("/\\");
    const std::string lost = recovered.substr(0, cut + 1) + "lost" + recovered[cut] + recovered.substr(cut + 1);
    unsigned count = 0;
    if (recordCountOf(lost, count)) printf("Records kept aside: %u in %s\n", count, lost.c_str());
  }
  return outcome.exitStatus;
}
