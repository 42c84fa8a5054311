// What the fuzz targets share: a private scratch folder (in memory where the system has one),
// the blank header behind a pass's scan window, the stop on a broken promise, and the promises a
// recovered record layout keeps. Whole-file reads and writes are the tests' own (TestSupport.h).
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FuzzInputs.h"
#include "LLFile.h"
#include "PdxField.h"
#include "PdxRecover.h"
#include "TestSupport.h"
#include "logger.h"

namespace pdxfuzz {

// Stops the run with the message: libFuzzer keeps the input as a crash.
[[noreturn]] inline void broken(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "broken promise: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  abort();
}

inline std::string &scratchPath() {
  static std::string folder;
  return folder;
}

// A fresh folder for this process, made at the first call and removed when the process ends
// (after the library's own temporary files, made later, are gone); the library's temporary
// folder goes into it too.
inline const std::string &scratchFolder(const char *target) {
  std::string &folder = scratchPath();
  if (folder.empty()) {
    struct stat st;
    const char *base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/" + target + "_XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) broken("cannot make a scratch folder under %s", base);
    folder = name.data();
    setenv("QUILLANETMP", folder.c_str(), 1);
    atexit([] { pdxtest::removeTree(scratchPath()); });
  }
  return folder;
}

// The source a pass reads beside its scan window: a header of 2048 zero bytes in memory, made
// once; logging goes off with it.
inline LLFile *blankHeader(const char *name) {
  static const uint8_t zeros[2048] = {0};
  gLog().Disable();
  return new LLFile(name, zeros, sizeof zeros);
}

// Pass 2 on the block run that the input's leading geometry g gives, over the rest of the input
// as the scan window (window and n say where it lies). False when the input holds no geometry.
inline bool runPass2(PdxRecover &recover, const uint8_t *data, size_t size, Geometry &g, const uint8_t *&window,
                     uint32_t &n) {
  if (!readGeometry(data, size, g, window, n)) return false;
  recover.setBlockRun(g.runStart + 2048, g.blockSize, (n - g.runStart) / g.blockSize, g.firstNumber);
  recover.processPass2(window, n);
  return true;
}

// A record layout of length L in blocks of blockSize bytes: the fields cover the record exactly,
// in order from its first byte, each at least one byte long, and a record fits in a block.
inline void checkLayout(const PdxFieldList &fields, uint32_t L, uint32_t blockSize) {
  if (L == 0) return;
  if ((uint64_t)L + 6 > blockSize) broken("record length %u does not fit a block of %u bytes", L, blockSize);
  uint64_t at = 6;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].start != at) broken("field %u starts at %u, not at %u", (unsigned)i, fields[i].start, (unsigned)at);
    if (fields[i].len == 0) broken("field %u is empty", (unsigned)i);
    at += fields[i].len;
  }
  if (at != (uint64_t)L + 6) broken("the fields cover %u bytes of a record of %u", (unsigned)(at - 6), L);
}

}  // namespace pdxfuzz
