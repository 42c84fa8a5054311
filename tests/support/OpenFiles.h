// The number of files the test process holds open, for the tests that show a repair leaves none
// open behind it.
#pragma once

namespace pdxtest {

// Open file descriptors of this process, or -1 where the system gives no count a test can trust
// (Windows, and Wine, count handles that the runtime opens and closes on its own).
int openFileCount();

}  // namespace pdxtest
