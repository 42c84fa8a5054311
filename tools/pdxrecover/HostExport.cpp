#include "HostExport.h"

#include <stdio.h>

#include "ExportJob.h"
#include "HostPlatform.h"
#include "Outcomes.h"
#include "logger.h"

namespace {

using pdxexport::ExportRequest;

// FILE.csv for one table: the records set aside go to "FILE_lost.csv" beside it, the deleted
// ones to "FILE_deleted.csv".
std::string lostCsvOf(const std::string &file, const char *suffix = "_lost") {
  return file.substr(0, file.size() - 4) + suffix + ".csv";
}

bool singleCsv(const ExportChoice &choice, bool singleTable) {
  return singleTable && pdxexport::isCsvName(choice.file);
}

// The exports to run: one, or for FILE.csv one a table.
std::vector<ExportRequest> requestsOf(const ExportChoice &choice, const std::vector<RepairedTable> &repaired,
                                      bool singleTable) {
  std::vector<ExportRequest> requests;
  ExportRequest base;
  base.codePage = choice.codePage;
  base.force = choice.force;
  if (singleCsv(choice, singleTable)) {
    for (const RepairedTable &r : repaired) {
      base.output = choice.file;
      base.tables = {r.table};
      requests.push_back(base);
      if (!r.lost.empty()) {
        base.output = lostCsvOf(choice.file);
        base.tables = {r.lost};
        requests.push_back(base);
      }
      if (!r.deleted.empty()) {
        base.output = lostCsvOf(choice.file, "_deleted");
        base.tables = {r.deleted};
        requests.push_back(base);
      }
    }
    return requests;
  }
  base.output = choice.file;
  for (const RepairedTable &r : repaired) {
    base.tables.push_back(r.table);
    if (!r.lost.empty()) base.tables.push_back(r.lost);
    if (!r.deleted.empty()) base.tables.push_back(r.deleted);
  }
  requests.push_back(base);
  return requests;
}

}  // namespace

int checkExport(const ExportChoice &choice, bool singleTable) {
  if (choice.file == nullptr) return -1;
  const std::string file = choice.file;
  if (!singleTable && pdxexport::isCsvName(file)) {
    fprintf(stderr, "pdxrecover: --export %s: a CSV file holds one table; for several, name a folder or an "
                    "SQLite database (.sqlite, .sqlite3, .db3)\n", choice.file);
    return kExitUsage;
  }
  ExportRequest request;
  request.output = file;
  request.force = choice.force;
  request.tables.resize(1);
  std::string refused = pdxexport::checkOutput(request);
  // The records set aside and deleted go beside FILE.csv: a file there already is refused now,
  // not after the table's CSV is written.
  if (refused.empty() && singleCsv(choice, singleTable)) {
    request.output = lostCsvOf(file);
    refused = pdxexport::checkOutput(request);
  }
  if (refused.empty() && singleCsv(choice, singleTable)) {
    request.output = lostCsvOf(file, "_deleted");
    refused = pdxexport::checkOutput(request);
  }
  if (refused.empty() && pdxexport::outputKindOf(file, singleTable ? 1 : 2) == pdxexport::OutputKind::CsvFolder &&
      host::FileSize(file) >= 0 && !host::IsFolder(file))
    refused = file + ": not a folder";
  if (refused.empty()) return -1;
  fprintf(stderr, "pdxrecover: --export %s\n", refused.c_str());
  return kExitExportFailed;
}

int exportRepairs(const ExportChoice &choice, const std::vector<RepairedTable> &repaired, bool singleTable,
                  bool quiet) {
  if (choice.file == nullptr) return 0;
  if (repaired.empty()) {
    fprintf(stderr, "pdxrecover: no table was repaired; nothing exported to %s\n", choice.file);
    return kExitExportFailed;
  }
  // The export's own copy of the table model would log to a temporary file that no one reads;
  // the library's log, which the repair wrote, is its own and stays as it is.
  gLog().Disable();
  for (const ExportRequest &request : requestsOf(choice, repaired, singleTable)) {
    const pdxexport::ExportOutcome outcome = pdxexport::runExport(request, stderr);
    if (!outcome.ok) {
      fprintf(stderr, "pdxrecover: the export failed: %s\n", outcome.error.c_str());
      return kExitExportFailed;
    }
    if (quiet) continue;
    for (const pdxexport::ExportOutcome::Table &t : outcome.tables) {
      fputs(pdxexport::codePageLine(t).c_str(), stdout);
      printf("Exported: %llu rows of %s\n", (unsigned long long)t.rows, t.path.c_str());
      if (t.rowsSetAside > 0)
        printf("Exported: %llu of them, whose key repeats or is blank, to its _lost table\n",
               (unsigned long long)t.rowsSetAside);
    }
    if (outcome.unreadValues() > 0)
      printf("Exported: %llu memo, blob or graphic values could not be read, left blank\n",
             (unsigned long long)outcome.unreadValues());
    printf("Export: %s\n", request.output.c_str());
  }
  fflush(stdout);
  return 0;
}
