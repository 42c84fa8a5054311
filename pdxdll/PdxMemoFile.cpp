// The memo file is found by listing the source's folder and comparing names without regard to
// case, as a table engine on a case-blind file system would find it. The copy reads through
// LLFile and writes through PdxOpenForWriting, so that a link planted under the copy's name is
// not followed.
#include "PdxMemoFile.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "LLFile.h"
#include "logger.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

const size_t kCopyChunk = 256 * 1024;
const char kMemoExtension[] = ".mb";

// Folds only the letters A to Z, independent of locale, so bytes above 0x7F must match exactly.
bool sameIgnoringCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Gives the path of the first matching file in the listing, or an empty string when the source is
// null, the folder cannot be listed or nothing matches. For "data\Orders.db" it looks in "data\"
// for "Orders.mb".
std::string PdxFindMemoFile(const char *sourcePath) {
  if (sourcePath == nullptr) return std::string();
  const std::string source(sourcePath);
  const size_t cut = source.find_last_of("/\\");
  // The separator stays on the folder, so names can be appended directly; a bare file name gives
  // an empty folder, which searches the current directory.
  const std::string folder = cut == std::string::npos ? std::string() : source.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? source : source.substr(cut + 1);
  const size_t dot = name.find_last_of('.');
  const std::string wanted = (dot == std::string::npos ? name : name.substr(0, dot)) + kMemoExtension;

  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return std::string();
  std::string memo;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && sameIgnoringCase(found.cFileName, wanted)) {
      // Takes the spelling found on disk, not the wanted one, so the copy keeps the memo file's
      // own case.
      memo = folder + found.cFileName;
      break;
    }
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return memo;
}

// A source without a memo file counts as success. The folder must end in a separator, because the
// file name is appended to it as is.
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
      // The last piece is shorter: 600000 bytes go as 262144, 262144 and 75712.
      const uint32_t n = (uint32_t)std::min<size_t>(kCopyChunk, size - at);
      ok = in.Read(at, chunk.data(), n) && fwrite(chunk.data(), 1, n, out) == n;
      at += n;
    }
    in.Close();
  } catch (...) {
    // An exception must not leave here, or the output stream would stay open and the partial copy
    // would remain.
    ok = false;
  }
  // Closing flushes buffered bytes, so a full disk may show only now; it also precedes the
  // removal, since Windows may refuse to delete an open file.
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    remove(target.c_str());
    log.ErrorF("memo file %s could not be copied to %s", memo.c_str(), target.c_str());
    return false;
  }
  log.InfoF("memo file %s copied to %s", memo.c_str(), target.c_str());
  return true;
}
