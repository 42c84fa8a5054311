// libFuzzer target: arbitrary bytes as a damaged table. The manager analyses them (passes 1 to
// 3) and the writer writes the recovered table into a scratch folder. Nothing may crash, read
// or write outside a buffer, hang or leak; the file layer's int codes are the one exception a
// repair may raise (the driver turns them into a result code).
//
//   fuzz_repair fuzz/corpus -max_total_time=60 -rss_limit_mb=2048
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "PdxPDataManager.h"
#include "logger.h"

namespace {

std::string gDir;

void PDXDLL_CALL noStatus(const char *, int) {}
void PDXDLL_CALL noProgress(const char *, int, int) {}

void prepare() {
  char tmpl[] = "/tmp/fuzz_repair_XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (!dir) abort();
  gDir = dir;
  // The logger's temporary space goes into the scratch folder too; every record is off.
  setenv("QUILLANETMP", gDir.c_str(), 1);
  gLog().Disable();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (gDir.empty()) prepare();
  const std::string source = gDir + "/IN.DB";
  const std::string output = gDir + "/OUT.DB";
  FILE *f = fopen(source.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  try {
    PdxPDataManager manager(source.c_str(), noStatus, noProgress);
    if (manager.errorCode() == 0) manager.writeRAW(output.c_str());
  } catch (int) {
  }
  unlink(output.c_str());
  return 0;
}
