// The memo file is found like every file that belongs with the table (PdxSiblingFile). The copy
// reads through LLFile and writes through PdxOpenForWriting, so that a link planted under the
// copy's name is not followed.
#include "PdxMemoFile.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "LLFile.h"
#include "PdxSiblingFile.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

const size_t kCopyChunk = 256 * 1024;
const char kMemoExtension[] = ".mb";

}  // namespace

std::string PdxFindMemoFile(const char *sourcePath) { return PdxFindSibling(sourcePath, kMemoExtension); }

bool PdxCopyMemoFile(const char *sourcePath, const char *folder) {
  const std::string memo = PdxFindMemoFile(sourcePath);
  if (memo.empty()) return true;
  const size_t cut = memo.find_last_of("/\\");
  const std::string target = std::string(folder) + memo.substr(cut == std::string::npos ? 0 : cut + 1);
  Logger &log = gLog();

  FILE *out = PdxOpenForWriting(target.c_str());
  if (!out) {
    log.ErrorF("memo file %s cannot be made, GetLastError() returned %u", target.c_str(), (unsigned)GetLastError());
    return false;
  }
  bool ok = true;
  try {
    LLFile in(memo.c_str());
    const uint32_t size = in.GetSize32();
    std::vector<char> chunk(kCopyChunk);
    for (uint32_t at = 0; at < size && ok;) {
      const uint32_t n = (uint32_t)std::min<size_t>(kCopyChunk, size - at);
      ok = in.Read(at, chunk.data(), n) && fwrite(chunk.data(), 1, n, out) == n;
      at += n;
    }
    in.Close();
  } catch (...) {
    ok = false;
  }
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    remove(target.c_str());
    log.ErrorF("memo file %s could not be copied to %s", memo.c_str(), target.c_str());
    return false;
  }
  log.InfoF("memo file %s copied to %s", memo.c_str(), target.c_str());
  return true;
}
