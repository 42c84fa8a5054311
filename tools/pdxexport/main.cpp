// pdxexport: writes the data of Paradox tables to SQLite or CSV.
//
//   pdxexport [--codepage N] [--force] TABLE... OUTPUT
//
// OUTPUT ending in .sqlite, .sqlite3 or .db3 is an SQLite database with one table a Paradox
// table, named after its base name, written in one transaction (where the build has SQLite).
// OUTPUT ending in .csv is the CSV file of a single table; for several tables OUTPUT is a folder
// (made when missing) that gets "<name>.csv" a table. Every file is written under a temporary
// name and renamed when whole; an existing one is replaced only with --force. Texts go from the
// code page they are in (or N) to UTF-8: the header's, unless the text tells another. Tables are
// read through the library's table model and must have a header that can be trusted, as every
// repaired table has.
//
// Exit status: 0 exported; 1 a table or the output failed; 2 usage; 3 exported, but memo, blob or
// graphic values could not be read (left blank).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ExportJob.h"
#include "logger.h"

using namespace pdxexport;

namespace {

// Exported, but memo, blob or graphic values could not be read (they are blank in the export).
const int kExitValuesUnread = 3;

int usage(const char *why) {
  if (why != nullptr) fprintf(stderr, "pdxexport: %s\n", why);
  fprintf(stderr,
          "usage: pdxexport [--codepage N] [--force] TABLE... OUTPUT\n"
          "  OUTPUT.sqlite, .sqlite3, .db3: one SQLite database\n"
          "  OUTPUT.csv: the CSV of one table; a folder: one CSV a table\n");
  return 2;
}

struct Options {
  unsigned codePage = 0;
  bool force = false;
  std::vector<std::string> tables;
  std::string output;
};

// 0 when the arguments are usable, else the exit status.
int parse(int argc, char **argv, Options &o) {
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--force") {
      o.force = true;
    } else if (a == "--codepage") {
      if (i + 1 >= argc) return usage("--codepage needs a number");
      char *end = nullptr;
      const unsigned long n = strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || n == 0 || n > 65535) return usage("--codepage needs a number");
      o.codePage = (unsigned)n;
    } else if (a == "--help" || a == "-h") {
      usage(nullptr);
      exit(0);
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else {
      names.push_back(a);
    }
  }
  if (names.size() < 2) return usage("a table and an output are needed");
  o.output = names.back();
  names.pop_back();
  o.tables = names;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  gLog().Disable();  // the table model's records would go to a temporary log file that no one reads
  Options o;
  if (const int status = parse(argc, argv, o)) return status;
  ExportRequest request;
  request.tables = o.tables;
  request.output = o.output;
  request.codePage = o.codePage;
  request.force = o.force;
  const ExportOutcome outcome = runExport(request, stderr);
  for (const ExportOutcome::Table &t : outcome.tables) {
    fputs(codePageLine(t).c_str(), stdout);
    printf("%s: %llu rows\n", t.path.c_str(), (unsigned long long)t.rows);
    if (t.rowsSetAside > 0)
      printf("%s: %llu rows whose key repeats or is blank written to its _lost table\n", t.path.c_str(),
             (unsigned long long)t.rowsSetAside);
  }
  if (!outcome.ok) {
    fprintf(stderr, "pdxexport: %s\n", outcome.error.c_str());
    return 1;
  }
  printf("Written: %s\n", o.output.c_str());
  // Values that could not be read leave the export incomplete: it says so, and so does the status.
  if (outcome.unreadValues() > 0) {
    printf("%llu memo, blob or graphic values could not be read, left blank\n",
           (unsigned long long)outcome.unreadValues());
    return kExitValuesUnread;
  }
  return 0;
}
