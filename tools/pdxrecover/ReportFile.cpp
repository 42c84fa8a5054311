/*
 * Saves a text in one step as its readers see it: the bytes go to a temporary name, are flushed
 * and closed, and the file takes its real name last, so a failure before that leaves an older file
 * as it was.
 */
#include "ReportFile.h"

#include <stdio.h>

#include "HostPlatform.h"
#include "PdxOutputNames.h"
#include "PdxPathParts.h"
#include "ReportPage.h"
#include "pdx_files.h"

namespace report {

bool writeWhole(const std::string &path, const std::string &text, bool replace, std::string &why) {
  const std::string temporary = PdxTemporaryName(path);
  remove(temporary.c_str());
  FILE *f = PdxOpenForWriting(temporary.c_str());
  if (!f) {
    why = "cannot make " + temporary + ": " + PdxSystemErrorText();
    return false;
  }
  const char *failure = nullptr;
  std::string reason;
  if (!PdxWriteFile(f, text.data(), text.size())) failure = "cannot write";
  if (!failure && !PdxFlushFile(f)) failure = "cannot flush";
  // Read before fclose, which may change the system's last error.
  if (failure) reason = PdxSystemErrorText();
  // Closed after a failure too, or the handle would leak; the first failure keeps its text.
  if (fclose(f) != 0 && !failure) {
    failure = "cannot close";
    reason = PdxSystemErrorText();
  }
  if (!failure) {
    const bool renamed = replace ? host::ReplaceName(temporary, path) : PdxRenameNew(temporary.c_str(), path.c_str());
    if (!renamed) {
      failure = "cannot give its name to";
      reason = PdxSystemErrorText();
    }
  }
  if (failure) {
    remove(temporary.c_str());
    why = std::string(failure) + " " + path + ": " + reason;
    return false;
  }
  // The folder's entry on the disk too; the file stands whole under its name either way.
  PdxFlushFolder(PdxFolderPathOf(path).c_str());
  return true;
}

}  // namespace report
