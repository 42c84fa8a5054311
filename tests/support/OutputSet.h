// A small table with every kind of output a repair makes (the table, a lost-and-found table for
// its one unsound record, a new .VAL and the copied .MB), and the check of an output folder
// after a repair that failed or was killed: every file under a result's name is whole, and a
// temporary name is all that anything unfinished may have.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SiblingWriters.h"
#include "TableWalk.h"
#include "TestSupport.h"

namespace pdxtest {

struct OutputSet {
  static const size_t kSoundRecords = 13;

  std::string table;  // the source table, T.DB
  Bytes db, val, mb;  // the source's files

  // Writes T.DB, T.VAL and T.MB into folder.
  explicit OutputSet(const std::string &folder) {
    TableBuilder t;
    t.version(12).blockSizeCode(2).recordsPerBlock(5);
    t.field(0x01, 12, "Name").field(0x02, 4, "Born").field(0x06, 8, "Amount").field(0x09, 1, "Member");
    for (size_t i = 0; i < kSoundRecords; ++i) {
      t.values({encodeAlpha("row " + std::to_string(i), 12), encodeDate(1980 + (int)i, 1 + (int)i % 12, 3),
                encodeNumber((double)i * 1.5 - 4), encodeLogical(i % 2 == 1)});
    }
    // A logical that is neither blank, false nor true: the record goes to lost/.
    t.values({encodeAlpha("odd", 12), encodeDate(1999, 9, 9), encodeNumber(1), Bytes{0x42}});
    table = folder + sep() + "T.DB";
    db = t.build();
    writeFile(table, db);
    val = buildValFile(t.fields(), table);
    writeFile(folder + sep() + "T.VAL", val);
    mb = noise(3000, 7);
    writeFile(folder + sep() + "T.MB", mb);
  }

  // The source's files are as they were written.
  void expectUnchanged() const {
    const std::string folder = table.substr(0, table.size() - 4);
    EXPECT_EQ(readFile(table), db);
    EXPECT_EQ(readFile(folder + "T.VAL"), val);
    EXPECT_EQ(readFile(folder + "T.MB"), mb);
  }
};

inline bool isTemporaryName(const std::string &name) {
  return name.size() > 9 && name[0] == '.' && name.compare(name.size() - 8, 8, ".partial") == 0;
}

// A table under its own name reads fully: its header's counts agree with its size and blocks.
inline void expectWholeTable(const std::string &path, size_t records) {
  const WalkedTable t = walkTable(readFile(path));
  ASSERT_TRUE(t.error.empty()) << path << ": " << t.error;
  EXPECT_EQ(t.headerRecords, records) << path;
  EXPECT_EQ(t.records.size(), records) << path;
  EXPECT_EQ(readFile(path).size(), (size_t)t.headerSize + (size_t)t.chain.size() * t.blockSize()) << path;
}

// What an output folder holds after repairs of an OutputSet: the files under their own names,
// each whole; temporary files, which are counted; newVal is the .VAL a healthy repair writes
// (not compared when empty). A file "OTHER" stands for another repair's. The table holds
// tableRecords, its table of deleted records (deleted/, when there) deletedRecords.
struct OutputFolder {
  std::vector<std::string> folders;    // the dated subfolders
  std::vector<std::string> temporary;  // the temporary files found, with their paths
  std::vector<std::string> results;    // the files under a result's name, with their paths

  OutputFolder(const std::string &out, const OutputSet &set, const Bytes &newVal,
               size_t tableRecords = OutputSet::kSoundRecords, size_t deletedRecords = 0) {
    for (const std::string &name : listDir(out)) {
      const std::string folder = out + sep() + name;
      if (name.compare(0, 10, "Recovered ") != 0 || !isDirectory(folder)) continue;
      folders.push_back(folder);
      look(folder, set, newVal, false, tableRecords);
      if (isDirectory(folder + sep() + "lost")) look(folder + sep() + "lost", set, newVal, true, 1);
      if (isDirectory(folder + sep() + "deleted"))
        look(folder + sep() + "deleted", set, newVal, true, deletedRecords);
    }
  }

 private:
  // companion: lost/ or deleted/, which hold no .VAL.
  void look(const std::string &folder, const OutputSet &set, const Bytes &newVal, bool companion, size_t records) {
    for (const std::string &name : listDir(folder)) {
      const std::string path = folder + sep() + name;
      if (isTemporaryName(name)) {
        temporary.push_back(path);
      } else if (name == "T.DB") {
        results.push_back(path);
        expectWholeTable(path, records);
      } else if (name == "T.MB") {
        results.push_back(path);
        EXPECT_EQ(readFile(path), set.mb) << path;
      } else if (name == "T.VAL" && !companion) {
        results.push_back(path);
        if (!newVal.empty()) {
          EXPECT_EQ(readFile(path), newVal) << path;
        }
      } else if (!((name == "lost" || name == "deleted") && !companion) && name != "OTHER") {
        ADD_FAILURE() << "unexpected " << path;
      }
    }
  }
};

}  // namespace pdxtest
