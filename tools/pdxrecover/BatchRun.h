// Several tables in one run: each table is repaired by a child process that runs this same
// program on it alone (the library serves one repair at a time in a process), up to a number of
// them at once, and a summary follows, one row per table.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "HostPlatform.h"
#include "ReportPage.h"

class BatchRun {
 public:
  struct Options {
    std::vector<std::string> sources;  // tables, and folders whose .DB files (any case) are tables
    std::string outputFolder = ".";
    // The repairs' logs are appended to it, each whole, as they end. Never a file of a table's
    // set; one that cannot be written is warned of and left out.
    const char *logFile = nullptr;
    unsigned jobs = 1;
    bool quiet = false;  // no line as each table ends (which tells a rebuilt header)
    const volatile sig_atomic_t *interrupts = nullptr;  // Ctrl-C presses so far
    // Options each child takes besides its table (--no-report, --no-key, --check, --facts).
    std::vector<std::string> childOptions;
    bool check = false;  // --check: the repairs keep nothing
    // --database: the one folder's tables, and those of the folders inside it, gathered into one
    // dated folder of the output folder, "Recovered <folder> <date>", laid out as the source:
    // each with its set beside the others in the folder of the same place, lost/ and each table's
    // page (<name>.repair-report.html) beside them. In place, only the folder's own tables.
    bool database = false;
    // --in-place with --database: the gathered set takes the place of the source's, whose files
    // go into "Backup <folder> <date>" beside them, once every table was repaired.
    bool inPlace = false;
  };

  // What a child tells beyond the counts, for the page of the run: its table's page, the records
  // missing (-1 not known), its blocks (-1 not known), its map in a few letters, and the deleted
  // records it kept in deleted/ (-1 not known).
  struct Extra {
    std::string page;
    long missing = -1;
    long blocks = -1;
    std::string strip;
    long deleted = -1;
  };
  static constexpr size_t kStripParts = 120;
  // The tag of the line of a child's facts as JSON (--facts), before its report line.
  static const char kFactsTag[];

  explicit BatchRun(const Options &options);
  ~BatchRun();
  BatchRun(const BatchRun &) = delete;
  BatchRun &operator=(const BatchRun &) = delete;

  // Runs the tables, once the log is found to be no file of theirs and the output folder stands
  // (made with its parents); returns the exit status of the worst result. Once interrupted, no
  // repair starts any more, and those that run end at their next checkpoint (the interrupt
  // handler passes the interrupt on to them).
  int run();

  // For a stop at once, inside the interrupt handler: calls take with each partial file that the
  // running repairs leave (host::EachPartialNow), and with the output folder that removes it.
  static void eachPartialNow(void (*take)(const char *path, const char *outputFolder));

  // After run: the recovered tables of the repairs that ended with a table (exit status 0 or 11),
  // in the order the tables were named.
  std::vector<std::string> recoveredTables() const;

  // The line that a child prints for its table, last on its standard output. header: -1 not
  // known, 0 trusted, 1 rebuilt; error: why a failed repair failed (no tab nor line end in it).
  static std::string reportLine(int result, long written, long lost, int header, const std::string &recovered,
                                const std::string &error, const Extra &extra);

  // After run: whether any table was taken up, the rows of the run's page and the facts of each
  // table (JSON objects, with --facts), in the order the tables were named.
  bool ran() const { return !tables_.empty(); }
  std::vector<report::RunRow> reportRows() const;
  std::vector<std::string> factsObjects() const;

 private:
  struct Table {
    std::string path;
    std::string key;        // the file name in lower case
    bool started = false;
    int exitStatus = -1;    // -1: not ended
    int result = 0;         // the library's result (or kResultInUse), as the child told it
    long written = -1;      // records in the recovered table, -1: none
    long lost = -1;         // records in its lost-and-found table, -1: none
    int header = -1;        // 1: its header was rebuilt, 0: trusted, -1: not known
    double startedAt = 0;
    double seconds = 0;
    std::string outputFolder;  // where a table of a name that others share goes; else empty
    int slot = -1;             // its place among the running repairs a stop at once names
    std::string relative;      // --database: the folder inside the source's that holds it, or empty
    std::string recovered;
    std::string error;
    Extra extra;
    std::string facts;  // its facts as JSON, with --facts
  };

  bool collect();
  void collectTree(const std::string &root, const std::string &relative, unsigned depth);
  static std::vector<std::string> tablesIn(const std::string &folder, bool &readable);
  bool prepareDatabase();
  void gatherTable(Table &t);
  int finishInPlace();
  void separateNamesakes();
  static std::string holderName(const std::string &table);
  bool interrupted() const;
  void start(size_t index);
  void finished(size_t slot);
  void readReport(const std::string &output, Table &t) const;
  void appendLog(size_t index) const;
  void printSummary() const;
  std::string partLog(size_t index) const;

  Options options_;
  std::vector<Table> tables_;
  std::vector<size_t> running_;                  // indexes into tables_
  std::vector<host::ChildProcess *> children_;  // beside running_
  size_t ended_ = 0;
  std::string date_;      // the run's date, as the library dates its subfolders
  std::string database_;  // --database: the folder the tables are gathered into
};
