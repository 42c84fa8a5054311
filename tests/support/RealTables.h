// The real tables shipped with the project (fixtures/real, read-only) as test cases: their
// manifest, and copies of a table with its sibling files in a scratch folder.
#pragma once

#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace pdxtest {

struct RealTable {
  std::string localPath;  // relative to the fixtures folder, with '/'
  std::vector<std::string> siblings;  // file names beside it (.VAL, .PX, .MB)
  int pxlibRecords = -1;  // records pxlib reads from the original
  bool headerValid = false;  // the manifest says its header is trusted
  int fileType = -1;         // 0 for a keyed table
  std::string notes;
  std::string testName;   // the path in letters and digits only
  std::string folder;     // the fixtures folder it is from; empty for fixturesDir()
};

inline std::vector<std::string> splitOn(const std::string &s, char sepChar) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t cut = s.find(sepChar, start);
    out.push_back(s.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return out;
}

inline std::string fixturePath(const std::string &relative) {
  std::string p = fixturesDir() + "/" + relative;
  for (char &c : p)
    if (c == '/') c = sep();
  return p;
}

// The file at relative (with '/') inside the fixtures folder folder, or fixturesDir() when empty.
inline std::string fixturePathIn(const std::string &folder, const std::string &relative) {
  if (folder.empty()) return fixturePath(relative);
  std::string p = folder + "/" + relative;
  for (char &c : p)
    if (c == '/') c = sep();
  return p;
}

// The second set of real tables, beside the first ("real-more" next to it), or empty.
inline std::string moreFixturesDir() {
  if (fixturesDir().empty()) return std::string();
  const std::string more = fixturesDir() + "/../real-more";
  return fileExists(fixturePathIn(more, "MANIFEST.tsv")) ? more : std::string();
}

// An empty list when the manifest cannot be read; the tests check for that. The tables of
// folder, or of fixturesDir() when it is empty.
inline std::vector<RealTable> loadRealTables(const std::string &folder = std::string()) {
  std::vector<RealTable> out;
  std::string text = readText(fixturePathIn(folder, "MANIFEST.tsv"));
  std::vector<std::string> lines = splitOn(text, '\n');
  if (lines.empty()) return out;
  std::vector<std::string> head = splitOn(lines[0], '\t');
  auto column = [&](const char *name) -> int {
    for (size_t i = 0; i < head.size(); ++i)
      if (head[i] == name) return (int)i;
    return -1;
  };
  const int cPath = column("local_path"), cSiblings = column("siblings"), cRecords = column("pxlib_records"),
            cNotes = column("notes"), cValid = column("header_valid"), cType = column("fileType");
  if (cPath < 0) return out;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cols = splitOn(lines[i], '\t');
    if ((int)cols.size() <= cPath || cols[(size_t)cPath].empty()) continue;
    RealTable t;
    t.folder = folder;
    t.localPath = cols[(size_t)cPath];
    if (cSiblings >= 0 && (int)cols.size() > cSiblings && !cols[(size_t)cSiblings].empty())
      for (const std::string &s : splitOn(cols[(size_t)cSiblings], ';')) t.siblings.push_back(s.substr(0, s.find('(')));
    if (cRecords >= 0 && (int)cols.size() > cRecords) t.pxlibRecords = atoi(cols[(size_t)cRecords].c_str());
    if (cNotes >= 0 && (int)cols.size() > cNotes) t.notes = cols[(size_t)cNotes];
    if (cValid >= 0 && (int)cols.size() > cValid) t.headerValid = cols[(size_t)cValid] == "yes";
    if (cType >= 0 && (int)cols.size() > cType && !cols[(size_t)cType].empty()) t.fileType = atoi(cols[(size_t)cType].c_str());
    for (char c : t.localPath)
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) t.testName.push_back(c);
    out.push_back(t);
  }
  return out;
}

// The manifest's tables, read once for the test program (parameterised tests list them before
// any test runs).
inline const std::vector<RealTable> &realTables() {
  static const std::vector<RealTable> tables = loadRealTables();
  return tables;
}

// A keyed real table (file type 0) with the path of its old primary index beside it, or empty.
struct RealKeyed {
  std::string table, index;
  bool headerValid;
};

inline std::vector<RealKeyed> realKeyedTables() {
  std::vector<RealKeyed> out;
  for (const RealTable &t : realTables()) {
    if (t.fileType != 0) continue;
    RealKeyed r{t.localPath, "", t.headerValid};
    for (const std::string &name : t.siblings) {
      if (name.size() > 3 && (name.substr(name.size() - 3) == ".PX" || name.substr(name.size() - 3) == ".px"))
        r.index = t.localPath.substr(0, t.localPath.find_last_of('/') + 1) + name;
    }
    out.push_back(r);
  }
  return out;
}

// A test's messages name the table instead of showing its bytes.
inline void PrintTo(const RealTable &t, std::ostream *os) { *os << t.localPath; }

// Copies the table and its siblings into folder; returns the path of the copied table.
inline std::string copyRealTable(const RealTable &t, const std::string &folder) {
  const std::string dir = t.localPath.substr(0, t.localPath.find_last_of('/') + 1);
  const std::string name = t.localPath.substr(t.localPath.find_last_of('/') + 1);
  writeFile(folder + sep() + name, readFile(fixturePathIn(t.folder, t.localPath)));
  for (const std::string &s : t.siblings) writeFile(folder + sep() + s, readFile(fixturePathIn(t.folder, dir + s)));
  return folder + sep() + name;
}

}  // namespace pdxtest
