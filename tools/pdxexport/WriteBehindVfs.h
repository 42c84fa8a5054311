// An SQLite file system over the system's own whose database files write behind: a write is
// copied and returned at once, and a thread of its own hands the writes to the system's file
// system in their order, up to kBatchBytes at a time, while SQLite makes the next pages. Every
// other call on the file (a read, its size, a lock, a sync, its close) first waits until the
// writes in hand are done, so that SQLite sees the file as if each write had been made at once.
// A write that failed fails the next call on the file.
#pragma once

#include <stddef.h>

namespace pdxexport {

struct WriteBehindVfs {
  static const size_t kBatchBytes = 2u << 20;

  // The file system's name for sqlite3_open_v2, registered on the first call (not as the
  // default); null when SQLite has no file system to build on.
  static const char *name();
};

}  // namespace pdxexport
