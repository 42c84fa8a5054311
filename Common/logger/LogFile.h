// One log file, written record by record. Each record reaches the system before append returns,
// so that the file is complete up to the last record if the process dies: by default as a write
// of its own; while mapped, as bytes placed in a shared mapping of the file's tail, which costs
// no system call. Mapping needs the file to itself: with another writer at it, records stay
// writes. settle() gives the file exactly its records again.
//
// While mapped, the file reaches past its records up to the end of the mapping: zero bytes,
// at most kViewSize of them, which settle() cuts off. A process that dies while mapped leaves
// them after its last record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pdx_logfile.h"

class LogFile {
 public:
  static const size_t kViewSize = 256 * 1024;

  LogFile() = default;
  ~LogFile() { close(); }
  LogFile(const LogFile &) = delete;
  LogFile &operator=(const LogFile &) = delete;

  // Opens path to append to it, made when missing; false when it cannot be opened.
  bool open(const char *path);
  bool isOpen() const { return handle_ != kPdxNoLogHandle; }
  // Settles and closes the file.
  void close();

  void append(const char *bytes, size_t n);
  // Until settle or close, records go into a shared mapping, when the file can be had alone.
  void map();
  void settle();
  bool isMapped() const { return mapped_; }

  // The file's size counted in records: where the next record goes.
  uint64_t size() const;
  size_t readAt(uint64_t offset, void *bytes, size_t n) const;

 private:
  // Maps the next view, from the record end on; false when that fails.
  bool nextView();
  void unmapView();

  PdxLogHandle handle_ = kPdxNoLogHandle;
  bool mapped_ = false;
  uint64_t end_ = 0;            // while mapped: the end of the records
  char *view_ = nullptr;
  uint64_t viewStart_ = 0;
};
