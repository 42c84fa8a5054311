// pdxrecover: repairs damaged Paradox tables from the command line.
//
//   pdxrecover [options] TABLE [OUTPUT_FOLDER]
//   pdxrecover [options] TABLE|FOLDER... [--out FOLDER] [--jobs N]
//
// One table is repaired in this process, as by any host: it registers its break flag, calls
// FileRecover and shows the reports (status lines, and a progress bar on a terminal or plain
// "Progress: n%" lines otherwise). The repaired table lands in "OUTPUT_FOLDER/Recovered <name>
// <date> <time>/"; the output folder defaults to the current folder and is made with its
// parents. Ctrl-C asks the library to stop at its next checkpoint; a second Ctrl-C ends the
// program at once. How the table's structure was found (StructureReport), where the output went
// and what became of the records (RepairReport) are read from the repair's log: the user's log
// file, or one of this program's own in the temporary folder, removed when the call returns.
//
// Before the call the source table, the output folder and the log are checked (HostChecks), so
// that a failure names the path and the system's reason; a failed repair tells the last error
// its log records.
//
// A template table (--template) reaches the library through its setting TemplateTable, as the
// environment variable QLCMN_TEMPLATETABLE of this process, which child processes inherit.
//
// Several tables, or a folder (its .DB files), are repaired by child processes running this
// program on one table each (BatchRun), up to N at once, with a summary at the end.
//
// --export FILE exports what the repairs wrote, each recovered table with its lost-and-found
// table, to SQLite or CSV (HostExport), once every repair has ended.
//
// Exit status: 0 repaired, every record in the recovered table; 11 repaired, but records missing
// or set aside, or memo values cut or lost (RepairReport::incomplete); 12 repaired, but the export failed; 2 usage; 3 block size not found; 4 table cannot be
// opened; 5 recovered table or output folder cannot be written; 6 read error, or the table in use (lock files beside it); 7 path too long;
// 8 internal error; 9 no table in a folder, a log file of the table's set, or --undo of no backup;
// 10 cancelled; 1 any other result; 130 second Ctrl-C. For several tables, the status of the
// worst result.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "BatchRun.h"
#include "HostChecks.h"
#include "HostExport.h"
#include "HostPlatform.h"
#include "LockFiles.h"
#include "Placement.h"
#include "Outcomes.h"
#include "PdxPathParts.h"
#include "RepairLog.h"
#include "RepairReport.h"
#include "ReportFile.h"
#include "ReportPage.h"
#include "StructureReport.h"
#include "model/PdxLayout.h"
#include "pdx_console.h"
#include "pdxdll.h"

#ifndef PDX_VERSION
#define PDX_VERSION "unknown"
#endif

namespace {

// The reason the library gives for a table that has no validity-check file at all.
const char kNoValBeside[] = "no validity-check file beside the table";

// The most child processes at once.
const unsigned kMaxJobs = 64;

// The library reads this byte; the interrupt handler sets it.
volatile unsigned char gBreak = 0;
volatile sig_atomic_t gInterrupts = 0;
// Several tables: the interrupts go on to the child processes, which end their repairs.
volatile sig_atomic_t gBatch = 0;
// A child process of such a run: nothing for the user to read here.
volatile sig_atomic_t gReporting = 0;
// The log of this program's own while a repair writes to it, removed on a stop at once.
const host::TempLog *volatile gOwnLog = nullptr;

// The setting through which the library takes the template table.
const char kTemplateVariable[] = "QLCMN_TEMPLATETABLE";
// The setting through which the library writes a keyed table with its key and a new index.
const char kKeyedVariable[] = "QLCMN_KEYEDOUTPUT";
const char kKeepVersionVariable[] = "QLCMN_KEEPVERSION";
// The setting through which the library keeps the records the table deleted, in deleted/.
const char kDeletedVariable[] = "QLCMN_DELETEDRECORDS";

// What a stop at once names of the files the repair was writing: set before the call.
struct PartialNames {
  char folder[4096];
  char prefix[1024];
  char suffix[64];
};
PartialNames gPartials;
volatile sig_atomic_t gPartialsSet = 0;

void notePartials(const char *outputFolder, const char *table) {
  const char *name = table + PdxFileNameAt(table);
  snprintf(gPartials.folder, sizeof gPartials.folder, "%s", outputFolder);
  snprintf(gPartials.prefix, sizeof gPartials.prefix, "Recovered %s ", name);
  snprintf(gPartials.suffix, sizeof gPartials.suffix, ".%lu.partial", host::ProcessId());
  gPartialsSet = 1;
}

void tellPartial(const char *path, void *) {
  PdxWriteError("pdxrecover: a partial file is left: ");
  PdxWriteError(path);
  PdxWriteError("; the next repair into ");
  PdxWriteError(gPartials.folder);
  PdxWriteError(" removes it\n");
}

void tellBatchPartial(const char *path, const char *outputFolder) {
  PdxWriteError("pdxrecover: a partial file is left: ");
  PdxWriteError(path);
  PdxWriteError("; the next repair into ");
  PdxWriteError(outputFolder);
  PdxWriteError(" removes it\n");
}

void onInterrupt() {
  gInterrupts = gInterrupts + 1;
  if (gBatch) host::InterruptChildren();
  if (gInterrupts == 1) {
    gBreak = 1;
    if (gBatch) {
      PdxWriteError("\npdxrecover: cancelling the running repairs at their next checkpoint, starting no other "
                    "(Ctrl-C again to stop at once)\n");
    } else if (!gReporting) {
      PdxWriteError("\npdxrecover: cancelling at the next checkpoint (Ctrl-C again to stop at once)\n");
    }
    return;
  }
  if (!gReporting) {
    PdxWriteError("\npdxrecover: stopped\n");
    if (gPartialsSet && !gBatch)
      host::EachPartialNow(gPartials.folder, gPartials.prefix, gPartials.suffix, &tellPartial, nullptr);
    if (gBatch) BatchRun::eachPartialNow(&tellBatchPartial);
  }
  if (const host::TempLog *own = gOwnLog) host::RemoveTempLogNow(own);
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
          "       pdxrecover [options] TABLE|FOLDER... [--out FOLDER] [--jobs N]\n"
          "Repairs the Paradox table TABLE into a new folder\n"
          "\"OUTPUT_FOLDER/Recovered <name> <d>-<Mon>-<yy> <hh>.<mm>.<ss>\" (default OUTPUT_FOLDER: .,\n"
          "made with its parents when missing).\n"
          "Several tables, or a FOLDER (every .DB file in it), are repaired N at a time, each in a\n"
          "process of its own, and summed up in a table at the end. A second name that ends in .DB\n"
          "and is no folder is a table, never an output folder: it must exist.\n"
          "\n"
          "Options:\n"
          "  --log FILE   write a detailed log to FILE (appended to when it exists); never a file\n"
          "               of the table's set (.DB .VAL .MB .PX .Xnn .Ynn .TV .FAM)\n"
          "  --template FILE\n"
          "               a table of the same structure (a backup, or the empty copy an\n"
          "               application ships), which tells the layout and names when the\n"
          "               header is lost\n"
          "  --export FILE\n"
          "               export what the repair wrote, the records set aside and deleted\n"
          "               included, to FILE: an SQLite database (.sqlite, .sqlite3, .db3)\n"
          "               with a table <name>, <name>_lost and <name>_deleted; a CSV file\n"
          "               (.csv, one table only) with the set-aside records in FILE_lost.csv\n"
          "               and the deleted ones in FILE_deleted.csv beside it; or else a\n"
          "               folder of <name>.csv, <name>_lost.csv and <name>_deleted.csv\n"
          "  --force      let --export replace files that exist\n"
          "  --codepage N read the tables' texts for --export in code page N\n"
          "  --no-key     write a keyed table without its key and index, as a plain table\n"
          "               (by default a keyed table stays keyed: its records in key order,\n"
          "               a repeated key set aside in lost/, and a new primary index .PX\n"
          "               beside it; secondary indexes .Xnn/.Ynn and .XGn/.YGn rebuilt too)\n"
          "  --no-deleted write no deleted/<name> (by default the records the table deleted\n"
          "               that its file still holds, in free blocks or behind the last\n"
          "               record of a block, go to deleted/, never into the table)\n"
          "  --version same|12\n"
          "               write the table in the source's own file version (same, the\n"
          "               default; a field type that version cannot hold raises it) or as\n"
          "               version 12\n"
          "  --no-report  write no repair-report.html beside the recovered table (by default\n"
          "               a page that tells at a glance what the repair found and did)\n"
          "  --report FILE\n"
          "               write the report page to FILE too; for several tables, one page for\n"
          "               the run, a row per table linking to each table's page\n"
          "  --json FILE  write the same facts as JSON to FILE (one object per table)\n"
          "  --ignore-locks\n"
          "               repair a table whose lock files (PARADOX.LCK, PDOXUSRS.LCK,\n"
          "               PDOXUSRS.NET, <table>.LCK beside it) show it in use, or may (by\n"
          "               default refused, status 6; lock files no program holds are stale\n"
          "               and told)\n"
          "  --database   with one FOLDER: its tables repaired into one dated folder,\n"
          "               \"Recovered <folder> <date>\", laid out as the folder is\n"
          "  --in-place   put the repaired set in the place of the source's, whose files go\n"
          "               first into a dated backup folder beside them (\"Backup ...\"); one\n"
          "               TABLE, or one FOLDER with --database; never while lock files are held\n"
          "  --undo BACKUP_FOLDER\n"
          "               take a swap of --in-place back: the source's files return\n"
          "  --check      analyse the table(s) as a repair would and tell the verdict and the\n"
          "               records, writing no table and no dated folder (only --report and\n"
          "               --json files); the exit status is the one the repair would give\n"
          "  --out FOLDER the output folder (default: .)\n"
          "  --jobs N     repair up to N tables at once, 1 to 64 (default: the number of\n"
          "               processors, at most 64)\n"
          "  --quiet, -q  no status lines or progress; print only the recovered table's path\n"
          "               (for several tables, only the summary)\n"
          "  --help, -h   show this help\n"
          "  --version    show the version\n"
          "\n"
          "Exit status: 0 repaired, every record in the recovered table; 11 repaired, but records\n"
          "missing or set aside (records in lost/, fewer written and set aside than the header\n"
          "announced or more written, or, the header rebuilt, a skipped block that held data),\n"
          "or memo, blob or graphic values cut to the part the record holds or lost;\n"
          "12 repaired, but\n"
          "the export failed (or its file exists, without --force); 2 usage; 3 block\n"
          "size not found; 4 cannot open; 5 cannot write; 6 read error, or the table in\n"
          "use (lock files); 7 path too long;\n"
          "8 internal error; 9 no table in a folder, a log of the table's set, or --undo of no\n"
          "backup; 10 cancelled; 1 other;\n"
          "130 stopped by a second Ctrl-C. For several tables, that of the worst result, in the\n"
          "order 0, 11, 12, 3, 4, 6, 7, 9, 5, 1, 8, 10, 130.\n");
}

// The record count in a table's header (the 32-bit number at offset 6), or false when the file
// cannot be read that far.
bool recordCountOf(const std::string &path, unsigned &count) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char head[pdx::kRecordCountOffset + 4];
  const bool ok = fread(head, 1, sizeof head, f) == sizeof head;
  fclose(f);
  if (ok) count = pdx::getLE32(head + pdx::kRecordCountOffset);
  return ok;
}

// The code page of a table's texts as its header names it (from version 5 on, beside the
// version byte); versions 3 and 4 name none and are read as 437; 0 when not known.
unsigned tableCodePage(const std::string &table) {
  FILE *f = fopen(table.c_str(), "rb");
  if (!f) return 0;
  unsigned char head[pdx::kCodePageOffset + 2];
  const bool ok = fread(head, 1, sizeof head, f) == sizeof head;
  fclose(f);
  if (!ok) return 0;
  const unsigned version = head[pdx::kFileVersionOffset];
  if (version == 3 || version == 4) return 437;
  return pdx::getLE16(head + pdx::kCodePageOffset);
}

// A converter of a table's texts into the terminal's code page, or none when nothing is to do.
std::function<std::string(const std::string &)> tableTextOf(const char *table) {
  const unsigned from = tableCodePage(table);
  const unsigned to = host::TerminalCodePage();
  if (from == 0 || from == to) return nullptr;
  return [from, to](const std::string &text) { return host::ConvertText(text, from, to); };
}

// lost/<name> (or another folder's <name>) beside a recovered table.
std::string lostTableOf(const std::string &recovered, const char *folder = "lost") {
  const std::string at = PdxFolderOf(recovered);
  if (at.empty()) return folder + std::string(1, PdxDirSep()) + recovered;
  return at + folder + at.back() + PdxFileNameOf(recovered);
}

bool exists(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

// Where the repair's log does not tell it (a log level above INFO): the library names its
// subfolder after the local time it takes during the call; the call lies between started and
// ended, so one of those seconds names the folder. The latest second that names an existing
// table wins.
std::string findRecoveredTable(const std::string &outputFolder, const std::string &table, time_t started,
                               time_t ended) {
  static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string name = PdxFileNameOf(table);
  const char sep = PdxDirSep();
  // time() may run a little behind the clock that names the folder: a repair that takes less
  // than that can name a second after the one time() gives at its end.
  for (time_t t = ended + 1; t >= started; --t) {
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
  std::vector<std::string> positional;
  const char *outputFolder = nullptr;  // --out
  const char *logFile = nullptr;
  const char *templateTable = nullptr;  // --template
  unsigned jobs = 0;                   // 0: the number of processors
  bool quiet = false;
  bool noKey = false;   // --no-key
  bool noDeleted = false;  // --no-deleted
  bool version12 = false;  // --version 12
  bool report = false;  // --child: a child of a run over several tables, the report line only
  bool facts = false;   // --facts: such a child prints its facts as JSON too
  bool noReport = false;             // --no-report
  const char *reportFile = nullptr;  // --report
  const char *jsonFile = nullptr;    // --json
  bool check = false;                // --check
  bool ignoreLocks = false;          // --ignore-locks
  bool inPlace = false;              // --in-place
  bool database = false;             // --database
  const char *undo = nullptr;        // --undo
  ExportChoice exports;  // --export, --force, --codepage
};

// A count of jobs, 1 to kMaxJobs; otherwise the exit status after telling what is wrong.
int parseJobs(const char *text, unsigned &jobs) {
  char *end = nullptr;
  const long n = strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1) {
    fprintf(stderr, "pdxrecover: --jobs needs a number of 1 or more\n");
    return kExitUsage;
  }
  if (n > (long)kMaxJobs) {
    fprintf(stderr, "pdxrecover: --jobs is at most %u\n", kMaxJobs);
    return kExitUsage;
  }
  jobs = (unsigned)n;
  return -1;
}

// Returns -1 to go on, else the exit status. The options point into args.
int parseArgs(const std::vector<std::string> &args, Options &opt) {
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const char *a = args[i].c_str();
    if (optionsEnd || a[0] != '-' || a[1] == '\0') {
      opt.positional.push_back(a);
      continue;
    }
    // An option that takes a value: the next argument, or the text after "=".
    auto value = [&](const char *name, const char *&out) {
      const size_t n = strlen(name);
      if (strcmp(a, name) == 0) {
        if (i + 1 >= args.size()) return false;
        out = args[++i].c_str();
        return true;
      }
      if (strncmp(a, name, n) == 0 && a[n] == '=') {
        out = a + n + 1;
        return true;
      }
      return false;
    };
    const char *text = nullptr;
    if (strcmp(a, "--") == 0) {
      optionsEnd = true;
    } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      usage(stdout);
      return 0;
    } else if ((strcmp(a, "--version") == 0 && i + 1 < args.size() &&
                (args[i + 1] == "12" || args[i + 1] == "same")) ||
               strcmp(a, "--version=12") == 0 || strcmp(a, "--version=same") == 0) {
      // The version the table is written in; "--version" alone shows the program's.
      const std::string choice = a[9] == '=' ? std::string(a + 10) : args[++i];
      opt.version12 = choice == "12";
    } else if (strcmp(a, "--version") == 0) {
      printf("pdxrecover %s\n", PDX_VERSION);
      return 0;
    } else if (strcmp(a, "--quiet") == 0 || strcmp(a, "-q") == 0) {
      opt.quiet = true;
    } else if (strcmp(a, "--no-key") == 0) {
      opt.noKey = true;
    } else if (strcmp(a, "--no-deleted") == 0) {
      opt.noDeleted = true;
    } else if (strcmp(a, "--force") == 0) {
      opt.exports.force = true;
    } else if (value("--export", text)) {
      opt.exports.file = text;
    } else if (value("--codepage", text)) {
      char *end = nullptr;
      const unsigned long n = strtoul(text, &end, 10);
      if (end == text || *end != '\0' || n == 0 || n > 65535) {
        fprintf(stderr, "pdxrecover: --codepage needs a code page number\n");
        return kExitUsage;
      }
      opt.exports.codePage = (unsigned)n;
    } else if (strcmp(a, "--child") == 0) {
      opt.report = true;
    } else if (strcmp(a, "--facts") == 0) {
      opt.facts = true;
    } else if (strcmp(a, "--no-report") == 0) {
      opt.noReport = true;
    } else if (strcmp(a, "--check") == 0) {
      opt.check = true;
    } else if (strcmp(a, "--ignore-locks") == 0) {
      opt.ignoreLocks = true;
    } else if (strcmp(a, "--in-place") == 0) {
      opt.inPlace = true;
    } else if (strcmp(a, "--database") == 0) {
      opt.database = true;
    } else if (value("--undo", text)) {
      opt.undo = text;
    } else if (value("--report", text)) {
      opt.reportFile = text;
    } else if (value("--json", text)) {
      opt.jsonFile = text;
    } else if (value("--log", text)) {
      opt.logFile = text;
    } else if (value("--template", text)) {
      opt.templateTable = text;
    } else if (value("--out", text)) {
      opt.outputFolder = text;
    } else if (value("--jobs", text)) {
      const int status = parseJobs(text, opt.jobs);
      if (status >= 0) return status;
    } else if (strcmp(a, "--log") == 0 || strcmp(a, "--out") == 0 || strcmp(a, "--jobs") == 0 ||
               strcmp(a, "--template") == 0 || strcmp(a, "--export") == 0 || strcmp(a, "--codepage") == 0 ||
               strcmp(a, "--report") == 0 || strcmp(a, "--json") == 0 || strcmp(a, "--undo") == 0) {
      const bool number = strcmp(a, "--jobs") == 0 || strcmp(a, "--codepage") == 0;
      fprintf(stderr, "pdxrecover: %s needs a %s\n", a, number ? "number" : "file name");
      return kExitUsage;
    } else {
      fprintf(stderr, "pdxrecover: unknown option %s\n", a);
      usage(stderr);
      return kExitUsage;
    }
  }
  if (opt.positional.empty() && !opt.undo) {
    usage(stderr);
    return kExitUsage;
  }
  return -1;
}

bool hasTableName(const std::string &path) {
  const size_t dot = PdxExtensionAt(path);
  if (dot == std::string::npos || path.size() - dot != 3) return false;
  return (path[dot + 1] == 'd' || path[dot + 1] == 'D') && (path[dot + 2] == 'b' || path[dot + 2] == 'B');
}

// One table, named alone or followed by its output folder, is repaired in this process, as by
// earlier releases; anything else is a run over several tables. A second name is the output
// folder unless --out names it, or it has a table's name and is no folder: then it is a table,
// checked like the first.
bool isSingleTable(const Options &opt) {
  if (opt.database || host::IsFolder(opt.positional[0])) return false;
  if (opt.positional.size() == 1) return true;
  if (opt.positional.size() != 2 || opt.outputFolder) return false;
  const std::string &second = opt.positional[1];
  return !(hasTableName(second) && !host::IsFolder(second));
}

void printLines(const std::vector<std::string> &lines) {
  for (const std::string &line : lines) printf("%s\n", line.c_str());
  fflush(stdout);
}

// -1 not told, 0 trusted, 1 rebuilt: what a report line carries.
int headerState(const StructureReport &structure) {
  switch (structure.header()) {
    case StructureReport::Header::Trusted:
      return 0;
    case StructureReport::Header::Rebuilt:
      return 1;
    default:
      return -1;
  }
}

// What one call did, for the user or for the parent of a child.
struct Repair {
  int result = PDX_OK;
  RepairLog::Reports reports;
  std::string recovered;  // the recovered table, empty when none was found
  std::string lost;       // its lost-and-found table, empty when none
  long written = -1;      // records in each, -1 when not known
  long setAside = -1;
};

// Where the output went and how many records each table holds: as the log tells it, else (a log
// level above INFO) the dated folder of the call's clock seconds and the tables' headers.
void findOutput(const char *table, const char *outputFolder, time_t started, time_t ended, Repair &r) {
  const RepairReport &report = r.reports.repair;
  r.recovered = report.table();
  r.lost = report.lost();
  if (r.recovered.empty()) {
    r.recovered = findRecoveredTable(outputFolder, table, started, ended);
    if (!r.recovered.empty() && exists(lostTableOf(r.recovered))) r.lost = lostTableOf(r.recovered);
  }
  unsigned n = 0;
  if (report.countsKnown()) {
    r.written = (long)report.written();
    r.setAside = (long)report.setAside();
  } else {
    if (!r.recovered.empty() && recordCountOf(r.recovered, n)) r.written = (long)n;
    if (!r.lost.empty() && recordCountOf(r.lost, n)) r.setAside = (long)n;
  }
}

// The exit status of a call: a repair that did not keep every record tells so.
int exitStatusOf(const Repair &r) {
  if (r.result != PDX_OK) return outcomeOf(r.result).exitStatus;
  const RepairReport &report = r.reports.repair;
  const bool incomplete = report.countsKnown() ? report.incomplete() : r.setAside > 0;
  return incomplete ? kExitRecordsMissing : 0;
}

// What a failed repair's log says went wrong; for a block size not found, why.
std::string errorOf(const char *table, const Repair &r) {
  const RepairReport &report = r.reports.repair;
  if (r.result == PDX_ERR_BLOCK_SIZE && !report.sourceReason().empty())
    return std::string(table) + ": " + report.sourceReason();
  return report.lastError();
}

// The outcome for the user: how the structure was found, the records, the files written.
void tell(const char *table, const Repair &r, const Options &opt, const std::string &page) {
  const Outcome &outcome = outcomeOf(r.result);
  if (r.result != PDX_OK) {
    const std::string error = errorOf(table, r);
    if (!error.empty()) fprintf(stderr, "pdxrecover: %s\n", error.c_str());
    fprintf(stderr, "pdxrecover: %s (result %d)\n", outcome.meaning, r.result);
    return;
  }
  if (gInterrupts > 0)
    fprintf(stderr, "pdxrecover: the repair was past its last checkpoint and ran to its end\n");
  if (r.recovered.empty()) {
    fprintf(stderr, "pdxrecover: repaired, but the recovered table was not found\n");
    return;
  }
  if (opt.quiet) {
    printf("%s\n", r.recovered.c_str());
    return;
  }
  const RepairReport &report = r.reports.repair;
  printLines(report.lines(5, r.lost, tableTextOf(table)));
  if (!report.countsKnown() && r.setAside > 0) printf("Records set aside: %ld in %s\n", r.setAside, r.lost.c_str());
  if (!report.memo().empty()) printf("Memo file: %s\n", report.memo().c_str());
  if (!report.val().empty()) {
    printf("Validity checks: %s\n", report.val().c_str());
  } else if (!report.valNotWritten().empty() && report.valNotWritten() != kNoValBeside) {
    // A table that had a validity-check file is told why it has none now.
    printf("Validity checks not written: %s\n", report.valNotWritten().c_str());
  }
  if (!report.index().empty()) printf("Primary index: %s\n", report.index().c_str());
  for (const std::string &path : report.secondaryIndexes()) printf("Secondary index: %s\n", path.c_str());
  for (const std::string &line : report.secondaryIndexesNotWritten())
    printf("Secondary index not written: %s\n", line.c_str());
  if (!report.view().empty()) printf("Table view: %s\n", report.view().c_str());
  if (!report.family().empty()) printf("Family file: %s\n", report.family().c_str());
  if (!page.empty()) printf("Report: %s\n", page.c_str());
  printf("Recovered table: %s\n", r.recovered.c_str());
}

// The local time as the page tells it.
std::string localTimeText(time_t t) {
  const struct tm *local = localtime(&t);
  if (!local) return std::string();
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  return text;
}

// What the report tells of one call.
TableFacts factsOf(const char *table, const Repair &r, const Options &opt, int status, time_t started, double seconds) {
  TableFacts t;
  t.source = table;
  t.result = r.result;
  t.exitStatus = status;
  t.check = opt.check;
  t.keyless = opt.noKey;
  t.error = r.result == PDX_OK ? std::string() : errorOf(table, r);
  t.reports = r.reports;
  t.recovered = r.recovered;
  t.lost = r.lost;
  t.written = r.written;
  t.setAside = r.setAside;
  t.when = localTimeText(started);
  t.seconds = seconds;
  return t;
}

// Writes a report file the user named; a warning when it cannot be.
bool writeNamed(const char *file, const std::string &text, const char *what) {
  std::string why;
  if (report::writeWhole(file, text, true, why)) return true;
  fprintf(stderr, "pdxrecover: the %s cannot be written: %s\n", what, why.c_str());
  return false;
}

// The page beside the recovered table (unless --no-report or a check), named in facts.page. A
// page that cannot be written is warned of; the repair stands.
void writeTablePage(TableFacts &facts, const Options &opt) {
  if (opt.noReport || opt.check || facts.recovered.empty()) return;
  const std::string folder = PdxFolderPathOf(facts.recovered);
  const std::string page = folder + PdxDirSep() + report::kPageName;
  facts.page = page;
  std::string why;
  if (!report::writeWhole(page, report::tablePage(facts, folder), false, why)) {
    facts.page.clear();
    fprintf(stderr, "pdxrecover: warning: the report page cannot be written: %s\n", why.c_str());
  }
}

// The line a child prints last for its parent: tabs and line ends in the texts become blanks.
void tellParent(const char *table, const Repair &r, const TableFacts &facts) {
  std::string error = r.result == PDX_OK ? std::string() : errorOf(table, r);
  for (char &c : error)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  const RepairReport &report = r.reports.repair;
  BatchRun::Extra extra;
  extra.page = facts.page;
  extra.missing = report.countsKnown() && report.announcedKnown() ? (long)report.missing() : -1;
  extra.blocks = report.mapKnown() ? (long)report.mapBlocks() : -1;
  extra.strip = report::mapStrip(report, BatchRun::kStripParts);
  extra.deleted = report.countsKnown() ? (long)report.deletedCount() : -1;
  printf("%s\n", BatchRun::reportLine(r.result, r.written, r.setAside, headerState(r.reports.structure),
                                      r.recovered, error, extra)
                     .c_str());
}

// A check: what a repair would say, and that nothing was written.
void tellCheck(const char *table, const Repair &r, const TableFacts &facts, const Options &opt) {
  if (opt.quiet) {
    printf("%s\n", report::verdictLine(facts).c_str());
    return;
  }
  if (r.result != PDX_OK) {
    const std::string error = errorOf(table, r);
    if (!error.empty()) fprintf(stderr, "pdxrecover: %s\n", error.c_str());
  }
  printLines(r.reports.repair.lines(5, std::string(), tableTextOf(table)));
  printf("%s\n", report::verdictLine(facts).c_str());
  printf("Nothing was written (--check).\n");
}

// What became of a repair in place.
struct InPlace {
  bool done = false;
  std::string folder, backup, why;
  std::vector<std::string> kept;  // files of the source's set that the repair did not write anew
};

// The repaired set, repaired into the staging folder beside the table, takes the source set's
// place; the source's files go into a dated backup folder beside them, with lost/ and the page.
// The staging folder is removed whatever happened.
InPlace putInPlace(const char *table, const std::string &staging, int status, Repair &r, TableFacts &facts) {
  InPlace swap;
  swap.folder = PdxFolderPathOf(table);
  if ((status == 0 || status == kExitRecordsMissing) && !r.recovered.empty() && gInterrupts == 0) {
    const std::string dated = PdxFolderPathOf(r.recovered);
    const std::string name = PdxFileNameOf(r.recovered);
    const std::string datedName = PdxFileNameOf(dated);
    const char kRecovered[] = "Recovered ";
    const std::string date = datedName.compare(0, strlen(kRecovered), kRecovered) == 0
                                 ? datedName.substr(strlen(kRecovered))
                                 : name + " " + placement::dateText(time(nullptr));
    swap.backup = placement::joined(swap.folder, "Backup " + date);
    swap.done = placement::swapIn(swap.folder, {name}, dated, swap.backup, swap.why);
    if (swap.done) {
      for (const std::string &n : placement::setFiles(swap.backup, name))
        if (!host::IsPlainFile(placement::joined(swap.folder, n))) swap.kept.push_back(n);
      r.recovered = placement::joined(swap.folder, name);
      if (!r.lost.empty()) r.lost = placement::joined(placement::joined(swap.backup, "lost"), name);
      if (!facts.page.empty()) facts.page = placement::joined(swap.backup, report::kPageName);
    }
  } else {
    swap.why = "the repair wrote no table";
  }
  host::RemoveTree(staging);
  return swap;
}

void tellInPlace(const Repair &r, const InPlace &swap, const Options &opt) {
  if (!swap.done) {
    fprintf(stderr, "pdxrecover: nothing was put in place, the source's files are as they were: %s\n",
            swap.why.c_str());
    return;
  }
  if (opt.quiet) {
    printf("%s\n", r.recovered.c_str());
    return;
  }
  printLines(r.reports.repair.lines(5, r.lost, tableTextOf(placement::joined(swap.backup, PdxFileNameOf(r.recovered)).c_str())));
  printf("In place: the repaired table's files replace the source's in %s\n", swap.folder.c_str());
  printf("The source's files: %s\n", swap.backup.c_str());
  for (const std::string &n : swap.kept)
    printf("Not written anew, now only in the backup folder: %s\n", n.c_str());
  printf("To undo: pdxrecover --undo \"%s\"\n", swap.backup.c_str());
  printf("Recovered table: %s\n", r.recovered.c_str());
}

// Repairs one table in this process. In report mode (a child of a run over several tables)
// nothing is shown, and the last line printed is the report line. How the structure was found is
// told unless --quiet is given (a child's parent gives it when it shows no line per table). A
// check repairs into a temporary folder of this program's own, removed before it tells.
// Where one repair reads and writes: the table and the output folder as the library takes them
// (by shorter names where the system has them for paths too long), the staging folder of
// --in-place and the temporary folder of --check.
struct Where {
  std::string table, output, staging, checkFolder;
};

// The checks before one repair: the table, its lock files, the output folder. -1 to go on, else
// the exit status, told (to the parent, in report mode).
int prepare(const char *tableNamed, const char *outputNamed, const Options &opt, Where &w) {
  w.table = host::PathForLibrary(tableNamed);
  w.output = outputNamed;
  std::string refused;
  int early = checks::source(w.table, refused);
  std::vector<std::string> lockNotes;
  // In place, the source's files are moved: never while a program may hold them.
  if (early < 0) early = locks::check(w.table, opt.ignoreLocks && !opt.inPlace, refused, lockNotes);
  if (early < 0 && opt.inPlace) {
    w.staging = placement::joined(PdxFolderPathOf(w.table), ".pdxrecover-" + std::to_string(host::ProcessId()));
    w.output = w.staging;
  }
  if (!opt.report)
    for (const std::string &note : lockNotes) fprintf(stderr, "pdxrecover: %s\n", note.c_str());
  if (early < 0 && !opt.check) early = checks::outputFolderFor(w.output, w.table, refused);
  if (early < 0 && opt.check) {
    w.checkFolder = host::MakeTempFolder();
    if (w.checkFolder.empty()) {
      early = kExitCannotWrite;
      refused = "cannot make a temporary folder for the check";
    }
    w.output = w.checkFolder;
  }
  if (early < 0) return -1;
  if (opt.report) {
    const int result = early == kExitCannotOpen    ? PDX_ERR_OPEN
                       : early == kExitInUse       ? kResultInUse
                       : early == kExitPathTooLong ? PDX_ERR_PATH_TOO_LONG
                                                   : PDX_ERR_WRITE;
    printf("%s\n", BatchRun::reportLine(result, -1, -1, -1, "", refused, BatchRun::Extra()).c_str());
  } else {
    fprintf(stderr, "pdxrecover: %s\n", refused.c_str());
  }
  return early;
}

int repairOne(const char *tableNamed, const char *outputNamed, const Options &opt) {
  Where where;
  const int early = prepare(tableNamed, outputNamed, opt, where);
  if (early >= 0) return early;
  const char *table = where.table.c_str();
  const char *outputFolder = where.output.c_str();
  const std::string &checkFolder = where.checkFolder;
  const std::string &staging = where.staging;
  gDisplay.quiet = opt.quiet || opt.report || opt.check;
  gDisplay.terminal = PdxIsTerminal(stdout);
  SetBreakFlag(&gBreak);
  PdxOnInterrupt(&onInterrupt);

  Repair r;
  RepairLog log(opt.logFile);
  gOwnLog = log.own();
  notePartials(outputFolder, table);
  const time_t started = time(nullptr);
  const double startedAt = host::Seconds();
  r.result = FileRecover(table, outputFolder, 0, &onStatus, &onProgress, 0, log.path());
  const time_t ended = time(nullptr);
  const double seconds = host::Seconds() - startedAt;
  finishBar();
  r.reports = log.finish();
  gOwnLog = nullptr;
  const auto tableText = tableTextOf(table);
  if (!opt.quiet && !opt.report) printLines(r.reports.structure.lines(20, tableText));
  if (r.result == PDX_OK) findOutput(table, outputFolder, started, ended, r);
  int status = exitStatusOf(r);
  if (opt.check) {
    // Nothing of the repair is kept: not its files, nor their names.
    host::RemoveTree(checkFolder);
    r.recovered.clear();
    r.lost.clear();
  }
  TableFacts facts = factsOf(table, r, opt, status, started, seconds);
  writeTablePage(facts, opt);
  InPlace swap;
  if (opt.inPlace) {
    swap = putInPlace(table, staging, status, r, facts);
    if (!swap.done && (status == 0 || status == kExitRecordsMissing)) status = worseExitStatus(status, kExitCannotWrite);
  }
  int worst = status;
  if (!opt.report && opt.reportFile &&
      !writeNamed(opt.reportFile, report::tablePage(facts, PdxFolderPathOf(opt.reportFile)), "report"))
    worst = worseExitStatus(worst, kExitCannotWrite);
  if (!opt.report && opt.jsonFile &&
      !writeNamed(opt.jsonFile, report::runJson({report::tableJson(facts)}, status, opt.check), "JSON summary"))
    worst = worseExitStatus(worst, kExitCannotWrite);
  if (opt.report) {
    if (opt.facts) printf("%s\t%s\n", BatchRun::kFactsTag, report::tableJson(facts).c_str());
    tellParent(table, r, facts);
    return status;
  }
  if (opt.check) {
    tellCheck(table, r, facts, opt);
    return worst;
  }
  if (opt.inPlace) {
    if (r.result == PDX_OK) tellInPlace(r, swap, opt);
    else tell(table, r, opt, facts.page);
    return worst;
  }
  tell(table, r, opt, facts.page);
  if (opt.exports.file == nullptr || gInterrupts > 0 || (status != 0 && status != kExitRecordsMissing) ||
      r.recovered.empty())
    return worst;
  const std::string deleted = exists(lostTableOf(r.recovered, "deleted")) ? lostTableOf(r.recovered, "deleted") : "";
  return worseExitStatus(worst, exportRepairs(opt.exports, {{r.recovered, r.lost, deleted}}, true, opt.quiet));
}

int repairMany(const Options &opt) {
  BatchRun::Options batch;
  batch.sources = opt.positional;
  batch.outputFolder = opt.outputFolder ? opt.outputFolder : ".";
  batch.logFile = opt.logFile;
  batch.jobs = opt.jobs ? opt.jobs : std::min(host::ProcessorCount(), kMaxJobs);
  batch.quiet = opt.quiet;
  batch.interrupts = &gInterrupts;
  if (opt.noReport) batch.childOptions.push_back("--no-report");
  if (opt.noKey) batch.childOptions.push_back("--no-key");
  if (opt.check) batch.childOptions.push_back("--check");
  // In place, the source's files are moved: never while a program may hold them.
  if (opt.ignoreLocks && !opt.inPlace) batch.childOptions.push_back("--ignore-locks");
  batch.database = opt.database;
  batch.inPlace = opt.inPlace;
  if (opt.jsonFile) batch.childOptions.push_back("--facts");
  batch.check = opt.check;
  // Every table named, not a folder, must be readable before anything starts.
  for (const std::string &source : opt.positional) {
    std::string refused;
    const int status = host::IsFolder(source) ? -1 : checks::source(source, refused);
    if (status >= 0) {
      fprintf(stderr, "pdxrecover: %s\n", refused.c_str());
      return status;
    }
  }
  gBatch = 1;
  PdxOnInterrupt(&onInterrupt);
  BatchRun run(batch);
  int status = run.run();
  if (opt.reportFile && run.ran() &&
      !writeNamed(opt.reportFile, report::runPage(run.reportRows(), status, opt.check, PdxFolderPathOf(opt.reportFile)),
                  "report"))
    status = worseExitStatus(status, kExitCannotWrite);
  if (opt.jsonFile && run.ran() &&
      !writeNamed(opt.jsonFile, report::runJson(run.factsObjects(), status, opt.check), "JSON summary"))
    status = worseExitStatus(status, kExitCannotWrite);
  if (opt.exports.file == nullptr || gInterrupts > 0) return status;
  std::vector<RepairedTable> repaired;
  for (const std::string &table : run.recoveredTables()) {
    const std::string lost = lostTableOf(table), deleted = lostTableOf(table, "deleted");
    repaired.push_back({table, exists(lost) ? lost : std::string(), exists(deleted) ? deleted : std::string()});
  }
  return worseExitStatus(status, exportRepairs(opt.exports, repaired, false, opt.quiet));
}

// The report files may be no file of a table's set, and --check writes nothing to export.
int checkReportFiles(const Options &opt) {
  if (opt.check && opt.exports.file) {
    fprintf(stderr, "pdxrecover: --check writes nothing to export: --export cannot go with it\n");
    return kExitUsage;
  }
  for (const char *file : {opt.reportFile, opt.jsonFile}) {
    if (!file) continue;
    for (const std::string &table : opt.positional) {
      if (host::IsFolder(table) || !checks::logIsOfTableSet(file, table)) continue;
      fprintf(stderr, "pdxrecover: the report file %s is a file of the table %s, which is never written to\n", file,
              table.c_str());
      return kExitMissingName;
    }
  }
  return -1;
}

// An undo moves the tables put in place: never while lock files beside them are held.
int undoSwap(const char *backup, std::string &message) {
  std::vector<std::string> placed;
  if (placement::placedNames(backup, placed)) {
    const std::string folder = PdxFolderPathOf(backup);
    for (const std::string &name : placed) {
      if (!hasTableName(name)) continue;
      std::vector<std::string> notes;
      const int refused = locks::check(placement::joined(folder, name), false, message, notes);
      if (refused >= 0) return refused;
    }
  }
  return placement::undo(backup, message);
}

// --in-place and --database take what they need, and nothing that would contradict them.
int checkPlacement(const Options &opt) {
  const char *wrong = nullptr;
  if (opt.database && (opt.positional.size() != 1 || !host::IsFolder(opt.positional[0])))
    wrong = "--database takes one folder";
  else if (opt.inPlace && (opt.outputFolder || opt.check || opt.exports.file))
    wrong = "--in-place writes into the table's own folder: it goes with no --out, --check nor --export";
  else if (opt.inPlace && !opt.database && opt.positional.size() != 1)
    wrong = "--in-place takes one table, or one folder with --database";
  else if (opt.inPlace && !opt.database && host::IsFolder(opt.positional[0]))
    wrong = "--in-place takes a folder with --database only";
  if (!wrong) return -1;
  fprintf(stderr, "pdxrecover: %s\n", wrong);
  return kExitUsage;
}

// The template table must be a file that exists; the library takes it through its setting.
int useTemplate(const char *templateTable) {
  if (!templateTable) return -1;
  if (host::FileSize(templateTable) < 0) {
    fprintf(stderr, "pdxrecover: the template table %s does not exist\n", templateTable);
    return kExitMissingName;
  }
  if (!host::IsPlainFile(templateTable)) {
    fprintf(stderr, "pdxrecover: the template table %s is not a file\n", templateTable);
    return kExitMissingName;
  }
  host::SetEnvironment(kTemplateVariable, templateTable);
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args = host::Arguments(argc, argv);
  Options opt;
  int early = parseArgs(args, opt);
  if (early >= 0) return early;
  if (opt.undo) {
    std::string message;
    const int status = undoSwap(opt.undo, message);
    fprintf(status == 0 ? stdout : stderr, "%s%s\n", status == 0 ? "Undone: " : "pdxrecover: ", message.c_str());
    return status;
  }
  // Tables and folders named by paths too long for the library's calls go by shorter names where
  // the system has them (Windows), from the first look at them on.
  for (std::string &path : opt.positional) path = host::PathForLibrary(path);
  early = checkPlacement(opt);
  if (early >= 0) return early;
  early = useTemplate(opt.templateTable);
  if (early >= 0) return early;
  // Keyed tables stay keyed unless --no-key; a child takes its parent's choice.
  if (!opt.report) host::SetEnvironment(kKeyedVariable, opt.noKey ? "0" : "1");
  // Tables keep their own file version unless --version 12; a child takes its parent's choice.
  if (!opt.report) host::SetEnvironment(kKeepVersionVariable, opt.version12 ? "0" : "1");
  // Deleted records are kept in deleted/ unless --no-deleted; a child takes its parent's choice.
  if (!opt.report) host::SetEnvironment(kDeletedVariable, opt.noDeleted ? "0" : "1");
  if (opt.report) gReporting = 1;
  const bool single = isSingleTable(opt);
  if (!opt.report) {
    early = checkReportFiles(opt);
    if (early >= 0) return early;
    if (!opt.check) early = checkExport(opt.exports, single);
    if (early >= 0) return early;
  }
  if (single) {
    const char *outputFolder = opt.positional.size() == 2 ? opt.positional[1].c_str()
                               : opt.outputFolder         ? opt.outputFolder
                                                          : ".";
    if (opt.logFile) {
      early = checks::log(opt.logFile, {opt.positional[0]});
      if (early >= 0) return early;
    }
    return repairOne(opt.positional[0].c_str(), outputFolder, opt);
  }
  return repairMany(opt);
}
