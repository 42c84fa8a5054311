#include "WriteBehindVfs.h"

#include <sqlite3.h>
#include <string.h>

#include <new>
#include <vector>

#include "pdx_worker.h"

namespace pdxexport {

namespace {

// Writes kept in their order: their bytes end to end, and where each goes.
struct Batch {
  struct Piece {
    sqlite3_int64 offset;
    size_t at;
    int amount;
  };
  std::vector<unsigned char> bytes;
  std::vector<Piece> pieces;
  void clear() {
    bytes.clear();
    pieces.clear();
  }
};

// The writes of one file behind SQLite: filled is kept here, writing is the thread's until it
// is done. The first failed write's code stays in failure_ (the thread's to write, read here
// once it is done) and fails every later call.
class Behind {
 public:
  explicit Behind(sqlite3_file *real) : real_(real) {}
  ~Behind() { worker_.wait(); }

  int write(const void *data, int amount, sqlite3_int64 offset) {
    if (known_ != SQLITE_OK) return known_;
    filled_.pieces.push_back({offset, filled_.bytes.size(), amount});
    filled_.bytes.insert(filled_.bytes.end(), (const unsigned char *)data, (const unsigned char *)data + amount);
    return filled_.bytes.size() >= WriteBehindVfs::kBatchBytes ? handOver() : SQLITE_OK;
  }
  // Waits until every write kept is made; the first failure's code, else SQLITE_OK.
  int drain() {
    if (!filled_.pieces.empty() && handOver() != SQLITE_OK) return known_;
    worker_.wait();
    known_ = failure_;
    return known_;
  }

 private:
  // The writes kept go to the thread once it is done with those before.
  int handOver() {
    worker_.wait();
    known_ = failure_;
    if (known_ != SQLITE_OK) return known_;
    filled_.bytes.swap(writing_.bytes);
    filled_.pieces.swap(writing_.pieces);
    filled_.clear();
    worker_.run(&Behind::writeAll, this);
    return SQLITE_OK;
  }
  static void writeAll(void *context) {
    Behind &b = *static_cast<Behind *>(context);
    for (const Batch::Piece &p : b.writing_.pieces) {
      b.failure_ = b.real_->pMethods->xWrite(b.real_, b.writing_.bytes.data() + p.at, p.amount, p.offset);
      if (b.failure_ != SQLITE_OK) break;
    }
  }

  sqlite3_file *real_;
  Batch filled_, writing_;
  int failure_ = SQLITE_OK, known_ = SQLITE_OK;
  PdxWorker worker_;  // last: ends, waiting for its job, before the rest goes
};

// The file SQLite holds: the system's own after it, and its writes behind (null for a file
// other than a database, whose calls go straight through).
struct File {
  sqlite3_file base;
  sqlite3_file *real;
  Behind *behind;
};

// A File's room, a multiple of 8, so that the system's file after it is aligned.
const size_t kFileRoom = (sizeof(File) + 7) / 8 * 8;

File *fileOf(sqlite3_file *f) { return reinterpret_cast<File *>(f); }

// The system's file, once the writes kept are made; null, with code, when one failed.
sqlite3_file *settled(sqlite3_file *f, int &code) {
  File *file = fileOf(f);
  code = file->behind != nullptr ? file->behind->drain() : SQLITE_OK;
  return code == SQLITE_OK ? file->real : nullptr;
}

int fileClose(sqlite3_file *f) {
  File *file = fileOf(f);
  const int drained = file->behind != nullptr ? file->behind->drain() : SQLITE_OK;
  delete file->behind;
  file->behind = nullptr;
  const int closed = file->real->pMethods != nullptr ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
  return drained != SQLITE_OK ? drained : closed;
}

int fileWrite(sqlite3_file *f, const void *data, int amount, sqlite3_int64 offset) {
  File *file = fileOf(f);
  if (file->behind == nullptr) return file->real->pMethods->xWrite(file->real, data, amount, offset);
  try {
    return file->behind->write(data, amount, offset);
  } catch (const std::bad_alloc &) {
    return SQLITE_NOMEM;
  }
}

// Calls a method of the system's file once the writes in hand are made, or gives their failure.
template <typename Method, typename... Args>
int settledCall(sqlite3_file *f, Method method, Args... args) {
  int code;
  sqlite3_file *real = settled(f, code);
  return real ? (real->pMethods->*method)(real, args...) : code;
}

int fileRead(sqlite3_file *f, void *data, int amount, sqlite3_int64 offset) {
  return settledCall(f, &sqlite3_io_methods::xRead, data, amount, offset);
}

int fileTruncate(sqlite3_file *f, sqlite3_int64 size) { return settledCall(f, &sqlite3_io_methods::xTruncate, size); }

int fileSync(sqlite3_file *f, int flags) { return settledCall(f, &sqlite3_io_methods::xSync, flags); }

int fileSize(sqlite3_file *f, sqlite3_int64 *size) { return settledCall(f, &sqlite3_io_methods::xFileSize, size); }

int fileLock(sqlite3_file *f, int level) { return settledCall(f, &sqlite3_io_methods::xLock, level); }

int fileUnlock(sqlite3_file *f, int level) { return settledCall(f, &sqlite3_io_methods::xUnlock, level); }

int fileReservedLock(sqlite3_file *f, int *out) {
  return settledCall(f, &sqlite3_io_methods::xCheckReservedLock, out);
}

int fileControl(sqlite3_file *f, int op, void *argument) {
  // The size the file will grow to, told before each run of pages written past its end: only a
  // hint, which the system's file system takes to grow the file in chunks of a size set
  // beforehand (none here), and which is answered without waiting for the writes.
  if (op == SQLITE_FCNTL_SIZE_HINT && fileOf(f)->behind != nullptr) return SQLITE_OK;
  return settledCall(f, &sqlite3_io_methods::xFileControl, op, argument);
}

int fileSectorSize(sqlite3_file *f) { return fileOf(f)->real->pMethods->xSectorSize(fileOf(f)->real); }

int fileDevice(sqlite3_file *f) { return fileOf(f)->real->pMethods->xDeviceCharacteristics(fileOf(f)->real); }

// Version 1: no shared memory (no write-ahead log) and no memory map, so that every read goes
// through fileRead.
const sqlite3_io_methods kMethods = {1,           fileClose,        fileRead,    fileWrite,      fileTruncate,
                                     fileSync,    fileSize,         fileLock,    fileUnlock,     fileReservedLock,
                                     fileControl, fileSectorSize,   fileDevice,  nullptr,        nullptr,
                                     nullptr,     nullptr,          nullptr,     nullptr};

sqlite3_vfs *systemVfs = nullptr;

int vfsOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags) {
  File *file = fileOf(f);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kFileRoom);
  file->behind = nullptr;
  const int code = systemVfs->xOpen(systemVfs, name, file->real, flags, outFlags);
  if (code != SQLITE_OK) return code;
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    file->behind = new (std::nothrow) Behind(file->real);
    if (file->behind == nullptr) {
      file->real->pMethods->xClose(file->real);
      return SQLITE_NOMEM;
    }
  }
  file->base.pMethods = &kMethods;
  return SQLITE_OK;
}

}  // namespace

const char *WriteBehindVfs::name() {
  // The system's file system with another open; its other calls are the system's own, and see
  // their own data.
  static sqlite3_vfs vfs;
  static const bool registered = [] {
    systemVfs = sqlite3_vfs_find(nullptr);
    if (systemVfs == nullptr) return false;
    vfs = *systemVfs;
    vfs.pNext = nullptr;
    vfs.zName = "pdx-write-behind";
    vfs.szOsFile = (int)kFileRoom + systemVfs->szOsFile;
    vfs.xOpen = vfsOpen;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  return registered ? vfs.zName : nullptr;
}

}  // namespace pdxexport
