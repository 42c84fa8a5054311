#include "PdxLeftovers.h"

#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "PdxOutputNames.h"
#include "logger.h"
#include "pdx_process.h"
#include "platform.h"

namespace {

bool endsInSeparator(const std::string &path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

std::string withSeparator(const std::string &folder) {
  return endsInSeparator(folder) ? folder : folder + PDX_DIR_SEP_STR;
}

// Calls take(name, isFolder) for at most limit entries of folder ("." and ".." left out).
template <typename Take>
void listEntries(const std::string &folder, size_t limit, Take take) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  size_t seen = 0;
  do {
    const std::string name(found.cFileName);
    if (name == "." || name == "..") continue;
    take(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (++seen < limit && FindNextFileA(find, &found));
  FindClose(find);
}

// Removes the temporary files of ended processes in folder (which ends in a separator); true
// when the folder held nothing else, so that it may go too.
bool cleanFolder(const std::string &folder, size_t &removed) {
  bool onlyLeftovers = true;
  listEntries(folder, PdxLeftoverLimits::kMaxEntries, [&](const std::string &name, bool isFolder) {
    uint32_t pid = 0;
    if (isFolder || !PdxResultOfTemporary(name, nullptr, &pid) || PdxProcessRunning(pid)) {
      onlyLeftovers = false;
      return;
    }
    const std::string path = folder + name;
    if (DeleteFileA(path.c_str())) {
      ++removed;
      gLog().InfoF("Removed %s, left by a repair that did not finish", path.c_str());
    } else {
      onlyLeftovers = false;
    }
  });
  return onlyLeftovers;
}

typedef std::pair<uint64_t, std::string> DatedName;  // the time in the name, the name

// The dated subfolders of folder, newest first, at most kMaxFolders of them.
std::vector<DatedName> datedFolders(const std::string &folder) {
  std::vector<DatedName> found;
  listEntries(folder, PdxLeftoverLimits::kMaxEntries, [&](const std::string &name, bool isFolder) {
    uint64_t when = 0;
    if (isFolder && PdxDatedFolderTime(name, &when)) found.emplace_back(when, name);
  });
  const size_t keep = std::min(found.size(), PdxLeftoverLimits::kMaxFolders);
  std::partial_sort(found.begin(), found.begin() + (std::ptrdiff_t)keep, found.end(),
                    [](const DatedName &a, const DatedName &b) { return a.first > b.first; });
  found.resize(keep);
  return found;
}

}  // namespace

size_t PdxCleanLeftovers(const char *outputFolder) {
  if (outputFolder == nullptr || *outputFolder == '\0') return 0;
  const std::string out = withSeparator(outputFolder);
  size_t removed = 0;
  SYSTEMTIME now;
  GetLocalTime(&now);
  const uint64_t lastSecond = PdxDatedFolderTime(now) - 1;
  for (const DatedName &dated : datedFolders(out)) {
    const std::string &name = dated.second;
    const std::string folder = out + name + PDX_DIR_SEP_STR;
    const size_t before = removed;
    // lost/ and deleted/ first: a dated subfolder that holds only an emptied lost/ or deleted/
    // is empty once they go.
    for (const char *inner : {"lost", "deleted"}) {
      const std::string sub = folder + inner + PDX_DIR_SEP_STR;
      const size_t beforeSub = removed;
      const DWORD attributes = GetFileAttributesA(sub.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          cleanFolder(sub, removed) && removed > beforeSub)
        RemoveDirectoryA((folder + inner).c_str());
    }
    const bool onlyLeftovers = cleanFolder(folder, removed);
    if (onlyLeftovers && (removed > before || dated.first < lastSecond) && RemoveDirectoryA((out + name).c_str()) &&
        removed == before)
      gLog().InfoF("Removed %s, left empty by a repair that did not finish", (out + name).c_str());
  }
  return removed;
}
