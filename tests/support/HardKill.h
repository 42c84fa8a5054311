// Ending a test's child process the way a kill from outside does, one file per platform beside
// this header (HardKill_posix.cpp, HardKill_win32.cpp), for the tests of what a dead process
// leaves behind.
#pragma once

namespace pdxtest {

// Ends this process at once: no destructor, no handler, no flush of any buffer of the process.
[[noreturn]] void killHard();

// For EXPECT_EXIT: true when the process ended through killHard.
bool killedHard(int exitStatus);

}  // namespace pdxtest
