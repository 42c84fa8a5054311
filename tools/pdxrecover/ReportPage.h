// The repair report: what one repair found and did, as a page a person reads at a glance
// (repair-report.html: the verdict, a map of the source's blocks, the record accounting, the
// structure and its evidence, the companions and where everything went) and as JSON a script
// reads; and the page of a run over several tables, a row each. Both are built from what the
// repair's log told the host (RepairReport, StructureReport) and from what the host saw; the page
// is one file that needs nothing from outside (inline style, no script: tooltips are SVG titles).
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "RepairLog.h"

// What the host knows of one table's repair (or check).
struct TableFacts {
  std::string source;          // the table as named
  int result = 0;              // the library's result
  int exitStatus = 0;          // this program's exit status for it
  bool check = false;          // --check: nothing was kept of what the repair wrote
  bool keyless = false;        // --no-key
  std::string error;           // why a failed repair failed
  RepairLog::Reports reports;  // what its log told
  std::string recovered, lost; // the tables written, empty when none
  long written = -1, setAside = -1;
  std::string page;            // the page beside the recovered table, empty when none
  std::string when;            // the local time of the repair, "YYYY-MM-DD HH:MM:SS"
  double seconds = 0;
};

namespace report {

const int kSchemaVersion = 1;
extern const char kPageName[];  // "repair-report.html"

// "whole", "partial" (records set aside or missing) or "failed".
const char *verdictWord(const TableFacts &t);
// The verdict in one line, with the exit status.
std::string verdictLine(const TableFacts &t);

// The page of one table, its links relative to the folder the page is written into.
std::string tablePage(const TableFacts &t, const std::string &pageFolder);
// The same facts as one JSON object (one line).
std::string tableJson(const TableFacts &t);
// The JSON document of a run: its exit status and the tables' objects.
std::string runJson(const std::vector<std::string> &tableObjects, int exitStatus, bool check);

// The map in a few letters, one a part of the file, its worst state (see stateLetter); empty
// when no map was told.
std::string mapStrip(const RepairReport &r, size_t parts);

// A row of the page of a run over several tables.
struct RunRow {
  std::string source;
  int exitStatus = -1;     // -1: not started
  std::string meaning;     // what the exit status means
  int header = -1;         // 0 trusted, 1 rebuilt, -1 not known
  long written = -1, setAside = -1, missing = -1, blocks = -1;
  double seconds = 0;
  std::string strip;       // mapStrip
  std::string page;        // the table's page, empty when none
  std::string recovered;
  std::string error;
};
std::string runPage(const std::vector<RunRow> &rows, int exitStatus, bool check, const std::string &pageFolder);

// The relative URL of target from the folder from (both as this program names them); an
// absolute file URL when they share no root.
std::string linkTo(const std::string &target, const std::string &from);

// For the tests: the marks the map of a report draws, each with its first block, its block
// count and state.
struct Mark {
  unsigned first = 0, count = 0;
  std::string state;
};
std::vector<Mark> mapMarks(const RepairReport &r);

}  // namespace report
