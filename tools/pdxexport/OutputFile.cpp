/*
 * Builds an output under a temporary name and gives it the target's name last, so that a
 * half-written file does not stand under that name. openOutput checks the target and makes the
 * temporary, the caller fills it, and closeOutput flushes, closes and renames it, or removes it on
 * failure. Reasons for a failure come back as text in error.
 */
#include "OutputFile.h"

#include "pdx_files.h"

namespace pdxexport {

std::string joinPath(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

bool pathExists(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

std::string temporaryName(const std::string &target) { return target + ".part"; }

std::string refusedOutput(const std::string &target, bool force) {
  return !force && pathExists(target) ? target + ": exists (--force replaces it)" : std::string();
}

bool openOutput(const std::string &target, bool force, std::string &temporary, FILE *&file, std::string &error) {
  error = refusedOutput(target, force);
  if (!error.empty()) return false;
  temporary = temporaryName(target);
  remove(temporary.c_str());
  file = PdxOpenForWriting(temporary.c_str());
  if (file == nullptr) {
    error = temporary + ": cannot be made: " + PdxSystemErrorText();
    return false;
  }
  return true;
}

bool closeOutput(FILE *file, const std::string &temporary, const std::string &target, bool force, std::string &error) {
  bool ok = true;
  if (file != nullptr) {
    ok = PdxFlushFile(file);
    if (!ok) error = target + ": cannot be written: " + PdxSystemErrorText();
    // Closed even when the flush failed, so that the handle is not leaked; the flush's error,
    // being the earlier, is kept.
    if (fclose(file) != 0 && ok) {
      ok = false;
      error = target + ": cannot be written";
    }
  }
  // The old file goes only once the new one is flushed and closed: a failed write leaves it in
  // place.
  if (ok && force) remove(target.c_str());
  if (ok && !PdxRenameNew(temporary.c_str(), target.c_str())) {
    ok = false;
    error = target + ": cannot be given its name: " + PdxSystemErrorText();
  }
  if (!ok) remove(temporary.c_str());
  return ok;
}

}  // namespace pdxexport
