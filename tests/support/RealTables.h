// The real tables shipped with the project (tests/fixtures, read-only; see its README.md) as
// test cases: the rows of both sets' manifests as one list, and copies of a table with its
// sibling files in a scratch folder. The fixtures are part of the project: a manifest or a file
// that cannot be read throws, so that a test that needs them fails instead of passing on less.
#pragma once

#include <stdlib.h>

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace pdxtest {

// The sets of real tables, each a folder of tests/fixtures with its MANIFEST.tsv. Every test that
// goes over the real tables takes all of them.
inline const std::vector<std::string> &fixtureSets() {
  static const std::vector<std::string> sets = {"real", "real-more"};
  return sets;
}

struct RealTable {
  std::string set;        // the folder of its set, "real" or "real-more"
  std::string localPath;  // relative to the fixtures folder, with '/', starting with its set
  std::vector<std::string> siblings;  // file names beside it (.VAL, .PX, .MB, ...)
  int pxlibRecords = -1;  // records pxlib reads from the original
  bool headerValid = false;  // the manifest says its header is trusted
  int fileType = -1;         // 0 for a keyed table
  std::string notes;
  std::string pathName;   // its path inside its set in letters and digits only
  std::string testName;   // the set's letters and digits, '_' and pathName: real_..., realmore_...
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

// One row of a manifest, by column name, with the column "set" added. Its local_path is made
// relative to the fixtures folder (the set's name in front); it and the siblings' names are
// given in the encoding of the platform's file names (the manifests are UTF-8).
typedef std::map<std::string, std::string> ManifestRow;

inline std::vector<ManifestRow> manifestRows() {
  std::vector<ManifestRow> rows;
  for (const std::string &set : fixtureSets()) {
    const std::string manifest = fixturePath(set + "/MANIFEST.tsv");
    std::string text = readText(manifest);
    if (text.empty()) throw std::runtime_error("the real tables' manifest " + manifest + " cannot be read");
    std::vector<std::string> lines = splitOn(text, '\n');
    for (std::string &line : lines)
      if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> head = splitOn(lines[0], '\t');
    bool hasPath = false;
    for (const std::string &h : head) hasPath = hasPath || h == "local_path";
    if (!hasPath) throw std::runtime_error(manifest + " has no column local_path");
    size_t tables = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].empty()) continue;
      const std::vector<std::string> cols = splitOn(lines[i], '\t');
      if (cols.size() != head.size())
        throw std::runtime_error(manifest + ", line " + std::to_string(i + 1) + ": " + std::to_string(cols.size()) +
                                 " columns, not " + std::to_string(head.size()));
      ManifestRow row;
      for (size_t c = 0; c < head.size(); ++c) row[head[c]] = cols[c];
      if (row["local_path"].empty())
        throw std::runtime_error(manifest + ", line " + std::to_string(i + 1) + ": no path");
      row["set"] = set;
      row["local_path"] = pathFromUtf8(set + "/" + row["local_path"]);
      row["siblings"] = pathFromUtf8(row["siblings"]);
      rows.push_back(row);
      ++tables;
    }
    if (tables == 0) throw std::runtime_error(manifest + " lists no table");
  }
  return rows;
}

// The siblings column's file names, "NAME.PX(4096);NAME.VAL(463)" without the sizes.
inline std::vector<std::string> siblingNames(const std::string &column) {
  std::vector<std::string> out;
  if (column.empty()) return out;
  for (const std::string &s : splitOn(column, ';')) out.push_back(s.substr(0, s.find('(')));
  return out;
}

// The folder of a table's path, with its '/', or empty.
inline std::string folderOf(const std::string &localPath) {
  return localPath.substr(0, localPath.find_last_of('/') + 1);
}

inline std::string lettersAndDigits(const std::string &s) {
  std::string out;
  for (char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  return out;
}

// Every table of every set, each checked to be there with its siblings.
inline std::vector<RealTable> loadRealTables() {
  std::vector<RealTable> out;
  for (const ManifestRow &row : manifestRows()) {
    auto column = [&](const char *name) -> std::string {
      const auto it = row.find(name);
      return it == row.end() ? std::string() : it->second;
    };
    RealTable t;
    t.localPath = column("local_path");
    t.siblings = siblingNames(column("siblings"));
    if (!column("pxlib_records").empty()) t.pxlibRecords = atoi(column("pxlib_records").c_str());
    t.notes = column("notes");
    t.headerValid = column("header_valid") == "yes";
    if (!column("fileType").empty()) t.fileType = atoi(column("fileType").c_str());
    const std::string dir = folderOf(t.localPath);
    if (!fileExists(fixturePath(t.localPath)))
      throw std::runtime_error("a real table is missing: " + fixturePath(t.localPath));
    for (const std::string &s : t.siblings)
      if (!fileExists(fixturePath(dir + s)))
        throw std::runtime_error("a real table's sibling is missing: " + fixturePath(dir + s));
    t.set = column("set");
    t.pathName = lettersAndDigits(t.localPath.substr(t.set.size()));
    t.testName = lettersAndDigits(t.set) + "_" + t.pathName;
    out.push_back(t);
  }
  return out;
}

// Both manifests' tables, read once for the test program (parameterised tests list them before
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
        r.index = folderOf(t.localPath) + name;
    }
    out.push_back(r);
  }
  return out;
}

// The code page the text of a real table is in where its header names another, or none
// (versions 3 and 4), by the table's file name; 0 for every other table, whose text is in its
// header's code page (437 where it names none).
inline unsigned textCodePageTold(const RealTable &real) {
  const struct {
    const char *leaf;
    unsigned codePage;
  } told[] = {{"/NOTE1251.DB", 1251}, {"/of.db", 866}, {"/arabic.db", 1256}};
  for (const auto &t : told) {
    const std::string leaf = t.leaf;
    const std::string &path = real.localPath;
    if (path.size() >= leaf.size() && path.compare(path.size() - leaf.size(), leaf.size(), leaf) == 0) return t.codePage;
  }
  return 0;
}

// A test's messages name the table instead of showing its bytes.
inline void PrintTo(const RealTable &t, std::ostream *os) { *os << t.localPath; }

// Copies the table and its siblings into folder; returns the path of the copied table.
inline std::string copyRealTable(const RealTable &t, const std::string &folder) {
  const std::string dir = folderOf(t.localPath);
  const std::string name = t.localPath.substr(dir.size());
  writeFile(folder + sep() + name, readFile(fixturePath(t.localPath)));
  for (const std::string &s : t.siblings) writeFile(folder + sep() + s, readFile(fixturePath(dir + s)));
  return folder + sep() + name;
}

}  // namespace pdxtest
