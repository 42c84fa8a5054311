// Runs one repair through the public interface and finds what it wrote: the dated subfolder in
// the output folder and the table inside it, which keeps the source's file name.
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"
#include "pdxdll.h"

namespace pdxtest {

struct RepairRun {
  int code = 0;
  std::string subfolder;  // empty when none was made
  std::string table;      // empty when the subfolder holds no file of the source's name
  std::vector<std::string> reports;
};

inline std::string baseNameOf(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

inline RepairRun runRepair(const std::string &source, const std::string &outFolder, const char *logFile = nullptr) {
  RepairRun run;
  static const volatile unsigned char noBreak = 0;
  SetBreakFlag(&noBreak);
  Reports::clear();
  run.code = FileRecover(source.c_str(), outFolder.c_str(), 0, &Reports::status, &Reports::progress, 0, logFile);
  run.reports = Reports::all();
  for (const std::string &name : listDir(outFolder)) {
    if (name.compare(0, 10, "Recovered ") == 0 && isDirectory(outFolder + sep() + name)) {
      run.subfolder = outFolder + sep() + name;
      break;
    }
  }
  if (!run.subfolder.empty()) {
    std::string table = run.subfolder + sep() + baseNameOf(source);
    if (fileExists(table)) run.table = table;
  }
  return run;
}

}  // namespace pdxtest
