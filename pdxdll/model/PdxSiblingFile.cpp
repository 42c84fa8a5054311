// The sibling is found by listing the source's folder and comparing names without regard to
// case (ASCII letters only, as the engines' file names are).
#include "PdxSiblingFile.h"

#include <algorithm>

#include "PdxPathParts.h"
#include "pdx_files.h"
#include "platform.h"

namespace {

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

namespace {

// The source's folder (with its separator) and its base name (without its extension).
void splitSource(const char *sourcePath, std::string &folder, std::string &base) {
  const std::string source(sourcePath);
  folder = PdxFolderOf(source);
  const std::string name = PdxFileNameOf(source);
  const size_t dot = PdxExtensionAt(name);
  base = dot == std::string::npos ? name : name.substr(0, dot);
}

// Calls take(name) for every file of folder, in the listing's order, until it returns true.
template <typename Take>
void listFolder(const std::string &folder, Take take) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && take(std::string(found.cFileName))) break;
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

}  // namespace

std::string PdxFindSibling(const char *sourcePath, const char *extension) {
  if (sourcePath == nullptr || extension == nullptr) return std::string();
  std::string folder, base;
  splitSource(sourcePath, folder, base);
  const std::string wanted = base + extension;
  std::string sibling;
  listFolder(folder, [&](const std::string &name) {
    if (!sameIgnoringCase(name, wanted)) return false;
    sibling = folder + name;
    return true;
  });
  return sibling;
}

std::vector<std::string> PdxFindSiblings(const char *sourcePath, const char *extensionStart, size_t more) {
  std::vector<std::string> out;
  if (sourcePath == nullptr || extensionStart == nullptr) return out;
  std::string folder, base;
  splitSource(sourcePath, folder, base);
  const std::string stem = base + extensionStart;
  listFolder(folder, [&](const std::string &name) {
    if (name.size() == stem.size() + more && sameIgnoringCase(name.substr(0, stem.size()), stem)) {
      out.push_back(folder + name);
    }
    return false;
  });
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The extensions of a table's set, with their dot, in lower case; ".x" and ".y" take two more
// characters of any kind.
const char *const kSetExtensions[] = {".db", ".val", ".mb", ".px", ".tv", ".fam"};

bool isSetExtension(const std::string &ext) {
  for (const char *e : kSetExtensions)
    if (sameIgnoringCase(ext, e)) return true;
  return ext.size() == 4 && (sameIgnoringCase(ext.substr(0, 2), ".x") || sameIgnoringCase(ext.substr(0, 2), ".y"));
}

// The name is the base name with an extension of the set.
bool isSetName(const std::string &name, const std::string &base) {
  const size_t dot = PdxExtensionAt(name);
  return dot != std::string::npos && sameIgnoringCase(name.substr(0, dot), base) && isSetExtension(name.substr(dot));
}

bool sameFolder(const std::string &a, const std::string &b) {
  return PdxSameFile(a.empty() ? "." : a.c_str(), b.empty() ? "." : b.c_str());
}

}  // namespace

bool PdxIsOfTableSet(const char *candidate, const char *sourcePath) {
  if (candidate == nullptr || sourcePath == nullptr || *candidate == '\0' || *sourcePath == '\0') return false;
  if (PdxSameFile(candidate, sourcePath)) return true;
  std::string sourceFolder, base, candidateFolder, candidateBase;
  splitSource(sourcePath, sourceFolder, base);
  splitSource(candidate, candidateFolder, candidateBase);
  const std::string name = std::string(candidate).substr(candidateFolder.size());
  if (isSetName(name, base) && sameFolder(candidateFolder, sourceFolder)) return true;
  // Another name of one of the set's files.
  bool linked = false;
  listFolder(sourceFolder, [&](const std::string &sibling) {
    linked = isSetName(sibling, base) && PdxSameFile(candidate, (sourceFolder + sibling).c_str());
    return linked;
  });
  return linked;
}
