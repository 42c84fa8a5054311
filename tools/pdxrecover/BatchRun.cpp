// A child gets the table, the output folder and, for a log, a part file of its own beside the
// log file: two repairs never write one file at the same time, and each repair's records stay
// together when the part is appended to the log as the child ends. Tables of one file name each
// go into a folder of the output folder named after the folder that holds them (db/, db2/; -2,
// -3 after a name taken already), so that they run at once and their dated subfolders differ
// whatever the clock says.
#include "BatchRun.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "HostChecks.h"
#include "Outcomes.h"
#include "PdxPathParts.h"
#include "Placement.h"
#include "pdx_console.h"

namespace {

const char kReportTag[] = "pdxrecover-report";
// Inside the folder of --database, where each table's repair writes before it is gathered.
const char kWorkFolder[] = ".work";
const unsigned kWaitMs = 100;

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

bool isTableName(const std::string &name) {
  const size_t dot = PdxExtensionAt(name);
  return dot != std::string::npos && dot > 0 && lower(name.substr(dot)) == ".db";
}

std::string joined(const std::string &folder, const std::string &name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + PdxDirSep() + name;
}

std::string count(long n) { return n < 0 ? std::string("-") : std::to_string(n); }

// What a stop at once needs of each running repair, in fixed places that the interrupt handler
// reads without a lock: a slot is written before it is marked used.
struct RunningRepair {
  volatile sig_atomic_t used;
  char folder[4096];
  char prefix[1024];
  char suffix[64];
};
const int kRunningSlots = 64;
RunningRepair gRunningRepairs[kRunningSlots];

// The slot taken, or -1 when every slot is taken (more repairs than slots run at once).
int noteRunning(const std::string &folder, const std::string &name, unsigned long pid) {
  int slot = 0;
  while (slot < kRunningSlots && gRunningRepairs[slot].used) ++slot;
  if (slot == kRunningSlots) return -1;
  RunningRepair &r = gRunningRepairs[slot];
  r.used = 0;
  snprintf(r.folder, sizeof r.folder, "%s", folder.c_str());
  snprintf(r.prefix, sizeof r.prefix, "Recovered %s ", name.c_str());
  snprintf(r.suffix, sizeof r.suffix, ".%lu.partial", pid);
  r.used = 1;
  return slot;
}

void (*gTakePartial)(const char *, const char *) = nullptr;
const char *gPartialFolder = nullptr;

void takePartial(const char *path, void *) { gTakePartial(path, gPartialFolder); }

}  // namespace

void BatchRun::eachPartialNow(void (*take)(const char *path, const char *outputFolder)) {
  gTakePartial = take;
  for (RunningRepair &r : gRunningRepairs) {
    if (!r.used) continue;
    gPartialFolder = r.folder;
    host::EachPartialNow(r.folder, r.prefix, r.suffix, &takePartial, nullptr);
  }
}

BatchRun::BatchRun(const Options &options) : options_(options) {
  if (options_.jobs < 1) options_.jobs = 1;
}

BatchRun::~BatchRun() {
  for (host::ChildProcess *c : children_) host::FreeChild(c);
}

const char BatchRun::kFactsTag[] = "pdxrecover-facts";

std::string BatchRun::reportLine(int result, long written, long lost, int header, const std::string &recovered,
                                 const std::string &error, const Extra &extra) {
  return std::string(kReportTag) + "\t" + std::to_string(result) + "\t" + std::to_string(written) + "\t" +
         std::to_string(lost) + "\t" + std::to_string(header) + "\t" + recovered + "\t" + error + "\t" + extra.page +
         "\t" + std::to_string(extra.missing) + "\t" + std::to_string(extra.blocks) + "\t" + extra.strip + "\t" +
         std::to_string(extra.deleted);
}

// The report line, last of the child's output: the result, records written, records set aside,
// the header, the recovered table, the error.
void BatchRun::readReport(const std::string &output, Table &t) const {
  const size_t at = output.rfind(kReportTag);
  if (at == std::string::npos) return;
  std::string line = output.substr(at, output.find('\n', at) - at);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (parts.size() < 7) return;
  t.result = (int)strtol(parts[1].c_str(), nullptr, 10);
  t.written = strtol(parts[2].c_str(), nullptr, 10);
  t.lost = strtol(parts[3].c_str(), nullptr, 10);
  t.header = (int)strtol(parts[4].c_str(), nullptr, 10);
  t.recovered = parts[5];
  t.error = parts[6];
  if (parts.size() >= 11) {
    t.extra.page = parts[7];
    t.extra.missing = strtol(parts[8].c_str(), nullptr, 10);
    t.extra.blocks = strtol(parts[9].c_str(), nullptr, 10);
    t.extra.strip = parts[10];
  }
  if (parts.size() >= 12) t.extra.deleted = strtol(parts[11].c_str(), nullptr, 10);
  // The facts line, before the report line.
  const std::string tag = std::string(kFactsTag) + "\t";
  const size_t facts = output.rfind(tag, at);
  if (facts != std::string::npos && (facts == 0 || output[facts - 1] == '\n')) {
    const size_t from = facts + tag.size();
    size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    t.facts = output.substr(from, end - from);
    if (!t.facts.empty() && t.facts.back() == '\r') t.facts.pop_back();
  }
}

// The tables of a folder (its .DB files, any case), in name order, as paths.
std::vector<std::string> BatchRun::tablesIn(const std::string &folder, bool &readable) {
  std::vector<std::string> names;
  readable = host::ListFiles(folder, names);
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string &n) { return !isTableName(n); }),
              names.end());
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    const std::string la = lower(a), lb = lower(b);
    return la != lb ? la < lb : a < b;
  });
  for (std::string &n : names) n = joined(folder, n);
  return names;
}

// The folders inside a database, to a depth of a few levels; never those this program makes.
void BatchRun::collectTree(const std::string &root, const std::string &relative, unsigned depth) {
  const unsigned kDeepest = 8;
  std::vector<std::string> folders;
  if (depth > kDeepest || !host::ListFolders(relative.empty() ? root : joined(root, relative), folders)) return;
  std::sort(folders.begin(), folders.end());
  for (const std::string &f : folders) {
    if (f.compare(0, 10, "Recovered ") == 0 || f.compare(0, 7, "Backup ") == 0 || f[0] == '.') continue;
    const std::string inner = relative.empty() ? f : joined(relative, f);
    bool readable = true;
    for (const std::string &path : tablesIn(joined(root, inner), readable)) {
      Table t;
      t.path = path;
      t.key = lower(PdxFileNameOf(path));
      t.relative = inner;
      tables_.push_back(t);
    }
    collectTree(root, inner, depth + 1);
  }
}

bool BatchRun::collect() {
  for (const std::string &source : options_.sources) {
    const size_t before = tables_.size();
    std::vector<std::string> names;
    if (host::IsFolder(source)) {
      bool readable = true;
      names = tablesIn(source, readable);
      if (!readable) {
        fprintf(stderr, "pdxrecover: the folder %s cannot be read\n", source.c_str());
        continue;
      }
    } else {
      names.push_back(source);  // a table; a missing one is reported by its repair
    }
    for (const std::string &path : names) {
      Table t;
      t.path = path;
      t.key = lower(PdxFileNameOf(path));
      tables_.push_back(t);
    }
    if (options_.database && !options_.inPlace) collectTree(source, std::string(), 1);
    if (tables_.size() == before && host::IsFolder(source)) fprintf(stderr, "pdxrecover: no table in %s\n", source.c_str());
  }
  return !tables_.empty();
}

bool BatchRun::interrupted() const { return options_.interrupts && *options_.interrupts > 0; }

// The name of the folder that holds a table ("." for the current folder is named as the system
// names it).
std::string BatchRun::holderName(const std::string &table) {
  std::string folder = host::AbsolutePath(table);
  while (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder.pop_back();
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  std::string name = PdxFileNameOf(folder);
  if (name.empty() || name == "." || name == ".." || (name.size() == 2 && name[1] == ':')) name = "table";
  return name;
}

void BatchRun::separateNamesakes() {
  std::vector<std::string> taken;
  for (Table &t : tables_) {
    const size_t namesakes = (size_t)std::count_if(tables_.begin(), tables_.end(),
                                                   [&](const Table &o) { return o.key == t.key; });
    if (namesakes < 2) continue;
    const std::string base = holderName(t.path);
    std::string name = base;
    for (unsigned n = 2; std::find(taken.begin(), taken.end(), lower(name + "/" + t.key)) != taken.end(); ++n)
      name = base + "-" + std::to_string(n);
    taken.push_back(lower(name + "/" + t.key));
    t.outputFolder = joined(options_.outputFolder, name);
  }
}

// The folder the tables go into, made anew: in the output folder, or beside the tables (hidden
// until the swap) in place. A name taken gets " (2)", " (3)", ... at once.
bool BatchRun::prepareDatabase() {
  const std::string source = options_.sources[0];
  date_ = placement::dateText(time(nullptr));
  std::string reason, failed;
  if (options_.inPlace) {
    database_ = placement::joined(source, ".pdxrecover-" + std::to_string(host::ProcessId()));
    if (!host::MakeNewFolder(database_, reason)) {
      fprintf(stderr, "pdxrecover: cannot make the folder %s: %s\n", database_.c_str(), reason.c_str());
      return false;
    }
  } else {
    if (!host::MakeFolders(options_.outputFolder, failed, reason)) {
      fprintf(stderr, "pdxrecover: cannot make the output folder %s: %s\n", options_.outputFolder.c_str(), reason.c_str());
      return false;
    }
    const std::string base = placement::joined(options_.outputFolder, "Recovered " + holderName(placement::joined(source, "x")) + " " + date_);
    database_ = base;
    for (unsigned n = 2; !host::MakeNewFolder(database_, reason); ++n) {
      if (!host::IsFolder(database_) || n > 1000) {
        fprintf(stderr, "pdxrecover: cannot make the folder %s: %s\n", database_.c_str(), reason.c_str());
        return false;
      }
      database_ = base + " (" + std::to_string(n) + ")";
    }
  }
  for (size_t i = 0; i < tables_.size(); ++i)
    tables_[i].outputFolder = placement::joined(placement::joined(database_, kWorkFolder), std::to_string(i + 1));
  return true;
}

// A table repaired into its work folder joins the others.
void BatchRun::gatherTable(Table &t) {
  if ((t.exitStatus != 0 && t.exitStatus != kExitRecordsMissing) || t.recovered.empty()) return;
  const std::string name = PdxFileNameOf(t.recovered);
  const std::string into = t.relative.empty() ? database_ : placement::joined(database_, t.relative);
  std::string why, failed, reason;
  if (!host::MakeFolders(into, failed, reason)) why = "cannot make the folder " + failed + ": " + reason;
  if (!why.empty() || !placement::gather(PdxFolderPathOf(t.recovered), name, into, why)) {
    t.error = why;
    t.exitStatus = worseExitStatus(t.exitStatus, kExitCannotWrite);
    t.recovered.clear();
    return;
  }
  t.recovered = placement::joined(into, name);
  if (!t.extra.page.empty()) t.extra.page = placement::joined(into, name + "." + report::kPageName);
}

// Every table repaired: the swap; else the gathered tables stay, under a name of their own, and
// the source is left as it was. Returns the exit status of a swap that failed, else -1.
int BatchRun::finishInPlace() {
  const std::string source = options_.sources[0];
  const std::string folderName = holderName(placement::joined(source, "x"));
  bool whole = !interrupted();
  std::vector<std::string> names;
  for (const Table &t : tables_) {
    if (t.exitStatus != 0 && t.exitStatus != kExitRecordsMissing) whole = false;
    names.push_back(PdxFileNameOf(t.path));
  }
  std::string why = "not every table was repaired";
  std::string backup = placement::joined(source, "Backup " + folderName + " " + date_);
  if (whole && placement::swapIn(source, names, database_, backup, why)) {
    for (Table &t : tables_) {
      t.recovered = placement::joined(source, PdxFileNameOf(t.recovered));
      if (!t.extra.page.empty()) t.extra.page = placement::joined(backup, PdxFileNameOf(t.extra.page));
    }
    printf("In place: the repaired tables' files replace the source's in %s\n", source.c_str());
    printf("The source's files: %s\n", backup.c_str());
    printf("To undo: pdxrecover --undo \"%s\"\n", backup.c_str());
    fflush(stdout);
    return -1;
  }
  const std::string kept = placement::joined(source, "Recovered " + folderName + " " + date_);
  std::string reason;
  const bool moved = host::MoveName(database_, kept, reason);
  const std::string &where = moved ? kept : database_;
  for (Table &t : tables_)
    if (!t.recovered.empty()) t.recovered = placement::joined(where, PdxFileNameOf(t.recovered));
  fprintf(stderr, "pdxrecover: nothing was put in place, the source's files are as they were (%s); the repaired tables are in %s\n",
          why.c_str(), where.c_str());
  return kExitCannotWrite;
}

std::string BatchRun::partLog(size_t index) const {
  return std::string(options_.logFile) + "." + std::to_string(index + 1) + ".part";
}

void BatchRun::start(size_t index) {
  Table &t = tables_[index];
  std::vector<std::string> args = {"--child"};
  args.insert(args.end(), options_.childOptions.begin(), options_.childOptions.end());
  // A child tells whether the header was rebuilt only for the line that --quiet leaves out.
  if (options_.quiet) args.push_back("--quiet");
  if (options_.logFile) {
    remove(partLog(index).c_str());
    args.push_back("--log");
    args.push_back(partLog(index));
  }
  args.push_back("--");
  args.push_back(t.path);
  args.push_back(t.outputFolder.empty() ? options_.outputFolder : t.outputFolder);
  t.started = true;
  t.startedAt = host::Seconds();
  host::ChildProcess *child = host::StartChild(args);
  if (!child) {
    fprintf(stderr, "pdxrecover: cannot start the repair of %s\n", t.path.c_str());
    t.exitStatus = 8;
    ++ended_;
    return;
  }
  running_.push_back(index);
  children_.push_back(child);
  t.slot = noteRunning(t.outputFolder.empty() ? options_.outputFolder : t.outputFolder, PdxFileNameOf(t.path),
                       host::ChildId(child));
}

void BatchRun::finished(size_t slot) {
  const size_t index = running_[slot];
  host::ChildProcess *child = children_[slot];
  Table &t = tables_[index];
  t.seconds = host::Seconds() - t.startedAt;
  t.exitStatus = host::ChildExitStatus(child);
  if (t.slot >= 0) gRunningRepairs[t.slot].used = 0;
  t.slot = -1;
  readReport(host::ChildOutput(child), t);
  host::FreeChild(child);
  running_.erase(running_.begin() + (long)slot);
  children_.erase(children_.begin() + (long)slot);
  ++ended_;
  if (options_.logFile) appendLog(index);
  if (!database_.empty()) gatherTable(t);
  if (!options_.quiet) {
    // After the time: where the table went, or why it did not.
    const std::string &where = t.recovered.empty() ? t.error : t.recovered;
    const bool rebuilt = t.header == 1 && !t.recovered.empty();
    printf("[%zu/%zu] %s: %s%s (%.2f s)%s%s\n", ended_, tables_.size(), t.path.c_str(),
           meaningForSummary(t.result, t.exitStatus, t.error).c_str(), rebuilt ? ", header rebuilt" : "", t.seconds, where.empty() ? "" : ": ",
           where.c_str());
    fflush(stdout);
  }
}

void BatchRun::appendLog(size_t index) const {
  const std::string part = partLog(index);
  FILE *in = fopen(part.c_str(), "rb");
  if (!in) return;
  FILE *out = fopen(options_.logFile, "ab");
  if (out) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    fclose(out);
  }
  fclose(in);
  remove(part.c_str());
}

std::vector<std::string> BatchRun::recoveredTables() const {
  std::vector<std::string> tables;
  for (const Table &t : tables_)
    if ((t.exitStatus == 0 || t.exitStatus == kExitRecordsMissing) && !t.recovered.empty()) tables.push_back(t.recovered);
  return tables;
}

int BatchRun::run() {
  if (!collect()) {
    fprintf(stderr, "pdxrecover: no table to repair\n");
    return kExitMissingName;
  }
  if (options_.logFile) {
    std::vector<std::string> paths;
    for (const Table &t : tables_) paths.push_back(t.path);
    const int refused = checks::log(options_.logFile, paths);
    if (refused >= 0) return refused;
    if (!checks::logWritable(options_.logFile)) options_.logFile = nullptr;
  }
  // A check writes nothing into the output folder: it is not even made.
  std::string refused;
  // Its length is checked for the longest table name first, so that nothing is made for a run
  // whose repairs could not write into it.
  std::string longest;
  for (const Table &t : tables_)
    if (PdxFileNameOf(t.path).size() > PdxFileNameOf(longest).size()) longest = t.path;
  const int status = options_.check ? -1 : checks::outputFolderFor(options_.outputFolder, longest, refused);
  if (status >= 0) {
    fprintf(stderr, "pdxrecover: %s\n", refused.c_str());
    return status;
  }
  // A check keeps nothing: its tables are not gathered.
  if (options_.database && !options_.check) {
    if (!prepareDatabase()) return kExitCannotWrite;
  } else {
    separateNamesakes();
  }
  for (;;) {
    if (!interrupted()) {
      for (size_t i = 0; i < tables_.size() && running_.size() < options_.jobs; ++i)
        if (!tables_[i].started) start(i);
    }
    if (running_.empty()) {
      break;  // done, or interrupted
    }
    const int slot = host::WaitForChild(children_, kWaitMs);
    if (slot >= 0) finished((size_t)slot);
  }
  if (!database_.empty()) host::RemoveTree(placement::joined(database_, kWorkFolder));
  const int placed = options_.inPlace ? finishInPlace() : -1;
  printSummary();
  int worst = placed < 0 ? 0 : placed;
  for (const Table &t : tables_) worst = worseExitStatus(worst, t.exitStatus < 0 ? kExitCancelled : t.exitStatus);
  return worst;
}

void BatchRun::printSummary() const {
  struct Row {
    std::string table, result, written, lost, deleted, seconds, output;
  };
  std::vector<Row> rows = {{"Table", "Result", "Records", "Lost and found", "Deleted", "Seconds", "Output"}};
  for (const Table &t : tables_) {
    char seconds[32] = "-";
    if (t.exitStatus >= 0) snprintf(seconds, sizeof seconds, "%.2f", t.seconds);
    rows.push_back({t.path, t.exitStatus < 0 ? std::string("not started") : meaningForSummary(t.result, t.exitStatus, t.error),
                    count(t.written), count(t.lost), count(t.extra.deleted), seconds,
                    t.recovered.empty() ? "-" : t.recovered});
  }
  size_t w[6] = {0, 0, 0, 0, 0, 0};
  for (const Row &r : rows) {
    w[0] = std::max(w[0], r.table.size());
    w[1] = std::max(w[1], r.result.size());
    w[2] = std::max(w[2], r.written.size());
    w[3] = std::max(w[3], r.lost.size());
    w[4] = std::max(w[4], r.deleted.size());
    w[5] = std::max(w[5], r.seconds.size());
  }
  // The output path last, as long as it is.
  for (const Row &r : rows) {
    printf("%-*s  %-*s  %*s  %*s  %*s  %*s  %s\n", (int)w[0], r.table.c_str(), (int)w[1], r.result.c_str(),
           (int)w[2], r.written.c_str(), (int)w[3], r.lost.c_str(), (int)w[4], r.deleted.c_str(), (int)w[5],
           r.seconds.c_str(), r.output.c_str());
  }
  fflush(stdout);
}

std::vector<report::RunRow> BatchRun::reportRows() const {
  std::vector<report::RunRow> rows;
  for (const Table &t : tables_) {
    report::RunRow r;
    r.source = t.path;
    r.exitStatus = t.exitStatus;
    r.meaning = t.exitStatus < 0 ? "not started" : meaningForSummary(t.result, t.exitStatus, t.error);
    r.header = t.header;
    r.written = t.written;
    r.setAside = t.lost;
    r.missing = t.extra.missing;
    r.blocks = t.extra.blocks;
    r.seconds = t.seconds;
    r.strip = t.extra.strip;
    r.page = t.extra.page;
    r.recovered = t.recovered;
    r.error = t.error;
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> BatchRun::factsObjects() const {
  std::vector<std::string> objects;
  for (const Table &t : tables_) {
    if (!t.facts.empty()) {
      objects.push_back(t.facts);
      continue;
    }
    // A table whose child told no facts (it never started, or failed before its repair).
    TableFacts f;
    f.source = t.path;
    f.exitStatus = t.exitStatus < 0 ? kExitCancelled : t.exitStatus;
    f.result = t.result;
    f.check = options_.check;
    f.error = t.exitStatus < 0 ? std::string("not started") : t.error;
    f.recovered = t.recovered;
    f.written = t.written;
    f.setAside = t.lost;
    f.seconds = t.seconds;
    objects.push_back(report::tableJson(f));
  }
  return objects;
}
