// Where the files of repaired tables go beyond the dated subfolders that the library makes: a
// whole folder's tables gathered into one folder of the source's layout (--database), and a
// repaired set put in the place of its source (--in-place), the source's files moved into a
// dated backup folder beside it first, with the list of the files put in place, so that the
// swap can be undone (--undo). Every move is a rename on one volume, and a swap is all or
// nothing: when a move fails, the files moved so far go back.
#pragma once

#include <time.h>

#include <string>
#include <vector>

namespace placement {

// The list of the files put in place, kept in the backup folder.
extern const char kPlacedList[];  // "pdxrecover-placed.txt"

// "<d>-<Mon>-<yy> <hh>.<mm>.<ss>" of the local time, as the library dates its subfolders.
std::string dateText(time_t when);
std::string joined(const std::string &folder, const std::string &name);

// The names of the files directly in folder that are of the set of the table tableName.
std::vector<std::string> setFiles(const std::string &folder, const std::string &tableName);

// Takes what one repair wrote out of its dated folder into folder: the table's set, lost/<name>
// into folder/lost/, the report page as <name>.repair-report.html; the dated folder is removed
// once empty. False with why when a move fails.
bool gather(const std::string &dated, const std::string &tableName, const std::string &folder, std::string &why);

// The swap of --in-place: the sets of the tables (file names) in folder go into backup (made
// anew; " (2)", " (3)", ... after it when the name is taken, backup then naming the one made), then every file directly in staging goes into folder; what else staging holds (lost/,
// report pages) goes into backup, and staging is removed. All or nothing; false with why.
bool swapIn(const std::string &folder, const std::vector<std::string> &tables, const std::string &staging,
            std::string &backup, std::string &why);

// Undoes a swap: the files it put in place go into backup/repaired/, and the source's files
// back into the folder that holds backup. Returns the exit status (0, or 5 with why).
int undo(const std::string &backup, std::string &message);
// The files a swap put in place, as its backup folder lists them; false for no backup folder.
bool placedNames(const std::string &backup, std::vector<std::string> &names);

}  // namespace placement
