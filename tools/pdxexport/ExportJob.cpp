/*
 * Runs one export request from its table paths to a finished output. runExport rejects clashing
 * names, has makeSink build the sink that the output's name calls for, passes every table through
 * that one sink in request order, then finishes it. Failures travel as text, an empty string
 * meaning none. runExport does not call checkOutput, so a caller that wants an early refusal calls
 * it first; both paths choose the kind through outputKindOf and so agree on it.
 */
#include "ExportJob.h"

#include <memory>

#include "CsvSink.h"
#include "OutputFile.h"
#include "TableExport.h"
#include "pdx_files.h"
#ifdef PDX_EXPORT_SQLITE
#include "SqliteSink.h"
#endif

namespace pdxexport {

namespace {

// Whether s ends in tail (written in lower case), in any case.
bool endsWith(const std::string &s, const std::string &tail) {
  // The size test must come first: for "a" and ".csv" the unsigned 1 - 4 would wrap, and substr
  // would throw.
  return s.size() >= tail.size() && foldedName(s.substr(s.size() - tail.size())) == tail;
}

std::unique_ptr<ExportSink> makeSink(const ExportRequest &request, std::string &error) {
  switch (outputKindOf(request.output, request.tables.size())) {
    case OutputKind::Sqlite: {
#ifdef PDX_EXPORT_SQLITE
      std::unique_ptr<SqliteSink> sink(new SqliteSink(request.output, request.force));
      // A sink that fails to open is still returned, with error set, so the caller has to test
      // error as well as null.
      if (!sink->open()) error = sink->error();
      return std::unique_ptr<ExportSink>(sink.release());
#else
      error = request.output + ": this build writes CSV only";
      return nullptr;
#endif
    }
    case OutputKind::CsvFile:
      return std::unique_ptr<ExportSink>(new CsvSink(request.output, "", request.force));
    case OutputKind::CsvFolder:
      break;
  }
  // A folder made now, or one that is there already (PdxFlushFolder fails on anything else).
  if (!PdxMakeFolder(request.output.c_str()) && !PdxFlushFolder(request.output.c_str())) {
    error = request.output + ": the folder cannot be made: " + PdxSystemErrorText();
    return nullptr;
  }
  return std::unique_ptr<ExportSink>(new CsvSink("", request.output, request.force));
}

}  // namespace

// Covers the tables that were exported in full; one that failed is not in the list.
uint64_t ExportOutcome::unreadValues() const {
  uint64_t n = 0;
  for (const Table &t : tables) n += t.unreadValues;
  return n;
}

uint64_t ExportOutcome::rowsSetAside() const {
  uint64_t n = 0;
  for (const Table &t : tables) n += t.rowsSetAside;
  return n;
}

std::string codePageLine(const ExportOutcome::Table &table) {
  return table.codePageNote.empty() ? std::string() : table.path + ": text read in " + table.codePageNote + "\n";
}

bool isSqliteName(const std::string &name) {
  return endsWith(name, ".sqlite") || endsWith(name, ".sqlite3") || endsWith(name, ".db3");
}

bool isCsvName(const std::string &name) { return endsWith(name, ".csv"); }

OutputKind outputKindOf(const std::string &output, size_t tableCount) {
  if (isSqliteName(output)) return OutputKind::Sqlite;
  // The count matters: "out.csv" with one table is a file, but with two it is a folder of that
  // name.
  if (tableCount == 1 && isCsvName(output)) return OutputKind::CsvFile;
  return OutputKind::CsvFolder;
}

bool sqliteBuilt() {
#ifdef PDX_EXPORT_SQLITE
  return true;
#else
  return false;
#endif
}

std::string checkOutput(const ExportRequest &request) {
  const OutputKind kind = outputKindOf(request.output, request.tables.size());
  if (kind == OutputKind::Sqlite && !sqliteBuilt()) return request.output + ": this build writes CSV only";
  // A folder passes unchecked here; CsvSink hands force to openOutput for each file as its table
  // begins.
  return kind == OutputKind::CsvFolder ? std::string() : refusedOutput(request.output, request.force);
}

std::string repeatedName(const std::vector<std::string> &tables) {
  for (size_t i = 0; i < tables.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (foldedName(tableBaseName(tables[i])) == foldedName(tableBaseName(tables[j])))
        return tables[j] + " and " + tables[i] + " would both be the table " + tableBaseName(tables[i]) +
               " (names are the same in any case): export them into separate outputs";
    }
  }
  return std::string();
}

ExportOutcome runExport(const ExportRequest &request, FILE *notes) {
  ExportOutcome outcome;
  outcome.error = repeatedName(request.tables);
  if (!outcome.error.empty()) return outcome;
  std::unique_ptr<ExportSink> sink = makeSink(request, outcome.error);
  if (sink == nullptr || !outcome.error.empty()) return outcome;
  for (const std::string &table : request.tables) {
    const TableExportResult r = exportTable(table, request.codePage, *sink, notes);
    if (!r.ok) {
      // Returning here skips finish and destroys the sink, whose destructor in CsvSink removes the
      // unfinished temporary file. CSV files of earlier tables stay, and outcome.tables still
      // lists them.
      outcome.error = r.error;
      return outcome;
    }
    // The values follow the member order of Table; its three counts share one type, so a swap
    // would still compile.
    outcome.tables.push_back({table, r.rows, r.unreadValues, r.rowsSetAside, r.codePageNote});
  }
  if (!sink->finish()) {
    outcome.error = sink->error();
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

}  // namespace pdxexport
