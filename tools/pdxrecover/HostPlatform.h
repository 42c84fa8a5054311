// What the command-line host needs of its platform beyond the console (pdx_console.h): child
// processes that run this same program, folder listings, the number of processors and a clock.
// One file per platform beside this header (host_posix.cpp, host_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace host {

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
// Once it ended: its exit status; 128 plus the signal's number for a child ended by a signal.
int ChildExitStatus(const ChildProcess *child);
// What the child wrote to its standard output (all of it, once it ended).
const std::string &ChildOutput(const ChildProcess *child);
void FreeChild(ChildProcess *child);
// Passes a Ctrl-C on to every child that runs. Safe inside the interrupt handler.
void InterruptChildren();

// The names of the files (not folders) in folder, in no order; false when it cannot be read.
bool ListFiles(const std::string &folder, std::vector<std::string> &names);
bool IsFolder(const std::string &path);
// True when both names lead to one and the same existing file.
bool SameFile(const std::string &a, const std::string &b);
unsigned ProcessorCount();
// Seconds on a clock that only goes forward.
double Seconds();
// The current second of the wall clock, read as precisely as the library reads it to name its
// dated subfolders (time() can be a few milliseconds behind).
long long WallSecond();

}  // namespace host
