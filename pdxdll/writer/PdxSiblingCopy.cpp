// The copies read through LLFile and write through PdxOpenForWriting, as every output is
// written, so that a link planted under a copy's name is not followed.
#include "PdxSiblingCopy.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LLFile.h"
#include "PdxOutputNames.h"
#include "PdxOutputSet.h"
#include "PdxPathParts.h"
#include "PdxSiblingFile.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

// Carries a table's companion files into the output folder. For each known extension it looks for
// a sibling of the source table and pumps its bytes into a stream under a temporary name. The
// finished copy is then either renamed at once or handed to the output set, which names it later.
// Failures travel back as false plus a reason, and the caller turns that reason into the "not
// written" record.
const size_t kCopyChunk = 256 * 1024;

struct Companion {
  const char *extension;
  const char *kind;  // the word of its Output: record
};
const Companion kCompanions[] = {{".tv", "view"}, {".fam", "family"}};


// The records of a copy that failed.
void logNotCopied(const char *kind, const std::string &target, const std::string &why) {
  // Needed only for copies handed to a set: by the time their naming fails, copyFile has already
  // returned true and its caller can no longer report the loss.
  gLog().ErrorF("copy error: %s: %s", target.c_str(), why.c_str());
  gLog().InfoF("Output: %s not written: %s", kind, why.c_str());
}

// The copy of source as target (named at set's commit when there is a set); false after the
// ERROR record, with nothing left.
bool copyFile(const std::string &source, const std::string &target, const char *folder, PdxOutputSet *set,
              const char *kind, std::string &why) {
  const std::string temporary = PdxTemporaryName(target);
  FILE *out = PdxOpenForWriting(temporary.c_str());
  if (!out) {
    why = PdxSystemErrorText();
    gLog().ErrorF("cannot make %s: %s", target.c_str(), why.c_str());
    return false;
  }
  bool ok = PdxCopyWholeFile(source, out, why);
  if (ok && !PdxFlushFile(out)) ok = false;
  // Closed even after a failed copy, and before any naming, since buffered bytes can still fail to
  // reach the file here.
  if (fclose(out) != 0) ok = false;
  if (ok && set) {
    PdxOutputSet::Named how;
    how.temporary = temporary;
    how.final = target;
    how.optional = true;
    // Runs after copyFile has returned, so target is captured by value; kind may stay a pointer
    // because it refers to a string literal.
    how.lost = [kind, target](const PdxFailure &failure) { logNotCopied(kind, target, failure.reason); };
    set->name(how);
    return true;
  }
  if (ok && !PdxRenameNew(temporary.c_str(), target.c_str())) ok = false;
  if (ok && !PdxFlushFolder(folder)) {
    ok = false;
    // The file already bears its final name here, so removing the temporary one below would not
    // undo it.
    remove(target.c_str());
  }
  if (!ok) {
    // A failed read or write has already set why; a failed flush, close or rename has not.
    if (why.empty()) why = PdxSystemErrorText();
    remove(temporary.c_str());
    gLog().ErrorF("copy error: %s: %s", target.c_str(), why.c_str());
  }
  return ok;
}

}  // namespace

void PdxCopyTableCompanions(const char *sourcePath, const char *folder, PdxOutputSet *set) {
  for (const Companion &c : kCompanions) {
    const std::string source = PdxFindSibling(sourcePath, c.extension);
    if (source.empty()) continue;
    const std::string target = std::string(folder) + PdxFileNameOf(source);
    std::string why;
    if (copyFile(source, target, folder, set, c.kind, why)) {
      gLog().InfoF("Output: %s %s", c.kind, target.c_str());
    } else {
      gLog().InfoF("Output: %s not written: %s", c.kind, why.c_str());
    }
  }
}

bool PdxCopyWholeFile(const std::string &source, FILE *out, std::string &why,
                      const std::function<void(uint8_t *, size_t)> &transform) {
  try {
    LLFile in(source.c_str());
    const uint32_t size = in.GetSize32();
    std::vector<uint8_t> chunk(kCopyChunk);
    // A source of 600000 bytes goes out as pieces of 262144, 262144 and 75712. An empty source
    // skips the loop and counts as copied.
    for (uint32_t at = 0; at < size;) {
      const uint32_t n = (uint32_t)std::min<size_t>(kCopyChunk, size - at);
      if (!in.Read(at, chunk.data(), n)) {
        why = "the source could not be read";
        return false;
      }
      if (transform) transform(chunk.data(), n);
      if (!PdxWriteFile(out, chunk.data(), n)) {
        why = PdxSystemErrorText();
        return false;
      }
      at += n;
    }
    in.Close();
  } catch (...) {
    // An exception from the reader or from allocating the buffer becomes an ordinary failure, so
    // the caller still closes and removes its file.
    why = "the source could not be read";
    return false;
  }
  return true;
}
