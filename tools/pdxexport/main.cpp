// pdxexport: writes the data of Paradox tables to SQLite or CSV.
//
//   pdxexport [--codepage N] [--force] TABLE... OUTPUT
//
// OUTPUT ending in .sqlite, .sqlite3 or .db3 is an SQLite database with one table a Paradox
// table, named after its base name, written in one transaction (where the build has SQLite).
// OUTPUT ending in .csv is the CSV file of a single table; for several tables OUTPUT is a folder
// (made when missing) that gets "<name>.csv" a table. Every file is written under a temporary
// name and renamed when whole; an existing one is replaced only with --force. Texts go from the
// table's code page (or N) to UTF-8. Tables are read through the library's table model and must
// have a header that can be trusted, as every repaired table has.
//
// Exit status: 0 exported; 1 a table or the output failed; 2 usage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "CsvSink.h"
#include "OutputFile.h"
#include "TableExport.h"
#include "pdx_files.h"
#ifdef PDX_EXPORT_SQLITE
#include "SqliteSink.h"
#endif

using namespace pdxexport;

namespace {

int usage(const char *why) {
  if (why != nullptr) fprintf(stderr, "pdxexport: %s\n", why);
  fprintf(stderr,
          "usage: pdxexport [--codepage N] [--force] TABLE... OUTPUT\n"
          "  OUTPUT.sqlite, .sqlite3, .db3: one SQLite database\n"
          "  OUTPUT.csv: the CSV of one table; a folder: one CSV a table\n");
  return 2;
}

bool endsWith(const std::string &s, const char *tail) {
  const size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

bool isSqliteName(const std::string &s) {
  return endsWith(s, ".sqlite") || endsWith(s, ".sqlite3") || endsWith(s, ".db3");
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

std::unique_ptr<ExportSink> makeSink(const Options &o, std::string &error) {
  if (isSqliteName(o.output)) {
#ifdef PDX_EXPORT_SQLITE
    std::unique_ptr<SqliteSink> sink(new SqliteSink(o.output, o.force));
    if (!sink->open()) error = sink->error();
    return std::unique_ptr<ExportSink>(sink.release());
#else
    error = "this build writes CSV only";
    return nullptr;
#endif
  }
  if (o.tables.size() == 1 && endsWith(o.output, ".csv")) return std::unique_ptr<ExportSink>(new CsvSink(o.output, "", o.force));
  // A folder made now, or one that is there already (PdxFlushFolder fails on anything else).
  if (!PdxMakeFolder(o.output.c_str()) && !PdxFlushFolder(o.output.c_str())) {
    error = o.output + ": the folder cannot be made: " + PdxSystemErrorText();
    return nullptr;
  }
  return std::unique_ptr<ExportSink>(new CsvSink("", o.output, o.force));
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (const int status = parse(argc, argv, o)) return status;
  std::string error;
  std::unique_ptr<ExportSink> sink = makeSink(o, error);
  if (sink == nullptr || !error.empty()) {
    fprintf(stderr, "pdxexport: %s\n", error.c_str());
    return 1;
  }
  uint64_t unread = 0;
  for (const std::string &table : o.tables) {
    const TableExportResult r = exportTable(table, o.codePage, *sink, stderr);
    if (!r.ok) {
      fprintf(stderr, "pdxexport: %s\n", r.error.c_str());
      return 1;
    }
    unread += r.unreadValues;
    printf("%s: %llu rows\n", table.c_str(), (unsigned long long)r.rows);
  }
  if (!sink->finish()) {
    fprintf(stderr, "pdxexport: %s\n", sink->error().c_str());
    return 1;
  }
  if (unread > 0) printf("%llu memo, blob or graphic values could not be read, left blank\n", (unsigned long long)unread);
  printf("Written: %s\n", o.output.c_str());
  return 0;
}
