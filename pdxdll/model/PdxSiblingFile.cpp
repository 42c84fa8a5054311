// The sibling is found by listing the source's folder and comparing names without regard to
// case (ASCII letters only, as the engines' file names are).
#include "PdxSiblingFile.h"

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

std::string PdxFindSibling(const char *sourcePath, const char *extension) {
  if (sourcePath == nullptr || extension == nullptr) return std::string();
  const std::string source(sourcePath);
  const size_t cut = source.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : source.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? source : source.substr(cut + 1);
  const size_t dot = name.find_last_of('.');
  const std::string wanted = (dot == std::string::npos ? name : name.substr(0, dot)) + extension;

  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return std::string();
  std::string sibling;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && sameIgnoringCase(found.cFileName, wanted)) {
      sibling = folder + found.cFileName;
      break;
    }
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return sibling;
}
