// What --export asks for: the tables a repair wrote, the recovered table and its lost-and-found
// table, exported into one file or folder as pdxexport writes them (its kind told by its name).
// For one table, FILE.csv takes the recovered table, "FILE_lost.csv" beside it the records set
// aside and "FILE_deleted.csv" the deleted ones; for several tables FILE must be an SQLite
// database or a folder.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct ExportChoice {
  const char *file = nullptr;  // none: no export
  unsigned codePage = 0;       // 0: each table's own
  bool force = false;          // an existing export file is replaced
};

// A recovered table, its lost-and-found table and its table of deleted records (each empty
// when none).
struct RepairedTable {
  std::string table;
  std::string lost;
  std::string deleted;
};

// Before any repair, what can be told already: a CSV file for several tables, a database this
// build cannot write, an existing file without force, a file where a folder is wanted. -1 to go
// on, else the exit status, once told on the error stream.
int checkExport(const ExportChoice &choice, bool singleTable);

// Exports the tables; 0, or kExitExportFailed once told why. Unless quiet, tells the rows of each
// table and the file written.
int exportRepairs(const ExportChoice &choice, const std::vector<RepairedTable> &repaired, bool singleTable,
                  bool quiet);
