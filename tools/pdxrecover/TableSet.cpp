#include "TableSet.h"

#include "PdxPathParts.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

std::string upper(std::string s) {
  for (char &c : s) c = upper(c);
  return s;
}

// The name before its last dot, and the extension after it (empty without a dot).
void split(const std::string &name, std::string &base, std::string &extension) {
  const size_t dot = PdxExtensionAt(name);
  base = upper(name.substr(0, dot));
  extension = dot == std::string::npos ? std::string() : upper(name.substr(dot + 1));
}

bool alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

bool ofTheSet(const std::string &extension) {
  static const char *const kFixed[] = {"DB", "VAL", "MB", "PX", "TV", "FAM"};
  for (const char *e : kFixed)
    if (extension == e) return true;
  // A secondary index: X or Y and two characters (digits, or letters as in composite indexes).
  return extension.size() == 3 && (extension[0] == 'X' || extension[0] == 'Y') && alphanumeric(extension[1]) &&
         alphanumeric(extension[2]);
}

}  // namespace

bool isOfTableSet(const std::string &fileName, const std::string &tableName) {
  std::string base, extension, tableBase, tableExtension;
  split(fileName, base, extension);
  split(tableName, tableBase, tableExtension);
  if (base != tableBase) return false;
  return ofTheSet(extension) || extension == tableExtension;
}
