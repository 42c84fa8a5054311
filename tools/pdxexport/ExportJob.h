// One export as the programs run it: tables into one output, whose name tells its kind. A name
// ending in .sqlite, .sqlite3 or .db3 is an SQLite database (where the build has SQLite); one
// ending in .csv, the CSV file of a single table; any other, a folder (made when missing) that
// gets "<name>.csv" a table. Each file is whole under its name or not there.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace pdxexport {

enum class OutputKind { Sqlite, CsvFile, CsvFolder };

struct ExportRequest {
  std::vector<std::string> tables;
  std::string output;
  unsigned codePage = 0;  // 0: each table's own
  bool force = false;     // an existing output file is replaced
};

struct ExportOutcome {
  bool ok = false;
  std::string error;
  struct Table {
    std::string path;
    uint64_t rows = 0;
    uint64_t unreadValues = 0;
    uint64_t rowsSetAside = 0;
    std::string codePageNote;  // the code page told from the text, empty when the header's or asked for
  };
  std::vector<Table> tables;  // those exported, in order
  uint64_t unreadValues() const;
  uint64_t rowsSetAside() const;
};

// The line that tells a table's code page where it was told from the text
// ("<table>: text read in code page 866, told from the text (...)"), with its end of line; empty
// where the code page is the header's or the one asked for.
std::string codePageLine(const ExportOutcome::Table &table);

bool isSqliteName(const std::string &name);
bool isCsvName(const std::string &name);
OutputKind outputKindOf(const std::string &output, size_t tableCount);
// Whether this build writes SQLite.
bool sqliteBuilt();

// What can be told before any table is read: a database this build cannot write, an existing
// output file without force. Empty when the export may start.
std::string checkOutput(const ExportRequest &request);

// Two of tables that would make tables of one name (SQLite's names, and the file names of
// Windows, are the same in any case), told as an error; empty when there are none.
std::string repeatedName(const std::vector<std::string> &tables);

// Exports every table in turn, once no two would share a name; stops at the first that fails, and then leaves no output file of
// a database, nor the file of the table that failed. notes gets one line a value left blank or a
// row set aside, and may be null.
ExportOutcome runExport(const ExportRequest &request, FILE *notes);

}  // namespace pdxexport
