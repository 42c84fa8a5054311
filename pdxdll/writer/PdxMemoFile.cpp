// The memo file is found like every file that belongs with the table (PdxSiblingFile). The copy
// reads through LLFile and writes through PdxOpenForWriting, so that a link planted under the
// copy's name is not followed; it is written under its temporary name and renamed when whole.
#include "PdxMemoFile.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "LLFile.h"
#include "PdxCipher.h"
#include "PdxOutputNames.h"
#include "PdxOutputSet.h"
#include "PdxPathParts.h"
#include "PdxSiblingCopy.h"
#include "PdxSiblingFile.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

const char kMemoExtension[] = ".mb";

}  // namespace

std::string PdxFindMemoFile(const char *sourcePath) { return PdxFindSibling(sourcePath, kMemoExtension); }

bool PdxCopyMemoFile(const char *sourcePath, const char *folder, PdxOutputSet *set, const uint32_t *decipherKey) {
  const std::string memo = PdxFindMemoFile(sourcePath);
  if (memo.empty()) return true;
  const std::string target = std::string(folder) + PdxFileNameOf(memo);
  const std::string temporary = PdxTemporaryName(target);
  Logger &log = gLog();

  FILE *out = PdxOpenForWriting(temporary.c_str());
  if (!out) {
    const std::string reason = PdxSystemErrorText();
    log.ErrorF("memo file %s cannot be made, GetLastError() returned %u", target.c_str(), (unsigned)GetLastError());
    log.ErrorF("cannot make %s: %s", target.c_str(), reason.c_str());
    return false;
  }
  // Whole and on the disk under the temporary name first; then the name, and the folder's entry.
  std::string reason;
  // The pieces of the copy start at multiples of 256 bytes, where the cipher's do.
  const uint32_t key = decipherKey ? *decipherKey : 0;
  const auto decipher = [key](uint8_t *bytes, size_t n) { pdx::PdxCipher::decryptMemo(bytes, n, key); };
  const char *failure =
      PdxCopyWholeFile(memo, out, reason, decipherKey ? decipher : std::function<void(uint8_t *, size_t)>())
          ? nullptr
          : "write";
  const char *copied = decipherKey ? "memo file %s copied to %s, deciphered" : "memo file %s copied to %s";
  if (!failure && !PdxFlushFile(out)) failure = "flush";
  if (failure && reason.empty()) reason = PdxSystemErrorText();
  if (fclose(out) != 0 && !failure) failure = "close";
  if (!failure && set) {
    PdxOutputSet::Named how;
    how.temporary = temporary;
    how.final = target;
    how.kind = "memo file";
    how.lost = [memo, target](const PdxFailure &) {
      gLog().ErrorF("memo file %s could not be copied to %s", memo.c_str(), target.c_str());
    };
    set->name(how);
    log.InfoF(copied, memo.c_str(), target.c_str());
    log.InfoF("Output: memo %s", target.c_str());
    return true;
  }
  if (!failure && !PdxRenameNew(temporary.c_str(), target.c_str())) failure = "rename";
  if (!failure && !PdxFlushFolder(folder)) {
    failure = "flush";
    reason = PdxSystemErrorText();
    remove(target.c_str());
  }
  if (failure) {
    if (reason.empty()) reason = PdxSystemErrorText();
    remove(temporary.c_str());
    log.ErrorF("memo file %s could not be copied to %s", memo.c_str(), target.c_str());
    log.ErrorF("memo file %s error: %s: %s", failure, target.c_str(), reason.c_str());
    return false;
  }
  log.InfoF(copied, memo.c_str(), target.c_str());
  log.InfoF("Output: memo %s", target.c_str());
  return true;
}
