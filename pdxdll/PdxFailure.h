// A failure inside the library, as it travels to where the call returns: the exported code the
// call ends with, what failed, the file it failed on and the system's reason. There it becomes
// the call's code and the log's ERROR record ("outfile write error: <path>: <reason>").
#pragma once

#include <string>

#include "pdxdll.h"

struct PdxFailure {
  int code = PDX_OK;
  std::string what;    // "outfile write error", "outfile rename error", ...
  std::string path;    // the file at fault
  std::string reason;  // the system's words for it

  bool failed() const { return code != PDX_OK; }
  // The text of its ERROR record; empty when nothing failed.
  std::string text() const { return failed() ? what + ": " + path + ": " + reason : std::string(); }
};
