/*
 * Moves the files of repaired tables between folders by renames that never replace anything, each
 * batch taken back in reverse order when one of its moves fails. gather collects one table's files
 * from a dated output folder; swapIn sets the source's files aside in a backup folder and puts the
 * staged ones in their place; undo turns that round. What links swapIn and undo is the list of
 * placed names written into the backup, with no state kept in memory.
 */
#include "Placement.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "HostPlatform.h"
#include "Outcomes.h"
#include "PdxPathParts.h"
#include "ReportPage.h"
#include "TableSet.h"
#include "pdx_console.h"

namespace placement {

// Marks a folder as a backup: undo and placedNames refuse one in which this list cannot be read.
const char kPlacedList[] = "pdxrecover-placed.txt";

namespace {

const char kLost[] = "lost";
const char kRepaired[] = "repaired";

// A move of one name, remembered so that it can be taken back.
struct Move {
  std::string from, to;
};

// Moves each from to its to, in order; on a failure takes back those done, in reverse order.
bool moveAll(const std::vector<Move> &moves, std::string &why) {
  for (size_t i = 0; i < moves.size(); ++i) {
    std::string reason;
    if (host::MoveName(moves[i].from, moves[i].to, reason)) continue;
    why = "cannot move " + moves[i].from + " to " + moves[i].to + ": " + reason;
    // Move i itself failed, so the way back starts at i - 1; when the first move fails there is
    // nothing to take back. The reason of the failure is already in why, so reason can be
    // overwritten here.
    for (size_t j = i; j-- > 0;) host::MoveName(moves[j].to, moves[j].from, reason);
    return false;
  }
  return true;
}

// Takes back a whole batch that moveAll finished, for when a later batch fails; moveAll takes back
// only its own moves.
void takeBack(const std::vector<Move> &moves) {
  std::string reason;
  for (size_t j = moves.size(); j-- > 0;) host::MoveName(moves[j].to, moves[j].from, reason);
}

std::vector<Move> movesOf(const std::string &from, const std::string &to, const std::vector<std::string> &names) {
  std::vector<Move> moves;
  for (const std::string &n : names) moves.push_back({joined(from, n), joined(to, n)});
  return moves;
}

bool writeList(const std::string &file, const std::vector<std::string> &names) {
  FILE *f = fopen(file.c_str(), "wb");
  if (!f) return false;
  for (const std::string &n : names) fprintf(f, "%s\n", n.c_str());
  // Buffered text may reach the disk only at fclose, so its result tells of a full disk that the
  // fprintf calls did not show.
  return fclose(f) == 0;
}

bool readList(const std::string &file, std::vector<std::string> &names) {
  FILE *f = fopen(file.c_str(), "rb");
  if (!f) return false;
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    std::string n = line;
    while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
    // A name only, never a path: the list cannot lead a move out of its folder.
    if (!n.empty() && n.find_first_of("/\\") == std::string::npos && n != "." && n != "..") names.push_back(n);
  }
  fclose(f);
  return true;
}

// Tests only the end of the name, so it knows both the plain page name and the "<table>." form
// that gather gives it.
bool isPage(const std::string &name) {
  const size_t n = strlen(report::kPageName);
  return name.size() >= n && name.compare(name.size() - n, n, report::kPageName) == 0;
}

bool ofAnySet(const std::string &name, const std::vector<std::string> &tables) {
  for (const std::string &t : tables)
    if (isOfTableSet(name, t)) return true;
  return false;
}

}  // namespace

std::string dateText(time_t when) {
  static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const struct tm *local = localtime(&when);
  if (!local) return "0-Jan-00 00.00.00";
  char text[64];
  // For example "5-Mar-24 09.07.03": tm_year 124 gives 2024, less 2000 is 24. The month names do
  // not depend on the locale, and without colons the text can be part of a Windows file name.
  snprintf(text, sizeof text, "%d-%s-%02d %02d.%02d.%02d", local->tm_mday, kMonths[local->tm_mon % 12],
           (local->tm_year + 1900 - 2000) % 100, local->tm_hour, local->tm_min, local->tm_sec);
  return text;
}

std::string joined(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  if (folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + PdxDirSep() + name;
}

std::vector<std::string> setFiles(const std::string &folder, const std::string &tableName) {
  std::vector<std::string> names, set;
  if (!host::ListFiles(folder, names)) return set;
  for (const std::string &n : names)
    if (isOfTableSet(n, tableName)) set.push_back(n);
  std::sort(set.begin(), set.end());
  return set;
}

bool gather(const std::string &dated, const std::string &tableName, const std::string &folder, std::string &why) {
  std::vector<Move> moves = movesOf(dated, folder, setFiles(dated, tableName));
  const std::string lost = joined(joined(dated, kLost), tableName);
  std::string reason;
  // Only when lost/ holds a file of the table's own name is the set there moved, and only then is
  // a lost folder made in the target.
  if (host::IsPlainFile(lost)) {
    const std::string lostFolder = joined(folder, kLost);
    if (!host::IsFolder(lostFolder) && !host::MakeNewFolder(lostFolder, reason)) {
      why = "cannot make the folder " + lostFolder + ": " + reason;
      return false;
    }
    for (const std::string &n : setFiles(joined(dated, kLost), tableName))
      moves.push_back({joined(joined(dated, kLost), n), joined(lostFolder, n)});
  }
  const std::string page = joined(dated, report::kPageName);
  // The page takes the table's name in front, so that the pages of several tables can lie in one
  // folder; under one name the second move would fail, as MoveName does not replace.
  if (host::IsPlainFile(page)) moves.push_back({page, joined(folder, tableName + "." + report::kPageName)});
  if (!moveAll(moves, why)) return false;
  // lost/ goes first, since the dated folder is not empty while it holds it. Either folder stays
  // when something else is still in it.
  host::RemoveEmptyFolder(joined(dated, kLost));
  host::RemoveEmptyFolder(dated);
  return true;
}

bool swapIn(const std::string &folder, const std::vector<std::string> &tables, const std::string &staging,
            std::string &backup, std::string &why) {
  std::string reason;
  const std::string named = backup;
  // Tries the name given, then "name (2)", "name (3)" and so on up to 1000, but only while a
  // folder of that name is what stands in the way. The name that worked is handed back through
  // backup.
  for (unsigned n = 2; !host::MakeNewFolder(backup, reason); ++n) {
    if (!host::IsFolder(backup) || n > 1000) {
      why = "cannot make the backup folder " + backup + ": " + reason;
      return false;
    }
    backup = named + " (" + std::to_string(n) + ")";
  }
  // A file that belongs to the sets of two tables is listed once; a second move of it would fail
  // and undo the whole batch.
  std::vector<std::string> sources;
  for (const std::string &t : tables)
    for (const std::string &n : setFiles(folder, t))
      if (std::find(sources.begin(), sources.end(), n) == sources.end()) sources.push_back(n);
  std::vector<std::string> placed;
  host::ListFiles(staging, placed);
  // Only files of the tables' sets may enter the source's folder; the others, such as report
  // pages, are left for the last batch.
  placed.erase(std::remove_if(placed.begin(), placed.end(),
                              [&](const std::string &n) { return !ofAnySet(n, tables); }),
               placed.end());
  std::sort(placed.begin(), placed.end());
  const std::vector<Move> out = movesOf(folder, backup, sources);
  const std::vector<Move> in = movesOf(staging, folder, placed);
  // Written before the first move, so that a failure here leaves the source's folder untouched and
  // no swap is ever done without the list that undo needs.
  if (!writeList(joined(backup, kPlacedList), placed)) {
    why = "cannot write the list " + joined(backup, kPlacedList);
    host::RemoveTree(backup);
    return false;
  }
  // The source's files must leave first: the repaired ones mostly bear the same names, and
  // MoveName fails on a name that is taken.
  if (!moveAll(out, why)) {
    host::RemoveTree(backup);
    return false;
  }
  if (!moveAll(in, why)) {
    takeBack(out);
    host::RemoveTree(backup);
    return false;
  }
  // The rest of what the repairs wrote (lost/, the report pages) stays with the source's files.
  std::vector<Move> rest;
  if (host::IsFolder(joined(staging, kLost))) rest.push_back({joined(staging, kLost), joined(backup, kLost)});
  std::vector<std::string> left;
  // Listed anew after the repaired files have moved out, so it holds just what remains in staging.
  host::ListFiles(staging, left);
  for (const Move &m : movesOf(staging, backup, left)) rest.push_back(m);
  std::string ignored;
  // The tables are in place by now, so a failure here does not fail the swap: moveAll puts this
  // batch back and staging, no longer empty, stays with it.
  moveAll(rest, ignored);
  host::RemoveEmptyFolder(staging);
  return true;
}

bool placedNames(const std::string &backup, std::vector<std::string> &names) {
  return host::IsFolder(backup) && readList(joined(backup, kPlacedList), names);
}

int undo(const std::string &backup, std::string &message) {
  std::vector<std::string> placed;
  if (!host::IsFolder(backup) || !readList(joined(backup, kPlacedList), placed)) {
    message = backup + " is no backup folder of pdxrecover --in-place (it holds no " + kPlacedList + ")";
    return kExitMissingName;
  }
  // The list holds bare names, so the folder to restore into comes from the backup's own path; the
  // backup must still lie where it was made.
  const std::string folder = PdxFolderPathOf(backup);
  const std::string repaired = joined(backup, kRepaired);
  std::string reason;
  // A folder left by an undo that failed is used again, so undo can be run once more.
  if (!host::IsFolder(repaired) && !host::MakeNewFolder(repaired, reason)) {
    message = "cannot make the folder " + repaired + ": " + reason;
    return kExitCannotWrite;
  }
  std::vector<std::string> present;
  // A repaired file that has been removed since is passed over; a move of it would fail and stop
  // the undo.
  for (const std::string &n : placed)
    if (host::IsPlainFile(joined(folder, n))) present.push_back(n);
  std::vector<std::string> sources;
  // ListFiles gives no folders, so lost/ and repaired/ stay in the backup; the list and the report
  // pages are taken out below, as they never were the source's files.
  host::ListFiles(backup, sources);
  sources.erase(std::remove(sources.begin(), sources.end(), std::string(kPlacedList)), sources.end());
  sources.erase(std::remove_if(sources.begin(), sources.end(), isPage), sources.end());
  const std::vector<Move> out = movesOf(folder, repaired, present);
  const std::vector<Move> in = movesOf(backup, folder, sources);
  // As in swapIn, the names must be free before the other files come in, here the repaired files'
  // names.
  if (!moveAll(out, message)) return kExitCannotWrite;
  if (!moveAll(in, message)) {
    takeBack(out);
    return kExitCannotWrite;
  }
  // Removed only once both batches are done: after a failure the list is still there for another
  // try, and after success a second undo is refused.
  remove(joined(backup, kPlacedList).c_str());
  message = "the source's files are back in " + folder + "; the repaired ones are kept in " + repaired;
  return 0;
}

}  // namespace placement
