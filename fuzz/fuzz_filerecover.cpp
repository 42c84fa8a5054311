// libFuzzer target: arbitrary bytes as a damaged table, repaired through the exported entry as
// a host would call it, with a log file. Nothing may crash or leave the entry as an exception;
// every call ends with one of the documented result codes.
//
//   fuzz_filerecover fuzz/corpus -max_total_time=60 -rss_limit_mb=2048
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "pdxdll.h"

namespace {

std::string gDir;

void prepare() {
  char tmpl[] = "/tmp/fuzz_filerecover_XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (!dir) abort();
  gDir = dir;
  setenv("QUILLANETMP", gDir.c_str(), 1);
  static const volatile unsigned char noBreak = 0;
  SetBreakFlag(&noBreak);
}

bool documented(int rc) {
  return rc == PDX_OK || rc == PDX_ERR_BLOCK_SIZE || rc == PDX_ERR_OPEN || rc == PDX_ERR_WRITE ||
         rc == PDX_ERR_READ || rc == PDX_ERR_INTERNAL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (gDir.empty()) prepare();
  const std::string source = gDir + "/IN.DB";
  const std::string out = gDir + "/out";
  const std::string log = gDir + "/repair.log";
  FILE *f = fopen(source.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  const int rc = FileRecover(source.c_str(), out.c_str(), 0, nullptr, nullptr, 0, log.c_str());
  if (!documented(rc)) {
    fprintf(stderr, "FileRecover returned %d\n", rc);
    abort();
  }
  const std::string clean = "rm -rf '" + out + "' '" + log + "'";
  if (system(clean.c_str()) != 0) abort();
  return 0;
}
