// What the host checks before it calls the library, each failure told with the path at fault and
// the system's reason: the source table, the output folder (made with its parents), and the log
// file, which may be no file of a source table's set.
#pragma once

#include <string>
#include <vector>

namespace checks {

// -1 when the source table can be read, else the exit status, and message says why not.
int source(const std::string &table, std::string &message);
// -1 once the output folder stands (made, with every missing parent, when missing), else the exit
// status, and message says why not.
int outputFolder(const std::string &folder, std::string &message);
// The same for the repair of one table, its length checked first: the longest path the repair
// makes in it (its dated subfolder's lost/ table under its temporary name) must fit the calls of
// the library. One too long is made only where the system gives it a shorter name (its short
// form on Windows, which folder then becomes) and is taken back when that is still too long, so
// that nothing is left of a refusal (status 7).
int outputFolderFor(std::string &folder, const std::string &table, std::string &message);
// Whether the log file is one of the table's set: the same folder (under any name) and base name
// with an extension of the set, or the same file as one of the set through another name.
bool logIsOfTableSet(const std::string &log, const std::string &table);
// -1 when the log is no file of any table's set, else the exit status after telling which on the
// error stream.
int log(const std::string &log, const std::vector<std::string> &tables);
// Whether the log can be appended to; when not, a warning says so, naming the path and reason.
bool logWritable(const std::string &log);

}  // namespace checks
