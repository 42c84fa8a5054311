// What the command-line host needs of its platform beyond the console (pdx_console.h): its
// arguments, child processes that run this same program, folder listings, checks that give the
// system's reason in words, folders made with their parents, the number of processors, a clock,
// the environment, and a log file of its own in the temporary folder.
// One file per platform beside this header (host_posix.cpp, host_win32.cpp).
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

namespace host {

// The program's arguments, argv[0] left out, as the library takes paths. On Windows they come in
// the active code page, which this program's manifest makes UTF-8; where the system does not
// honour it, the wide command line is read instead, and a path whose name does not fit the ANSI
// code page is handed on by its short (8.3) name when it has one.
std::vector<std::string> Arguments(int argc, char **argv);

// A child process running this same program.
struct ChildProcess;

// Starts this program again with args (its name left out). What the child writes to its
// standard output is kept (ChildOutput); its standard input and error lead nowhere. It runs in a
// process group of its own: a Ctrl-C at the terminal reaches only this program, which passes it
// on (InterruptChildren). Null when it cannot be started.
ChildProcess *StartChild(const std::vector<std::string> &args);
// Waits at most ms milliseconds (or less, when an interrupt comes) for one of children to end;
// the index of one that ended, or -1. An ended child is not looked at again.
int WaitForChild(const std::vector<ChildProcess *> &children, unsigned ms);
// Its process identifier.
unsigned long ChildId(const ChildProcess *child);
// Once it ended: its exit status; 128 plus the signal's number for a child ended by a signal.
int ChildExitStatus(const ChildProcess *child);
// What the child wrote to its standard output (all of it, once it ended).
const std::string &ChildOutput(const ChildProcess *child);
void FreeChild(ChildProcess *child);
// Passes a Ctrl-C on to every child that runs. Safe inside the interrupt handler.
void InterruptChildren();

// The names of the files (not folders) in folder, in no order; false when it cannot be read.
bool ListFiles(const std::string &folder, std::vector<std::string> &names);
// The names of the folders in folder (not links to folders), in no order; false when it cannot
// be read.
bool ListFolders(const std::string &folder, std::vector<std::string> &names);
bool IsFolder(const std::string &path);
// True for an existing plain file (not a folder, a device or a pipe).
bool IsPlainFile(const std::string &path);
// The size of a file in bytes, -1 when it cannot be had.
long long FileSize(const std::string &path);
// The file opened for reading at offset (binary), or null.
FILE *OpenAt(const std::string &path, long long offset);
// Whether path is a plain file this program can open for reading; else false with the system's
// reason in words, first letter small ("no such file or directory", "permission denied", "is a
// folder", ...).
bool CheckReadable(const std::string &path, std::string &reason);
// Whether path can be opened for appending (it is made, empty, when missing); else false with the
// system's reason.
bool CheckAppendable(const std::string &path, std::string &reason);
// Makes folder and every missing folder above it; else false with the part at fault and the
// reason ("not a folder" when a part is a file, the system's reason otherwise).
// The folders it made, when made is given, in the order made (RemoveMadeFolders takes them back).
// On Windows a path of any length is made (through the "\\?\" form of the wide calls).
bool MakeFolders(const std::string &folder, std::string &failed, std::string &reason,
                 std::vector<std::string> *made = nullptr);
void RemoveMadeFolders(const std::vector<std::string> &made);
// The most characters of a path the library's calls take (259 on Windows, 4095 on Linux).
size_t PathLimit();
// A name of an existing file or folder that the library's calls take when the path is longer
// than PathLimit: its short (8.3) form on Windows, where the volume keeps short names; else the
// path itself.
std::string PathForLibrary(const std::string &path);
// Whether PathForLibrary can give a shorter name at all (Windows).
bool HasShortNames();
// True when both names lead to one and the same existing file.
bool SameFile(const std::string &a, const std::string &b);
unsigned ProcessorCount();
// This process's identifier.
unsigned long ProcessId();

// Whether a program holds a lock file: Held (open in a program, or a range of it locked: detail
// says which where it can), Free (no program of this machine holds it, and none of another
// could without this one seeing it), Unknown (it cannot be told: detail says why).
enum class LockState { Held, Free, Unknown };
LockState LockFileState(const std::string &path, std::string &detail);
// Seconds on a clock that only goes forward.
double Seconds();

// The path made absolute (from the current folder), as the system names it; "." and ".."
// parts are left to the caller. The path itself when that fails.
std::string AbsolutePath(const std::string &path);
// Gives the file at from the name to, replacing a file of that name in one step; both lie in one
// folder. False, with the system's last error set, when it fails.
bool ReplaceName(const std::string &from, const std::string &to);
// Gives the file or folder at from the name to, on the same volume, never replacing anything of
// that name; false with the system's reason when it fails.
bool MoveName(const std::string &from, const std::string &to, std::string &reason);
// Makes one folder, failing when anything of that name exists; false with the system's reason.
bool MakeNewFolder(const std::string &folder, std::string &reason);
// Removes an empty folder; false when it is not empty or cannot be removed.
bool RemoveEmptyFolder(const std::string &folder);
// A new, empty folder of this program's own in the user's temporary folder, that only the user
// can use, or "" when none can be made; RemoveTree removes it with everything in it (never
// following a link). A check (--check) repairs into one and removes it.
std::string MakeTempFolder();
void RemoveTree(const std::string &folder);

// For a stop at once: calls take with the path of each partial file that a repair of this
// process leaves, a "." name ending in suffix (".<pid>.partial"; the empty mark of a folder left
// out) in a folder of folder whose name begins with prefix ("Recovered <name> ") or in its lost/.
// No memory is taken: safe inside the interrupt handler.
void EachPartialNow(const char *folder, const char *prefix, const char *suffix,
                    void (*take)(const char *path, void *context), void *context);

// The code page of the terminal's text: on Windows the console's output code page (the active
// code page when the output is no console), on Linux that of the environment's locale's
// character set (65001 for UTF-8, and for the C locale's ASCII; 28591 to 28599 for ISO-8859-1 to
// -9, 20866 KOI8-R, 21866 KOI8-U, the number of CPnnnn; 65001 for any other).
unsigned TerminalCodePage();
// Text of code page from in code page to, a character that to cannot show as '?'.
std::string ConvertText(const std::string &text, unsigned from, unsigned to);

// Sets an environment variable of this process, which the libraries it calls and the children
// it starts see.
void SetEnvironment(const char *name, const char *value);

// A new, empty log file of this program's own in the user's temporary folder, that only the user
// can read, and that no other run removes while this one holds it.
struct TempLog;
// Null when none can be made.
TempLog *MakeTempLog();
const char *TempLogPath(const TempLog *log);
// Removes the file (whoever wrote to it must have closed it) and frees the log.
void RemoveTempLog(TempLog *log);
// Removes the file at once if the system lets it while others hold it open, the log staying
// allocated; safe inside the interrupt handler. Where it cannot, the file is left to the next
// run, which removes the files that runs stopped at once left behind.
void RemoveTempLogNow(const TempLog *log);

}  // namespace host
